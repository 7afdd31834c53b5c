// The Paxos acceptor of one node: its promise and its accepted and chosen
// values live in two durable sharded hash maps under the acceptor
// directory; requests run as operations on one single-threaded runner and
// are ordered by the owner lock.
//
// Names: the controller hands over `params_getter`, `ed_getter` and
// `disk_worker_getter` of the component context; the acceptor directory is
// the controller's `paxos_dir` + "/acceptor"; view changes reach the server
// through `notify_view_addition_cb`, `notify_view_removal_cb` and
// `notify_view_supports_grpc_change_cb`; the cached view file lives in
// `data_dir`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/service.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"
#include "open_util/net/protorpc.h"
#include "open_util/storage/WAL_filesystem.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/id_set_locker.h"
#include "tolvane/server/paxos/acceptor/acceptor.pb.h"
#include "tolvane/server/paxos/base/paxos.pb.h"
#include "tolvane/server/paxos/component_context.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"
#include "util/storage/durable_sharded_hash_map.h"

DECLARE_bool(tolvane_test_disable_supports_grpc_at_cluster_create);
DECLARE_bool(tolvane_paxos_acceptor_lease_after_restart);

namespace velantra::tolvane::server_paxos::acceptor {

class Acceptor {
 public:
  using PaxosValue = PaxosControllerInterface::PaxosValue;

  // One stored instance; immutable, shared by pointer.
  struct InstanceState {
    InstanceStateHeader header;
    ZeroCopyBuffer::PtrConst serialized_paxos_value;

    // 4-byte big-endian header length, header, value bytes.
    static ZeroCopyBuffer::PtrConst Serializer(const std::shared_ptr<const InstanceState>& value_state);
    // Fatal on a bad record: stored records only.
    static std::shared_ptr<const InstanceState> DeSerializer(const ZeroCopyBuffer::PtrConst& record);
    // Null with the failed condition in *error: records from peers.
    static std::shared_ptr<const InstanceState> TryDeSerializer(const ZeroCopyBuffer::PtrConst& record,
                                                                std::string* error);
  };
  using InstanceStatePtr = std::shared_ptr<const InstanceState>;
  using AcceptedValuesMap = storage::DurableShardedHashMap<int64_t, InstanceStatePtr>;
  using PromiseMap = storage::DurableShardedHashMap<int64_t, std::shared_ptr<const ProposalId>>;

  struct PromisedProposal {
    std::shared_ptr<PromiseMap> durable_map;
    std::shared_ptr<const ProposalId> cached;
  };

  struct LeaseState {
    int64_t lessee_node_id = -1;
    std::chrono::steady_clock::time_point expiry_time;
    // The proposal of the Accept that gave it.
    ProposalId proposal;
    // The last node of the view whose Accept was refused only while this
    // acceptor catches up or holds the lease elsewhere (the no-lease window
    // after a restart), and when the lease that Accept would have given it
    // runs out: a live master this node must not run against. -1: none.
    int64_t refused_node_id = -1;
    std::chrono::steady_clock::time_point refused_expiry_time;
  };

  struct CheckpointInfo {
    CheckpointInfo(int64_t s, int64_t f);
    const int64_t start;
    const int64_t finalize;
  };

  class InstanceInfoCache;
  class GarbageCollector;
  class CatchupPuller;
  class RpcHandlerBaseOp;
  class ServePrepareOp;
  class ServeAcceptOp;
  class ServeMarkChosenOp;
  class ServeGarbageCollectOp;
  class ServePullChosenInstanceOp;
  class ReadChosenRecordOp;

  using AcceptorStateCb = std::function<void(std::shared_ptr<const InstanceRange>,
                                             std::shared_ptr<const ViewDescriptor>,
                                             std::shared_ptr<const LeaseState>)>;

  static constexpr int kOwnerLockId = 0;

  // Blocks until the durable state is replayed; not on the acceptor's runner.
  Acceptor(std::shared_ptr<const ComponentContext> context, const std::string& paxos_dir,
           bool form_cluster);
  ~Acceptor();

  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // RPC entry points; the answer leaves through done.
  void ServePrepareRequest(net::ProtoRpc* rpc, const PrepareArg* arg, PrepareResult* result,
                           google::protobuf::Closure* done);
  void ServeAcceptRequest(net::ProtoRpc* rpc, const AcceptArg* arg, AcceptResult* result,
                          google::protobuf::Closure* done);
  void ServeMarkChosenRequest(net::ProtoRpc* rpc, const MarkChosenArg* arg,
                              MarkChosenResult* result, google::protobuf::Closure* done);
  void ServeGarbageCollectRequest(net::ProtoRpc* rpc, const GarbageCollectArg* arg,
                                  GarbageCollectResult* result, google::protobuf::Closure* done);
  void ServePullChosenInstanceRequest(net::ProtoRpc* rpc, const PullChosenInstanceArg* arg,
                                      PullChosenInstanceResult* result,
                                      google::protobuf::Closure* done);

