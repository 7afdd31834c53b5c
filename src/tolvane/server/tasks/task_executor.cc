/*
 * Queues tasks and runs them in batches against one database wrapper, then flushes each batch's
 * mutations together and answers its tasks. Tasks from other threads pass through inboxes to the
 * runner, where they are answered at once, refused, or put in a two-lane queue. One ExecuteTaskOp
 * at a time takes the global lock, runs tasks until the queue is empty or a limit stops it, and
 * flushes; the lock is released before the replies. The queue and session loads are used on the
 * runner without a lock, while the inboxes and per-type counts have their own.
 */
#include "tolvane/server/tasks/task_executor.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <iterator>
#include <typeinfo>
#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/base/type_name.h"
#include "open_util/base/walltime.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/tasks/liveness_tasks.h"
#include "tolvane/server/tasks/lock_tasks.h"

DEFINE_int64(tolvane_task_executor_task_batch_cnt, -1,
             "Most tasks run in one batch; 0 or less means no limit.");
DEFINE_int64(tolvane_task_executor_mutation_size_limit_bytes, 5242880,
             "A batch stops once its approximate mutation size reaches this many bytes. Must stay "
             "below the Paxos payload limit.");
DEFINE_int64(tolvane_time_reserved_for_db_flush_usecs, 1000000,
             "Time kept back from a batch's earliest RPC deadline for the flush.");
DEFINE_bool(tolvane_server_enabled_backlog_checks, true,
            "Whether a slow or overflowing batch marks the server backlogged.");
DEFINE_int64(tolvane_server_backlog_op_time_limit_ms, 400,
             "Batch duration in milliseconds above which the server counts as backlogged.");

DEFINE_int64(tolvane_task_executor_max_pending_tasks, 10000,
             "Client requests queued beyond this are answered kRetry when their session holds "
             "more than its fair share; twice this refuses every client request. 0 or less: "
             "no limit.");
DEFINE_int64(tolvane_task_executor_session_fair_share_tasks, 32,
             "Pending requests of one session that go ahead of heavier sessions and are never "
             "refused below twice the queue limit.");

