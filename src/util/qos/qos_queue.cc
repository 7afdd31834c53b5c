/*
 * Shares an executor among principals while keeping the slots in use under an admission threshold.
 * AddRequest queues a request and makes its principal runnable; MaybeExecuteRequests picks
 * principals, takes their requests and builds closures under the lock, then hands them out after
 * unlocking. The done callback leads to RequestCompleted, which returns the slots and starts
 * another round. Queue and principals share the queue's spinlock, and methods ending in Locked
 * expect it to be held. A repeating alarm drives sampling, deadlock detection, progress callbacks
 * and the dynamic threshold; a second one charges ghost requests.
 */
#include "util/qos/qos_queue.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glog/logging.h>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/metrics_exporter.h"

DEFINE_double(qos_queue_execution_time_smoothing_factor, 0.74,
              "Factor used to exponentially smooth the execution time used in SFQ algorithm for "
              "QoS queue.");
DEFINE_bool(qos_queue_sfq_slot_occupancy_in_resource_usage_enabled, true,
            "Take into account the number of slots the request is occupying while charging the "
            "principal for resource usage.");
DEFINE_int32(qos_queue_alarm_handler_interval_msecs, 1000,
             "Determines the frequency at which the qos queue's alarm fires.");
DEFINE_int32(qos_queue_internal_sampling_interval_msecs, 1000,
             "Determines the frequency at which the queue size is sampled when internal sampling "
             "is enabled.");
DEFINE_int32(qos_queue_deadlock_detection_interval_msecs, 1000,
             "If the queue does not finish any requests for this time interval, it ensures that "
             "one request from each of the deadlock equivalence groups is executing.");
DEFINE_int32(qos_queue_progress_notification_check_interval_msecs, 1000,
             "Determines the frequency at which the queue will check if progress notifications "
             "need to be delivered to the pending requests.");
DEFINE_int32(qos_queue_dynamic_admctl_min_num_completed_req_threshold_pct, 50,
             "The minimum number of samples to be collected before the average latency is "
             "measured as a percentage of current_threshold. This limit must be satisfied in "
             "addition to params.qos_queue_dynamic_admctl_latency_calc_frequency_secs before the "
             "admctl threshold is updated. as a percentage of current_threshold. If the number "
             "of samples collected is less than the threshold, it is checked again after "
             "--qos_queue_alarm_handler_interval_msecs.");
DEFINE_int32(qos_queue_dynamic_admctl_stats_valid_secs, 60,
             "Time in seconds for which a qos queue latency or throughput sample is valid. If we "
             "have not updated a latency or throughput sample in this much time, it is purged.");
DEFINE_double(qos_queue_dynamic_admctl_smoothing_factor, 0.6,
              "This factor determines how drastically the disk's admission control threshold can "
              "change. Having a lower value would mean that the threshold will change more "
              "slowly.");
DEFINE_int32(qos_queue_dynamic_admctl_max_change_percentage, -1,
             "When the admission control threshold has to be increased or decreased, we increase "
             "or decrease it utmost by this percentage when it is set to a value > 0.");
DEFINE_int32(qos_queue_ghost_request_charging_alarm_interval_msecs, 1,
             "The frequency of the alarm for charging ghost requests.");
DEFINE_int32(qos_queue_ghost_request_lifetime_approx_pct, 10,
             "We allow for qos_queue_ghost_request_lifetime_approx_pct error in the ghost request "
             "lifetime accounting to reduce the overhead of ghost request processing.");

namespace velantra::qos {

using thread::ScopedSpinLocker;

namespace {

constexpr double kEpsilon = 1e-6;

// Slot counts are sums of fractions, so a difference below 1e-6 counts as equal: a request that
// would overshoot by a rounding error still fits.
bool Exceeds(double x, double y) { return x - y >= kEpsilon; }

// Execution times come from this clock, while busy periods and window queries use
// approx_now_usecs_getter. Both feed the same kind of windows, so a replaced getter has to keep
// the same time base.
int64_t MonotonicNowUsecs() { return MonotonicTime::Now() / 1000; }

int64_t WindowUsecs(int32_t secs) { return static_cast<int64_t>(secs) * 1000000; }
// Gives at least 60 buckets and one per second for longer windows: 30 s is cut into 60 buckets of
// half a second, 300 s into 300 buckets of one second.
int32_t WindowBuckets(int32_t secs) { return std::max(secs, 60); }

// A slot counter snaps to 0.0 when it is about 0 or when nothing executes any
// more: rounding must neither leave phantom slots behind nor trip a check.
void SettleSlots(double* slots, int32_t num_executing) {
  if (num_executing == 0 || std::fabs(*slots) < kEpsilon) *slots = 0.0;
}

}  // namespace

// Unless the caller replaces the getters, no ghost requests are made and time comes from the
// approximate monotonic clock.
QoSQueue::Params::Params()
    : enable_ghost_requests_getter([] { return false; }),
      approx_now_usecs_getter([] { return ApproxMonotonicTime::NowUsecs(); }) {}

// Higher priority goes first, then the smaller start tag. The address breaks ties, because a set
// would otherwise take two principals with equal tags for one and lose the second. Since the
// ordered sets use these fields as their key, a principal must be out of them while priority_ or
// start_tag_ changes.
bool QoSQueue::PrincipalComparator::operator()(const Principal* a, const Principal* b) const {
  if (a->priority_ != b->priority_) return a->priority_ > b->priority_;
  if (a->start_tag_ != b->start_tag_) return a->start_tag_ < b->start_tag_;
  return a < b;
}

// ---------------------------------------------------------------------------
// Principal

QoSQueue::Principal::Principal(QoSQueue* owner, std::string name, int64_t id, int32_t priority,
                               int32_t weight, PriorityState* pstate, double min_num_executing,
                               int32_t scale_factor, int32_t busy_window_secs)
    : owner_(owner),
      name_(std::move(name)),
      id_(id),
      priority_(priority),
      weight_(weight),
      pstate_(pstate),
      min_num_executing_(min_num_executing),
      scale_factor_(scale_factor > 0 ? scale_factor : 1),
      avg_slots_per_request_(FLAGS_qos_queue_execution_time_smoothing_factor),
      avg_execution_time_usecs_(FLAGS_qos_queue_execution_time_smoothing_factor),
      num_requests_completed_stat_(WindowUsecs(owner->params_.stats_window_secs),
                                   WindowBuckets(owner->params_.stats_window_secs)),
      execution_time_usecs_stat_(WindowUsecs(owner->params_.stats_window_secs),
                                 WindowBuckets(owner->params_.stats_window_secs)),
      slots_used_stat_(WindowUsecs(owner->params_.stats_window_secs),
                       WindowBuckets(owner->params_.stats_window_secs)),
      p_busy_(WindowUsecs(busy_window_secs), 60) {
  // The last list holds requests without a group, so there is one list from the start; group g
  // uses index g in front of it.
  request_lists_.emplace_back();
  thread::SpinLock* lock = &owner->spinlock_;
  // The getter is wrapped by the queue's muter with an empty pointer as the fallback, so a
  // principal that outlives its queue gets no lock. Callers must test the result before touching
  // owner_.
  locker_getter_ = [lock](bool exclusive) {
    return std::make_shared<ScopedSpinLocker>(lock, exclusive);
  };
  owner->callback_muter_.Wrap(&locker_getter_, std::shared_ptr<ScopedSpinLocker>());
  maybe_execute_requests_cb_ = [owner](int64_t now_usecs) {
    owner->MaybeExecuteRequests(now_usecs);
  };
  owner->callback_muter_.Wrap(&maybe_execute_requests_cb_);
  // Inline execution lets the executor run the closure on the calling thread, so it must not be
  // asked for while the spinlock is held.
  executor_cb_ = [owner](std::function<void()> closure, bool execute_inline) {
    if (execute_inline) {
      owner->ed_->ExecuteOrAdd(std::move(closure));
    } else {
      owner->ed_->Add(std::move(closure));
    }
  };
  owner->callback_muter_.Wrap(&executor_cb_);
}

// Completion and release closures hold a raw pointer to the principal. Waiting for the running
// ones here keeps the fields alive until they have finished.
QoSQueue::Principal::~Principal() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  // Held executions were dispatched and hold slots, and no release can reach
  // them any more: let them go rather than strand their slots.
  for (auto& held : held_executions_) executor_cb_(std::move(held.first), false);
}

// The executing slots include those held by ghost requests, so ghosts count towards the minimum
// too.
bool QoSQueue::Principal::BelowMinimumLocked() const {
  return Exceeds(ScaledMinNumExecuting(), num_slots_executing_);
}

