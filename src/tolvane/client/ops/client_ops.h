// The operations of the coordination client: the common base of the
// per-RPC operations with its error policy, the generic one-RPC operation,
// and the session operations (master lookup, establishment, keep-alive).
#pragma once

#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "open_util/base/walltime.h"
#include "tolvane/base/error.h"
#include "tolvane/base/utils.h"
#include "tolvane/client/client.h"

namespace velantra::tolvane::client {

class Client::ClientBaseOp : public misc::BaseOp {
 public:
  enum class Action {
    kNone,         // the operation handles the outcome
    kRetry,        // resend after the delay
    kRediscover,   // look the master up again, then resend after the delay
    kNotifyUnhealthy,
    kFatal,
  };
  struct Decision {
    Action action;
    int64_t delay_ms;
  };
  // What the common handling does with `error`.
  static Decision Decide(ErrorProto_Type error, bool retry_method_error, bool test_mode, int64_t backoff_ms);

  ~ClientBaseOp() override;

 protected:
  ClientBaseOp(std::shared_ptr<const Context> context, Client* owner, bool wait_for_session);

  void StartImpl() final;
  // Builds and sends the request; runs again for every retry.
  virtual void StartWork() = 0;

  // True when the error was taken care of (a retry is scheduled); the
  // caller then returns. kClientSessionNotFound reports the lost session
  // and yields false, so the operation finishes with the error.
  bool HandleCommonErrorCodes(ErrorProto_Type error, const std::shared_ptr<std::string>& detail,
                              bool retry_method_error);
  void Retry(int64_t delay_ms);
  // A bounded retry with doubling back-off for answers the operation does
  // not expect; false once the attempts are used up.
  bool RetryBounded(ErrorProto_Type error, const std::shared_ptr<std::string>& detail);

  Client* owner_;
  const bool wait_for_session_;
  // kCriticalError is an answer of this operation, not a reason to stop.
  bool critical_error_is_answer_ = false;
  int32_t bounded_retries_ = 0;

 public:
  static constexpr int32_t kMaxBoundedRetries = 5;
};

// One RPC of the coordination protocol as an operation: `build` fills the
// request for every attempt, `handle` takes the outcomes the common
// handling leaves and returns true when the operation is done.
template <typename Arg, typename Result>
class Client::RpcOp : public Client::ClientBaseOp {
 public:
  using Method = void (StubInterface::*)(std::shared_ptr<const Arg>, server::stub::StubDoneCb<Result>);
  using Build = std::function<void(Arg*)>;
  using Handle =
      std::function<bool(RpcOp*, ErrorProto_Type, const std::shared_ptr<std::string>&, const std::shared_ptr<Result>&)>;

  RpcOp(std::shared_ptr<const Context> context, Client* owner, bool wait_for_session, bool retry_method_error,
        Method method, Build build, Handle handle, std::string name)
      : ClientBaseOp(std::move(context), owner, wait_for_session),
        retry_method_error_(retry_method_error),
        method_(method),
        build_(std::move(build)),
        handle_(std::move(handle)),
        name_(std::move(name)) {}

  // An op ends holding a slot only when the client's ops are destroyed
  // with it: nothing is handed on then.
  ~RpcOp() override {
    if (holds_slot_) --owner_->requests_on_wire_;
  }

  void set_critical_error_is_answer(bool v) { critical_error_is_answer_ = v; }
  // After this wall-clock time an error is the operation's answer: it is
  // handed to `handle` instead of being retried.
  void set_give_up_usecs(int64_t usecs) { give_up_usecs_ = usecs; }
  bool past_give_up() const { return give_up_usecs_ > 0 && owner_->clock_->WallUsecs() > give_up_usecs_; }
  // Whether an earlier attempt may have reached the server and lost its
  // reply (a time-out or transport error); a write then checks whether its
  // own effect is what it finds.
  bool maybe_applied_before() const { return maybe_applied_before_; }
  // Whether every attempt went in one session: a server's record of the
  // session's applied requests then covers all of them.
  bool one_session() const { return !session_changed_; }
  // Whether the answer holds for the earlier attempts too: none may have
  // been applied, or the server checked the request id (`checked`) in the
  // session they all went in.
  bool answer_covers_resends(bool checked) const { return !maybe_applied_before_ || (checked && one_session()); }
  int32_t attempts() const { return attempts_; }
  Client* owner() const { return owner_; }
  using ClientBaseOp::Retry;
  using ClientBaseOp::RetryBounded;

 protected:
  std::string GetOpNameSuffix() const override { return name_; }

