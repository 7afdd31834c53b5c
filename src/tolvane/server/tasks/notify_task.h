// Hands a session's durable notifications, up to a given id, to its held
// keep-alive. Queued only after the batch that saw those notifications is
// durable, so nothing is delivered that the log could still lose.
#pragma once

#include <cstdint>
#include <memory>

#include "tolvane/server/tasks/task_interface.h"

namespace velantra::tolvane::server {

class NotifyTask : public TaskInterface {
 public:
  NotifyTask(TaskExecutor* task_executor, int64_t session_id, int64_t max_persisted_notification_id);

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;

 private:
  const int64_t session_id_;
  const int64_t max_persisted_notification_id_;
};

}  // namespace velantra::tolvane::server
