/*
 * Carries out the RPCs on versioned keys: conditional writes and deletes, lookups, counter changes
 * and watches. The tasks that change data first estimate the bytes and ask FitsInBatch, and only
 * then create or alter a record, so an early return leaves the data as it was. A key starts at
 * version -1, each change of its value adds one and queues notifications to its watchers, and a
 * delete keeps the record so the numbering goes on. Updates, deletes and increments with a request
 * id share one list of remembered answers per session. A watch is stored in both the key's and the
 * session's record, which must change together.
 */
#include "tolvane/server/tasks/key_tasks.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "open_util/base/acm_random.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/utils.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/key_data_obfuscator.h"
#include "tolvane/server/notification_utils.h"
#include "tolvane/server/tasks/task_executor.h"
#include "tolvane/server/tasks/task_reply.h"
#include "tolvane/server/tasks/task_starter.h"

// While this is off MaybeSendRetry returns before it counts, so tasks admitted then are missing
// from the counts if the flag is turned on later.
DEFINE_bool(tolvane_server_update_key_task_retry_flag, false,
            "Answer kRetry at once to an UpdateKey or DeleteKey of a key that already has more "
            "pending updates than tolvane_server_update_key_task_contention_limit.");
// The count is compared before the new task is added to it, so with 10 an eleventh pending write
// is still admitted and the twelfth is refused. MaybeSendRetry stops the server if the limit is 5
// or less while the retry flag is on.
DEFINE_int32(tolvane_server_update_key_task_contention_limit, 10,
             "If 'tolvane_server_update_key_task_retry_flag' is true this flag indicates upper "
             "limit of the contention on the key.");
// Hits about half of the increments that get as far as the injection; resends found among the
// remembered answers are served before it.
DEFINE_bool(tolvane_server_test_atomic_increment_rpc_not_implemented, false,
            "If this flag is true return AtomicIncrement RPC not implemented once in a while. It "
            "is useful for testing.");
// Works by replacing the operation type of about half of the calls, so they leave through the same
// branch as an unknown type.
DEFINE_bool(tolvane_server_test_transform_key_rpc_not_implemented, false,
            "If this flag is true return TransformKey RPC not implemented once in a while. It is "
            "useful for testing.");
// Updates and deletes with request ids are remembered in the same list and use up the same limit.
// NoteApplied treats values below 1 as 1.
DEFINE_int32(tolvane_server_max_applied_increments_per_session, 128,
             "Most increments with request ids remembered per session, so that a resend is "
             "answered instead of applied again; the oldest is forgotten first. Must exceed the "
             "increments one client has in flight at once.");

namespace velantra::tolvane::server {

namespace {

using stub::ClientNotification;

// The one key whose value is parsed on a write, so that the log can name the configuration fields
// that changed.
constexpr char kClusterConfigKey[] = "cluster_config";

// Shared by both test injections and seeded from the clock at first use, so the calls that get
// refused differ from run to run.
ACMRandom& TestRandom() {
  static ACMRandom random(static_cast<int32_t>(WallTime::NowUsecs()));
  return random;
}

// The tenant a request acts for: the one the session was established with
// wins over whatever a later request claims, so a tenant's client cannot
// shed its tenancy by leaving the field empty.
std::string TenantOf(DbWrapper* db_wrapper, const stub::SessionInfo* info) {
  // Without session info there is no tenant to name. MayWriteKey refuses that case before calling
  // here, so the empty answer matters only to the reading paths.
  if (!info) return std::string();
  auto session = db_wrapper->LookupDbValue(DbUtils::GetDbKeyForSessionRecord(info->session_id()));
  if (session && session->has_session_record() && !session->session_record().tenant_id().empty()) {
    return session->session_record().tenant_id();
  }
  // Reached when the session has no record or its record names no tenant; only then does the
  // request's own claim count, and it may be empty too.
  return info->tenant_id();
}

// False, with the reply's error set, when the request may not write the
// key. A record needs a name: an empty one from a client is refused here
// rather than stopping the server at the record's checks.
bool MayWriteKey(DbWrapper* db_wrapper, net::ProtoRpc* rpc, const stub::SessionInfo* info,
                 const std::string& key) {
  // Checked ahead of the tenancy rules and whatever the flags say, because WriteCounter and
  // UpdateKeyTask CHECK that the record's key is not empty.
  if (key.empty()) {
    // Without an rpc there is no reply to fill in, yet the caller still gets false and must stop.
    if (rpc) SetReplyError(rpc, ErrorProto::kCriticalError, "Key name must not be empty.", false);
    return false;
  }
  if (!FLAGS_enable_key_data_obfuscation) return true;
  // With no session info the tenant cannot be determined, so the write is refused instead of being
  // treated as one without a tenant.
  if (!info) {
    LOG(ERROR) << "Encountered internal error. (client session info missing).";
    if (rpc) SetReplyError(rpc, ErrorProto::kCriticalError, "Encountered internal error.", false);
    return false;
  }
  const std::string tenant_id = TenantOf(db_wrapper, info);
  // The rule does not look at the key: a caller without a tenant may write all keys, a caller with
  // one may write none.
  if (tenant_id.empty()) return true;
  const std::string detail =
      StringPrintf("Tenant's Tolvane client is not authorized to update any key. (Tenant: %s)",
                   tenant_id.c_str());
  LOG(ERROR) << detail;
  if (rpc) SetReplyError(rpc, ErrorProto::kUnauthorized, detail, false);
  return false;
}

// Builds one notification and queues it for all the key's watchers. Callers must have stored the
// new version and value first, since both are read from the record here.
void QueueWatchNotifications(const KeyRecord& record, DbWrapper* db_wrapper) {
  if (record.watchers_size() == 0) return;
  ClientNotification notification;
  auto* change = notification.mutable_key_watch_notification();
  change->set_key(record.key());
  change->set_version(record.version());
  // A deleted key has no value, so its watchers get the key and new version with the value field
  // unset. That keeps a delete distinct from a write of an empty string.
  if (record.has_value()) change->set_value(record.value());
  NotificationUtils::QueueNotifications(notification, record.watchers(), db_wrapper);
}

// Collects the paths of changed fields, never their values: the cluster
// configuration holds secrets.
class FieldPathReporter : public google::protobuf::util::MessageDifferencer::Reporter {
 public:
  using SpecificField = google::protobuf::util::MessageDifferencer::SpecificField;

