// The active half of one node's Paxos replica: queues mastership, view and
// client values (and garbage-collection requests) and drives one round at a
// time through round-state set-up, prepare, accept and mark-chosen.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/id_set_locker.h"
#include "open_util/thread/trigger.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos.pb.h"
#include "tolvane/server/paxos/component_context.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"
#include "tolvane/server/paxos/stub/stub.h"
#include "util/storage/durable_sharded_hash_map.h"

DECLARE_bool(paxos_start_next_round_before_mark_chosen_completion);

namespace velantra::tolvane::server_paxos::proposer {

class Proposer {
 public:
  using PaxosValue = PaxosControllerInterface::PaxosValue;
  using DoneCb = std::function<void(bool, int64_t)>;
  using Request = std::pair<std::shared_ptr<const PaxosValue>, DoneCb>;
  using DurableProposalMap = storage::DurableShardedHashMap<int64_t, int64_t>;

  struct PaxosRoundState {
    std::shared_ptr<const PaxosValue> paxos_value;
    DoneCb done_cb;
    bool run_full_round = false;
    std::unordered_map<int64_t, std::shared_ptr<stub::StubInterface>> node_stubs;
    int64_t spare_node_id = 0;
    std::shared_ptr<stub::StubInterface> spare_stub;
    std::shared_ptr<ProposalId> proposal;
    int64_t instance = -1;
    std::shared_ptr<const InstanceRange> instance_range;
    int64_t retry_cutoff_time_ms = -1;
    // The accept phase carries a value an acceptor had accepted earlier for
    // this instance, not paxos_value.
    bool carries_adopted_value = false;
  };
  using RoundPtr = std::shared_ptr<const PaxosRoundState>;

  class RpcSenderBaseOp;
  class InitRoundStateOp;
  class SendPrepareOp;
  class SendAcceptOp;
  class SendMarkChosenOp;
  class SendGCOp;

  // Blocks until the durable proposal number is recovered and raised; not
  // on the event driver's only worker.
  Proposer(std::shared_ptr<const ComponentContext> ctx, const std::string& proposer_dir);
  ~Proposer();

  Proposer(const Proposer&) = delete;
  Proposer& operator=(const Proposer&) = delete;

  // Callable from any thread; done runs once, on the proposer's runner.
  void SubmitBecomeMasterRecord(DoneCb done_cb);
  void SubmitLeaseRenewalRecord(DoneCb done_cb);
  void SubmitViewRecord(std::shared_ptr<const ViewDescriptor> view, DoneCb done_cb);
  void SubmitClientRecord(std::shared_ptr<const PaxosValueHeader> header,
                          std::shared_ptr<const ZeroCopyBuffer> client_value, DoneCb done_cb);
  void SubmitGarbageCollectionRequest(int64_t gc_until_instance);
  void GetLastChosenTimeMs(std::function<void(int64_t)> cb);
  // The steady-clock usecs at which the accept phase of the last round that
  // a majority accepted was sent (any value type), -1 if none: every
  // acceptor of that majority leases this node from no earlier than that.
  void GetLastAcceptSentSteadyUsecs(std::function<void(int64_t)> cb);

  static std::string RoundToStr(const PaxosRoundState& round);

  // Wraps an op's callback with the op's muter, then onto its runner.
  template <typename... Args>
  static std::function<void(Args...)> OnOpRunner(misc::BaseOp* op,
                                                 std::function<void(Args...)> cb) {
    op->muter()->Wrap(&cb);
    op->runner()->Wrap(&cb, false, false, true);
    return cb;
  }

  const std::shared_ptr<thread::ClosureRunner>& cr() const { return cr_; }
  int64_t node_id() const { return node_id_; }
  int64_t cluster_id() const { return cluster_id_; }

 private:
  friend class RpcSenderBaseOp;
  friend class InitRoundStateOp;
  friend class SendPrepareOp;
  friend class SendAcceptOp;
  friend class SendMarkChosenOp;
  friend class SendGCOp;

