// Test stand-ins around an acceptor: the controller's component context,
// a stub cache whose stubs route PullChosenInstance to scripted peers, a
// resolve manager over a table, and a proposer driver that calls the five
// entry points with a local ProtoRpc and captures what they answer.
#pragma once

#include <google/protobuf/stubs/callback.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/protorpc.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_pool.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos_utils.h"

namespace velantra::tolvane::server_paxos::acceptor::testing {

// Goes into both the node's params and the sender_cluster_id of the Prepare, Accept and MarkChosen
// args, so sender and receiver agree on the cluster by default.
constexpr int64_t kClusterId = 7;

// The directory the tests of this process work in: a temporary one that the
// process removes at exit. A death test's child (this binary run afresh)
// finds its parent's in the environment and works there too, so whatever it
// leaves goes with the parent's.
inline const std::string& TestRoot() {
  static constexpr char kVar[] = "VELANTRA_ACCEPTOR_TEST_ROOT";
  // Set once, on the first call. The pointer refers either to a string that is never freed or into
  // the owned static below, so the returned reference stays valid until static destruction at
  // exit.
  static const std::string* const root = []() -> const std::string* {
    const char* inherited = getenv(kVar);
    // An empty variable counts as unset, so such a process makes a directory of its own.
    if (inherited && *inherited) return new std::string(inherited);
    // Removed by the process that made it only, not by a forked child that
    // happens to exit normally.
    struct Owned {
      std::string path = storage::TempDir::MakeUnique();
      // A forked child inherits this value along with the object, while its own getpid() differs;
      // that difference is what keeps its destructor from removing the tree.
      pid_t owner = getpid();
      ~Owned() {
        if (getpid() == owner) storage::TempDir::RemoveTree(path);
      }
    };
    static Owned owned;
    // Exported so that a program started from this process inherits the path. The final 1
    // overwrites an existing value, which matters when the variable was present but empty.
    CHECK_EQ(setenv(kVar, owned.path.c_str(), 1), 0);
    return &owned.path;
  }();
  return *root;
}
// A node id is carried in its endpoint's port: id 2 becomes port 20002 in NodeEndpoint, and the
// stub factory in AcceptorNode subtracts the base to get 2 back. Both sides must use this
// constant.
constexpr int kPortBase = 20000;

// What AcceptorNode::Call copies out of a response before its rpc goes away. The shared payload
// pointer keeps the buffer alive for the test.
struct RpcOutcome {
  net::ProtoRpcStatus::Type status = net::ProtoRpcStatus::kNoError;
  int32_t app_error = 0;
  std::string detail;
  bool with_result = false;
  std::shared_ptr<ZeroCopyBuffer> payload;
};

using PullHandler = std::function<void(std::shared_ptr<const PullChosenInstanceArg>,
                                       stub::StubInterface::PullChosenInstanceDoneCb)>;

// Routes each endpoint's PullChosenInstance to the handler of its node id.
class PeerTable {
 public:
  // Replaces an earlier handler for the same id. A call that has already copied the old handler
  // still runs that one.
  void Set(int64_t node_id, PullHandler handler) {
    std::lock_guard<std::mutex> l(mu_);
    handlers_[node_id] = std::move(handler);
  }
  void Call(int64_t node_id, std::shared_ptr<const PullChosenInstanceArg> arg,
            stub::StubInterface::PullChosenInstanceDoneCb done) {
    PullHandler h;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Counted before the lookup, so calls to ids without a handler are included in calls().
      ++calls_;
      auto it = handlers_.find(node_id);
      // Copied so that the handler runs after the lock is released. A handler may then call Set,
      // calls() or another peer through this table without deadlocking on the mutex.
      if (it != handlers_.end()) h = it->second;
    }
    if (!h) {
      // An unknown peer looks like an unreachable one, and done runs on the caller's thread before
      // Call returns.
      done(PaxosErrorProto::kTransportError, std::make_shared<std::string>("no such peer"),
           nullptr, nullptr);
      return;
    }
    h(std::move(arg), std::move(done));
  }
  int calls() const {
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::map<int64_t, PullHandler> handlers_;
  int calls_ = 0;
};

// Holds no handler itself: each pull looks its node id up in the shared table, so a stub created
// before PeerTable::Set still reaches the handler set later.
class FakeStub : public stub::StubInterface {
 public:
  FakeStub(std::shared_ptr<PeerTable> peers, int64_t node_id)
      : peers_(std::move(peers)), node_id_(node_id) {}
  void PullChosenInstance(std::shared_ptr<const PullChosenInstanceArg> arg,
                          PullChosenInstanceDoneCb done) override {
    peers_->Call(node_id_, std::move(arg), std::move(done));
  }
  // The acceptor sends only PullChosenInstance.
  void Prepare(int64_t tag, std::shared_ptr<const PrepareArg>, PrepareDoneCb done) override {
    done(tag, PaxosErrorProto::kTransportError, nullptr, nullptr, nullptr);
  }
  void Accept(int64_t tag, std::shared_ptr<const AcceptArg>, std::shared_ptr<const ZeroCopyBuffer>,
              AcceptDoneCb done) override {
    done(tag, PaxosErrorProto::kTransportError, nullptr, nullptr);
  }
  void MarkChosen(int64_t tag, std::shared_ptr<const MarkChosenArg>,
                  MarkChosenDoneCb done) override {
    done(tag, PaxosErrorProto::kTransportError, nullptr, nullptr);
  }
  void GarbageCollect(std::shared_ptr<const GarbageCollectArg>,
                      GarbageCollectDoneCb done) override {
    done(PaxosErrorProto::kTransportError, nullptr, nullptr);
  }
  std::string remote_endpoint() const override { return std::string(); }