  // The chosen value at instance, or null; cb runs on the acceptor's runner.
  void ReadChosenRecord(int64_t instance,
                        std::function<void(std::shared_ptr<const PaxosValue>)> cb);

  void GetAcceptorState(AcceptorStateCb cb);
  // The state as a reply carries it (the promised proposal among it).
  void GetAcceptorStateProto(std::function<void(std::shared_ptr<const AcceptorState>)> cb);
  void ScheduleCatchup(int64_t source_node_id, std::shared_ptr<const InstanceRange> source_range,
                       int64_t max_chosen_instance_in_source);
  void AcceptCatchupData(int64_t instance, InstanceStatePtr instance_state,
                         std::function<void(bool)> callback);
  void NotifyMastershipAcquisition();
  // This node's election round under `proposal` gave way to a rival's:
  // unless the node is master, the lease an Accept of that round gave this
  // node ends now, and one still on its way gives none. Any thread.
  void DropOwnCandidateLease(const ProposalId& proposal);
  bool mastership_acquired() const { return mastership_acquired_.load(); }
  std::string GetLatestViewUnsafe() const;
  // The latest chosen view this acceptor knows, null before the first.
  std::shared_ptr<const ViewDescriptor> LatestView() const;

  // True while this node's directory has no identity and the view lists
  // it: the acceptor does not vote.
  bool awaiting_readdition() const { return awaiting_readdition_.load(); }

  bool supports_grpc() const { return supports_grpc_.load(); }
  bool paxos_supports_grpc() const { return paxos_supports_grpc_.load(); }
  int64_t node_id() const { return node_id_; }
  const std::shared_ptr<thread::ClosureRunner>& ed_component() const { return ed_component_; }

  // Replaces the node address lookup of the first view record (tests).
  static void SetNodeAddressGetterForTest(std::function<std::string()> getter);
  // File operations of the maps' log stores (tests; null: the system calls).
  static void SetWalFileOperationsForTest(std::shared_ptr<storage::WALFileOperations> ops);

 private:
  struct StartupInstanceRange {
    int64_t unchosen_instance = -1;
    int64_t max_chosen_instance = -1;
    int64_t min_chosen_instance = -1;
  };
  struct RecoveryStats {
    int64_t biggest_size = 0;
    int64_t biggest_instance = 0;
    int64_t total_size = 0;
  };

  // State operations; the caller holds the owner lock as noted in the .cc.
  void ReturnAcceptorState(const AcceptorStateCb& cb);
  void FillAcceptorStateProto(AcceptorState* acceptor_state);
  void MaybeUpdatePromisedProposal(const ProposalId& proposal, std::function<void()> callback);
  void MaybeUpdatePromisedProposalAndReadInstance(
      const ProposalId& proposal, int64_t instance,
      std::function<void(bool, InstanceStatePtr)> callback);
  void AcceptValue(const ProposalId& proposal, int64_t instance, ZeroCopyBuffer::PtrConst value,
                   std::function<void()> callback);
  void UpdateInstanceWithChosenValue(const ProposalId& proposal, int64_t instance,
                                     ZeroCopyBuffer::PtrConst value,
                                     std::function<void()> callback);
  void ProcessChosenInstance(int64_t instance, const InstanceStatePtr& value_state,
                             bool during_recovery);
  void LockAcquiredForAcceptingCatchupData(int64_t instance, InstanceStatePtr instance_state,
                                           std::function<void(bool)> callback);
  void StoreCatchupData(int64_t instance, InstanceStatePtr instance_state,
                        std::function<void(bool)> callback);
  void DeleteMinInstances(int64_t until, std::function<void(bool)> callback);
  void GiveLease(int64_t node_id, const ProposalId& proposal = ProposalId());
  // The highest proposal of an election round of this node that gave way
  // (guarded by the owner lock).
  ProposalId gave_way_proposal_;
  // An Accept from sender_node_id was refused with app_error: notes the
  // sender in the lease state where it was a live master's.
  void NoteRefusedAccept(int64_t sender_node_id, int32_t app_error);

