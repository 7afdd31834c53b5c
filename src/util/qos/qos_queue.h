// A fair request queue with admission control. Requests of principals occupy
// slots while they execute; the queue lets them execute only while the slots
// in use stay below an admission threshold and picks the next request by
// start-time fair queueing: strictly by priority, and within a priority in
// proportion to the principals' weights. All callbacks run on the queue's
// runner; periodic work runs on an alarm of that runner.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gflags/gflags.h>

#include "open_util/base/acm_random.h"
#include "open_util/base/lru_cache.h"
#include "open_util/base/sliding_window_stat.h"
#include "open_util/net/protorpc.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/spin_lock.h"

DECLARE_double(qos_queue_execution_time_smoothing_factor);
DECLARE_bool(qos_queue_sfq_slot_occupancy_in_resource_usage_enabled);
DECLARE_int32(qos_queue_alarm_handler_interval_msecs);
DECLARE_int32(qos_queue_internal_sampling_interval_msecs);
DECLARE_int32(qos_queue_deadlock_detection_interval_msecs);
DECLARE_int32(qos_queue_progress_notification_check_interval_msecs);
DECLARE_int32(qos_queue_dynamic_admctl_min_num_completed_req_threshold_pct);
DECLARE_int32(qos_queue_dynamic_admctl_stats_valid_secs);
DECLARE_double(qos_queue_dynamic_admctl_smoothing_factor);
// Caps one step as a percentage of the current threshold. With 10, a threshold of 100 that would
// have dropped to 70 stops at 90. With -1 the step to 70 goes through.
DECLARE_int32(qos_queue_dynamic_admctl_max_change_percentage);
DECLARE_int32(qos_queue_ghost_request_charging_alarm_interval_msecs);
DECLARE_int32(qos_queue_ghost_request_lifetime_approx_pct);

namespace velantra::misc {
// A forward declaration is enough here because the queue holds the exporter in a shared_ptr, which
// accepts an incomplete type as a member. Code that creates the exporter needs the full header.
class MetricsExporter;
}  // namespace velantra::misc

namespace velantra::qos {

// A smoother whose value can be read without the queue's lock: updates run
// under the lock and publish the value through an atomic.
class SharedSmoother {
 public:
  explicit SharedSmoother(double factor) : smoother_(factor) {}
  // The smoother itself is plain data, so two concurrent calls would race; callers must hold the
  // queue's lock exclusively. Readers see the new average once the store on the last line has run.
  void Add(double sample) {
    smoother_.Add(sample);
    value_.store(smoother_.value(), std::memory_order_relaxed);
  }
  // Relaxed order makes the read free of tearing but says nothing about other fields: two averages
  // read one after the other may come from different updates. Before the first sample the result
  // is 0.
  double value() const { return value_.load(std::memory_order_relaxed); }

 private:
  ExponentialSmoother smoother_;
  std::atomic<double> value_{0.0};
};

class QoSQueue {
 public:
  using ThresholdGetter = std::function<int32_t()>;
  // (min_threshold, max_threshold, ideal_latency_usecs)
  using DynamicThresholdParamsGetter = std::function<std::tuple<int32_t, int32_t, int64_t>()>;

  struct Params {
    Params();
    bool use_sfq = true;
    bool enable_internal_sampling = true;
    int32_t stats_window_secs = 300;
    // With 2, adding a third principal removes the one created first, whether or not it was looked
    // up since. The default 0 evicts nothing.
    int32_t principal_cache_max_size = 0;
    bool charge_unit_cost = true;
    std::function<bool()> enable_ghost_requests_getter;
    // Bounds how long an idle principal's ghost keeps slots reserved. The ghost goes at the first
    // charging pass after this time, not at the exact moment it runs out.
    int32_t ghost_request_lifetime_msecs = 100;
    int64_t max_charge_msecs = 1000;
    // A waiting request is told of progress at most once per interval, and not at all if the queue
    // has not moved since it was last told or was queued.
    int64_t min_progress_notification_interval_msecs = 10000;
    std::function<int64_t()> approx_now_usecs_getter;
    int32_t qos_queue_dynamic_admctl_latency_calc_frequency_secs = 60;
    std::string queue_name;
  };

