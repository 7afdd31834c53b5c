/*
 * Carries an operation from registration through its pre-start callbacks and StartImpl to the
 * ordered finishing callbacks. Start registers it and schedules StartHelper, which runs the plain
 * pre-start callbacks and then chains the asynchronous ones up to StartImpl; Finish hands over to
 * FinishHelper, whose last step is deregistration. Closures that may run later and use the object
 * are wrapped by muter_, through which the destructor and ActiveOpSet silence them. The refresh
 * code works on one atomic id: refresh_lock_ guards the timer state, and an atomic flag admits one
 * conditional refresh at a time.
 */
#include "open_util/misc/base_op.h"

#include <time.h>

#include <typeinfo>
#include <unordered_map>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/type_name.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/var_exporter.h"
#include "open_util/thread/module.h"

DEFINE_bool(disable_op_finish_check, false, "Disables op finish CHECK.");
DEFINE_bool(enable_op_async_finish, true,
            "Allow op Finish method to be executed asynchronously when the "
            "stack is deep.");
DEFINE_int32(op_id_refresh_listener_min_internal_msecs, 5000,
             "The minimal interval between two successive calls to the op id "
             "refresh listeners.");

namespace velantra::misc {

namespace {

// Demangled class names by the address of the run-time type name; each class
// is demangled once for the life of the process.
struct OpNameRegistry {
  thread::SpinLock lock;
  std::unordered_map<const char*, std::shared_ptr<const std::string>> names;
};

OpNameRegistry* GetOpNameRegistry() {
  // Allocated once and not deleted, so operations that end during process exit can still reach it.
  static OpNameRegistry* const registry = new OpNameRegistry();
  return registry;
}

int64_t WallNowUsecs() { return WallTime::NowUsecs(); }

}  // namespace

VELANTRA_MODULE_INITIALIZER(open_util_misc_base_op) {
  GetOpNameRegistry();
  VarExporter::Register(
      "op_count",
      [](VarExporter::Ptr exporter) {
        for (const auto& [name, count] : GetLiveOpCounts()) {
          exporter->Export(name, std::to_string(count));
        }
      },
      nullptr);
}

// Counts by reference count: an operation keeps its class's shared name in op_name_ from Start
// until it is destroyed. With three started operations of a class the count is 4, less 1 gives 3.
// Operations that were constructed but not started are not included.
std::vector<std::pair<std::string, int64_t>> GetLiveOpCounts() {
  std::vector<std::pair<std::string, int64_t>> result;
  OpNameRegistry* registry = GetOpNameRegistry();
  thread::ScopedSpinLocker sl(&registry->lock, false);
  for (const auto& [key, name] : registry->names) {
    // Less the registry's own reference.
    const int64_t holders = name.use_count() - 1;
    if (holders > 0) result.emplace_back(*name, holders);
  }
  return result;
}

// ---------------------------------------------------------------------------

BaseOp::BaseOp(std::shared_ptr<const Context> context, bool use_context_clock)
    : context_(std::move(context)), runner_(context_->runner) {
  // Falls back to the wall clock when the context has none, unlike NowUsecs, which then returns
  // -1.
  start_usecs_ = use_context_clock && context_->now_usecs_getter
                     ? context_->now_usecs_getter()
                     : WallNowUsecs();
  if (context_->op_id_func && !context_->issue_op_id_at_start) {
    // A negative id asks the id function for a new one; see CreateOperationIdFunc.
    int64_t id = -1;
    context_->op_id_func(true, &id);
    op_id_.store(id);
    op_id_refresh_usecs_ = start_usecs_;
    op_id_listener_usecs_ = start_usecs_;
  }
}

BaseOp::~BaseOp() {
  // Muting comes before waiting, so that no new callback can begin while the running ones drain;
  // the members they use are still intact here.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  // Only an operation that did not reach Finish is cleaned up here. Its cleanup callbacks run and
  // its RPC is answered, but done_cb_ is not called.
  if (!finished_) {
    VLOG(1) << "Op prematurely aborted without calling Finish() :"
            << GetOpName();
    while (!cleanup_cbs_.empty()) {
      auto cb = std::move(cleanup_cbs_.front());
      cleanup_cbs_.pop_front();
      if (cb) cb();
    }
    if (error_ == 0) error_ = context_->aborted_op_error;
    if (rpc_) {
      // The remote caller still gets an answer.
      rpc_->SetAppError(error_);
      if (!error_detail_.empty()) rpc_->SetErrorDetail(error_detail_);
      if (rpc_done_cb_) {
        auto done = std::move(rpc_done_cb_);
        rpc_done_cb_ = nullptr;
        done();
      }
    }
  }
  if (auto_refresh_opid_active_) CancelAutoRefreshOperationid();
  // The id is given back here and not in Finish, so it stays held for as long as somebody
  // references the finished operation.
  int64_t id = op_id_.load();
  if (id >= 0) {
    context_->op_id_func(false, &id);
    op_id_.store(-1);
  }
}

int64_t BaseOp::NowUsecs() const {
  return context_->now_usecs_getter ? context_->now_usecs_getter() : -1;
}

std::string BaseOp::GetOpName() const {
  auto name = FetchDemangledOpName();
  return TypeName::GetDemangledBase(*name, context_->op_name_prefix,
                                    context_->op_name_depth) +
         GetOpNameSuffix();
}

std::shared_ptr<const std::string> BaseOp::FetchDemangledOpName() const {
  if (op_name_) return op_name_;
  const char* key = typeid(*this).name();
  // The leading '*' is dropped for the demangler only; the map key stays the untouched pointer.
  const char* mangled = key[0] == '*' ? key + 1 : key;
  OpNameRegistry* registry = GetOpNameRegistry();
  thread::ScopedSpinLocker sl(&registry->lock, false);
  auto it = registry->names.find(key);
  if (it != registry->names.end()) return it->second;
  sl.UpgradeToExclusive();
  // Looks again after the upgrade, in case another thread added the name in between. Replacing its
  // entry would split the reference count that GetLiveOpCounts reads.
  it = registry->names.find(key);
  if (it != registry->names.end()) return it->second;
  auto name = std::make_shared<const std::string>(TypeName::GetDemangled(mangled));
  registry->names[key] = name;
  return name;
}

// Must come before the operation starts: Start creates a tracer of its own only when none has been
// set.
void BaseOp::set_mem_tracer(std::shared_ptr<MemTracer> tracer) {
  CHECK(!started());
  mem_tracer_ = std::move(tracer);
}

void BaseOp::MaybeStartMemTracer() {
  if (!mem_tracer_ || !mem_tracer_->IsLive() || mem_tracer_->started()) return;
  mem_tracer_->Start(GetOpName());
  const int64_t id = op_id_.load();
  // A use count of 1 means that no one else holds the tracer. A shared tracer is not labelled with
  // the id of just one of its users.
  if (id >= 0 && mem_tracer_.use_count() == 1) {
    mem_tracer_->SetAttr("opid", std::to_string(id));
  }
}

// The order matters: the tracer and the name exist before registration makes the operation visible
// to visitors of the active set, and done_cb is stored only once registration has succeeded.
void BaseOp::Start(std::function<void()> done_cb, bool allow_inline,
                   Ptr self) {
  if (!mem_tracer_ && !context_->mem_tracer_component.empty()) {
    const auto [overflow, max_msgs, max_chars] =
        context_->mem_tracer_config_getter();
    const bool enabled = context_->mem_tracer_enabled_getter();
    mem_tracer_ = MemTracer::CreatePtr(context_->mem_tracer_component,
                                       !enabled, overflow, max_msgs, max_chars);
  }
  op_name_ = FetchDemangledOpName();
  MaybeStartMemTracer();
  // On refusal the operation stays unstarted and keeps aborted_op_error, which the destructor
  // later passes to the RPC if there is one.
  if (context_->active_op_set_mutator &&
      !context_->active_op_set_mutator(this, true)) {
    LOG(WARNING) << "Op " << static_cast<const void*>(this)
                 << " is terminating prematurely";
    error_ = context_->aborted_op_error;
    return;
  }
  done_cb_ = std::move(done_cb);
  std::function<void()> step = [this] { StartHelper(); };
  muter_.Wrap(&step);
  // Gives up the caller's reference before the step is handed over. From here the active set's
  // reference, or one held elsewhere, has to keep the operation alive.
  self.reset();
  if (runner_) {
    if (allow_inline) {
      runner_->ExecuteOrAdd(std::move(step));
    } else {
      runner_->Add(std::move(step));
    }
  } else {
    // Without a runner the step runs inside Start and may take the operation all the way to its
    // end, so nothing may use the object afterwards.
    step();
  }
}

void BaseOp::StartHelper() {
  started_ = true;
  if (context_->op_id_func && context_->issue_op_id_at_start) {
    // An operation that already has an id keeps it: CreateOperationIdFunc's function then reports
    // progress instead of allocating.
    int64_t id = op_id_.load();
    context_->op_id_func(true, &id);
    op_id_.store(id);
    if (context_->now_usecs_getter) {
      op_id_refresh_usecs_ = context_->now_usecs_getter();
    }
  }
  const int64_t id = op_id_.load();
  if (id >= 0 && mem_tracer_ && mem_tracer_.use_count() == 1) {
    mem_tracer_->SetAttr("opid", std::to_string(id));
  }
  // A callback that sets error_ stops the loop; the remaining ones are skipped and the next call
  // finishes the operation without StartImpl.
  while (!pre_start_cbs_.empty() && error_ == 0) {
    pre_start_cbs_.front()();
    pre_start_cbs_.pop_front();
  }
  InvokeAsyncPreStartImplCbs();
}

// Runs one asynchronous callback per call and passes it a continuation that enters this method
// again. With two callbacks queued there are three entries: two start a callback and the third
// calls StartImpl. The error is checked on each entry, so a callback can abort the start by
// setting error_ before it continues.
void BaseOp::InvokeAsyncPreStartImplCbs() {
  if (error_ != 0) {
    if (runner_) {
      std::function<void()> finish = [this] { Finish(); };
      muter_.Wrap(&finish);
      runner_->Add(std::move(finish));
    } else {
      Finish();
    }
    return;
  }
  if (async_pre_start_cbs_.empty()) {
    start_impl_invoked_ = true;
    StartImpl();
    return;
  }
  std::function<void()> next = [this] { InvokeAsyncPreStartImplCbs(); };
  // The muter wraps first and the runner second, so the continuation may be called from another
  // thread, and whether the operation is muted is decided when the step actually runs.
  muter_.Wrap(&next);
  if (runner_) runner_->Wrap(&next, true, false, true);
  // Taken off the list before the call, because the callback may invoke its continuation at once,
  // and that entry must see the next callback at the front.
  auto cb = std::move(async_pre_start_cbs_.front());
  async_pre_start_cbs_.pop_front();
  cb(std::move(next));
}

void BaseOp::Continue(std::function<void()> func, int64_t delay_msecs) {
  // Without a delay the function normally runs right here; a deep stack sends it through the
  // runner so that long chains of continuations cannot overflow the stack.
  if (delay_msecs <= 0 && !(runner_ && runner_->StackExceedsThreshold(-1))) {
    func();
    return;
  }
  // Past this check runner_ is set: without a runner, an undelayed call has already returned
  // above.
  CHECK(runner_ || delay_msecs <= 0) << "a delayed continuation needs a runner";
  muter_.Wrap(&func);
  muter_.UntrackOutermost();
  runner_->Add(std::move(func), static_cast<int>(delay_msecs));
}

void BaseOp::Finish() {
  if (finished_) {
    LOG(FATAL) << "Check failed: !finished_ "
               << "Op with opid: " << op_id_.load()
               << " has already been finished.\n"
               << "Memtracer: "
               << (mem_tracer_ ? mem_tracer_->ToString(false)
                               : std::string(" Empty"));
  }
  // Set before the helper is posted, so a second Finish is caught even while the first one is
  // still queued.
  finished_ = true;
  // The done callback often continues a parent operation, which may finish in turn. Posting on a
  // deep stack keeps such chains from growing it further.
  if (FLAGS_enable_op_async_finish && runner_ &&
      runner_->StackExceedsThreshold(-1)) {
    std::function<void()> helper = [this] { FinishHelper(); };
    muter_.Wrap(&helper);
    runner_->Add(std::move(helper));
  } else {
    FinishHelper();
  }
}

// Collects the callbacks into one local list and then runs it: first-finish, RPC done,
// post-finish, cleanup, tracer, done callback, deregistration. Callbacks added to the spliced
// member lists while this list runs are not picked up, except post-deregistration ones, which are
// read in the last step.
void BaseOp::FinishHelper() {
  std::list<std::function<void()>> cbs;
  cbs.splice(cbs.end(), first_finish_cbs_);
  if (rpc_ && !skip_rpc_finish_) {
    // A status that is already set wins; error_ is reported only while the response still shows no
    // error.
    if (error_ != 0 && rpc_->Status() == 0) {
      rpc_->SetAppError(error_);
      if (!error_detail_.empty()) rpc_->SetErrorDetail(error_detail_);
    }
    if (rpc_done_cb_) {
      cbs.push_back(std::move(rpc_done_cb_));
      rpc_done_cb_ = nullptr;
    }
  }
  cbs.splice(cbs.end(), post_finish_cbs_);
  cbs.splice(cbs.end(), cleanup_cbs_);
  if (!cbs.empty() && mem_tracer_) {
    mem_tracer_->Print(0, "Processing post finish callbacks.");
  }
  if (mem_tracer_ && !skip_tracer_finish_) {
    // The outcome is fixed here, so a callback that changes error_ later does not alter the
    // tracer's verdict. The tracer finishes after the cleanup callbacks, which can still write to
    // it.
    const bool failed = error_ != 0;
    cbs.push_back([tracer = mem_tracer_, failed] { tracer->Finish(failed); });
  }
  if (done_cb_) {
    cbs.push_back(std::move(done_cb_));
    done_cb_ = nullptr;
  }
  std::function<void()> deregister = [this] {
    muter_.MuteCallbacks();
    std::list<std::function<void()>> post;
    // Moved into a local list because deregistration may drop the last reference, after which the
    // members can no longer be read.
    post.splice(post.end(), post_deregistration_cbs_);
    // Keeps the context alive: deregistering may destroy this operation.
    auto context = context_;
    if (context->active_op_set_mutator) {
      context->active_op_set_mutator(this, false);
    }
    for (auto& cb : post) cb();
  };
  muter_.Wrap(&deregister);
  cbs.push_back(std::move(deregister));
  // Touches nothing but locals, since the last callback may destroy the operation.
  while (!cbs.empty()) {
    auto cb = std::move(cbs.front());
    cbs.pop_front();
    if (cb) cb();
  }
}

// ---------------------------------------------------------------------------
// Operation ids.

void BaseOp::AddOpIdRefreshListener(std::function<void()> listener) {
  // Empty functions are dropped here because CallListeners invokes each entry unchecked, and
  // calling an empty std::function throws.
  if (listener) op_id_refresh_listeners_.push_back(std::move(listener));
}

std::function<void()> BaseOp::GetOpIdRefreshCallback(int32_t interval_secs) {
  std::function<void()> cb = [this, interval_secs] {
    MaybeRefreshOperationId(interval_secs, false);
  };
  muter_.Wrap(&cb);
  if (runner_) runner_->Wrap(&cb, true, false, true);
  return cb;
}

void BaseOp::CallListeners() {
  for (auto& listener : op_id_refresh_listeners_) listener();
}

bool BaseOp::MaybeRefreshOperationId(int32_t interval_secs,
                                     bool force_listeners) {
  if (!context_->op_id_func || !context_->now_usecs_getter) return false;
  bool expected = false;
  // Works as a lock that does not wait: a concurrent call, or one made by a listener during a
  // refresh, returns false at once.
  if (!refresh_operation_id_running_.compare_exchange_strong(expected, true)) {
    return false;
  }
  // Each return below must call this first, or the flag would stay set and block further
  // conditional refreshes.
  auto done = [this] {
    bool running = true;
    CHECK(refresh_operation_id_running_.compare_exchange_strong(running, false));
  };
  // Taking the maximum keeps a clock that steps backwards from making the elapsed time negative.
  const int64_t now = std::max({context_->now_usecs_getter(),
                                op_id_refresh_usecs_, op_id_listener_usecs_});
  // For example, with an id refreshed at 100 s, a 30-second interval and a clock at 110 s, 20000
  // ms remain. The recheck is then posted for 21000 ms, a second past the due time.
  const int64_t remaining_msecs =
      (op_id_refresh_usecs_ + interval_secs * 1000000LL - now) / 1000;
  if (remaining_msecs > 0) {
    if (runner_) {
      thread::ScopedSpinLocker sl(&refresh_lock_);
      if (refresh_timer_event_id_ < 0) {
        std::function<void()> recheck = [this] {
          {
            thread::ScopedSpinLocker l(&refresh_lock_);
            // A cleared event id means that the timer was cancelled after this closure had already
            // begun to run.
            if (refresh_timer_event_id_ < 0) return;
            refresh_timer_event_id_ = -1;
          }
          // Called after the inner block has released refresh_lock_, which the call may take
          // itself. It applies a fixed 30 seconds, whatever interval armed the timer.
          MaybeRefreshOperationId(30, false);
        };
        muter_.Wrap(&recheck);
        refresh_timer_event_id_ = runner_->Add(
            std::move(recheck), static_cast<int>(remaining_msecs + 1000));
      }
    }
    // The id is still fresh, so at most the listeners run. At the default 5000 ms, listeners last
    // called at 108 s are skipped at 110 s, since 113 s is later than now.
    if (!force_listeners &&
        op_id_listener_usecs_ +
                FLAGS_op_id_refresh_listener_min_internal_msecs * 1000LL >
            now) {
      done();
      return false;
    }
    CallListeners();
    op_id_listener_usecs_ = now;
    done();
    return false;
  }
  // The refresh is due now, which makes a pending recheck pointless.
  if (runner_) {
    thread::ScopedSpinLocker sl(&refresh_lock_);
    if (refresh_timer_event_id_ >= 0) {
      runner_->Cancel(refresh_timer_event_id_);
      refresh_timer_event_id_ = -1;
    }
  }
  RefreshOperationId();
  done();
  return true;
}

void BaseOp::RefreshOperationId() {
  CallListeners();
  if (context_->now_usecs_getter) op_id_listener_usecs_ = NowUsecs();
  if (!context_->op_id_func) return;
  // In this mode the id is kept and only progress is reported on it; a missing id is issued
  // instead.
  if (report_progress_on_refresh_) {
    if (mem_tracer_) mem_tracer_->Print(0, "Reporting progress for op id");
    int64_t id = op_id_.load();
    context_->op_id_func(true, &id);
    op_id_.store(id);
    if (context_->now_usecs_getter) op_id_refresh_usecs_ = NowUsecs();
    return;
  }
  if (mem_tracer_) mem_tracer_->Print(0, "Renewing op id");
  // The new id is obtained before the old one is released, so the operation is not left without
  // one. Say 7 is replaced by 12: the swap succeeds and 7 is released. If another thread has
  // stored 9 meanwhile, the swap fails, 12 is released and 9 stays.
  int64_t old_id = op_id_.load();
  int64_t new_id = -1;
  context_->op_id_func(true, &new_id);
  if (op_id_.compare_exchange_strong(old_id, new_id)) {
    if (old_id >= 0) context_->op_id_func(false, &old_id);
    if (mem_tracer_ && mem_tracer_.use_count() == 1) {
      mem_tracer_->SetAttr("opid", std::to_string(new_id));
    }
    if (context_->now_usecs_getter) op_id_refresh_usecs_ = NowUsecs();
  } else {
    context_->op_id_func(false, &new_id);
  }
}

void BaseOp::AutoRefreshOperationId(int32_t interval_secs,
                                    std::function<void()> tick_cb,
                                    std::function<void()> expiry_cb,
                                    int32_t max_secs) {
  AutoRefreshOperationId(std::chrono::seconds(interval_secs), std::move(tick_cb),
                         std::move(expiry_cb), max_secs);
}

void BaseOp::AutoRefreshOperationId(std::chrono::milliseconds interval,
                                    std::function<void()> tick_cb,
                                    std::function<void()> expiry_cb,
                                    int32_t max_secs) {
  CHECK(runner_) << "periodic refresh needs a runner";
  thread::ScopedSpinLocker sl(&refresh_lock_);
  // A second periodic refresh is fatal until the first has expired or been cancelled.
  CHECK(!auto_refresh_opid_active_);
  auto_refresh_opid_active_ = true;
  auto_refresh_interval_msecs_ = interval.count();
  auto_refresh_max_secs_ = max_secs;
  auto_refresh_tick_cb_ = std::move(tick_cb);
  auto_refresh_expiry_cb_ = std::move(expiry_cb);
  auto_refresh_start_usecs_ = context_->now_usecs_getter
                                  ? context_->now_usecs_getter()
                                  : WallNowUsecs();
  std::function<void()> tick = [this] { AutoRefreshOperationIdHelper(); };
  muter_.Wrap(&tick);
  // Posted under refresh_lock_, so a tick that fires at once waits in the helper until its event
  // id has been stored.
  auto_refresh_opid_event_id_ =
      runner_->Add(std::move(tick), static_cast<int>(auto_refresh_interval_msecs_));
}

void BaseOp::AutoRefreshOperationIdHelper() {
  std::function<void()> tick_cb;
  {
    thread::ScopedSpinLocker sl(&refresh_lock_);
    if (!auto_refresh_opid_active_) return;
    // This tick has fired, so there is no event left for a cancellation to remove.
    auto_refresh_opid_event_id_ = -1;
    const int64_t now = context_->now_usecs_getter
                            ? context_->now_usecs_getter()
                            : WallNowUsecs();
    // The limit is checked only when a tick fires: with 25-second ticks and max_secs 60, expiry
    // comes at the third tick, after about 75 seconds.
    if (auto_refresh_max_secs_ > 0 &&
        now - auto_refresh_start_usecs_ >= auto_refresh_max_secs_ * 1000000LL) {
      auto_refresh_opid_active_ = false;
      auto_refresh_interval_msecs_ = 0;
      auto_refresh_max_secs_ = 0;
      auto_refresh_tick_cb_ = nullptr;
      auto_refresh_start_usecs_ = 0;
      auto expiry = std::move(auto_refresh_expiry_cb_);
      auto_refresh_expiry_cb_ = nullptr;
      // Released before the callback, which may then start a new periodic refresh or cancel
      // without blocking on this lock.
      sl.Unlock();
      if (expiry) expiry();
      return;
    }
    tick_cb = auto_refresh_tick_cb_;
  }
  // The tick period does not decide the id's age limit: with 10-second ticks the id is still
  // renewed only once it is 30 seconds old.
  MaybeRefreshOperationId(30, false);
  if (tick_cb) tick_cb();
  thread::ScopedSpinLocker sl(&refresh_lock_);
  // Checked again because tick_cb or another thread may have cancelled meanwhile. Posting the next
  // tick only now makes the period count from the end of this one's work.
  if (auto_refresh_opid_active_) {
    std::function<void()> tick = [this] { AutoRefreshOperationIdHelper(); };
    muter_.Wrap(&tick);
    auto_refresh_opid_event_id_ =
        runner_->Add(std::move(tick), static_cast<int>(auto_refresh_interval_msecs_));
  }
}

void BaseOp::CancelAutoRefreshOperationid() {
  thread::ScopedSpinLocker sl(&refresh_lock_);
  if (!auto_refresh_opid_active_) {
    // Expiry and cancellation both leave the event id at -1, so an inactive refresh with a pending
    // event would be a broken state.
    CHECK(auto_refresh_opid_event_id_ < 0);
    return;
  }
  // The id is -1 while a tick is running. That tick then finds the refresh inactive and does not
  // post another.
  if (auto_refresh_opid_event_id_ >= 0) {
    runner_->Cancel(auto_refresh_opid_event_id_);
  }
  auto_refresh_opid_active_ = false;
  auto_refresh_interval_msecs_ = 0;
  auto_refresh_max_secs_ = 0;
  auto_refresh_opid_event_id_ = -1;
  auto_refresh_tick_cb_ = nullptr;
  auto_refresh_expiry_cb_ = nullptr;
}

void BaseOp::TimedExpire(std::function<void()>* cb, int32_t timeout_msecs,
                         std::function<void()> expiry_func) {
  CHECK(runner_) << "timed expiry needs a runner";
  // Only this default is wrapped by the muter here; an expiry function passed in is called as it
  // is.
  if (!expiry_func) {
    expiry_func = [this] { Finish(); };
    muter_.Wrap(&expiry_func);
  }
  // 0 pending, 1 expired, 2 completed.
  auto state = std::make_shared<std::atomic<int>>(0);
  *cb = [state, inner = std::move(*cb)] {
    int expected = 0;
    // When the exchange fails, expected receives the current state. Only 1, expired, suppresses
    // the callback; a repeated call finds 2 and runs inner again.
    state->compare_exchange_strong(expected, 2);
    if (expected == 1) return;
    if (inner) inner();
  };
  // The timer is not cancelled when the callback wins. With a 500 ms timeout and completion after
  // 200 ms, it still fires at 500 ms, finds 2 and does nothing.
  runner_->Add(
      [state, expiry = std::move(expiry_func)] {
        int expected = 0;
        if (state->compare_exchange_strong(expected, 1)) expiry();
      },
      timeout_msecs);
}

// ---------------------------------------------------------------------------
// ActiveOpSet.

BaseOp::ActiveOpSet::ActiveOpSet() : ops_(5) {}

std::function<bool(BaseOp*, bool)> BaseOp::ActiveOpSet::FetchMutator() {
  std::function<bool(BaseOp*, bool)> fn = [this](BaseOp* op, bool add) {
    return Update(op, add);
  };
  // After MuteOps the wrapped function yields false, which Start takes as a refusal and
  // FinishHelper ignores.
  muter_.Wrap(&fn, false);
  return fn;
}

bool BaseOp::ActiveOpSet::Update(BaseOp* op, bool add) {
  // Requires an operation already owned by a shared_ptr, so Start cannot register one from its
  // constructor or on the stack. On removal this copy also delays destruction until Erase has
  // returned.
  Ptr ptr = op->shared_from_this();
  if (add) {
    ops_.Insert(std::move(ptr), false);
  } else {
    ops_.Erase(ptr);
  }
  return true;
}

void BaseOp::ActiveOpSet::Visit(
    const std::function<void(const std::shared_ptr<const BaseOp>&)>& fn) {
  ops_.VisitElements([&](const Ptr& op, const bool&) { fn(op); });
}

std::shared_ptr<const BaseOp> BaseOp::ActiveOpSet::GetOp(int64_t op_id) {
  std::shared_ptr<const BaseOp> found;
  Visit([&](const std::shared_ptr<const BaseOp>& op) {
    // The scan goes on after a match, so the last one visited wins. An id of -1 would match
    // operations that hold none.
    if (op->op_id() == op_id) found = op;
  });
  return found;
}

void BaseOp::ActiveOpSet::MuteOps() {
  // Registration is shut off first, so no operation can join after the list below has been
  // collected.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  std::vector<Ptr> ops;
  ops_.VisitElements([&](const Ptr& op, const bool&) { ops.push_back(op); });
  for (const auto& op : ops) {
    op->muter_.MuteCallbacks();
    op->muter_.WaitForCompletion(__FILE__, __LINE__);
  }
}

void BaseOp::ActiveOpSet::DestroyOps() {
  MuteOps();
  destroyed_ = true;
  // These references keep the operations alive while the shards are cleared, so no operation's
  // destructor runs inside the exclusive visit.
  std::vector<Ptr> ops;
  ops_.VisitElements([&](const Ptr& op, const bool&) { ops.push_back(op); });
  ops_.VisitShardsExclusive([](auto* shard) {
    const int64_t n = static_cast<int64_t>(shard->map.size());
    shard->map.clear();
    // Returns the change in size: a shard that held 3 entries reports -3.
    return -n;
  });
  // A muted op never finishes, so it would keep its done callback, and
  // with it whatever that holds (often the op itself, through its
  // parent's continuation), for ever.
  for (const auto& op : ops) {
    // The callback is destroyed at the end of each round while ops still holds the operation, so a
    // reference captured in it cannot destroy the operation during the assignment.
    std::function<void()> done = std::move(op->done_cb_);
    op->done_cb_ = nullptr;
  }
}

}  // namespace velantra::misc