  void StartWork() override {
    if (!owner_->master_stub_) {
      Retry(owner_->retry_backoff_ms_);
      return;
    }
    if (!holds_slot_) {
      std::function<void()> send = [this] {
        holds_slot_ = true;
        StartWork();
      };
      if (!owner_->TakeRequestSlot(alive_, std::move(send))) return;
      holds_slot_ = true;
    }
    auto arg = std::make_shared<Arg>();
    owner_->SetSessionInfo(arg->mutable_session_info());
    const int64_t session_id = arg->session_info().session_id();
    if (attempts_ == 0) {
      first_session_id_ = session_id;
    } else if (session_id != first_session_id_) {
      session_changed_ = true;
    }
    if (build_) build_(arg.get());
    const int32_t attempt = ++attempts_;
    in_flight_ = attempt;
    server::stub::StubDoneCb<Result> done = [this, attempt](ErrorProto_Type error, std::shared_ptr<std::string> detail,
                                                            std::shared_ptr<Result> result) {
      if (in_flight_ != attempt) return;  // given up when the master moved
      Done(error, detail, result);
    };
    muter()->Wrap(&done);
    runner()->Wrap(&done, false, true, true);
    // A master that went silent and was replaced answers late or never: the
    // attempt ends as a time-out once the session has moved, and the
    // time-out's own rules decide what follows.
    std::function<void()> moved = [this, attempt] {
      if (in_flight_ != attempt) return;
      move_cb_id_ = 0;
      Done(Error::kTimeout, std::make_shared<std::string>("the master was replaced"), nullptr);
    };
    muter()->Wrap(&moved);
    runner()->Wrap(&moved, false, true, true);
    move_cb_id_ = owner_->WhenMasterMoves(std::move(moved));
    ((*owner_->master_stub_).*method_)(std::move(arg), std::move(done));
  }

 private:
  void Done(ErrorProto_Type error, const std::shared_ptr<std::string>& detail, const std::shared_ptr<Result>& result) {
    in_flight_ = 0;
    if (holds_slot_) {
      holds_slot_ = false;
      owner_->ReturnRequestSlot();
    }
    if (move_cb_id_ != 0) owner_->ForgetMasterMove(move_cb_id_);
    move_cb_id_ = 0;
    if (error == Error::kTimeout || error == Error::kTransportError) maybe_applied_before_ = true;
    if (error != Error::kNoError && past_give_up()) {
      LOG(WARNING) << GetOpName() << " giving up: " << Error::ToString(error, detail);
    } else if (HandleCommonErrorCodes(error, detail, retry_method_error_)) {
      return;
    }
    if (handle_(this, error, detail, result ? result : std::make_shared<Result>())) Finish();
  }

  const bool retry_method_error_;
  const Method method_;
  const Build build_;
  const Handle handle_;
  const std::string name_;
  bool maybe_applied_before_ = false;
  int64_t first_session_id_ = -1;
  bool session_changed_ = false;
  int32_t attempts_ = 0;
  // The attempt whose reply is awaited (0: none), and its entry among the
  // client's master-move calls.
  int32_t in_flight_ = 0;
  int64_t move_cb_id_ = 0;
  int64_t give_up_usecs_ = 0;
  // One of the client's request slots is held while an attempt is on the
  // wire; `alive_` tells the client's wait list that this op still lives.
  bool holds_slot_ = false;
  const std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Asks one server who the master is and keeps the answer in the client.
// The server asked is a node of the cached cluster configuration picked by
// the caller's retry count, the local host, or the configured endpoint
// (retry count -1 or a forced master).
class Client::GetMasterOp : public misc::BaseOp {
 public:
  static constexpr int32_t kMaxRpcRetries = 5;
  static constexpr int32_t kRpcRetryDelayMs = 100;

  GetMasterOp(std::shared_ptr<const Context> context, Client* owner, std::function<void(ErrorProto_Type)> done_cb,
              int32_t retries);
  ~GetMasterOp() override;

  // The node endpoint to ask for `retries`, which is reduced modulo the
  // number of nodes when one is picked.
  std::shared_ptr<net::TcpEndpoint> GetMasterQueryTolvaneEndPoint();
  int32_t retries() const { return retries_; }

 protected:
  void StartImpl() override;

 private:
  void GetMasterRpcDoneCb(const std::shared_ptr<const net::TcpEndpoint>& asked, ErrorProto_Type error,
                          const std::shared_ptr<std::string>& detail,
                          const std::shared_ptr<server::stub::GetMasterResult>& result);
  void RetryOp();
  void Complete(ErrorProto_Type error);