// Queues the request and tries a dispatch round on the caller's thread. Any negative group id
// means no group; other ids must come from AddDeadlockEquivalenceGroup. A refused request gets its
// drop_cb called and is not queued.
void QoSQueue::Principal::AddRequest(std::shared_ptr<Request> request, int64_t now_usecs,
                                     int32_t deadlock_equivalence_group_id) {
  CHECK(request);
  std::shared_ptr<ScopedSpinLocker> locker = locker_getter_(true);
  const int32_t g = deadlock_equivalence_group_id < 0 ? -1 : deadlock_equivalence_group_id;
  bool refuse = !locker || !owner_ ||
                g >= static_cast<int32_t>(owner_->deadlock_equivalence_group_num_executing_.size());
  if (refuse) {
    LOG(INFO) << "AddRequest"
              << " invoked on an already removed principal or invalid deadlock equivalence group.";
  } else if (!request->execute_cb || !(request->num_slots > 0)) {
    // A request without work or slots would break the slot accounting.
    LOG(ERROR) << "AddRequest refused a request with " << request->num_slots
               << " slots or no execute callback for principal " << name_;
    refuse = true;
  }
  if (refuse) {
    // The drop callback is caller code that may use the queue again, so the spinlock must be
    // released before it runs.
    locker.reset();
    if (request->drop_cb) request->drop_cb();
    return;
  }

  QoSQueue* owner = owner_;
  // Counts the queued copies of one RPC; the dispatcher uses the count to drop all but the last
  // copy.
  if (request->rpc_id) ++owner->rpc_id_map_[*request->rpc_id];
  if (g >= 0 && g >= static_cast<int32_t>(request_lists_.size()) - 1) {
    // New group lists go in before the ungrouped one, which must stay last. With one list and g =
    // 2, three are added, so groups 0 to 2 sit at indexes 0 to 2 and the ungrouped list at 3.
    const size_t add = g + 2 - request_lists_.size();
    request_lists_.insert(request_lists_.end() - 1, add, std::list<RequestListEntry>());
  }
  // Keeps the arrival order across all groups. Each entry stores its position here, so a request
  // taken out of turn for its group can be removed from the middle without a search.
  request_group_order_.push_back(g);
  auto order_it = std::prev(request_group_order_.end());
  std::list<RequestListEntry>& list = g >= 0 ? request_lists_[g] : request_lists_.back();
  const bool has_progress = static_cast<bool>(request->progress_cb);
  // Has to be read before the request is moved into the list entry below.
  const double scaled = ScaledNumSlots(*request);
  list.push_back(RequestListEntry{std::move(request), now_usecs, now_usecs, order_it,
                                  progress_list_.end()});
  if (has_progress) {
    // The progress list stores the address of the entry itself, which is why it is filled after
    // the push; elements of a std::list keep their address.
    list.back().progress_list_iter = progress_list_.insert(progress_list_.end(), &list.back());
  }

  ++num_queued_;
  ++owner->num_queued_;
  owner->num_slots_pending_ += scaled;
  // Busy means that requests are waiting, not that some are executing, so the period starts with
  // the first queued request.
  if (owner->num_queued_ == 1) owner->ChangeBusyStatusLocked(true);
  if (num_queued_ == 1) {
    ChangePrincipalBusyStatusLocked(true);
    CHECK(!is_runnable_);
    // The runnable set is ordered by the start tag, so the tag has to be settled before the
    // principal is inserted.
    UpdateStartTagLocked();
    MakeRunnableLocked();
  }
  // A principal belongs to the set of a group while it has a request queued for it, so it is
  // entered on the change from none to one.
  if (g >= 0 && list.size() == 1) {
    CHECK(owner->deadlock_equivalence_group_runnable_set_array_[g].insert(this).second);
  }
  // The dispatch round takes the same spinlock and would block on it if it were still held here.
  locker.reset();
  maybe_execute_requests_cb_(now_usecs);
}

// Gives the principal the later of its own finish tag and the virtual time of its priority level.
// With virtual time 80, a finish tag of 50 gives 80, so idle time earns no credit, and one of 120
// gives 120, so past use is still paid for. The principal leaves the ordered sets during the
// change because the tag is part of their key.
void QoSQueue::Principal::UpdateStartTagLocked() {
  const bool runnable = is_runnable_;
  const bool standby = !ghost_requests_.empty();
  if (runnable) CHECK(owner_->runnable_set_.erase(this));
  if (standby) CHECK(owner_->standby_set_.erase(this));
  // With nobody runnable or on standby at this priority, virtual time jumps to the largest finish
  // tag handed out, so a principal that starts afresh does not rank ahead on account of an old
  // clock.
  if (pstate_->num_runnable == 0 && pstate_->num_standby == 0) {
    pstate_->virtual_time = pstate_->max_finish_tag;
  }
  start_tag_ = std::max(finish_tag_, pstate_->virtual_time);
  if (runnable) owner_->runnable_set_.insert(this);
  if (standby) owner_->standby_set_.insert(this);
}

// The caller must have set the priority and start tag already. A principal below its minimum also
// enters the set that is served regardless of the threshold.
void QoSQueue::Principal::MakeRunnableLocked() {
  is_runnable_ = true;
  ++pstate_->num_runnable;
  CHECK(owner_->runnable_set_.insert(this).second);
  if (BelowMinimumLocked()) {
    CHECK(owner_->runnable_set_unsatisfied_num_executing_constraint_.insert(this).second);
  }
}

// Looks at the request that a fetch without a group would take, so the dispatcher can make room
// for exactly that one. The principal must have something queued.
double QoSQueue::Principal::GetNextRequestSlotsLocked() const {
  CHECK(!request_group_order_.empty());
  const int32_t g = request_group_order_.front();
  const auto& list = g >= 0 ? request_lists_[g] : request_lists_.back();
  CHECK(!list.empty());
  return ScaledNumSlots(*list.front().request);
}

// Charges at dispatch, when the real execution time is not known yet, so the average stands in for
// it. An average of 2000 usecs and 2 slots at a scaled weight of 4 moves the finish tag by 2000 ×
// 2 / 4 = 1000; at weight 8 it moves by 500, which gives the principal twice as many turns.
void QoSQueue::Principal::ChargeLocked() {
  double cost = std::max(1.0, avg_execution_time_usecs_.value());
  if (owner_->params_.max_charge_msecs > 0) {
    cost = std::min(owner_->params_.max_charge_msecs * 1000.0, cost);
  }
  // Unit cost replaces the time and its cap, but the slot factor below still applies to it.
  if (owner_->params_.charge_unit_cost) cost = 1.0;
  if (FLAGS_qos_queue_sfq_slot_occupancy_in_resource_usage_enabled) {
    cost *= avg_slots_per_request_.value();
  }
  finish_tag_ = start_tag_ + cost / static_cast<double>(ScaledWeight());
  pstate_->max_finish_tag = std::max(finish_tag_, pstate_->max_finish_tag);
}

// Takes the oldest request of the given group, or the oldest of all when group_id is negative, and
// returns it with its group, -1 for none. A null request means that nothing was queued or that it
// did not fit; no state has changed in that case. The caller must account for the slots and
// refresh the start tag afterwards.
std::pair<std::shared_ptr<QoSQueue::Request>, int32_t> QoSQueue::Principal::FetchRequestLocked(
    int64_t now_usecs, bool for_min_executing, int32_t group_id, double threshold_slots,
    bool check_slots) {
  if (num_queued_ == 0) return {nullptr, -1};
  const int32_t last = static_cast<int32_t>(request_lists_.size()) - 1;
  int32_t index = group_id;
  if (index < 0) index = request_group_order_.front() < 0 ? last : request_group_order_.front();
  if (index > last) return {nullptr, -1};
  std::list<RequestListEntry>& list = request_lists_[index];
  if (list.empty()) return {nullptr, -1};
  if (check_slots) {
    double s = ScaledNumSlots(*list.front().request);
    // A request larger than the whole threshold counts as the threshold, otherwise it could never
    // pass this check. With a threshold of 4, a request of 10 is taken as 4 and fits once no slots
    // are in use.
    if (Exceeds(threshold_slots, 0) && Exceeds(s, threshold_slots)) s = threshold_slots;
    if (Exceeds(s, threshold_slots - owner_->num_slots_in_use_)) return {nullptr, -1};
  }
  RequestListEntry entry = std::move(list.front());
  list.pop_front();
  const int32_t g = index == last ? -1 : index;
  request_group_order_.erase(entry.group_order_iter);
  // The end iterator marks a request without a progress callback, which has no entry to remove.
  if (entry.progress_list_iter != progress_list_.end()) progress_list_.erase(entry.progress_list_iter);

  // The caller's time may have been read before this request was queued by another thread, so a
  // negative delay is cut to zero.
  const double delay = static_cast<double>(std::max<int64_t>(0, now_usecs - entry.enqueue_usecs));
  avg_queuing_delay_usecs_.Add(delay);
  owner_->avg_queuing_delay_usecs_.Add(delay);

  --num_queued_;
  CHECK_GE(num_queued_, 0);
  --owner_->num_queued_;
  CHECK_GE(owner_->num_queued_, 0);
  if (owner_->num_queued_ == 0) owner_->ChangeBusyStatusLocked(false);
  // With its last request gone the principal leaves both runnable sets at once; a principal
  // without requests would fail the checks of GetNextRequestSlotsLocked.
  if (num_queued_ == 0) {
    ChangePrincipalBusyStatusLocked(false);
    CHECK(owner_->runnable_set_.erase(this));
    owner_->runnable_set_unsatisfied_num_executing_constraint_.erase(this);
    is_runnable_ = false;
    --pstate_->num_runnable;
    CHECK_GE(pstate_->num_runnable, 0);
  }
  if (g >= 0 && list.empty()) {
    CHECK(owner_->deadlock_equivalence_group_runnable_set_array_[g].erase(this));
  }
  // Only a regular turn moves virtual time. Dispatches forced by a minimum or by deadlock
  // detection happen out of order and must not push the clock for the others.
  if (!for_min_executing && group_id == -1) pstate_->virtual_time = start_tag_;
  return {std::move(entry.request), g};
}