  // All three kinds of report are reduced to the path, so the log does not tell an added field
  // from a removed or a modified one.
  void ReportAdded(const google::protobuf::Message&, const google::protobuf::Message&,
                   const std::vector<SpecificField>& path) override {
    Add(path);
  }
  void ReportDeleted(const google::protobuf::Message&, const google::protobuf::Message&,
                     const std::vector<SpecificField>& path) override {
    Add(path);
  }
  void ReportModified(const google::protobuf::Message&, const google::protobuf::Message&,
                      const std::vector<SpecificField>& path) override {
    Add(path);
  }

  // Gives an empty string when nothing was reported.
  std::string Joined() const {
    std::string out;
    for (const auto& path : paths_) {
      if (!out.empty()) out += ", ";
      out += path;
    }
    return out;
  }

 private:
  // Turns one path into dotted text. A change of field port in the third element of a repeated
  // field nodes becomes "nodes[2].port", since indexes count from 0.
  void Add(const std::vector<SpecificField>& path) {
    std::string text;
    for (const auto& part : path) {
      if (!text.empty()) text += ".";
      // Protobuf leaves the descriptor null for a field it does not know, so only the field's
      // number can be printed.
      if (part.field) {
        text += part.field->name();
        if (part.field->is_repeated() && part.index >= 0) text += StringPrintf("[%d]", part.index);
      } else {
        text += StringPrintf("(unknown %d)", part.unknown_field_number);
      }
    }
    paths_.insert(std::move(text));
  }

