/*
 * Reserves a session id by drawing it from a generator key in the database, but only after the
 * mastership check passes; a failed check leaves the result unset and draws no id.
 */
#include "tolvane/server/tasks/reserve_session_id_task.h"

#include <glog/logging.h>

#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {

void ReserveSessionIdTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                   const std::shared_ptr<misc::MemTracer>&) {
  CHECK(protorpc_);
  if (!controller_->CheckMastershipAndSetAppError(arg_->master_incarnation_id(), protorpc_)) {
    return;
  }
  result_->set_session_id(
      GenerateUniqueIdForSession(db_wrapper.get(), DbUtils::GetDbKeyForSessionIdGenerator()));
}

}  // namespace velantra::tolvane::server