// Hands over the parked closures in order, up to and including the next one that itself holds
// execution. With A, B and C parked and B holding, A and B go out, C stays, and the principal
// remains held until B releases. If none of them holds, all go and the hold ends.
void QoSQueue::Principal::ReleaseHeldExecution() {
  // A removed principal still lets its held executions go: they were
  // dispatched and their slots count until they complete.
  std::shared_ptr<ScopedSpinLocker> locker = locker_getter_(true);
  if (!locker) return;
  std::list<std::pair<std::function<void()>, bool>> run;
  while (!held_executions_.empty()) {
    run.push_back(std::move(held_executions_.front()));
    held_executions_.pop_front();
    if (run.back().second) break;
  }
  // Must be set before the lock is dropped, so that a dispatch coming in between knows whether to
  // park its closure.
  execution_held_ = !run.empty() && run.back().second;
  locker.reset();
  for (auto it = run.begin(); it != run.end(); ++it) {
    // The last closure may run on this thread, so the earlier ones are handed to the executor
    // first and need not wait for it.
    executor_cb_(std::move(it->first), std::next(it) == run.end());
  }
}

// Lets a principal that ran out of work keep its average number of slots for the ghost lifetime.
// The slots count as in use, which keeps them from being taken at once by principals of lower
// rank.
void QoSQueue::Principal::AddGhostRequestLocked(int64_t start_usecs) {
  const int64_t lifetime_usecs =
      static_cast<int64_t>(owner_->params_.ghost_request_lifetime_msecs) * 1000;
  // A ghost without a lifetime would never be charged sensibly.
  if (lifetime_usecs <= 0) return;
  const double s = avg_slots_per_request_.value();
  const int32_t pct = FLAGS_qos_queue_ghost_request_lifetime_approx_pct;
  // Completions close together share one ghost to keep the list short. With a lifetime of 50 ms
  // and 10 percent, a completion less than 5 ms after the start of the newest ghost adds its slots
  // to that ghost. A merged one does not raise the count of executing requests, as expiry later
  // subtracts one per ghost.
  if (pct >= 1 && !ghost_requests_.empty() &&
      (start_usecs - ghost_requests_.back().start_usecs) * 100 / lifetime_usecs < pct) {
    ghost_requests_.back().slots += s;
  } else {
    ghost_requests_.push_back(GhostRequest{s, start_usecs});
    ++num_requests_executing_;
    ++owner_->num_requests_executing_;
    // The first ghost puts the principal on standby and makes sure the charging alarm runs.
    if (ghost_requests_.size() == 1) {
      CHECK(owner_->standby_set_.insert(this).second);
      ++pstate_->num_standby;
      owner_->MaybeScheduleGhostRequestAlarmLocked();
    }
  }
  num_slots_executing_ += s;
  owner_->num_slots_in_use_ += s;
}

// Gives back up to x slots, oldest ghosts first, and shrinks the last one if part of it is enough.
// With ghosts of 2 and 3 slots and x = 4, the first goes and the second keeps 1. The principal
// must have ghosts: an empty list is taken as just emptied, and the check that it is in the
// standby set would fail.
void QoSQueue::Principal::CancelGhostRequestsLocked(double x) {
  double cancelled = 0.0;
  int32_t removed = 0;
  bool emptied = ghost_requests_.empty();
  if (!emptied && x > 0) {
    while (std::fabs(x - cancelled) >= kEpsilon) {
      GhostRequest& g = ghost_requests_.front();
      const double need = x - cancelled;
      // A ghost that would keep less than 1e-6 slots is removed whole, so that no practically
      // empty one stays in the list.
      if (need > g.slots || g.slots - need < kEpsilon) {
        cancelled += g.slots;
        ++removed;
        ghost_requests_.pop_front();
        if (ghost_requests_.empty()) {
          emptied = true;
          break;
        }
        if (cancelled >= x) break;
      } else {
        g.slots -= need;
        cancelled = x;
        break;
      }
    }
  }
  if (emptied) {
    CHECK(owner_->standby_set_.erase(this));
    --pstate_->num_standby;
    CHECK_GE(pstate_->num_standby, 0);
  }
  // A shrunken ghost still counts as one executing request, so the request count drops by the
  // removed ghosts while the slot count drops by all slots given back.
  num_requests_executing_ -= removed;
  owner_->num_requests_executing_ -= removed;
  num_slots_executing_ -= cancelled;
  owner_->num_slots_in_use_ -= cancelled;
  SettleSlots(&num_slots_executing_, num_requests_executing_);
  SettleSlots(&owner_->num_slots_in_use_, owner_->num_requests_executing_);
}

void QoSQueue::Principal::UpdateAveragesLocked() {
  avg_queue_size_.Add(num_queued_);
  avg_num_executing_.Add(num_slots_executing_);
}

// The interval opens when the first request is queued and is added to the statistic when the last
// one leaves the queue.
void QoSQueue::Principal::ChangePrincipalBusyStatusLocked(bool busy) {
  if (busy) {
    busy_start_usecs_ = owner_->params_.approx_now_usecs_getter();
  } else {
    owner_->FlushAccumulatedBusyTimeLocked(&busy_start_usecs_, &p_busy_);
  }
}

// The list is kept in order of the last notification, so the search can stop at the first entry
// that is not due. A request is due when the queue has made progress since its last notification
// and the minimum interval has passed.
std::list<std::function<void()>> QoSQueue::Principal::GetProgressCbListLocked() {
  const int64_t interval_usecs = owner_->params_.min_progress_notification_interval_msecs * 1000;
  CHECK_GT(interval_usecs, 0L) << "min_progress_notification_interval_usecs > 0L";
  const int64_t mark = owner_->last_progress_usecs_;
  std::list<std::function<void()>> out;
  while (!progress_list_.empty()) {
    RequestListEntry* e = progress_list_.front();
    const int64_t now = owner_->params_.approx_now_usecs_getter();
    if (e->last_progress_notification_usecs >= mark ||
        now - e->last_progress_notification_usecs < interval_usecs) {
      break;
    }
    out.push_back(e->request->progress_cb);
    e->last_progress_notification_usecs = now;
    // Moving the entry to the back keeps the order by time. It also ends the loop: a request
    // notified just now fails the interval test, which is why the interval has to be positive.
    progress_list_.splice(progress_list_.end(), progress_list_, progress_list_.begin());
    e->progress_list_iter = std::prev(progress_list_.end());
  }
  return out;
}

void QoSQueue::Principal::Remove() { RemoveInternal(nullptr); }

// The queue is passed in by its own destructor, which has already muted the callbacks; the
// principal's lock getter would no longer give a lock there. Everyone else passes null and goes
// through the getter.
void QoSQueue::Principal::RemoveInternal(QoSQueue* queue) {
  std::shared_ptr<ScopedSpinLocker> locker;
  if (queue) {
    locker = std::make_shared<ScopedSpinLocker>(&queue->spinlock_, true);
  } else {
    locker = locker_getter_(true);
  }
  if (!locker || !owner_) {
    LOG(INFO) << "RemoveInternal"
              << " invoked on an already removed principal.";
    return;
  }
  std::list<std::function<void()>> callbacks;
  RemoveInternalLocked(&callbacks);
  locker.reset();
  // Drop callbacks are caller code and run without the lock. The last item in the list releases
  // the principal itself.
  for (auto& cb : callbacks) cb();
}

