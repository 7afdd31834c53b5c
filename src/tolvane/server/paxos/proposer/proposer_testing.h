// Test stand-ins for a replica's proposer: Paxos stubs scripted per node
// (replies, errors, held or delayed answers, Prepare payloads), recording
// fakes of the server's callbacks, and a rig that runs a real proposer over
// a real local acceptor with scripted peers.
#pragma once

#include <google/protobuf/stubs/callback.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/protorpc.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_pool.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/resolve_manager.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"
#include "tolvane/server/paxos/view_health_manager.h"

namespace velantra::tolvane::server_paxos::testing {

constexpr int64_t kTestClusterId = 7;
// Node ids and ports map one to one: node 3 listens at 21003, and ProposerRig's stub factory
// subtracts the base again to find which fake node an endpoint means. Both directions have to use
// this constant.
constexpr int kTestPortBase = 21000;

inline std::shared_ptr<const net::TcpEndpoint> TestEndpoint(int64_t node_id) {
  // The address is loopback for each node, so only the port tells two nodes apart.
  return std::make_shared<const net::TcpEndpoint>(
      net::IpTransportEndpoint(net::Ip6Address("127.0.0.1"), kTestPortBase + node_id));
}

// Polls until pred holds; false after the time limit.
template <typename Pred>
bool WaitUntil(Pred pred, int timeout_ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The predicate is tested before the clock, so it runs at least once even with a zero limit, and
  // a change during the last sleep still counts as success. It runs repeatedly on the calling
  // thread, so it has to tolerate being called many times.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

enum class Rpc { kPrepare, kAccept, kMarkChosen, kGarbageCollect, kPull };

// One scripted answer.
struct Reply {
  // FakeNetwork::Send looks at drop first, then hold, then delay_ms: a dropped reply ignores the
  // other two, and a held one is delivered without the delay once it is released.
  PaxosErrorProto::Type type = PaxosErrorProto::kNoError;
  // Stays pending until Release().
  bool hold = false;
  int delay_ms = 0;
  // Never answered.
  bool drop = false;
  // Prepare: the value this acceptor accepted earlier, under this proposal.
  ZeroCopyBuffer::PtrConst payload;
  // Copied into the PrepareResult only when payload is set; without a payload the result reports
  // no accepted value and this field has no effect.
  ProposalId accepted_proposal;
  // kPreempted: the proposal the acceptor has promised.
  ProposalId promised;
  // Reported as the top of the acceptor's instance range, whose lower end MakeResult fixes at -1.
  // The default -1 therefore describes an acceptor that has nothing chosen.
  int64_t max_chosen_instance = -1;
  // kLeasedToAnotherNode: how long the refusing lease still runs (-1: not
  // told).
  int64_t lease_remaining_msecs = -1;
  // kLeasedToAnotherNode: the lease is the refusing node's own candidate's.
  bool leased_to_own_candidate = false;
  // The acceptor lost its state and waits to be added to the view again.
  bool awaiting_readdition = false;
};

// A kPreempted answer naming the proposal the acceptor promised.
inline Reply PreemptedBy(int64_t local_num, int64_t node_id) {
  // The remaining fields keep their defaults, so the refusal is sent without delay and reports no
  // chosen instances.
  Reply r;
  r.type = PaxosErrorProto::kPreempted;
  r.promised.set_local_num(local_num);
  r.promised.set_node_id(node_id);
  return r;
}

// What one node received.
struct Received {
  Rpc rpc;
  // The node whose stub was called. receiver_node_id is instead what the sender wrote into the
  // request, so a test can compare the two.
  int64_t node_id;
  int64_t receiver_node_id;
  ProposalId proposal;
  // For kPull this holds the request's min_instance. Garbage collection leaves it at -1 and fills
  // gc_until instead.
  int64_t instance = -1;
  std::string checksum;
  // Set for Accept only, and shared with the request rather than copied.
  ZeroCopyBuffer::PtrConst payload;
  int64_t gc_until = -1;
  std::chrono::steady_clock::time_point at;  // when it was sent
};

// All fake nodes of a test. Unscripted RPCs of a node go to its handler
// (the local node's real acceptor) or get a plain success.
class FakeNetwork {
 public:
  using Answer = std::function<void(
      PaxosErrorProto::Type, std::shared_ptr<google::protobuf::Message>, ZeroCopyBuffer::PtrConst)>;
  // (rpc, argument, request payload, answer)
  using Handler = std::function<void(Rpc, std::shared_ptr<const google::protobuf::Message>,
                                     ZeroCopyBuffer::PtrConst, Answer)>;

  FakeNetwork() : ed_(std::make_shared<thread::EventDriver>(2, "fake_net")) {}
  ~FakeNetwork() {
    std::lock_guard<std::mutex> l(mu_);
    // Requests still held at this point are destroyed without an answer.
    held_.clear();
  }

  void SetHandler(int64_t node_id, Handler handler) {
    std::lock_guard<std::mutex> l(mu_);
    // Replaces an earlier handler of the node. Send copies the handler when the request is sent,
    // so requests already queued or held keep the one they started with.
    handlers_[node_id] = std::move(handler);
  }
  void Script(int64_t node_id, Rpc rpc, Reply reply) {
    std::lock_guard<std::mutex> l(mu_);
    // Replies queue up per node and kind, and each one serves a single request in the order
    // scripted. Once the queue is empty, requests fall back to the default, and without a default
    // to the handler or a plain success.
    scripts_[{node_id, static_cast<int>(rpc)}].push_back(std::move(reply));
  }
  // Every later request of that kind to the node.
  void SetDefault(int64_t node_id, Rpc rpc, Reply reply) {
    std::lock_guard<std::mutex> l(mu_);
    // Overwrites the previous default. Replies still queued by Script() are used up first.
    defaults_[{node_id, static_cast<int>(rpc)}] = std::move(reply);
  }
  void ClearDefault(int64_t node_id, Rpc rpc) {
    std::lock_guard<std::mutex> l(mu_);
    // Replies queued by Script() stay, and so do requests already held under this default.
    defaults_.erase({node_id, static_cast<int>(rpc)});
  }

  // Answers the oldest held request of that node and kind; false if none.
  bool Release(int64_t node_id, Rpc rpc) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> l(mu_);
      auto& q = held_[{node_id, static_cast<int>(rpc)}];
      if (q.empty()) return false;
      // Only the move out of the queue happens under the lock. The closure runs on the event
      // driver, because an answer can lead the proposer to send again, and Send() takes the same
      // mutex. A true result therefore means the answer is on its way, not that it has arrived.
      fn = std::move(q.front());
      q.pop_front();
    }
    ed_->Add(std::move(fn));
    return true;
  }
  int Held(int64_t node_id, Rpc rpc) {
    std::lock_guard<std::mutex> l(mu_);
    // Counts requests waiting for Release(); those under a delay or already released are not
    // included.
    return static_cast<int>(held_[{node_id, static_cast<int>(rpc)}].size());
  }
  std::vector<Received> Log() {
    std::lock_guard<std::mutex> l(mu_);
    // Returns a copy in sending order, so the caller can walk it while requests keep coming in.
    return log_;
  }
  std::vector<Received> Log(int64_t node_id, Rpc rpc) {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Received> out;
    for (const auto& r : log_) {
      if (r.node_id == node_id && r.rpc == rpc) out.push_back(r);
    }
    return out;
  }
  int Count(int64_t node_id, Rpc rpc) { return static_cast<int>(Log(node_id, rpc).size()); }