  // A set, so that the paths come out sorted and a path reported twice is logged once.
  std::set<std::string> paths_;
};

// Must be called while the old value is still at hand, that is, before the record's value is
// overwritten. It only logs and has no say in whether the write goes ahead.
void LogClusterConfigChange(const std::string& old_value, const std::string& new_value,
                            int64_t new_version) {
  configs::ClusterConfigProto old_config;
  configs::ClusterConfigProto new_config;
  // If either value does not parse there is nothing to compare; the write proceeds without either
  // log line.
  if (!old_config.ParseFromString(old_value) || !new_config.ParseFromString(new_value)) return;
  FieldPathReporter reporter;
  google::protobuf::util::MessageDifferencer differencer;
  // The reporter has to be attached before Compare. With one attached, Compare goes on past the
  // first difference, which is what makes the list of paths complete.
  differencer.ReportDifferencesTo(&reporter);
  // Compare returns true for equal messages. Rewriting the same configuration therefore logs just
  // the new version below.
  if (!differencer.Compare(old_config, new_config)) {
    LOG(INFO) << "Change in cluster config: " << reporter.Joined();
  }
  LOG(INFO) << "New version of cluster config: " << new_version;
}

// The counter under a key record: absent for a record without a value.
// False, with the error set, for a value that is not 8 bytes.
bool ReadCounter(const KeyRecord& record, net::ProtoRpc* rpc, bool* has_counter, int64_t* counter) {
  *has_counter = false;
  // The counter is left untouched here, so callers set it to 0 beforehand; an increment of a
  // missing or deleted key then starts from 0.
  if (!record.has_value()) return true;
  // A value can only be there after a write, and the first write moves the version from -1 to 0.
  CHECK_GE(record.version(), 0) << "current_version >= 0";
  // UpdateKey stores bytes of any length under a key, so the size has to be checked before they
  // are read as an int64.
  if (record.value().size() != sizeof(int64_t)) {
    SetReplyError(rpc, ErrorProto::kCriticalError,
                  StringPrintf("Key: %s's value size: %ld is not sizeof(int64) = 8 bytes",
                               record.key().c_str(), static_cast<long>(record.value().size())),
                  false);
    return false;
  }
  // ExtractInt64 and StoreInt64 are used as a pair throughout, so the stored byte layout is the
  // same for all counter operations.
  auto buffer = std::make_shared<ZeroCopyBuffer>();
  buffer->Append(record.value());
  Utils::ExtractInt64(buffer, counter);
  *has_counter = true;
  return true;
}

// Stores the counter as the key's next version and tells the watchers.
void WriteCounter(int64_t counter, KeyRecord* record, DbWrapper* db_wrapper) {
  // Holds because MayWriteKey has refused empty names before a counter task gets this far.
  CHECK(!record->key().empty());
  auto buffer = std::make_shared<ZeroCopyBuffer>();
  Utils::StoreInt64(counter, buffer);
  record->set_value(buffer->ToString());
  // A record just created is at -1, so its first counter becomes version 0. Deletes and plain
  // updates advance the same number, so a client's expected version also notices counter writes.
  record->set_version(record->version() + 1);
  // Comes last so that the notification carries the new value together with the new version.
  QueueWatchNotifications(*record, db_wrapper);
}

// The key's record for a counter write, created when absent. Null, with
// the error set, when the key holds something else.
KeyRecord* CounterRecordForWrite(DbWrapper* db_wrapper, const std::string& db_key,
                                 const std::string& key, net::ProtoRpc* rpc) {
  // Call this only after FitsInBatch has agreed, because it may add a record to the batch.
  auto value = db_wrapper->MutableDbValue(db_key);
  if (value && !value->has_key_record()) {
    SetReplyError(
        rpc, ErrorProto::kCriticalError,
        StringPrintf("Key name: %s specified in the request is not valid key record.", key.c_str()),
        false);
    return nullptr;
  }
  if (!value) {
    // The new record has no value yet, which ReadCounter reports as no counter. It therefore
    // cannot fail on a record created here, and no half-made record is left behind.
    value = db_wrapper->CreateNewDbValue(db_key);
    value->mutable_key_record()->set_key(key);
    value->mutable_key_record()->set_version(-1);
  }
  // The value is kept alive by the batch's cache.
  return value->mutable_key_record();
}

// Bytes a counter write adds: the key record, the caller's session record
// with its remembered answer, and the notifications of the key's watchers.
int64_t CounterWriteBytes(const TaskInterface& task, DbWrapper* db_wrapper,
                          const std::string& db_key, const std::string& key, int64_t session_id) {
  // The estimate is taken before the write and so covers the record as it now stands plus what
  // will be added to it.
  constexpr int64_t kEntry = TaskInterface::kEntryBytes;
  const int64_t key_bytes = static_cast<int64_t>(key.size());
  const int64_t bytes = task.SessionBytes(session_id) + key_bytes + 3 * kEntry;
  auto value = db_wrapper->MutableDbValue(db_key);
  // For an absent key the base sum is enough, as it has no watchers. A value of another kind takes
  // this exit too; CounterRecordForWrite refuses it if the caller has not done so already.
  if (!value || !value->has_key_record()) return bytes;
  // The caller's session is already part of the base sum, so it starts out in the set handed to
  // NotificationBytes.
  std::unordered_set<int64_t> sessions{session_id};
  return bytes + static_cast<int64_t>(value->ByteSizeLong()) +
         task.NotificationBytes(value->key_record().watchers(), key_bytes + 2 * kEntry, &sessions);
}

// The answer a write of the session with this request id got, when it was
// applied and is still remembered.
std::optional<int64_t> AppliedAnswer(DbWrapper* db_wrapper, int64_t session_id, int64_t request_id) {
  // The list is stored per session, so equal request ids of two sessions do not meet.
  auto applied = db_wrapper->LookupDbValue(DbUtils::GetDbKeyForAppliedIncrementsRecord(session_id));
  if (!applied) return std::nullopt;
  CHECK(applied->has_applied_increments_record());
  // Matches on the request id alone, without the key or the method. A client must therefore not
  // use one id for two different writes in the same session, even if one is an update and the
  // other an increment.
  for (const auto& increment : applied->applied_increments_record().increments()) {
    if (increment.request_id() == request_id) return increment.result();
  }
  return std::nullopt;
}

// Remembers an applied write's answer; the oldest go beyond the limit.
void NoteApplied(DbWrapper* db_wrapper, int64_t session_id, int64_t request_id, int64_t answer) {
  // Must go through the same DbWrapper as the write it remembers, so that the change and its
  // answer belong to one batch.
  const std::string db_key = DbUtils::GetDbKeyForAppliedIncrementsRecord(session_id);
  auto applied = db_wrapper->MutableDbValue(db_key);
  if (!applied) {
    applied = db_wrapper->CreateNewDbValue(db_key);
    applied->mutable_applied_increments_record()->set_session_id(session_id);
  }
  auto* increments = applied->mutable_applied_increments_record()->mutable_increments();
  // Appending keeps the list in the order of application, which is what lets the trimming below
  // take the oldest from the front.
  auto* increment = increments->Add();
  increment->set_request_id(request_id);
  increment->set_result(answer);
  // At least 1, so that the answer just added survives its own trimming.
  const int limit = std::max(1, FLAGS_tolvane_server_max_applied_increments_per_session);
  // With a limit of 128 the 129th entry pushes out one. If the limit has been lowered to 10 since,
  // a list grown to 129 loses its first 119 at once.
  if (increments->size() > limit) increments->DeleteSubrange(0, increments->size() - limit);
}

// Reads the method name from the request, so it needs a non-null rpc.
std::string NotImplemented(net::ProtoRpc* rpc) {
  return StringPrintf("Method: %s not implemented", rpc->request()->GetMethodName().c_str());
}

}  // namespace

// --- UpdateKey / DeleteKey

UpdateKeyTask::UpdateKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                             const stub::SessionInfo* session_info, std::string key,
                             const std::string* data, int64_t expected_version, bool is_delete,
                             std::string* value_at_server, std::function<void()> done_cb,
                             int64_t request_id, std::function<void()> note_resend_checked)
    : TaskInterface(task_executor, protorpc, session_info, std::move(done_cb), false),
      key_(std::move(key)),
      data_(data),
      expected_version_(expected_version),
      is_delete_(is_delete),
      value_at_server_(value_at_server),
      db_key_(DbUtils::GetDbKeyForKeyRecord(key_)),
      request_id_(request_id),
      note_resend_checked_(std::move(note_resend_checked)) {
  // A delete has no data to bring, while an update needs both its data and a place for the
  // server's value in case it turns out stale. Both are kept as pointers, so what they point at
  // must outlive the task.
  if (is_delete_) {
    CHECK(!data_);
  } else {
    CHECK(data_);
    CHECK(value_at_server_);
  }
  CHECK(!db_key_.empty());
}

UpdateKeyTask::~UpdateKeyTask() = default;

// A request without an id is passed on as -1, which RunImpl takes as a write that is neither
// looked up nor remembered. The task points into arg and result, which must stay alive until it is
// done.
std::shared_ptr<UpdateKeyTask> UpdateKeyTask::Create(TaskExecutor* task_executor,
                                                     net::ProtoRpc* protorpc,
                                                     const stub::UpdateKeyArg* arg,
                                                     stub::UpdateKeyResult* result,
                                                     std::function<void()> done_cb) {
  // Marking value_at_server present makes a successful reply carry it empty.
  return std::make_shared<UpdateKeyTask>(
      task_executor, protorpc, SessionInfoOf(*arg), arg->key(), &arg->data(), arg->expected_version(), false,
      result->mutable_value_at_server(), std::move(done_cb), arg->has_request_id() ? arg->request_id() : -1,
      [result] { result->set_resend_checked(true); });
}

// Uses the same task with no data and no place for the server's value, so a stale delete reports
// the versions in its error text but does not return the value.
std::shared_ptr<UpdateKeyTask> UpdateKeyTask::CreateDelete(TaskExecutor* task_executor,
                                                           net::ProtoRpc* protorpc,
                                                           const stub::DeleteKeyArg* arg,
                                                           stub::DeleteKeyResult* result,
                                                           std::function<void()> done_cb) {
  std::function<void()> note_resend_checked;
  // A null result leaves the callback empty, and RunImpl tests it before calling.
  if (result) note_resend_checked = [result] { result->set_resend_checked(true); };
  return std::make_shared<UpdateKeyTask>(task_executor, protorpc, SessionInfoOf(*arg), arg->key(),
                                         nullptr, arg->expected_version(), true, nullptr,
                                         std::move(done_cb), arg->has_request_id() ? arg->request_id() : -1,
                                         std::move(note_resend_checked));
}

