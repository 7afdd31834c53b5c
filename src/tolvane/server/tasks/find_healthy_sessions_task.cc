/*
 * Answers with the requested ids that have a session record, in request order and with duplicates
 * kept; an id without one is left out rather than reported.
 */
#include "tolvane/server/tasks/find_healthy_sessions_task.h"

#include <glog/logging.h>

#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {

void FindHealthySessionsTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                      const std::shared_ptr<misc::MemTracer>&) {
  for (const int64_t session_id : arg_->sessions()) {
    if (db_wrapper->LookupDbValue(DbUtils::GetDbKeyForSessionRecord(session_id))) {
      result_->add_healthy_sessions(session_id);
    }
  }
}

}  // namespace velantra::tolvane::server
