/*
 * Brings this acceptor's chosen instances up to those a peer offers. ScheduleCatchup drops offers
 * that lag behind what is already known, records the rest and starts a CatchupOp, which compares
 * both instance ranges, resolves the peer's address, pulls one batch and stores it record by
 * record. A batch stored in full leads to another op, until the acceptor's own range reaches the
 * offered end. Offers, ops and the take-over timer are handled on the runner cr_, so their shared
 * fields need no lock; max_discovered_value_ is atomic for readers elsewhere.
 */
#include "tolvane/server/paxos/acceptor/catchup_puller.h"

#include <glog/logging.h>

#include <algorithm>

#include "open_util/base/monotonic_time.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/acceptor/garbage_collector.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server_paxos::acceptor {

namespace {

// Serves both as the guard inside CHECKs and as the test by which ScheduleCatchup decides whether
// to repost itself.
bool OnRunnerThread(const std::shared_ptr<thread::ClosureRunner>& cr) {
  return cr->IsWorkerThread(thread::ThreadId::Self());
}

}  // namespace

// One op makes at most one pull: read our state, resolve the source, send the RPC, store the
// records. It ends in Finish, after which PostFinishTasks frees the owner's catchup_op_ slot. An
// op that ends early does not retry by itself; a new offer or a changed source starts the next
// one.
class Acceptor::CatchupPuller::CatchupOp : public misc::BaseOp {
 public:
  CatchupOp(std::shared_ptr<const Context> ctx, CatchupPuller* owner, int64_t source_node_id,
            std::shared_ptr<const InstanceRange> source_range)
      : BaseOp(std::move(ctx)),
        owner_(owner),
        our_node_id_(owner->acceptor_->node_id_),
        our_cluster_id_(owner->acceptor_->cluster_id_),
        source_node_id_(source_node_id),
        source_range_(std::move(source_range)) {
    CHECK_GE(our_cluster_id_, 0);
    // The op reads and changes fields of owner_ without a lock, which works only on the owner's
    // own runner.
    CHECK(runner().get() == owner_->cr_.get());
  }
  ~CatchupOp() override {
    // The callbacks capture a bare this, so they are muted, and one still running is waited for,
    // before the members go away.
    muter()->MuteCallbacks();
    muter()->WaitForCompletion(__FILE__, __LINE__);
  }

  int64_t source_node_id() const { return source_node_id_; }
  const std::shared_ptr<const InstanceRange>& source_range() const { return source_range_; }
  // Since when (monotonic microseconds) the op waits on its source, for its
  // address or its pull's reply; -1 while it waits on nothing there.
  int64_t waiting_on_source_since_usecs() const { return waiting_since_usecs_; }
  // The first instance the op pulls; -1 before it knows.
  int64_t pull_min_instance() const { return catchup_rpc_min_instance_; }

  // Ends the op while it waits on its source: what that source answers
  // later finds the op finished and muted and is dropped.
  void Supersede(int64_t by_node_id) {
    CHECK(OnRunnerThread(owner_->cr_));
    CHECK_GE(waiting_since_usecs_, 0);
    LOG(INFO) << "Node " << our_node_id_ << " gives up its pull from node " << source_node_id_
              << " silent for " << (MonotonicTime::NowUsecs() - waiting_since_usecs_) / 1000
              << " ms: node " << by_node_id << " has the instances from "
              << catchup_rpc_min_instance_;
    Trace(StringPrintf("Superseded by node %ld", by_node_id));
    // Cleared before Finish, so that the op no longer counts as waiting while it ends.
    waiting_since_usecs_ = -1;
    Finish();
  }

 protected:
  void StartImpl() override {
    CHECK(OnRunnerThread(owner_->cr_));
    std::function<void()> post = [this] { PostFinishTasks(); };
    muter()->Wrap(&post);
    // Queued before anything can finish the op. Without it catchup_op_ would stay set and
    // MaybeScheduleCatchupOp would start no further op.
    post_finish_cbs_.push_back(std::move(post));
    AcceptorStateCb cb = [this](std::shared_ptr<const InstanceRange> range,
                                std::shared_ptr<const ViewDescriptor>,
                                std::shared_ptr<const LeaseState>) {
      AcceptorStateResultCb(std::move(range));
    };
    muter()->Wrap(&cb);
    // Each op reads our range afresh, because the previous op's writes or a garbage collection may
    // have moved it.
    owner_->acceptor_->GetAcceptorState(std::move(cb));
  }