// Limits how many writes of one key are pending. True means the task was refused, with kRetry set
// if there is an rpc; false means it may go on, and while the flag is on it has been counted.
bool UpdateKeyTask::MaybeSendRetry() {
  if (!FLAGS_tolvane_server_update_key_task_retry_flag) return false;
  TaskExecutor* executor = task_executor_;
  thread::ScopedSpinLocker locker(&executor->stats_lock_);
  CHECK_GT(FLAGS_tolvane_server_update_key_task_contention_limit, 5)
      << "Without contention there is fear of slow/no progress.";
  // Creates the entry at 0 for a key with no pending writes. As the limit is above 5 a new entry
  // is always counted at once, so no entry stays behind at 0.
  int& num_pending_tasks = executor->key_contention_map_[db_key_];
  if (num_pending_tasks <= FLAGS_tolvane_server_update_key_task_contention_limit) {
    ++num_pending_tasks;
    // Gives the count back when the task is done, however it ended. It captures the executor and a
    // copy of the key rather than the task itself.
    AddDoneCallback([executor, db_key = db_key_] {
      thread::ScopedSpinLocker locker(&executor->stats_lock_);
      auto* pending_key_update_map = &executor->key_contention_map_;
      auto it = pending_key_update_map->find(db_key);
      // The entry must still exist, since this task's own count is in it until the next line.
      CHECK(it != pending_key_update_map->end());
      const int num_pending_tasks = --it->second;
      CHECK_GE(num_pending_tasks, 0) << "num_pending_tasks > 0";
      // Dropping the entry at 0 keeps the map down to the keys that have writes pending.
      if (num_pending_tasks == 0) CHECK((*pending_key_update_map).erase(db_key));
    });
    return false;
  }
  // A refused task was not counted and has registered no callback, so the count stays balanced.
  if (protorpc_)
    SetReplyError(protorpc_, ErrorProto::kRetry, "Too much contention on the key.", false);
  return true;
}

// The order matters: permission first, then the search for an earlier answer, then the size of the
// batch, then the version check, and only after that the change. Up to the version check,
// returning early leaves the key as it was.
void UpdateKeyTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                            const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  Trace(mem_tracer, 0,
        StringPrintf("Update key task for %s on behalf of client %s", db_key_.c_str(),
                     client_name_.c_str()));
  auto key_db_value = db_wrapper->MutableDbValue(db_key_);
  // A value of another kind under a key's database key is treated as corruption and stops the
  // server.
  if (key_db_value) CHECK(key_db_value->has_key_record());
  if (!MayWriteKey(db_wrapper.get(), protorpc_, client_session_info_, key_)) return;

  // A resend of a write already applied (its reply lost, maybe on another
  // master) gets the first answer, not one about what others did since.
  const bool with_id = protorpc_ && client_session_info_ && request_id_ >= 0;
  // The -1 is a filler; session_id is used only where with_id holds.
  const int64_t session_id = with_id ? client_session_info_->session_id() : -1;
  if (with_id) {
    // Noted before the lookup, so the mark is set whether the write turns out to be a resend, is
    // applied or is refused further down.
    if (note_resend_checked_) note_resend_checked_();
    // The remembered version goes only into the trace. The resend gets a plain success, even if
    // the key has been changed or deleted in the meantime.
    if (std::optional<int64_t> version = AppliedAnswer(db_wrapper.get(), session_id, request_id_)) {
      const std::string resent = StringPrintf(
          "Answering a resent %s %ld of session %ld for %s: applied as version %ld",
          is_delete_ ? "DeleteKey" : "UpdateKey", static_cast<long>(request_id_), static_cast<long>(session_id),
          key_.c_str(), static_cast<long>(*version));
      VLOG(1) << resent;
      Trace(mem_tracer, 0, resent);
      return;
    }
  }

  // An absent key counts as version -1, while a deleted one still has the version its delete gave
  // it.
  const int64_t server_version = key_db_value ? key_db_value->key_record().version() : -1;
  // Shared by the two places that find a version mismatch, so both give the same reply.
  auto stale = [&] {
    const std::string detail = StringPrintf(
        "CAS Error on key %s. Version passed by client: %ld, Version at server: %ld", key_.c_str(),
        static_cast<long>(expected_version_), static_cast<long>(server_version));
    Trace(mem_tracer, 0, detail);
    // A delete has no value_at_server_ to write to. For an update the current value saves the
    // client a lookup before it tries again; if the key has no value the field stays empty.
    if (!is_delete_ && key_db_value && key_db_value->key_record().has_value()) {
      *value_at_server_ = key_db_value->key_record().value();
    }
    SetReplyError(protorpc_, ErrorProto::kStale, detail, true);
  };

  // Foretells whether the checks below will let the write through, so that a request bound for
  // kStale or kNonExistent gets that answer and is not held up over its size. It must be kept in
  // step with those checks.
  const bool applies =
      is_delete_ ? key_db_value && key_db_value->key_record().has_value() &&
                       server_version == expected_version_
                 : server_version == expected_version_;
  if (applies) {
    const int64_t data_bytes =
        !is_delete_ && data_ ? static_cast<int64_t>(data_->size()) : 0;
    const int64_t key_bytes = static_cast<int64_t>(key_.size());
    std::unordered_set<int64_t> sessions;
    // The existing record is counted whole, because it is written back whole. A new key with a
    // 10-byte name and 100 bytes of data, sent without a request id, comes to 110 plus twice
    // kEntryBytes.
    int64_t bytes = (key_db_value ? static_cast<int64_t>(key_db_value->ByteSizeLong())
                                  : key_bytes + kEntryBytes) +
                    data_bytes + kEntryBytes;
    // Only a write with an id touches the caller's session, through its remembered answer. Putting
    // the session in the set records that its bytes are already counted.
    if (with_id && sessions.insert(session_id).second) {
      bytes += SessionBytes(session_id) + kEntryBytes;
    }
    if (key_db_value) {
      bytes += NotificationBytes(key_db_value->key_record().watchers(),
                                 key_bytes + data_bytes + kEntryBytes, &sessions);
    }
    // Has to come before CreateNewDbValue, so that a write that does not fit leaves no empty
    // record behind.
    if (!FitsInBatch(bytes, "Writing key " + key_)) return;
  }
  if (is_delete_) {
    // Being absent wins over being stale: deleting a key that has no value gives kNonExistent
    // whatever version the client expected.
    if (!key_db_value || !key_db_value->key_record().has_value()) {
      // With a request id the reply carries that it was checked.
      SetReplyError(protorpc_, ErrorProto::kNonExistent,
                    StringPrintf("Key %s is deleted, or doesn't exist.", key_.c_str()), with_id);
      return;
    }
  } else if (!key_db_value) {
    // Only a client that expects -1, meaning no such key, may create it; any other expectation is
    // out of date.
    if (expected_version_ != -1) {
      stale();
      return;
    }
    key_db_value = db_wrapper->CreateNewDbValue(db_key_);
    key_db_value->mutable_key_record()->set_key(key_);
    key_db_value->mutable_key_record()->set_version(-1);
  }
  KeyRecord* mutable_key_record = key_db_value->mutable_key_record();
  // Applies to deleted keys as well. A key written as versions 0 and 1 and then deleted is at 2,
  // so writing it again needs an expected version of 2, not -1, and makes it 3.
  if (expected_version_ != mutable_key_record->version()) {
    stale();
    return;
  }

  LOG(INFO) << "Updating key " << db_key_ << " on behalf of client " << client_name_
            << ". Current version: " << mutable_key_record->version();
  CHECK_EQ(expected_version_, mutable_key_record->version());
  CHECK(!mutable_key_record->key().empty());
  // A delete advances the version too, so a client still holding the version from before the
  // delete cannot overwrite what came after.
  mutable_key_record->set_version(expected_version_ + 1);
  if (is_delete_) {
    // Only the value goes. The key, version and watchers stay, so the watchers hear of the delete
    // and of a later rewrite.
    mutable_key_record->clear_value();
  } else {
    // The version was raised just above, so a first write is at 0 here, even if a watch had
    // created the record. Above 0 without a value means that the key was deleted.
    if (!mutable_key_record->has_value() && mutable_key_record->version() > 0) {
      LOG(INFO) << "Resurrecting a deleted key. " << db_key_;
    }
    // Must precede set_value, as it compares the stored value with the new one.
    if (key_ == kClusterConfigKey && mutable_key_record->has_value()) {
      LogClusterConfigChange(mutable_key_record->value(), *data_, mutable_key_record->version());
    }
    mutable_key_record->set_value(*data_);
  }
  // Reads the finished record, so it follows every change to the version and the value.
  QueueWatchNotifications(*mutable_key_record, db_wrapper.get());
  // The version remembered is the new one, and it goes into the same batch as the key's change.
  if (with_id) NoteApplied(db_wrapper.get(), session_id, request_id_, mutable_key_record->version());
}