// Takes the principal out of every structure of the queue and drops its queued requests. Requests
// already executing go on, and their slots stay counted until they complete. The null owner_ set
// at the end is what marks a principal as removed for the other methods.
void QoSQueue::Principal::RemoveInternalLocked(std::list<std::function<void()>>* callbacks) {
  QoSQueue* owner = owner_;
  auto iter = owner->principal_name_map_.find(name_);
  CHECK(iter != owner->principal_name_map_.end());
  // Erasing the map entries could release the last reference while this method still runs; this
  // copy keeps the object alive.
  std::shared_ptr<Principal> self = iter->second;
  owner->principal_name_map_.erase(iter);
  if (id_ >= 0) CHECK(owner->principal_id_map_.erase(id_));
  if (owner->principal_cache_) {
    const Principal* const* cached = owner->principal_cache_->Peek(name_);
    if (cached && *cached == this) owner->principal_cache_->Erase(name_);
  }
  if (is_runnable_) {
    CHECK(owner->runnable_set_.erase(this));
    owner->runnable_set_unsatisfied_num_executing_constraint_.erase(this);
    --pstate_->num_runnable;
    CHECK_GE(pstate_->num_runnable, 0);
    is_runnable_ = false;
  }
  if (!ghost_requests_.empty()) {
    CHECK(owner->standby_set_.erase(this));
    --pstate_->num_standby;
    CHECK_GE(pstate_->num_standby, 0);
  }
  --pstate_->refcount;
  CHECK_GE(pstate_->refcount, 0);
  // The priority map owns the state, so it may be freed here; the raw pointer is cleared right
  // after and must not be used below.
  if (pstate_->refcount == 0) owner->priority_map_.erase(priority_);
  pstate_ = nullptr;

  const int32_t last = static_cast<int32_t>(request_lists_.size()) - 1;
  for (int32_t index = 0; index <= last; ++index) {
    auto& list = request_lists_[index];
    const bool had_requests = !list.empty();
    for (auto& entry : list) {
      Request& request = *entry.request;
      // The counts cover queued copies, so a dropped request has to give up its share or a later
      // copy of the same RPC would be taken for a duplicate.
      if (request.rpc_id) {
        auto riter = owner->rpc_id_map_.find(*request.rpc_id);
        CHECK(riter != owner->rpc_id_map_.end());
        --riter->second;
        CHECK_GE(riter->second, 0);
        if (riter->second == 0) owner->rpc_id_map_.erase(riter);
      }
      if (request.drop_cb) callbacks->push_back(std::move(request.drop_cb));
      owner->num_slots_pending_ -= ScaledNumSlots(request);
    }
    list.clear();
    if (had_requests && index != last) {
      CHECK(owner->deadlock_equivalence_group_runnable_set_array_[index].erase(this));
    }
  }
  // The queue's count still includes this principal's requests at this point, hence the
  // subtraction. Executing requests are added because pending slots cover them until they
  // complete.
  SettleSlots(&owner->num_slots_pending_, owner->num_queued_ - num_queued_ +
                                              owner->num_requests_executing_);

  // Ghosts end with the principal, but slots of real requests are left alone: their completion
  // subtracts them later.
  double ghost_slots = 0.0;
  for (const auto& g : ghost_requests_) ghost_slots += g.slots;
  owner->num_requests_executing_ -= static_cast<int32_t>(ghost_requests_.size());
  owner->num_slots_in_use_ -= ghost_slots;
  SettleSlots(&owner->num_slots_in_use_, owner->num_requests_executing_);
  num_requests_executing_ -= static_cast<int32_t>(ghost_requests_.size());
  num_slots_executing_ -= ghost_slots;
  SettleSlots(&num_slots_executing_, num_requests_executing_);
  ghost_requests_.clear();

  request_group_order_.clear();
  progress_list_.clear();
  const bool had_queued = num_queued_ > 0;
  owner->num_queued_ -= num_queued_;
  CHECK_GE(owner->num_queued_, 0);
  if (owner->num_queued_ == 0 && had_queued) owner->ChangeBusyStatusLocked(false);
  num_queued_ = 0;
  // Closing the busy period reads the clock through owner_, so it has to come before owner_ is
  // cleared.
  if (busy_start_usecs_ > 0) ChangePrincipalBusyStatusLocked(false);
  owner_ = nullptr;
  // The last reference may go only after the lock is dropped: the destructor
  // waits for callbacks that may be waiting for that lock.
  callbacks->push_back([self = std::move(self)] {});
}

// A negative minimum or a scale factor of 0 or less leaves the old value. Priority and weight are
// replaced on every call, so the caller must pass both even to change one.
void QoSQueue::Principal::ChangeAttributes(int32_t priority, int32_t weight,
                                           double min_num_executing, int32_t scale_factor) {
  CHECK_GT(weight, 0) << "weight > 0";
  CHECK_GE(priority, 0) << "priority >= 0";
  std::shared_ptr<ScopedSpinLocker> locker = locker_getter_(true);
  if (!locker || !owner_) {
    LOG(INFO) << "ChangeAttributes"
              << " invoked on an already removed principal";
    return;
  }
  QoSQueue* owner = owner_;
  const bool standby = !ghost_requests_.empty();
  // The ordered sets key on the priority: leave them before it changes.
  if (is_runnable_) {
    CHECK(owner->runnable_set_.erase(this));
    owner->runnable_set_unsatisfied_num_executing_constraint_.erase(this);
  }
  if (standby) CHECK(owner->standby_set_.erase(this));

  auto piter = owner->priority_map_.find(priority_);
  CHECK(piter != owner->priority_map_.end());
  // The counters move with the principal from the old priority level to the new one; the level is
  // freed when its last principal leaves.
  --piter->second->refcount;
  if (is_runnable_) --piter->second->num_runnable;
  CHECK_GE(piter->second->refcount, 0);
  if (standby) --piter->second->num_standby;
  if (piter->second->refcount == 0) owner->priority_map_.erase(piter);

  auto& state = owner->priority_map_[priority];
  if (!state) state = std::make_shared<PriorityState>();
  ++state->refcount;

  priority_ = priority;
  weight_ = weight;
  if (min_num_executing >= 0.0) min_num_executing_ = min_num_executing;
  if (scale_factor > 0) scale_factor_ = scale_factor;
  pstate_ = state.get();
  if (standby) {
    ++pstate_->num_standby;
    owner->standby_set_.insert(this);
  }
  if (is_runnable_) {
    // Clearing the flag lets MakeRunnableLocked enter the principal again, which counts it in the
    // new level and tests the minimum against its new value.
    is_runnable_ = false;
    MakeRunnableLocked();
  }
}

// A duration longer than the window fails the check, as older samples are not kept. A removed
// principal reports 0.
int64_t QoSQueue::Principal::WindowQuery(const SlidingWindowStat& stat, int32_t duration_secs) {
  CHECK_LE(duration_secs * WallTime::kNumUsecsInSec, stat.window_size_usecs())
      << "duration_secs * WallTime::kNumUsecsInSec <= window_size_usecs()";
  std::shared_ptr<ScopedSpinLocker> locker = locker_getter_(false);
  if (!locker || !owner_) return 0;
  return owner_->WindowQueryLocked(stat, duration_secs);
}

int32_t QoSQueue::Principal::NumRequestsCompleted(int32_t duration_secs) {
  return static_cast<int32_t>(WindowQuery(num_requests_completed_stat_, duration_secs));
}

int64_t QoSQueue::Principal::TotalExecutionTimeUsecs(int32_t duration_secs) {
  return WindowQuery(execution_time_usecs_stat_, duration_secs);
}

double QoSQueue::Principal::TotalSlotsUsed(int32_t duration_secs) {
  // The statistic holds integers, so slots are recorded in thousandths: 1.5 slots go in as 1500.
  return WindowQuery(slots_used_stat_, duration_secs) / 1000.0;
}

// Takes the lock exclusively although it reads, because the shared helper first brings the open
// busy interval into the statistic. A duration below 1 stands for the whole window.
int32_t QoSQueue::Principal::BusyPct(int32_t duration_secs) {
  if (duration_secs < 1) duration_secs = static_cast<int32_t>(p_busy_.window_size_usecs() / 1000000);
  CHECK_LE(duration_secs * WallTime::kNumUsecsInSec, p_busy_.window_size_usecs())
      << "duration_secs * WallTime::kNumUsecsInSec <= p_busy_.window_size_usecs()";
  std::shared_ptr<ScopedSpinLocker> locker = locker_getter_(true);
  if (!locker || !owner_) return 0;
  return owner_->BusyPctShared(locker.get(), duration_secs, &num_queued_, &busy_start_usecs_,
                               &p_busy_);
}

// ---------------------------------------------------------------------------
// QoSQueue

QoSQueue::QoSQueue(std::shared_ptr<thread::ClosureRunner> ed,
                   ThresholdGetter admctl_threshold_getter, Params params,
                   DynamicThresholdParamsGetter dynamic_admctl_threshold_params_getter)
    : ed_(std::move(ed)),
      admctl_threshold_getter_(std::move(admctl_threshold_getter)),
      params_(std::move(params)),
      random_(ACMRandom::HostnamePidTimeSeed()),
      spinlock_(""),
      avg_slots_per_request_(FLAGS_qos_queue_execution_time_smoothing_factor),
      avg_execution_time_usecs_(FLAGS_qos_queue_execution_time_smoothing_factor),
      num_requests_completed_stat_(WindowUsecs(params_.stats_window_secs),
                                   WindowBuckets(params_.stats_window_secs)),
      execution_time_usecs_stat_(WindowUsecs(params_.stats_window_secs),
                                 WindowBuckets(params_.stats_window_secs)),
      slots_used_stat_(WindowUsecs(params_.stats_window_secs),
                       WindowBuckets(params_.stats_window_secs)),
      q_busy_(WindowUsecs(params_.stats_window_secs), WindowBuckets(params_.stats_window_secs)) {
  CHECK(ed_);
  CHECK(params_.approx_now_usecs_getter);
  CHECK(params_.enable_ghost_requests_getter);
  CHECK_GE(params_.principal_cache_max_size, 0) << "params_.principal_cache_max_size >= 0";
  if (params_.principal_cache_max_size > 0) {
    principal_cache_ =
        std::make_shared<LRUCache<std::string, Principal*>>(params_.principal_cache_max_size);
  }
  // The threshold comes from the caller's getter or, without one, from latency measurements; the
  // second way needs its parameters getter.
  if (!admctl_threshold_getter_) {
    CHECK(dynamic_admctl_threshold_params_getter);
    dynamic_admctl_threshold_getter_ = std::make_shared<DynamicAdmctlThresholdGetter>(
        this, std::move(dynamic_admctl_threshold_params_getter));
  }
  if (!params_.queue_name.empty()) {
    metrics_exporter_ = std::make_shared<misc::MetricsExporter>(params_.queue_name);
    metric_labels_ = {{"queue_name", params_.queue_name}};
  }
  // Runs the first round directly and schedules the next, so it must come last: it uses the
  // exporter and the threshold getter set up above.
  AlarmHandler();
}