 private:
  void Trace(const std::string& text) {
    if (mem_tracer()) mem_tracer()->Print(0, text);
  }

  // The cases run from the fullest local state to an empty one: a finalized checkpoint, chosen
  // instances without one, a lone unchosen instance, nothing at all. The first two go on to the
  // shared checks after the branches, the third never pulls, and the empty one pulls at once.
  void AcceptorStateResultCb(std::shared_ptr<const InstanceRange> our_instance_range) {
    CHECK(OnRunnerThread(owner_->cr_));
    Trace("AcceptorStateResultCb");
    const InstanceRange& L = *our_instance_range;
    const InstanceRange& S = *source_range_;
    if (source_node_id_ == our_node_id_) {
      LOG(INFO) << "Trying to catchup with ourselves on node " << our_node_id_
                << ". This is rare but not impossible.";
      Finish();
      return;
    }
    CHECK(!L.has_unchosen_instance() || L.unchosen_instance() >= 0)
        << "Unchosen instance: " << L.unchosen_instance();
    if (L.finalize_checkpoint() >= 0) {
      const bool chosen_instances_present = L.max_chosen_instance() >= 0;
      CHECK(chosen_instances_present);
      CHECK_GE(L.start_checkpoint(), 0);
      // A source that reaches no further than we do has nothing to give. This is also how a chain
      // of ops ends: with 50 offered and 50 stored, the op that follows the last batch stops here
      // or at the same test in the next branch.
      if (S.max_chosen_instance() <= L.max_chosen_instance()) {
        Finish();
        return;
      }
      // We hold a finalized checkpoint, so a source without one is turned down even though it has
      // newer instances.
      if (S.finalize_checkpoint() < 0) {
        LOG(INFO) << "Refusing to catchup from " << source_node_id_ << " because "
                  << "it is missing the checkpoint records. ";
        Finish();
        return;
      }
    } else if (L.max_chosen_instance() >= 0) {
      if (S.max_chosen_instance() <= L.max_chosen_instance()) {
        Finish();
        return;
      }
    } else if (L.has_unchosen_instance()) {
      // The accepted value may be the one that got chosen with this node's
      // vote: it goes only once the source holds that instance chosen.
      const int64_t u = L.unchosen_instance();
      // With 7 accepted here and the source chosen up to 9, instance 7 is queued for deletion;
      // with the source only up to 6 it stays. This op pulls nothing in either case: once 7 is
      // gone, an op started by a later offer can take the empty branch.
      if (S.max_chosen_instance() >= u) {
        LOG(INFO) << "Only an unchosen instance found on our node " << our_node_id_
                  << ". Garbage collecting it before catchup.";
        owner_->gc_->QueueGarbageCollectionRequest(u);
      } else {
        LOG(INFO) << "Keeping unchosen instance " << u << " on node " << our_node_id_
                  << ": the source has chosen only up to " << S.max_chosen_instance();
      }
      Finish();
      return;
    } else {
      // There is nothing local to join up with, so the pull begins at the source's lowest chosen
      // instance.
      catchup_rpc_min_instance_ = S.min_chosen_instance();
      Resolve();
      return;
    }
    // If we hold up to 10 and the source holds 20 to 60, it cannot supply 11 to 19 and our range
    // could not stay gapless. Ours is given up only when the source shows both checkpoint records,
    // finalize after start. The op then ends, and the pull is left to a later one.
    if (S.min_chosen_instance() > L.max_chosen_instance() && S.has_finalize_checkpoint() &&
        S.has_start_checkpoint() && S.finalize_checkpoint() > S.start_checkpoint()) {
      LOG(INFO) << our_node_id_ << " Scheduling garbage collection to delete all our instances "
                << "before catchup because our instances are totally disjoint "
                << "from the source node's range." << "Our instance range: "
                << L.ShortDebugString() << " source instance range:" << S.ShortDebugString();
      // One past our last chosen instance, because an unchosen instance sits exactly there and has
      // to go too: chosen up to 10 with 11 unchosen gives 11.
      owner_->gc_->QueueGarbageCollectionRequest(L.max_chosen_instance() + 1);
      Finish();
      return;
    }
    // Chosen up to 20 means pulling from 21. InstanceInfoCache insists on this step of one outside
    // recovery.
    catchup_rpc_min_instance_ = L.max_chosen_instance() + 1;
    // The source's range is its word only: one that does not hold our
    // unchosen instance cannot settle it.
    if (L.has_unchosen_instance() && (L.unchosen_instance() < S.min_chosen_instance() ||
                                      L.unchosen_instance() > S.max_chosen_instance())) {
      LOG(WARNING) << "Not catching up from node " << source_node_id_ << ": its instance range "
                   << PaxosUtils::InstanceRangeToStr(S) << " does not hold instance "
                   << L.unchosen_instance() << ", accepted but unchosen on node "
                   << our_node_id_;
      Finish();
      return;
    }
    Resolve();
  }