  // One unit of work handed to a principal. It ends in one of two ways: execute_cb runs and the
  // slots stay taken until the done callback is called, or drop_cb runs because the request was
  // refused, superseded or still queued when its principal was removed.
  struct Request {
    // Later requests of the same principal may still be dispatched and take slots, but their
    // execute_cb waits until this request calls its release callback.
    bool hold_execution = false;
    // Called with (done callback, release callback).
    std::function<void(std::function<void()>, std::function<void()>)> execute_cb;
    std::function<bool()> timed_out_cb;
    // When two queued requests carry the same id, the earlier copy is dropped through drop_cb and
    // the later one runs.
    std::optional<net::ProtoRpcId> rpc_id;
    std::function<void()> drop_cb;
    std::function<void()> progress_cb;
    // Must be above 0, or the request is refused. A request larger than the whole threshold waits
    // until it can run alone and is then charged the threshold: 5 slots under a threshold of 2
    // count as 2.
    double num_slots = 1.0;
  };

  // Fair queueing state shared by the principals of one priority. Virtual time advances per
  // priority, so start and finish tags can be compared only between principals that point to the
  // same state.
  struct PriorityState {
    int32_t refcount = 0;
    double virtual_time = 0.0;
    double max_finish_tag = 0.0;
    int32_t num_runnable = 0;
    int32_t num_standby = 0;
  };

  class Principal;

  // Orders the principals inside std::set, so whatever fields it reads must not change while a
  // principal is in such a set. Erase the principal, change it, then insert it again; otherwise
  // the set's order breaks and later lookups or erases can miss it. Two different principals must
  // not compare equal either, or the set would refuse the second.
  struct PrincipalComparator {
    bool operator()(const Principal* a, const Principal* b) const;
  };

  // A named source of requests with its own weight, priority and statistics. Callers share
  // ownership, so the object can outlive both its removal and the queue. From then on it drops new
  // requests and its window statistics read 0.
  class Principal {
   public:
    using LockerGetter = std::function<std::shared_ptr<thread::ScopedSpinLocker>(bool)>;

    Principal(QoSQueue* owner, std::string name, int64_t id, int32_t priority, int32_t weight,
              PriorityState* pstate, double min_num_executing, int32_t scale_factor,
              int32_t busy_window_secs);
    ~Principal();
    Principal(const Principal&) = delete;
    Principal& operator=(const Principal&) = delete;

    const std::string& name() const { return name_; }
    int64_t id() const { return id_; }
    int32_t priority() const { return priority_; }
    int32_t weight() const { return weight_; }
    // The cast comes before the multiplication so that the product is formed in 64 bits. Weight 4
    // with scale factor 3 gives 12.
    int64_t ScaledWeight() const { return static_cast<int64_t>(weight_) * scale_factor_; }
    // The same factor multiplies weight, request slots and minimum, so scaling leaves the ratio of
    // cost to weight alone while the slots taken from the queue grow. With factor 2, three
    // one-slot requests add 6 pending slots.
    double ScaledNumSlots(const Request& request) const {
      return scale_factor_ * request.num_slots;
    }
    double ScaledMinNumExecuting() const { return scale_factor_ * min_num_executing_; }

    // Queues `request`; deadlock_equivalence_group_id < 0 means none.
    void AddRequest(std::shared_ptr<Request> request, int64_t now_usecs,
                    int32_t deadlock_equivalence_group_id = -1);
    void ReleaseHeldExecution();
    // Queued requests leave through their drop callbacks before this returns, and their pending
    // slots are given back. Requests already dispatched keep their slots until they complete,
    // including held ones. A second call only logs.
    void Remove();
    // A negative min_num_executing or a scale_factor of 0 keeps the present value. With minimum 1
    // and factor 3, passing -1 and 0 leaves the scaled minimum at 3. Queued requests stay queued
    // and compete under the new priority.
    void ChangeAttributes(int32_t priority, int32_t weight, double min_num_executing,
                          int32_t scale_factor);

    // Statistics over the last duration_secs seconds (0 when removed).
    int32_t NumRequestsCompleted(int32_t duration_secs);
    int64_t TotalExecutionTimeUsecs(int32_t duration_secs);
    double TotalSlotsUsed(int32_t duration_secs);
    int32_t BusyPct(int32_t duration_secs);
    double AvgQueueSize() const { return avg_queue_size_.value(); }
    double AvgNumExecuting() const { return avg_num_executing_.value(); }
    double AvgNumSlotsPerRequest() const { return avg_slots_per_request_.value(); }
    // Reads the published average without the lock and cuts off the fraction, so 12.9 becomes 12.
    int64_t AvgExecutionTimeUsecs() const {
      return static_cast<int64_t>(avg_execution_time_usecs_.value());
    }
    int64_t QueuingDelayUsecs() const {
      return static_cast<int64_t>(avg_queuing_delay_usecs_.value());
    }