  void Send(int64_t node_id, Rpc rpc, Received rec,
            std::shared_ptr<const google::protobuf::Message> arg, ZeroCopyBuffer::PtrConst payload,
            Answer answer) {
    // Stays at its defaults when nothing was scripted. MakeResult() turns those into the plain
    // success: no error, an empty promise and no chosen instance.
    Reply reply;
    bool scripted = false;
    Handler handler;
    {
      std::lock_guard<std::mutex> l(mu_);
      rec.at = std::chrono::steady_clock::now();
      // Logged before the script is consulted, so dropped, held and refused requests are in the
      // log too. The log says what was sent, not what was answered.
      log_.push_back(rec);
      auto& q = scripts_[{node_id, static_cast<int>(rpc)}];
      if (!q.empty()) {
        reply = std::move(q.front());
        q.pop_front();
        scripted = true;
      } else if (auto it = defaults_.find({node_id, static_cast<int>(rpc)});
                 it != defaults_.end()) {
        reply = it->second;
        scripted = true;
      }
      auto h = handlers_.find(node_id);
      if (h != handlers_.end()) handler = h->second;
    }
    // The scripted reply has already been consumed, so the next request of this kind gets the next
    // one in the queue.
    if (scripted && reply.drop) return;
    // Everything is captured by value, since the closure can run long after Send() has returned,
    // on a driver thread or after a Release().
    std::function<void()> act = [rpc, reply, scripted, handler, arg, payload, answer] {
      // A scripted success on a node with a handler still goes to that handler, so hold and
      // delay_ms can postpone the real acceptor's work; the request reaches it only when the
      // closure runs, and the reply's state fields are then unused. A scripted error, or a reply
      // with a payload, is answered from the script and the handler never sees the request.
      if ((!scripted || reply.type == PaxosErrorProto::kNoError) && handler && !reply.payload) {
        handler(rpc, arg, payload, answer);
        return;
      }
      answer(reply.type, MakeResult(rpc, reply, *arg), reply.payload);
    };
    if (scripted && reply.hold) {
      // The mutex was released after the log entry was written, so for a moment Count() can
      // already be 1 while Held() is still 0, and Release() would return false. Wait on Held(),
      // not on the log, before releasing.
      std::lock_guard<std::mutex> l(mu_);
      held_[{node_id, static_cast<int>(rpc)}].push_back(std::move(act));
      return;
    }
    // Even an immediate answer goes through the driver, so the proposer does not get its callback
    // from inside its own call to the stub.
    ed_->Add(std::move(act), scripted ? reply.delay_ms : 0);
  }