namespace velantra::tolvane::server {

// The hard limit for a batch, an eighth below the payload limit that the batch loop enforces with
// a CHECK. The division rounds down: a payload limit of 1001 gives 1001 - 125 = 876.
int64_t TaskExecutor::MutationLimitBytes() {
  const int64_t payload = FLAGS_tolvane_paxos_protorpc_payload_limit_bytes;
  return payload - payload / 8;
}

// Returns an empty string when the size flags fit together, otherwise a message about the first
// requirement that fails.
std::string TaskExecutor::CheckSizeFlags() {
  const int64_t payload = FLAGS_tolvane_paxos_protorpc_payload_limit_bytes;
  if (payload <= 0) {
    return StringPrintf("--tolvane_paxos_protorpc_payload_limit_bytes must be positive, not %ld.",
                        static_cast<long>(payload));
  }
  // Each pair is what the largest request of its kind writes at once: its
  // record at the cap and a notification with the request's value.
  const int64_t arg = FLAGS_tolvane_server_max_task_arg_size_bytes;
  // A null other_flag marks a requirement on one flag alone, as for the soft batch limit. The
  // argument limit is paired with itself, so one argument may take at most half the room.
  const struct {
    const char* flag;
    int64_t bytes;
    const char* other_flag;
    int64_t other_bytes;
  } needs[] = {
      {"tolvane_task_executor_mutation_size_limit_bytes",
       FLAGS_tolvane_task_executor_mutation_size_limit_bytes, nullptr, 0},
      {"tolvane_server_max_task_arg_size_bytes", arg, "tolvane_server_max_task_arg_size_bytes",
       arg},
      {"tolvane_server_max_namespace_record_bytes", FLAGS_tolvane_server_max_namespace_record_bytes,
       "tolvane_server_max_task_arg_size_bytes", arg},
      {"tolvane_server_max_lock_record_bytes", FLAGS_tolvane_server_max_lock_record_bytes,
       "tolvane_server_max_task_arg_size_bytes", arg},
  };
  // Room for 16 entries is held back on top of the eighth. The default soft batch limit of 5242880
  // bytes alone therefore needs a payload limit of nearly 6 million bytes (5242880 * 8 / 7) plus
  // that room.
  const int64_t limit = MutationLimitBytes() - 16 * TaskInterface::kEntryBytes;
  for (const auto& need : needs) {
    if (need.bytes + need.other_bytes <= limit) continue;
    const std::string sum =
        need.other_flag
            ? StringPrintf("--%s (%ld) plus --%s (%ld)", need.flag, static_cast<long>(need.bytes),
                           need.other_flag, static_cast<long>(need.other_bytes))
            : StringPrintf("--%s (%ld)", need.flag, static_cast<long>(need.bytes));
    return sum + StringPrintf(" must stay within %ld bytes, 7/8 of "
                              "--tolvane_paxos_protorpc_payload_limit_bytes (%ld) less framing.",
                              static_cast<long>(limit), static_cast<long>(payload));
  }
  return "";
}

// The initializer tests owner for null because it runs before the CHECKs; a null owner then fails
// the first CHECK instead of being dereferenced.
TaskExecutor::TaskExecutor(TaskHost* owner)
    : owner_(owner), cr_(owner ? owner->encapsulated_component() : nullptr) {
  CHECK(owner_);
  CHECK(owner_->global_lock());
  CHECK(cr_);
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = cr_;
  context->active_op_set_mutator = active_op_set_.FetchMutator();
  context->now_usecs_getter = [] { return WallTime::ApproxNowUsecs(); };
  context->mem_tracer_component = "TaskExecutor";
  op_context_ = std::move(context);
  std::function<void(std::shared_ptr<misc::VarExporter>)> handler =
      [this](std::shared_ptr<misc::VarExporter> exporter) { ExportHandler(std::move(exporter)); };
  // The handler captures a bare this. Wrapping it in the muter lets the destructor stop later
  // exports and wait out a running one.
  callback_muter_.Wrap(&handler);
  var_exporter_registration_id_ = misc::VarExporter::Register("task_executor", handler, nullptr);
  CHECK_GE(var_exporter_registration_id_, 0);
}

// Muting and waiting come first, so no wrapped closure touches a member during teardown. Only then
// are the ops destroyed and the exporter registration given up.
TaskExecutor::~TaskExecutor() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
  CHECK_GE(var_exporter_registration_id_, 0);
  misc::VarExporter::Unregister(var_exporter_registration_id_);
}

void TaskExecutor::QueueTask(TaskInterface::Ptr task) {
  CHECK(task);
  num_received_.fetch_add(1, std::memory_order_relaxed);
  // A caller already on the runner's worker skips the inbox, so its task can overtake tasks still
  // waiting there.
  if (!cr_->IsWorkerThread(thread::ThreadId::Self())) {
    // One runner closure drains every task that arrived meanwhile, urgent
    // ones first: a closure per task would queue a keep-alive behind every
    // request of a flood on the runner that also runs the batches and the
    // sessions' alarms.
    bool schedule = false;
    {
      std::lock_guard<std::mutex> l(inbox_mu_);
      (task->Urgent() ? urgent_inbox_ : inbox_).push_back(std::move(task));
      // Only the caller that finds the flag clear schedules a drain. The flag changes under the
      // same lock as the push, so a task either is seen by a pending drain or brings its own.
      schedule = !inbox_drain_pending_;
      inbox_drain_pending_ = true;
    }
    if (schedule) ScheduleInboxDrain();
    return;
  }
  QueueTaskOnRunner(std::move(task));
}