// The order matters. Muting and waiting first means that no alarm or completion is running or can
// schedule another, so the two alarm ids are final when they are cancelled. The principals are
// removed last, which drops what is still queued.
QoSQueue::~QoSQueue() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  if (alarm_id_ >= 0) ed_->Cancel(alarm_id_);
  if (ghost_request_alarm_id_ >= 0) ed_->Cancel(ghost_request_alarm_id_);
  for (;;) {
    std::shared_ptr<Principal> principal;
    {
      // The lock covers only the lookup, because RemoveInternal takes it again and then runs drop
      // callbacks without it.
      ScopedSpinLocker sl(&spinlock_);
      if (principal_name_map_.empty()) break;
      principal = principal_name_map_.begin()->second;
    }
    principal->RemoveInternal(this);
  }
}

std::shared_ptr<QoSQueue::Principal> QoSQueue::AddPrincipal(const std::string& name,
                                                            int32_t priority, int32_t weight,
                                                            int64_t id, double min_num_executing,
                                                            bool ignore_if_already_exists,
                                                            int32_t scale_factor) {
  CHECK_GT(weight, 0) << "weight > 0";
  CHECK_GE(priority, 0) << "priority >= 0";
  std::list<std::function<void()>> callbacks;
  std::shared_ptr<Principal> principal;
  {
    ScopedSpinLocker sl(&spinlock_);
    auto existing = principal_name_map_.find(name);
    if (existing != principal_name_map_.end()) {
      // The existing principal is returned unchanged: priority, weight and the other arguments of
      // this call are not applied to it.
      CHECK(ignore_if_already_exists) << "ignore_if_already_exists";
      return existing->second;
    }
    auto& state = priority_map_[priority];
    if (!state) state = std::make_shared<PriorityState>();
    // The count keeps the level in the map for as long as a principal points to it with its raw
    // pstate_.
    ++state->refcount;
    principal = std::make_shared<Principal>(this, name, id, priority, weight, state.get(),
                                            min_num_executing, scale_factor, 300);
    CHECK(principal_name_map_.insert(std::make_pair(principal->name(), principal)).second);
    if (id >= 0) {
      CHECK(principal_id_map_.insert(std::make_pair(id, principal)).second)
          << "principal_id: " << id << ", principal_name: " << name;
    }
    if (params_.principal_cache_max_size > 0) {
      // The insert may push other principals out of the cache. Those are removed from the queue as
      // a whole, and their queued requests are dropped once the lock is released.
      auto pruned = principal_cache_->Insert(name, principal.get(), false, nullptr, 1);
      RemovePrunedPrincipalsLocked(pruned, &callbacks);
    }
  }
  for (auto& cb : callbacks) cb();
  return principal;
}

void QoSQueue::RemovePrunedPrincipalsLocked(
    const LRUCache<std::string, Principal*>::EntryList& pruned,
    std::list<std::function<void()>>* callbacks) {
  CHECK_GT(params_.principal_cache_max_size, 0) << "params_.principal_cache_max_size > 0";
  for (const auto& [name, ptr] : pruned) {
    // Only a principal that is still the live one of its name goes; a pair
    // may name one that was removed by other means.
    auto it = principal_name_map_.find(name);
    if (it == principal_name_map_.end() || it->second.get() != ptr) continue;
    ptr->RemoveInternalLocked(callbacks);
  }
}

std::shared_ptr<QoSQueue::Principal> QoSQueue::LookupPrincipal(int64_t id) {
  ScopedSpinLocker sl(&spinlock_, false);
  auto it = principal_id_map_.find(id);
  return it == principal_id_map_.end() ? nullptr : it->second;
}

std::shared_ptr<QoSQueue::Principal> QoSQueue::LookupPrincipal(const std::string& name) {
  ScopedSpinLocker sl(&spinlock_, false);
  auto it = principal_name_map_.find(name);
  return it == principal_name_map_.end() ? nullptr : it->second;
}

// Ids are indexes into the two arrays extended here, so both must grow together and a group keeps
// its place. Asking again for a name returns the same id.
int32_t QoSQueue::AddDeadlockEquivalenceGroup(const std::string& name) {
  ScopedSpinLocker sl(&spinlock_);
  auto it = deadlock_equivalence_group_map_.find(name);
  if (it != deadlock_equivalence_group_map_.end()) return it->second;
  const int32_t id = static_cast<int32_t>(deadlock_equivalence_group_num_executing_.size());
  deadlock_equivalence_group_map_.emplace(name, id);
  deadlock_equivalence_group_num_executing_.push_back(0);
  deadlock_equivalence_group_runnable_set_array_.emplace_back();
  return id;
}

int32_t QoSQueue::AdmctlThresholdSlots() const {
  if (admctl_threshold_getter_) return admctl_threshold_getter_();
  return dynamic_admctl_threshold_getter_->threshold();
}

std::vector<std::string> QoSQueue::ListAllPrincipals() {
  ScopedSpinLocker sl(&spinlock_, false);
  std::vector<std::string> names;
  names.reserve(principal_name_map_.size());
  for (const auto& [name, principal] : principal_name_map_) names.push_back(name);
  CHECK_EQ(names.size(), principal_name_map_.size());
  return names;
}

double QoSQueue::NumSlotsInUse() {
  ScopedSpinLocker sl(&spinlock_, false);
  return num_slots_in_use_;
}

double QoSQueue::NumSlotsPending() {
  ScopedSpinLocker sl(&spinlock_, false);
  return num_slots_pending_;
}

int32_t QoSQueue::NumRequestsExecuting() {
  ScopedSpinLocker sl(&spinlock_, false);
  return num_requests_executing_;
}

int32_t QoSQueue::NumQueued() {
  ScopedSpinLocker sl(&spinlock_, false);
  return num_queued_;
}

// Makes one dispatch round of four passes under the lock: work that displaces ghosts, normal turns
// within the threshold, one forced request for each idle deadlock group, and principals below
// their minimum. The closures run after the lock is dropped, because they contain caller code that
// may come back to the queue.
void QoSQueue::MaybeExecuteRequests(int64_t now_usecs) {
  // Read once and before the lock, so the caller's getter does not run under the spinlock and the
  // whole round works with one value.
  const double threshold = AdmctlThresholdSlots();
  std::list<std::function<void()>> closures;
  std::list<std::shared_ptr<Request>> requests;
  // The requests are kept along with their closures so that the last reference goes after
  // unlocking; destroying one can destroy whatever its callbacks captured.
  auto collect = [&](std::pair<std::function<void()>, std::shared_ptr<Request>> r) {
    if (r.first) closures.push_back(std::move(r.first));
    if (r.second) requests.push_back(std::move(r.second));
    return static_cast<bool>(requests.empty() ? false : true);
  };
  {
    ScopedSpinLocker sl(&spinlock_);
    PrincipalComparator before;

    // Ghosts of principals that rank no better give way to runnable work.
    while (!standby_set_.empty() && !runnable_set_.empty()) {
      // The standby principal of lowest rank gives up slots first, in favour of the runnable one
      // of highest rank.
      Principal* standby = *standby_set_.rbegin();
      Principal* p = *runnable_set_.begin();
      if (before(standby, p)) break;
      const double need = p->GetNextRequestSlotsLocked();
      // The principal's own ghosts were reserving room for work like this, so they make way before
      // anyone else's.
      if (!p->ghost_requests_.empty()) p->CancelGhostRequestsLocked(need);
      while (Exceeds(need, threshold - num_slots_in_use_)) {
        if (standby_set_.empty()) break;
        standby = *standby_set_.rbegin();
        if (before(standby, p)) break;
        // Asks just for what is missing: with 7 slots in use, a need of 3 and a threshold of 8,
        // that is 7 + 3 - 8 = 2.
        standby->CancelGhostRequestsLocked(num_slots_in_use_ + need - threshold);
      }
      // If the request still does not fit, no ghost that may be displaced is left, and the outer
      // loop ends on its next test.
      if (!Exceeds(need, threshold - num_slots_in_use_)) {
        auto r = MaybeExecuteRequestsHelperLocked(now_usecs, p, false, -1, threshold, true);
        if (!r.second) break;
        collect(std::move(r));
        last_progress_usecs_ = now_usecs;
      }
    }

    // Normal dispatch.
    while (Exceeds(threshold, num_slots_in_use_) && !runnable_set_.empty()) {
      Principal* p = nullptr;
      if (params_.use_sfq) {
        p = *runnable_set_.begin();
      } else {
        // Picks at random by weight within the top priority. Weights 1 and 3 give the keys 1 and
        // 4; a draw of 0 finds the first principal and draws of 1 to 3 the second, a quarter
        // against three quarters.
        std::map<int64_t, Principal*> weight_map;
        int64_t total = 0;
        const int32_t top = (*runnable_set_.begin())->priority_;
        for (Principal* q : runnable_set_) {
          if (q->priority_ != top) break;
          total += q->weight_;
          weight_map.emplace(total, q);
        }
        const int64_t r = random_.Next() % total;
        auto iter = weight_map.upper_bound(r);
        CHECK(iter != weight_map.end());
        p = iter->second;
      }
      auto r = MaybeExecuteRequestsHelperLocked(now_usecs, p, false, -1, threshold, true);
      // The round ends when the chosen request does not fit, instead of trying another principal.
      // Smaller requests would otherwise keep overtaking a large one.
      if (!r.second) break;
      collect(std::move(r));
      last_progress_usecs_ = now_usecs;
    }

    // Deadlock detection: one forced dispatch per idle group.
    if (!deadlock_equivalence_group_num_executing_.empty() &&
        now_usecs > last_progress_usecs_ +
                        static_cast<int64_t>(FLAGS_qos_queue_deadlock_detection_interval_msecs) *
                            1000) {
      // Reached when nothing has progressed for the detection interval. A group with a request
      // already executing is left alone; for an idle one the threshold is ignored, as the slots
      // may be held by requests that wait for this very group.
      for (size_t g = 0; g < deadlock_equivalence_group_num_executing_.size(); ++g) {
        auto& set = deadlock_equivalence_group_runnable_set_array_[g];
        if (deadlock_equivalence_group_num_executing_[g] != 0 || set.empty()) continue;
        auto it = set.begin();
        // Choosing at random avoids favouring the principal that ranks first each time the
        // detection fires.
        std::advance(it, random_.Next() % set.size());
        collect(MaybeExecuteRequestsHelperLocked(now_usecs, *it, false, static_cast<int32_t>(g),
                                                 threshold, false));
      }
    }

    // Minimum executing slots, regardless of the threshold.
    while (!runnable_set_unsatisfied_num_executing_constraint_.empty()) {
      // The loop comes to an end because each started request raises the principal's slots until
      // the helper takes it out of the set, and each dropped one shortens its queue until nothing
      // can be fetched.
      Principal* p = *runnable_set_unsatisfied_num_executing_constraint_.begin();
      auto r = MaybeExecuteRequestsHelperLocked(now_usecs, p, true, -1, threshold, false);
      if (!r.second) {
        // Nothing to fetch: it cannot stay in the set.
        runnable_set_unsatisfied_num_executing_constraint_.erase(p);
        continue;
      }
      collect(std::move(r));
    }
  }
  // Just the last closure may run on this thread; the others are with the executor by then and are
  // not held up by it.
  for (auto it = closures.begin(); it != closures.end(); ++it) {
    if (std::next(it) == closures.end()) {
      ed_->ExecuteOrAdd(std::move(*it));
    } else {
      ed_->Add(std::move(*it));
    }
  }
  requests.clear();
}