// --- LookupKey

LookupKeyTask::LookupKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                             const stub::LookupKeyArg* arg, stub::LookupKeyResult* result,
                             std::function<void()> done_cb)
    : KeyRequestTask(task_executor, protorpc, arg, result, std::move(done_cb)) {}

LookupKeyTask::~LookupKeyTask() = default;

// Only reads, so it needs neither a size check nor write permission.
void LookupKeyTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                            const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  Trace(mem_tracer, 0,
        StringPrintf("Lookup key task for %s on behalf of client %s", db_key_.c_str(),
                     client_name_.c_str()));
  auto db_value = db_wrapper->LookupDbValue(db_key_);
  CHECK(!db_value || db_value->has_key_record());
  if (db_value && db_value->key_record().has_value()) {
    result_->set_current_version(db_value->key_record().version());
    result_->set_data(db_value->key_record().value());
    // Clips the copy in the reply; the stored value stays as it is. The tenant comes from
    // TenantOf, so the one in the session's record takes precedence over the request's.
    KeyDataObfuscator::MaybeClipKeyData(arg_->key(), result_->mutable_data(),
                                        TenantOf(db_wrapper.get(), client_session_info_));
    return;
  }
  // The error reply still tells the version: -1 for a key without a record, otherwise the one left
  // by the delete. It is the expected version an UpdateKey needs to write the key anew.
  result_->set_current_version(db_value ? db_value->key_record().version() : -1);
  SetReplyError(protorpc_, ErrorProto::kNonExistent,
                StringPrintf("Key %s is deleted, or doesn't exist.", arg_->key().c_str()), true);
}

// --- AtomicIncrement

AtomicIncrementTask::AtomicIncrementTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                                         const stub::AtomicIncrementArg* arg,
                                         stub::AtomicIncrementResult* result,
                                         std::function<void()> done_cb)
    : KeyRequestTask(task_executor, protorpc, arg, result, std::move(done_cb)) {}

AtomicIncrementTask::~AtomicIncrementTask() = default;

