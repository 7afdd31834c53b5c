// The coordination server's in-memory database: database keys (DbUtils) to
// DbValue records, split into a power-of-two number of hash-map shards.
// Every change is one batch of updated and deleted keys that is applied to
// the shards, checked against the records' invariants and then written to
// the write-ahead log as one TolvaneWALRecord. Constructing a Db replays the
// log; until that is done no lookup or update is allowed. A checkpoint
// rewrites the whole database into the log one shard per runner turn.
//
// Everything runs on one single-threaded runner; the Db takes no lock. Only
// the completion of Update runs elsewhere, wherever the log completes.
#pragma once

#include <gflags/gflags_declare.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/server/db/record.pb.h"

DECLARE_int32(desired_shard_elements);
DECLARE_int32(delta_record_count_threshold);
DECLARE_int64(delta_record_size_threshold_bytes);
DECLARE_int64(tolvane_db_injected_delay_between_shard_checkpoints_ms);

namespace velantra::w3 {
class HtmlPage;
}  // namespace velantra::w3

namespace velantra::tolvane::server {

class Db {
 public:
  using Ptr = std::shared_ptr<Db>;
  using RecoveryDoneCallback = std::function<void(std::vector<SessionRecord>)>;
  using UpdateMap = std::unordered_map<std::string, std::shared_ptr<const DbValue>>;
  using DeleteSet = std::unordered_set<std::string>;
  using Shard = std::unordered_map<std::string, DbValue>;

  // event_driver may be null. cr must run one closure at a time. Starts the
  // recovery from wal; recovery_done gets every recovered session record.
  Db(std::shared_ptr<thread::ClosureRunner> event_driver,
     std::shared_ptr<thread::ClosureRunner> cr, std::shared_ptr<storage::WriteAheadLog> wal,
     RecoveryDoneCallback recovery_done);
  ~Db();

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // A copy of the value under key, or null.
  std::shared_ptr<const DbValue> Lookup(const std::string& key) const;

  // Applies the batch at once (visible to Lookup on return) and runs done
  // once its log record is durable.
  void Update(const UpdateMap& updated, const DeleteSet& deleted, std::function<void()> done);

  // Reads for callers that do not hold the server's global lock: the value
  // as of the last update known to be durable, so a change that may still
  // be lost is never shown. Visit calls fn for every such key and value, in
  // no particular order.
  std::shared_ptr<const DbValue> LookupCommitted(const std::string& key) const;
  void VisitCommitted(const std::function<void(const std::string&, const DbValue&)>& fn) const;
  bool HasUncommittedChanges() const { return !uncommitted_.empty(); }

  size_t GetShard(const std::string& key) const;
  // check_values: run the per-value checks after the upserts (Update only;
  // replayed records are checked at the end of recovery).
  void ApplyWALRecord(const TolvaneWALRecord& wal_record, bool check_values);
  void UpdateNumRecords(const DbValue& value, bool count_up);
  void MaybeReorganizeShards();
  void ReorganizeShards(int32_t num_shards_to_add);

  // --- Consistency checks: each one stops the process on a breach.
  void SanityCheckWALRecord(const TolvaneWALRecord& wal_record) const;
  void SanityCheckDbValue(const std::string& db_key, const DbValue& db_value) const;
  void SanityCheckKeyRecord(const std::string& db_key, const KeyRecord& record) const;
  void SanityCheckLockRecord(const std::string& db_key, const LockRecord& lock_record) const;
  void SanityCheckNamespaceRecord(const std::string& db_key, const NamespaceRecord& ns_record) const;
  void SanityCheckSessionRecord(const std::string& db_key,
                                const SessionRecord& session_record) const;
  void SanityCheckOpclockRecord(const std::string& db_key, const OpClockRecord& opclock_record) const;
  void SanityCheckActiveNotificationRecord(const std::string& db_key,
                                           const ActiveNotificationRecord& record) const;
  // The session the record belongs to exists, and no request id repeats.
  void SanityCheckAppliedIncrementsRecord(const std::string& db_key,
                                          const AppliedIncrementsRecord& record) const;
  void SanityCheckDataFormatRecord(const std::string& db_key, const DataFormatRecord& record) const {}
  void SanityCheckConstituentStatsRecord(const std::string& db_key,
                                         const velantra::tolvane::ConstituentStatsProto& record) const {
  }
  // Every (session id, request id) of the list names a session that holds
  // the matching resource of type on name, and no pair repeats.
  template <typename Entry>
  void CheckRequestInSessionRecord(const google::protobuf::RepeatedPtrField<Entry>& request_list,
                                   const std::string& name,
                                   SessionRecord::RegisteredRequest::Type type) const;