// Fetches one request and turns it into a closure. An empty pair means that nothing was
// dispatched. A dropped request comes back with its drop callback, and a parked one with no
// closure; both still carry the request, so the caller's loop goes on.
std::pair<std::function<void()>, std::shared_ptr<QoSQueue::Request>>
QoSQueue::MaybeExecuteRequestsHelperLocked(int64_t now_usecs, Principal* p,
                                           bool for_min_executing, int32_t group_id,
                                           double threshold_slots, bool check_slots) {
  auto [request, g] =
      p->FetchRequestLocked(now_usecs, for_min_executing, group_id, threshold_slots, check_slots);
  if (!request) return {};

  bool drop = false;
  if (request->rpc_id) {
    auto iter = rpc_id_map_.find(*request->rpc_id);
    CHECK(iter != rpc_id_map_.end());
    // With three copies queued the count goes from 3 to 2 to 1, so the first two are dropped and
    // the third runs.
    if (--iter->second > 0) {
      drop = true;  // a later copy of the same RPC is queued: only that one runs
    } else {
      rpc_id_map_.erase(iter);
    }
  }
  // This callback runs under the spinlock, so it must be quick and must not call into the queue.
  if (!drop && request->timed_out_cb && request->timed_out_cb()) {
    VLOG(1) << "Request " << request.get() << " has timed out.";
    drop = true;
  }
  if (drop) {
    std::function<void()> closure = std::move(request->drop_cb);
    // A dropped request has not been counted as in use, so only the pending slots are corrected.
    num_slots_pending_ -= p->ScaledNumSlots(*request);
    SettleSlots(&num_slots_pending_, num_queued_ + num_requests_executing_);
    // The fetch may have moved virtual time, so the principal's place in the runnable set is
    // worked out again even though nothing was charged.
    p->UpdateStartTagLocked();
    return {std::move(closure), std::move(request)};
  }

  double slots = p->ScaledNumSlots(*request);
  // Caps the slots at the threshold and takes the excess off the pending count now, because
  // completion subtracts the capped number. For 10 slots at a threshold of 4, 6 go here and 4 at
  // completion.
  if (Exceeds(slots, threshold_slots)) {
    num_slots_pending_ -= slots - threshold_slots;
    slots = threshold_slots;
  }
  num_slots_in_use_ += slots;
  p->num_slots_executing_ += slots;
  ++num_requests_executing_;
  ++p->num_requests_executing_;
  avg_slots_per_request_.Add(slots);
  p->avg_slots_per_request_.Add(slots);
  // The slot average already includes this request when the charge is worked out from it.
  p->ChargeLocked();
  if (!p->BelowMinimumLocked()) runnable_set_unsatisfied_num_executing_constraint_.erase(p);
  // A dispatch for the minimum is left out of the group count, and completion_group below is -1
  // for it, so that the completion does not subtract what was not added.
  if (!for_min_executing && g >= 0) ++deadlock_equivalence_group_num_executing_[g];

  const bool normal = group_id == -1 && !for_min_executing;
  const int32_t completion_group = for_min_executing ? -1 : g;
  // RequestCompleted calls this with the lock held. It is wrapped by the principal's muter, so a
  // request that outlives its principal skips it and yields false. True asks the caller to put the
  // principal back among those below their minimum.
  std::function<bool(int64_t, int64_t)> principal_completion = [p, slots, normal](
                                                                   int64_t start_usecs,
                                                                   int64_t now) {
    p->num_slots_executing_ -= slots;
    --p->num_requests_executing_;
    SettleSlots(&p->num_slots_executing_, p->num_requests_executing_);
    p->num_requests_completed_stat_.AddValue(1, now);
    p->avg_execution_time_usecs_.Add(static_cast<double>(now - start_usecs));
    p->execution_time_usecs_stat_.AddValue(now - start_usecs, now);
    p->slots_used_stat_.AddTimeValue(static_cast<int64_t>(1000.0 * slots), now);
    QoSQueue* owner = p->owner_;
    // A ghost is made only when a normally dispatched request leaves the principal with nothing
    // queued. The owner is null once the principal has been removed, while its requests may still
    // be finishing.
    if (owner && normal && !p->is_runnable_ && owner->params_.enable_ghost_requests_getter()) {
      CHECK(owner->params_.use_sfq) << "Ghost requests are only supported with SFQ scheduling.";
      p->AddGhostRequestLocked(now);
    }
    return p->num_queued_ > 0 && p->BelowMinimumLocked();
  };
  p->callback_muter_.Wrap(&principal_completion, false);

  std::function<void(int64_t)> completion = [this, p, normal, completion_group, slots,
                                             principal_completion](int64_t start_usecs) {
    RequestCompleted(slots, normal, completion_group, p, principal_completion, start_usecs);
  };
  callback_muter_.Wrap(&completion);

  std::function<void()> release;
  if (request->hold_execution) {
    release = [p] { p->ReleaseHeldExecution(); };
    // The release touches the principal and, through the executor, the queue, so either one going
    // away has to mute it.
    p->callback_muter_.Wrap(&release);
    callback_muter_.Wrap(&release);
  }

  auto execute_cb = std::move(request->execute_cb);
  // The start time is taken when the executor runs the closure, so time spent waiting in the
  // executor does not count as execution time.
  std::function<void()> closure = [execute_cb = std::move(execute_cb),
                                   completion = std::move(completion),
                                   release = std::move(release)]() {
    const int64_t start_usecs = MonotonicNowUsecs();
    auto called = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> done = [completion, start_usecs, called] {
      // A second call would account the request twice.
      if (called->exchange(true)) {
        LOG(ERROR) << "Done callback of a queued request called more than once";
        return;
      }
      completion(start_usecs);
    };
    execute_cb(std::move(done), release);
  };

  // While an earlier request holds execution, closures are parked in dispatch order. Their slots
  // are counted already, and the stored flag tells ReleaseHeldExecution where to stop.
  if (p->execution_held_) {
    p->held_executions_.emplace_back(std::move(closure), request->hold_execution);
    closure = nullptr;
  }
  p->execution_held_ = p->execution_held_ || request->hold_execution;
  // Follows the charge: the new start tag comes from the raised finish tag and moves the principal
  // back behind others of its priority.
  p->UpdateStartTagLocked();
  return {std::move(closure), std::move(request)};
}

// Returns the slots, records the statistics and starts the next round. The queue's and the
// principal's counters change under one lock, so no dispatch sees one without the other.
void QoSQueue::RequestCompleted(double slots, bool normal_dispatch, int32_t group_id,
                                Principal* principal,
                                const std::function<bool(int64_t, int64_t)>& principal_completion,
                                int64_t start_usecs) {
  int64_t now;
  {
    ScopedSpinLocker sl(&spinlock_);
    --num_requests_executing_;
    num_slots_pending_ -= slots;
    num_slots_in_use_ -= slots;
    SettleSlots(&num_slots_in_use_, num_requests_executing_);
    SettleSlots(&num_slots_pending_, num_queued_ + num_requests_executing_);
    if (group_id >= 0) --deadlock_equivalence_group_num_executing_[group_id];
    now = MonotonicNowUsecs();
    // Completions of forced dispatches do not count as progress, so they do not put off the next
    // deadlock check.
    if (normal_dispatch) last_progress_usecs_ = now;
    num_requests_completed_stat_.AddValue(1, now);
    avg_execution_time_usecs_.Add(static_cast<double>(now - start_usecs));
    execution_time_usecs_stat_.AddValue(now - start_usecs, now);
    slots_used_stat_.AddTimeValue(static_cast<int64_t>(slots * 1000.0), now);
    if (principal_completion(start_usecs, now)) {
      runnable_set_unsatisfied_num_executing_constraint_.insert(principal);
    }
  }
  // The freed slots may admit waiting requests. The call takes the spinlock itself and so stands
  // outside the block.
  MaybeExecuteRequests(now);
}