  void Resolve() {
    // The clock starts before the address lookup and runs on through the pull, so both share one
    // silence limit. PullRpcResultCb or Supersede stops it.
    waiting_since_usecs_ = MonotonicTime::NowUsecs();
    // A source offered while this op read its state is judged from now.
    owner_->MaybeSupersedeCatchupOp();
    if (finished()) return;
    std::shared_ptr<ResolveManager> rm = owner_->acceptor_->context_->resolve_manager_getter();
    CHECK(rm);
    ResolveManager::Callback cb = [this](std::shared_ptr<const ResolveManager::ResultMap> map) {
      SendPullRpc(std::move(map));
    };
    // The muter drops the answer once this op is muted, and the runner wrap brings it back to cr_,
    // where the op's fields may be touched.
    muter()->Wrap(&cb);
    owner_->cr_->Wrap(&cb, false, true, true);
    rm->Resolve(std::make_shared<const std::vector<int64_t>>(1, source_node_id_), std::move(cb));
  }

  void SendPullRpc(std::shared_ptr<const ResolveManager::ResultMap> map) {
    // The op may have been superseded during the lookup; going on would send a second pull beside
    // the new op's.
    if (finished()) return;
    Trace("SendPullRpc");
    std::shared_ptr<const net::TcpEndpoint> endpoint;
    if (map) {
      auto it = map->find(source_node_id_);
      if (it != map->end()) endpoint = it->second;
    }
    // A null map, a map without the node and a null endpoint all end here.
    if (!endpoint) {
      LOG(ERROR) << "Error resolving node " << source_node_id_ << " for catchup.";
      Finish();
      return;
    }
    std::shared_ptr<stub::StubInterface> stub = owner_->stub_cache_->FetchStub(endpoint, -1);
    auto arg = std::make_shared<PullChosenInstanceArg>();
    arg->set_sender_node_id(our_node_id_);
    arg->set_sender_cluster_id(our_cluster_id_);
    arg->set_receiver_node_id(source_node_id_);
    // The request carries a lower bound only. How many instances come back is up to the source,
    // and the next op asks for the rest.
    arg->set_min_instance(catchup_rpc_min_instance_);
    VLOG(1) << "Node " << our_node_id_ << " pulling instances in range "
            << catchup_rpc_min_instance_ << ", " << source_range_->max_chosen_instance()
            << " from node " << source_node_id_;
    Trace(StringPrintf("Sending pull rpc to node %ld", source_node_id_));
    stub::StubInterface::PullChosenInstanceDoneCb done =
        [this](PaxosErrorProto::Type type, std::shared_ptr<std::string> detail,
               std::shared_ptr<PullChosenInstanceResult> result,
               std::shared_ptr<const ZeroCopyBuffer> payload) {
          PullRpcResultCb(type, std::move(detail), std::move(result), std::move(payload));
        };
    muter()->Wrap(&done);
    owner_->cr_->Wrap(&done, false, true, true);
    stub->PullChosenInstance(std::move(arg), std::move(done));
  }

