// The client's request methods: each wraps the caller's callback onto the
// callback thread and starts one operation for one RPC.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <unordered_set>

#include "tolvane/client/ops/client_ops.h"

// The limit is 5 MiB (5 * 1024 * 1024) and applies to the value, not to the key's name. A value of
// exactly this size is still accepted.
DEFINE_int64(tolvane_client_max_key_size_bytes, 5242880, "Maximum size of key supported for keys stored in tolvane.");
// Applies to each single increment and not to a running total: 100000 passes, 100001 is refused.
DEFINE_int64(tolvane_client_max_atomic_increment_for_metadata_id, 100000,
             "Maximum value that can be incremented for metadata_id key using tolvane client atomic increment API.");
DEFINE_bool(tolvane_client_disable_key_blacklist, false, "Disables blacklisting of unused keys.");
DEFINE_bool(tolvane_client_disable_stale_update_callback_delay, false,
            "To disable delaying delivery of callback on repeat kStale error on key update.");
// Caps the delay before its random part is chosen. With the default of 1000 and 50 ms for each
// stale answer in a row, the cap is reached at the twentieth.
DEFINE_int64(tolvane_client_key_update_max_callback_delay_ms, 1000,
             "Maximum delay for key update callback. This flag gets exercised during time of update contention on a "
             "shared key.");
DEFINE_bool(tolvane_client_inject_cas_errors, false,
            "Flag to inject CAS errors during update key operations. This is used to catch flakiness in user code.");

