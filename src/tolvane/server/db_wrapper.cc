/*
 * Gives a batch of tasks its own view of the database and turns its changes into one update. A
 * lookup goes to the batch's mutable copies first, then its deletions, then the Db; taking a value
 * for writing stores a copy beside its serialized original, and comparing the two later decides
 * what Flush writes. A key is in the mutable cache or among the deletions, not in both, and the
 * running size total follows when a key moves between them. Two TaskHost checks that look up a
 * request's session through the wrapper live here as well.
 */
#include "tolvane/server/db_wrapper.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/net/protorpc.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/stub/tolvane.pb.h"

DEFINE_bool(tolvane_enable_quorum_reads, true,
            "Whether to enable quorum reads for read operations. This will avoid any rare "
            "consistency issues when a node loses mastership.");

namespace velantra::tolvane::server {

// Existence is checked before tenancy. rpc may be null: the result is then just whether the
// session exists, and no error is recorded. A lookup that reaches the Db marks the batch as having
// read it, so Flush adds the marker even for a batch of refusals.
bool TaskHost::CheckSessionIdAndSetAppError(const std::shared_ptr<DbWrapper>& db_wrapper,
                                            int64_t session_id, net::ProtoRpc* rpc) {
  CHECK(db_wrapper);
  if (auto value = db_wrapper->LookupDbValue(DbUtils::GetDbKeyForSessionRecord(session_id))) {
    // A client whose certificate names a tenant acts only in that tenant's
    // sessions: another session's id would shed its tenancy.
    const auto identity = rpc ? rpc->peer_identity() : nullptr;
    if (!identity) return true;
    std::string tenant_id;
    const bool one_tenant = PeerIdentityUtil::TenantOfIdentity(*identity, &tenant_id);
    // A certificate without a tenant may act in any session.
    if (one_tenant && (tenant_id.empty() || tenant_id == value->session_record().tenant_id())) {
      return true;
    }
    LOG(WARNING) << "Refusing a request of " << PeerIdentityUtil::Describe(*identity)
                 << " in session " << session_id << " of another tenant";
    auto* response = rpc->mutable_response();
    response->SetAppError(ErrorProto::kUnauthorized);
    response->SetErrorDetail(StringPrintf("Session %ld belongs to another tenant.",
                                          static_cast<long>(session_id)));
    response->set_result_with_app_error(false);
    return false;
  }
  if (rpc) {
    auto* response = rpc->mutable_response();
    response->SetAppError(ErrorProto::kClientSessionNotFound);
    response->SetErrorDetail(StringPrintf("Session %ld not found/expired at the master.",
                                          static_cast<long>(session_id)));
    response->set_result_with_app_error(false);
  }
  return false;
}

bool TaskHost::CheckSessionAndMastershipState(const std::shared_ptr<DbWrapper>& db_wrapper,
                                              const stub::SessionInfo& session_info,
                                              net::ProtoRpc* rpc) {
  // Mastership comes first, so a task that fails it does not go on to report the session as
  // missing or expired.
  if (!CheckMastershipAndSetAppError(session_info.master_incarnation_id(), rpc)) return false;
  return CheckSessionIdAndSetAppError(db_wrapper, session_info.session_id(), rpc);
}

DbWrapper::DbWrapper(TaskHost* owner, std::shared_ptr<thread::ClosureRunner> closure_runner)
    : owner_(owner), closure_runner_(std::move(closure_runner)) {
  CHECK(owner_);
  CHECK(closure_runner_);
}

DbWrapper::~DbWrapper() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  if (IsDirty()) {
    LOG(INFO) << "Destroying the db wrapper without flushing. This can happen only from tests "
                 "while destroying the server.";
  }
}

std::string DbWrapper::GetDbKeyForQuorumMarker() {
  return DbUtils::GetDbKeyForIncarnationIdGenerator();
}

// The wrapper never takes the lock: a try that succeeds means nobody held it.
void DbWrapper::CheckLockHeld() const { CHECK(!owner_->global_lock()->TryExclusiveAcquire()); }

// A shared try fails while a writer holds the lock, so a mere reader passes CheckLockHeld but not
// this. Neither check knows which thread is the holder.
void DbWrapper::CheckLockHeldExclusively() const {
  CHECK(!owner_->global_lock()->TrySharedAcquire());
}

std::shared_ptr<const DbValue> DbWrapper::LookupDbValue(const std::string& key) {
  CheckLockHeld();
  return LookupDbValueInternal(key, false);
}