  void PullRpcResultCb(PaxosErrorProto::Type error_type, std::shared_ptr<std::string> detail,
                       std::shared_ptr<PullChosenInstanceResult> result,
                       std::shared_ptr<const ZeroCopyBuffer> result_data) {
    // Superseded: another op pulls these instances.
    if (finished()) return;
    // From here on the op waits on the local acceptor and not on the source, so
    // MaybeSupersedeCatchupOp leaves it alone while it stores the batch.
    waiting_since_usecs_ = -1;
    Trace("PullRpcResultCb");
    if (error_type != PaxosErrorProto::kNoError) {
      LOG(INFO) << "Could not fetch catchup data from " << source_node_id_
                << ". detail: " << (detail ? *detail : std::string());
      Finish();
      return;
    }
    CHECK(result_instance_data_.empty());
    // A peer's reply is checked, never trusted: a bad one ends this op.
    const std::string bad =
        SplitPullReply(result.get(), result_data, catchup_rpc_min_instance_, &result_instance_data_);
    if (!bad.empty()) {
      LOG(ERROR) << "Malformed catchup reply from node " << source_node_id_ << ": " << bad;
      result_instance_data_.clear();
      Finish();
      return;
    }
    // The last index exists because SplitPullReply refuses a reply without instances.
    LOG(INFO) << "RPC to catchup returned until instance "
              << result->instances(result->instances_size() - 1)
              << ". Number of instances fetched " << result->instances_size();
    UpdateAcceptorWithNextValue();
  }

  // Hands over one record and returns; AcceptorUpdateDoneCb calls it again once the acceptor has
  // answered. Going one at a time keeps the writes in instance order. The caller makes sure that a
  // record is left.
  void UpdateAcceptorWithNextValue() {
    CHECK(!result_instance_data_.empty());
    const int64_t instance = result_instance_data_.front().first;
    ZeroCopyBuffer::PtrConst record = std::move(result_instance_data_.front().second);
    result_instance_data_.pop_front();
    Trace(StringPrintf("Writing the catchup data for instance %ld to acceptor.", instance));
    std::string error;
    // SplitPullReply looked only at numbering and sizes; the record itself is parsed here. A bad
    // one ends the op, but those before it were already accepted, so a later op continues after
    // them.
    InstanceStatePtr state = InstanceState::TryDeSerializer(record, &error);
    if (!state) {
      LOG(ERROR) << "Malformed catchup record for instance " << instance << " from node "
                 << source_node_id_ << ": " << error;
      Finish();
      return;
    }
    std::function<void(bool)> done = [this, instance](bool accepted) {
      AcceptorUpdateDoneCb(instance, accepted);
    };
    muter()->Wrap(&done);
    owner_->cr_->Wrap(&done, false, true, true);
    owner_->acceptor_->AcceptCatchupData(instance, std::move(state), std::move(done));
  }

  void AcceptorUpdateDoneCb(int64_t instance, bool accepted) {
    CHECK(OnRunnerThread(owner_->cr_));
    Trace("AcceptorUpdateDoneCb");
    // The records still queued are given up with the op, since storing them would leave a gap at
    // this instance.
    if (!accepted) {
      LOG(INFO) << "Acceptor did not accept the catchup data for instance " << instance;
      Finish();
      return;
    }
    if (!result_instance_data_.empty()) {
      UpdateAcceptorWithNextValue();
      return;
    }
    // With 50 offered and the batch 21 to 30 stored, the next op asks from 31. This callback sits
    // in the list behind PostFinishTasks, which has to empty catchup_op_ before a new op can
    // start.
    std::function<void()> next = [owner = owner_] { owner->MaybeScheduleCatchupOp(); };
    muter()->Wrap(&next);
    post_finish_cbs_.push_back(std::move(next));
    Finish();
  }

  void PostFinishTasks() {
    CHECK(OnRunnerThread(owner_->cr_));
    CatchupPuller* owner = owner_;
    // Dropped later on the runner: the op must not die inside its own callback.
    owner->cr_->Add([op = std::move(owner->catchup_op_)] {});
    CHECK(owner->catchup_instance_range_);
    // The same source and end as at the op's start mean that no newer offer came in, so a failed
    // op is not restarted in a tight loop. If the end moved from 50 to 60 meanwhile, or another
    // node took over as source, a new op starts at once.
    if (owner->catchup_source_node_id_ == source_node_id_ &&
        owner->catchup_instance_range_->max_chosen_instance() ==
            source_range_->max_chosen_instance()) {
      return;
    }
    VLOG(1) << "Scheduling next catchup op as the source node/instance " << "changed.";
    owner->MaybeScheduleCatchupOp();
  }

  CatchupPuller* const owner_;
  const int64_t our_node_id_;
  const int64_t our_cluster_id_;
  const int64_t source_node_id_;
  // The offer as it stood when the op was made. ScheduleCatchup may replace the owner's range
  // meanwhile, and PostFinishTasks detects that by comparing the two.
  const std::shared_ptr<const InstanceRange> source_range_;
  int64_t catchup_rpc_min_instance_ = -1;
  int64_t waiting_since_usecs_ = -1;
  // Records not yet handed to the acceptor, lowest instance first.
  InstanceData result_instance_data_;
};