  // Admission checks of Prepare and Accept (and parts of MarkChosen and
  // GarbageCollect); true admits.
  bool CheckInstanceConstraintForPrepareAndAccept(int64_t sender_node_id, int64_t instance_num,
                                                  const InstanceRange& proposer_range,
                                                  AcceptorState* acceptor_state,
                                                  net::ProtoRpc* rpc);
  bool CheckIfPreemptedAndSetAppError(const ProposalId& proposal, AcceptorState* acceptor_state,
                                      net::ProtoRpc* rpc);
  bool CheckViewMembershipAndSetAppError(int64_t node_id, AcceptorState* acceptor_state,
                                         net::ProtoRpc* rpc);
  bool CheckLeaseAndSetAppError(int64_t sender_node_id, AcceptorState* acceptor_state,
                                net::ProtoRpc* rpc);

  void InitializePromisedProposalDuringInit(bool found, std::shared_ptr<const ProposalId> proposal,
                                            thread::Trigger* trigger);
  InstanceStatePtr CreateViewRecordForClusterInit();
  StartupInstanceRange GetInstanceRangeDuringInit();
  void ProcessRecoveredInstancesDuringInit();

  std::shared_ptr<InstanceInfoCache> cache() const { return std::atomic_load(&instance_info_cache_); }
  void set_cache(std::shared_ptr<InstanceInfoCache> cache) {
    std::atomic_store(&instance_info_cache_, std::move(cache));
  }
  std::shared_ptr<CatchupPuller> puller() const { return std::atomic_load(&catchup_puller_); }

  // Muted by the acceptor and delivered on its runner.
  template <typename... Args>
  std::function<void(Args...)> OnRunner(std::function<void(Args...)> cb) {
    callback_muter_.Wrap(&cb);
    ed_component_->Wrap(&cb, false, true, false);
    return cb;
  }

  void ReleaseOwnerLock();
  // Writes the identity file (a chosen view added this node, or it formed
  // the cluster) and lets the acceptor vote.
  void WriteReplicaIdentity();
  // Sets awaiting_readdition_ and keeps it on disk until the re-addition.
  void MarkAwaitingReaddition();
  // Writes awaiting_since_instance_ into the marker, while it is there.
  void KeepAwaitingSinceInstance(int64_t instance);
  // A chosen view at instance added this node to the view.
  void NoteViewAddition(int64_t instance);
  // False (the response set) while awaiting_readdition() and the view lists
  // this node.
  bool CheckReplicaIdentityAndSetAppError(AcceptorState* acceptor_state, net::ProtoRpc* rpc);
  static std::shared_ptr<storage::WALFileOperations>& WalFileOperationsForTest();

  const std::shared_ptr<const ComponentContext> context_;
  const int64_t node_id_;
  const int64_t cluster_id_;
  std::shared_ptr<thread::ClosureRunner> ed_component_;
  std::shared_ptr<GarbageCollector> garbage_collector_;
  std::shared_ptr<CatchupPuller> catchup_puller_;
  std::shared_ptr<thread::IDSetLocker<int>> instance_state_locker_;
  misc::BaseOp::ActiveOpSet active_op_set_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  thread::CallbackMuter callback_muter_;
  PromisedProposal promised_proposal_;
  std::shared_ptr<AcceptedValuesMap> accepted_values_;
  std::shared_ptr<InstanceInfoCache> instance_info_cache_;
  std::shared_ptr<const LeaseState> lease_state_;
  std::atomic<bool> supports_grpc_{false};
  std::atomic<bool> paxos_supports_grpc_{false};
  std::string identity_filepath_;
  std::atomic<bool> awaiting_readdition_{false};
  // Set once this process became master; never cleared (a master that
  // loses its lease ends).
  std::atomic<bool> mastership_acquired_{false};
  // Present while awaiting_readdition_, across restarts.
  std::string awaiting_marker_filepath_;
  // While awaiting: the highest chosen instance the first catch-up request
  // reported; views up to it are history (-1: none yet). Kept in the
  // marker: after a restart the first catch-up reports a later instance,
  // and a view that added this node meanwhile would pass for history.
  std::atomic<int64_t> awaiting_since_instance_{-1};
  // Orders the marker's removal after its rewrite.
  std::mutex marker_mu_;
  // Kept alive as long as the maps that use them.
  std::vector<std::shared_ptr<storage::WriteAheadLog>> wals_;
};

}  // namespace velantra::tolvane::server_paxos::acceptor
