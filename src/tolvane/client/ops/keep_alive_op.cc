#include <errno.h>
#include <glog/logging.h>
#include <string.h>

#include <algorithm>

#include "tolvane/client/ops/client_ops.h"

DEFINE_int64(tolvane_client_max_keepalive_hold_time_ms, 0,
             "If set, this value is used as max_keepalive_hold_time_ms for keep-alive sent to tolvane master. Used "
             "by testing code to deal with frequent process restarts.");
DEFINE_int64(tolvane_client_master_silence_ms, 7000,
             "If set, after this long without a reply to a keep-alive the client looks the master up again, and "
             "moves its session and its requests in flight when another master serves; about the servers' "
             "mastership lease (a deployment's is 7000). 0: off.");
DEFINE_bool(tolvane_client_disable_crash_signal, false,
            "Disables the timer that kills the process when its tolvane session cannot be renewed in time.");

namespace velantra::tolvane::client {

using server::stub::KeepAliveArg;
using server::stub::KeepAliveResult;

namespace {
// How long after the session deadline the process is killed when nothing
// else has stopped it.
constexpr int64_t kCrashSignalGraceMs = 500;
// The most a failed keep-alive waits before the master is looked up again:
// a master that went away is replaced within about a lease, and a wait
// scaled to the session time-out (seconds) would keep the session and every
// op behind it on the old master long after the new one serves.
constexpr int64_t kMaxLookupSpacingMs = 500;
// A keep-alive is held only as long as this share of the session time-out
// stays left: a master that dies holding it leaves the client that much to
// find the next master, and one sent with less left (after a failover) is
// answered at once, so even a master that serves briefly renews the session.
constexpr int64_t kReserveNumerator = 2;
constexpr int64_t kReserveDenominator = 3;
}  // namespace

int64_t Client::KeepAliveOp::CrashSignalGraceMs(int64_t session_timeout_ms) {
  // The server expires a session 1.25 timeouts after it last heard from it;
  // half of that extra quarter is the most a short timeout may wait.
  return std::clamp<int64_t>(session_timeout_ms / 8, 0, kCrashSignalGraceMs);
}

Client::KeepAliveTiming Client::ComputeKeepAliveTiming(int64_t session_timeout_ms, int64_t remaining_ms) {
  const int64_t r = std::max<int64_t>(remaining_ms, 0);
  const int64_t reserve_ms = session_timeout_ms * kReserveNumerator / kReserveDenominator;
  int64_t hold = std::max<int64_t>(r - reserve_ms, 0);
  if (FLAGS_tolvane_client_max_keepalive_hold_time_ms > 0 && hold > FLAGS_tolvane_client_max_keepalive_hold_time_ms) {
    hold = FLAGS_tolvane_client_max_keepalive_hold_time_ms;
  }
  return {hold, std::max(session_timeout_ms / 10, (3 * r) / 4)};
}

int64_t Client::KeepAliveRetryDelayMs(ErrorProto_Type error, int64_t session_timeout_ms, int64_t remaining_ms) {
  switch (error) {
    case Error::kTimeout:
      return 0;
    case Error::kEncryptionRequired:
    case Error::kAuthenticationError:
      return 100;
    default:
      return std::min(kMaxLookupSpacingMs, std::max(session_timeout_ms / 10, remaining_ms / 4));
  }
}

Client::KeepAliveOp::KeepAliveOp(std::shared_ptr<const Context> context, Client* owner)
    : BaseOp(std::move(context), true), owner_(owner) {
  CHECK(runner().get() == owner_->encapsulated_component_.get())
      << "cr_.get() == owner_->encapsulated_component_.get()";
  CHECK_EQ(++owner_->num_keepalive_ops_, 1) << "Only one keepalive op can be active at any given time.";
}

Client::KeepAliveOp::~KeepAliveOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
  --owner_->num_keepalive_ops_;
  if (crash_signal_timer_) {
    PCHECK(timer_delete(*crash_signal_timer_) == 0) << "!timer_delete(*crash_signal_timerid_) ";
  }
}

// Deadlines are kept on the monotonic clock, so a wall-clock step neither
// stretches nor cuts the session.
int64_t Client::KeepAliveOp::NowMsecs() const { return owner_->clock_->MonotonicUsecs() / 1000; }

int64_t Client::KeepAliveOp::crash_signal_remaining_ms() const {
  if (!crash_signal_timer_) return -1;
  struct itimerspec left;
  PCHECK(timer_gettime(*crash_signal_timer_, &left) == 0) << "timer_gettime";
  return left.it_value.tv_sec * 1000 + left.it_value.tv_nsec / 1000000;
}

