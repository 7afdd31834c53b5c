// The base of every asynchronous unit of work. An operation is created with a
// shared Context, started once with a done callback, runs StartImpl on its
// ClosureRunner and ends with exactly one Finish, which runs its finishing
// callbacks in a fixed order, then the done callback, and then removes it
// from its owner's active-operation set. The base also owns the operation's
// tracer and its refreshable operation id.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <tuple>

#include <gflags/gflags_declare.h>

#include "open_util/misc/mem_tracer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/safe_sharded_hash_map.h"
#include "open_util/thread/spin_lock.h"

DECLARE_bool(disable_op_finish_check);
DECLARE_bool(enable_op_async_finish);
DECLARE_int32(op_id_refresh_listener_min_internal_msecs);

namespace velantra::misc {

// What an operation that serves an RPC needs of the RPC's response: the RPC
// framework's response view implements it.
class RpcResponseView {
 public:
  virtual ~RpcResponseView() = default;
  // The response header's status type; 0 means no error.
  virtual int32_t Status() const = 0;
  // Sets the status to the application-error type with this error.
  virtual void SetAppError(int32_t app_error) = 0;
  virtual void SetErrorDetail(const std::string& detail) = 0;
};

class BaseOp : public std::enable_shared_from_this<BaseOp> {
 public:
  using Ptr = std::shared_ptr<BaseOp>;
  using OpIdFunc = std::function<void(bool, int64_t*)>;

  // Shared, read-only, by all operations of one owner.
  struct Context {
    // Runner of the operations' steps; null: steps run inline.
    std::shared_ptr<thread::ClosureRunner> runner;
    // Registers (true) or deregisters (false) an operation; normally
    // ActiveOpSet::FetchMutator. May be empty.
    std::function<bool(BaseOp*, bool)> active_op_set_mutator;
    // Error of an operation refused at start or destroyed without Finish.
    int32_t aborted_op_error = 1;
    // Tracer component; empty turns automatic tracer creation off.
    std::string mem_tracer_component;
    std::function<bool()> mem_tracer_enabled_getter = [] { return true; };
    // (overflow mode, max messages, max characters per message).
    std::function<std::tuple<bool, uint64_t, int32_t>()>
        mem_tracer_config_getter = [] {
          return std::make_tuple(
              false,
              static_cast<uint64_t>(FLAGS_mem_tracer_num_trace_msgs_per_tracer),
              static_cast<int32_t>(FLAGS_mem_tracer_num_chars_per_trace_message));
        };
    std::string op_name_prefix;
    // Which enclosing scope of the class name becomes the name (0: itself).
    int32_t op_name_depth = 0;
    // Clock in microseconds; may be empty.
    std::function<int64_t()> now_usecs_getter;
    // Operation-id function (see CreateOperationIdFunc); may be empty.
    OpIdFunc op_id_func;
    // True: the id is issued at start; false: at construction.
    bool issue_op_id_at_start = false;
  };

  class ActiveOpSet;

  virtual ~BaseOp();

  BaseOp(const BaseOp&) = delete;
  BaseOp& operator=(const BaseOp&) = delete;

  // Starts the operation: registers it and posts StartImpl (behind the
  // pre-start callbacks) to the runner. A refused registration abandons the
  // operation without calling done_cb.
  void Start(std::function<void()> done_cb, bool allow_inline = true,
             Ptr self = nullptr);

  // Ends the operation; exactly once.
  void Finish();

  // Calls func now (no delay, shallow stack) or posts it to the runner.
  void Continue(std::function<void()> func, int64_t delay_msecs = 0);

  std::string GetOpName() const;
  std::shared_ptr<const std::string> FetchDemangledOpName() const;

  void set_mem_tracer(std::shared_ptr<MemTracer> tracer);
  const std::shared_ptr<MemTracer>& mem_tracer() const { return mem_tracer_; }
  bool started() const { return started_; }
  bool finished() const { return finished_; }
  int32_t error() const { return error_; }
  int64_t op_id() const { return op_id_.load(); }
  int64_t start_usecs() const { return start_usecs_; }
  const std::shared_ptr<thread::ClosureRunner>& runner() const {
    return runner_;
  }
  const std::shared_ptr<const Context>& context() const { return context_; }
  thread::CallbackMuter* muter() { return &muter_; }

  void MaybeStartMemTracer();

  // --- Operation ids and timed expiry.

  // The id function over an issuer (Allocate, ReportProgress, Release) and
  // an optional lock, neither owned. Called with (flag, id): a negative id
  // gets a new one; else flag true reports progress, false releases.
  template <typename Issuer>
  static OpIdFunc CreateOperationIdFunc(Issuer* issuer, thread::SpinLock* lock);

