/*
 * Keeps a client's outstanding watch and lock requests and passes server notifications to their
 * callbacks. A request enters the map by AddNotification, or by ReserveRequestId followed by
 * SetNotification, and in both cases its id's lock stays held until the returned release callback
 * runs. DeliverNotifications checks the sequence of one reply and hands each new record to the
 * method for its payload, which looks up the request under spinlock_. Key changes and
 * cancellations queue on the per-id lock, so they wait behind a registration still in progress.
 * spinlock_ guards the map.
 */
#include "tolvane/client/notification_registry.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <sstream>

#include "open_util/base/disjoint_range_set.h"
#include "open_util/base/monotonic_time.h"

// Compared with the number of registered requests; ids that are reserved but not yet registered do
// not count towards it.
DEFINE_uint64(tolvane_client_request_threshold, 1500,
              "Maximum number of requests that can be queued by a client. This is intended to catch clients that "
              "overload tolvane.");
DEFINE_uint64(tolvane_client_key_watch_notification_delay_msecs, 0,
              "If set, tolvane client will delay the notification for key watches");

namespace velantra::tolvane::client {

using server::stub::ClientNotification;

namespace {

// Scoped hold of a spin lock.
class Holder {
 public:
  explicit Holder(thread::SpinLock* lock) : lock_(lock) { lock_->ExclusiveAcquire(); }
  ~Holder() { Unlock(); }
  // Clearing the pointer lets a method unlock early, before it runs a callback, without the
  // destructor releasing a second time.
  void Unlock() {
    if (lock_) lock_->Release();
    lock_ = nullptr;
  }