void Client::KeepAliveOp::StartImpl() {
  if (FLAGS_tolvane_test_server_session_timeout) return;
  ExtendCrashDeadline(session_renewed_at_ms_ >= 0 ? session_renewed_at_ms_ : NowMsecs());
  AcquireLockAndSendKeepAliveRpc();
}

void Client::KeepAliveOp::AcquireLockAndSendKeepAliveRpc() {
  std::function<void()> send = [this] { SendKeepAliveRpc(); };
  muter()->Wrap(&send);
  runner()->Wrap(&send, false, true, true);
  owner_->keepalive_pauser_->ExclusiveAcquire(std::move(send));
}

void Client::KeepAliveOp::SendKeepAliveRpc() {
  holds_pauser_ = true;
  CHECK(!owner_->keepalive_pauser_->TrySharedAcquire()) << "!owner_->keepalive_pauser_->TrySharedAcquire() ";
  auto arg = std::make_shared<KeepAliveArg>();
  owner_->SetSessionInfo(arg->mutable_session_info());
  arg->set_highest_processed_notification_id(owner_->highest_processed_notification_id_);
  CHECK_GT(crash_deadline_ms_.load(), 0) << "crash_deadline_ms_ > 0";
  const int64_t now = NowMsecs();
  const KeepAliveTiming timing = ComputeKeepAliveTiming(owner_->session_timeout_ms_, crash_deadline_ms_ - now);
  if (crash_deadline_ms_ - now <= 0) {
    VLOG(0) << "Session expiry elapsed. Not sending a keepalive and notifying the owner about unhealthy session.";
    SessionLost();
    return;
  }
  arg->set_max_keepalive_hold_time_ms(timing.hold_ms);
  const int32_t seq = ++sent_seq_;
  server::stub::StubDoneCb<KeepAliveResult> done = [this, seq](ErrorProto_Type error,
                                                               std::shared_ptr<std::string> detail,
                                                               std::shared_ptr<KeepAliveResult> result) {
    // A call left behind when the session moved is answered by no one.
    if (in_flight_ == seq) KeepAliveRpcDoneCb(error, detail, result);
  };
  muter()->Wrap(&done);
  runner()->Wrap(&done, false, true, true);
  VLOG(1) << "Sending KeepAliveRpc to : " << owner_->GetEndptStr();
  sent_at_ms_ = now;
  in_flight_ = seq;
  sent_incarnation_id_ = owner_->master_incarnation_id_;
  // A master that holds the keep-alive is silent too; only a lookup tells
  // a held call from a master that stopped.
  std::function<void()> moved = [this, seq] { MoveKeepAlive(seq); };
  muter()->Wrap(&moved);
  runner()->Wrap(&moved, false, true, true);
  move_cb_id_ = owner_->WhenMasterMoves(std::move(moved));
  if (FLAGS_tolvane_client_master_silence_ms > 0) WatchForSilence(seq, FLAGS_tolvane_client_master_silence_ms);
  owner_->master_stub_->KeepAlive(std::move(arg), timing.timeout_ms, std::move(done));
}

void Client::KeepAliveOp::WatchForSilence(int32_t seq, int64_t delay_ms) {
  std::function<void()> check = [this, seq] {
    if (in_flight_ != seq) return;
    std::function<void(ErrorProto_Type)> looked_up = [this, seq](ErrorProto_Type) { MoveKeepAlive(seq); };
    muter()->Wrap(&looked_up);
    runner()->Wrap(&looked_up, false, true, true);
    // Each lookup asks the next node, so a silent one holds up only one.
    owner_->DiscoverAndUpdateMasterInfo(std::move(looked_up), ++num_retries_);
    WatchForSilence(seq, std::max<int64_t>(FLAGS_tolvane_client_master_silence_ms / 2, kMaxLookupSpacingMs));
  };
  muter()->Wrap(&check);
  runner()->Wrap(&check, false, true, true);
  owner_->ed_component_->Add(std::move(check), static_cast<int>(delay_ms));
}

void Client::KeepAliveOp::MoveKeepAlive(int32_t seq) {
  if (in_flight_ != seq || owner_->master_incarnation_id_ <= sent_incarnation_id_) return;
  LOG(INFO) << "Moving the keep-alive of session " << owner_->SessionId() << " to the master of incarnation "
            << owner_->master_incarnation_id_;
  in_flight_ = 0;
  owner_->ForgetMasterMove(move_cb_id_);
  holds_pauser_ = false;
  owner_->keepalive_pauser_->Release();
  AcquireLockAndSendKeepAliveRpc();
}