   private:
    friend class QoSQueue;
    friend struct PrincipalComparator;

    // Each entry stores its own positions in the two side lists, so it can be unlinked from them
    // without a search. Whoever erases an entry must remove those positions as well;
    // progress_list_ holds plain pointers to entries, which would dangle.
    struct RequestListEntry {
      std::shared_ptr<Request> request;
      int64_t enqueue_usecs;
      int64_t last_progress_notification_usecs;
      std::list<int32_t>::iterator group_order_iter;
      std::list<RequestListEntry*>::iterator progress_list_iter;
    };
    // A reservation left when a principal goes idle. It counts as an executing request with these
    // slots until the principal's next request takes its place or its lifetime passes.
    struct GhostRequest {
      double slots;
      int64_t start_usecs;
    };

    void RemoveInternal(QoSQueue* queue);
    // The Locked suffix means that the caller already holds the queue's lock. Callbacks are
    // collected in the list so that they can run after the lock is released, since user code may
    // call back into the queue.
    void RemoveInternalLocked(std::list<std::function<void()>>* callbacks);
    std::pair<std::shared_ptr<Request>, int32_t> FetchRequestLocked(int64_t now_usecs,
                                                                    bool for_min_executing,
                                                                    int32_t group_id,
                                                                    double threshold_slots,
                                                                    bool check_slots);
    double GetNextRequestSlotsLocked() const;
    void ChargeLocked();
    void UpdateStartTagLocked();
    void MakeRunnableLocked();
    bool BelowMinimumLocked() const;
    void AddGhostRequestLocked(int64_t start_usecs);
    void CancelGhostRequestsLocked(double slots);
    void UpdateAveragesLocked();
    void ChangePrincipalBusyStatusLocked(bool busy);
    std::list<std::function<void()>> GetProgressCbListLocked();
    // Shared-lock window query; 0 when the principal is gone.
    int64_t WindowQuery(const SlidingWindowStat& stat, int32_t duration_secs);

    thread::CallbackMuter callback_muter_;
    QoSQueue* owner_;
    const std::string name_;
    const int64_t id_;
    LockerGetter locker_getter_;
    std::function<void(int64_t)> maybe_execute_requests_cb_;
    std::function<void(std::function<void()>, bool)> executor_cb_;
    bool is_runnable_ = false;
    // Growing a deque at its end keeps references to its lists valid, and list nodes do not move,
    // so pointers to entries hold until the entry itself is erased.
    std::deque<std::list<RequestListEntry>> request_lists_;
    std::list<int32_t> request_group_order_;
    std::list<RequestListEntry*> progress_list_;
    std::list<GhostRequest> ghost_requests_;
    int32_t num_queued_ = 0;
    SharedSmoother avg_queue_size_{0.74};
    SharedSmoother avg_num_executing_{0.74};
    SharedSmoother avg_queuing_delay_usecs_{0.74};
    int32_t priority_;
    int32_t weight_;
    // Borrowed from the queue's priority_map_, which owns the state. It has to match priority_, so
    // changing the priority means switching this pointer too.
    PriorityState* pstate_;
    double start_tag_ = 0.0;
    double finish_tag_ = 0.0;
    bool execution_held_ = false;
    // These executions were already dispatched and occupy slots. They must still run when the
    // principal is removed or destroyed, or those slots would stay in use for good.
    std::list<std::pair<std::function<void()>, bool>> held_executions_;
    double min_num_executing_;
    double num_slots_executing_ = 0.0;
    int32_t num_requests_executing_ = 0;
    int32_t scale_factor_;
    // SharedSmoother has no default constructor, so the constructor's initializer list must supply
    // a factor for this and the next member.
    SharedSmoother avg_slots_per_request_;
    SharedSmoother avg_execution_time_usecs_;
    SlidingWindowStat num_requests_completed_stat_;
    SlidingWindowStat execution_time_usecs_stat_;
    SlidingWindowStat slots_used_stat_;
    SlidingWindowStat p_busy_;
    // Start of the busy interval that is still open. Its time is not in p_busy_ until it is
    // flushed, so a reader that skipped the flush would see a long unbroken busy spell as idle.
    int64_t busy_start_usecs_ = 0;
  };