 private:
  thread::SpinLock* lock_;
};

}  // namespace

// Muting first keeps new calls out, so the wait is just for those already running. Since this can
// block, CancelRegistration drops its reference after giving up the spin lock.
NotificationRegistry::RequestState::~RequestState() {
  muter.MuteCallbacks();
  muter.WaitForCompletion(__FILE__, __LINE__);
}

// Accepts a named request with either exactly one watch callback and no lock callback, or no watch
// callback and both lock callbacks. A state with only lock_acquired_cb has watches == 0 and fails
// on the last line.
bool NotificationRegistry::RequestState::Validate(const RequestState& state) {
  if (state.entity_name.empty()) return false;
  const int watches = !!state.liveness_watch_cb + !!state.key_watch_cb + !!state.lock_watch_cb;
  if (watches > 1) return false;
  if (watches == 1) return !state.lock_acquired_cb && !state.lock_release_request_cb;
  return state.lock_acquired_cb && state.lock_release_request_cb;
}

// Unset callbacks are left unset because the deliver methods tell the kind of a request by which
// callback is non-null.
void NotificationRegistry::RequestState::WrapCallbacksInMuter() {
  if (liveness_watch_cb) muter.Wrap(&liveness_watch_cb);
  if (key_watch_cb) muter.Wrap(&key_watch_cb);
  if (lock_watch_cb) muter.Wrap(&lock_watch_cb);
  if (lock_acquired_cb) muter.Wrap(&lock_acquired_cb);
  if (lock_release_request_cb) muter.Wrap(&lock_release_request_cb);
}

// runner_ is declared ahead of request_id_locker_, so it is already filled when the locker's
// initializer reads it; the `runner` parameter has been moved from by then.
NotificationRegistry::NotificationRegistry(ClientInterface* client, std::shared_ptr<thread::ClosureRunner> runner,
                                           std::function<int64_t()> monotonic_usecs)
    : client_(client),
      runner_(std::move(runner)),
      request_id_locker_(std::make_shared<thread::RangeSetLocker>(
          runner_, false, monotonic_usecs ? std::move(monotonic_usecs) : [] { return MonotonicTime::NowUsecs(); })) {}

NotificationRegistry::~NotificationRegistry() {
  // Release, cancel and key delivery callbacks capture a raw `this` and may be held by others, so
  // they are muted before the members go.
  muter_.MuteCallbacks();
  Holder l(&spinlock_);
  registry_map_.clear();
}

thread::RangeSetLocker::RangeSetPtrConst NotificationRegistry::IdRange(int64_t request_id) {
  auto set = std::make_shared<DisjointRangeSet>();
  set->Add(request_id, 1);
  return set;
}

// The caller may keep this callback longer than the registry lives, hence the wrap in muter_.
NotificationRegistry::ReleaseCallback NotificationRegistry::MakeRelease(int64_t request_id) {
  ReleaseCallback release = [this, request_id] { ReleaseRequestIdLock(request_id); };
  muter_.Wrap(&release);
  return release;
}

bool NotificationRegistry::TryAcquireRequestIdLock(int64_t request_id) {
  return request_id_locker_->TryAcquire(nullptr, IdRange(request_id));
}

// `cb` runs with the id's lock held, and nothing here gives it back. CancelRegistration passes a
// release callback on to its caller; a key delivery releases the id itself.
void NotificationRegistry::AcquireRequestIdLock(int64_t request_id, std::function<void()> cb) {
  // Granted at once when free, else in the thread whose release frees it.
  if (TryAcquireRequestIdLock(request_id)) {
    cb();
    return;
  }
  request_id_locker_->Acquire(nullptr, IdRange(request_id), std::move(cb));
}

void NotificationRegistry::ReleaseRequestIdLock(int64_t request_id) {
  request_id_locker_->Release(IdRange(request_id), false);
}

// Takes one range starting at 0 that contains every id handed out, so it waits for each id lock
// now held. While it is held, ReserveRequestId and AddNotification cannot lock a new id and return
// -1.
void NotificationRegistry::AcquireAllRequestIds(std::function<void()> cb) {
  auto all = std::make_shared<DisjointRangeSet>();
  all->Add(0, kAllIdsLength);
  if (request_id_locker_->TryAcquire(nullptr, all)) {
    cb();
    return;
  }
  request_id_locker_->Acquire(nullptr, all, std::move(cb));
}

void NotificationRegistry::ReleaseAllRequestIds() { request_id_locker_->Release(0, kAllIdsLength, false); }

// The caller holds spinlock_, as this reads the map. With a threshold of 3, two registered
// requests give 3 <= 3 and pass, while three give 4 <= 3 and are refused.
bool NotificationRegistry::WithinLimitLocked(const std::string& entity_name) {
  if (registry_map_.size() + 1 <= FLAGS_tolvane_client_request_threshold) return true;
  std::ostringstream names;
  names << "[";
  for (const auto& [id, state] : registry_map_) names << ", " << state->entity_name;
  names << ", " << entity_name << " ]";
  LOG(ERROR) << "Too many requests being queued by tolvane client." << "Current request: " << entity_name << "\n"
             << "All requests: " << names.str();
  return false;
}

std::pair<int64_t, NotificationRegistry::ReleaseCallback> NotificationRegistry::ReserveRequestId() {
  Holder l(&spinlock_);
  // The counter starts at 1, so the first id is 2. It is atomic because IssueRequestId in the
  // header advances it without the spin lock.
  const int64_t request_id = last_request_id_.fetch_add(1) + 1;
  CHECK(registry_map_.find(request_id) == registry_map_.end());
  if (!TryAcquireRequestIdLock(request_id)) {
    LOG(ERROR) << "Request id " << request_id << " is locked (a barrier is pending); refusing the request";
    return {-1, nullptr};
  }
  return {request_id, MakeRelease(request_id)};
}

// `state` must not be null. Unlike AddNotification, this neither validates the state nor wraps its
// callbacks. After a false return the id's lock is still held, so the release callback from
// ReserveRequestId has to run all the same.
bool NotificationRegistry::SetNotification(int64_t request_id, std::shared_ptr<RequestState> state) {
  CHECK_GT(request_id, 0) << "request_id > 0";
  Holder l(&spinlock_);
  CHECK(registry_map_.find(request_id) == registry_map_.end());
  if (!WithinLimitLocked(state->entity_name)) return false;
  registry_map_.emplace(request_id, std::move(state));
  return true;
}

std::pair<int64_t, NotificationRegistry::ReleaseCallback> NotificationRegistry::AddNotification(
    std::shared_ptr<RequestState> state) {
  // A null or invalid state ends the process; the -1 result is for the limit and for a locked id.
  CHECK(state && RequestState::Validate(*state)) << "Invalid request state";
  // Wrapping comes before the state enters the map, since from then on another thread may copy its
  // callbacks for a delivery.
  state->WrapCallbacksInMuter();
  // One hold spans the limit check and the insertion; otherwise two threads could both pass the
  // check for the last free slot.
  Holder l(&spinlock_);
  // Checked before an id is drawn, so a request over the limit uses up no id. One refused below
  // because its id is locked does use one.
  if (!WithinLimitLocked(state->entity_name)) return {-1, nullptr};
  const int64_t request_id = last_request_id_.fetch_add(1) + 1;
  CHECK(registry_map_.find(request_id) == registry_map_.end());
  if (!TryAcquireRequestIdLock(request_id)) {
    LOG(ERROR) << "Request id " << request_id << " is locked (a barrier is pending); refusing the request";
    return {-1, nullptr};
  }
  registry_map_.emplace(request_id, std::move(state));
  return {request_id, MakeRelease(request_id)};
}

// Works in two steps: the map entry goes at once, so later notifications for the id are dropped,
// and `cancel_cb` is then run under the id's lock. If the registration still holds that lock, the
// callback waits for its release.
void NotificationRegistry::CancelRegistration(int64_t request_id, CancelCallback cancel_cb) {
  std::shared_ptr<RequestState> doomed;
  Holder l(&spinlock_);
  auto it = registry_map_.find(request_id);
  if (it == registry_map_.end()) {
    LOG(WARNING) << "Trying to cancel a non-existent request " << request_id;
    return;
  }
  LOG(INFO) << "Cancelling request " << request_id << " from session " << client_->SessionId();
  // Copied because the state may already be destroyed when the queued callback needs the name.
  const std::string entity_name = it->second->entity_name;
  // A delivery may hold a second reference briefly; the state goes once it
  // lets go, outside the lock.
  doomed = std::move(it->second);
  registry_map_.erase(it);
  std::function<void()> granted = [this, request_id, entity_name, cancel_cb = std::move(cancel_cb)] {
    // The id stays locked after `cancel_cb` returns, until the receiver runs the release it is
    // given.
    cancel_cb(entity_name, MakeRelease(request_id));
  };
  muter_.Wrap(&granted);
  AcquireRequestIdLock(request_id, std::move(granted));
  l.Unlock();
  doomed.reset();
}

// The caller holds spinlock_. The returned reference keeps the state alive after the lock is
// dropped, even if a cancel erases the entry meanwhile.
std::shared_ptr<NotificationRegistry::RequestState> NotificationRegistry::FindLocked(int64_t request_id) {
  auto it = registry_map_.find(request_id);
  if (it == registry_map_.end()) {
    LOG(INFO) << "Request id " << request_id << " not found in session " << client_->SessionId()
              << ". A cancel was probably called before the " << "notification could be delivered.";
    return nullptr;
  }
  return it->second;
}

// An optional field that is present but empty gives a non-null buffer of no bytes, so receivers
// can tell it from an absent one.
NotificationRegistry::Value NotificationRegistry::MaybeBuffer(bool has, const std::string& bytes) {
  if (!has) return nullptr;
  auto buf = std::make_shared<ZeroCopyBuffer>(0);
  buf->Append(bytes);
  return buf;
}

namespace {

// The result makes DeliverNotifications abandon the reply, whereas kDropped lets it go on.
NotificationRegistry::Delivery Fault(const std::string& what, int64_t request_id) {
  LOG(ERROR) << "Dropping a notification for request " << request_id << ": " << what;
  return NotificationRegistry::Delivery::kProtocolFault;
}

}  // namespace

NotificationRegistry::Delivery NotificationRegistry::DeliverLockAcquiredNotification(
    const ClientNotification::LockAcquiredNotification& n) {
  Holder l(&spinlock_);
  auto state = FindLocked(n.request_id());
  if (!state) return Delivery::kDropped;
  if (!state->lock_acquired_cb) return Fault("lock grant for a request that is no lock request", n.request_id());
  if (n.lock_name() != state->entity_name) return Fault("lock grant names another lock", n.request_id());
  if (state->lock_acquired_notified) {
    LOG(ERROR) << "We expect lock acquired notifications to be invoked only " << "once.";
    return Delivery::kDropped;
  }
  // Set while the lock is held, so a second grant arriving on another thread sees it and is
  // dropped.
  state->lock_acquired_notified = true;
  // The callback is copied and the lock released before the call, which lets it call back into the
  // registry, for example to cancel its own request. `state` outlives the call, so its destructor
  // does not start while this callback is running.
  auto cb = state->lock_acquired_cb;
  l.Unlock();
  cb(n.request_id(), n.sequencer());
  return Delivery::kDelivered;
}

NotificationRegistry::Delivery NotificationRegistry::DeliverWatchLockNotification(
    const ClientNotification::LockWatchNotification& n) {
  Holder l(&spinlock_);
  auto state = FindLocked(n.request_id());
  if (!state) return Delivery::kDropped;
  if (!state->lock_watch_cb) return Fault("lock watch report for a request that is no lock watch", n.request_id());
  if (state->entity_name != n.lock_name()) return Fault("lock watch report names another lock", n.request_id());
  auto cb = state->lock_watch_cb;
  l.Unlock();
  cb(n.constituent_id(), n.session_id(), n.sequencer(), MaybeBuffer(n.has_data(), n.data()), n.is_exclusive(),
     n.is_acquired());
  return Delivery::kDelivered;
}

NotificationRegistry::Delivery NotificationRegistry::DeliverLockYieldNotification(
    const ClientNotification::LockYieldNotification& n) {
  Holder l(&spinlock_);
  auto state = FindLocked(n.request_id());
  if (!state) return Delivery::kDropped;
  if (!state->lock_release_request_cb) {
    return Fault("yield request for a request that is no lock request", n.request_id());
  }
  if (n.lock_name() != state->entity_name) return Fault("yield request names another lock", n.request_id());
  auto cb = std::move(state->lock_release_request_cb);
  // The holder is asked to yield at most once.
  state->lock_release_request_cb = [](int64_t) {};
  l.Unlock();
  cb(n.request_id());
  return Delivery::kDelivered;
}

NotificationRegistry::Delivery NotificationRegistry::DeliverLivenessNotification(
    const ClientNotification::NamespaceWatchNotification& n) {
  // The request id alone ties the report to its watch; no name is compared here.
  Holder l(&spinlock_);
  auto state = FindLocked(n.request_id());
  if (!state) return Delivery::kDropped;
  if (!state->liveness_watch_cb) {
    return Fault("liveness report for a request that is no liveness watch", n.request_id());
  }
  auto cb = state->liveness_watch_cb;
  l.Unlock();
  cb(n.constituent_id(), n.session_id(), MaybeBuffer(n.has_data(), n.data()), n.is_alive());
  return Delivery::kDelivered;
}

NotificationRegistry::Delivery NotificationRegistry::DeliverWatchKeyNotification(int64_t request_id, std::string key,
                                                                                 Value value, int64_t version,
                                                                                 bool acquire_request_id_lock) {
  Holder l(&spinlock_);
  auto state = FindLocked(request_id);
  if (!state) return Delivery::kDropped;
  if (!state->key_watch_cb) return Fault("key change for a request that is no key watch", request_id);
  if (key != state->entity_name) return Fault("key change names another key", request_id);
  // The value is moved into the callback, so this closure is meant to run once.
  auto deliver = [cb = state->key_watch_cb, value = std::move(value), version]() mutable {
    cb(std::move(value), version);
  };
  // The caller must already hold the id's lock. The check proves it by trying to take the lock:
  // success would mean that nobody held it, and ends the process.
  if (!acquire_request_id_lock) {
    // The watch RPC's completion still holds the id for its registration.
    CHECK(!TryAcquireRequestIdLock(request_id));
    l.Unlock();
    deliver();
    return Delivery::kDelivered;
  }
  // Releasing after the callback lets the next queued change for this id start, which keeps
  // changes to one key in order.
  std::function<void()> locked = [this, request_id, deliver = std::move(deliver)]() mutable {
    deliver();
    ReleaseRequestIdLock(request_id);
  };
  muter_.Wrap(&locked);
  AcquireRequestIdLock(request_id, std::move(locked));
  // Also returned when the change is merely queued behind the id's lock.
  return Delivery::kDelivered;
}

namespace {

// Each presence test counts as 0 or 1, so a well-formed record sums to exactly 1.
int NumPayloads(const ClientNotification& n) {
  return n.has_lock_acquired_notifications() + n.has_lock_watch_notifications() + n.has_lock_yield_notifications() +
         n.has_ns_watch_notifications() + n.has_key_watch_notification();
}

}  // namespace

bool NotificationRegistry::DeliverNotifications(const server::stub::KeepAliveResult& result,
                                                int64_t* highest_processed_id) {
  // Negative ids are rejected below, so -1 can stand for no record seen yet.
  int64_t prev = -1;
  for (const ClientNotification& n : result.client_notifications()) {
    const int64_t id = n.notification_id();
    if (id < 0 || NumPayloads(n) != 1) {
      LOG(ERROR) << "Malformed tolvane client notification " << n.ShortDebugString();
      return false;
    }
    // Applies to duplicates too: a reply must be consecutive in itself, whatever part of it was
    // processed before.
    if (prev >= 0 && id != prev + 1) {
      LOG(ERROR) << "Notification " << id << " does not follow " << prev << " in one reply";
      return false;
    }
    prev = id;
    LOG(INFO) << "Processing tolvane client notification " << id;
    // With *highest_processed_id at 5, a reply of 4, 5, 6, 7 skips the first two, applies the
    // others and leaves it at 7.
    if (id <= *highest_processed_id) {
      LOG(INFO) << "Skipping duplicate notification " << id;
      continue;
    }
    if (id != *highest_processed_id + 1) {
      LOG(ERROR) << "Notification gap: got " << id << " after " << *highest_processed_id;
      return false;
    }
    *highest_processed_id = id;
    // The id has been counted before the delivery is tried, so a dropped or faulty record is
    // treated as a duplicate if it comes again.
    Delivery d = Delivery::kDropped;
    if (n.has_lock_acquired_notifications()) {
      d = DeliverLockAcquiredNotification(n.lock_acquired_notifications());
    } else if (n.has_lock_watch_notifications()) {
      d = DeliverWatchLockNotification(n.lock_watch_notifications());
    } else if (n.has_lock_yield_notifications()) {
      d = DeliverLockYieldNotification(n.lock_yield_notifications());
    } else if (n.has_ns_watch_notifications()) {
      d = DeliverLivenessNotification(n.ns_watch_notifications());
    } else {
      // Exactly one payload is set and the other four are ruled out, so it must be the key change.
      const auto& k = n.key_watch_notification();
      LOG(INFO) << "Delivering notification for session " << client_->SessionId() << " : notification_id: " << id
                << ", Key: " << k.key() << ", Version: " << k.version() << " [" << k.value().size() << " bytes]"
                << "has_data_value : " << k.has_value();
      d = DeliverWatchKeyNotification(k.request_id(), k.key(), MaybeBuffer(k.has_value(), k.value()), k.version(),
                                      true);
    }
    if (d == Delivery::kProtocolFault) return false;
  }
  return true;
}

// Leaves out ids that are reserved but have no state registered.
size_t NotificationRegistry::NumRequests() {
  Holder l(&spinlock_);
  return registry_map_.size();
}

}  // namespace velantra::tolvane::client