void Client::KeepAliveOp::KeepAliveRpcDoneCb(ErrorProto_Type error, const std::shared_ptr<std::string>& detail,
                                             const std::shared_ptr<KeepAliveResult>& result) {
  in_flight_ = 0;
  owner_->ForgetMasterMove(move_cb_id_);
  holds_pauser_ = false;
  owner_->keepalive_pauser_->Release();
  if (error == Error::kNoError) {
    ExtendCrashDeadline(sent_at_ms_);
    owner_->DeliverNotifications(result);
    if (owner_->unhealthy_notified_.load()) {
      Finish();
      return;
    }
    AcquireLockAndSendKeepAliveRpc();
    return;
  }
  if (error == Error::kClientSessionNotFound) {
    VLOG(0) << "Client session not found.";
    SessionLost();
    return;
  }
  VLOG(0) << "Keepalive encountered error: " << Error::ToString(error, detail);
  RetryKeepAlive(KeepAliveRetryDelayMs(error, owner_->session_timeout_ms_, crash_deadline_ms_ - NowMsecs()));
}

void Client::KeepAliveOp::RetryKeepAlive(int64_t delay_ms) {
  ++num_retries_;
  std::function<void(ErrorProto_Type)> looked_up = [this](ErrorProto_Type error) {
    if (error != Error::kNoError) VLOG(0) << "GetMasterOp returned error : " << error;
    AcquireLockAndSendKeepAliveRpc();
  };
  muter()->Wrap(&looked_up);
  runner()->Wrap(&looked_up, false, true, true);
  std::function<void()> lookup = [this, looked_up] { owner_->DiscoverAndUpdateMasterInfo(looked_up, num_retries_); };
  muter()->Wrap(&lookup);
  owner_->ed_component_->Add(std::move(lookup), static_cast<int>(delay_ms));
}

void Client::KeepAliveOp::SessionLost() {
  // The pauser goes back, so a pause asked for later is not held for good.
  if (holds_pauser_) {
    holds_pauser_ = false;
    owner_->keepalive_pauser_->Release();
  }
  if (crash_alarm_id_ >= 0) owner_->ed_component_->Cancel(crash_alarm_id_);
  crash_alarm_id_ = -1;
  owner_->NotifyUnhealthySession();
  if (!finished()) Finish();
}

void Client::KeepAliveOp::ExtendCrashDeadline(int64_t renewed_at_ms) {
  crash_deadline_ms_ = renewed_at_ms + owner_->session_timeout_ms_;
  if (crash_alarm_id_ >= 0) owner_->ed_component_->Cancel(crash_alarm_id_);
  std::function<void()> alarm = [this] {
    crash_alarm_id_ = -1;
    LOG(ERROR) << "No keepalive reply within the session timeout of " << owner_->session_timeout_ms_ << " ms";
    SessionLost();
  };
  muter()->Wrap(&alarm);
  runner()->Wrap(&alarm, false, true, true);
  // A reply that took the whole timeout leaves nothing: the alarm runs at once.
  const int64_t left_ms = std::clamp<int64_t>(crash_deadline_ms_ - NowMsecs(), 0, owner_->session_timeout_ms_);
  crash_alarm_id_ = owner_->ed_component_->Add(std::move(alarm), static_cast<int>(left_ms));
  ExtendCrashSignalDeadline();
  RefreshOperationId();
}

void Client::KeepAliveOp::ExtendCrashSignalDeadline() {
  // An owner with an expiry callback handles the loss itself; in memory
  // there is no other process to protect.
  if (FLAGS_tolvane_client_disable_crash_signal || owner_->in_memory_ || owner_->session_expiry_cb_) return;
  if (!crash_signal_timer_) {
    struct sigevent sev;
    memset(&sev, 0, sizeof(sev));
    sev.sigev_notify = SIGEV_SIGNAL;
    sev.sigev_signo = SIGKILL;
    auto timer = std::make_unique<timer_t>();
    PCHECK(timer_create(CLOCK_MONOTONIC, &sev, timer.get()) == 0) << "timer_create";
    crash_signal_timer_ = std::move(timer);
  }
  // Never zero: a zero expiry would disarm the timer.
  const int64_t ms = std::max<int64_t>(
      crash_deadline_ms_ + CrashSignalGraceMs(owner_->session_timeout_ms_) - NowMsecs(), 1);
  struct itimerspec deadline;
  memset(&deadline, 0, sizeof(deadline));
  deadline.it_value.tv_sec = ms / 1000;
  deadline.it_value.tv_nsec = (ms % 1000) * 1000000;
  PCHECK(timer_settime(*crash_signal_timer_, 0, &deadline, nullptr) == 0) << "timer_settime";
}

}  // namespace velantra::tolvane::client