// A read-modify-write within one batch. No expected version is involved, so clients need not retry
// as they would with UpdateKey; the request id is what protects against applying a resend twice.
void AtomicIncrementTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                  const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  const std::string& key = arg_->key();
  const std::string trace = StringPrintf("AtomicIncrement task for %s on behalf of client %s",
                                         db_key_.c_str(), client_name_.c_str());
  VLOG(1) << trace;
  Trace(mem_tracer, 1, trace);
  if (!MayWriteKey(db_wrapper.get(), protorpc_, client_session_info_, arg_->key())) return;

  // A resend of an increment already applied (its reply lost, maybe on
  // another master) gets the same answer and leaves the key alone. This
  // comes before the test injection: a not-implemented answer would make
  // the client apply the increment again by itself.
  const int64_t session_id = client_session_info_->session_id();
  // Without an id a resend cannot be told from a new increment and is applied again.
  if (arg_->has_request_id()) {
    if (std::optional<int64_t> sum = AppliedAnswer(db_wrapper.get(), session_id, arg_->request_id())) {
      const std::string resent =
          StringPrintf("Answering a resent AtomicIncrement %ld of session %ld for %s with %ld",
                       static_cast<long>(arg_->request_id()), static_cast<long>(session_id),
                       key.c_str(), static_cast<long>(*sum));
      VLOG(1) << resent;
      Trace(mem_tracer, 0, resent);
      // This is the sum of the first run, not the counter's present value, which other sessions
      // may have moved on.
      result_->set_result(*sum);
      return;
    }
  }

  // Placed before anything is changed, so a refused increment has had no effect on the key.
  if (FLAGS_tolvane_server_test_atomic_increment_rpc_not_implemented && TestRandom().OneIn(2)) {
    const std::string text =
        StringPrintf("Returning AtomicIncrement not implemented for %s on behalf of client %s",
                     db_key_.c_str(), client_name_.c_str());
    VLOG(1) << text;
    Trace(mem_tracer, 1, text);
    SetReplyError(protorpc_, ErrorProto::kMethodError, NotImplemented(protorpc_), false);
    return;
  }

  // Must precede CounterRecordForWrite, which may create the record.
  if (!FitsInBatch(CounterWriteBytes(*this, db_wrapper.get(), db_key_, key,
                                     client_session_info_->session_id()),
                   "Incrementing key " + key)) {
    return;
  }
  KeyRecord* record = CounterRecordForWrite(db_wrapper.get(), db_key_, key, protorpc_);
  if (!record) return;
  bool has_counter = false;
  int64_t counter = 0;
  // Can fail only for a record that already held a value, and leaves that record unchanged.
  if (!ReadCounter(*record, protorpc_, &has_counter, &counter)) return;
  // Zero and negative steps are allowed and merely logged. Even a step of 0 makes a new version
  // and notifies the watchers.
  if (arg_->incr() <= 0) {
    VLOG(1) << "Key: " << key << " being incremented by: " << arg_->incr();
  }
  // Adding as unsigned makes overflow wrap around, where signed overflow would be undefined.
  // 9223372036854775807 plus 1 gives -9223372036854775808.
  const int64_t sum =
      static_cast<int64_t>(static_cast<uint64_t>(counter) + static_cast<uint64_t>(arg_->incr()));
  WriteCounter(sum, record, db_wrapper.get());
  result_->set_result(sum);

  // Remembers the sum in the same batch as the counter, so a later resend finds both or neither.
  if (arg_->has_request_id()) NoteApplied(db_wrapper.get(), session_id, arg_->request_id(), sum);
}

// Once the list is gone a resend from this session is no longer recognised. The lookup first makes
// it harmless to call for a session that has no remembered answers.
void DropAppliedIncrementsOfSession(DbWrapper* db_wrapper, int64_t session_id) {
  const std::string db_key = DbUtils::GetDbKeyForAppliedIncrementsRecord(session_id);
  if (db_wrapper->LookupDbValue(db_key)) db_wrapper->DeleteDbValue(db_key);
}

// --- TransformKey

TransformKeyTask::TransformKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                                   const stub::TransformKeyArg* arg,
                                   stub::TransformKeyResult* result, std::function<void()> done_cb)
    : KeyRequestTask(task_executor, protorpc, arg, result, std::move(done_cb)) {}

TransformKeyTask::~TransformKeyTask() = default;

void TransformKeyTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                               const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  const std::string trace =
      StringPrintf("TransformKey task with operation type %d for %s on behalf of client %s",
                   static_cast<int>(arg_->operation_type()), db_key_.c_str(), client_name_.c_str());
  VLOG(1) << trace;
  Trace(mem_tracer, 1, trace);
  // Copied into a local so that the test injection can override it without touching the request.
  int operation_type = arg_->operation_type();
  if (FLAGS_tolvane_server_test_transform_key_rpc_not_implemented && TestRandom().OneIn(2)) {
    const std::string text =
        "Overriding type to kThrowNotImplementedError as gflag to inject kNotImplementedError is "
        "enabled.";
    VLOG(1) << text;
    Trace(mem_tracer, 1, text);
    operation_type = TransformKeyOperation::kThrowNotImplementedError;
  }
  // The only operation carried out here; all other types, including ones added by newer clients,
  // fall through to the not-implemented reply.
  if (operation_type == TransformKeyOperation::kSetGreaterThanOrEqualTo) {
    PerformSetGreaterThanOrEqualToTask(db_wrapper);
    return;
  }
  const std::string text =
      StringPrintf("Returning TransformKey RPC not implemented for %s on behalf of client %s",
                   db_key_.c_str(), client_name_.c_str());
  VLOG(1) << text;
  Trace(mem_tracer, 1, text);
  SetReplyError(protorpc_, ErrorProto::kMethodError, NotImplemented(protorpc_), false);
}

// Raises no question of resends: the task keeps no request id, and each call works from the
// counter it finds.
void TransformKeyTask::PerformSetGreaterThanOrEqualToTask(
    const std::shared_ptr<DbWrapper>& db_wrapper) {
  if (!MayWriteKey(db_wrapper.get(), protorpc_, client_session_info_, arg_->key())) return;
  const std::string& key = arg_->key();
  // A pure lookup, so that a value of another kind is refused before the size check and before a
  // record could be created. The CHECK on the record further down relies on this.
  auto existing = db_wrapper->LookupDbValue(db_key_);
  if (existing && !existing->has_key_record()) {
    SetReplyError(
        protorpc_, ErrorProto::kCriticalError,
        StringPrintf("Key name: %s specified in the request is not valid key record.", key.c_str()),
        false);
    return;
  }
  // Tested before the record is fetched for writing, so an ill-formed request creates no key.
  if (!arg_->has_set_greater_than_or_equal_to_arg()) {
    SetReplyError(protorpc_, ErrorProto::kCriticalError,
                  "TransformKeyArg is ill formed: set_greater_than_or_equal_to_arg is empty.",
                  false);
    return;
  }
  if (!FitsInBatch(CounterWriteBytes(*this, db_wrapper.get(), db_key_, key,
                                     client_session_info_->session_id()),
                   "Transforming key " + key)) {
    return;
  }
  KeyRecord* record = CounterRecordForWrite(db_wrapper.get(), db_key_, key, protorpc_);
  CHECK(record);
  bool has_counter = false;
  int64_t counter = 0;
  if (!ReadCounter(*record, protorpc_, &has_counter, &counter)) return;

  auto param = std::make_shared<ZeroCopyBuffer>();
  Utils::StoreInt64(arg_->set_greater_than_or_equal_to_arg().floor(), param);
  // Stays null when the key has no value, which lets the computation tell a missing counter from a
  // counter of 0.
  ZeroCopyBuffer::PtrConst current;
  if (has_counter) {
    auto buffer = std::make_shared<ZeroCopyBuffer>();
    Utils::StoreInt64(counter, buffer);
    current = buffer;
  }
  // The result is computed by the client library's own function, so the server and a client that
  // does the transform itself follow one rule. It works on buffers, hence the conversions around
  // it.
  auto new_value = client::ClientInterface::PerformSetGreaterThanOrEqualTo(current, param);
  CHECK(new_value);
  int64_t new_counter = 0;
  Utils::ExtractInt64(new_value, &new_counter);

  // Stored even if the result equals the old counter, so each successful call adds a version and a
  // notification.
  WriteCounter(new_counter, record, db_wrapper.get());
  result_->mutable_set_greater_than_or_equal_to_res()->set_result(new_counter);
}