 private:
  std::shared_ptr<PeerTable> peers_;
  const int64_t node_id_;
};

// All nodes share one host address and differ by port alone, so the port must keep identifying the
// node.
inline std::shared_ptr<const net::TcpEndpoint> NodeEndpoint(int64_t node_id) {
  return std::make_shared<const net::TcpEndpoint>(
      net::IpTransportEndpoint(net::Ip6Address("127.0.0.1"), kPortBase + node_id));
}

// Answers from a table on a runner of its own; unknown ids get null.
class FakeResolveManager : public ResolveManager {
 public:
  explicit FakeResolveManager(std::shared_ptr<thread::ClosureRunner> runner)
      : runner_(std::move(runner)) {}
  // The answer is complete before it is posted, so later changes to unresolvable_ do not alter one
  // already queued. A repeated id yields one entry, and an empty list still gets its callback,
  // with an empty map.
  void Resolve(std::shared_ptr<const std::vector<int64_t>> node_list, Callback cb) override {
    CHECK(node_list);
    auto result = std::make_shared<ResultMap>();
    for (int64_t id : *node_list) {
      (*result)[id] = unresolvable_.count(id) ? nullptr : NodeEndpoint(id);
    }
    runner_->Add([cb = std::move(cb), result] { cb(result); });
  }
  // Ids that resolve to null. Resolve reads the set without a lock, so change it only while no
  // Resolve can be running.
  std::set<int64_t> unresolvable_;