std::shared_ptr<DbValue> DbWrapper::LookupDbValueInternal(const std::string& key,
                                                          bool for_writing) {
  CheckLockHeld();
  auto it = mutable_db_cache_.find(key);
  if (it != mutable_db_cache_.end()) {
    CHECK(!deleted_keys_.count(key));
    return it->second->db_value;
  }
  if (deleted_keys_.count(key)) return nullptr;
  auto stored = owner_->db()->Lookup(key);
  // Set before the null test: the answer that a key is absent rests on this server's state as much
  // as a value does, so it needs the marker too.
  read_from_db_ = true;
  if (!stored) return nullptr;
  // Edits go to a copy, so they stay out of the stored value until Flush.
  auto copy = std::make_shared<DbValue>(*stored);
  if (for_writing) {
    auto entry = std::make_shared<DbCacheEntry>();
    entry->db_value = copy;
    // Baseline for the dirty checks. Bytes are compared, so a change that is undone before Flush
    // counts as none.
    entry->initial_serialized_value = copy->SerializeAsString();
    mutable_db_cache_.emplace(key, std::move(entry));
    // A new entry starts with size_needs_update set, but ApproxMutationSizeBytes walks this list
    // alone and would miss it without the push.
    keys_to_measure_.push_back(key);
  }
  return copy;
}

std::shared_ptr<DbValue> DbWrapper::MutableDbValueInternal(const std::string& key, bool create) {
  CHECK(!flushed_);
  CheckLockHeld();
  if (!create) return LookupDbValueInternal(key, true);
  CHECK(mutable_db_cache_.find(key) == mutable_db_cache_.end())
      << "Trying to create an already existing or previously created value.";
  // A key deleted earlier in the batch may be created again although the Db still holds it: the
  // deletion is withdrawn and its key length leaves the total. Otherwise the Db must not have the
  // key.
  if (deleted_keys_.erase(key) == 0) {
    CHECK(!owner_->db()->Lookup(key));
  } else {
    mutation_size_bytes_ -= static_cast<int64_t>(key.size());
  }
  auto entry = std::make_shared<DbCacheEntry>();
  entry->db_value = std::make_shared<DbValue>();
  // The baseline is the empty value, so one left empty is not written. After a withdrawn deletion
  // that means the stored value stays as it was.
  entry->initial_serialized_value = entry->db_value->SerializeAsString();
  auto value = entry->db_value;
  mutable_db_cache_.emplace(key, std::move(entry));
  keys_to_measure_.push_back(key);
  return value;
}

std::shared_ptr<DbValue> DbWrapper::MutableDbValue(const std::string& key) {
  auto value = MutableDbValueInternal(key, false);
  auto it = mutable_db_cache_.find(key);
  // An entry still waiting to be measured is already on the list. One measured before must be
  // marked again, because the caller may now change it through the pointer, which the wrapper
  // can't see.
  if (it != mutable_db_cache_.end() && !it->second->size_needs_update) {
    it->second->size_needs_update = true;
    keys_to_measure_.push_back(key);
  }
  return value;
}

std::shared_ptr<DbValue> DbWrapper::CreateNewDbValue(const std::string& key) {
  return MutableDbValueInternal(key, true);
}

void DbWrapper::DeleteDbValue(const std::string& key) {
  CHECK(!flushed_);
  CheckLockHeldExclusively();
  auto it = mutable_db_cache_.find(key);
  if (it != mutable_db_cache_.end()) {
    VLOG(1) << "Deleting the db value with key " << key
            << " after it has been updated. This must happen only during session expiry or lock "
               "garbage collection.";
    // Takes out what was last added for this entry, 0 if it was never measured. Its key may remain
    // in keys_to_measure_, where the next measurement skips it.
    mutation_size_bytes_ -= it->second->approx_size_bytes;
    mutable_db_cache_.erase(it);
  }
  if (deleted_keys_.insert(key).second) mutation_size_bytes_ += static_cast<int64_t>(key.size());
}

bool DbWrapper::IsDirty() const {
  if (!deleted_keys_.empty()) return true;
  for (const auto& [key, entry] : mutable_db_cache_) {
    if (entry->db_value->SerializeAsString() != entry->initial_serialized_value) return true;
  }
  return false;
}

bool DbWrapper::IsDirty(const std::string& key) const {
  if (deleted_keys_.count(key)) return true;
  auto it = mutable_db_cache_.find(key);
  if (it == mutable_db_cache_.end()) return false;
  return it->second->db_value->SerializeAsString() != it->second->initial_serialized_value;
}