void TaskExecutor::ScheduleInboxDrain() {
  std::function<void()> drain = [this] { DrainInbox(); };
  callback_muter_.Wrap(&drain);
  cr_->Add(std::move(drain));
}

void TaskExecutor::DrainInbox() {
  std::deque<TaskInterface::Ptr> urgent;
  std::deque<TaskInterface::Ptr> tasks;
  bool more = false;
  {
    std::lock_guard<std::mutex> l(inbox_mu_);
    // Urgent tasks are all taken in one turn, however many there are; the share limits only the
    // ordinary inbox.
    urgent.swap(urgent_inbox_);
    // A bounded share of the rest per turn, so the runner's other work
    // (alarms, batch ends) runs between the shares of a flood.
    const size_t n = std::min<size_t>(inbox_.size(), kInboxDrainShare);
    tasks.insert(tasks.end(), std::make_move_iterator(inbox_.begin()),
                 std::make_move_iterator(inbox_.begin() + static_cast<std::ptrdiff_t>(n)));
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(n));
    more = !inbox_.empty();
    // The flag stays set while tasks remain, because this turn schedules the next drain itself. A
    // producer arriving in between adds its task without starting a second drain.
    inbox_drain_pending_ = more;
  }
  // Queuing happens outside inbox_mu_, so producers are not held up while tasks are answered or
  // refused.
  for (auto& task : urgent) QueueTaskOnRunner(std::move(task));
  for (auto& task : tasks) QueueTaskOnRunner(std::move(task));
  if (more) ScheduleInboxDrain();
}

// Must run on the runner, as it changes the queue without a lock. A task answered with a retry or
// refused for load is notified here, before any count is raised for it; a queued one is notified
// after its batch.
void TaskExecutor::QueueTaskOnRunner(TaskInterface::Ptr task) {
  if (task->MaybeSendRetry()) {
    task->NotifyTaskDone();
    return;
  }
  if (RefuseForLoad(*task)) {
    num_refused_for_load_.fetch_add(1, std::memory_order_relaxed);
    task->RefuseAsOverloaded();
    task->NotifyTaskDone();
    return;
  }
  {
    thread::ScopedSpinLocker locker(&stats_lock_);
    ++num_pending_tasks_by_type_[std::type_index(typeid(*task))];
  }
  // A session goes to the front lane only while none of its requests waits
  // in the back one, so its own requests keep their order.
  bool front = task->Urgent();
  if (!front) {
    SessionLoad& load = session_load_[task->AdmissionSessionId()];
    // With a fair share of 32, a session's first 32 waiting requests go to the front lane and the
    // 33rd to the back. Later ones follow it to the back until none of the session's requests
    // waits there, even if its front ones have run by then.
    front = load.back == 0 && load.front < FLAGS_tolvane_task_executor_session_fair_share_tasks;
    ++(front ? load.front : load.back);
  }
  if (front) {
    // The front lane is the first num_front_tasks_ entries of the queue. With 3 in front and 5
    // behind, the new task lands at index 3, after the front lane and ahead of the back one.
    // Urgent tasks get the same place.
    pending_task_queue_.insert(pending_task_queue_.begin() + num_front_tasks_, std::move(task));
    ++num_front_tasks_;
  } else {
    pending_task_queue_.push_back(std::move(task));
  }
  pending_queue_size_.store(static_cast<int64_t>(pending_task_queue_.size()),
                            std::memory_order_relaxed);
  // While an op is outstanding none is scheduled: its batch picks the task up, or
  // ExecuteTaskOpDoneCb finds the queue non-empty and starts another.
  if (!execute_task_op_outstanding_) ScheduleNextExecuteTaskOp();
}