 private:
  static std::shared_ptr<google::protobuf::Message> MakeResult(
      Rpc rpc, const Reply& reply, const google::protobuf::Message& arg_msg) {
    // The promised proposal is filled in for kPreempted only; with another type, Reply::promised
    // is ignored and an empty proposal is sent.
    AcceptorState state;
    *state.mutable_promised_proposal() =
        reply.type == PaxosErrorProto::kPreempted ? reply.promised : ProposalId();
    state.mutable_instance_range()->set_max_chosen_instance(reply.max_chosen_instance);
    state.mutable_instance_range()->set_min_chosen_instance(-1);
    // Zero is a real value here, a lease that has just run out, and is sent. Only a negative
    // number leaves the field unset, so the receiver can tell "not told" from "none left".
    if (reply.lease_remaining_msecs >= 0) state.set_lease_remaining_msecs(reply.lease_remaining_msecs);
    if (reply.leased_to_own_candidate) state.set_leased_to_own_candidate(true);
    if (reply.awaiting_readdition) state.set_awaiting_readdition(true);
    (void)arg_msg;
    switch (rpc) {
      case Rpc::kPrepare: {
        auto r = std::make_shared<PrepareResult>();
        *r->mutable_acceptor_state() = state;
        // The accepted proposal and the payload travel separately: this sets the proposal in the
        // result, while Send() passes the payload as its own argument of the answer.
        if (reply.payload) *r->mutable_accepted_value_proposal() = reply.accepted_proposal;
        return r;
      }
      case Rpc::kAccept: {
        auto r = std::make_shared<AcceptResult>();
        *r->mutable_acceptor_state() = state;
        return r;
      }
      case Rpc::kMarkChosen: {
        auto r = std::make_shared<MarkChosenResult>();
        *r->mutable_acceptor_state() = state;
        return r;
      }
      // The last two kinds carry no acceptor state, so chosen instances, lease and readdition
      // flags scripted for them are lost. For garbage collection the error type still gets
      // through.
      case Rpc::kGarbageCollect:
        return std::make_shared<GarbageCollectResult>();
      case Rpc::kPull:
        return std::make_shared<PullChosenInstanceResult>();
    }
    return nullptr;
  }

  std::shared_ptr<thread::EventDriver> ed_;
  // Guards the maps and the log below. It is not held while a handler or an answer runs, because
  // those can call back into the network.
  std::mutex mu_;
  std::map<int64_t, Handler> handlers_;
  // Keyed by node id and the Rpc value as an int, like the two maps after it.
  std::map<std::pair<int64_t, int>, std::deque<Reply>> scripts_;
  std::map<std::pair<int64_t, int>, Reply> defaults_;
  std::map<std::pair<int64_t, int>, std::deque<std::function<void()>>> held_;
  std::vector<Received> log_;
};

// The stub of one node, routed through the fake network.
class FakePaxosStub : public stub::StubInterface {
 public:
  FakePaxosStub(std::shared_ptr<FakeNetwork> net, int64_t node_id)
      : net_(std::move(net)), node_id_(node_id) {}

  void Prepare(int64_t tag, std::shared_ptr<const PrepareArg> arg, PrepareDoneCb done) override {
    Received rec{Rpc::kPrepare, node_id_, arg->receiver_node_id(), arg->proposal_id(),
                 arg->instance_num()};
    net_->Send(node_id_, Rpc::kPrepare, rec, arg, nullptr,
               [tag, done](PaxosErrorProto::Type t, std::shared_ptr<google::protobuf::Message> r,
                           ZeroCopyBuffer::PtrConst payload) {
                 // The tag comes back unchanged so the caller can match the answer to its request.
                 // The static cast relies on MakeResult() and the rig's ForwardToAcceptor()
                 // building the result type that belongs to the kind of RPC. A null result, as on
                 // a transport error, stays null.
                 done(tag, t, std::make_shared<std::string>(),
                      std::static_pointer_cast<PrepareResult>(r), payload);
               });
  }
  void Accept(int64_t tag, std::shared_ptr<const AcceptArg> arg,
              std::shared_ptr<const ZeroCopyBuffer> payload, AcceptDoneCb done) override {
    Received rec{Rpc::kAccept, node_id_, arg->receiver_node_id(), arg->proposal_id(),
                 arg->instance_num()};
    // Keeps a reference to the value, so a test can read later which bytes were proposed to which
    // node.
    rec.payload = payload;
    net_->Send(node_id_, Rpc::kAccept, rec, arg, payload,
               [tag, done](PaxosErrorProto::Type t, std::shared_ptr<google::protobuf::Message> r,
                           ZeroCopyBuffer::PtrConst) {
                 done(tag, t, std::make_shared<std::string>(),
                      std::static_pointer_cast<AcceptResult>(r));
               });
  }
  void MarkChosen(int64_t tag, std::shared_ptr<const MarkChosenArg> arg,
                  MarkChosenDoneCb done) override {
    Received rec{Rpc::kMarkChosen, node_id_, arg->receiver_node_id(), arg->proposal_id(),
                 arg->instance_num()};
    rec.checksum = arg->value_sha1_checksum();
    net_->Send(node_id_, Rpc::kMarkChosen, rec, arg, nullptr,
               [tag, done](PaxosErrorProto::Type t, std::shared_ptr<google::protobuf::Message> r,
                           ZeroCopyBuffer::PtrConst) {
                 done(tag, t, std::make_shared<std::string>(),
                      std::static_pointer_cast<MarkChosenResult>(r));
               });
  }
  void GarbageCollect(std::shared_ptr<const GarbageCollectArg> arg,
                      GarbageCollectDoneCb done) override {
    // This request has no proposal and no instance, so the record gets an empty proposal and -1.
    Received rec{Rpc::kGarbageCollect, node_id_, arg->receiver_node_id(), ProposalId(), -1};
    rec.gc_until = arg->gc_until_instance();
    net_->Send(node_id_, Rpc::kGarbageCollect, rec, arg, nullptr,
               [done](PaxosErrorProto::Type t, std::shared_ptr<google::protobuf::Message> r,
                      ZeroCopyBuffer::PtrConst) {
                 done(t, std::make_shared<std::string>(),
                      std::static_pointer_cast<GarbageCollectResult>(r));
               });
  }
  void PullChosenInstance(std::shared_ptr<const PullChosenInstanceArg> arg,
                          PullChosenInstanceDoneCb done) override {
    // Hold, delay and drop still work for pulls, but the type of a scripted reply does not matter:
    // the callback below replaces it with a transport error.
    Received rec{Rpc::kPull, node_id_, arg->receiver_node_id(), ProposalId(), arg->min_instance()};
    net_->Send(node_id_, Rpc::kPull, rec, arg, nullptr,
               [done](PaxosErrorProto::Type, std::shared_ptr<google::protobuf::Message>,
                      ZeroCopyBuffer::PtrConst) {
                 // Catch-up data is not served by the fakes.
                 done(PaxosErrorProto::kTransportError, std::make_shared<std::string>("fake"),
                      nullptr, nullptr);
               });
  }
  std::string remote_endpoint() const override { return TestEndpoint(node_id_)->ToString(); }

