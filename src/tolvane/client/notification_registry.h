// The client's table of watch and lock requests: hands out request ids,
// keeps each request's callbacks, orders registration, delivery and
// cancellation of one id through a per-id lock, and caps how many requests
// a client may hold.
#pragma once

#include <gflags/gflags_declare.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/range_set_locker.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/server/stub/tolvane.pb.h"

DECLARE_uint64(tolvane_client_request_threshold);
DECLARE_uint64(tolvane_client_key_watch_notification_delay_msecs);

namespace velantra::tolvane::client {

class NotificationRegistry {
 public:
  using Ptr = std::shared_ptr<NotificationRegistry>;
  using Value = ClientInterface::Value;
  using ReleaseCallback = std::function<void()>;
  using CancelCallback = std::function<void(const std::string& entity_name, ReleaseCallback release)>;

  // One registered request; its kind is given by which callbacks are set.
  struct RequestState {
    ~RequestState();

    std::string entity_name;
    ClientInterface::WatchLivenessCallback liveness_watch_cb;
    ClientInterface::WatchKeyCallback key_watch_cb;
    ClientInterface::WatchLockCallback lock_watch_cb;
    ClientInterface::LockAcquiredCallback lock_acquired_cb;
    bool lock_acquired_notified = false;
    ClientInterface::LockReleaseRequestCallback lock_release_request_cb;
    thread::CallbackMuter muter;

    // Whether the set callbacks make one kind of request.
    static bool Validate(const RequestState& state);
    void WrapCallbacksInMuter();
  };

  // Outcome of a delivery.
  enum class Delivery {
    kDelivered,
    // The request is gone (cancelled, or reserved and not yet registered),
    // or a repeat that is not passed on.
    kDropped,
    // The server named a request of another kind or another entity: the
    // session's notification stream cannot be trusted.
    kProtocolFault,
  };

  // `monotonic_usecs` is the clock of the per-id locks (null: the system's).
  NotificationRegistry(ClientInterface* client, std::shared_ptr<thread::ClosureRunner> runner,
                       std::function<int64_t()> monotonic_usecs = nullptr);
  ~NotificationRegistry();

  NotificationRegistry(const NotificationRegistry&) = delete;
  NotificationRegistry& operator=(const NotificationRegistry&) = delete;

  // Takes an id and holds its lock, registering nothing (key watches). Id -1
  // when the id's lock is not free (a barrier holds every id).
  std::pair<int64_t, ReleaseCallback> ReserveRequestId();
  // Registers under a reserved id. False when the client holds too many
  // requests; nothing is registered then.
  bool SetNotification(int64_t request_id, std::shared_ptr<RequestState> state);
  // Validates, mutes-wraps and registers under a new id whose lock is held
  // until the release callback runs. Id -1 (nothing registered) for an
  // invalid state, too many requests or a barrier.
  std::pair<int64_t, ReleaseCallback> AddNotification(std::shared_ptr<RequestState> state);
  // Removes the request now; `cancel_cb` runs once the id's lock is free,
  // and never for an id that is not registered.
  void CancelRegistration(int64_t request_id, CancelCallback cancel_cb);

  bool TryAcquireRequestIdLock(int64_t request_id);
  void AcquireRequestIdLock(int64_t request_id, std::function<void()> cb);
  void ReleaseRequestIdLock(int64_t request_id);
  // Every id at once (the client's barrier).
  void AcquireAllRequestIds(std::function<void()> cb);
  void ReleaseAllRequestIds();

  Delivery DeliverLockAcquiredNotification(const server::stub::ClientNotification::LockAcquiredNotification& n);
  Delivery DeliverWatchLockNotification(const server::stub::ClientNotification::LockWatchNotification& n);
  Delivery DeliverLockYieldNotification(const server::stub::ClientNotification::LockYieldNotification& n);
  Delivery DeliverLivenessNotification(const server::stub::ClientNotification::NamespaceWatchNotification& n);
  // `acquire_request_id_lock` false: the watch RPC's own value, delivered
  // while its registration still holds the id's lock.
  Delivery DeliverWatchKeyNotification(int64_t request_id, std::string key, Value value, int64_t version,
                                       bool acquire_request_id_lock);

  // Applies the notifications of one keep-alive reply in id order, skipping
  // those at or below *highest_processed_id and advancing it. False when
  // the reply breaks the protocol (a malformed record, ids out of sequence,
  // a payload that does not fit its request); the rest of the reply is
  // not applied and the caller drops the session.
  bool DeliverNotifications(const server::stub::KeepAliveResult& result, int64_t* highest_processed_id);

  // A new id of the same sequence that registers and locks nothing: the id
  // of a request that is resent under it (an increment).
  int64_t IssueRequestId() { return last_request_id_.fetch_add(1) + 1; }

  size_t NumRequests();
  int64_t last_request_id() const { return last_request_id_.load(); }

  // The bytes of an optional field as a value: null when absent.
  static Value MaybeBuffer(bool has, const std::string& bytes);

 private:
  static constexpr int64_t kAllIdsLength = 9223372036854775806;

  static thread::RangeSetLocker::RangeSetPtrConst IdRange(int64_t request_id);
  // False (and logs why) when one more request would pass the limit.
  bool WithinLimitLocked(const std::string& entity_name);
  std::shared_ptr<RequestState> FindLocked(int64_t request_id);
  ReleaseCallback MakeRelease(int64_t request_id);

  ClientInterface* client_;
  std::atomic<int64_t> last_request_id_{1};
  std::shared_ptr<thread::ClosureRunner> runner_;
  std::shared_ptr<thread::RangeSetLocker> request_id_locker_;
  thread::CallbackMuter muter_;
  thread::SpinLock spinlock_;
  std::unordered_map<int64_t, std::shared_ptr<RequestState>> registry_map_;
};

}  // namespace velantra::tolvane::client