// Counts the whole size of a taken value, changed or not, and the key length of a deletion; the
// keys of updated values are left out.
int64_t DbWrapper::ApproxMutationSizeBytes() {
  // Entries not marked since their last measurement keep their size; a key
  // listed twice, or dropped since, is measured at most once.
  for (const auto& key : keys_to_measure_) {
    auto it = mutable_db_cache_.find(key);
    if (it == mutable_db_cache_.end() || !it->second->size_needs_update) continue;
    DbCacheEntry& entry = *it->second;
    // Old size out, new size in: an entry that grew from 20 to 320 bytes moves the total by 300.
    mutation_size_bytes_ -= entry.approx_size_bytes;
    entry.approx_size_bytes = static_cast<int64_t>(entry.db_value->ByteSizeLong());
    entry.size_needs_update = false;
    mutation_size_bytes_ += entry.approx_size_bytes;
  }
  keys_to_measure_.clear();
  return mutation_size_bytes_;
}

// Without the marker a deposed master could answer reads from stale state,
// so the switch only works in test mode.
bool DbWrapper::QuorumReadsEnabled() const {
  if (FLAGS_tolvane_enable_quorum_reads) return true;
  if (Utils::IsTolvaneInTestMode()) return false;
  LOG_EVERY_N(ERROR, 1000) << "Ignoring --tolvane_enable_quorum_reads=false outside test mode.";
  return true;
}

void DbWrapper::Flush(std::function<void()> done) {
  CHECK(done);
  CHECK(!flushed_);
  // From here on taking, creating or deleting a value is fatal; plain lookups still work.
  flushed_ = true;
  for (const auto& key : deleted_keys_) {
    CHECK(mutable_db_cache_.find(key) == mutable_db_cache_.end())
        << "Key " << key << " is present in both the caches.";
  }
  Db::UpdateMap updates;
  for (auto it = mutable_db_cache_.begin(); it != mutable_db_cache_.end();) {
    if (it->second->db_value->SerializeAsString() == it->second->initial_serialized_value) {
      ++it;
      continue;
    }
    CHECK(updates.find(it->first) == updates.end());
    updates.emplace(it->first, it->second->db_value);
    mutation_size_bytes_ -= it->second->approx_size_bytes;
    it = mutable_db_cache_.erase(it);
  }
  if (read_from_db_ && QuorumReadsEnabled()) {
    // The marker rewrites a record only the server writes, unchanged, so no
    // client key is touched. Every master holds it; without it no task gets
    // past the mastership check, so nothing is lost by skipping.
    const std::string marker_key = GetDbKeyForQuorumMarker();
    // A batch that itself updates or deletes the marker's record already has a log write, and
    // adding the stored value would conflict with its change.
    if (!updates.count(marker_key) && !deleted_keys_.count(marker_key)) {
      auto marker = owner_->db()->Lookup(marker_key);
      if (marker) {
        updates.emplace(marker_key, std::move(marker));
      } else {
        LOG_EVERY_N(WARNING, 1000) << "No record under " << marker_key
                                   << " to write as the quorum-read marker.";
      }
    }
  }
  // done runs inside this call. The exclusive lock is demanded past this point, from batches that
  // have something to write.
  if (updates.empty() && deleted_keys_.empty()) {
    done();
    return;
  }
  CheckLockHeldExclusively();
  std::unordered_set<int64_t> updated_session_ids;
  for (const auto& [key, value] : updates) {
    int64_t session_id = -1;
    if (DbUtils::ExtractSessionIdFromDbKey(key, &session_id)) updated_session_ids.insert(session_id);
  }
  TaskHost* owner = owner_;
  // Captures the owner rather than this, as the wrapper may be destroyed before the update is
  // durable. Keep-alives are answered before done runs.
  std::function<void()> completion = [owner, done = std::move(done),
                                      ids = std::move(updated_session_ids)]() {
    for (int64_t id : ids) owner->RespondToKeepAliveIfNotificationsPresent(id);
    done();
  };
  owner_->callback_muter()->Wrap(&completion);
  closure_runner_->Wrap(&completion, false, false, true);
  owner_->db()->Update(updates, deleted_keys_, std::move(completion));
  // Counted off and cleared once Update has been given the keys; clearing earlier would lose the
  // deletions.
  for (const auto& key : deleted_keys_) mutation_size_bytes_ -= static_cast<int64_t>(key.size());
  deleted_keys_.clear();
}

}  // namespace velantra::tolvane::server