 private:
  std::shared_ptr<FakeNetwork> net_;
  const int64_t node_id_;
};

// Recording fakes of the server's callbacks in PaxosControllerParams.
class FakeServer {
 public:
  // Endpoints by node id; an id absent here answers null. With
  // never_answer the resolver keeps every request.
  void SetEndpoint(int64_t node_id, std::shared_ptr<const net::TcpEndpoint> ep) {
    std::lock_guard<std::mutex> l(mu_);
    // Storing a null endpoint has the same effect as Unresolvable(): the resolver answers null.
    table_[node_id] = std::move(ep);
  }
  void Unresolvable(int64_t node_id) {
    std::lock_guard<std::mutex> l(mu_);
    table_.erase(node_id);
  }
  // Requests kept while this was on are not answered when it is turned off again; only later ones
  // are.
  void set_never_answer(bool v) { never_answer_ = v; }
  // What fetch_cluster_config_locked_cb answers (null: none).
  void SetClusterConfig(std::shared_ptr<const configs::ClusterConfigProto> config) {
    std::lock_guard<std::mutex> l(mu_);
    config_ = std::move(config);
  }
  // The node fetch_new_node_for_view_cb offers unless it is excluded (-1:
  // none), with its endpoint from the resolver's table.
  void SetSpareNode(int64_t node_id) { spare_node_ = node_id; }
  struct SpareRequest {
    // Copies taken when the request was made, since the callback receives the sets by pointer.
    PaxosControllerParams::NodeIdSet excluded;
    PaxosControllerParams::NodeIdSet avoided;
  };
  std::vector<SpareRequest> spare_requests() {
    std::lock_guard<std::mutex> l(mu_);
    return spare_requests_;
  }
  std::vector<int64_t> acked() {
    std::lock_guard<std::mutex> l(mu_);
    return acked_;
  }
  int resolve_calls() const { return resolve_calls_.load(); }
  int mastership_acquired() const { return mastership_acquired_.load(); }

