/*
 * Shared start, retry and error handling for client operations. StartImpl runs StartWork directly
 * or once the session lock is granted. HandleCommonErrorCodes asks Decide for an action and
 * carries it out, by scheduling StartWork again, looking up the master first, reporting the
 * session or ending the process. RetryBounded is a separate path with a capped number of growing
 * delays.
 */
#include <glog/logging.h>

#include "tolvane/client/ops/client_ops.h"

namespace velantra::tolvane::client {

Client::ClientBaseOp::ClientBaseOp(std::shared_ptr<const Context> context, Client* owner, bool wait_for_session)
    : BaseOp(std::move(context), true), owner_(owner), wait_for_session_(wait_for_session) {}

// Delayed and queued callbacks capture a raw `this`, so new ones are blocked and running ones
// finished before the op goes.
Client::ClientBaseOp::~ClientBaseOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

// Depends on its arguments alone. Test mode replaces the backoff with 100 ms, so a timeout with a
// backoff of 2000 gives 100 there and 2000 otherwise.
Client::ClientBaseOp::Decision Client::ClientBaseOp::Decide(ErrorProto_Type error, bool retry_method_error,
                                                            bool test_mode, int64_t backoff_ms) {
  const int64_t delay = test_mode ? 100 : backoff_ms;
  switch (error) {
    case Error::kTransportError:
    case Error::kTimeout:
    case Error::kRetry:
    case Error::kAuthenticationError:
      return {Action::kRetry, delay};
    // The request went to a server that is no longer the master: resending
    // to the same stub would only repeat the answer.
    case Error::kIncarnationIdMismatch:
    case Error::kNotMaster:
      return {Action::kRediscover, delay};
    case Error::kClientSessionNotFound:
      return {Action::kNotifyUnhealthy, 0};
    case Error::kCriticalError:
    case Error::kClusterIdMismatch:
      return {Action::kFatal, 0};
    case Error::kMethodError:
      return retry_method_error ? Decision{Action::kRetry, delay} : Decision{Action::kNone, 0};
    // Retries without the backoff, except for the fixed test delay.
    case Error::kEncryptionRequired:
      return {Action::kRetry, test_mode ? 100 : 0};
    default:
      return {Action::kNone, 0};
  }
}

void Client::ClientBaseOp::StartImpl() {
  if (!wait_for_session_) {
    // An op that does not wait must start while the session lock is held by someone; if the lock
    // could be taken here, the process ends.
    CHECK(!owner_->session_established_lock_->TryAcquire({}, {owner_->kSessionLockId}, thread::IDSetLocker<int64_t>::kEquivalenceClass0))
        << "!owner_->session_established_lock_->TryAcquire( {}, {owner_->kSessionLockId})";
    StartWork();
    return;
  }
  std::function<void()> release = [this] {
    owner_->session_established_lock_->Release(std::vector<int64_t>{owner_->kSessionLockId},
                                               thread::IDSetLocker<int64_t>::kEquivalenceClass0);
  };
  muter()->Wrap(&release);
  // Stored before the lock is requested, so the release is in place by the time the work can run
  // and finish the op.
  post_finish_cbs_.push_back(std::move(release));
  std::function<void()> work = [this] { StartWork(); };
  muter()->Wrap(&work);
  runner()->Wrap(&work, false, true, true);
  owner_->session_established_lock_->Acquire({owner_->kSessionLockId}, {}, std::move(work), false,
                                             thread::IDSetLocker<int64_t>::kEquivalenceClass0,
                                             std::function<void()>());
}

// True means that another attempt is arranged and the caller must leave the op alone; false leaves
// the error to the caller.
bool Client::ClientBaseOp::HandleCommonErrorCodes(ErrorProto_Type error, const std::shared_ptr<std::string>& detail,
                                                  bool retry_method_error) {
  if (error < 0 || !Error::IsValid(error)) return false;
  if (error == Error::kCriticalError && critical_error_is_answer_) return false;
  const Decision d = Decide(error, retry_method_error, Utils::IsTolvaneInTestMode(), owner_->retry_backoff_ms_);
  switch (d.action) {
    case Action::kNone:
      return false;
    case Action::kFatal:
      if (error == Error::kCriticalError) LOG(FATAL) << "Critical error " << Error::ToString(error, detail);
      LOG(FATAL) << "Rpc sent to a node on a different cluster: " << Error::ToString(error, detail);
      return true;
    case Action::kNotifyUnhealthy:
      // Still returns false, so the caller also has to deal with the lost session.
      owner_->NotifyUnhealthySession();
      return false;
    case Action::kRetry:
      VLOG(0) << "Rpc encountered error: " << Error::ToString(error, detail) << ". Retrying " << GetOpName();
      Retry(d.delay_ms);
      return true;
    case Action::kRediscover: {
      VLOG(0) << "Rpc encountered error: " << Error::ToString(error, detail) << ". Looking up the master, then retrying "
              << GetOpName();
      // The lookup's own result is ignored: the op is retried after the delay either way.
      std::function<void(ErrorProto_Type)> rediscovered = [this, delay = d.delay_ms](ErrorProto_Type) {
        Retry(delay);
      };
      muter()->Wrap(&rediscovered);
      owner_->DiscoverAndUpdateMasterInfo(std::move(rediscovered), -1);
      return true;
    }
  }
  return false;
}

// Reruns StartWork and not StartImpl, so the session lock is not requested again.
void Client::ClientBaseOp::Retry(int64_t delay_ms) {
  std::function<void()> work = [this] { StartWork(); };
  muter()->Wrap(&work);
  owner_->ed_component_->Add(std::move(work), static_cast<int>(delay_ms));
}

bool Client::ClientBaseOp::RetryBounded(ErrorProto_Type error, const std::shared_ptr<std::string>& detail) {
  if (bounded_retries_ >= kMaxBoundedRetries) {
    LOG(ERROR) << GetOpName() << " giving up after " << bounded_retries_ << " retries: " << Error::ToString(error, detail);
    return false;
  }
  // The shift uses the count before it is raised, so the delay doubles from the base: 100, 200,
  // 400 ms in test mode, for as long as the cap allows.
  const int64_t delay = (Utils::IsTolvaneInTestMode() ? 100 : owner_->retry_backoff_ms_) << bounded_retries_;
  ++bounded_retries_;
  LOG(WARNING) << GetOpName() << " got " << Error::ToString(error, detail) << "; retry " << bounded_retries_
               << " in " << delay << " ms";
  Retry(delay);
  return true;
}

}  // namespace velantra::tolvane::client