  bool OnRunner() const;
  // Runs fn on the runner: at once when already there, else posted.
  void RunOnRunner(std::function<void()> fn);
  template <typename... Args>
  std::function<void(Args...)> Guard(std::function<void(Args...)> cb) {
    callback_muter_.Wrap(&cb);
    cr_->Wrap(&cb, false, false, true);
    return cb;
  }
  void PostDelayed(std::function<void()> fn, int64_t delay_ms);
  // The local acceptor's state, delivered on op's runner under op's muter.
  void ReadAcceptorStateForOp(misc::BaseOp* op, acceptor::Acceptor::AcceptorStateCb cb) {
    ctx_->acceptor_getter()->GetAcceptorState(OnOpRunner(op, std::move(cb)));
  }
  static int64_t RetryDelayMs();

  void QueueRequest(std::list<std::shared_ptr<Request>>* queue, std::shared_ptr<Request> request,
                    bool at_front = false);
  void MaybeHandleNextRequest();
  std::shared_ptr<Request> DequeNextRequestFromQueues();
  void KickoffPaxosRound(std::shared_ptr<const PaxosValue> value, DoneCb done_cb, bool is_retry);
  void RoundStateReady(RoundPtr round);
  void KickoffPrepare();
  void PrepareDoneCb(bool success, ZeroCopyBuffer::PtrConst value_for_acceptance);
  void KickoffAccept(ZeroCopyBuffer::PtrConst value_for_acceptance);
  void AcceptDoneCb(bool success, ZeroCopyBuffer::PtrConst value_for_acceptance);
  void MarkChosenPreamble(std::shared_ptr<const std::string> checksum);
  void KickoffMarkChosen(std::shared_ptr<const std::string> checksum);
  void MarkChosenDoneCbOrRetry(bool success, std::shared_ptr<const std::string> checksum);
  void FinishMarkChosen(bool success);
  // The local acceptor's answer to the marking round's mark-chosen.
  void LocalMarkChosenReplied(int64_t instance, PaxosErrorProto::Type type);
  void GCDoneCb();
  void UnblockNextRound();
  // After a failed phase: retries the round while its cut-off lies ahead.
  bool MaybeRetryRound(const char* phase);
  // Ends the acceptance round without success.
  void FailAcceptanceRound(const char* phase);
  void SetupProposalDuringInit(bool found, int64_t proposal_from_dshm, thread::Trigger* trigger);

  thread::EventDriver::Component* component_ = nullptr;
  std::shared_ptr<thread::ClosureRunner> cr_;
  const std::shared_ptr<const ComponentContext> ctx_;
  int64_t node_id_ = -1;
  int64_t cluster_id_ = -1;
  std::list<std::shared_ptr<Request>> mastership_request_queue_;
  std::list<std::shared_ptr<Request>> view_request_queue_;
  std::list<std::shared_ptr<Request>> client_request_queue_;
  RoundPtr awaiting_acceptance_round_;
  RoundPtr awaiting_mark_chosen_round_;
  std::shared_ptr<SendGCOp> pending_gc_op_;
  const int64_t proposal_key_ = 0;
  std::vector<std::shared_ptr<storage::WriteAheadLog>> wals_;
  std::shared_ptr<DurableProposalMap> durable_proposal_map_;
  std::shared_ptr<thread::IDSetLocker<int64_t>> mark_chosen_locker_;
  int64_t last_majority_acceptance_time_ms_ = -1;
  // Steady send time of the accept phase under way, and of the last one a
  // majority accepted.
  int64_t accept_sent_steady_usecs_ = -1;
  // The value of the running accept phase and its SHA-1, taken once per
  // round for MarkChosen (null until computed).
  std::pair<ZeroCopyBuffer::PtrConst, std::shared_ptr<const std::string>> accept_checksum_;
  int64_t last_accept_sent_steady_usecs_ = -1;
  // An accept phase gave up after acceptors may have taken its value: the
  // next round must not reuse the proposal for another value at the same
  // instance, so it raises the number and prepares.
  bool raise_proposal_next_round_ = false;
  // The marking round lets the next round start before its end, once the
  // local acceptor has marked it: a transport may deliver the next round's
  // calls ahead of this one's, and a master's acceptor cannot catch up.
  bool mark_chosen_pipelined_ = false;
  // The next round was let start while the marking round goes on.
  bool next_round_unblocked_ = false;
  // The marking round's submitter has heard the outcome; later mark-chosen
  // attempts only finish the job.
  bool mark_chosen_reported_ = false;
  thread::CallbackMuter callback_muter_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  misc::BaseOp::ActiveOpSet active_ops_;
};

}  // namespace velantra::tolvane::server_paxos::proposer