// With a limit of 10000 and a fair share of 32, everything is accepted below 10000 queued tasks.
// From 10000 to 19999 a session that already holds 32 or more is refused, and from 20000 every
// task that is not urgent. A session without an entry holds none.
bool TaskExecutor::RefuseForLoad(const TaskInterface& task) const {
  const int64_t limit = FLAGS_tolvane_task_executor_max_pending_tasks;
  if (limit <= 0 || task.Urgent()) return false;
  const int64_t queued = static_cast<int64_t>(pending_task_queue_.size());
  if (queued >= 2 * limit) return true;
  if (queued < limit) return false;
  auto it = session_load_.find(task.AdmissionSessionId());
  const int64_t held = it == session_load_.end() ? 0 : it->second.front + it->second.back;
  return held >= FLAGS_tolvane_task_executor_session_fair_share_tasks;
}

// Must follow the removal of the head directly: num_front_tasks_ still counts that task, so a
// positive value means it came from the front lane. Entries with both counts at zero are erased,
// which keeps the map to sessions with waiting requests.
void TaskExecutor::NoteDequeued(const TaskInterface& task) {
  const bool front = num_front_tasks_ > 0;
  if (front) --num_front_tasks_;
  if (task.Urgent()) return;
  auto it = session_load_.find(task.AdmissionSessionId());
  if (it == session_load_.end()) return;
  --(front ? it->second.front : it->second.back);
  if (it->second.front <= 0 && it->second.back <= 0) session_load_.erase(it);
}

// Reverses NoteDequeued, except that a task from the back lane now counts as a front one. The push
// to the head and the increment belong together, or num_front_tasks_ would no longer mark the end
// of the front lane.
void TaskExecutor::Requeue(TaskInterface::Ptr task) {
  // It was at the head: it goes first again, in the front lane.
  if (!task->Urgent()) ++session_load_[task->AdmissionSessionId()].front;
  pending_task_queue_.push_front(std::move(task));
  ++num_front_tasks_;
  pending_queue_size_.store(static_cast<int64_t>(pending_task_queue_.size()),
                            std::memory_order_relaxed);
}

void TaskExecutor::ScheduleNextExecuteTaskOp() {
  // Set before the op starts and cleared only in ExecuteTaskOpDoneCb, which keeps the executor to
  // one op at a time.
  execute_task_op_outstanding_ = true;
  std::function<void()> done = [this] { ExecuteTaskOpDoneCb(); };
  callback_muter_.Wrap(&done);
  // The callback is bound to the runner because it reads the queue and the flag without a lock.
  cr_->Wrap(&done, false, false, true);
  auto op = std::make_shared<ExecuteTaskOp>(op_context_, this);
  op->Start(std::move(done), true, op);
}

// Tasks left by a batch that stopped early, or queued while it was flushing, get their op here and
// need not wait for another QueueTask.
void TaskExecutor::ExecuteTaskOpDoneCb() {
  execute_task_op_outstanding_ = false;
  if (!pending_task_queue_.empty()) ScheduleNextExecuteTaskOp();
}

void TaskExecutor::ExportHandler(std::shared_ptr<misc::VarExporter> exporter) {
  exporter->Export("max_db_mutation_size_bytes", max_db_mutation_size_bytes());
  // The lock is for the two maps, which the runner changes as tasks are queued and run; the queue
  // size and the refusal count are atomics.
  thread::ScopedSpinLocker locker(&stats_lock_);
  exporter->Export("pending_task_queue_size", pending_queue_size());
  exporter->Export("tasks_refused_for_load", num_refused_for_load());
  auto export_counts = [&](const char* format,
                           const std::unordered_map<std::type_index, int>& counts) {
    for (const auto& [type, count] : counts) {
      // A count that falls back to zero keeps its map entry, so idle types are skipped here.
      if (count <= 0) continue;
      const std::string name =
          TypeName::GetDemangledBase(TypeName::GetDemangled(type.name()), "", 0);
      exporter->Export(StringPrintf(format, name.c_str()), count);
    }
  };
  export_counts("pending task: %s", num_pending_tasks_by_type_);
  export_counts("running task: %s", num_running_tasks_by_type_);
}