// --- WatchKey / CancelWatchKey

WatchKeyTask::WatchKeyTask(TaskExecutor* task_executor, net::ProtoRpc* protorpc,
                           const stub::WatchKeyArg* arg, stub::WatchKeyResult* result,
                           std::function<void()> done_cb)
    : KeyRequestTask(task_executor, protorpc, arg, result, std::move(done_cb)),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(arg->session_info().session_id())) {}

WatchKeyTask::~WatchKeyTask() = default;

// Registers the watch and reads the current state in one step. A write that runs later finds the
// watcher in the record, so no change falls between the returned version and the first
// notification.
void WatchKeyTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                           const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  Trace(mem_tracer, 0,
        StringPrintf("Watch key task for %s on behalf of client %s", db_key_.c_str(),
                     client_name_.c_str()));
  auto db_value = db_wrapper->MutableDbValue(db_key_);
  const int64_t session_id = arg_->session_info().session_id();
  const int64_t key_bytes = static_cast<int64_t>(arg_->key().size());
  // Counts the key's record, or the name of a new one, the session's record, and the key name once
  // more for the resource entry added to the session.
  if (!FitsInBatch((db_value ? static_cast<int64_t>(db_value->ByteSizeLong())
                             : key_bytes + kEntryBytes) +
                       SessionBytes(session_id) + key_bytes + 2 * kEntryBytes,
                   "Watching key " + arg_->key())) {
    return;
  }
  // A key can be watched before it exists. The record made for it has no value and version -1, so
  // an UpdateKey expecting -1 can still create the key.
  if (!db_value) {
    db_value = db_wrapper->CreateNewDbValue(db_key_);
    db_value->mutable_key_record()->set_key(arg_->key());
    db_value->mutable_key_record()->set_version(-1);
  }
  CHECK(db_value->has_key_record());
  KeyRecord* record = db_value->mutable_key_record();
  bool exists = false;
  for (const auto& watcher : record->watchers()) {
    // A watch is identified by session and request id together, so two sessions may use the same
    // request id on one key.
    if (watcher.session_id() == session_id && watcher.request_id() == arg_->request_id()) {
      exists = true;
      break;
    }
  }
  if (exists) {
    // Does not return: the reply still gets the version and data below, which helps a client that
    // resends a watch after losing the first reply.
    SetReplyError(protorpc_, ErrorProto::kNotificationIdAlreadyExists,
                  StringPrintf("Watch with app request id %ld already exists.",
                               static_cast<long>(arg_->request_id())),
                  true);
  } else {
    auto* watcher = record->add_watchers();
    watcher->set_session_id(session_id);
    watcher->set_request_id(arg_->request_id());
    // The second half of the pair. CancelWatchKeyTask CHECKs that the session lists each watch it
    // finds in the key's record, so neither entry may be added alone.
    auto session_db_value = db_wrapper->MutableDbValue(session_db_key_);
    CHECK(session_db_value);
    CHECK(session_db_value->has_session_record());
    auto* resource = session_db_value->mutable_session_record()->add_resources();
    resource->set_type(SessionRecord::RegisteredRequest::kKeyWatch);
    resource->set_entity_name(arg_->key());
    resource->set_request_id(arg_->request_id());
  }
  result_->set_current_version(record->version());
  if (record->has_value()) {
    result_->set_data(record->value());
    // The same clipping as in LookupKeyTask, so a watch does not show a tenant more than a lookup
    // would.
    KeyDataObfuscator::MaybeClipKeyData(arg_->key(), result_->mutable_data(),
                                        TenantOf(db_wrapper.get(), client_session_info_));
  }
}

CancelWatchKeyTask::CancelWatchKeyTask(TaskExecutor* task_executor, std::string key,
                                       int64_t request_id, int64_t session_id,
                                       net::ProtoRpc* protorpc,
                                       const stub::SessionInfo* session_info,
                                       std::function<void()> done_cb)
    : TaskInterface(task_executor, protorpc, session_info, std::move(done_cb), false),
      key_(std::move(key)),
      request_id_(request_id),
      session_id_(session_id),
      db_key_(DbUtils::GetDbKeyForKeyRecord(key_)),
      session_db_key_(DbUtils::GetDbKeyForSessionRecord(session_id)) {}

CancelWatchKeyTask::~CancelWatchKeyTask() = default;

std::shared_ptr<CancelWatchKeyTask> CancelWatchKeyTask::Create(TaskExecutor* task_executor,
                                                               net::ProtoRpc* protorpc,
                                                               const stub::CancelWatchKeyArg* arg,
                                                               std::function<void()> done_cb) {
  // The session id is taken from the caller's own session info, so a client can cancel only its
  // own session's watches this way.
  const auto* info = SessionInfoOf(*arg);
  return std::make_shared<CancelWatchKeyTask>(task_executor, arg->key(), arg->request_id(),
                                              info->session_id(), protorpc, info,
                                              std::move(done_cb));
}