  // The callbacks capture this object, so it has to outlive the params and whatever still calls
  // them. ProposerRig declares server_ ahead of params_, which makes it destroyed later.
  void Fill(PaxosControllerParams* params) {
    params->resolve_node_cb = [this](int64_t node_id, PaxosControllerParams::EndpointCb cb) {
      // Counted before the never-answer check, so a test can see that a resolve was attempted even
      // if no answer follows.
      ++resolve_calls_;
      if (never_answer_) {
        std::lock_guard<std::mutex> l(mu_);
        kept_.push_back(std::move(cb));
        return;
      }
      // The endpoint is looked up now, not when the answer is delivered. The detached thread below
      // holds just the callback and this copy, never the server itself, so it does not depend on
      // the server's lifetime.
      std::shared_ptr<const net::TcpEndpoint> ep;
      {
        std::lock_guard<std::mutex> l(mu_);
        auto it = table_.find(node_id);
        if (it != table_.end()) ep = it->second;
      }
      // The server answers on its own runner.
      std::thread([cb = std::move(cb), ep] { cb(ep); }).detach();
    };
    params->mastership_acquired_cb = [this] { ++mastership_acquired_; };
    params->fetch_cluster_config_locked_cb = [this](auto cb) {
      // The receiver gets its own copy, so changing it leaves the test's config as it was. The
      // callback runs on the caller's thread, after the lock is released.
      std::shared_ptr<configs::ClusterConfigProto> copy;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (config_) copy = std::make_shared<configs::ClusterConfigProto>(*config_);
      }
      cb(std::move(copy));
    };
    params->fetch_new_node_for_view_cb = [this](auto excluded, auto avoided, auto cb) {
      const int64_t spare = spare_node_.load();
      std::shared_ptr<const net::TcpEndpoint> ep;
      {
        std::lock_guard<std::mutex> l(mu_);
        // Recorded whether or not a spare can be offered. The avoided set is only recorded: it
        // does not stop the spare from being offered.
        spare_requests_.push_back({*excluded, *avoided});
        auto it = table_.find(spare);
        if (it != table_.end()) ep = it->second;
      }
      // With spare 4 and {1, 2, 3} excluded, node 4 is offered with its endpoint; with {1, 2, 4}
      // excluded, the answer is -1. A spare missing from the resolver's table is refused as well,
      // as a node is not offered without an endpoint.
      if (spare < 0 || excluded->count(spare) > 0 || !ep) {
        cb(-1, nullptr);
        return;
      }
      cb(spare, std::move(ep));
    };
    params->ack_nodes_for_removal_cb = [this](std::shared_ptr<const std::vector<int64_t>> ids) {
      std::lock_guard<std::mutex> l(mu_);
      // Appends across calls, so an id acknowledged twice appears twice.
      acked_.insert(acked_.end(), ids->begin(), ids->end());
    };
    params->notify_view_addition_cb = [this] { ++view_additions; };
    params->notify_view_removal_cb = [this] { ++view_removals; };
    params->notify_view_supports_grpc_change_cb = [](bool) {};
  }

  std::atomic<int> view_additions{0};
  std::atomic<int> view_removals{0};

 private:
  std::mutex mu_;
  std::map<int64_t, std::shared_ptr<const net::TcpEndpoint>> table_;
  // Holds the unanswered callbacks, and whatever they captured, until the server is destroyed.
  std::vector<PaxosControllerParams::EndpointCb> kept_;
  std::vector<int64_t> acked_;
  std::shared_ptr<const configs::ClusterConfigProto> config_;
  std::atomic<int64_t> spare_node_{-1};
  std::vector<SpareRequest> spare_requests_;
  std::atomic<bool> never_answer_{false};
  std::atomic<int> resolve_calls_{0};
  std::atomic<int> mastership_acquired_{0};
};

namespace internal {
// One-shot closure that deletes itself, so it has to be created with new and not touched after
// Run().
class FunctionClosure : public google::protobuf::Closure {
 public:
  explicit FunctionClosure(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Run() override {
    // The function is moved to the stack first because the delete below destroys fn_. What it
    // captured then lives until the call has returned.
    auto fn = std::move(fn_);
    delete this;
    fn();
  }

 private:
  std::function<void()> fn_;
};
}  // namespace internal

inline std::string Cwd() {
  char buf[4096];
  CHECK(getcwd(buf, sizeof(buf)) != nullptr);
  return buf;
}

// A real proposer, acceptor, resolve manager and interceptor of node
// `node_id`, whose peers are the fake network's nodes.
class ProposerRig {
 public:
  ProposerRig(std::string data_dir, int64_t node_id = 1)
      : data_dir_(std::move(data_dir)), node_id_(node_id) {
    net_ = std::make_shared<FakeNetwork>();
    ed_ = std::make_shared<thread::EventDriver>(4, "paxos_rig");
    disk_ = std::make_shared<thread::ThreadPool>(1);
    auto node_config = std::make_shared<configs::NodeConfigProto>();
    node_config->set_tolvane_port(kTestPortBase + static_cast<int>(node_id_));
    auto params = std::make_shared<PaxosControllerParams>();
    // Concerns the params only; the records ChooseView() submits take their target size from the
    // node list.
    params->target_view_size = 3;
    params->node_id = node_id_;
    params->cluster_id = kTestClusterId;
    params->node_config_proto = node_config;
    params->paxos_dir = data_dir_ + "/paxos";
    params->data_dir = data_dir_;
    params->grpc_server_port = 9999;
    // Has to come before params_ is assigned, since params_ points to a const object.
    server_.Fill(params.get());
    params_ = params;
    stub_cache_ = std::make_shared<PaxosStubCache>(
        nullptr, std::make_shared<stub::Stub::Context>(),
        [net = net_](std::shared_ptr<const net::TcpEndpoint> ep,
                     std::shared_ptr<stub::Stub::Context>) {
          // Inverts TestEndpoint(): port 21002 gives node 2. A null endpoint becomes node -1, for
          // which the rig sets up no handler. The factory captures the network by shared pointer,
          // so the stubs do not need the rig.
          const int64_t id = ep ? static_cast<int64_t>(ep->port()) - kTestPortBase : -1;
          return std::make_shared<FakePaxosStub>(net, id);
        });
    // The getters read the rig's members at each call, so components see replacements made by
    // Start, Stop and SetTolvanePort. The acceptor, proposer and view health manager are swapped
    // while other threads may be asking for them, hence the atomic loads. The resolver and
    // interceptor are assigned before the proposer starts and dropped after it has been let go.
    auto ctx = std::make_shared<ComponentContext>();
    ctx->params_getter = [this] { return params_; };
    ctx->ed_getter = [this] { return ed_; };
    ctx->disk_worker_getter = [this] { return disk_; };
    ctx->stub_cache_getter = [this] { return stub_cache_; };
    ctx->acceptor_getter = [this] { return std::atomic_load(&acceptor_); };
    ctx->proposer_getter = [this] { return std::atomic_load(&proposer_); };
    ctx->rpc_result_interceptor_getter = [this] { return interceptor_; };
    ctx->resolve_manager_getter = [this] { return resolver_; };
    ctx->view_health_manager_getter = [this] { return std::atomic_load(&view_health_manager_); };
    context_ = ctx;
    // Nodes 1 to 9 resolve from the beginning, this node included. A test that uses a higher id
    // has to call SetEndpoint() itself.
    for (int64_t id = 1; id <= 9; ++id) server_.SetEndpoint(id, TestEndpoint(id));
    // The handler keeps its own reference to the alive flag, because the network is shared and can
    // outlast the rig. The flag is tested before anything is reached through the rig pointer.
    net_->SetHandler(node_id_, [this, alive = alive_](
                                   Rpc rpc, std::shared_ptr<const google::protobuf::Message> arg,
                                   ZeroCopyBuffer::PtrConst payload, FakeNetwork::Answer answer) {
      if (!alive->load()) {
        answer(PaxosErrorProto::kTransportError, nullptr, nullptr);
        return;
      }
      ForwardToAcceptor(rpc, std::move(arg), std::move(payload), std::move(answer));
    });
  }
  ~ProposerRig() {
    // Runs while the handler still forwards, so requests already at the acceptor can finish. It
    // also works after a test has called Stop() itself, since each step there accepts a component
    // that is already gone.
    Stop();
    alive_->store(false);
    // Let answers already on the fake network's timers run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Closures still queued may hold components, which hold the driver:
    // stop the workers here so its last reference cannot drop on one.
    ed_->Shutdown();
  }