 private:
  std::shared_ptr<thread::ClosureRunner> runner_;
};

// Waits for a closure handed to an entry point.
inline bool WaitFor(std::future<void>& f, int seconds = 20) {
  // Returns false on timeout and leaves the future unconsumed, so the caller may wait again.
  return f.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

inline ZeroCopyBuffer::Ptr MakePaxosValue(PaxosValueHeader::ValueType type,
                                          const std::string& client_bytes) {
  auto value = std::make_shared<PaxosControllerInterface::PaxosValue>();
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(type);
  // A client value type is set for client values alone; for other types the header leaves that
  // field unset.
  if (type == PaxosValueHeader::kClientValue) {
    header->set_client_value_type(PaxosValueHeader::kBulkDataRecord);
  }
  value->header = header;
  value->client_value = ZeroCopyBuffer::FromString(client_bytes);
  return PaxosUtils::SerializePaxosValue(value);
}

inline ZeroCopyBuffer::Ptr MakeViewValue(const std::vector<int64_t>& node_ids,
                                         const std::map<int64_t, std::string>& endpoints = {}) {
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : node_ids) view->add_node_ids(id);
  for (const auto& [id, endpoint] : endpoints) (*view->mutable_node_endpoints())[id] = endpoint;
  // Matches the target_view_size in AcceptorNode's params and stays 3 however many node ids are
  // passed.
  view->set_target_view_size(3);
  view->set_supports_grpc(true);
  view->set_paxos_supports_grpc(true);
  auto value = std::make_shared<PaxosControllerInterface::PaxosValue>();
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(PaxosValueHeader::kView);
  value->header = header;
  // The view is serialized twice over: first into the client value here, then together with the
  // header as a whole Paxos value.
  value->client_value = PaxosUtils::SerializeViewInfo(view);
  return PaxosUtils::SerializePaxosValue(value);
}

inline ZeroCopyBuffer::Ptr MakeCheckpointValue(bool finalize, int64_t start_instance) {
  auto value = std::make_shared<PaxosControllerInterface::PaxosValue>();
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(PaxosValueHeader::kClientValue);
  header->set_client_value_type(finalize ? PaxosValueHeader::kFinalizeCheckpointRecord
                                         : PaxosValueHeader::kStartCheckpointRecord);
  // A start record carries no such instance, so start_instance is ignored when finalize is false.
  if (finalize) header->set_start_checkpoint_instance(start_instance);
  value->header = header;
  value->client_value = ZeroCopyBuffer::FromString("ckpt");
  return PaxosUtils::SerializePaxosValue(value);
}

inline ProposalId Proposal(int64_t local_num, int64_t node_id) {
  ProposalId p;
  p.set_local_num(local_num);
  p.set_node_id(node_id);
  return p;
}

// Does not check the order of its bounds; Choose relies on this to express an empty range as [1,
// 0].
inline InstanceRange Range(int64_t min, int64_t max) {
  InstanceRange r;
  r.set_min_chosen_instance(min);
  r.set_max_chosen_instance(max);
  return r;
}

// One node: its acceptor over a data directory, with the controller's
// pieces faked, and a proposer driver.
class AcceptorNode {
 public:
  // Builds the drivers, params and component context but no acceptor; that is left to Start, so a
  // test can adjust the address or the resolver first.
  AcceptorNode(std::string data_dir, int64_t node_id, std::shared_ptr<PeerTable> peers)
      : data_dir_(std::move(data_dir)), node_id_(node_id), peers_(std::move(peers)) {
    ed_ = std::make_shared<thread::EventDriver>(4, "acceptor_ed");
    // A single worker, so a marker closure that Drain adds cannot overtake a disk closure on
    // another thread.
    disk_ = std::make_shared<thread::ThreadPool>(1);
    resolver_ = std::make_shared<FakeResolveManager>(ed_);
    auto node_config = std::make_shared<configs::NodeConfigProto>();
    node_config->set_tolvane_port(9876);
    auto params = std::make_shared<PaxosControllerParams>();
    params->target_view_size = 3;
    params->node_id = node_id_;
    params->cluster_id = kClusterId;
    params->node_config_proto = node_config;
    params->paxos_dir = data_dir_ + "/paxos";
    params->data_dir = data_dir_;
    // These callbacks capture the node by raw pointer, so the node must outlive the acceptor that
    // calls them; the destructor stops the acceptor first.
    params->notify_view_addition_cb = [this] { ++view_additions; };
    params->notify_view_removal_cb = [this] { ++view_removals; };
    params->notify_view_supports_grpc_change_cb = [this](bool) { ++grpc_changes; };
    params_ = params;
    stub_cache_ = std::make_shared<PaxosStubCache>(
        nullptr, std::make_shared<stub::Stub::Context>(),
        [peers = peers_](std::shared_ptr<const net::TcpEndpoint> ep,
                         std::shared_ptr<stub::Stub::Context>) {
          // Reverses NodeEndpoint: port 20002 gives id 2. A null endpoint gives -1, which fails as
          // an unknown peer unless a test registers a handler under -1.
          const int64_t id = ep ? static_cast<int64_t>(ep->port()) - kPortBase : -1;
          return std::make_shared<FakeStub>(peers, id);
        });
    auto ctx = std::make_shared<ComponentContext>();
    // The getters read the members at call time, so a params object swapped in by set_own_address
    // is seen by later callers.
    ctx->params_getter = [this] { return params_; };
    ctx->ed_getter = [this] { return ed_; };
    ctx->disk_worker_getter = [this] { return disk_; };
    ctx->stub_cache_getter = [this] { return stub_cache_; };
    ctx->resolve_manager_getter = [this]() -> std::shared_ptr<ResolveManager> {
      return resolver_;
    };
    context_ = ctx;
  }
  ~AcceptorNode() {
    // Must come before Shutdown: Drain waits for closures on the driver, which has to be still
    // running them.
    Stop();
    // Closures still queued may hold the fake resolver, which holds the
    // driver: stop the workers here so the driver's last reference cannot
    // drop on one of them.
    ed_->Shutdown();
  }

  std::string AcceptorDir() const { return data_dir_ + "/paxos/acceptor"; }