TaskExecutor::ExecuteTaskOp::ExecuteTaskOp(std::shared_ptr<const misc::BaseOp::Context> context,
                                           TaskExecutor* owner)
    : BaseOp(std::move(context), true), owner_(owner) {
  CHECK(owner_->owner_);
  // The op, the executor and the host must share one runner, since the op works on the executor's
  // queue without a lock.
  CHECK(runner_.get() == owner_->cr_.get());
  CHECK(runner_.get() == owner_->owner_->encapsulated_component().get());
  // One wrapper serves the whole batch, so the tasks' mutations add up in one place and go out in
  // one flush.
  db_wrapper_ = std::make_shared<DbWrapper>(owner_->owner_, runner_);
}

TaskExecutor::ExecuteTaskOp::~ExecuteTaskOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  // A finished op must have no unflushed change left; one destroyed before it finished may still
  // have some.
  if (finished_) CHECK(!db_wrapper_->IsDirty());
}

void TaskExecutor::ExecuteTaskOp::Trace(int32_t verbosity, std::string text) {
  if (mem_tracer_) mem_tracer_->Print(verbosity, std::move(text));
}

void TaskExecutor::ExecuteTaskOp::StartImpl() {
  std::function<void()> acquired = [this] { GlobalLockAcquiredCb(); };
  muter_.Wrap(&acquired);
  runner_->Wrap(&acquired, false, false, true);
  auto global_lock = owner_->owner_->global_lock();
  // The callback has to come back through the runner, not run inside this call: the release is
  // pushed only afterwards and must stand ahead of the replies the batch adds.
  global_lock->ExclusiveAcquire(std::move(acquired));
  // Post-finish callbacks run in order: the lock goes before any reply.
  post_finish_cbs_.push_back([global_lock] { global_lock->Release(); });
}