  static void CheckConstituentPresent(const NamespaceRecord& record, int64_t session_id,
                                      int64_t constituent_id);
  static void CheckRequestInRecord(
      const google::protobuf::RepeatedPtrField<KeyRecord::KeyWatcher>& list, int64_t session_id,
      int64_t request_id);
  static void CheckRequestInRecord(
      const google::protobuf::RepeatedPtrField<NamespaceRecord::NamespaceWatcher>& list,
      int64_t session_id, int64_t request_id);
  static void CheckRequestInRecord(
      const google::protobuf::RepeatedPtrField<LockRecord::LockRequester>& list,
      int64_t session_id, int64_t request_id);
  static void CheckRequestInRecord(
      const google::protobuf::RepeatedPtrField<LockRecord::Watcher>& list, int64_t session_id,
      int64_t request_id);

  // The namespace the constituent is registered in when that is another
  // one; else "" after recording name_space for it.
  std::string CheckForConflictingNsRegistrationAndUpdate(const std::string& name_space,
                                                         int64_t constituent_id);

  // --- Status pages. They read committed state only (see LookupCommitted);
  // names are HTML-escaped, and URL-encoded in links. link_prefix is this
  // server's address followed by "?lock_name", "?key_name" or "?ns_name".
  void GetLockInfo(const std::string& lock_name,
                   velantra::tolvane::server::stub::TolvaneLockInfoResp::LockInfo* lock_info) const;
  void AddSessionRecordsHtml(w3::HtmlPage* page) const;
  void AddLockRecordsHtml(w3::HtmlPage* page, const std::string& link_prefix) const;
  void AddKeyRecordsHtml(w3::HtmlPage* page, const std::string& link_prefix) const;
  void AddNamespaceRecordsHtml(w3::HtmlPage* page, const std::string& link_prefix) const;
  void AddOneLockRecordHtml(w3::HtmlPage* page, const std::string& lock_name) const;
  void AddOneKeyRecordHtml(w3::HtmlPage* page, const std::string& key) const;
  void AddOneNamespaceRecordHtml(w3::HtmlPage* page, const std::string& name_space) const;
  void AddOpclockRecordsHtml(w3::HtmlPage* page) const;
  void AddOpclockCacheRecordsHtml(w3::HtmlPage* page) const;

  // --- Inspection.
  bool recovery_done() const { return recovery_done_; }
  size_t num_shards() const { return shard_vec_.size(); }
  const std::vector<Shard>& shards() const { return shard_vec_; }
  uint64_t num_entries() const { return num_entries_.load(std::memory_order_relaxed); }
  int64_t num_session_records() const { return num_session_records_; }
  int64_t num_lock_records() const { return num_lock_records_; }
  int64_t num_key_records() const { return num_key_records_; }
  int64_t num_namespace_records() const { return num_namespace_records_; }
  int64_t num_opclock_bucket_cache_records() const { return num_opclock_bucket_cache_records_; }
  int64_t num_active_ops() const { return active_op_set_.Size(); }

 private:
  class CheckpointOp;

  // A key changed by an update that is not yet durable, with the value it
  // had before the first such update (null: absent).
  struct Uncommitted {
    std::shared_ptr<const DbValue> committed;
    int64_t last_seq = 0;
  };
  void RememberCommitted(const std::string& key, int64_t seq, std::vector<std::string>* keys);
  void MarkDurable(int64_t seq);

  void PersistToWAL(ZeroCopyBuffer::PtrConst zcbuf, std::function<void()> done);
  void RecoveryCallback(ZeroCopyBuffer::PtrConst zcbuf, bool is_checkpoint);
  void RecoveryDoneCb(storage::WriteAheadLog::Error error,
                      const RecoveryDoneCallback& recovery_done);
  // The value stored under key, read straight from its shard; null if none.
  const DbValue* FindValue(const std::string& key) const;
  static ZeroCopyBuffer::Ptr Serialize(const TolvaneWALRecord& wal_record);

  std::shared_ptr<thread::ClosureRunner> cr_;
  std::shared_ptr<thread::ClosureRunner> ed_;
  std::shared_ptr<storage::WriteAheadLog> wal_;
  bool recovery_done_ = false;
  std::vector<Shard> shard_vec_;
  bool shards_reorganized_ = false;
  // A checkpoint operation is started but has not yet marked the log.
  bool checkpoint_op_starting_ = false;
  std::atomic<uint64_t> num_entries_{0};
  int64_t num_session_records_ = 0;
  int64_t num_lock_records_ = 0;
  int64_t num_key_records_ = 0;
  int64_t num_namespace_records_ = 0;
  int64_t num_opclock_bucket_cache_records_ = 0;
  std::unordered_map<int64_t, std::string> constituent_namespace_map_;
  int64_t next_update_seq_ = 0;
  std::unordered_map<std::string, Uncommitted> uncommitted_;
  // Keys of each update not yet known durable, oldest first.
  std::deque<std::pair<int64_t, std::vector<std::string>>> pending_updates_;
  thread::CallbackMuter callback_muter_;
  int64_t var_exporter_registration_id_ = -1;
  mutable misc::BaseOp::ActiveOpSet active_op_set_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
};

}  // namespace velantra::tolvane::server
