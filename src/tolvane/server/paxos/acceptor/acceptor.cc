/*
 * Keeps the durable voting state of one Paxos node: a promised proposal and a log of accepted
 * values, held in two maps that each have their own write-ahead log. At startup the log is
 * replayed into an in-memory instance cache, from which the admission checks read views, ranges
 * and checkpoints. A chosen record is written to the log first and enters the cache through
 * ProcessChosenInstance afterwards. Promise, lease and cache share one owner lock; entry points
 * such as AcceptCatchupData take it and release it, while helpers such as CheckLeaseAndSetAppError
 * expect it to be held already. A node that lost its state stays out of voting until a later view
 * adds it.
 */
#include "tolvane/server/paxos/acceptor/acceptor.h"

#include <glog/logging.h>

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/storage/file_util.h"
#include "util/storage/proto_file_util.h"
#include "open_util/net/ip6_address.h"
#include "open_util/storage/WAL_filesystem.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_id.h"
#include "open_util/thread/trigger.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/paxos/acceptor/catchup_puller.h"
#include "tolvane/server/paxos/acceptor/garbage_collector.h"
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"
#include "tolvane/server/paxos/base/paxos_error.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"

DEFINE_bool(tolvane_paxos_acceptor_lease_after_restart, true,
            "If true, an acceptor that voted before its restart grants no lease and answers "
            "no proposer for the lease length after it starts: a lease it granted before "
            "the restart may still run.");
DEFINE_bool(tolvane_test_disable_supports_grpc_at_cluster_create, false,
            "used for grpc upgrade test");