namespace velantra::tolvane::client {

namespace ss = server::stub;

namespace {

// The set is built on the first call, and the language guarantees that this happens once even when
// several threads get here together.
const std::unordered_set<std::string>& BlacklistedKeys() {
  static const std::unordered_set<std::string> keys{"cluster_create_status", "vendrel_cluster_config",
                                                    "vendrel_table_metadata"};
  return keys;
}

// Null becomes an empty string, so callers that must refuse null have to do it before, as
// UpdateKeyInl does with its CHECK.
std::string Bytes(const ClientInterface::Value& v) { return v ? v->MakeAccessor()->FetchString(-1) : std::string(); }

template <typename Arg, typename Result>
using Op = Client::RpcOp<Arg, Result>;

}  // namespace

// The delay grows with the number of stale answers in a row and is picked between half the cap and
// the cap, so that competing writers do not all come back at once. With n = 3 and a maximum of
// 1000 the cap is 150 and the delay lies between 75 and 150 ms; with n = 30 the cap is 1000
// instead of 1500. The product is computed in 64 bits so that a large n cannot overflow.
int32_t Client::StaleUpdateDelayMs(int32_t n, int64_t max_delay_ms, ACMRandom* random) {
  if (n < 1) return 0;
  const int32_t cap = static_cast<int32_t>(std::min<int64_t>(int64_t{n} * 50, max_delay_ms));
  return random->Uniform(cap / 2, cap);
}

// ---------------------------------------------------------------------------
// Keys.

void Client::LookupKey(const std::string& key, LookupKeyCallback done_cb) {
  CHECK(!key.empty()) << "!key.empty() ";
  CHECK(done_cb) << "done_cb ";
  auto cb = OnCallbackThread(std::move(done_cb));
  auto op = std::make_shared<Op<ss::LookupKeyArg, ss::LookupKeyResult>>(
      op_context_, this, true, true, &StubInterface::LookupKey, [key](ss::LookupKeyArg* a) { a->set_key(key); },
      [cb](auto*, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (error == Error::kNoError) {
          cb(error, NotificationRegistry::MaybeBuffer(r->has_data(), r->data()), r->current_version());
        } else if (error == Error::kNonExistent) {
          // A missing key is a regular answer: the reply still carries a version, which is passed
          // on. For the other errors the reply is not read and the version is -1.
          cb(error, nullptr, r->current_version());
        } else {
          LOG(ERROR) << "LookupKey got " << Error::ToString(error, detail);
          cb(error, nullptr, -1);
        }
        return true;
      },
      "LookupKeyOp");
  StartOp(op);
}

// Refusals that need no server go through the same wrapped callback as a real answer, so the
// caller handles one path. They are decided before a request id is issued, and nothing is sent for
// them.
void Client::UpdateKeyInl(const std::string& key, Value value, int64_t expected_version, UpdateKeyCallback done_cb,
                          CASMode cas_mode) {
  CHECK(!key.empty()) << "!key.empty() ";
  CHECK(done_cb) << "done_cb ";
  CHECK(value) << "value ";
  auto cb = OnCallbackThread(std::move(done_cb));
  if (!FLAGS_tolvane_client_disable_key_blacklist && BlacklistedKeys().count(key)) {
    LOG(ERROR) << "Cannot write to a blacklisted key " << key;
    cb(Error::kUpdateRefused);
    return;
  }
  if (value->size() > FLAGS_tolvane_client_max_key_size_bytes) {
    // Refused as too large, not as a lost compare-and-set: a caller that retries a stale CAS would loop.
    LOG(ERROR) << "key size is too large : " << value->size()
               << " Refusing the update. If this is expected, setFLAGS_tolvane_client_max_key_size_bytes to override.";
    cb(Error::kValueTooLarge);
    return;
  }
  // A client with a tenant id may not write keys; DeleteKey refuses it in the same way.
  if (!params_.tenant_id.empty()) {
    cb(Error::kUnauthorized);
    return;
  }
  // The bytes are copied now because resends need them, and so does the handler, which compares
  // them with the value at the server.
  auto bytes = std::make_shared<std::string>(Bytes(value));
  // This mode relies on the caller writing bytes that no other client would write. With ordinary
  // data, an equal value written by somebody else would be reported as our own success.
  const bool unique_data = cas_mode == kUniqueDataCAS;
  // Every resend after a lost reply carries this id, so the server answers
  // it as it answered the first attempt.
  const int64_t request_id = notification_registry_->IssueRequestId();
  auto op = std::make_shared<Op<ss::UpdateKeyArg, ss::UpdateKeyResult>>(
      op_context_, this, true, true, &StubInterface::UpdateKey,
      [key, bytes, expected_version, request_id](ss::UpdateKeyArg* a) {
        a->set_key(key);
        a->set_expected_version(expected_version);
        a->set_data(*bytes);
        a->set_request_id(request_id);
      },
      [this, key, bytes, cb, unique_data](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (error == Error::kStale && unique_data && r->has_value_at_server() && r->value_at_server() == *bytes) {
          // Nobody else writes these bytes: this is our own write.
          LOG(INFO) << "Returning kNoError even when a kStale is encountered because the value at the server "
                       "matches the one written.";
          // The write did succeed, so the run of stale answers for this key is over.
          stale_update_counts_.erase(key);
          cb(Error::kNoError);
          return true;
        }
        // This test has to come after the one for unique data, which can prove success even when
        // the server cannot. It turns kStale into kOutcomeUnknown when the answer does not account
        // for earlier attempts, so the caller is not told that its write was lost when it may have
        // been applied.
        if (error == Error::kStale && !op->answer_covers_resends(r->resend_checked())) {
          // An earlier attempt may have been applied and overwritten since.
          LOG(WARNING) << "UpdateKey of " << key << " was resent and answered " << Error::ToString(error, detail)
                       << " by a server that could not tell whether an earlier attempt was applied";
          cb(Error::kOutcomeUnknown);
          return true;
        }
        // Other errors are delivered at once and leave the count of stale answers as it was.
        if (error != Error::kNoError && error != Error::kStale) {
          LOG(ERROR) << "Unexpected error encountered " << Error::ToString(error, detail);
          cb(error);
          return true;
        }
        int32_t delay = 0;
        if (!FLAGS_tolvane_client_disable_stale_update_callback_delay) {
          if (error == Error::kStale) {
            // The count goes up before it is used, so the first stale answer already waits between
            // 25 and 50 ms with the default maximum. A success erases the entry, and the next run
            // starts again from 1.
            delay = StaleUpdateDelayMs(++stale_update_counts_[key], FLAGS_tolvane_client_key_update_max_callback_delay_ms,
                                       &random_);
          } else {
            stale_update_counts_.erase(key);
          }
        }
        // Delivers the answer and then ends the operation. It holds op as a plain pointer, which
        // is why it goes through the operation's muter before it is queued with the delay.
        std::function<void()> finish = [op, cb, error] {
          cb(error);
          op->Finish();
        };
        op->muter()->Wrap(&finish);
        op->runner()->Add(std::move(finish), delay);
        // The operation must stay open until finish has run and called Finish itself. Returning
        // true would end it while the callback is still waiting in the queue.
        return false;
      },
      "UpdateKeyOp");
  StartOp(op);
}

void Client::DeleteKey(const std::string& key, int64_t expected_version, DeleteKeyCallback done_cb) {
  CHECK(!key.empty()) << "!key.empty() ";
  CHECK(done_cb) << "done_cb ";
  auto cb = OnCallbackThread(std::move(done_cb));
  if (!params_.tenant_id.empty()) {
    cb(Error::kUnauthorized);
    return;
  }
  // Issued once, outside the function that fills the request, so that a resend repeats the same id
  // and the server can recognise it.
  const int64_t request_id = notification_registry_->IssueRequestId();
  auto op = std::make_shared<Op<ss::DeleteKeyArg, ss::DeleteKeyResult>>(
      op_context_, this, true, true, &StubInterface::DeleteKey,
      [key, expected_version, request_id](ss::DeleteKeyArg* a) {
        a->set_key(key);
        a->set_expected_version(expected_version);
        a->set_request_id(request_id);
      },
      [key, cb](auto* op, ErrorProto_Type error, const auto& detail, const auto& r) {
        // A key gone or changed after a lost reply may be our own delete, or
        // another client's.
        if ((error == Error::kNonExistent || error == Error::kStale) &&
            !op->answer_covers_resends(r->resend_checked())) {
          LOG(WARNING) << "DeleteKey of " << key << " was resent and answered " << Error::ToString(error, detail)
                       << " by a server that could not tell whether an earlier attempt was applied";
          // Replacing the error here lets the code below treat it like any other answer, and a
          // kStale that is left is a definite one.
          error = Error::kOutcomeUnknown;
        }
        if (error == Error::kStale) VLOG(1) << "Delete key failed: " << Error::ToString(error, detail);
        cb(error);
        return true;
      },
      "DeleteKeyOp");
  StartOp(op);
}

int64_t Client::WatchKey(const std::string& key, int64_t known_version, WatchKeyCallback notify_cb,
                         bool always_notify) {
  CHECK(!key.empty()) << "!key.empty() ";
  CHECK(notify_cb) << "notify_cb ";
  auto cb = OnCallbackThread(std::move(notify_cb));
  // Only the id is reserved at this point; WatchKeyInl attaches the callback to it later. That way
  // the caller gets the same kind of id whether or not the deduplicating manager sits in between.
  auto [watch_id, release] = notification_registry_->ReserveRequestId();
  if (watch_id < 0) return -1;
  if (key_watch_dedup_manager_) {
    key_watch_dedup_manager_->WatchKey(key, known_version, std::move(cb), always_notify, watch_id, release);
  } else {
    WatchKeyInl(key, known_version, std::move(cb), always_notify, watch_id, release);
  }
  LOG(INFO) << "Created watch on key " << key << " using known version " << known_version
            << ". Watch id: " << watch_id;
  // Returned without waiting for the server, so the first notification may come before or after
  // the caller has stored the id.
  return watch_id;
}

// Attaches the callback to the reserved id, asks the server for the watch and uses the reply to
// catch up on a change made before the watch existed. Without that step, a caller whose known
// version is out of date would hear nothing until the next change.
void Client::WatchKeyInl(const std::string& key, int64_t known_version, WatchKeyCallback notify_cb,
                         bool always_notify, int64_t watch_id, std::function<void()> done_cb) {
  auto state = std::make_shared<NotificationRegistry::RequestState>();
  state->entity_name = key;
  state->key_watch_cb = std::move(notify_cb);
  // If the registry does not take the state, nothing is sent. The completion callback still has to
  // run, since WatchKey uses it to pass the release of the reserved id.
  if (!notification_registry_->SetNotification(watch_id, state)) {
    if (done_cb) done_cb();
    return;
  }
  auto op = std::make_shared<Op<ss::WatchKeyArg, ss::WatchKeyResult>>(
      op_context_, this, true, true, &StubInterface::WatchKey,
      [key, watch_id](ss::WatchKeyArg* a) {
        a->set_key(key);
        a->set_request_id(watch_id);
      },
      [this, key, known_version, always_notify, watch_id](auto*, ErrorProto_Type error, const auto& detail,
                                                          const auto& r) {
        if (error != Error::kNoError && error != Error::kNotificationIdAlreadyExists) {
          LOG(ERROR) << "Unexpected error received for watchkey rpc. " << Error::ToString(error, detail);
          return true;
        }
        // A server restored from an older store is behind what we knew:
        // treat it as a reset and hand over what it has.
        if (known_version > r->current_version()) {
          LOG(WARNING) << "Known version for the key " << key << " version: " << known_version
                       << " is above the version of the key in tolvane " << r->current_version();
        } else if (!always_notify && known_version == r->current_version()) {
          // The caller already has this version. With known version 4, a server at 4 causes no
          // notification unless always_notify is set, a server at 6 does, and so does one at 3,
          // after the warning above.
          return true;
        }
        // The notification goes through the registry by watch id, because the callback was moved
        // into the registered state and this handler has no copy of it.
        notification_registry_->DeliverWatchKeyNotification(
            watch_id, key, NotificationRegistry::MaybeBuffer(r->has_data(), r->data()), r->current_version(), false);
        return true;
      },
      "WatchKeyOp");
  StartOp(op, std::move(done_cb));
}

// A watch has to be cancelled the way it was made: if the manager took it in WatchKey, the manager
// must also be the one to drop it.
void Client::CancelWatchKey(int64_t watch_id) {
  if (key_watch_dedup_manager_) {
    key_watch_dedup_manager_->CancelWatchKey(watch_id);
  } else {
    CancelWatchKeyInl(watch_id);
  }
}

// The registry returns the key stored for the id. Whatever the server answers ends the operation,
// and the release function then runs as its completion callback.
void Client::CancelWatchKeyInl(int64_t watch_id) {
  notification_registry_->CancelRegistration(
      watch_id, [this, watch_id](const std::string& key, NotificationRegistry::ReleaseCallback release) {
        auto op = std::make_shared<Op<ss::CancelWatchKeyArg, ss::CancelWatchKeyResult>>(
            op_context_, this, true, true, &StubInterface::CancelWatchKey,
            [key, watch_id](ss::CancelWatchKeyArg* a) {
              a->set_key(key);
              a->set_request_id(watch_id);
            },
            [](auto*, ErrorProto_Type, const auto&, const auto&) { return true; }, "CancelWatchKeyOp");
        StartOp(op, release);
      });
}

void Client::AtomicIncrement(const std::string& key, int64_t increment, AtomicIncrementCallback done_cb) {
  CHECK(!key.empty()) << "!key.empty() ";
  CHECK(done_cb) << "done_cb ";
  auto cb = OnCallbackThread(std::move(done_cb));
  // The limit protects this one key; increments of other keys are not bounded here. The refusal
  // happens before an id is issued, and the callback gets 0 as the value.
  if (key == node_config_->tolvane_metadata_id_key() &&
      increment > FLAGS_tolvane_client_max_atomic_increment_for_metadata_id) {
    // The metadata id space must not be burnt through by one bad caller.
    LOG(ERROR) << "Refusing an increment of " << increment << " of " << key << ": the limit is "
               << FLAGS_tolvane_client_max_atomic_increment_for_metadata_id;
    cb(Error::kUpdateRefused, 0);
    return;
  }
  // Every resend after a lost reply carries this id, so the server can tell
  // it from a new increment.
  const int64_t request_id = notification_registry_->IssueRequestId();
  auto op = std::make_shared<Op<ss::AtomicIncrementArg, ss::AtomicIncrementResult>>(
      op_context_, this, true, false, &StubInterface::AtomicIncrement,
      [key, increment, request_id](ss::AtomicIncrementArg* a) {
        a->set_key(key);
        a->set_incr(increment);
        a->set_request_id(request_id);
      },
      [this, key, increment, cb](auto*, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (error == Error::kMethodError) {
          // The server does not have this call, so the base class does the work with a lookup and
          // a versioned update. The class name must be spelled out: a plain call would come back
          // to this method and ask the same server again. The callback is already wrapped and is
          // passed on as it is.
          ClientInterface::AtomicIncrement(key, increment, cb);
          return true;
        }
        if (error != Error::kNoError) {
          LOG(ERROR) << "AtomicIncrement of " << key << " failed: " << Error::ToString(error, detail);
          cb(error, 0);
          return true;
        }
        cb(Error::kNoError, r->result());
        return true;
      },
      "AtomicIncrementOp");
  // A key that holds no counter is the caller's mistake, not the server's.
  op->set_critical_error_is_answer(true);
  StartOp(op);
}

void Client::TransformKey(const std::string& key, TransformKeyOperation_Type op_type, Value param,
                          TransformKeyCallback done_cb) {
  CHECK(!key.empty()) << "!key.empty() ";
  CHECK(done_cb) << "done_cb ";
  CHECK(param) << "params_ ";
  CHECK(op_type == TransformKeyOperation::kSetGreaterThanOrEqualTo || op_type == TransformKeyOperation::kThrowNotImplementedError)
      << "Invalid operation for TransformKey: " << TransformKeyOperation::Type_Name(op_type);
  // The parameter has to be a stored 64-bit integer. Checking its size first means that the
  // extraction below has the eight bytes it needs.
  CHECK_EQ(param->size(), 8) << "TransformKey needs an 8-byte integer parameter";
  // The request carries the number itself, while the original buffer is kept for the fallback,
  // which takes it in its stored form.
  int64_t floor = 0;
  Utils::ExtractInt64(param, &floor);
  auto cb = OnCallbackThread(std::move(done_cb));
  auto op = std::make_shared<Op<ss::TransformKeyArg, ss::TransformKeyResult>>(
      op_context_, this, true, false, &StubInterface::TransformKey,
      [key, op_type, floor](ss::TransformKeyArg* a) {
        a->set_key(key);
        a->set_operation_type(op_type);
        a->mutable_set_greater_than_or_equal_to_arg()->set_floor(floor);
      },
      [this, key, op_type, param, cb](auto*, ErrorProto_Type error, const auto& detail, const auto& r) {
        if (error == Error::kMethodError) {
          // As in AtomicIncrement, the qualified call avoids coming back here. The operation is
          // fixed, so a request for kThrowNotImplementedError also ends up raising the key to at
          // least the parameter.
          ClientInterface::TransformKey(key, TransformKeyOperation::kSetGreaterThanOrEqualTo, param, cb);
          return true;
        }
        // A success without a result is turned into an error, so that the code below does not hand
        // out a default value as if the server had computed it.
        if (error == Error::kNoError && !r->has_set_greater_than_or_equal_to_res()) error = Error::kCriticalError;
        if (error != Error::kNoError) {
          LOG(ERROR) << "TransformKey of " << key << " failed: " << Error::ToString(error, detail);
          cb(error, nullptr);
          return true;
        }
        // The number is stored in the same eight-byte form as the parameter, so callers read it
        // the same way whether it came from the server or from the fallback. For a stored 3 and a
        // parameter of 5 it holds 5.
        auto buf = std::make_shared<ZeroCopyBuffer>(0);
        Utils::StoreInt64(r->set_greater_than_or_equal_to_res().result(), buf);
        cb(Error::kNoError, buf);
        return true;
      },
      "TransformKeyOp");
  op->set_critical_error_is_answer(true);
  StartOp(op);
}

// ---------------------------------------------------------------------------
// Sessions.

void Client::CloseSession(int64_t session_id, DoneCallback done_cb) {
  if (done_cb) done_cb = OnCallbackThread(std::move(done_cb));
  if (session_id == SessionId()) {
    LOG(WARNING) << "Client trying to close its own session: " << session_id;
    // Set before the request is sent, so the mark is already there when the session ends as a
    // result of it.
    session_closed_manually_.store(true);
  }
  LOG(INFO) << "Closing session " << session_id;
  auto op = std::make_shared<Op<ss::CloseSessionArg, ss::CloseSessionResult>>(
      op_context_, this, true, true, &StubInterface::CloseSession,
      [session_id](ss::CloseSessionArg* a) { a->set_session_id_to_expire(session_id); },
      [session_id](auto*, ErrorProto_Type error, const auto& detail, const auto&) {
        // An error is logged but still ends the operation, so done_cb runs in either case and does
        // not prove that the session was closed.
        if (error != Error::kNoError) {
          LOG(WARNING) << "CloseSession of " << session_id << " answered " << Error::ToString(error, detail);
        }
        return true;
      },
      "CloseSessionOp");
  StartOp(op, done_cb);
}

void Client::FindHealthySessions(SessionIdSet session_ids, FindHealthySessionsCallback result_cb) {
  CHECK(result_cb) << "result_cb ";
  auto cb = OnCallbackThread(std::move(result_cb));
  // The request function shares this set by pointer, so the ids are not copied along with it.
  auto ids = std::make_shared<SessionIdSet>(std::move(session_ids));
  auto op = std::make_shared<Op<ss::FindHealthySessionsArg, ss::FindHealthySessionsResult>>(
      op_context_, this, true, false, &StubInterface::FindHealthySessions,
      [ids](ss::FindHealthySessionsArg* a) {
        for (int64_t id : *ids) a->add_sessions(id);
      },
      [cb](auto*, ErrorProto_Type error, const auto&, const auto& r) {
        SessionIdSet healthy;
        // The reply is read only after a success. After an error the set is empty, so the caller
        // has to look at the error before it takes a missing id to mean an unhealthy session.
        if (error == Error::kNoError) healthy.insert(r->healthy_sessions().begin(), r->healthy_sessions().end());
        cb(error, std::move(healthy));
        return true;
      },
      "FindHealthySessionsOp");
  StartOp(op);
}

}  // namespace velantra::tolvane::client