  void AddOpIdRefreshListener(std::function<void()> listener);
  // A function, callable from any thread after the operation is gone, that
  // runs MaybeRefreshOperationId(interval_secs, false) on the runner.
  std::function<void()> GetOpIdRefreshCallback(int32_t interval_secs);
  // True when it refreshed the id.
  bool MaybeRefreshOperationId(int32_t interval_secs, bool force_listeners);
  void RefreshOperationId();
  // Periodic refresh; needs a runner and a clock. max_secs 0: unlimited.
  void AutoRefreshOperationId(int32_t interval_secs,
                              std::function<void()> tick_cb,
                              std::function<void()> expiry_cb,
                              int32_t max_secs);
  // The same with the period in milliseconds (for periods that a test or a
  // stand-in run scales down).
  void AutoRefreshOperationId(std::chrono::milliseconds interval,
                              std::function<void()> tick_cb,
                              std::function<void()> expiry_cb,
                              int32_t max_secs);
  void CancelAutoRefreshOperationid();
  // Races *cb against a timer of timeout_msecs: whichever comes first wins
  // and the other does nothing. An empty expiry finishes the operation.
  void TimedExpire(std::function<void()>* cb, int32_t timeout_msecs,
                   std::function<void()> expiry_func);

 protected:
  // use_context_clock: take the start time from the context's clock.
  BaseOp(std::shared_ptr<const Context> context, bool use_context_clock = true);

  virtual void StartImpl() = 0;
  virtual std::string GetOpNameSuffix() const { return std::string(); }

  void StartHelper();
  void InvokeAsyncPreStartImplCbs();
  void FinishHelper();
  void AutoRefreshOperationIdHelper();

  thread::CallbackMuter muter_;
  const std::shared_ptr<const Context> context_;
  const std::shared_ptr<thread::ClosureRunner> runner_;
  int64_t start_usecs_;
  std::atomic<int64_t> op_id_{-1};
  int64_t op_id_refresh_usecs_ = -1;
  int64_t op_id_listener_usecs_ = -1;
  bool report_progress_on_refresh_ = false;
  bool started_ = false;
  bool start_impl_invoked_ = false;
  bool finished_ = false;
  int32_t error_ = 0;
  std::string error_detail_;
  std::shared_ptr<MemTracer> mem_tracer_;
  bool skip_tracer_finish_ = false;
  std::shared_ptr<const std::string> op_name_;
  RpcResponseView* rpc_ = nullptr;
  std::function<void()> rpc_done_cb_;
  bool skip_rpc_finish_ = false;
  std::list<std::function<void()>> pre_start_cbs_;
  std::list<std::function<void(std::function<void()>)>> async_pre_start_cbs_;
  std::list<std::function<void()>> post_finish_cbs_;
  std::list<std::function<void()>> first_finish_cbs_;
  std::list<std::function<void()>> cleanup_cbs_;
  std::list<std::function<void()>> op_id_refresh_listeners_;
  std::function<void()> done_cb_;
  std::list<std::function<void()>> post_deregistration_cbs_;

  // Refresh state, guarded by refresh_lock_.
  thread::SpinLock refresh_lock_;
  bool auto_refresh_opid_active_ = false;
  int64_t auto_refresh_interval_msecs_ = 0;
  int32_t auto_refresh_max_secs_ = 0;
  int64_t auto_refresh_opid_event_id_ = -1;
  std::function<void()> auto_refresh_tick_cb_;
  std::function<void()> auto_refresh_expiry_cb_;
  int64_t auto_refresh_start_usecs_ = 0;
  int64_t refresh_timer_event_id_ = -1;
  std::atomic<bool> refresh_operation_id_running_{false};

 private:
  int64_t NowUsecs() const;
  void CallListeners();
};

// The live operations of one owner. While registered the set holds a
// reference, so an operation lives until it has finished.
class BaseOp::ActiveOpSet {
 public:
  ActiveOpSet();

  ActiveOpSet(const ActiveOpSet&) = delete;
  ActiveOpSet& operator=(const ActiveOpSet&) = delete;

  // The registration function for the owner's Context; returns false
  // without touching the set once it is muted.
  std::function<bool(BaseOp*, bool)> FetchMutator();
  bool Update(BaseOp* op, bool add);
  void Visit(const std::function<void(const std::shared_ptr<const BaseOp>&)>& fn);
  // Linear scan; null when no live operation holds the id.
  std::shared_ptr<const BaseOp> GetOp(int64_t op_id);
  // Refuses registrations and silences every live operation.
  void MuteOps();
  // MuteOps, then drops every reference.
  void DestroyOps();
  int64_t Size() const { return ops_.Size(); }

 private:
  bool destroyed_ = false;
  thread::CallbackMuter muter_;
  thread::SafeShardedHashMap<std::shared_ptr<BaseOp>, bool, 16> ops_;
};

// ---------------------------------------------------------------------------

template <typename Issuer>
BaseOp::OpIdFunc BaseOp::CreateOperationIdFunc(Issuer* issuer,
                                               thread::SpinLock* lock) {
  return [issuer, lock](bool flag, int64_t* id) {
    if (lock) lock->ExclusiveAcquire();
    if (*id < 0) {
      *id = issuer->Allocate();
    } else if (flag) {
      issuer->ReportProgress(*id);
    } else {
      issuer->Release(*id);
    }
    if (lock) lock->Release();
  };
}

// For the exported live-operation counts: (class name, live count) of every
// class with at least one live operation.
std::vector<std::pair<std::string, int64_t>> GetLiveOpCounts();

}  // namespace velantra::misc