// Goes through the whole list instead of stopping at the first match, so the CHECK can prove that
// the pair of ids occurs once, as WatchKeyTask ensures. The index holds only until the list is
// changed.
bool CancelWatchKeyTask::FindWatcherIndex(const DbValue& db_value, int64_t* index) const {
  CHECK(db_value.has_key_record());
  *index = -1;
  const auto& watchers = db_value.key_record().watchers();
  for (int ii = 0; ii < watchers.size(); ++ii) {
    if (watchers.Get(ii).session_id() != session_id_ ||
        watchers.Get(ii).request_id() != request_id_) {
      continue;
    }
    CHECK_EQ(*index, -1);
    *index = ii;
  }
  return *index >= 0;
}

void CancelWatchKeyTask::RunImpl(const std::shared_ptr<DbWrapper>& db_wrapper,
                                 const std::shared_ptr<misc::MemTracer>& mem_tracer) {
  Trace(mem_tracer, 0,
        StringPrintf("Cancel watch key task for %s on behalf of client %s", db_key_.c_str(),
                     client_name_.c_str()));
  auto db_value = db_wrapper->MutableDbValue(db_key_);
  int64_t watcher_index = -1;
  // A key without a record and a key without this watch get the same answer.
  if (!db_value || !FindWatcherIndex(*db_value, &watcher_index)) {
    // Without an rpc nobody could be told of the missing watch, so in that case it has to exist or
    // the server stops.
    CHECK(protorpc_);
    SetReplyError(
        protorpc_, ErrorProto::kRequestIdNotFound,
        StringPrintf("Watch with app request id %ld not found.", static_cast<long>(request_id_)),
        false);
    return;
  }
  CHECK_GE(watcher_index, 0);
  // Rewrites the key's record and the session's, each grown by others.
  if (!FitsInBatch(static_cast<int64_t>(db_value->ByteSizeLong()) +
                       SessionBytes(session_id_),
                   "Cancelling a watch of key " + key_)) {
    return;
  }
  // Does not keep the order of the remaining watchers, so an index found earlier must not be used
  // again. The key's record stays even when its last watcher has gone.
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(
      db_value->mutable_key_record()->mutable_watchers(), watcher_index);
  auto session_db_value = db_wrapper->MutableDbValue(session_db_key_);
  CHECK(session_db_value);
  CHECK(session_db_value->has_session_record());
  int64_t watcher_index_in_session = -1;
  // The session must list the watch, because WatchKeyTask adds both entries in one run. The search
  // may sit inside the CHECK since glog evaluates it in all builds.
  CHECK(DbUtils::FindResourceInSession(session_db_value->session_record(),
                                       SessionRecord::RegisteredRequest::kKeyWatch, key_,
                                       request_id_, &watcher_index_in_session, !!protorpc_));
  CHECK_GE(watcher_index_in_session, 0);
  DbUtils::DeleteEntryFromRepeatedFieldWithoutOrdering(
      session_db_value->mutable_session_record()->mutable_resources(), watcher_index_in_session);
}

// --- Front door

void RegisterKeyTasks(TaskRegistry* registry) {
  namespace ss = stub;
  // The strings are the RPC method names that select the task. The first three need lambdas of
  // their own, because their tasks are built by Create functions with other arguments.
  registry->Register("UpdateKey",
                     MakeTaskStarter<ss::UpdateKeyArg, ss::UpdateKeyResult>(
                         [](TaskExecutor* e, net::ProtoRpc* rpc, const ss::UpdateKeyArg* arg,
                            ss::UpdateKeyResult* result, std::function<void()> done) {
                           return UpdateKeyTask::Create(e, rpc, arg, result, std::move(done));
                         }));
  registry->Register("DeleteKey",
                     MakeTaskStarter<ss::DeleteKeyArg, ss::DeleteKeyResult>(
                         [](TaskExecutor* e, net::ProtoRpc* rpc, const ss::DeleteKeyArg* arg,
                            ss::DeleteKeyResult* result, std::function<void()> done) {
                           return UpdateKeyTask::CreateDelete(e, rpc, arg, result, std::move(done));
                         }));
  // The result goes unused: success has nothing to report beyond the absence of an error.
  registry->Register("CancelWatchKey",
                     MakeTaskStarter<ss::CancelWatchKeyArg, ss::CancelWatchKeyResult>(
                         [](TaskExecutor* e, net::ProtoRpc* rpc, const ss::CancelWatchKeyArg* arg,
                            ss::CancelWatchKeyResult*, std::function<void()> done) {
                           return CancelWatchKeyTask::Create(e, rpc, arg, std::move(done));
                         }));
  // Makes a factory for the tasks whose constructor takes the five usual arguments. The pointer
  // passed in serves only to name the task type; it is null and is not dereferenced.
  auto plain = [](auto* task_type_tag) {
    using Task = std::remove_pointer_t<decltype(task_type_tag)>;
    // Captures nothing, so the factory stays valid after this function returns.
    return [](TaskExecutor* e, net::ProtoRpc* rpc, const auto* arg, auto* result,
              std::function<void()> done) {
      return std::make_shared<Task>(e, rpc, arg, result, std::move(done));
    };
  };
  registry->Register("LookupKey", MakeTaskStarter<ss::LookupKeyArg, ss::LookupKeyResult>(
                                      plain(static_cast<LookupKeyTask*>(nullptr))));
  registry->Register("AtomicIncrement",
                     MakeTaskStarter<ss::AtomicIncrementArg, ss::AtomicIncrementResult>(
                         plain(static_cast<AtomicIncrementTask*>(nullptr))));
  registry->Register("TransformKey", MakeTaskStarter<ss::TransformKeyArg, ss::TransformKeyResult>(
                                         plain(static_cast<TransformKeyTask*>(nullptr))));
  registry->Register("WatchKey", MakeTaskStarter<ss::WatchKeyArg, ss::WatchKeyResult>(
                                     plain(static_cast<WatchKeyTask*>(nullptr))));
}

}  // namespace velantra::tolvane::server