  Client* owner_;
  std::function<void(ErrorProto_Type)> done_cb_;
  int32_t retries_;
  ErrorProto_Type error_ = Error::kNoError;
  int32_t num_rpc_retries_ = 0;
};

class Client::EstablishSessionOp : public misc::BaseOp {
 public:
  EstablishSessionOp(std::shared_ptr<const Context> context, Client* owner);
  ~EstablishSessionOp() override;

  ErrorProto_Type error_type() const { return static_cast<ErrorProto_Type>(error()); }
  const std::string& detail() const { return detail_; }
  int64_t reserved_session_id() const { return session_id_; }
  int32_t discovery_index() const { return discovery_index_; }

 protected:
  void StartImpl() override;

 private:
  void SendReserveSessionIdRpc();
  void SendEstablishSessionRpc();
  // After EstablishSession: a node of a cluster must be listed in the
  // stored cluster configuration.
  void MaybeCheckClusterConfigMembership();
  void CheckClusterConfigMembershipAndFinish(ErrorProto_Type error, const server::stub::LookupKeyResult& result);
  // delay_ms < 0: the client's retry spacing.
  void RetryOp(int64_t delay_ms = -1);
  // Another master lookup after one that named no master (a node whose
  // zeroconf records have not come in yet refuses it).
  void RetryLookup();
  void TimedOut();
  void FinishOnce(ErrorProto_Type error, std::string detail);

  Client* owner_;
  int32_t discovery_index_ = -1;
  int32_t lookup_retries_ = 0;
  // Kept whole: the protocol carries 64 bits.
  int64_t session_id_ = 0;
  // Send time (monotonic ms) of the EstablishSession call that succeeded.
  int64_t established_sent_ms_ = -1;
  int64_t setup_timeout_secs_;
  bool done_ = false;
  std::string detail_;
  // Monotonic microseconds at the stages of the set-up (-1: not reached):
  // start, master known, id reserved, session established.
  int64_t start_usecs_ = -1;
  int64_t discovered_usecs_ = -1;
  int64_t reserved_usecs_ = -1;
  int64_t established_usecs_ = -1;
};

class Client::KeepAliveOp : public misc::BaseOp {
 public:
  KeepAliveOp(std::shared_ptr<const Context> context, Client* owner);
  ~KeepAliveOp() override;

  // Monotonic ms at which the session counts as lost.
  int64_t crash_deadline_ms() const { return crash_deadline_ms_.load(); }
  int32_t num_retries() const { return num_retries_; }
  bool has_crash_signal_timer() const { return crash_signal_timer_ != nullptr; }
  // Time until the crash signal fires; -1 without a timer.
  int64_t crash_signal_remaining_ms() const;
  // When the call that created the session was sent (monotonic ms): the
  // first deadline counts from there. Set before the op starts.
  void set_session_renewed_at_ms(int64_t ms) { session_renewed_at_ms_ = ms; }
  // How long after the deadline the process is killed. Kept within the
  // extra quarter timeout the server allows, so the kill lands first.
  static int64_t CrashSignalGraceMs(int64_t session_timeout_ms);

 protected:
  void StartImpl() override;

 private:
  void AcquireLockAndSendKeepAliveRpc();
  void SendKeepAliveRpc();
  void KeepAliveRpcDoneCb(ErrorProto_Type error, const std::shared_ptr<std::string>& detail,
                          const std::shared_ptr<server::stub::KeepAliveResult>& result);
  void RetryKeepAlive(int64_t delay_ms);
  // While keep-alive `seq` gets no reply, the master is looked up after
  // `delay_ms` and then every half silence period; once another master is
  // found the keep-alive goes there.
  void WatchForSilence(int32_t seq, int64_t delay_ms);
  void MoveKeepAlive(int32_t seq);
  // Moves the deadline to `renewed_at_ms` + the session timeout.
  void ExtendCrashDeadline(int64_t renewed_at_ms);
  void ExtendCrashSignalDeadline();
  void SessionLost();
  int64_t NowMsecs() const;

  Client* owner_;
  int64_t crash_alarm_id_ = -1;
  std::atomic<int64_t> crash_deadline_ms_{-1};
  std::unique_ptr<timer_t> crash_signal_timer_;
  int64_t session_renewed_at_ms_ = -1;
  // Send time of the keep-alive in flight: the server renews the session
  // when it receives the call, never earlier, so a reply proves the session
  // alive from here, however long the server held it.
  int64_t sent_at_ms_ = -1;
  int32_t num_retries_ = -1;
  bool holds_pauser_ = false;
  // The keep-alive in flight (0: none) and the master it went to.
  int32_t in_flight_ = 0;
  int32_t sent_seq_ = 0;
  int64_t sent_incarnation_id_ = -1;
  int64_t move_cb_id_ = 0;
};

}  // namespace velantra::tolvane::client