  void Start() {
    // Parents are created before their children. The directories are not emptied, so a second
    // Start() on the same rig works on what the first one left.
    PaxosUtils::MaybeCreateDir(data_dir_);
    PaxosUtils::MaybeCreateDir(data_dir_ + "/paxos");
    PaxosUtils::MaybeCreateDir(data_dir_ + "/paxos/acceptor");
    PaxosUtils::MaybeCreateDir(data_dir_ + "/paxos/proposer");
    resolver_ = std::make_shared<ResolveManager>(context_);
    // The getter is a static of the class, shared by all acceptors in the process, so it is
    // replaced just for this construction and reset right after.
    acceptor::Acceptor::SetNodeAddressGetterForTest([] { return std::string("127.0.0.1"); });
    std::atomic_store(&acceptor_, std::make_shared<acceptor::Acceptor>(
                                      context_, data_dir_ + "/paxos/acceptor", true));
    acceptor::Acceptor::SetNodeAddressGetterForTest(nullptr);
    interceptor_ = std::make_shared<RpcResultInterceptor>();
    // Last, because the proposer finds the resolver, acceptor and interceptor through the context,
    // whose getters return null until those are assigned.
    StartProposer();
  }
  void StartProposer() {
    std::atomic_store(
        &proposer_, std::make_shared<proposer::Proposer>(context_, data_dir_ + "/paxos/proposer"));
  }
  void StopProposer() {
    // Taking the pointer out first means the context hands out no new references, so the count can
    // only fall to this one. The reset then destroys the proposer on this thread. With no proposer
    // the count is zero and the wait ends at once.
    auto p = std::atomic_exchange(&proposer_, std::shared_ptr<proposer::Proposer>());
    WaitSoleOwner(p);
    p.reset();
  }
  // Before Start(): the port of this node's own HTTP server.
  void SetTolvanePort(int port) {
    // The params are const and may already be shared, so a changed copy replaces them. A component
    // that kept the old pointer would not see the new port, which is why this belongs before
    // Start(). The resolver's table keeps its own port for this node.
    auto params = std::make_shared<PaxosControllerParams>(*params_);
    auto node_config = std::make_shared<configs::NodeConfigProto>(*params->node_config_proto);
    node_config->set_tolvane_port(port);
    params->node_config_proto = node_config;
    params_ = params;
  }
  // After Start(): the rig's view health manager (not started by Start).
  ViewHealthManager* StartViewHealthManager() {
    std::atomic_store(&view_health_manager_, std::make_shared<ViewHealthManager>(context_));
    // The rig keeps ownership: the pointer is valid until StopViewHealthManager() or Stop().
    return view_health_manager_.get();
  }
  void StopViewHealthManager() {
    auto v = std::atomic_exchange(&view_health_manager_, std::shared_ptr<ViewHealthManager>());
    if (!v) return;
    WaitSoleOwner(v);
    v.reset();
  }
  void Stop() {
    // Components go in reverse order of dependence: first those that issue requests, then the
    // acceptor that serves them, and finally the resolver and interceptor, which the others reach
    // through the context.
    StopViewHealthManager();
    if (proposer_) StopProposer();
    // Requests the acceptor still serves hold their done closures.
    WaitUntil([this] { return in_flight_->load() == 0; }, 5000);
    auto a = std::atomic_exchange(&acceptor_, std::shared_ptr<acceptor::Acceptor>());
    if (a) {
      WaitSoleOwner(a);
      a.reset();
    }
    resolver_.reset();
    interceptor_.reset();
  }

