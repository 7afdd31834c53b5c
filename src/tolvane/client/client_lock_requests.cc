// Lock, liveness and op-clock requests. Their callbacks carry no error:
// transient errors are retried without limit, an unexpected answer (such
// as kCriticalError) a few times with back-off, after which the callback
// gets an empty result.
#include <glog/logging.h>

#include "tolvane/client/ops/client_ops.h"

namespace velantra::tolvane::client {

namespace ss = server::stub;

namespace {

// Each operation below takes a function that fills the request and a handler for the answer. A
// handler returning true ends the operation; false leaves it open, as when another attempt has
// been arranged. The fill functions only read their captures, so running one again gives the same
// request.
template <typename Arg, typename Result>
using Op = Client::RpcOp<Arg, Result>;

// A null value comes back as an empty string. Callers that must keep the two apart test for null
// first, as AcquireLock and RegisterLiveness do.
std::string Bytes(const ClientInterface::Value& v) { return v ? v->MakeAccessor()->FetchString(-1) : std::string(); }

// Accepts the expected errors; retries others a bounded number of times.
// True when the operation is done.
template <typename O>
bool AcceptOrRetry(O* op, ErrorProto_Type error, const std::shared_ptr<std::string>& detail,
                   std::initializer_list<ErrorProto_Type> accepted) {
  for (ErrorProto_Type a : accepted) {
    if (error == a) return true;
  }
  // RetryBounded returns true when it has arranged another attempt, so the operation is not done.
  // Once the attempts are used up this function returns true with the error still set. A handler
  // that delivers a result must therefore look at the error again before it reads the reply.
  if (op->RetryBounded(error, detail)) return false;
  return true;
}

// Marks a critical error as an answer, so that it reaches the handler and the bounded retries of
// AcceptOrRetry. It returns the same operation so that it can wrap the construction, which puts
// the setting in place before StartOp.
template <typename O>
std::shared_ptr<O> Tolerant(std::shared_ptr<O> op) {
  op->set_critical_error_is_answer(true);
  return op;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks.

int64_t Client::AcquireLock(int64_t constituent_id, bool is_exclusive, const std::string& lock_name, bool force,
                            LockAcquiredCallback acquired_cb, LockReleaseRequestCallback release_request_cb,
                            Value data, bool persistent, const LockPriorityParam& priority_param) {
  // A failed CHECK ends the process, so an empty name, a negative id or a missing callback is a
  // programming error and is not reported through a callback.
  CHECK(!lock_name.empty()) << "!key.empty() ";
  CHECK_GE(constituent_id, 0) << "constituent_id >= 0";
  CHECK(acquired_cb) << "acquired_cb ";
  CHECK(release_request_cb) << "release_request_cb ";
  // Both callbacks are in the registry before the request is sent, so a grant that overtakes the
  // reply to the request still finds them. The reply handler below never calls acquired_cb itself.
  auto state = std::make_shared<NotificationRegistry::RequestState>();
  state->entity_name = lock_name;
  state->lock_acquired_cb = OnCallbackThread(std::move(acquired_cb));
  state->lock_release_request_cb = OnCallbackThread(std::move(release_request_cb));
  auto [request_id, release] = notification_registry_->AddNotification(state);
  // A negative id means that nothing was registered: no request is sent, and the caller learns it
  // from the -1 alone.
  if (request_id < 0) return -1;
  // The data is copied once into a shared string, and the request function holds just a pointer to
  // it. Null stays null, so the request's data field is left unset instead of being sent as empty.
  auto bytes = data ? std::make_shared<std::string>(Bytes(data)) : nullptr;
  auto op = Tolerant(std::make_shared<Op<ss::AcquireLockArg, ss::AcquireLockResult>>(
      op_context_, this, true, true, &StubInterface::AcquireLock,
      [=, this, request_id = request_id](ss::AcquireLockArg* a) {
        a->set_constituent_id(constituent_id);
        a->set_is_exclusive(is_exclusive);
        a->set_lock_name(lock_name);
        a->set_force(force);
        a->set_request_id(request_id);
        if (bytes) a->set_data(*bytes);
        a->set_persistent(persistent);
        a->set_node_id(node_id_);
        a->set_avoid_holder_of_lock(priority_param.avoid_holder_of_lock);
        a->set_can_crash(priority_param.can_crash);
        a->set_priority_type(priority_param.priority_type);
      },
      [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
        // A retried request the server already recorded counts as success.
        return AcceptOrRetry(op, error, detail, {Error::kNoError, Error::kNotificationIdAlreadyExists});
      },
      "AcquireLockOp"));
  // The release function goes along as the completion callback, so the registration is released
  // when the operation ends and not when this method returns.
  StartOp(op, release);
  // The id is returned without waiting for the server. It identifies the request for ReleaseLock
  // and does not mean that the lock is held.
  return request_id;
}

// The caller gives only the id; the registry supplies the lock name, stored as entity_name by
// AcquireLock, and the release function to run once the request has finished.
void Client::ReleaseLock(int64_t request_id) {
  notification_registry_->CancelRegistration(
      request_id, [this, request_id](const std::string& lock_name, NotificationRegistry::ReleaseCallback release) {
        auto op = Tolerant(std::make_shared<Op<ss::ReleaseLockArg, ss::ReleaseLockResult>>(
            op_context_, this, true, true, &StubInterface::ReleaseLock,
            [lock_name, request_id](ss::ReleaseLockArg* a) {
              a->set_lock_name(lock_name);
              a->set_request_id(request_id);
            },
            [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
              // If the server no longer knows the request there is nothing left to release, as
              // when a first attempt was applied but its reply was lost. Treating that as an error
              // would cause pointless retries.
              return AcceptOrRetry(op, error, detail, {Error::kNoError, Error::kRequestIdNotFound});
            },
            "ReleaseLockOp"));
        StartOp(op, release);
      });
}

void Client::FetchLockHolders(const std::string& lock_name, FetchLockHoldersCallback fetch_cb) {
  CHECK(!lock_name.empty()) << "!key.empty() ";
  CHECK(fetch_cb) << "fetch_cb ";
  auto cb = OnCallbackThread(std::move(fetch_cb));
  auto op = Tolerant(std::make_shared<Op<ss::FetchLockHoldersArg, ss::FetchLockHoldersResult>>(
      op_context_, this, true, true, &StubInterface::FetchLockHolders,
      [lock_name](ss::FetchLockHoldersArg* a) { a->set_lock_name(lock_name); },
      [cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (!AcceptOrRetry(op, error, detail, {Error::kNoError})) return false;
        // The list is created before the error is looked at, so the callback gets a valid pointer
        // even after the retries have run out.
        auto holders = std::make_shared<LockHolderList>();
        if (error == Error::kNoError) {
          for (const auto& h : r->lock_holders()) {
            holders->emplace_back(h.constituent_id(), h.session_id(), h.sequencer(),
                                  NotificationRegistry::MaybeBuffer(h.has_data(), h.data()));
          }
        }
        // The error test comes first, so the reply is not read after a failure. A failed fetch
        // thus looks like a lock without holders: an empty list and false.
        cb(holders, error == Error::kNoError && r->is_exclusive());
        return true;
      },
      "FetchLockHoldersOp"));
  StartOp(op);
}

// Registers the callback first and then asks the server for the watch, in the same order as
// AcquireLock. The returned id is the one CancelWatchLock expects, and -1 means that no watch was
// set up and done_cb will not run.
int64_t Client::WatchLock(const std::string& lock_name, WatchLockCallback notify_cb, DoneCallback done_cb) {
  CHECK(!lock_name.empty()) << "!key.empty() ";
  CHECK(notify_cb) << "notify_cb ";
  auto state = std::make_shared<NotificationRegistry::RequestState>();
  state->entity_name = lock_name;
  state->lock_watch_cb = OnCallbackThread(std::move(notify_cb));
  auto [watch_id, release] = notification_registry_->AddNotification(state);
  if (watch_id < 0) return -1;
  // A missing done_cb stays empty instead of being wrapped, because it is tested again when the
  // operation completes.
  if (done_cb) done_cb = OnCallbackThread(std::move(done_cb));
  auto op = Tolerant(std::make_shared<Op<ss::WatchLockArg, ss::WatchLockResult>>(
      op_context_, this, true, true, &StubInterface::WatchLock,
      [lock_name, watch_id = watch_id](ss::WatchLockArg* a) {
        a->set_lock_name(lock_name);
        a->set_request_id(watch_id);
      },
      [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
        // A resend of a watch that the server already holds is answered with
        // kNotificationIdAlreadyExists, and the watch is then in place just as after kNoError.
        return AcceptOrRetry(op, error, detail, {Error::kNoError, Error::kNotificationIdAlreadyExists});
      },
      "WatchLockOp"));
  StartOp(op, [release = release, done_cb] {
    // The registration is released before the caller is told. This also runs when the retries were
    // used up, so done_cb says that the request is over, not that the watch was accepted.
    release();
    if (done_cb) done_cb();
  });
  return watch_id;
}

// Works like ReleaseLock: the registry turns the id back into the lock name, and a request unknown
// to the server counts as cancelled.
void Client::CancelWatchLock(int64_t watch_id) {
  notification_registry_->CancelRegistration(
      watch_id, [this, watch_id](const std::string& lock_name, NotificationRegistry::ReleaseCallback release) {
        auto op = Tolerant(std::make_shared<Op<ss::CancelWatchLockArg, ss::CancelWatchLockResult>>(
            op_context_, this, true, true, &StubInterface::CancelWatchLock,
            [lock_name, watch_id](ss::CancelWatchLockArg* a) {
              a->set_lock_name(lock_name);
              a->set_request_id(watch_id);
            },
            [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
              return AcceptOrRetry(op, error, detail, {Error::kNoError, Error::kRequestIdNotFound});
            },
            "CancelWatchLockOp"));
        StartOp(op, release);
      });
}

// ---------------------------------------------------------------------------
// Liveness.

void Client::RegisterLiveness(const std::string& ns, int64_t constituent_id, Value data,
                              RegisterLivenessCallback done_cb, bool is_reregister, bool persist_constituent_stats) {
  CHECK(!ns.empty()) << "!ns.empty() ";
  CHECK_GE(constituent_id, 0) << "constituent_id >= 0";
  if (done_cb) done_cb = OnCallbackThread(std::move(done_cb));
  // The same distinction as in AcquireLock: null data leaves the field unset, while an empty
  // buffer is sent as empty data.
  auto bytes = data ? std::make_shared<std::string>(Bytes(data)) : nullptr;
  auto op = Tolerant(std::make_shared<Op<ss::RegisterLivenessArg, ss::RegisterLivenessResult>>(
      op_context_, this, true, true, &StubInterface::RegisterLiveness,
      [=](ss::RegisterLivenessArg* a) {
        a->set_name_space(ns);
        a->set_constituent_id(constituent_id);
        if (bytes) a->set_data(*bytes);
        a->set_is_reregister(is_reregister);
        a->set_persist_constituent_stats(persist_constituent_stats);
      },
      [done_cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (!AcceptOrRetry(op, error, detail, {Error::kNoError})) return false;
        // True needs both a successful request and an earlier registration: a prior session id of
        // 7 gives true, -1 gives false. A request that failed for good also gives false, so false
        // does not prove that there was no earlier registration.
        if (done_cb) done_cb(error == Error::kNoError && r->prior_registration_session_id() >= 0);
        return true;
      },
      "RegisterLivenessOp"));
  StartOp(op);
}

// Follows WatchLock step by step, with the name space as the registered entity and
// liveness_watch_cb as the callback the registry calls. A return of -1 again means that nothing
// was sent.
int64_t Client::WatchLiveness(const std::string& ns, WatchLivenessCallback notify_cb, DoneCallback done_cb) {
  CHECK(!ns.empty()) << "!ns.empty() ";
  CHECK(notify_cb) << "notify_cb ";
  auto state = std::make_shared<NotificationRegistry::RequestState>();
  state->entity_name = ns;
  state->liveness_watch_cb = OnCallbackThread(std::move(notify_cb));
  auto [watch_id, release] = notification_registry_->AddNotification(state);
  if (watch_id < 0) return -1;
  if (done_cb) done_cb = OnCallbackThread(std::move(done_cb));
  auto op = Tolerant(std::make_shared<Op<ss::WatchLivenessArg, ss::WatchLivenessResult>>(
      op_context_, this, true, true, &StubInterface::WatchLiveness,
      [ns, watch_id = watch_id](ss::WatchLivenessArg* a) {
        a->set_name_space(ns);
        a->set_request_id(watch_id);
      },
      [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
        return AcceptOrRetry(op, error, detail, {Error::kNoError, Error::kNotificationIdAlreadyExists});
      },
      "WatchLivenessOp"));
  StartOp(op, [release = release, done_cb] {
    // As for lock watches, the release comes before done_cb, and both run whatever the final
    // answer was.
    release();
    if (done_cb) done_cb();
  });
  return watch_id;
}

// The registry hands back the name space that WatchLiveness stored under this id, so the caller
// does not have to remember it.
void Client::CancelWatchLiveness(int64_t watch_id) {
  notification_registry_->CancelRegistration(
      watch_id, [this, watch_id](const std::string& ns, NotificationRegistry::ReleaseCallback release) {
        auto op = Tolerant(std::make_shared<Op<ss::CancelWatchLivenessArg, ss::CancelWatchLivenessResult>>(
            op_context_, this, true, true, &StubInterface::CancelWatchLiveness,
            [ns, watch_id](ss::CancelWatchLivenessArg* a) {
              a->set_name_space(ns);
              a->set_request_id(watch_id);
            },
            [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
              return AcceptOrRetry(op, error, detail, {Error::kNoError, Error::kRequestIdNotFound});
            },
            "CancelWatchLivenessOp"));
        StartOp(op, release);
      });
}

// Fetches one portion of the live constituents. The cookie sent says where to go on, and the
// callback receives the next one together with the list.
void Client::FetchLive(const std::string& ns, int64_t cookie, FetchLiveCallback fetch_cb) {
  CHECK(!ns.empty()) << "!ns.empty() ";
  CHECK(fetch_cb) << "fetch_cb ";
  auto cb = OnCallbackThread(std::move(fetch_cb));
  auto op = Tolerant(std::make_shared<Op<ss::FetchLiveArg, ss::FetchLiveResult>>(
      op_context_, this, true, true, &StubInterface::FetchLive,
      [ns, cookie](ss::FetchLiveArg* a) {
        a->set_name_space(ns);
        a->set_cookie(cookie);
      },
      [cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (!AcceptOrRetry(op, error, detail, {Error::kNoError})) return false;
        auto live = std::make_shared<LiveConstituentList>();
        if (error != Error::kNoError) {
          // A fetch that failed for good is reported as cookie -1 with an empty list. The list is
          // never null, so callers may walk it without a test, but they need the cookie to notice
          // the failure.
          cb(-1, live);
          return true;
        }
        for (const auto& c : r->constituents()) {
          live->emplace_back(c.constituent_id(), c.session_id(), NotificationRegistry::MaybeBuffer(c.has_data(), c.data()));
        }
        cb(r->next_cookie(), live);
        return true;
      },
      "FetchLiveOp"));
  StartOp(op);
}

void Client::LookupConstituentHealth(const std::string& ns, int64_t constituent_id,
                                     ConstituentHealthCallback done_cb) {
  CHECK(!ns.empty()) << "!ns.empty() ";
  CHECK(done_cb) << "done_cb ";
  auto cb = OnCallbackThread(std::move(done_cb));
  auto op = Tolerant(std::make_shared<Op<ss::LookupConstituentHealthArg, ss::LookupConstituentHealthResult>>(
      op_context_, this, true, true, &StubInterface::LookupConstituentHealth,
      [ns, constituent_id](ss::LookupConstituentHealthArg* a) {
        a->set_name_space(ns);
        a->set_constituent_id(constituent_id);
      },
      [cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (!AcceptOrRetry(op, error, detail, {Error::kNoError})) return false;
        if (error != Error::kNoError) {
          // After a final failure the callback gets session -1, no data and not alive. This has to
          // be read as "unknown", since the server may never have answered for this constituent.
          cb(-1, nullptr, false);
        } else {
          // The session id is -1 here too when the reply has none, so -1 alone does not tell a
          // failed lookup from a constituent without a session.
          cb(r->has_session_id() ? r->session_id() : -1, NotificationRegistry::MaybeBuffer(r->has_data(), r->data()),
             r->is_alive());
        }
        return true;
      },
      "LookupConstituentHealthOp"));
  StartOp(op);
}

void Client::LookupConstituentStats(const std::string& ns, std::vector<int64_t> constituent_ids,
                                    ConstituentStatsCallback done_cb) {
  CHECK(!ns.empty()) << "!ns.empty() ";
  CHECK(!constituent_ids.empty()) << "!constituent_ids.empty() ";
  CHECK(done_cb) << "done_cb ";
  auto cb = OnCallbackThread(std::move(done_cb));
  // The ids move into a shared vector, so copies of the request function share one list instead of
  // copying it.
  auto ids = std::make_shared<std::vector<int64_t>>(std::move(constituent_ids));
  auto op = Tolerant(std::make_shared<Op<ss::LookupConstituentStatsArg, ss::LookupConstituentStatsResult>>(
      op_context_, this, true, true, &StubInterface::LookupConstituentStats,
      [ns, ids](ss::LookupConstituentStatsArg* a) {
        a->set_name_space(ns);
        for (int64_t id : *ids) a->add_constituent_ids(id);
      },
      [cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        // The time limit is tested first: once it has passed, AcceptOrRetry is skipped and no
        // further attempt is arranged. The error is still set then, so the callback gets an empty
        // vector. The factor 1100 in the limit turns milliseconds into microseconds and adds a
        // tenth: a session time-out of 10000 ms gives 11000000 microseconds, or 11 seconds.
        if (!op->past_give_up() && !AcceptOrRetry(op, error, detail, {Error::kNoError})) return false;
        std::vector<std::shared_ptr<ConstituentStatsProto>> stats;
        if (error == Error::kNoError) {
          for (const auto& s : r->constituent_stats()) stats.push_back(std::make_shared<ConstituentStatsProto>(s));
        }
        cb(std::move(stats));
        return true;
      },
      "LookupConstituentStatsOp"));
  // Statistics are advisory: a master that cannot answer for 1.1 session
  // time-outs gets an empty answer instead of an endless wait.
  op->set_give_up_usecs(clock_->WallUsecs() + session_timeout_ms_ * 1100);
  StartOp(op);
}

// ---------------------------------------------------------------------------
// Op clocks.

void Client::RecordLatestContiguousCompletedOpClock(const OpClock& op_clock, DoneCallback done_cb) {
  // Zero is valid in all three fields. A negative value in any of them ends the process with the
  // clock printed.
  CHECK(op_clock.constituent_id() >= 0 && op_clock.incarnation_id() >= 0 && op_clock.operation_id() >= 0)
      << "Negative field in op clock " << op_clock.ShortDebugString();
  if (done_cb) done_cb = OnCallbackThread(std::move(done_cb));
  auto op = Tolerant(std::make_shared<Op<ss::RecordOpClockArg, ss::RecordOpClockResult>>(
      op_context_, this, true, true, &StubInterface::RecordOpClock,
      [op_clock](ss::RecordOpClockArg* a) { *a->mutable_op_clock() = op_clock; },
      [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
        return AcceptOrRetry(op, error, detail, {Error::kNoError});
      },
      "RecordOpClockOp"));
  // The callback carries no result and also runs after the retries were used up, so it does not
  // prove that the clock was recorded.
  StartOp(op, done_cb);
}

// There is no callback, so the caller cannot learn when the removal took effect or whether it did.
void Client::RemoveLatestContiguousCompletedOpClock(int64_t constituent_id) {
  CHECK_GE(constituent_id, 0) << "constituent_id >= 0";
  auto op = Tolerant(std::make_shared<Op<ss::RemoveOpClockArg, ss::RemoveOpClockResult>>(
      op_context_, this, true, true, &StubInterface::RemoveOpClock,
      [constituent_id](ss::RemoveOpClockArg* a) { a->set_constituent_id(constituent_id); },
      [](auto* op, ErrorProto_Type error, const auto& detail, const auto&) {
        return AcceptOrRetry(op, error, detail, {Error::kNoError});
      },
      "RemoveOpClockOp"));
  StartOp(op);
}

namespace {

// Shared by both op clock fetches and a template because their reply types differ. After an error
// the reply is not touched: the callback gets cookie -1 and an empty list, never a null one.
template <typename R>
void DeliverOpClocks(const ClientInterface::FetchOpClocksCallback& cb, ErrorProto_Type error, const R& r) {
  auto clocks = std::make_shared<ClientInterface::OpClockList>();
  if (error != Error::kNoError) {
    cb(-1, clocks);
    return;
  }
  for (const auto& c : r->op_clocks()) clocks->push_back(c);
  cb(r->next_cookie(), clocks);
}

}  // namespace

void Client::FetchLatestContiguousCompletedOpClocks(int64_t cookie, FetchOpClocksCallback fetch_cb) {
  CHECK(fetch_cb) << "fetch_cb ";
  // The -1 that DeliverOpClocks hands out after a failure must not be passed back in as a cookie,
  // since it would end the process here.
  CHECK_GE(cookie, 0) << "cookie >= 0";
  auto cb = OnCallbackThread(std::move(fetch_cb));
  auto op = Tolerant(std::make_shared<Op<ss::FetchOpClocksArg, ss::FetchOpClocksResult>>(
      op_context_, this, true, true, &StubInterface::FetchOpClocks,
      [cookie](ss::FetchOpClocksArg* a) { a->set_cookie(cookie); },
      [cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (!AcceptOrRetry(op, error, detail, {Error::kNoError})) return false;
        DeliverOpClocks(cb, error, r);
        return true;
      },
      "FetchOpClocksOp"));
  StartOp(op);
}

void Client::FetchCachedCompletedOpClocksOlderThan(int64_t cookie, int64_t duration_secs,
                                                   FetchOpClocksCallback fetch_cb) {
  // Below one second the request goes to the uncached fetch. This happens before the callback is
  // wrapped, because that method does its own wrapping and its own checks; wrapping first would do
  // it twice.
  if (duration_secs < 1) {
    FetchLatestContiguousCompletedOpClocks(cookie, std::move(fetch_cb));
    return;
  }
  CHECK(fetch_cb) << "fetch_cb ";
  CHECK_GE(cookie, 0) << "cookie >= 0";
  auto cb = OnCallbackThread(std::move(fetch_cb));
  auto op = Tolerant(std::make_shared<Op<ss::FetchCachedOpClocksArg, ss::FetchCachedOpClocksResult>>(
      op_context_, this, true, false, &StubInterface::FetchCachedOpClocks,
      [cookie, duration_secs](ss::FetchCachedOpClocksArg* a) {
        a->set_cookie(cookie);
        a->set_duration_secs(duration_secs);
      },
      [cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        // A server without the cached variant has no older snapshot to give.
        if (error == Error::kMethodError) {
          // Answered before AcceptOrRetry sees the error, which would otherwise spend its retries
          // on a call the server does not have. The result looks the same as any other failed
          // fetch.
          cb(-1, std::make_shared<OpClockList>());
          return true;
        }
        if (!AcceptOrRetry(op, error, detail, {Error::kNoError})) return false;
        DeliverOpClocks(cb, error, r);
        return true;
      },
      "FetchCachedOpClocksOp"));
  StartOp(op);
}

}  // namespace velantra::tolvane::client