  void set_own_address(const std::string& address) {
    // The shared params are const, so a changed copy replaces them. Code that already fetched the
    // old pointer keeps seeing the old address.
    auto params = std::make_shared<PaxosControllerParams>(*params_);
    params->own_address = address;
    params_ = params;
  }
  void Start(bool form_cluster = false) {
    // Created from the outside in, since each directory is the parent of the next.
    PaxosUtils::MaybeCreateDir(data_dir_);
    PaxosUtils::MaybeCreateDir(data_dir_ + "/paxos");
    PaxosUtils::MaybeCreateDir(AcceptorDir());
    // The override is static, shared by every acceptor in the process, so it is in place just
    // while this constructor runs and cleared right after.
    Acceptor::SetNodeAddressGetterForTest([] { return std::string("127.0.0.1"); });
    acceptor_ = std::make_shared<Acceptor>(context_, AcceptorDir(), form_cluster);
    Acceptor::SetNodeAddressGetterForTest(nullptr);
    if (serving_) {
      std::lock_guard<std::mutex> l(serving_->mu);
      // Turns peer serving back on after a Stop. The handler in the peer table shares serving_, so
      // it needs no new registration. This comes after acceptor_ is set because a pull calls
      // straight into it.
      serving_->node = this;
    }
  }
  void Stop() {
    if (serving_) {
      std::vector<std::thread> threads;
      {
        std::lock_guard<std::mutex> l(serving_->mu);
        // With node cleared under the lock, no new answering thread can start, so the list swapped
        // out next is complete.
        serving_->node = nullptr;
        threads.swap(serving_->threads);
      }
      // Joined without the lock, so pulls arriving meanwhile get the "stopped" answer instead of
      // blocking. The join must precede the reset below, as these threads call through acceptor_.
      for (auto& t : threads) t.join();
    }
    // Covers a node never started, already stopped, or emptied by TakeAcceptor, so the destructor
    // may call Stop again.
    if (!acceptor_) return;
    // Let closures already posted (view callbacks, file writes) finish.
    Drain();
    // A closure still running may hold the acceptor; the last reference must
    // drop here, not on one of the event driver's own workers.
    for (int i = 0; i < 2000 && acceptor_.use_count() > 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Drain();
    }
    acceptor_.reset();
  }
  void Restart(bool form_cluster = false) {
    // The data directory is kept, so the new acceptor opens what the old one left on disk. The
    // view counters and params carry over too.
    Stop();
    Start(form_cluster);
  }
  // Runs what is queued on the acceptor's runner and the disk worker.
  void Drain() {
    // Work on one side can queue work on the other, such as a file write whose completion goes
    // back to the runner, so one pass is not enough. Needs a live acceptor, and waits without
    // limit if its runner is blocked.
    for (int i = 0; i < 3; ++i) {
      std::promise<void> p1, p2;
      acceptor_->ed_component()->Add([&p1] { p1.set_value(); });
      p1.get_future().wait();
      disk_->Add([&p2] { p2.set_value(); });
      p2.get_future().wait();
    }
  }

  Acceptor* acceptor() const { return acceptor_.get(); }
  // The node's components with its acceptor, as the RPC service reaches it.
  std::shared_ptr<const ComponentContext> ServiceContext() {
    auto ctx = std::make_shared<ComponentContext>(*context_);
    // Reads acceptor_ at call time: after a Restart the same context yields the new acceptor, and
    // after a Stop it yields null.
    ctx->acceptor_getter = [this] { return acceptor_; };
    return ctx;
  }
  // Hands the acceptor over without draining its runner (which may be
  // blocked by the test); the caller releases it off the runner.
  std::shared_ptr<Acceptor> TakeAcceptor() { return std::move(acceptor_); }
  int64_t node_id() const { return node_id_; }
  const std::string& data_dir() const { return data_dir_; }