  // Chooses a view of these voting nodes (with a spare when spare >= 0)
  // through the proposer; endpoints of `recorded` go into the record.
  int64_t ChooseView(const std::vector<int64_t>& nodes, int64_t spare = -1,
                     const std::map<int64_t, std::string>& recorded = {}) {
    auto view = std::make_shared<ViewDescriptor>();
    for (int64_t id : nodes) view->add_node_ids(id);
    // The spare is not counted: nodes {1, 2, 3} with spare 4 give a target of 3.
    view->set_target_view_size(static_cast<int64_t>(nodes.size()));
    if (spare >= 0) view->set_spare_node_id(spare);
    for (const auto& [id, text] : recorded) (*view->mutable_node_endpoints())[id] = text;
    view->set_supports_grpc(true);
    view->set_paxos_supports_grpc(true);
    // Capturing by reference is enough, as Submit() calls the function before it returns. A view
    // that is not chosen aborts the test; otherwise its instance number is returned.
    auto outcome = Submit(
        [&](proposer::Proposer::DoneCb cb) { proposer()->SubmitViewRecord(view, std::move(cb)); });
    CHECK(outcome.first) << "view record not chosen";
    return outcome.second;
  }

  using Outcome = std::pair<bool, int64_t>;
  // Submits through fn and waits for the outcome.
  Outcome Submit(const std::function<void(proposer::Proposer::DoneCb)>& fn) {
    // Shared with the callback, so a late answer still has a promise to write to. The callback may
    // run once only, because setting a promise a second time throws.
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    fn([p](bool ok, int64_t instance) { p->set_value({ok, instance}); });
    // A missing outcome ends the test after 20 seconds instead of blocking it forever. An outcome
    // that reports failure is returned for the caller to judge.
    CHECK(f.wait_for(std::chrono::seconds(20)) == std::future_status::ready) << "no outcome";
    return f.get();
  }
  Outcome SubmitClient(const std::string& bytes) {
    return Submit([&](proposer::Proposer::DoneCb cb) {
      proposer()->SubmitClientRecord(ClientHeader(), ZeroCopyBuffer::FromString(bytes),
                                     std::move(cb));
    });
  }
  static std::shared_ptr<const PaxosValueHeader> ClientHeader() {
    auto header = std::make_shared<PaxosValueHeader>();
    header->set_value_type(PaxosValueHeader::kClientValue);
    header->set_client_value_type(PaxosValueHeader::kBulkDataRecord);
    return header;
  }

  // The chosen value of the local acceptor at instance (null if none).
  std::shared_ptr<const PaxosControllerInterface::PaxosValue> ReadChosen(int64_t instance) {
    // The promise can live on the stack because the function waits for the callback before
    // returning. There is no time limit here, unlike in Submit(), and the acceptor has to be
    // running.
    std::promise<std::shared_ptr<const PaxosControllerInterface::PaxosValue>> p;
    acceptor()->ReadChosenRecord(instance, [&p](auto v) { p.set_value(std::move(v)); });
    return p.get_future().get();
  }
  int64_t MaxChosen() {
    std::promise<int64_t> p;
    acceptor()->GetAcceptorState([&p](std::shared_ptr<const InstanceRange> r, auto, auto) {
      p.set_value(r->max_chosen_instance());
    });
    return p.get_future().get();
  }

  // These raw pointers are null before Start() and after Stop(). They do not add to the reference
  // count, so WaitSoleOwner() cannot notice them: do not keep one across a stop or restart.
  proposer::Proposer* proposer() const { return proposer_.get(); }
  acceptor::Acceptor* acceptor() const { return acceptor_.get(); }
  RpcResultInterceptor* interceptor() const { return interceptor_.get(); }
  ResolveManager* resolver() const { return resolver_.get(); }
  FakeNetwork* net() const { return net_.get(); }
  FakeServer* server() { return &server_; }
  const std::shared_ptr<const ComponentContext>& context() const { return context_; }
  int64_t node_id() const { return node_id_; }