  // Moves the threshold by comparing measured latency with the ideal one, within the limits from
  // the params getter. At threshold 100 with 20000 usecs measured and 10000 ideal, the ratio alone
  // would give 50, but the smoothed step ends at 70. If the limits cross, the maximum wins, and
  // the result does not go below 1.
  class DynamicAdmctlThresholdGetter {
   public:
    DynamicAdmctlThresholdGetter(QoSQueue* owner, DynamicThresholdParamsGetter params_getter);
    void AlarmHandler();
    void AddStat(int32_t threshold, int64_t latency_usecs);
    void MaybeUpdateThreshold();
    int32_t threshold() const { return threshold_.load(std::memory_order_relaxed); }

   private:
    QoSQueue* owner_;
    DynamicThresholdParamsGetter params_getter_;
    LRUCache<int32_t, int64_t> stats_cache_;
    std::atomic<int32_t> threshold_{-1};
    int64_t last_update_usecs_ = -1;
  };

  // `ed` runs execution closures and alarms. With an empty threshold getter
  // the dynamic threshold is used, fed by the last argument.
  QoSQueue(std::shared_ptr<thread::ClosureRunner> ed, ThresholdGetter admctl_threshold_getter,
           Params params,
           DynamicThresholdParamsGetter dynamic_admctl_threshold_params_getter = {});
  // Removes the remaining principals, which drops their queued requests. Handles kept by callers
  // stay usable, and a done callback that arrives afterwards has no effect.
  ~QoSQueue();
  QoSQueue(const QoSQueue&) = delete;
  QoSQueue& operator=(const QoSQueue&) = delete;

  // Weight must be above 0 and priority at least 0. A name or id already in use is fatal, except
  // that ignore_if_already_exists returns the principal with that name unchanged, whatever other
  // arguments were passed. An id of -1 means that no id is registered, and a scale factor of 0
  // acts as 1.
  std::shared_ptr<Principal> AddPrincipal(const std::string& name, int32_t priority,
                                          int32_t weight, int64_t id = -1,
                                          double min_num_executing = 0.0,
                                          bool ignore_if_already_exists = false,
                                          int32_t scale_factor = 1);
  std::shared_ptr<Principal> LookupPrincipal(int64_t id);
  std::shared_ptr<Principal> LookupPrincipal(const std::string& name);
  // Ids count up from 0, and a known name returns its old id. A request naming a group that was
  // not added is dropped, so add groups first.
  int32_t AddDeadlockEquivalenceGroup(const std::string& name);
  int32_t AdmctlThresholdSlots() const;
  std::vector<std::string> ListAllPrincipals();

  // The caller supplies the time, which also decides whether a group has stalled long enough for a
  // forced dispatch beyond the threshold.
  void MaybeExecuteRequests(int64_t now_usecs);
  void AlarmHandler();
  void UpdateQueueStats();
  void MaybeDeliverProgressNotfication();
  void UpdateExportedMetrics();

  int32_t NumRequestsCompleted(int32_t duration_secs);
  int64_t TotalExecutionTimeUsecs(int32_t duration_secs);
  double TotalSlotsUsed(int32_t duration_secs);
  int32_t QueueBusyPct(int32_t duration_secs);
  double AvgQueueSize() const { return avg_queue_size_.value(); }
  double AvgNumExecuting() const { return avg_num_executing_.value(); }
  double AvgNumPending() const { return avg_num_pending_.value(); }
  double AvgNumSlotsPerRequest() const { return avg_slots_per_request_.value(); }
  int64_t AvgExecutionTimeUsecs() const {
    return static_cast<int64_t>(avg_execution_time_usecs_.value());
  }
  int64_t QueuingDelayUsecs() const {
    return static_cast<int64_t>(avg_queuing_delay_usecs_.value());
  }

  // Point-in-time counters, under the lock.
  double NumSlotsInUse();
  // Covers executing as well as queued requests: with a threshold of 2 and three one-slot
  // requests, 2 are in use and 3 pending.
  double NumSlotsPending();
  // Held executions and ghosts are counted too, so the result can exceed the number of execute
  // callbacks now running.
  int32_t NumRequestsExecuting();
  int32_t NumQueued();
  const Params& params() const { return params_; }

 private:
  friend class Principal;
  friend class DynamicAdmctlThresholdGetter;
  using PrincipalSet = std::set<Principal*, PrincipalComparator>;

