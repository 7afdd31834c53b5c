// Makes this node master by getting a BecomeMaster value chosen once no
// lease runs at the local acceptor, keeps the lease with renewal values,
// and stops the process when its own acceptor or proposer calls hang.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "open_util/base/operation_id_issuer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/component_context.h"

namespace velantra::tolvane::server_paxos {

class LeaseManager {
 public:
  explicit LeaseManager(std::shared_ptr<const ComponentContext> component_context);
  ~LeaseManager();

  LeaseManager(const LeaseManager&) = delete;
  LeaseManager& operator=(const LeaseManager&) = delete;

  // True while this node is master and its own lease deadline has not
  // passed; any thread.
  bool IsMaster() const;
  // The instance at which this node's BecomeMaster value was chosen; -1
  // until this node has become master. Any thread.
  int64_t MastershipInstance() const { return mastership_instance_.load(); }

  // Margin kept below the acceptors' lease for clock drift between nodes.
  static int64_t DriftMarginMs();

  // Delay before the next BecomeMaster round after one failed: up to the
  // restart time, or, when a rival's higher proposal preempted it, a random
  // twentieth to a quarter of the lease.
  static int64_t BecomeMasterRetryDelayMs(bool preempted);

  // This node lost mastership: it stops acting as master for good and the
  // process ends (see PaxosUtils::FailStop). Any thread.
  void FailStop(const std::string& why);

  // Told (node id, mastership instance, steady usecs at which the
  // mastership began, steady usecs of its current deadline) when a node
  // becomes master and whenever its deadline moves. One process-wide
  // observer; null removes it. Without one, and with
  // --tolvane_test_master_lease_record_file set, the observer is the
  // writer of that file.
  using MastershipObserver = std::function<void(int64_t, int64_t, int64_t, int64_t)>;
  static void SetMastershipObserverForTest(MastershipObserver observer);

 private:
  void TryBecomeMaster();
  void AcceptorStateResultCb(std::shared_ptr<const InstanceRange> instance_range,
                             std::shared_ptr<const ViewDescriptor> view,
                             std::shared_ptr<const acceptor::Acceptor::LeaseState> lease_state,
                             int64_t acceptor_op_id);
  // preempted: a higher proposal than any seen before this round turned
  // up during it.
  void BecomeMasterDoneCb(bool success, int64_t instance, int64_t proposer_op_id,
                          int64_t sent_steady_usecs, bool preempted);
  // The interceptor's highest preempting proposal number, -1 without one.
  int64_t PreemptingProposalLocalNum() const;
  void MaybeSubmitLeaseRenewalRecord();
  void GetProposerLastChosenTimeDoneCb(int64_t last_chosen_time_ms);
  void LeaseRenewalDoneCb(bool success, int64_t instance, int64_t proposer_op_id,
                          int64_t sent_steady_usecs);
  void HangCheckAlarm();
  void LogTracesAndCrash(int64_t hung_op_id, bool is_acceptor);
  // A round that was sent at sent_steady_usecs holds the acceptors' lease
  // from no earlier than that.
  void ExtendMasterDeadline(int64_t sent_steady_usecs);
  // Milliseconds until the next own round is due: RenewalReserveMs before
  // the master deadline (negative once that point has passed).
  int64_t OwnRenewalDueMs() const;
  // Time kept before the master deadline for a renewal to be chosen in:
  // the rtt, or two of the slowest recent own rounds where that is more
  // (a loaded disk's sync alone can take most of an rtt), at most two
  // thirds of the lease. Component only.
  int64_t RenewalReserveMs() const;
  // Records how long an own round that was sent at sent_steady_usecs took.
  void NoteOwnRound(int64_t sent_steady_usecs);
  void MasterDeadlineCheck();

  template <typename... Args>
  std::function<void(Args...)> OnComponent(std::function<void(Args...)> cb) {
    callback_muter_.Wrap(&cb);
    encapsulated_component_->Wrap(&cb, false, false, true);
    return cb;
  }
  void AddDelayed(const std::function<void()>& fn, int64_t delay_ms);

  static int64_t LeaseMs();
  static int HangSecs(int64_t factor);

  const std::shared_ptr<const ComponentContext> component_context_;
  int64_t node_id_ = -1;
  thread::EventDriver::Component* component_ = nullptr;
  std::shared_ptr<thread::ClosureRunner> encapsulated_component_;
  thread::CallbackMuter callback_muter_;
  std::function<void()> try_become_master_cb_;
  std::function<void()> lease_renewal_cb_;
  std::shared_ptr<OperationIdIssuer> acceptor_op_id_issuer_;
  std::shared_ptr<OperationIdIssuer> proposer_op_id_issuer_;
  std::function<void()> hang_check_alarm_cb_;
  std::function<void()> master_deadline_check_cb_;
  void NotifyObserver();

  std::atomic<bool> is_master_{false};
  // Set by FailStop: nothing runs any more.
  std::atomic<bool> fail_stopped_{false};
  std::atomic<int64_t> master_since_usecs_{0};
  std::atomic<int64_t> mastership_instance_{-1};
  // Steady usecs until which this node may act as master.
  std::atomic<int64_t> master_deadline_usecs_{0};
  // One deadline check is pending at a time; touched on component_ only.
  bool master_deadline_check_armed_ = false;
  // Durations of the last own rounds (BecomeMaster and renewals), in ms,
  // oldest overwritten first; component only.
  static constexpr int kOwnRoundsKept = 4;
  int64_t own_round_ms_[kOwnRoundsKept] = {};
  int next_own_round_ = 0;
};

}  // namespace velantra::tolvane::server_paxos