 private:
  template <typename T>
  void WaitSoleOwner(const std::shared_ptr<T>& p) {
    // The caller's own reference is the one that may remain. It gives up after 2000 rounds of 5
    // ms, about 10 seconds; the caller's reset then merely drops a reference and the last holder
    // destroys the object.
    for (int i = 0; i < 2000 && p.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void ForwardToAcceptor(Rpc rpc, std::shared_ptr<const google::protobuf::Message> arg,
                         ZeroCopyBuffer::PtrConst payload, FakeNetwork::Answer answer) {
    // The local reference keeps the acceptor from being destroyed during this call, even if Stop()
    // takes it out of the rig meanwhile.
    std::shared_ptr<acceptor::Acceptor> a = std::atomic_load(&acceptor_);
    if (!a) {
      answer(PaxosErrorProto::kTransportError, nullptr, nullptr);
      return;
    }
    net::ProtoRpc::Ptr prpc = net::ProtoRpc::CreatePtr(true);
    // Counted only once an acceptor was found, so the early return above leaves the count
    // balanced. Requests still held or delayed in the network are not included.
    ++*in_flight_;
    // The count drops after the inner answer has returned, so zero tells Stop() that the
    // proposer's callbacks are finished too. The counter is captured by shared pointer and does
    // not need the rig.
    answer = [answer, in_flight = in_flight_](PaxosErrorProto::Type t,
                                              std::shared_ptr<google::protobuf::Message> r,
                                              ZeroCopyBuffer::PtrConst p) {
      answer(t, std::move(r), std::move(p));
      --*in_flight;
    };
    if (payload) {
      // The cast only satisfies the setter's type; the bytes are shared with the sender, not
      // copied.
      prpc->mutable_request()->set_arg_payload(std::const_pointer_cast<ZeroCopyBuffer>(payload));
    }
    // Holds the RPC object until the closure has run, since the acceptor is handed just a raw
    // pointer to it.
    auto finish = [prpc, answer](std::shared_ptr<google::protobuf::Message> result) {
      const auto* resp = prpc->response();
      PaxosErrorProto::Type type = PaxosErrorProto::kNoError;
      // An application error carries the acceptor's own Paxos error code, which is passed on
      // unchanged. Another failure has no such code and is reported as a transport error.
      if (resp->Status() == net::ProtoRpcStatus::kAppError) {
        type = static_cast<PaxosErrorProto::Type>(resp->AppError());
      } else if (resp->Status() != net::ProtoRpcStatus::kNoError) {
        type = PaxosErrorProto::kTransportError;
      }
      // On an error the result is passed on only if the acceptor marked it as filled in, such as a
      // refusal with its state; otherwise the proposer gets null instead of an empty message.
      const bool with_result = type == PaxosErrorProto::kNoError || resp->result_with_app_error();
      answer(type, with_result ? result : nullptr, resp->result_payload());
    };
    switch (rpc) {
      case Rpc::kPrepare: {
        auto result = std::make_shared<PrepareResult>();
        auto typed = std::static_pointer_cast<const PrepareArg>(arg);
        a->ServePrepareRequest(
            prpc.get(), typed.get(), result.get(),
            new internal::FunctionClosure([finish, result, typed] { finish(result); }));
        return;
      }
      case Rpc::kAccept: {
        auto result = std::make_shared<AcceptResult>();
        auto typed = std::static_pointer_cast<const AcceptArg>(arg);
        a->ServeAcceptRequest(
            prpc.get(), typed.get(), result.get(),
            new internal::FunctionClosure([finish, result, typed] { finish(result); }));
        return;
      }
      case Rpc::kMarkChosen: {
        auto result = std::make_shared<MarkChosenResult>();
        auto typed = std::static_pointer_cast<const MarkChosenArg>(arg);
        a->ServeMarkChosenRequest(
            prpc.get(), typed.get(), result.get(),
            new internal::FunctionClosure([finish, result, typed] { finish(result); }));
        return;
      }
      case Rpc::kGarbageCollect: {
        auto result = std::make_shared<GarbageCollectResult>();
        auto typed = std::static_pointer_cast<const GarbageCollectArg>(arg);
        a->ServeGarbageCollectRequest(
            prpc.get(), typed.get(), result.get(),
            new internal::FunctionClosure([finish, result, typed] { finish(result); }));
        return;
      }
      case Rpc::kPull:
        // Not passed to the acceptor, in line with the stub. This goes through the wrapped answer,
        // so the in-flight count is lowered here as well.
        answer(PaxosErrorProto::kTransportError, nullptr, nullptr);
        return;
    }
  }

  const std::string data_dir_;
  const int64_t node_id_;
  // Both of these are shared pointers because closures on the fake network can still read them
  // after the rig is gone.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> in_flight_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<FakeNetwork> net_;
  FakeServer server_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ThreadPool> disk_;
  std::shared_ptr<const PaxosControllerParams> params_;
  std::shared_ptr<PaxosStubCache> stub_cache_;
  std::shared_ptr<const ComponentContext> context_;
  std::shared_ptr<ResolveManager> resolver_;
  std::shared_ptr<acceptor::Acceptor> acceptor_;
  std::shared_ptr<RpcResultInterceptor> interceptor_;
  std::shared_ptr<proposer::Proposer> proposer_;
  std::shared_ptr<ViewHealthManager> view_health_manager_;
};

}  // namespace velantra::tolvane::server_paxos::testing
