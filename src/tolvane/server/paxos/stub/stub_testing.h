// A scripted Paxos RPC service for tests of the stub and its callers:
// per method an application error with a detail, or a reply held until the
// test releases it; it records calls, the time-out each request carried and
// the request payloads.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/stubs/callback.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::server_paxos::stub::testing {

using google::protobuf::Closure;
using google::protobuf::RpcController;

// Answers every RPC with an acceptor state, a scripted application error
// or a reply held until released; records what arrived.
class FakePaxosService : public PaxosRpcService {
 public:
  // The behaviour set for one method, used for each later call until SetScript replaces it. The
  // defaults answer at once with success; hold combines with app_error, so an error reply can be
  // held too.
  struct Script {
    int32_t app_error = 0;
    std::string detail;
    bool hold = false;
  };

  // Serve runs the lambda before it returns, so the by-reference capture of r stays valid even
  // when the reply is held.
  void Prepare(RpcController* c, const PrepareArg*, PrepareResult* r, Closure* done) override {
    Serve("Prepare", c, done, [&](net::ProtoRpc* rpc) {
      FillState(r->mutable_acceptor_state());
      rpc->mutable_response()->set_result_payload(ZeroCopyBuffer::FromString("accepted-value"));
    });
  }
  void Accept(RpcController* c, const AcceptArg*, AcceptResult* r, Closure* done) override {
    Serve("Accept", c, done, [&](net::ProtoRpc*) { FillState(r->mutable_acceptor_state()); });
  }
  void MarkChosen(RpcController* c, const MarkChosenArg*, MarkChosenResult* r,
                  Closure* done) override {
    Serve("MarkChosen", c, done, [&](net::ProtoRpc*) { FillState(r->mutable_acceptor_state()); });
  }
  void PullChosenInstance(RpcController* c, const PullChosenInstanceArg* a,
                          PullChosenInstanceResult* r, Closure* done) override {
    Serve("PullChosenInstance", c, done, [&](net::ProtoRpc* rpc) {
      // The size reported has to equal the length of the bytes attached, so both come from this
      // string: with 10 set, the reply reports 10 and carries ten 'r' characters. The instance
      // number echoes the request's minimum; no other request field is read.
      const std::string payload = pull_payload_bytes_ > 0
                                      ? std::string(static_cast<size_t>(pull_payload_bytes_), 'r')
                                      : std::string("rec");
      r->add_instances(a->min_instance());
      r->add_payload_sizes(static_cast<int64_t>(payload.size()));
      rpc->mutable_response()->set_result_payload(ZeroCopyBuffer::FromString(payload));
    });
  }
  void GarbageCollect(RpcController* c, const GarbageCollectArg*, GarbageCollectResult*,
                      Closure* done) override {
    Serve("GarbageCollect", c, done, [](net::ProtoRpc*) {});
  }

  // Catch-up replies carry this many payload bytes (0: three).
  void SetPullPayloadBytes(int64_t bytes) { pull_payload_bytes_ = bytes; }

  void SetScript(const std::string& method, Script script) {
    std::lock_guard<std::mutex> l(mu_);
    scripts_[method] = std::move(script);
  }
  // Answers every held reply.
  void ReleaseHeld() {
    // The swap empties held_ under the lock and the closures run after it is dropped: one that
    // issues another call would re-enter Serve, which locks the non-recursive mu_. Scripts stay as
    // they are, so such a call is held anew if its method still has hold set.
    std::vector<Closure*> held;
    {
      std::lock_guard<std::mutex> l(mu_);
      held.swap(held_);
    }
    for (Closure* d : held) d->Run();
  }
  int Calls(const std::string& m) {
    std::lock_guard<std::mutex> l(mu_);
    return calls_[m];
  }
  int32_t Timeout(const std::string& m) {
    std::lock_guard<std::mutex> l(mu_);
    // -2 means that no call to the method was recorded.
    return timeouts_.count(m) ? timeouts_[m] : -2;
  }
  std::string ArgPayload(const std::string& m) {
    std::lock_guard<std::mutex> l(mu_);
    // Gives the latest payload seen: a later call without one leaves it in place, and a method
    // that never received one gives an empty string.
    return arg_payloads_[m];
  }

 private:
  static void FillState(AcceptorState* state) {
    state->mutable_promised_proposal()->set_local_num(3);
    state->mutable_promised_proposal()->set_node_id(2);
    state->mutable_instance_range()->set_min_chosen_instance(0);
    state->mutable_instance_range()->set_max_chosen_instance(7);
  }
  void Serve(const std::string& name, RpcController* c, Closure* done,
             const std::function<void(net::ProtoRpc*)>& fill) {
    // The cast is unchecked, so the controller passed in must be a ProtoRpc.
    auto* rpc = static_cast<net::ProtoRpc*>(c);
    Script script;
    {
      std::lock_guard<std::mutex> l(mu_);
      ++calls_[name];
      timeouts_[name] = rpc->request()->TimeoutMsecs();
      if (rpc->request()->arg_payload()) arg_payloads_[name] = rpc->request()->arg_payload()->ToString();
      // A copy, so a SetScript made while this call runs does not change it; an unscripted method
      // gets a default Script.
      script = scripts_[name];
    }
    if (script.app_error != 0) {
      rpc->mutable_response()->SetAppError(script.app_error);
      rpc->mutable_response()->SetErrorDetail(script.detail);
    } else {
      fill(rpc);
    }
    // The reply is complete by now and only the closure waits, so a test that holds a call must
    // release it before its caller can finish.
    if (script.hold) {
      std::lock_guard<std::mutex> l(mu_);
      held_.push_back(done);
      return;
    }
    done->Run();
  }

  std::mutex mu_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, int> calls_;
  std::map<std::string, int32_t> timeouts_;
  std::map<std::string, std::string> arg_payloads_;
  std::vector<Closure*> held_;
  // Atomic because PullChosenInstance reads it without taking mu_.
  std::atomic<int64_t> pull_payload_bytes_{0};
};

}  // namespace velantra::tolvane::server_paxos::stub::testing
