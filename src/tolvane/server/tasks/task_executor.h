// Runs the server's tasks in batches: each batch takes the global lock,
// runs queued tasks against one fresh database view until a stop rule
// fires, flushes the view as one log record and, once that is durable,
// releases the lock and completes the tasks in the order they ran.
#pragma once

#include <gflags/gflags_declare.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "open_util/misc/base_op.h"
#include "open_util/misc/var_exporter.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/task_host.h"
#include "tolvane/server/tasks/task_interface.h"

DECLARE_int64(tolvane_task_executor_task_batch_cnt);
DECLARE_int64(tolvane_task_executor_mutation_size_limit_bytes);
DECLARE_int64(tolvane_time_reserved_for_db_flush_usecs);
DECLARE_bool(tolvane_server_enabled_backlog_checks);
DECLARE_int64(tolvane_server_backlog_op_time_limit_ms);
DECLARE_int64(tolvane_task_executor_max_pending_tasks);
DECLARE_int64(tolvane_task_executor_session_fair_share_tasks);

namespace velantra::tolvane::server {

class TaskExecutor {
 public:
  class ExecuteTaskOp;

  explicit TaskExecutor(TaskHost* owner);
  ~TaskExecutor();

  TaskExecutor(const TaskExecutor&) = delete;
  TaskExecutor& operator=(const TaskExecutor&) = delete;

  // Most bytes one batch's changes may come to: one replicated write's
  // payload less a share for keys and framing.
  static int64_t MutationLimitBytes();
  // "" when the size flags fit together, else a one-line error naming them.
  static std::string CheckSizeFlags();

  // Any thread; hops onto the runner first.
  void QueueTask(TaskInterface::Ptr task);

  void ExportHandler(std::shared_ptr<misc::VarExporter> exporter);

  TaskHost* owner() const { return owner_; }
  bool is_backlogged() const { return is_backlogged_; }
  int64_t pending_queue_size() const { return pending_queue_size_.load(std::memory_order_relaxed); }
  // Every task handed to QueueTask, counted before any hop.
  int64_t num_received() const { return num_received_.load(std::memory_order_relaxed); }
  int64_t num_refused_for_load() const { return num_refused_for_load_.load(std::memory_order_relaxed); }
  int64_t max_db_mutation_size_bytes() const {
    return max_db_mutation_size_bytes_.load(std::memory_order_relaxed);
  }

  // Key-update tasks in flight per database key, kept by the key tasks
  // under stats_lock_.
  thread::SpinLock stats_lock_;
  std::unordered_map<std::string, int> key_contention_map_;

 private:
  // Pending client requests of one session, by lane.
  struct SessionLoad {
    int64_t front = 0;
    int64_t back = 0;
  };

  // Most ordinary tasks one drain of the inbox queues.
  static constexpr size_t kInboxDrainShare = 256;

  void ScheduleInboxDrain();
  // Runner: queues what other threads handed in, urgent tasks first.
  void DrainInbox();
  // Whether a full queue turns the task away.
  void QueueTaskOnRunner(TaskInterface::Ptr task);
  bool RefuseForLoad(const TaskInterface& task) const;
  // Bookkeeping for the task just taken off the queue's front.
  void NoteDequeued(const TaskInterface& task);
  // Puts a task just taken off back at the queue's front.
  void Requeue(TaskInterface::Ptr task);
  void ScheduleNextExecuteTaskOp();
  void ExecuteTaskOpDoneCb();

  TaskHost* const owner_;
  const std::shared_ptr<thread::ClosureRunner> cr_;
  // The first num_front_tasks_ entries are the front lane: urgent tasks and
  // those of sessions within their fair share; the rest wait behind them.
  std::deque<TaskInterface::Ptr> pending_task_queue_;
  // Tasks handed in off the runner, waiting for the one drain closure.
  std::mutex inbox_mu_;
  std::deque<TaskInterface::Ptr> urgent_inbox_;
  std::deque<TaskInterface::Ptr> inbox_;
  bool inbox_drain_pending_ = false;
  int64_t num_front_tasks_ = 0;
  std::unordered_map<int64_t, SessionLoad> session_load_;
  std::atomic<int64_t> num_received_{0};
  std::atomic<int64_t> num_refused_for_load_{0};
  std::atomic<int64_t> pending_queue_size_{0};
  bool execute_task_op_outstanding_ = false;
  thread::CallbackMuter callback_muter_;
  misc::BaseOp::ActiveOpSet active_op_set_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  std::atomic<int64_t> max_db_mutation_size_bytes_{-1};
  std::unordered_map<std::type_index, int> num_pending_tasks_by_type_;
  std::unordered_map<std::type_index, int> num_running_tasks_by_type_;
  bool is_backlogged_ = false;
  int64_t var_exporter_registration_id_ = -1;
};

class TaskExecutor::ExecuteTaskOp : public misc::BaseOp {
 public:
  ExecuteTaskOp(std::shared_ptr<const misc::BaseOp::Context> context, TaskExecutor* owner);
  ~ExecuteTaskOp() override;

 protected:
  void StartImpl() override;

 private:
  void GlobalLockAcquiredCb();
  void ProcessTask(const TaskInterface::Ptr& task);
  void FlushDbAndFinish();
  void Trace(int32_t verbosity, std::string text);

  TaskExecutor* const owner_;
  int64_t op_deadline_usecs_ = -1;
  std::shared_ptr<DbWrapper> db_wrapper_;
  int64_t num_tasks_executed_ = 0;
};

}  // namespace velantra::tolvane::server