// Bills each ghost for the part of its lifetime that passed since the last charge and removes the
// expired ones. For a ghost started at 10000 usecs with a lifetime of 50000, last charged at 30000
// and seen at 70000, the part is 60000 - 30000 = 30000, and it expires.
void QoSQueue::ChargeStandbyPrincipalsLocked(int64_t now_usecs) {
  const int64_t lifetime_usecs = static_cast<int64_t>(params_.ghost_request_lifetime_msecs) * 1000;
  // Works on a copy because the loops below erase from the standby set and reorder it.
  std::vector<Principal*> charged(standby_set_.begin(), standby_set_.end());
  for (Principal* p : charged) {
    double charge = 0.0;
    int32_t expired = 0;
    double expired_slots = 0.0;
    for (auto it = p->ghost_requests_.begin(); it != p->ghost_requests_.end();) {
      const int64_t end = it->start_usecs + lifetime_usecs;
      double part = static_cast<double>(std::min(now_usecs, end) -
                                        std::max(last_ghost_charge_usecs_, it->start_usecs));
      // With unit cost the bill is a share of the lifetime, so a ghost that lives to its end costs
      // 1 in total, before slots are taken into account.
      if (params_.charge_unit_cost && lifetime_usecs > 0) part /= lifetime_usecs;
      if (FLAGS_qos_queue_sfq_slot_occupancy_in_resource_usage_enabled) part *= it->slots;
      charge += part;
      if (end <= now_usecs) {
        ++expired;
        expired_slots += it->slots;
        it = p->ghost_requests_.erase(it);
      } else {
        ++it;
      }
    }
    if (p->ghost_requests_.empty()) {
      CHECK(standby_set_.erase(p));
      --p->pstate_->num_standby;
      CHECK_GE(p->pstate_->num_standby, 0) << "standby_principal->pstate_->num_standby >= 0";
    }
    // Ghosts are charged like real work, so reserving slots also costs the principal its rank.
    p->finish_tag_ = p->start_tag_ + charge / static_cast<double>(p->ScaledWeight());
    p->pstate_->max_finish_tag = std::max(p->finish_tag_, p->pstate_->max_finish_tag);
    if (expired > 0) {
      p->num_requests_executing_ -= expired;
      num_requests_executing_ -= expired;
      p->num_slots_executing_ -= expired_slots;
      num_slots_in_use_ -= expired_slots;
      SettleSlots(&p->num_slots_executing_, p->num_requests_executing_);
      SettleSlots(&num_slots_in_use_, num_requests_executing_);
    }
  }
  // A second loop is needed because a level left empty takes its virtual time from the largest
  // finish tag, and all finish tags have to be in by then.
  for (Principal* p : charged) p->UpdateStartTagLocked();
  last_ghost_charge_usecs_ = now_usecs;
}

void QoSQueue::MaybeScheduleGhostRequestAlarmLocked() {
  // An id of -1 means that no alarm is pending. This keeps a single alarm going and lets it lapse
  // once no principal is on standby.
  if (ghost_request_alarm_id_ != -1 || standby_set_.empty()) return;
  std::function<void()> alarm = [this] { GhostRequestAlarmHandler(); };
  callback_muter_.Wrap(&alarm);
  ghost_request_alarm_id_ =
      ed_->Add(std::move(alarm), FLAGS_qos_queue_ghost_request_charging_alarm_interval_msecs);
}

void QoSQueue::GhostRequestAlarmHandler() {
  int64_t now;
  {
    ScopedSpinLocker sl(&spinlock_);
    // Cleared first, as the scheduling call below does nothing while an id is set.
    ghost_request_alarm_id_ = -1;
    now = MonotonicNowUsecs();
    ChargeStandbyPrincipalsLocked(now);
    MaybeScheduleGhostRequestAlarmLocked();
  }
  // Expired ghosts have freed slots, so waiting requests get a chance at once.
  MaybeExecuteRequests(now);
}

// One alarm serves all periodic work: each task runs every so many alarms, worked out from its own
// interval. With an alarm of 1000 ms and a detection interval of 5000 ms, every fifth alarm looks
// for deadlocks. The alarm interval itself is at least 10 ms.
void QoSQueue::AlarmHandler() {
  ++alarm_count_;
  const int32_t interval = std::max(FLAGS_qos_queue_alarm_handler_interval_msecs, 10);
  if (params_.enable_internal_sampling) {
    // A task interval shorter than the alarm's would make the divisor in the next test zero.
    CHECK_GE(FLAGS_qos_queue_internal_sampling_interval_msecs, interval)
        << "FLAGS_qos_queue_internal_sampling_interval_msecs >= alarm_handler_interval_msecs";
    if (alarm_count_ % (FLAGS_qos_queue_internal_sampling_interval_msecs / interval) == 0) {
      UpdateQueueStats();
    }
  }
  CHECK_GE(FLAGS_qos_queue_deadlock_detection_interval_msecs, interval)
      << "FLAGS_qos_queue_deadlock_detection_interval_msecs >= alarm_handler_interval_msecs";
  if (alarm_count_ % (FLAGS_qos_queue_deadlock_detection_interval_msecs / interval) == 0) {
    MaybeExecuteRequests(MonotonicNowUsecs());
  }
  const int32_t n = FLAGS_qos_queue_progress_notification_check_interval_msecs / interval;
  // Unlike the others, this interval may be shorter than the alarm's; the quotient 0 then means on
  // each alarm, and the test order avoids dividing by it.
  if (n <= 1 || alarm_count_ % n == 0) MaybeDeliverProgressNotfication();
  if (dynamic_admctl_threshold_getter_) dynamic_admctl_threshold_getter_->AlarmHandler();
  UpdateExportedMetrics();

  std::function<void()> next = [this] { AlarmHandler(); };
  callback_muter_.Wrap(&next);
  // The next alarm is added after the work is done, so two rounds cannot overlap. The id is kept
  // for the destructor to cancel.
  alarm_id_ = ed_->Add(std::move(next), interval);
}

// Samples the queue and its principals under one lock, so their averages describe the same
// moments.
void QoSQueue::UpdateQueueStats() {
  ScopedSpinLocker sl(&spinlock_);
  avg_queue_size_.Add(num_queued_);
  avg_num_executing_.Add(num_slots_in_use_);
  avg_num_pending_.Add(num_slots_pending_);
  for (auto& [name, principal] : principal_name_map_) principal->UpdateAveragesLocked();
}

void QoSQueue::MaybeDeliverProgressNotfication() {
  std::list<std::function<void()>> callbacks;
  {
    ScopedSpinLocker sl(&spinlock_);
    // Goes through runnable principals only, since the others have no queued request that could
    // wait for a notification.
    for (Principal* p : runnable_set_) callbacks.splice(callbacks.end(), p->GetProgressCbListLocked());
  }
  if (callbacks.empty()) return;
  // The executor takes a copyable function, so the list sits behind a shared pointer instead of
  // being copied with it. Each callback is moved out and freed right after its call.
  auto shared = std::make_shared<std::list<std::function<void()>>>(std::move(callbacks));
  ed_->Add([shared] {
    while (!shared->empty()) {
      std::function<void()> cb = std::move(shared->front());
      shared->pop_front();
      cb();
    }
  });
}

void QoSQueue::ChangeBusyStatusLocked(bool busy) {
  if (busy) {
    busy_start_usecs_ = params_.approx_now_usecs_getter();
  } else {
    FlushAccumulatedBusyTimeLocked(&busy_start_usecs_, &q_busy_);
  }
}

// Adds the time since the interval began and starts a new one at the present moment, so flushing
// in the middle of a busy period does not count any time twice.
void QoSQueue::FlushAccumulatedBusyTimeLocked(int64_t* busy_start_usecs, SlidingWindowStat* stat) {
  const int64_t now = params_.approx_now_usecs_getter();
  stat->AddTimeValue(now - *busy_start_usecs, now);
  *busy_start_usecs = now;
}

// Gets a shorter period out of a fixed window by asking as of a later time. With a window of 300 s
// and a duration of 60 s the query is made for now + 240 s, whose window reaches back to 60 s ago.
int64_t QoSQueue::WindowQueryLocked(const SlidingWindowStat& stat, int32_t duration_secs) const {
  const int64_t duration_usecs = static_cast<int64_t>(duration_secs) * 1000000;
  const int64_t now = params_.approx_now_usecs_getter();
  return stat.Get(now + stat.window_size_usecs() - duration_usecs, -1);
}

// The duration is checked against the window before locking; a longer one is a caller error and
// stops the process.
int32_t QoSQueue::NumRequestsCompleted(int32_t duration_secs) {
  CHECK_LE(static_cast<int64_t>(duration_secs) * 1000000,
           num_requests_completed_stat_.window_size_usecs())
      << "duration_usecs <= num_requests_completed_stat_.window_size_usecs()";
  ScopedSpinLocker sl(&spinlock_, false);
  return static_cast<int32_t>(WindowQueryLocked(num_requests_completed_stat_, duration_secs));
}

