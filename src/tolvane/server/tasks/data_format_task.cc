/*
 * Sets the two data format switches, shared notifications and op clock caching, in the one data
 * format record, writing through the batch's DbWrapper. RunImpl checks mastership first, since the
 * task may run some time after it was queued, and then turns on what is still off.
 */
#include "tolvane/server/tasks/data_format_task.h"

#include <glog/logging.h>

#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {

DataFormatTask::DataFormatTask(TaskExecutor* executor)
    : TaskInterface(executor, nullptr, nullptr, nullptr, false) {}

DataFormatTask::~DataFormatTask() = default;

void DataFormatTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                             const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  CHECK(db_wrapper);
  CHECK(mem_tracer);
  // Queued on taking mastership; the lease may have run out since, and the
  // next master queues its own.
  if (!controller_->IsMaster()) {
    Trace(mem_tracer, 0, "No longer the master; leaving the data format to the next one.");
    return;
  }
  const std::string key = DbUtils::GetDbKeyForDataFormatRecord();
  auto db_value = db_wrapper->MutableDbValue(key);
  if (!db_value) db_value = db_wrapper->CreateNewDbValue(key);
  CHECK(db_value);
  auto* record = db_value->mutable_data_format_record();
  // Each switch is tested on its own, so a record with notifications already on gets just op clock
  // caching and one log line, and a repeated run changes nothing.
  if (!record->use_refcounted_notifications()) {
    constexpr char kText[] = "Enabled new notifications in Tolvane.";
    VLOG(0) << kText;
    Trace(mem_tracer, 0, kText);
    record->set_use_refcounted_notifications(true);
  }
  if (!record->enable_opclock_caching()) {
    constexpr char kText[] = "Enabled opclock caching in Tolvane.";
    VLOG(0) << kText;
    Trace(mem_tracer, 0, kText);
    record->set_enable_opclock_caching(true);
  }
}

}  // namespace velantra::tolvane::server