  // Entry point call with a local ProtoRpc; waits for its done closure.
  template <typename Arg, typename Result>
  RpcOutcome Call(void (Acceptor::*method)(net::ProtoRpc*, const Arg*, Result*,
                                           google::protobuf::Closure*),
                  const Arg& arg, Result* result, ZeroCopyBuffer::Ptr payload = nullptr) {
    // The rpc, arg, result and promise all belong to this frame or its caller; the entry point may
    // use them until done because this call blocks that long.
    net::ProtoRpc::Ptr rpc = net::ProtoRpc::CreatePtr(true);
    if (payload) rpc->mutable_request()->set_arg_payload(payload);
    std::promise<void> p;
    std::future<void> f = p.get_future();
    (acceptor_.get()->*method)(rpc.get(), &arg, result,
                               google::protobuf::NewCallback(+[](std::promise<void>* pp) {
                                 pp->set_value();
                               }, &p));
    // A timeout aborts the process instead of returning, so a late done closure never touches a
    // promise that has left the stack.
    CHECK(WaitFor(f)) << "handler did not answer";
    RpcOutcome out;
    out.status = rpc->response()->Status();
    out.app_error = rpc->response()->AppError();
    out.detail = rpc->response()->ErrorDetail();
    out.with_result = rpc->response()->result_with_app_error();
    out.payload = rpc->response()->result_payload();
    return out;
  }

  // The receiver is set to this node and the cluster to kClusterId. A test that needs a mismatch
  // builds its own arg and uses Call.
  RpcOutcome Prepare(int64_t sender, const ProposalId& p, int64_t instance,
                     const InstanceRange& proposer_range, PrepareResult* result) {
    PrepareArg arg;
    arg.set_sender_node_id(sender);
    arg.set_receiver_node_id(node_id_);
    *arg.mutable_proposal_id() = p;
    arg.set_instance_num(instance);
    *arg.mutable_proposer_instance_range() = proposer_range;
    arg.set_sender_cluster_id(kClusterId);
    return Call(&Acceptor::ServePrepareRequest, arg, result);
  }
  // The value travels as the request payload, beside the arg and not inside it.
  RpcOutcome Accept(int64_t sender, const ProposalId& p, int64_t instance,
                    const InstanceRange& proposer_range, ZeroCopyBuffer::Ptr value,
                    AcceptResult* result) {
    AcceptArg arg;
    arg.set_sender_node_id(sender);
    arg.set_receiver_node_id(node_id_);
    *arg.mutable_proposal_id() = p;
    arg.set_instance_num(instance);
    *arg.mutable_proposer_instance_range() = proposer_range;
    arg.set_sender_cluster_id(kClusterId);
    return Call(&Acceptor::ServeAcceptRequest, arg, result, std::move(value));
  }
  // Sends the checksum of the value, not the value itself, so sha1 has to be that of the bytes
  // accepted for this instance if the two are to match.
  RpcOutcome MarkChosen(int64_t sender, const ProposalId& p, int64_t instance,
                        const InstanceRange& proposer_range, const std::string& sha1,
                        MarkChosenResult* result) {
    MarkChosenArg arg;
    arg.set_sender_node_id(sender);
    arg.set_receiver_node_id(node_id_);
    *arg.mutable_proposal_id() = p;
    arg.set_instance_num(instance);
    *arg.mutable_proposer_instance_range() = proposer_range;
    arg.set_value_sha1_checksum(sha1);
    arg.set_sender_cluster_id(kClusterId);
    return Call(&Acceptor::ServeMarkChosenRequest, arg, result);
  }
  RpcOutcome GarbageCollect(int64_t sender, int64_t until) {
    GarbageCollectArg arg;
    arg.set_sender_node_id(sender);
    arg.set_receiver_node_id(node_id_);
    arg.set_gc_until_instance(until);
    GarbageCollectResult result;
    return Call(&Acceptor::ServeGarbageCollectRequest, arg, &result);
  }
  RpcOutcome Pull(int64_t sender, int64_t min_instance, PullChosenInstanceResult* result) {
    PullChosenInstanceArg arg;
    arg.set_sender_node_id(sender);
    arg.set_receiver_node_id(node_id_);
    arg.set_min_instance(min_instance);
    return Call(&Acceptor::ServePullChosenInstanceRequest, arg, result);
  }

  // The acceptor's reported state.
  AcceptorState State() {
    std::promise<std::shared_ptr<const InstanceRange>> p;
    acceptor_->GetAcceptorState([&p](std::shared_ptr<const InstanceRange> r,
                                     std::shared_ptr<const ViewDescriptor>,
                                     std::shared_ptr<const Acceptor::LeaseState>) {
      p.set_value(std::move(r));
    });
    AcceptorState s;
    *s.mutable_instance_range() = *p.get_future().get();
    return s;
  }
  std::shared_ptr<const PaxosControllerInterface::PaxosValue> Read(int64_t instance) {
    std::promise<std::shared_ptr<const PaxosControllerInterface::PaxosValue>> p;
    // The promise is captured by reference, which holds because get() below blocks until the
    // callback has set it. Whatever the acceptor passes is returned unchanged.
    acceptor_->ReadChosenRecord(instance, [&p](auto v) { p.set_value(std::move(v)); });
    return p.get_future().get();
  }

