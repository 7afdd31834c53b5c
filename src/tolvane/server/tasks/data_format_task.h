// Moves an older store's data format forward, once no cluster upgrade is in
// progress: notifications shared between sessions as reference-counted
// records, and op clock caching. The switches are never turned off. Queued
// by the master's data format alarm; internal, no reply.
#pragma once

#include <memory>

#include "tolvane/server/tasks/task_interface.h"

namespace velantra::tolvane::server {

class DataFormatTask : public TaskInterface {
 public:
  explicit DataFormatTask(TaskExecutor* executor);
  ~DataFormatTask() override;

 protected:
  void RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
               const std::shared_ptr<misc::MemTracer>& mem_tracer) override;
};

}  // namespace velantra::tolvane::server