int64_t QoSQueue::TotalExecutionTimeUsecs(int32_t duration_secs) {
  CHECK_LE(static_cast<int64_t>(duration_secs) * 1000000,
           execution_time_usecs_stat_.window_size_usecs())
      << "duration_usecs <= execution_time_usecs_stat_.window_size_usecs()";
  ScopedSpinLocker sl(&spinlock_, false);
  return WindowQueryLocked(execution_time_usecs_stat_, duration_secs);
}

double QoSQueue::TotalSlotsUsed(int32_t duration_secs) {
  CHECK_LE(duration_secs * WallTime::kNumUsecsInSec, slots_used_stat_.window_size_usecs())
      << "duration_secs * WallTime::kNumUsecsInSec <= slots_used_stat_.window_size_usecs()";
  ScopedSpinLocker sl(&spinlock_, false);
  return WindowQueryLocked(slots_used_stat_, duration_secs) / 1000.0;
}

// Needs the exclusive lock because the shared helper updates the busy statistic. A duration below
// 1 means the whole window, which is what the exported metric uses.
int32_t QoSQueue::QueueBusyPct(int32_t duration_secs) {
  if (duration_secs < 1) duration_secs = static_cast<int32_t>(q_busy_.window_size_usecs() / 1000000);
  CHECK_LE(duration_secs * WallTime::kNumUsecsInSec, q_busy_.window_size_usecs())
      << "duration_secs * WallTime::kNumUsecsInSec <= q_busy_.window_size_usecs()";
  ScopedSpinLocker sl(&spinlock_);
  return BusyPctShared(&sl, duration_secs, &num_queued_, &busy_start_usecs_, &q_busy_);
}

int32_t QoSQueue::BusyPctShared(thread::ScopedSpinLocker* /*locker*/, int32_t duration_secs,
                                const int32_t* num_queued, int64_t* busy_start,
                                SlidingWindowStat* stat) {
  // The caller holds the lock exclusively: the open busy interval is brought
  // into the statistic first so the current waiting period counts.
  if (*num_queued > 0) FlushAccumulatedBusyTimeLocked(busy_start, stat);
  const int64_t duration_usecs = static_cast<int64_t>(duration_secs) * 1000000;
  const int64_t busy = WindowQueryLocked(*stat, duration_secs);
  // Rounds down: 15 s busy out of 60 s gives 15000000 × 100 / 60000000 = 25.
  return static_cast<int32_t>(busy * 100 / duration_usecs);
}

void QoSQueue::UpdateExportedMetrics() {
  if (!metrics_exporter_) return;
  const double slots_per_request = AvgNumSlotsPerRequest();
  // AvgNumExecuting is measured in slots, so it is divided by the slots per request: 12 slots at 3
  // per request are 4 requests. Without any average yet the result is 0 instead of a division by
  // zero.
  const double executing = slots_per_request > 0 ? AvgNumExecuting() / slots_per_request : 0.0;
  metrics_exporter_
      ->CreateOrGetGauge("queue_size",
                         "Average number of requests that are executing and waiting in queue.",
                         metric_labels_)
      .Set(AvgQueueSize() + executing);
  metrics_exporter_
      ->CreateOrGetGauge("queue_avg_num_requests_executing",
                         "Average number of requests that are currently executing in queue.",
                         metric_labels_)
      .Set(executing);
  metrics_exporter_
      ->CreateOrGetGauge("queueing_delay_usecs", "Queuing delay of the requests waiting in queue.",
                         metric_labels_)
      .Set(static_cast<double>(QueuingDelayUsecs()));
  metrics_exporter_
      ->CreateOrGetGauge("queue_busy_pct",
                         StringPrintf("Percentage of time the queue has been busy in the last "
                                      "%ld usecs",
                                      q_busy_.window_size_usecs()),
                         metric_labels_)
      .Set(QueueBusyPct(0));
  metrics_exporter_
      ->CreateOrGetGauge("queue_avg_req_exec_time_usecs",
                         "Average execution time for a request in the queue.", metric_labels_)
      .Set(static_cast<double>(AvgExecutionTimeUsecs()));
}

// ---------------------------------------------------------------------------
// DynamicAdmctlThresholdGetter

QoSQueue::DynamicAdmctlThresholdGetter::DynamicAdmctlThresholdGetter(
    QoSQueue* owner, DynamicThresholdParamsGetter params_getter)
    : owner_(owner),
      params_getter_(std::move(params_getter)),
      stats_cache_(std::numeric_limits<int64_t>::max(),
                   static_cast<int64_t>(FLAGS_qos_queue_dynamic_admctl_stats_valid_secs) * 1000000,
                   owner->params_.approx_now_usecs_getter) {
  // Starts from the upper bound, the second value of the tuple, and lets the measurements bring it
  // down.
  threshold_.store(std::get<1>(params_getter_()), std::memory_order_relaxed);
}

// Once per period, measures the average latency at the current threshold and adapts the threshold.
// The first alarm measures at once, as no update has been made yet.
void QoSQueue::DynamicAdmctlThresholdGetter::AlarmHandler() {
  const int64_t now = owner_->params_.approx_now_usecs_getter();
  const int64_t period =
      static_cast<int64_t>(owner_->params_.qos_queue_dynamic_admctl_latency_calc_frequency_secs) *
      1000000;
  int64_t span = period;
  bool measure = true;
  if (last_update_usecs_ > 0) {
    if (now - last_update_usecs_ < period) {
      measure = false;
    } else {
      span = now - last_update_usecs_;
    }
  }
  if (measure) {
    // The elapsed time can exceed the statistics window when updates were put off, and the window
    // queries refuse a longer duration.
    span = std::min(WindowUsecs(owner_->params_.stats_window_secs), span);
    CHECK_GT(span, 0) << "elapsed_usecs > 0";
    const int32_t span_secs = static_cast<int32_t>(span / 1000000);
    const int32_t completed = owner_->NumRequestsCompleted(span_secs);
    VLOG(1) << " num_requests_completed: " << completed << " elapse_usecs: " << span;
    const int32_t threshold = threshold_.load(std::memory_order_relaxed);
    // In 64 bits: a large threshold times the percentage overflows int32.
    const int64_t min_needed = std::max<int64_t>(
        1, int64_t{threshold} * FLAGS_qos_queue_dynamic_admctl_min_num_completed_req_threshold_pct /
               100);
    if (!(min_needed > completed && last_update_usecs_ > 0)) {
      last_update_usecs_ = now;
      int64_t latency = -1;
      int64_t throughput = -1;
      // Without completions there is no latency to store, but the threshold is still passed
      // through its bounds, which may have changed.
      if (completed > 0) {
        latency = owner_->TotalExecutionTimeUsecs(span_secs) / completed;
        throughput = static_cast<int64_t>(completed) * 1000000 / span;
        if (latency > 0 && threshold > 0) AddStat(threshold, latency);
      }
      VLOG(1) << "Admctl threshold: " << threshold << " latency: " << latency
              << " throughput: " << throughput;
      MaybeUpdateThreshold();
    }
  }
  stats_cache_.PruneCacheInternal();
}

void QoSQueue::DynamicAdmctlThresholdGetter::AddStat(int32_t threshold, int64_t latency_usecs) {
  VLOG(1) << "Adding stat threshold: " << threshold << " latency_usecs: " << latency_usecs;
  stats_cache_.Insert(threshold, latency_usecs, false, nullptr, 1);
}

void QoSQueue::DynamicAdmctlThresholdGetter::MaybeUpdateThreshold() {
  const auto [min_threshold, max_threshold, ideal] = params_getter_();
  // Bounds of at least 1 keep the threshold above zero, where normal dispatch would stop. If the
  // two cross, the upper one wins because it is applied last.
  const int32_t lo = std::max(min_threshold, 1);
  const int32_t hi = std::max(max_threshold, 1);
  const int32_t current = threshold_.load(std::memory_order_relaxed);
  const double prev = current;
  double next = prev;
  // Only a sample taken at the current threshold counts. Without one the value stays, apart from
  // the bounds.
  const int64_t* sample = stats_cache_.Peek(current);
  if (stats_cache_.Size() > 0 && prev > 0 && ideal > 0 && sample) {
    const double cur = static_cast<double>(*sample);
    const double s = FLAGS_qos_queue_dynamic_admctl_smoothing_factor;
    next = ((ideal * prev) / cur) * s + (1 - s) * prev;
    VLOG(1) << "cur_threshold = " << next << " previous threshold: " << prev
            << " current_lat: " << cur << " ideal_lat: " << ideal;
    const double pct = FLAGS_qos_queue_dynamic_admctl_max_change_percentage;
    if (pct > 0) {
      const double limit = pct * prev / 100.0;
      if (std::fabs(next - prev) > limit) next = next > prev ? prev + limit : prev - limit;
    }
  }
  // Bound before truncating: a step past the int32 range must stop at the
  // bounds, not wrap.
  next = std::min(std::max(std::trunc(next), static_cast<double>(lo)), static_cast<double>(hi));
  threshold_.store(static_cast<int32_t>(next), std::memory_order_relaxed);
}

}  // namespace velantra::qos