  std::pair<std::function<void()>, std::shared_ptr<Request>> MaybeExecuteRequestsHelperLocked(
      int64_t now_usecs, Principal* principal, bool for_min_executing, int32_t group_id,
      double threshold_slots, bool check_slots);
  // The principal may have been removed by the time its request completes, yet the queue's slots
  // must still be given back.
  void RequestCompleted(double slots, bool normal_dispatch, int32_t group_id,
                        Principal* principal,
                        const std::function<bool(int64_t, int64_t)>& principal_completion,
                        int64_t start_usecs);
  void ChargeStandbyPrincipalsLocked(int64_t now_usecs);
  void RemovePrunedPrincipalsLocked(const LRUCache<std::string, Principal*>::EntryList& pruned,
                                    std::list<std::function<void()>>* callbacks);
  void MaybeScheduleGhostRequestAlarmLocked();
  void GhostRequestAlarmHandler();
  void ChangeBusyStatusLocked(bool busy);
  void FlushAccumulatedBusyTimeLocked(int64_t* busy_start_usecs, SlidingWindowStat* stat);
  int64_t WindowQueryLocked(const SlidingWindowStat& stat, int32_t duration_secs) const;
  // Busy percentage of `stat` for an owner whose queued count is *num_queued,
  // flushing the open busy interval first. The lock is held shared.
  int32_t BusyPctShared(thread::ScopedSpinLocker* locker, int32_t duration_secs,
                        const int32_t* num_queued, int64_t* busy_start, SlidingWindowStat* stat);

  thread::CallbackMuter callback_muter_;
  std::shared_ptr<thread::ClosureRunner> ed_;
  ThresholdGetter admctl_threshold_getter_;
  Params params_;
  ACMRandom random_;
  int64_t alarm_id_ = -1;
  int64_t alarm_count_ = 0;
  int64_t ghost_request_alarm_id_ = -1;
  thread::SpinLock spinlock_;
  std::unordered_map<std::string, std::shared_ptr<Principal>> principal_name_map_;
  std::unordered_map<int64_t, std::shared_ptr<Principal>> principal_id_map_;
  std::unordered_map<std::string, int32_t> deadlock_equivalence_group_map_;
  double num_slots_in_use_ = 0.0;
  double num_slots_pending_ = 0.0;
  int32_t num_requests_executing_ = 0;
  int32_t num_queued_ = 0;
  int64_t last_progress_usecs_ = 0;
  // One count per group, indexed by group id. A stalled group gets a forced dispatch only while it
  // has nothing executing.
  std::deque<int32_t> deadlock_equivalence_group_num_executing_;
  SharedSmoother avg_queue_size_{0.74};
  SharedSmoother avg_num_executing_{0.74};
  SharedSmoother avg_num_pending_{0.74};
  SharedSmoother avg_queuing_delay_usecs_{0.74};
  SharedSmoother avg_slots_per_request_;
  SharedSmoother avg_execution_time_usecs_;
  SlidingWindowStat num_requests_completed_stat_;
  SlidingWindowStat execution_time_usecs_stat_;
  SlidingWindowStat slots_used_stat_;
  SlidingWindowStat q_busy_;
  int64_t busy_start_usecs_ = 0;
  std::unordered_map<net::ProtoRpcId, int32_t, net::ProtoRpc::ProtoRpcIdHasher,
                     net::ProtoRpc::ProtoRpcIdComparator>
      rpc_id_map_;
  PrincipalSet runnable_set_;
  PrincipalSet standby_set_;
  int64_t last_ghost_charge_usecs_ = 0;
  std::unordered_set<Principal*> runnable_set_unsatisfied_num_executing_constraint_;
  std::deque<std::unordered_set<Principal*>> deadlock_equivalence_group_runnable_set_array_;
  std::unordered_map<int32_t, std::shared_ptr<PriorityState>> priority_map_;
  // Holds plain pointers, so a principal removed by other means must leave the cache as well, or a
  // later eviction would touch a dead object.
  std::shared_ptr<LRUCache<std::string, Principal*>> principal_cache_;
  std::shared_ptr<DynamicAdmctlThresholdGetter> dynamic_admctl_threshold_getter_;
  std::shared_ptr<misc::MetricsExporter> metrics_exporter_;
  std::map<std::string, std::string> metric_labels_;
};

}  // namespace velantra::qos