namespace velantra::tolvane::server_paxos::acceptor {

namespace {

// The override is process-wide and starts out empty, in which case CreateViewRecordForClusterInit
// asks the machine for its address. It has no lock, so it is meant to be set before an acceptor
// forms a cluster.
std::function<std::string()>& NodeAddressGetter() {
  static std::function<std::string()> getter;
  return getter;
}

// How long an Accept leases its sender.
std::chrono::milliseconds LeaseLength() {
  // The same span serves for the hold after a restart and for remembering a refused Accept. With
  // flags of 5000 and 500, for instance, each of them runs for 5500 ms.
  return std::chrono::milliseconds(FLAGS_tolvane_process_restart_time_ms +
                                   FLAGS_tolvane_network_rtt_ms);
}

}  // namespace

void Acceptor::SetNodeAddressGetterForTest(std::function<std::string()> getter) {
  NodeAddressGetter() = std::move(getter);
}

// ---------------------------------------------------------------------------
// Instance state records.

ZeroCopyBuffer::PtrConst Acceptor::InstanceState::Serializer(
    const std::shared_ptr<const InstanceState>& value_state) {
  // The record layout is a length, then the header, then the raw value bytes. TryDeSerializer
  // depends on that order.
  CHECK(value_state);
  auto out = std::make_shared<ZeroCopyBuffer>();
  CHECK(value_state->header.SerializePartialToZeroCopyStream(out->MakeProtoSerializer().get()));
  // The length is taken before the value is appended, so it counts the header alone. With a
  // 20-byte header and a 100-byte value the prefix holds 20, and whatever follows those 20 bytes
  // is the value.
  PaxosUtils::PrependBigEndianLength(out.get(), static_cast<uint32_t>(out->size()));
  if (value_state->serialized_paxos_value) out->Append(*value_state->serialized_paxos_value);
  return out;
}

// Reverses Serializer without stopping the process: a bad length prefix or header gives null and a
// reason in error, and the caller decides what to do about it.
std::shared_ptr<const Acceptor::InstanceState> Acceptor::InstanceState::TryDeSerializer(
    const ZeroCopyBuffer::PtrConst& record, std::string* error) {
  ZeroCopyBuffer::Ptr hdr_zcbuf;
  ZeroCopyBuffer::Ptr value;
  if (!PaxosUtils::SplitLengthPrefixed(record, &hdr_zcbuf, &value, error)) return nullptr;
  auto state = std::make_shared<InstanceState>();
  if (!state->header.ParseFromZeroCopyStream(hdr_zcbuf->MakeProtoParser().get())) {
    *error = "header.ParseFromZeroCopyStream(hdr_zcbuf->MakeProtoParser().get())";
    return nullptr;
  }
  // The value bytes are kept unparsed. Whoever needs the contents parses them later, as
  // ProcessChosenInstance does.
  state->serialized_paxos_value = std::move(value);
  return state;
}

// The accepted values map uses this strict variant for its own records. Skipping an unreadable
// record would mean forgetting a vote, so the process ends instead.
std::shared_ptr<const Acceptor::InstanceState> Acceptor::InstanceState::DeSerializer(
    const ZeroCopyBuffer::PtrConst& record) {
  std::string error;
  auto state = TryDeSerializer(record, &error);
  CHECK(state) << "Check failed: " << error;
  return state;
}

// ---------------------------------------------------------------------------
// Construction and recovery.

Acceptor::Acceptor(std::shared_ptr<const ComponentContext> context, const std::string& paxos_dir,
                   bool form_cluster)
    : context_(std::move(context)),
      node_id_(context_->params_getter()->node_id),
      cluster_id_(context_->params_getter()->cluster_id) {
  // Lease state uses -1 for an unknown or absent node, so a real node id must not be negative.
  CHECK_GE(node_id_, 0);
  CHECK_GE(cluster_id_, 0);
  std::shared_ptr<thread::EventDriver> ed = context_->ed_getter();
  CHECK(ed);
  ed_component_ = thread::EventDriver::EncapsulateComponent(
      ed, ed->CreateComponent(1, false, std::string(), false), true);
  instance_state_locker_ = std::make_shared<thread::IDSetLocker<int>>(
      ed_component_, 10, [] { return ApproxMonotonicTime::NowUsecs(); });

  storage::WALFilesystem::Params store_params;
  store_params.disk_worker = context_->disk_worker_getter();
  // A promise or vote counts as given once its Update callback runs. That is sound only if the
  // record survives a crash from that point on.
  store_params.durable_writes = true;
  store_params.max_records_per_delta_file = 50000;
  store_params.latency_stats_window_secs = 0;
  store_params.ensure_exclusivity = true;
  store_params.can_drop_old_delta_episodes = false;
  // Null unless a test installed its own operations before this constructor ran.
  store_params.file_ops = WalFileOperationsForTest();
  storage::WriteAheadLog::Params wal_params;
  // The Update callbacks in this class carry no status, so a failed write has to end the process;
  // otherwise it would look like a completed one.
  wal_params.crash_on_error = true;
  wal_params.latency_window_secs = 0;

  auto open_wal = [&](const std::string& dir) {
    PaxosUtils::MaybeCreateDir(dir);
    auto store = std::make_shared<storage::WALFilesystem>(dir, store_params);
    auto wal = std::make_shared<storage::WriteAheadLog>(store, wal_params);
    // This second reference lets the destructor drop the maps first and the logs after them.
    wals_.push_back(wal);
    return wal;
  };
  accepted_values_ = std::make_shared<AcceptedValuesMap>(
      ed, open_wal(paxos_dir + "/accepted_values"), false, PaxosUtils::Int64Serializer,
      PaxosUtils::Int64DeSerializer, InstanceState::Serializer, InstanceState::DeSerializer, 100);
  // Holds a single entry under the key kOwnerLockId, overwritten as the promise rises. The same
  // constant is the id of the owner lock in instance_state_locker_.
  promised_proposal_.durable_map = std::make_shared<PromiseMap>(
      ed, open_wal(paxos_dir + "/promised_proposal"), false, PaxosUtils::Int64Serializer,
      PaxosUtils::Int64DeSerializer, PaxosUtils::SerializeProposalId, PaxosUtils::ParseProposalId,
      100);

  identity_filepath_ = paxos_dir + "/replica_identity.protobin";
  awaiting_marker_filepath_ = paxos_dir + "/awaiting_readdition";
  // Loaded before this start writes an identity of its own, so the branches below can tell a first
  // start, a restart and a partly lost directory apart.
  std::shared_ptr<ReplicaIdentity> identity =
      ProtoFileUtil::LoadProtoFromFile<ReplicaIdentity>(identity_filepath_, false);
  // Remembers what the map held before this start. InitializePromisedProposalDuringInit writes a
  // default entry when none is found, so a lookup made later could no longer tell the difference.
  bool had_promise = false;
  {
    thread::Trigger trigger;
    promised_proposal_.durable_map->Lookup(
        kOwnerLockId,
        [this, &trigger, &had_promise](bool found, std::shared_ptr<const ProposalId> proposal) {
          had_promise = found;
          InitializePromisedProposalDuringInit(found, std::move(proposal), &trigger);
        });
    // The callback refers to locals of this block, so the block must not end before it has run.
    // After the wait the promise is cached and, if it was just created, durable too.
    trigger.Wait();
  }

  if (form_cluster) {
    int64_t entries = 0;
    {
      // The table lock ends with this inner block, so it is not held during the write and the wait
      // below.
      auto [locker, table] = accepted_values_->LockedShardedHashMap();
      entries = table->num_entries();
    }
    // Makes form_cluster harmless on a restart: with records already present, the initial view is
    // not written over instance 1 again.
    if (entries == 0) {
      InstanceStatePtr record = CreateViewRecordForClusterInit();
      LOG(INFO) << "Adding a view record to the paxos state for initializing " << "the cluster.";
      thread::Trigger trigger;
      accepted_values_->Update(record->header.instance(), record, [&trigger] { trigger.Invoke(); });
      // The record has to be in the map before recovery scans it further down.
      trigger.Wait();
    } else {
      LOG(INFO) << "Ignoring the form_cluster argument because acceptor "
                << "already has some state.";
    }
  }

  auto op_ctx = std::make_shared<misc::BaseOp::Context>();
  op_ctx->runner = ed_component_;
  op_ctx->active_op_set_mutator = active_op_set_.FetchMutator();
  op_ctx->aborted_op_error = -1;
  op_ctx->mem_tracer_component = "PaxosAcceptor";
  op_context_ = std::move(op_ctx);

  if (identity) {
    // Promises and votes mean something only for the node that gave them, so a directory of
    // another node or cluster must not be used. Without an identity file there is nothing to
    // compare.
    CHECK_EQ(identity->cluster_id(), cluster_id_) << "Acceptor directory of another cluster";
    CHECK_EQ(identity->node_id(), node_id_) << "Acceptor directory of another node";
  }
  if (access(awaiting_marker_filepath_.c_str(), F_OK) == 0) {
    // Lost its state before and not yet added again: the promise written
    // since is no memory of the old votes.
    awaiting_readdition_.store(true);
    ZeroCopyBuffer::Ptr since = storage::FileUtil::MaybeReadFile(awaiting_marker_filepath_, -1, 0);
    const std::string text = since ? since->ToString() : std::string();
    int64_t instance = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), instance);
    // The whole text must be one non-negative number. "42" is taken, while "42x" or the empty
    // marker left by MarkAwaitingReaddition is not, and the starting instance then still has to
    // come from ScheduleCatchup.
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && instance >= 0) {
      awaiting_since_instance_.store(instance);
    }
  } else if (identity && !had_promise && !form_cluster) {
    // The promises are gone but the identity is not: voting now could
    // break a promise this node gave before. It counts as wiped.
    LOG(WARNING) << "Node " << node_id_ << " has its replica identity but no promised proposal: "
                 << "it does not vote until a view change adds it again.";
    MarkAwaitingReaddition();
  } else if (!identity && (had_promise || form_cluster)) {
    // A directory from before identities were kept, or a new cluster.
    WriteReplicaIdentity();
  } else if (!identity) {
    // A first start, or a wiped directory: until a chosen view adds this
    // node, it votes only if no view lists it.
    MarkAwaitingReaddition();
  }
  // A node that wrote no more than the default promise on its first start also has had_promise set
  // on the next one, so it waits as well. A brand-new directory does not.
  if (had_promise && FLAGS_tolvane_paxos_acceptor_lease_after_restart) {
    // The lease this acceptor gave before it stopped was kept in memory
    // only: however fast the restart, hold it as given to an unknown node
    // until it has surely run out, or a second master could be elected
    // while the first still acts.
    GiveLease(-1);
    LOG(INFO) << "Node " << node_id_ << " grants no lease for "
              << FLAGS_tolvane_process_restart_time_ms + FLAGS_tolvane_network_rtt_ms
              << " ms after its restart.";
  }

  // Runs after the cluster-forming record is stored, so that record is replayed like the others
  // and sets the cache and the gRPC flags tested next.
  ProcessRecoveredInstancesDuringInit();

  // The test also applies when form_cluster was ignored because state existed: the latest
  // recovered view must then carry both flags.
  if (form_cluster && !FLAGS_tolvane_test_disable_supports_grpc_at_cluster_create) {
    const std::string view_text = GetLatestViewUnsafe();
    CHECK(supports_grpc_.load()) << view_text;
    CHECK(paxos_supports_grpc_.load()) << view_text;
  }

  // The collector comes first because the puller receives a raw pointer to it.
  garbage_collector_ = std::make_shared<GarbageCollector>(ed_component_, this);
  std::atomic_store(&catchup_puller_,
                    std::make_shared<CatchupPuller>(ed_component_, this, garbage_collector_.get(),
                                                    paxos_dir + "/max_discovered_instance.protobin"));
}

// Tear-down runs from users to the things they use. Callbacks are muted and running ones awaited
// first, because they capture this and touch the members released below.
Acceptor::~Acceptor() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
  // Goes before the collector, to which the puller holds a raw pointer.
  std::atomic_store(&catchup_puller_, std::shared_ptr<CatchupPuller>());
  garbage_collector_.reset();
  lease_state_.reset();
  set_cache(nullptr);
  accepted_values_.reset();
  promised_proposal_.cached.reset();
  promised_proposal_.durable_map.reset();
  // Released last, so that the logs outlive the maps writing to them.
  wals_.clear();
}

std::shared_ptr<storage::WALFileOperations>& Acceptor::WalFileOperationsForTest() {
  static std::shared_ptr<storage::WALFileOperations> ops;
  return ops;
}

// Affects acceptors built afterwards, since the constructor copies the hook into its store
// parameters.
void Acceptor::SetWalFileOperationsForTest(std::shared_ptr<storage::WALFileOperations> ops) {
  WalFileOperationsForTest() = std::move(ops);
}

