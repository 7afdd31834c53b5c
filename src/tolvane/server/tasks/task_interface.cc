/*
 * Carries one task from its admission checks to its completion. For a task with an RPC, Run tests
 * the deadline, the argument size and, unless the task is session-less, mastership and the
 * session; a failed check ends the run before RunImpl, with the reply as the only outcome. A body
 * sizes its writes with the stored-bytes helpers and asks FitsInBatch before it changes anything,
 * which lets it go on, defers it or refuses it. Nothing here sends the reply at that point: the
 * callbacks wait in done_cb_list_ until NotifyTaskDone is called.
 */
#include "tolvane/server/tasks/task_interface.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <typeinfo>
#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/base/type_name.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/tasks/task_executor.h"

// The legacy notification list is only measured here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A batch travels as one log record in one replication RPC; one oversized
// value would stop every master that tries to write it, so such a request is
// refused before its body runs.
DEFINE_int64(tolvane_server_max_task_arg_size_bytes, 5308416,
             "Largest serialised request argument a task accepts: the client's largest value "
             "plus room for names and session fields.");

namespace velantra::tolvane::server {

TaskInterface::TaskInterface(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                             const stub::SessionInfo* client_session_info,
                             std::function<void()> done_cb, bool session_less)
    : task_executor_(task_executor),
      controller_(task_executor ? task_executor->owner() : nullptr),
      protorpc_(protorpc),
      client_session_info_(client_session_info),
      session_less_(session_less) {
  // A null task_executor gives a null controller_, so this one check covers both the executor and
  // its owner.
  CHECK(controller_);
  // Tested before the move below, which leaves done_cb in an unspecified state.
  CHECK(!protorpc_ == !done_cb);
  if (client_session_info_) CHECK(protorpc_);
  // An internal task may leave session_less false: with neither an RPC nor session info, both
  // sides are false and the check holds.
  if (!session_less_) CHECK(!!protorpc_ == !!client_session_info_);
  if (done_cb) done_cb_list_.push_back(std::move(done_cb));
}

TaskInterface::~TaskInterface() = default;

void TaskInterface::Trace(const std::shared_ptr<misc::MemTracer>& mem_tracer, int32_t verbosity,
                          std::string text) {
  if (mem_tracer) mem_tracer->Print(verbosity, std::move(text));
}

// Reads the id the request states, without a database lookup, so it needs no earlier Run.
int64_t TaskInterface::AdmissionSessionId() const {
  return client_session_info_ ? client_session_info_->session_id() : -1;
}

void TaskInterface::RefuseAsOverloaded() {
  SetAppErrorWithoutResult(ErrorProto::kRetry, "Tolvane server is overloaded; retry later.");
}

// The CHECK stops the process when there is no RPC, so a caller that also serves internal tasks
// must rule them out first, as FitsInBatch does.
void TaskInterface::SetAppErrorWithoutResult(int32_t error_type, std::string detail) {
  CHECK(protorpc_);
  protorpc_->mutable_response()->SetAppError(error_type);
  protorpc_->mutable_response()->SetErrorDetail(std::move(detail));
  protorpc_->mutable_response()->set_result_with_app_error(false);
}

// With 1000 bytes of room, a projection of 1000 passes. At 1001, a task behind others is deferred,
// a first task with an RPC gets an error, and a first internal task goes ahead anyway. On false
// the caller must return without changes; deferred() tells the two refusals apart.
bool TaskInterface::FitsInBatch(int64_t projected_bytes, const std::string& what) {
  if (projected_bytes <= mutation_room_bytes_) return true;
  // Comes before the refusal because the room may be small only on account of the tasks ahead; the
  // same work can fit when it runs first.
  if (!first_in_batch_) {
    deferred_ = true;
    return false;
  }
  // The server's own work is never refused.
  if (!protorpc_) return true;
  SetAppErrorWithoutResult(
      ErrorProto::kCriticalError,
      StringPrintf("%s would write about %ld bytes, more than the %ld bytes one replicated "
                   "update may carry.",
                   what.c_str(), static_cast<long>(projected_bytes),
                   static_cast<long>(mutation_room_bytes_)));
  return false;
}

// Asks the controller's Db rather than the batch's DbWrapper, so the size helpers built on it can
// stay const and take no wrapper.
std::shared_ptr<const DbValue> TaskInterface::StoredValue(const std::string& db_key) const {
  return controller_->db()->Lookup(db_key);
}

int64_t TaskInterface::StoredBytes(const std::string& db_key) const {
  auto value = StoredValue(db_key);
  return value ? static_cast<int64_t>(value->ByteSizeLong()) : 0;
}

int64_t TaskInterface::SessionBytes(int64_t session_id) const {
  return StoredBytes(DbUtils::GetDbKeyForSessionRecord(session_id));
}

// A store without a format record counts as legacy, which gives the larger estimate. In
// NotificationBytes, a 100-byte notification to 3 watchers comes to 164 + 3 * 164 = 656 bytes plus
// session records, against 164 + 3 * 64 = 356 when no legacy copies are due.
bool TaskInterface::StoreUsesLegacyNotifications() const {
  auto value = StoredValue(DbUtils::GetDbKeyForDataFormatRecord());
  return !value || !value->data_format_record().use_refcounted_notifications();
}

// Catches a session with entries left on the old list even where the store itself uses shared
// records; an absent session has none.
bool TaskInterface::SessionHasLegacyNotifications(int64_t session_id) const {
  auto value = StoredValue(DbUtils::GetDbKeyForSessionRecord(session_id));
  return value && value->session_record().legacy_unacked_notifications_deprecated_size() > 0;
}

void TaskInterface::Run(const std::shared_ptr<DbWrapper>& db_wrapper,
                        const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  CHECK(db_wrapper);
  CHECK(controller_->global_lock());
  // typeid on *this gives the dynamic type, so the trace names the concrete task class.
  std::string line = TypeName::GetDemangled(typeid(*this).name());
  if (client_session_info_) {
    line += StringPrintf(" session_id: %ld, ", static_cast<long>(client_session_info_->session_id()));
  }
  Trace(mem_tracer, 0, std::move(line));
  if (protorpc_) {
    // Tested first, so an expired request costs neither a size computation nor a session lookup. A
    // deferred task passes here again on its next run and can time out then.
    if (HasTimedOut()) {
      Trace(mem_tracer, 0, "Finishing task as rpc already timed out.");
      protorpc_->mutable_response()->SetAppError(ErrorProto::kTimeout);
      protorpc_->mutable_response()->set_result_with_app_error(false);
      return;
    }
    const int64_t arg_size = ArgSizeBytes();
    // Applies to session-less RPCs too. A size equal to the limit passes: by default 5308416 bytes
    // are accepted and 5308417 are not.
    if (arg_size > FLAGS_tolvane_server_max_task_arg_size_bytes) {
      const std::string detail =
          StringPrintf("Request argument of %ld bytes exceeds the limit of %ld bytes.",
                       static_cast<long>(arg_size),
                       static_cast<long>(FLAGS_tolvane_server_max_task_arg_size_bytes));
      Trace(mem_tracer, 0, detail);
      protorpc_->mutable_response()->SetAppError(ErrorProto::kMethodError);
      protorpc_->mutable_response()->SetErrorDetail(detail);
      protorpc_->mutable_response()->set_result_with_app_error(false);
      return;
    }
    // The constructor guarantees client_session_info_ here, since an RPC task that is not
    // session-less must have it.
    if (!session_less_) {
      if (!controller_->CheckMastershipAndSetAppError(client_session_info_->master_incarnation_id(),
                                                      protorpc_)) {
        return;
      }
      const int64_t session_id = client_session_info_->session_id();
      if (!controller_->CheckSessionIdAndSetAppError(db_wrapper, session_id, protorpc_)) {
        Trace(mem_tracer, 0, "Session found to be invalid for task.");
        return;
      }
      auto session_db_value =
          db_wrapper->LookupDbValue(DbUtils::GetDbKeyForSessionRecord(session_id));
      // The session was accepted just above, so a missing record means inconsistent state, not a
      // bad request, and stops the process.
      CHECK(session_db_value);
      CHECK(session_db_value->has_session_record());
      // Stays empty for internal and session-less tasks, which do not get this far.
      client_name_ = session_db_value->session_record().client_name();
      Trace(mem_tracer, 0,
            StringPrintf("Executing task on behalf of client: %s", client_name_.c_str()));
    }
  }
  RunImpl(db_wrapper, mem_tracer);
}

// Each callback leaves the list before it is called, so a nested call cannot run it twice. The
// loop reads the list again afterwards, so a callback must not destroy the task.
void TaskInterface::NotifyTaskDone() {
  while (!done_cb_list_.empty()) {
    auto cb = std::move(done_cb_list_.front());
    done_cb_list_.pop_front();
    if (cb) cb();
  }
}

bool TaskInterface::HasTimedOut() const {
  if (!protorpc_) return false;
  return protorpc_->request()->HasTimedOut(controller_->WallNowUsecs());
}

int64_t TaskInterface::ArgSizeBytes() const {
  if (!protorpc_ || !protorpc_->request()->arg_proto()) return 0;
  return static_cast<int64_t>(protorpc_->request()->arg_proto()->ByteSizeLong());
}

int64_t TaskInterface::DeadlineUsecs() const {
  if (!protorpc_) return -1;
  return protorpc_->request()->DeadlineUsecs();
}

// The record holds the last id handed out, not the next: a new key starts at 0 and yields 1, then
// 2. The CHECK stops the process if key holds another kind of record.
int64_t TaskInterface::GenerateUniqueIdForSession(DbWrapper* db_wrapper, const std::string& key) {
  auto value = db_wrapper->MutableDbValue(key);
  if (!value) {
    value = db_wrapper->CreateNewDbValue(key);
    value->set_session_id_generator(0);
  } else {
    CHECK(value->has_session_id_generator());
  }
  value->set_session_id_generator(value->session_id_generator() + 1);
  return value->session_id_generator();
}

bool TaskInterface::CallerIsServersClient(DbWrapper* db_wrapper) const {
  if (!protorpc_) return true;
  // A node certificate is enough by itself; without one, the decision rests on the stored session
  // record, not on what the request says about itself.
  if (protorpc_->peer_identity() && PeerIdentityUtil::CheckNodePeer(*protorpc_, nullptr)) return true;
  if (!client_session_info_) return false;
  auto caller = db_wrapper->LookupDbValue(
      DbUtils::GetDbKeyForSessionRecord(client_session_info_->session_id()));
  return caller && caller->has_session_record() && caller->session_record().tolvane_server() &&
         caller->session_record().tenant_id().empty();
}

}  // namespace velantra::tolvane::server