// Runs one batch under the global lock. The size test before a task applies only once another has
// run, and the other limits are tested after a task, so a non-empty queue gets at least one task
// tried per batch.
void TaskExecutor::ExecuteTaskOp::GlobalLockAcquiredCb() {
  Trace(0, "GlobalLockAcquiredCb");
  auto& queue = owner_->pending_task_queue_;
  if (queue.empty()) {
    Trace(0, "Pending queue is empty. Nothing to do.");
    Finish();
    return;
  }
  const int64_t queue_len_at_start = static_cast<int64_t>(queue.size());
  const int64_t start_usecs = WallTime::NowUsecs();
  int64_t mutation_size = 0;
  // Stays 0 when the queue drains, so only an early stop counts toward the queue part of the
  // backlog test.
  int64_t queue_len_at_break = 0;
  while (!queue.empty()) {
    // A big request joins the next batch rather than pushing this one's
    // record past what one replication RPC carries.
    const int64_t next_arg_size = queue.front()->ArgSizeBytes();
    // With the default limit of 5242880, a batch at 5000000 bytes stops before an argument of
    // 300000, as the sum is 5300000. The first task is exempt, or an argument above the limit
    // would never run.
    if (num_tasks_executed_ > 0 && next_arg_size > 0 &&
        mutation_size + next_arg_size >= FLAGS_tolvane_task_executor_mutation_size_limit_bytes) {
      Trace(0, StringPrintf("Stop processing before a request of %ld bytes at mutation size %ld.",
                            static_cast<long>(next_arg_size), static_cast<long>(mutation_size)));
      queue_len_at_break = static_cast<int64_t>(queue.size());
      break;
    }
    TaskInterface::Ptr next_task = std::move(queue.front());
    queue.pop_front();
    owner_->NoteDequeued(*next_task);
    owner_->pending_queue_size_.store(static_cast<int64_t>(queue.size()),
                                      std::memory_order_relaxed);
    const std::string running =
        StringPrintf("Running a task. Tasks executed in this batch so far: %ld",
                     static_cast<long>(num_tasks_executed_));
    VLOG(1) << running;
    Trace(1, running);
    CHECK(next_task);
    const std::type_index type(typeid(*next_task));
    {
      thread::ScopedSpinLocker locker(&owner_->stats_lock_);
      // Both counts change under one lock, so an export sees the task as either pending or
      // running.
      --owner_->num_pending_tasks_by_type_[type];
      ++owner_->num_running_tasks_by_type_[type];
    }
    // The executed count is read before ProcessTask raises it, so only the first task of a batch
    // is told that it is first. With a payload limit of 8000000 and 1000000 bytes used, the room
    // is 7000000 - 1000000 = 6000000.
    next_task->SetMutationRoom(MutationLimitBytes() - mutation_size, num_tasks_executed_ == 0);
    ProcessTask(next_task);
    // A deferred task gets everything counted for it undone: the executed count, the per-type
    // counts and its place in the queue. It also gets no post-finish callback, so its reply waits
    // for a later batch.
    if (next_task->deferred()) {
      next_task->ClearDeferred();
      --num_tasks_executed_;
      {
        thread::ScopedSpinLocker locker(&owner_->stats_lock_);
        ++owner_->num_pending_tasks_by_type_[type];
        --owner_->num_running_tasks_by_type_[type];
      }
      owner_->Requeue(std::move(next_task));
      Trace(0, StringPrintf("Stop processing before a request that does not fit at mutation "
                            "size %ld.",
                            static_cast<long>(mutation_size)));
      mutation_size = db_wrapper_->ApproxMutationSizeBytes();
      queue_len_at_break = static_cast<int64_t>(queue.size());
      break;
    }
    TaskExecutor* executor = owner_;
    // The capture holds the task until its reply and does not refer to the op. A task counts as
    // running until then, so the wait for the flush is included.
    post_finish_cbs_.push_back([executor, type, next_task] {
      {
        thread::ScopedSpinLocker locker(&executor->stats_lock_);
        --executor->num_running_tasks_by_type_[type];
      }
      next_task->NotifyTaskDone();
    });
    mutation_size = db_wrapper_->ApproxMutationSizeBytes();
    // Client requests that rewrite records grown by other requests (keys,
    // locks, namespaces, and the sessions of their watchers) ask
    // FitsInBatch before changing anything, against a limit below the
    // payload; the rest write their argument and small fixed records, and
    // the batch stops before an argument that would pass the soft limit.
    // A session's expiry sizes each release the same way and leaves what
    // does not fit to the next batch; only one release too big for an
    // empty batch could still get here.
    CHECK_LT(mutation_size, FLAGS_tolvane_paxos_protorpc_payload_limit_bytes);
    const int64_t batch_cnt = FLAGS_tolvane_task_executor_task_batch_cnt;
    // ProcessTask has already counted the current task, so a limit of 10 stops the batch right
    // after the tenth.
    if (batch_cnt > 0 && num_tasks_executed_ >= batch_cnt) {
      Trace(0, StringPrintf("Stop processing as task batch count reached. TaskBatch Count: %ld",
                            static_cast<long>(batch_cnt)));
      queue_len_at_break = static_cast<int64_t>(queue.size());
      break;
    }
    // op_deadline_usecs_ is the earliest deadline of the tasks run so far. With 1000000 reserved
    // and a deadline at 9000000, the batch stops once the clock reads 8000000.
    if (op_deadline_usecs_ > 0 &&
        owner_->owner_->WallNowUsecs() >=
            op_deadline_usecs_ - FLAGS_tolvane_time_reserved_for_db_flush_usecs) {
      Trace(0, "Stop processing as deadline reached.");
      queue_len_at_break = static_cast<int64_t>(queue.size());
      break;
    }
    const int64_t size_limit = FLAGS_tolvane_task_executor_mutation_size_limit_bytes;
    if (mutation_size >= size_limit) {
      Trace(0, StringPrintf("Stop processing as mutation size %ld is greater than the limit %ld.",
                            static_cast<long>(mutation_size), static_cast<long>(size_limit)));
      queue_len_at_break = static_cast<int64_t>(queue.size());
      break;
    }
  }
  // A separate load and store suffice for this maximum, because batches run one at a time on the
  // runner.
  if (mutation_size > owner_->max_db_mutation_size_bytes()) {
    owner_->max_db_mutation_size_bytes_.store(mutation_size, std::memory_order_relaxed);
  }
  Trace(0, StringPrintf("Processed %ld tasks. Flushing changes to DB. Total mutation size: %ld",
                        static_cast<long>(num_tasks_executed_), static_cast<long>(mutation_size)));
  // Both times are cut to whole milliseconds before the subtraction, so 1999 to 2001 microseconds
  // counts as 1 ms. The flush comes later and is not included.
  const int64_t time_taken_ms = WallTime::NowUsecs() / 1000 - start_usecs / 1000;
  // Reset for each batch that had tasks, so the flag describes the latest one; with the backlog
  // checks switched off it stays false.
  owner_->is_backlogged_ = false;
  VLOG(1) << "Pending q size at break: " << queue_len_at_break
          << ", pending q size at start: " << queue_len_at_start;
  const int64_t time_limit_ms = FLAGS_tolvane_server_backlog_op_time_limit_ms;
  // The division rounds down: of 10 tasks at the start, 4 left at an early stop mean a backlog and
  // 3 do not. A slow batch counts as backlogged even if it emptied the queue.
  const bool backlogged =
      queue_len_at_break > queue_len_at_start / 3 || time_taken_ms > time_limit_ms;
  if (backlogged && FLAGS_tolvane_server_enabled_backlog_checks) {
    owner_->is_backlogged_ = true;
    Trace(0, StringPrintf("Server is backlogged. Could not process %ld out of %ld tasks. Time "
                          "taken: %ld ms, time limit: %ld",
                          static_cast<long>(queue_len_at_break),
                          static_cast<long>(queue_len_at_start), static_cast<long>(time_taken_ms),
                          static_cast<long>(time_limit_ms)));
  } else {
    Trace(0, StringPrintf("Server is operating normally. Could not process %ld out of %ld tasks. "
                          "Time taken: %ld ms, time limit: %ld",
                          static_cast<long>(queue_len_at_break),
                          static_cast<long>(queue_len_at_start), static_cast<long>(time_taken_ms),
                          static_cast<long>(time_limit_ms)));
  }
  FlushDbAndFinish();
}

void TaskExecutor::ExecuteTaskOp::ProcessTask(const TaskInterface::Ptr& task) {
  ++num_tasks_executed_;
  task->Run(db_wrapper_, mem_tracer_);
  const int64_t deadline = task->DeadlineUsecs();
  // A negative deadline means none. A task that has timed out is left out, since its past deadline
  // would end the batch at once. Deadlines of 500, 300 and 400 leave 300.
  if (deadline >= 0 && !task->HasTimedOut()) {
    if (op_deadline_usecs_ < 1) {
      op_deadline_usecs_ = deadline;
    } else if (deadline <= op_deadline_usecs_) {
      op_deadline_usecs_ = deadline;
      CHECK_GT(op_deadline_usecs_, 0);
    }
  }
}

void TaskExecutor::ExecuteTaskOp::FlushDbAndFinish() {
  Trace(0, "Flushing the changes.");
  // Finish is reached only through the flush's callback, so the lock release and the replies that
  // follow it wait until the flush has reported back.
  std::function<void()> finish = [this] { Finish(); };
  muter_.Wrap(&finish);
  runner_->Wrap(&finish, true, false, true);
  db_wrapper_->Flush(std::move(finish));
}

}  // namespace velantra::tolvane::server