// Makes this node a voter. The identity reaches the disk before the marker is removed; a crash in
// between leaves both files, and the constructor lets the marker win, so the node goes on waiting
// instead of voting too early.
void Acceptor::WriteReplicaIdentity() {
  ReplicaIdentity identity;
  identity.set_cluster_id(cluster_id_);
  identity.set_node_id(node_id_);
  identity.set_incarnation(WallTime::NowUsecs());
  ProtoFileUtil::WriteProtoToFile(identity, identity_filepath_, ".tmp", false, true);
  // Shared with KeepAwaitingSinceInstance, so that a late write of the instance number cannot
  // bring the marker back after it was removed here.
  std::lock_guard<std::mutex> l(marker_mu_);
  // The exchange tells whether the node was waiting. On an ordinary first write, as when forming a
  // cluster, there is no marker to remove and nothing to announce.
  if (awaiting_readdition_.exchange(false)) {
    unlink(awaiting_marker_filepath_.c_str());
    LOG(INFO) << "Node " << node_id_ << " was added to the view again and votes from now on.";
  }
}

// Stops this node from voting, in memory at once and on disk for later starts. The flag goes up
// before the file work, so no vote slips in between.
void Acceptor::MarkAwaitingReaddition() {
  awaiting_readdition_.store(true);
  // Kept on disk: the promise map written from now on must not pass for
  // the old one after a restart.
  const int fd = open(awaiting_marker_filepath_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  // Going on without the marker would be wrong at the next start: it would find a promise but no
  // identity, take the branch for old directories, write an identity and vote with no memory of
  // earlier votes.
  PCHECK(fd >= 0) << "Cannot create " << awaiting_marker_filepath_;
  PCHECK(fsync(fd) == 0) << awaiting_marker_filepath_;
  close(fd);
}

void Acceptor::KeepAwaitingSinceInstance(int64_t instance) {
  std::lock_guard<std::mutex> l(marker_mu_);
  // Tested again under the mutex, because WriteReplicaIdentity may have ended the wait since the
  // caller looked. Writing now would recreate the marker and silence a voting node after its next
  // restart.
  if (!awaiting_readdition_.load()) return;
  // Replaced in one step: a torn number could make later views history
  // or history a re-addition. A lost write only keeps the node waiting.
  if (!storage::FileUtil::AtomicWriteFile(awaiting_marker_filepath_,
                                 ZeroCopyBuffer::FromString(std::to_string(instance)))) {
    LOG(WARNING) << "Node " << node_id_ << " could not keep instance " << instance
                 << " in " << awaiting_marker_filepath_;
  }
}

// The contents of the view are not examined here, so calling this amounts to saying that the view
// at this instance lists the node.
void Acceptor::NoteViewAddition(int64_t instance) {
  if (!awaiting_readdition_.load()) return;
  // Views up to the highest instance chosen when this node first heard of
  // the cluster are history a wiped directory replays; only a later one
  // adds it again.
  const int64_t since = awaiting_since_instance_.load();
  // With a recorded instance of 40, a view at 40 or below is ignored and one at 41 ends the wait.
  // While no instance is recorded, no view can end it.
  if (since < 0 || instance <= since) return;
  WriteReplicaIdentity();
}

// Returns true if the node may answer. On false the reply already carries the error and the
// acceptor state, so the caller has only to finish the call.
bool Acceptor::CheckReplicaIdentityAndSetAppError(AcceptorState* acceptor_state,
                                                  net::ProtoRpc* rpc) {
  if (!awaiting_readdition_.load()) return true;
  std::shared_ptr<InstanceInfoCache> c = cache();
  std::shared_ptr<const ViewDescriptor> view = c ? c->GetView().second : nullptr;
  // The refusal applies while the known view lists this node, which is where its forgotten votes
  // could count towards a majority.
  if (!PaxosUtils::BelongsToView(node_id_, view)) return true;
  auto* response = rpc->mutable_response();
  // Still kRetry, so a peer that does not know the field sees what it saw
  // before; the state tells a master to re-add this node.
  response->set_result_with_app_error(true);
  FillAcceptorStateProto(acceptor_state);
  // Must come after FillAcceptorStateProto, which clears the message first.
  acceptor_state->set_awaiting_readdition(true);
  response->SetAppError(PaxosErrorProto::kRetry);
  response->SetErrorDetail(StringPrintf("Node %ld lost its acceptor state and does not vote until "
                                        "a view change adds it again.",
                                        node_id_));
  return false;
}

// Leaves the cached promise non-null on both paths, which matters because later code dereferences
// it without a test. The trigger fires when startup may go on.
void Acceptor::InitializePromisedProposalDuringInit(bool found,
                                                    std::shared_ptr<const ProposalId> proposal,
                                                    thread::Trigger* trigger) {
  if (found) {
    promised_proposal_.cached = std::move(proposal);
    trigger->Invoke();
    return;
  }
  LOG(INFO) << "No promised proposal found at startup on node " << node_id_
            << ". Giving a promise to default (0) proposal.";
  auto p = std::make_shared<ProposalId>();
  // The lowest number to start from, so that real proposals rank above it.
  p->set_local_num(0);
  p->set_node_id(node_id_);
  promised_proposal_.cached = p;
  // The trigger waits for the write, so the constructor does not proceed on a default promise that
  // exists in memory alone.
  promised_proposal_.durable_map->Update(kOwnerLockId, p, [trigger] { trigger->Invoke(); });
}

// Builds the first view as a record that is already chosen, with no voting round: the view has
// this node as its sole member, so the node is a majority by itself.
Acceptor::InstanceStatePtr Acceptor::CreateViewRecordForClusterInit() {
  std::shared_ptr<const PaxosControllerParams> params = context_->params_getter();
  auto view = std::make_shared<ViewDescriptor>();
  view->add_node_ids(node_id_);
  view->set_target_view_size(params->target_view_size);
  // A node bound to one address is reachable only there.
  const std::string ip_addr_str = !params->own_address.empty() ? params->own_address
                                  : NodeAddressGetter()        ? NodeAddressGetter()()
                                                               : Utils::GetNonVipIpAddress();
  // The address is own_address if set, else that of the test getter, else the machine's own
  // non-VIP address. An empty one would write an unreachable endpoint into the durable first view.
  CHECK(!ip_addr_str.empty()) << "Failed to fetch ip address for node";
  const auto& node_config = params->node_config_proto;
  CHECK(node_config);
  net::IpTransportEndpoint endpoint(net::Ip6Address(ip_addr_str),
                                    static_cast<uint16_t>(node_config->tolvane_port()));
  (*view->mutable_node_endpoints())[node_id_] = endpoint.ToString();
  // The constructor checks both flags after replaying this record.
  view->set_supports_grpc(true);
  view->set_paxos_supports_grpc(true);

  auto value = std::make_shared<PaxosValue>();
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(PaxosValueHeader::kView);
  value->header = header;
  value->client_value = PaxosUtils::SerializeViewInfo(view);

  auto state = std::make_shared<InstanceState>();
  state->header.set_is_chosen(true);
  // Instances count from 1; ProcessChosenInstance rejects 0 and below.
  state->header.set_instance(1);
  state->header.mutable_proposal()->set_local_num(1);
  state->header.mutable_proposal()->set_node_id(node_id_);
  state->serialized_paxos_value = PaxosUtils::SerializePaxosValue(value);
  return state;
}

// Scans the map shard by shard, in no particular instance order, and proves that the log has the
// shape the rest of the class relies on: one unbroken run of chosen instances, followed by at most
// one unchosen instance. A negative bound in the result means that no such instance exists.
Acceptor::StartupInstanceRange Acceptor::GetInstanceRangeDuringInit() {
  auto [locker, table] = accepted_values_->LockedShardedHashMap();
  StartupInstanceRange r;
  int64_t total_entries_in_map = 0;
  for (int64_t shard = 0; shard < table->num_shards(); ++shard) {
    auto shard_iter = std::make_shared<AcceptedValuesMap::Table::ShardIterator>(table.get(), shard);
    CHECK(shard_iter->AtBegin());
    for (; shard_iter->Valid(); shard_iter->Next()) {
      const int64_t instance_id = shard_iter->key();
      const InstanceStatePtr& instance_state = shard_iter->value();
      ++total_entries_in_map;
      CHECK_EQ(instance_id, instance_state->header.instance());
      if (!instance_state->header.is_chosen()) {
        CHECK_LT(r.unchosen_instance, 0)
            << instance_id << " cannot be marked as"
            << " unchosen as there can be at most one unchosen instance on " << "node "
            << node_id_ << ". Instance number " << r.unchosen_instance
            << " was already found to be unchosen.";
        r.unchosen_instance = instance_id;
        // The unchosen instance stays out of the chosen range and is compared with it after the
        // scan.
        continue;
      }
      // The first chosen entry seeds both bounds. Without this the minimum would stay at its
      // negative start value, since std::min would keep choosing it.
      if (r.min_chosen_instance < 0) {
        CHECK_LT(r.max_chosen_instance, 0);
        r.min_chosen_instance = r.max_chosen_instance = instance_id;
      }
      r.max_chosen_instance = std::max(r.max_chosen_instance, instance_id);
      r.min_chosen_instance = std::min(r.min_chosen_instance, instance_id);
    }
  }
  if (r.max_chosen_instance >= 0 && r.unchosen_instance >= 0) {
    // An unchosen record can only be for the instance right after the newest chosen one. If
    // nothing is chosen, its number is not constrained here.
    CHECK_EQ(r.unchosen_instance, r.max_chosen_instance + 1);
  }
  if (total_entries_in_map != 0) {
    int64_t chosen_entries = 0;
    if (r.max_chosen_instance >= 0) {
      chosen_entries = r.max_chosen_instance - r.min_chosen_instance + 1;
      CHECK_GT(chosen_entries, 0);
    }
    // Counting exposes gaps that the bounds alone would hide. Chosen 5 to 9 plus unchosen 10 gives
    // 5 + 1 = 6 entries; if 7 were missing, the map would hold 5 and the check would fail.
    const int64_t expected_entries = chosen_entries + (r.unchosen_instance >= 0 ? 1 : 0);
    CHECK_EQ(total_entries_in_map, expected_entries);
  }
  LOG(INFO) << "Instance range in node " << node_id_ << " is " << "[ " << r.min_chosen_instance
            << ", " << r.max_chosen_instance << "]" << " (Number of instances: "
            << (r.max_chosen_instance - r.min_chosen_instance + 1) << ").";
  return r;
}

// Rebuilds the cache from the log. The unchosen instance is entered first, then the chosen ones
// are replayed one at a time.
void Acceptor::ProcessRecoveredInstancesDuringInit() {
  const StartupInstanceRange r = GetInstanceRangeDuringInit();
  if (r.unchosen_instance >= 0) {
    LOG(INFO) << "Unchosen instance " << r.unchosen_instance << " found at startup on node "
              << node_id_;
    CHECK(r.max_chosen_instance < 0 || r.unchosen_instance == r.max_chosen_instance + 1)
        << "Constraint violated. Max Chosen Instance: " << r.max_chosen_instance
        << " Unchosen instance " << r.unchosen_instance;
    set_cache(std::make_shared<InstanceInfoCache>(this));
    cache()->SetUnchosenInstance(r.unchosen_instance);
  }
  if (r.max_chosen_instance < 0 && r.min_chosen_instance < 0) {
    LOG(INFO) << "No chosen instances found during init on node " << node_id_;
    return;
  }
  RecoveryStats stats;
  // Ascending order makes a later view or checkpoint arrive after the one it replaces, as it did
  // when the instances were first chosen.
  for (int64_t i = r.min_chosen_instance; i <= r.max_chosen_instance; ++i) {
    // The loop blocks on a trigger fired from a callback on this component. Waiting on one of its
    // own worker threads could keep that callback from running.
    CHECK(!ed_component_->IsWorkerThread(thread::ThreadId::Self()));
    thread::Trigger trigger;
    accepted_values_->Lookup(
        i, OnRunner(std::function<void(bool, InstanceStatePtr)>(
               [this, i, &stats, &trigger](bool found, InstanceStatePtr state) {
                 CHECK(found);
                 if (state->serialized_paxos_value) {
                   const int64_t size = state->serialized_paxos_value->size();
                   if (size > stats.biggest_size) {
                     stats.biggest_size = size;
                     stats.biggest_instance = i;
                   }
                   stats.total_size += size;
                 }
                 // The last argument tells the cache that this is replay rather than a newly
                 // chosen instance.
                 ProcessChosenInstance(i, state, true);
                 trigger.Invoke();
               })));
    // Keeps the replay strictly sequential, and keeps i, stats and trigger alive while the
    // callback uses them.
    trigger.Wait();
  }
  LOG(INFO) << "Biggest paxos record found during recovery is " << stats.biggest_size
            << " bytes " << " at instance " << stats.biggest_instance;
  LOG(INFO) << "Total record size " << stats.total_size;
  LOG(INFO) << "Total number of instances " << (r.max_chosen_instance - r.min_chosen_instance + 1);
  std::shared_ptr<InstanceInfoCache> c = cache();
  if (!c) return;
  std::shared_ptr<const CheckpointInfo> checkpoint = c->GetLatestCheckpoint();
  if (!checkpoint) {
    LOG(INFO) << "No checkpoint found.";
  } else {
    LOG(INFO) << "Latest checkpoint between instances " << checkpoint->start << " and "
              << checkpoint->finalize;
  }
  // Without a view, CheckViewMembershipAndSetAppError turns down every proposer, so this condition
  // deserves a log line.
  if (c->NumChosenInstances() > 0 && !c->GetView().second) {
    LOG(WARNING) << "No view record found during initialization when the "
                 << " instance range is [" << c->MinChosenInstance() << ", "
                 << c->MaxChosenInstance() << "]";
  }
}

// From here on ScheduleCatchup pulls nothing, the admission check skips its comparison with the
// puller's discoveries, and DropOwnCandidateLease leaves the lease alone. A caller that copied the
// puller pointer earlier keeps its object alive until it is done.
void Acceptor::NotifyMastershipAcquisition() {
  mastership_acquired_.store(true);
  std::atomic_store(&catchup_puller_, std::shared_ptr<CatchupPuller>());
}

// Ends the lease this acceptor gave to its own node for an election round that gave way, so that
// other candidates need not wait for it to expire. It does nothing once mastership is acquired,
// since the lease then protects a real master.
void Acceptor::DropOwnCandidateLease(const ProposalId& proposal) {
  std::function<void()> next = [this, proposal] {
    if (!mastership_acquired()) {
      // Keeps the highest proposal that gave way. A call for an older round that arrives late must
      // not lower it.
      if (PaxosUtils::ProposalCmp(proposal, gave_way_proposal_) > 0) gave_way_proposal_ = proposal;
      // A lease from a newer round of this node stays. If proposal 7 gave way, a lease under 7 or
      // lower ends, while one under 9 goes on.
      if (lease_state_ && lease_state_->lessee_node_id == node_id_ &&
          PaxosUtils::ProposalCmp(lease_state_->proposal, gave_way_proposal_) <= 0) {
        // The state is replaced by a changed copy, because ReturnAcceptorState hands the current
        // object to callbacks that may still be reading it. Copying also preserves the record of a
        // refused node.
        auto lease = std::make_shared<LeaseState>(*lease_state_);
        lease->lessee_node_id = -1;
        // The clock's epoch lies in the past, so the lease check treats the lease as expired.
        lease->expiry_time = std::chrono::steady_clock::time_point();
        lease_state_ = std::move(lease);
        LOG(INFO) << "Node " << node_id_ << "'s election round gave way; its own lease ends.";
      }
    }
    ReleaseOwnerLock();
  };
  // The muter wrap lets the destructor cancel the step while it waits for the lock, and the second
  // wrap moves it onto the component. The owner id goes in the second list, as in
  // AcceptCatchupData; calls that just read state pass it in the first.
  callback_muter_.Wrap(&next);
  ed_component_->Wrap(&next, false, true, false);
  instance_state_locker_->Acquire({}, {kOwnerLockId}, std::move(next), false,
                                  thread::IDSetLocker<int>::kEquivalenceClass0, nullptr);
}

// Null until a view has been chosen or recovered.
std::shared_ptr<const ViewDescriptor> Acceptor::LatestView() const {
  std::shared_ptr<InstanceInfoCache> c = cache();
  return c ? c->GetView().second : nullptr;
}

// Reads the cache without taking the owner lock, so the text suits logs and check messages but not
// decisions that must agree with other state.
std::string Acceptor::GetLatestViewUnsafe() const {
  std::shared_ptr<InstanceInfoCache> c = cache();
  std::shared_ptr<const ViewDescriptor> view = c ? c->GetView().second : nullptr;
  if (!view) return "Unable to get current view details.";
  std::string out = "View: [";
  for (int i = 0; i < view->node_ids_size(); ++i) {
    if (i > 0) out += ", ";
    StringPrintf(&out, "%ld", view->node_ids(i));
  }
  StringPrintf(&out, "]. Target view size: %ld", view->target_view_size());
  StringPrintf(&out, " supports_grpc : %d", view->supports_grpc() ? 1 : 0);
  StringPrintf(&out, " paxos_supports_grpc : %d", view->paxos_supports_grpc() ? 1 : 0);
  return out;
}

// ---------------------------------------------------------------------------
// State operations.

void Acceptor::ReleaseOwnerLock() {
  // Pairs with one Acquire of the owner lock. A path that leaves without it keeps later requests
  // waiting, and a second release would break the pairing.
  instance_state_locker_->Release(kOwnerLockId, thread::IDSetLocker<int>::kEquivalenceClass0);
}

// The callback runs with the owner lock held, so it sees range, view and lease from one moment. It
// should be short and must not wait for an operation that needs to change the state.
void Acceptor::GetAcceptorState(AcceptorStateCb cb) {
  std::function<void()> next = [this, cb = std::move(cb)] { ReturnAcceptorState(cb); };
  callback_muter_.Wrap(&next);
  ed_component_->Wrap(&next, false, true, false);
  instance_state_locker_->Acquire({kOwnerLockId}, {}, std::move(next), false,
                                  thread::IDSetLocker<int>::kEquivalenceClass0, nullptr);
}

void Acceptor::GetAcceptorStateProto(
    std::function<void(std::shared_ptr<const AcceptorState>)> cb) {
  std::function<void()> next = [this, cb = std::move(cb)] {
    auto state = std::make_shared<AcceptorState>();
    FillAcceptorStateProto(state.get());
    // The state is a private copy by now, so the lock can go first; the callback may then take its
    // time or ask for the lock again.
    ReleaseOwnerLock();
    cb(std::move(state));
  };
  callback_muter_.Wrap(&next);
  ed_component_->Wrap(&next, false, true, false);
  instance_state_locker_->Acquire({kOwnerLockId}, {}, std::move(next), false,
                                  thread::IDSetLocker<int>::kEquivalenceClass0, nullptr);
}

void Acceptor::ReturnAcceptorState(const AcceptorStateCb& cb) {
  AcceptorState state;
  FillAcceptorStateProto(&state);
  // A copy of its own, because the callback may keep the pointer after the local state is gone.
  auto range = std::make_shared<const InstanceRange>(state.instance_range());
  std::shared_ptr<InstanceInfoCache> c = cache();
  std::shared_ptr<const ViewDescriptor> view = c ? c->GetView().second : nullptr;
  cb(range, view, lease_state_);
  ReleaseOwnerLock();
}

// Clears the message before filling it, so callers that add fields of their own must do so
// afterwards. The cached promise has to be set, which the constructor ensures.
void Acceptor::FillAcceptorStateProto(AcceptorState* acceptor_state) {
  acceptor_state->Clear();
  *acceptor_state->mutable_promised_proposal() = *promised_proposal_.cached;
  std::shared_ptr<InstanceInfoCache> c = cache();
  // Minus one in both bounds tells the reader that nothing is chosen here. The unchosen instance
  // and the checkpoint are instead left unset when there is none.
  int64_t max = -1;
  int64_t min = -1;
  if (c) {
    max = c->MaxChosenInstance();
    min = c->MinChosenInstance();
  }
  InstanceRange* range = acceptor_state->mutable_instance_range();
  range->set_max_chosen_instance(max);
  range->set_min_chosen_instance(min);
  if (c && c->UnchosenInstance() >= 0) range->set_unchosen_instance(c->UnchosenInstance());
  if (c) {
    std::shared_ptr<const CheckpointInfo> checkpoint = c->GetLatestCheckpoint();
    if (checkpoint) {
      CHECK_GE(checkpoint->start, 0);
      CHECK_GE(checkpoint->finalize, 0);
      // A checkpoint is finalized at a later instance than the one that started it, so equal
      // numbers are as wrong as reversed ones.
      CHECK_GT(checkpoint->finalize, checkpoint->start);
      range->set_finalize_checkpoint(checkpoint->finalize);
      range->set_start_checkpoint(checkpoint->start);
    }
  }
  CHECK(!range->has_unchosen_instance() || range->unchosen_instance() >= 0)
      << "Unchosen instance: " << range->unchosen_instance();
}

// Raises the promise and calls back once it is durable. With a promise of 5, proposal 7 is written
// first; 5 or 3 changes nothing and the callback runs at once on the calling thread. The callback
// is therefore no sign that the proposal won, and lower ones must be rejected beforehand, as
// CheckIfPreemptedAndSetAppError does.
void Acceptor::MaybeUpdatePromisedProposal(const ProposalId& proposal,
                                           std::function<void()> callback) {
  if (PaxosUtils::ProposalCmp(proposal, *promised_proposal_.cached) > 0) {
    auto p = std::make_shared<const ProposalId>(proposal);
    // Raised in memory before the write finishes, so a lower proposal is already turned away while
    // the write is under way.
    promised_proposal_.cached = p;
    promised_proposal_.durable_map->Update(kOwnerLockId, p, std::move(callback));
    return;
  }
  callback();
}

void Acceptor::MaybeUpdatePromisedProposalAndReadInstance(
    const ProposalId& proposal, int64_t instance,
    std::function<void(bool, InstanceStatePtr)> callback) {
  // The instance is read after the promise is durable. Reading earlier could report a value that a
  // lower proposal then replaces, which the promise is there to rule out.
  MaybeUpdatePromisedProposal(
      proposal, OnRunner(std::function<void()>(
                    [this, instance, callback = std::move(callback)]() mutable {
                      accepted_values_->Lookup(instance, std::move(callback));
                    })));
}

void Acceptor::AcceptValue(const ProposalId& proposal, int64_t instance,
                           ZeroCopyBuffer::PtrConst value, std::function<void()> callback) {
  // The promise must already equal this proposal, so a higher one has to go through
  // MaybeUpdatePromisedProposal first.
  CHECK_EQ(PaxosUtils::ProposalCmp(*promised_proposal_.cached, proposal), 0);
  auto state = std::make_shared<InstanceState>();
  state->header.set_is_chosen(false);
  state->header.set_instance(instance);
  *state->header.mutable_proposal() = proposal;
  std::shared_ptr<InstanceInfoCache> c = cache();
  // Admission requires a chosen instance before the new one, and the first chosen instance creates
  // the cache.
  CHECK(c);
  // Noted before the write completes, so the reported state names the instance as pending from
  // this moment on.
  c->SetUnchosenInstance(instance);
  CHECK(value);
  state->serialized_paxos_value = std::move(value);
  // Replaces an earlier unchosen record of the same instance, if there is one. The callback runs
  // when the vote is durable and may be answered.
  accepted_values_->Update(instance, std::move(state), std::move(callback));
}

void Acceptor::UpdateInstanceWithChosenValue(const ProposalId& proposal, int64_t instance,
                                             ZeroCopyBuffer::PtrConst value,
                                             std::function<void()> callback) {
  CHECK(value);
  // A chosen value may come under the current promise or a higher one, not under a lower one.
  CHECK_LE(PaxosUtils::ProposalCmp(*promised_proposal_.cached, proposal), 0);
  std::shared_ptr<InstanceInfoCache> c = cache();
  CHECK(c);
  // A repeated notice for the newest chosen instance is acknowledged without a second write. The
  // value was stored the first time, so neither value nor proposal is compared.
  if (c->MaxChosenInstance() == instance) {
    callback();
    return;
  }
  auto state = std::make_shared<InstanceState>();
  state->header.set_is_chosen(true);
  state->header.set_instance(instance);
  *state->header.mutable_proposal() = proposal;
  state->serialized_paxos_value = std::move(value);
  InstanceStatePtr stored = state;
  accepted_values_->Update(
      instance, stored,
      OnRunner(std::function<void()>([this, instance, stored, callback = std::move(callback)] {
        // The cache follows the durable write, so this node does not advertise an instance as
        // chosen that a crash could still take away.
        ProcessChosenInstance(instance, stored, false);
        callback();
      })));
}

// The single way for a chosen record into the cache, shared by recovery, normal operation and
// catchup. The record must already be stored, must carry a value and must match its instance
// number; a breach ends the process.
void Acceptor::ProcessChosenInstance(int64_t instance, const InstanceStatePtr& value_state,
                                     bool during_recovery) {
  CHECK(value_state);
  CHECK(value_state->serialized_paxos_value);
  CHECK(value_state->header.is_chosen());
  CHECK_EQ(instance, value_state->header.instance());
  CHECK_GT(instance, 0);
  std::shared_ptr<InstanceInfoCache> c = cache();
  // The first chosen instance creates the cache, and so does the next one after DeleteMinInstances
  // has dropped it.
  if (!c) {
    c = std::make_shared<InstanceInfoCache>(this);
    set_cache(c);
  }
  std::shared_ptr<const PaxosValue> value =
      PaxosUtils::ParsePaxosValue(value_state->serialized_paxos_value);
  c->ProcessChosenInstance(instance, value->header, value->client_value, during_recovery);
  // Copied into atomics after each instance, because any one of them may have brought a new view.
  supports_grpc_.store(c->view_supports_grpc());
  paxos_supports_grpc_.store(c->view_paxos_supports_grpc());
}

// Takes a chosen record fetched from a peer and reports through the callback whether it was
// stored.
void Acceptor::AcceptCatchupData(int64_t instance, InstanceStatePtr instance_state,
                                 std::function<void(bool)> callback) {
  std::function<void(bool)> done = [this, callback = std::move(callback)](bool accepted) {
    // Released before the callback, which may then start the next catchup step and take the lock
    // again. Each path in the steps below must call done once, or the lock stays held.
    ReleaseOwnerLock();
    callback(accepted);
  };
  std::function<void()> next = [this, instance, instance_state = std::move(instance_state),
                                done = std::move(done)]() mutable {
    LockAcquiredForAcceptingCatchupData(instance, std::move(instance_state), std::move(done));
  };
  callback_muter_.Wrap(&next);
  ed_component_->Wrap(&next, false, true, false);
  instance_state_locker_->Acquire({}, {kOwnerLockId}, std::move(next), false,
                                  thread::IDSetLocker<int>::kEquivalenceClass0, nullptr);
}

void Acceptor::LockAcquiredForAcceptingCatchupData(int64_t instance,
                                                   InstanceStatePtr instance_state,
                                                   std::function<void(bool)> callback) {
  // The record comes from a peer: refuse, never store, what does not fit.
  if (!instance_state || instance_state->header.instance() != instance ||
      !instance_state->header.is_chosen() || !instance_state->serialized_paxos_value) {
    LOG(WARNING) << "Not accepting catchup data for instance " << instance
                 << " because the record is not a chosen value of that instance.";
    callback(false);
    return;
  }
  std::string parse_error;
  // Tested before storing: a value that does not parse would be met again by ProcessChosenInstance
  // right after the write and on later restarts.
  if (!PaxosUtils::TryParsePaxosValue(instance_state->serialized_paxos_value, &parse_error)) {
    LOG(WARNING) << "Not accepting catchup data for instance " << instance
                 << " because its value does not parse: " << parse_error;
    callback(false);
    return;
  }
  std::shared_ptr<InstanceInfoCache> c = cache();
  // Keeps the chosen run unbroken: with 9 as the newest, just 10 is accepted. A node with no
  // chosen instance takes whichever comes first as the start of its log.
  if (c && c->NumChosenInstances() > 0 && c->MaxChosenInstance() + 1 != instance) {
    LOG(INFO) << "Not accepting catchup data for instance " << instance
              << " because max chosen instance is " << c->MaxChosenInstance();
    callback(false);
    return;
  }
  // At startup the log may hold a single unchosen instance, right after the chosen ones. Storing a
  // different instance beside it would break that, whereas the same instance simply replaces the
  // pending vote.
  if (c && c->UnchosenInstance() >= 0 && c->UnchosenInstance() != instance) {
    LOG(INFO) << "Not accepting catchup data for instance " << instance
              << " because instance " << c->UnchosenInstance() << " is accepted but unchosen";
    callback(false);
    return;
  }
  // A value this node accepted under the same proposal must be the same value.
  accepted_values_->Lookup(
      instance,
      OnRunner(std::function<void(bool, InstanceStatePtr)>(
          [this, instance, instance_state, callback = std::move(callback)](
              bool found, InstanceStatePtr local) mutable {
            // One proposal stands for one value per instance, so differing bytes under the same
            // proposal mean that something is broken. A local vote under another proposal is no
            // conflict and gives way to the chosen value.
            if (found && local && local->serialized_paxos_value &&
                PaxosUtils::ProposalCmp(local->header.proposal(),
                                        instance_state->header.proposal()) == 0 &&
                local->serialized_paxos_value->Sha1Checksum() !=
                    instance_state->serialized_paxos_value->Sha1Checksum()) {
              LOG(ERROR) << "Not accepting catchup data for instance " << instance
                         << " because it differs from the value accepted here under the same "
                            "proposal "
                         << PaxosUtils::ProposalToStr(local->header.proposal());
              callback(false);
              return;
            }
            StoreCatchupData(instance, std::move(instance_state), std::move(callback));
          })));
}

// Stores first and updates the cache afterwards, as UpdateInstanceWithChosenValue does. The
// promise is neither compared nor raised, because a chosen value is settled whatever has been
// promised since.
void Acceptor::StoreCatchupData(int64_t instance, InstanceStatePtr instance_state,
                                std::function<void(bool)> callback) {
  InstanceStatePtr stored = instance_state;
  accepted_values_->Update(
      instance, std::move(instance_state),
      OnRunner(std::function<void()>([this, instance, stored, callback = std::move(callback)] {
        ProcessChosenInstance(instance, stored, false);
        callback(true);
      })));
}

// Removes instances from the low end up to and including until, which keeps the remaining run
// unbroken. With instances 3 to 10 and until 5, the keys are 3, 4 and 5. The callback gets false
// if there was nothing to remove.
void Acceptor::DeleteMinInstances(int64_t until, std::function<void(bool)> callback) {
  std::shared_ptr<InstanceInfoCache> c = cache();
  if (!c) {
    LOG(INFO) << "No instances to delete.";
    callback(false);
    return;
  }
  if (c->MinInstance() > until) {
    LOG(INFO) << "Intended instances until " << until << " not present.";
    callback(false);
    return;
  }
  std::vector<int64_t> keys;
  for (int64_t i = c->MinInstance(); i <= until; ++i) {
    keys.push_back(i);
    CHECK_GE(c->NumInstances(), 1);
    // The last instance takes the whole cache with it, and the loop ends even if until is higher.
    // Instances 3 to 5 with until 20 give the keys 3, 4 and 5, after which the range is reported
    // as -1 to -1.
    if (c->NumInstances() == 1) {
      set_cache(nullptr);
      break;
    }
    c->ProcessInstanceDeletion(i);
  }
  // The cache has already forgotten these instances, so the node stops advertising them before
  // their records go.
  accepted_values_->Erase(std::move(keys), [callback = std::move(callback)] { callback(true); });
}

// Builds a fresh state, so an earlier lease and the record of a refused node are both replaced.
// The steady clock keeps changes of the wall time from stretching or shortening the lease.
void Acceptor::GiveLease(int64_t node_id, const ProposalId& proposal) {
  auto lease = std::make_shared<LeaseState>();
  lease->lessee_node_id = node_id;
  lease->proposal = proposal;
  lease->expiry_time = std::chrono::steady_clock::now() + LeaseLength();
  lease_state_ = std::move(lease);
}

// Remembers which node's Accept was refused, and for how long that matters, so readers of the
// lease state can tell that another proposer seems active.
void Acceptor::NoteRefusedAccept(int64_t sender_node_id, int32_t app_error) {
  // Shows that some lock is held, not that this caller holds it; taking the owner lock remains the
  // caller's duty.
  CHECK(!instance_state_locker_->IsIdle());
  if (sender_node_id == node_id_) return;
  // Refusals for a lower proposal, another view or an older instance come
  // from a proposer that is no master to wait for.
  if (app_error != PaxosErrorProto::kLeasedToAnotherNode &&
      app_error != PaxosErrorProto::kPreviousInstanceUnchosen &&
      app_error != PaxosErrorProto::kRetry) {
    return;
  }
  std::shared_ptr<InstanceInfoCache> c = cache();
  std::shared_ptr<const ViewDescriptor> view = c ? c->GetView().second : nullptr;
  if (!view || !PaxosUtils::BelongsToView(sender_node_id, view)) return;
  // Works on a copy, since callbacks may hold the current object, and thereby leaves lessee and
  // expiry as they were.
  auto lease = lease_state_ ? std::make_shared<LeaseState>(*lease_state_)
                            : std::make_shared<LeaseState>();
  lease->refused_node_id = sender_node_id;
  lease->refused_expiry_time = std::chrono::steady_clock::now() + LeaseLength();
  lease_state_ = std::move(lease);
}

void Acceptor::ScheduleCatchup(int64_t source_node_id,
                               std::shared_ptr<const InstanceRange> source_range,
                               int64_t max_chosen_instance_in_source) {
  // Nothing to pull (a reply without a state has none).
  if (max_chosen_instance_in_source < 0) return;
  // The range is what a peer reported: one that cannot hold the instance
  // it offers is ignored, never a reason to stop.
  if (!source_range || max_chosen_instance_in_source < source_range->min_chosen_instance() ||
      max_chosen_instance_in_source > source_range->max_chosen_instance()) {
    LOG_EVERY_N(WARNING, 100) << "Ignoring a catchup offer of instance "
                              << max_chosen_instance_in_source << " from node " << source_node_id
                              << " with instance range "
                              << (source_range ? PaxosUtils::InstanceRangeToStr(*source_range)
                                               : std::string("none"))
                              << " (" << google::COUNTER << " ignored)";
    return;
  }
  if (awaiting_readdition_.load()) {
    int64_t unknown = -1;
    // Just the first offer sets the boundary between old views and a re-addition. If 40 is offered
    // first and 55 later, 40 stays; moving it up could turn the very view that adds this node into
    // history.
    if (awaiting_since_instance_.compare_exchange_strong(unknown, max_chosen_instance_in_source)) {
      KeepAwaitingSinceInstance(max_chosen_instance_in_source);
    }
  }
  // A local reference keeps the puller alive if mastership is acquired during the call.
  std::shared_ptr<CatchupPuller> catchup_puller_local = puller();
  if (!catchup_puller_local) {
    // A master's acceptor is in every majority, so a gap here is only its
    // own proposer's next call arriving early: the caller answers an
    // error and the proposer retries once the gap has closed.
    LOG(WARNING) << "Not scheduling a catchup from node " << source_node_id
                 << " up to instance " << max_chosen_instance_in_source
                 << ": this node is master and its catchup puller is disabled.";
    return;
  }
  catchup_puller_local->ScheduleCatchup(source_node_id, std::move(source_range),
                                        max_chosen_instance_in_source);
}

// ---------------------------------------------------------------------------
// Admission checks.

bool Acceptor::CheckInstanceConstraintForPrepareAndAccept(int64_t sender_node_id,
                                                          int64_t instance_num,
                                                          const InstanceRange& proposer_range,
                                                          AcceptorState* acceptor_state,
                                                          net::ProtoRpc* rpc) {
  // Admits precisely the instance after the newest chosen one. On false the reply says whether
  // this node is behind, the proposer is behind, or the outcome is not known here yet.
  std::shared_ptr<InstanceInfoCache> c = cache();
  const int64_t max = c ? c->MaxChosenInstance() : -1;
  auto* response = rpc->mutable_response();
  // Set before the verdict is known, so the reply carries the acceptor state on the passing path
  // too.
  response->set_result_with_app_error(true);
  FillAcceptorStateProto(acceptor_state);
  // This node is missing instances: with 7 as its newest, a request for 10 shows that 8 and 9 are
  // absent. A node with nothing chosen lands here for whatever instance is asked. The pull is
  // scheduled from the sender itself.
  if (max < 0 || max + 1 < instance_num) {
    ScheduleCatchup(sender_node_id, std::make_shared<const InstanceRange>(proposer_range),
                    proposer_range.max_chosen_instance());
    response->SetAppError(PaxosErrorProto::kPreviousInstanceUnchosen);
    response->SetErrorDetail(StringPrintf("Request has instance: %ld. Acceptor chose up to "
                                          "instance: %ld",
                                          instance_num, max));
    return false;
  }
  // The proposer is behind: with 7 as the newest here, requests for 7 or lower are settled, and
  // the state in the reply shows how far this node has got.
  if (instance_num <= max) {
    response->SetAppError(PaxosErrorProto::kInstanceAlreadyChosen);
    response->SetErrorDetail(StringPrintf("Instance already chosen at acceptor. Request has: "
                                          "%ld. Acceptor already chose up to: %ld",
                                          instance_num, max));
    return false;
  }
  std::shared_ptr<CatchupPuller> p = puller();
  // The puller may know of chosen instances not yet stored here. With 7 stored and 9 discovered, a
  // request for 8 fits the local log, yet 8 is already decided elsewhere, so the sender is asked
  // to retry.
  if (p && instance_num <= p->MaxDiscoveredChosenInstance()) {
    response->set_result_with_app_error(false);
    response->SetAppError(PaxosErrorProto::kRetry);
    response->SetErrorDetail(StringPrintf("Instance number in request (%ld) is not compatible "
                                          "with the maximum instance discovered by catchup "
                                          "puller (%ld).",
                                          instance_num, p->MaxDiscoveredChosenInstance()));
    return false;
  }
  // The tests above leave max + 1 as the one possible number, and a stored maximum is at least 1
  // because instance numbers are positive.
  CHECK(instance_num == max + 1 && max >= 1) << "Control should never reach here";
  return true;
}

bool Acceptor::CheckIfPreemptedAndSetAppError(const ProposalId& proposal,
                                              AcceptorState* acceptor_state, net::ProtoRpc* rpc) {
  if (!promised_proposal_.cached) return true;
  // An equal proposal passes, so a proposer that obtained the promise can follow up under the same
  // number.
  if (PaxosUtils::ProposalCmp(proposal, *promised_proposal_.cached) >= 0) return true;
  auto* response = rpc->mutable_response();
  response->SetAppError(PaxosErrorProto::kPreempted);
  response->set_result_with_app_error(true);
  FillAcceptorStateProto(acceptor_state);
  response->SetErrorDetail(StringPrintf("Acceptor already promised to: %s. Proposer Sent %s ",
                                        PaxosUtils::ProposalToStr(*promised_proposal_.cached).c_str(),
                                        PaxosUtils::ProposalToStr(proposal).c_str()));
  return false;
}

// Having no view refuses the proposer too, because membership cannot be shown then.
bool Acceptor::CheckViewMembershipAndSetAppError(int64_t node_id, AcceptorState* acceptor_state,
                                                 net::ProtoRpc* rpc) {
  CHECK(!instance_state_locker_->IsIdle());
  std::shared_ptr<InstanceInfoCache> c = cache();
  std::shared_ptr<const ViewDescriptor> view = c ? c->GetView().second : nullptr;
  if (view && PaxosUtils::BelongsToView(node_id, view)) return true;
  auto* response = rpc->mutable_response();
  response->SetAppError(PaxosErrorProto::kProposerNotInView);
  response->SetErrorDetail(view ? StringPrintf("Node %ld not in acceptor's view. Acceptor's view "
                                               "is: %s",
                                               node_id, PaxosUtils::ViewInfoToStr(*view).c_str())
                                : std::string("Acceptor has no view."));
  response->set_result_with_app_error(true);
  FillAcceptorStateProto(acceptor_state);
  return false;
}

// Returns true when no lease stands in the sender's way: there is none, it has expired, or the
// sender holds it.
bool Acceptor::CheckLeaseAndSetAppError(int64_t sender_node_id, AcceptorState* acceptor_state,
                                        net::ProtoRpc* rpc) {
  CHECK(!instance_state_locker_->IsIdle());
  if (!lease_state_) return true;
  const auto now = std::chrono::steady_clock::now();
  // A lease still counts at the exact instant of its expiry.
  if (!(lease_state_->expiry_time >= now && lease_state_->lessee_node_id != sender_node_id)) {
    return true;
  }
  // Computed in nanoseconds and cut down to whole milliseconds, so a lease in its last millisecond
  // is reported as 0 although the request is still refused.
  const int64_t remaining_ms =
      std::chrono::duration_cast<std::chrono::nanoseconds>(lease_state_->expiry_time -
                                                           std::chrono::steady_clock::now())
          .count() /
      1000000;
  auto* response = rpc->mutable_response();
  response->SetAppError(PaxosErrorProto::kLeasedToAnotherNode);
  response->SetErrorDetail(StringPrintf("Denied because acceptor leased to node %ld for another "
                                        "%ld ms. Node id of the sender is %ld.",
                                        lease_state_->lessee_node_id, remaining_ms,
                                        sender_node_id));
  response->set_result_with_app_error(true);
  // This check accepts a null state, unlike its siblings, and then sends just the error text.
  if (acceptor_state) {
    FillAcceptorStateProto(acceptor_state);
    acceptor_state->set_lease_remaining_msecs(remaining_ms);
    // Tells the sender that the lease belongs to a candidate here which is not master yet, so it
    // may end early through DropOwnCandidateLease.
    if (lease_state_->lessee_node_id == node_id_ && !mastership_acquired()) {
      acceptor_state->set_leased_to_own_candidate(true);
    }
  }
  return false;
}

}  // namespace velantra::tolvane::server_paxos::acceptor