// All checks come before the first write to out, so a refused reply leaves out as it was. Apart
// from a missing result, the returned text is the condition that did not hold.
std::string Acceptor::CatchupPuller::SplitPullReply(const PullChosenInstanceResult* result,
                                                    const ZeroCopyBuffer::PtrConst& payload,
                                                    int64_t min_instance, InstanceData* out) {
  if (!result) return "no result";
  if (!(result->instances_size() > 0)) return "result->instances_size() > 0";
  if (result->payload_sizes_size() != result->instances_size()) {
    return "result->payload_sizes_size() == result->instances_size()";
  }
  // When 21 was asked for, a reply starting at 20 or 22 is refused, since the records must join
  // directly onto what is stored here.
  if (result->instances(0) != min_instance) return "result->instances(0) == catchup_rpc_min_instance_";
  const int64_t data_size = payload ? payload->size() : 0;
  int64_t total_payload_size = 0;
  for (int inst = 0; inst < result->instances_size(); ++inst) {
    // Unsigned arithmetic wraps, whereas the signed sum would be undefined on overflow if the
    // first instance were near the int64 maximum.
    if (static_cast<uint64_t>(result->instances(inst)) !=
        static_cast<uint64_t>(result->instances(0)) + static_cast<uint64_t>(inst)) {
      return "result->instances(inst) == result->instances(0) + inst";
    }
    const int64_t size = result->payload_sizes(inst);
    // Compares with the bytes still left instead of adding first, so a huge size cannot overflow
    // the sum and total_payload_size never passes data_size. With 100 bytes, sizes 60 and 50 fail
    // at the second, as only 40 are left.
    if (size < 0 || size > data_size - total_payload_size) {
      return "offset + size <= result_data->size()";
    }
    total_payload_size += size;
  }
  // Leftover bytes are refused as well: sizes 60 and 30 in 100 bytes fail here, while 60 and 40
  // pass and are cut at offsets 0 and 60.
  if (data_size != total_payload_size) return "result_data->size() == total_payload_size";
  int64_t offset = 0;
  for (int i = 0; i < result->instances_size(); ++i) {
    const int64_t size = result->payload_sizes(i);
    out->emplace_back(result->instances(i), payload->MakeClone(offset, size));
    offset += size;
  }
  return std::string();
}

Acceptor::CatchupPuller::CatchupPuller(std::shared_ptr<thread::ClosureRunner> cr,
                                       Acceptor* acceptor, GarbageCollector* gc,
                                       std::string max_discovered_instance_filepath)
    : acceptor_(acceptor),
      gc_(gc),
      cr_(std::move(cr)),
      max_discovered_instance_filepath_(std::move(max_discovered_instance_filepath)) {
  // Sharing the acceptor's runner is what lets the ops use the acceptor and the garbage collector
  // without switching threads.
  CHECK(cr_.get() == acceptor_->ed_component_.get());
  CHECK(!max_discovered_instance_filepath_.empty());
  if (acceptor_->context_->stub_cache_getter) stub_cache_ = acceptor_->context_->stub_cache_getter();
  max_discovered_chosen_instance_ =
      ProtoFileUtil::LoadProtoFromFile<MaxDiscoveredInstance>(max_discovered_instance_filepath_,
                                                              false);
  // A value loaded from the file lets ScheduleCatchup turn down lagging sources right after a
  // restart. With nothing loaded the mirror stays at -1.
  if (max_discovered_chosen_instance_) {
    max_discovered_value_.store(max_discovered_chosen_instance_->instance());
  }
  misc::VarExporter::ProviderFunc provider = [this](std::shared_ptr<misc::VarExporter> e) {
    VarzExporter(std::move(e));
  };
  // The exporter may call from outside at any time, so the provider goes through the muter that
  // the destructor silences.
  muter_.Wrap(&provider);
  varz_registration_id_ = misc::VarExporter::Register(
      StringPrintf("tolvane_acceptor_%ld", acceptor_->node_id_), std::move(provider), nullptr);
}