  // Chooses value at instance through Accept and MarkChosen from sender,
  // whose instance range is [1, instance - 1]. Returns the MarkChosen outcome.
  RpcOutcome Choose(int64_t sender, const ProposalId& p, int64_t instance,
                    ZeroCopyBuffer::Ptr value) {
    AcceptResult ar;
    // At instance 5 the sender claims [1, 4]; at instance 1 it claims [1, 0], meaning nothing
    // chosen yet. The value is passed by copy since its checksum is needed again below.
    RpcOutcome a = Accept(sender, p, instance, Range(1, instance - 1), value, &ar);
    // A failed Accept is returned as it is and MarkChosen is not sent. Only the RPC status decides
    // this; the contents of ar are not examined.
    if (a.status != net::ProtoRpcStatus::kNoError) return a;
    MarkChosenResult mr;
    return MarkChosen(sender, p, instance, Range(1, instance - 1), value->Sha1Checksum(), &mr);
  }

  // Serves this node's PullChosenInstance to the peer table under its id.
  void ServePeers() {
    // Held jointly by the node and the handler, so the handler left in the peer table stays
    // callable after the node is gone: it then finds a null node and answers "stopped".
    serving_ = std::make_shared<Serving>();
    // Pulls are accepted from the moment the handler is set, so call this once Start has created
    // the acceptor.
    serving_->node = this;
    peers_->Set(node_id_, [serving = serving_](std::shared_ptr<const PullChosenInstanceArg> arg,
                                               stub::StubInterface::PullChosenInstanceDoneCb done) {
      std::lock_guard<std::mutex> l(serving->mu);
      if (!serving->node) {
        done(PaxosErrorProto::kTransportError, std::make_shared<std::string>("stopped"), nullptr,
             nullptr);
        return;
      }
      // The caller runs on its own acceptor's runner: answer from a thread.
      serving->threads.emplace_back([node = serving->node, arg, done = std::move(done)] {
        auto result = std::make_shared<PullChosenInstanceResult>();
        RpcOutcome o = node->Call(&Acceptor::ServePullChosenInstanceRequest, *arg, result.get());
        if (o.status != net::ProtoRpcStatus::kNoError) {
          // An application error passes its own code on to the puller; any other failure is
          // reported as a transport error.
          done(o.status == net::ProtoRpcStatus::kAppError
                   ? static_cast<PaxosErrorProto::Type>(o.app_error)
                   : PaxosErrorProto::kTransportError,
               std::make_shared<std::string>(o.detail), nullptr, nullptr);
          return;
        }
        done(PaxosErrorProto::kNoError, std::make_shared<std::string>(), result, o.payload);
      });
    });
  }

  // Atomic because the callbacks may run on worker threads while the test reads. The counts
  // accumulate across restarts, so compare against an earlier reading.
  std::atomic<int> view_additions{0};
  std::atomic<int> view_removals{0};
  std::atomic<int> grpc_changes{0};
  std::shared_ptr<FakeResolveManager> resolver_;

 private:
  const std::string data_dir_;
  const int64_t node_id_;
  std::shared_ptr<PeerTable> peers_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ThreadPool> disk_;
  // Replaced as a whole, never edited in place.
  std::shared_ptr<const PaxosControllerParams> params_;
  std::shared_ptr<PaxosStubCache> stub_cache_;
  std::shared_ptr<const ComponentContext> context_;
  // Null before Start, after Stop and after TakeAcceptor; the calls that drive the acceptor need
  // it set.
  std::shared_ptr<Acceptor> acceptor_;
  // mu guards both fields. A non-null node means pulls are being answered, and Start and Stop
  // switch it.
  struct Serving {
    std::mutex mu;
    AcceptorNode* node = nullptr;
    std::vector<std::thread> threads;
  };
  // Null until ServePeers is called, then kept through restarts.
  std::shared_ptr<Serving> serving_;
};

// Waits until cond holds, bounded.
template <typename F>
bool Eventually(F cond, int ms = 10000) {
  // One check every 5 ms, so the default 10000 allows 2000 sleeps. With ms below 5 the loop is
  // skipped and the condition is checked once, at the end.
  for (int i = 0; i < ms / 5; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Checked again so that a condition that became true during the last sleep still counts.
  return cond();
}

}  // namespace velantra::tolvane::server_paxos::acceptor::testing