Acceptor::CatchupPuller::~CatchupPuller() {
  // Muting comes first, so that no reposted offer or due take-over check can start another op
  // while the ops are being destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  if (varz_registration_id_ >= 0) misc::VarExporter::Unregister(varz_registration_id_);
  // The op's own finish callback moves catchup_op_ on the runner: mute the
  // ops and wait for that callback before touching the pointer here.
  active_op_set_.DestroyOps();
  catchup_op_.reset();
}

int64_t Acceptor::CatchupPuller::MaxDiscoveredChosenInstance() const {
  const int64_t result = max_discovered_value_.load();
  if (result == -1) return -1;
  // The only negative value allowed is -1, for nothing discovered.
  CHECK_GE(result, 0);
  return result;
}

void Acceptor::CatchupPuller::VarzExporter(std::shared_ptr<misc::VarExporter> exporter) const {
  exporter->Export("max_discovered_instance", MaxDiscoveredChosenInstance());
}

void Acceptor::CatchupPuller::ScheduleCatchup(int64_t source_node_id,
                                              std::shared_ptr<const InstanceRange> source_catchup_range,
                                              int64_t max_chosen_instance_in_source) {
  CHECK(source_catchup_range);
  if (!OnRunnerThread(cr_)) {
    std::function<void()> again = [this, source_node_id, source_catchup_range,
                                   max_chosen_instance_in_source] {
      ScheduleCatchup(source_node_id, source_catchup_range, max_chosen_instance_in_source);
    };
    // The repost holds the range by shared pointer, so it stays alive until the call runs again on
    // cr_.
    muter_.Wrap(&again);
    cr_->Add(std::move(again));
    return;
  }
  VLOG(1) << "Node " << acceptor_->node_id_ << " scheduling catchup to pull from node "
          << source_node_id << " that has instances in range "
          << PaxosUtils::InstanceRangeToStr(*source_catchup_range);
  const int64_t catchup_until_instance = source_catchup_range->max_chosen_instance();
  // Both fields change together further down, and the end of an offer is checked to be no lower
  // than its max_chosen_instance_in_source, so the recorded range always reaches the highest
  // discovered instance.
  if (catchup_instance_range_) {
    CHECK(max_discovered_chosen_instance_);
    CHECK_LE(max_discovered_chosen_instance_->instance(),
             catchup_instance_range_->max_chosen_instance());
  }
  CHECK_LE(max_chosen_instance_in_source, catchup_until_instance);
  if (max_chosen_instance_in_source < 0) return;
  if (max_discovered_chosen_instance_) {
    const int64_t m = max_discovered_chosen_instance_->instance();
    // With 40 discovered, an offer ending at 39 is dropped here, and one ending at 45 whose source
    // has chosen only up to 38 is dropped by the next test. As the end is never below the source's
    // chosen maximum, that test would catch both; the two differ in what they log.
    if (catchup_until_instance < m) {
      LOG(INFO) << "Ignoring request to catchup with node " << source_node_id
                << " that has until instance " << catchup_until_instance << " as it "
                << "is less than max_discovered_chosen_instance " << m;
      return;
    }
    if (m > max_chosen_instance_in_source) {
      LOG(INFO) << "Ignoring request to catchup as the source " << source_node_id
                << " has a lower instance " << max_chosen_instance_in_source
                << " than what we discovered " << m;
      return;
    }
  }
  bool log_doing = true;
  // The range stays set after its op has ended, so the end of the last accepted offer keeps
  // counting between ops. An equal end passes: that is how another node can replace a silent
  // source.
  if (catchup_instance_range_) {
    const int64_t t = catchup_instance_range_->max_chosen_instance();
    if (catchup_until_instance < t) {
      LOG(INFO) << "Ignoring request to catchup with node " << source_node_id
                << " that has until instance " << catchup_until_instance << " as "
                << " we are already catching up with " << catchup_source_node_id_
                << " until instance " << t;
      return;
    }
    // A repeat of the current offer goes through without the log line.
    if (source_node_id == catchup_source_node_id_ && catchup_until_instance == t) {
      log_doing = false;
    }
  }
  if (log_doing) {
    LOG(INFO) << "Node " << acceptor_->node_id_ << " Doing catchup from " << source_node_id
              << " which has " << "instances in range "
              << PaxosUtils::InstanceRangeToStr(*source_catchup_range);
  }
  catchup_source_node_id_ = source_node_id;
  catchup_instance_range_ = source_catchup_range;
  if (!max_discovered_chosen_instance_) {
    max_discovered_chosen_instance_ = std::make_shared<MaxDiscoveredInstance>();
  }
  CHECK_LE(max_discovered_chosen_instance_->instance(), max_chosen_instance_in_source);
  if (max_discovered_chosen_instance_->instance() != max_chosen_instance_in_source) {
    LOG(INFO) << "Upating the max discovered instance to " << max_chosen_instance_in_source;
    max_discovered_chosen_instance_->set_instance(max_chosen_instance_in_source);
    // The file is written before the atomic changes, so a reader on another thread does not see
    // the new value ahead of the write call.
    ProtoFileUtil::WriteProtoToFile(*max_discovered_chosen_instance_,
                                    max_discovered_instance_filepath_, ".tmp", false, true);
    max_discovered_value_.store(max_chosen_instance_in_source);
  }
  // Repeated offers get here too, which restarts a pull that ended early, for example after a
  // failed RPC.
  MaybeScheduleCatchupOp();
}

void Acceptor::CatchupPuller::MaybeScheduleCatchupOp() {
  CHECK(OnRunnerThread(cr_));
  // At most one op exists at a time. A newer offer can only replace a silent op or wait until
  // PostFinishTasks picks it up.
  if (catchup_op_) {
    MaybeSupersedeCatchupOp();
    return;
  }
  CHECK(catchup_instance_range_);
  auto ctx = std::make_shared<misc::BaseOp::Context>();
  ctx->runner = cr_;
  ctx->active_op_set_mutator = active_op_set_.FetchMutator();
  ctx->aborted_op_error = -1;
  ctx->mem_tracer_component = "PaxosCatchupPuller";
  ctx->op_name_prefix = "PaxosAcceptor";
  catchup_op_ =
      std::make_shared<CatchupOp>(ctx, this, catchup_source_node_id_, catchup_instance_range_);
  // The local copy keeps the op alive through Start even if catchup_op_ is emptied meanwhile.
  std::shared_ptr<CatchupOp> op = catchup_op_;
  op->Start(nullptr, true, op);
}

void Acceptor::CatchupPuller::MaybeSupersedeCatchupOp() {
  CHECK(OnRunnerThread(cr_));
  if (!catchup_op_ || !catchup_instance_range_) return;
  // Held by value because Supersede leads to PostFinishTasks, which moves the pointer out of
  // catchup_op_.
  const std::shared_ptr<CatchupOp> op = catchup_op_;
  if (op->source_node_id() == catchup_source_node_id_) return;
  // Reading its own state or storing what came: it ends by itself soon.
  const int64_t since = op->waiting_on_source_since_usecs();
  if (since < 0) return;
  const InstanceRange& offered = *catchup_instance_range_;
  const int64_t need = op->pull_min_instance();
  // The new node must cover all that the op was after. If the op pulls from 21 and its source ends
  // at 50, an offer of 15 to 50 qualifies, while 22 to 60 starts too late and 1 to 49 ends too
  // early.
  if (need < 0 || offered.min_chosen_instance() < 0 || offered.min_chosen_instance() > need ||
      offered.max_chosen_instance() < op->source_range()->max_chosen_instance()) {
    return;
  }
  // One take-over per silent spell at most: pulls answered in time are kept.
  // Never 0: the op that starts waiting asks here and must not end inside.
  const int64_t silent_usecs =
      std::max<int64_t>(1, FLAGS_tolvane_paxos_acceptor_catchup_silent_source_ms) * 1000;
  const int64_t waited_usecs = MonotonicTime::NowUsecs() - since;
  if (waited_usecs < silent_usecs) {
    // One pending check is enough, because it looks at whatever op and offer are current when it
    // fires.
    if (silent_check_armed_) return;
    silent_check_armed_ = true;
    std::function<void()> again = [this] {
      silent_check_armed_ = false;
      MaybeSupersedeCatchupOp();
    };
    muter_.Wrap(&again);
    // The remaining time is rounded up to whole milliseconds so that the check does not come
    // early: 300001 microseconds left give 301 ms.
    cr_->Add(std::move(again), static_cast<int>((silent_usecs - waited_usecs + 999) / 1000));
    return;
  }
  // The op's source now differs from catchup_source_node_id_, so PostFinishTasks starts the next
  // op against the new node.
  op->Supersede(catchup_source_node_id_);
}

}  // namespace velantra::tolvane::server_paxos::acceptor
