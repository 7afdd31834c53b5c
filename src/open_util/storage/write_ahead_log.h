// The write-ahead log: makes a stream of delta and checkpoint payloads
// durable through a pluggable record store and gives them back in order
// after a restart, with both timestamp chains checked.
//
// A record is a 4-byte big-endian header length, a WriteAheadLogRecord and
// the payload (encrypted when the log has a key). Operations are batched for
// the store; callbacks run on the thread on which the store completes a
// batch, never under the log's lock. Errors are sticky.
#pragma once

#include <gflags/gflags_declare.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

DECLARE_int32(write_ahead_log_max_batch_ops);
DECLARE_bool(write_ahead_log_ignore_lost_records_during_recovery);
DECLARE_bool(write_ahead_log_encrypt_gcm);
DECLARE_string(write_ahead_log_chain_break_doc_url);

namespace velantra {
class AESEncryptorInterface;
class SlidingWindowHistogram;
}  // namespace velantra

namespace velantra::storage {

class WriteAheadLogRecord;

class WriteAheadLog {
 public:
  struct Params {
    // Start and finalize an empty checkpoint at construction.
    bool create_empty_checkpoint = false;
    // Store errors and bad recovered records end the process.
    bool crash_on_error = true;
    // > 0: keep AddDeltaRecord latencies over this window.
    int32_t latency_window_secs = 0;
    // Non-empty: payloads are encrypted with this key.
    std::string encryption_key;
  };

  enum Error {
    kNoError = 0,
    kMissingData = 1,
    kCorrupt = 2,
    kUnableToWrite = 3,
    kUnableToRead = 4,
    kIncrementalRecoveryInvalid = 5,
  };
  static const char* ErrorToString(Error error);

  using ErrorCallback = std::function<void(Error)>;

  struct RecordStoreOp {
    using Ptr = std::shared_ptr<RecordStoreOp>;
    enum Opcode {
      kInitiateRecovery = 0,
      kReadRecord = 1,
      kStartCheckpoint = 2,
      kFinalizeCheckpoint = 3,
      kWriteRecord = 4,
    };
    Opcode opcode = kWriteRecord;
    Error error = kNoError;
    ZeroCopyBuffer::PtrConst record;
    bool is_checkpoint = false;
    bool make_durable = true;
    ZeroCopyBuffer::PtrConst recovery_position;
  };
  using OpDeque = std::deque<RecordStoreOp::Ptr>;

  struct PendingBatchInfo {
    std::shared_ptr<OpDeque> ops = std::make_shared<OpDeque>();
    std::shared_ptr<std::deque<ErrorCallback>> callbacks =
        std::make_shared<std::deque<ErrorCallback>>();
    int64_t batch_id = 0;
  };

  // Where records live. One batch at a time per outstanding slot; `done`
  // is called exactly once per batch, on any thread.
  class RecordStore {
   public:
    virtual ~RecordStore() = default;
    virtual int32_t OutstandingBatchesLimit() const { return 1; }
    virtual int32_t MaxBatchOpsLimit() const;
    virtual bool CanDropOldDeltaEpisodes() const { return false; }
    virtual void Queue(const std::shared_ptr<const OpDeque>& ops,
                       std::function<void()> done) = 0;
    // (sample count, one latency per quantile).
    virtual std::pair<int64_t, std::vector<int64_t>> GetPersistLatencies(
        const std::vector<double>& quantiles, int64_t now_usecs);
    virtual std::pair<int64_t, std::vector<int64_t>>
    GetFinalizeCheckpointLatencies(const std::vector<double>& quantiles,
                                   int64_t now_usecs);
    virtual void DropOldDeltaEpisodes(int64_t max_total_bytes,
                                      int32_t num_episodes_to_keep);
    virtual ZeroCopyBuffer::PtrConst GetRecoveryPosition() const {
      return nullptr;
    }
  };

  using RecordCallback =
      std::function<void(ZeroCopyBuffer::PtrConst, bool, int64_t)>;
  using RecordCallbackNoTimestamp =
      std::function<void(ZeroCopyBuffer::PtrConst, bool)>;

  WriteAheadLog(std::shared_ptr<RecordStore> record_store,
                const Params& params);
  ~WriteAheadLog();

  WriteAheadLog(const WriteAheadLog&) = delete;
  WriteAheadLog& operator=(const WriteAheadLog&) = delete;

  void AddDeltaRecord(ZeroCopyBuffer::PtrConst payload, ErrorCallback cb,
                      bool make_durable = true);
  // logical_timestamp < 0: the next one.
  void AddCheckpointRecord(ZeroCopyBuffer::PtrConst payload, ErrorCallback cb,
                           int64_t logical_timestamp = -1);
  // False, without calling cb, when skip_if_running finds one running.
  bool StartCheckpoint(bool skip_if_running, ErrorCallback cb = nullptr);
  // From StartCheckpoint until FinalizeCheckpoint is called.
  bool CheckpointInProgress() const {
    return checkpoint_info_.checkpointing.load(std::memory_order_seq_cst);
  }
  void FinalizeCheckpoint(ErrorCallback cb, bool make_durable = true);
  // Runs once the first checkpoint started after this call is durable.
  void WaitForNewCheckpoint(std::function<void()> cb) const;

  void InitiateRecovery(RecordCallback record_cb, ErrorCallback done_cb,
                        ZeroCopyBuffer::PtrConst recovery_position = nullptr);
  void InitiateRecovery(RecordCallbackNoTimestamp record_cb,
                        ErrorCallback done_cb,
                        ZeroCopyBuffer::PtrConst recovery_position = nullptr);

  // Reserves n timestamps; returns the highest.
  int64_t GetLogicalTimestamp(int32_t n = 1);
  int64_t GetDeltaCount() const;
  int64_t GetDeltaRecordTotalSizeBytes() const;
  std::pair<int64_t, std::vector<int64_t>> GetAddDeltaRecordLatencies(
      const std::vector<double>& quantiles, int64_t now_usecs);
  // Runs cb once everything queued before the call has completed (at once
  // on an idle log).
  void InvokeCallbackAfterPersistence(std::function<void()> cb);

  static ZeroCopyBuffer::Ptr MakeRecordStoreRecord(
      const WriteAheadLogRecord& header, const ZeroCopyBuffer::PtrConst& payload);
  // (header, payload); both null when the bytes are not a valid record.
  static std::pair<std::shared_ptr<WriteAheadLogRecord>, ZeroCopyBuffer::PtrConst>
  ParseRecordStoreRecord(const ZeroCopyBuffer::PtrConst& record,
                         const AESEncryptorInterface* encryptor);
  std::pair<std::shared_ptr<WriteAheadLogRecord>, ZeroCopyBuffer::PtrConst>
  ParseRecordStoreRecord(const ZeroCopyBuffer::PtrConst& record) const;

 private:
  struct CheckpointInfo {
    std::atomic<bool> checkpointing{false};
    bool records_added = false;
    std::list<std::function<void()>> next_checkpoint_waiters;
    std::list<std::function<void()>> current_checkpoint_waiters;
  };
  struct PersistenceWaiter {
    std::function<void()> callback;
    int64_t batch_id;
  };

  bool RecoveryInProgress() const { return static_cast<bool>(recovery_done_cb_); }
  void AddRecordLocked(bool is_checkpoint, ZeroCopyBuffer::PtrConst payload,
                       ErrorCallback cb, bool make_durable,
                       int64_t logical_timestamp);
  void QueuePendingOpLocked(RecordStoreOp::Ptr op, ErrorCallback cb);
  // Entered with the lock held exclusively; returns with it released.
  void ProcessPendingOpsLocked();
  void OpBatchCompleted(const std::shared_ptr<const PendingBatchInfo>& batch);
  std::function<void()> ProcessRecoveryRecordLocked(
      const ZeroCopyBuffer::PtrConst& record, bool is_checkpoint);
  void EndRecoveryLocked(std::vector<std::function<void()>>* closures);
  int64_t GetLogicalTimestampLocked(int32_t n);

  thread::CallbackMuter muter_;
  std::shared_ptr<RecordStore> record_store_;
  const bool crash_on_error_;
  const int32_t latency_window_secs_;
  RecordCallback recovery_record_cb_;
  ErrorCallback recovery_done_cb_;
  mutable thread::SpinLock lock_;
  mutable CheckpointInfo checkpoint_info_;
  std::shared_ptr<SlidingWindowHistogram> latency_histogram_;
  int64_t next_logical_timestamp_ = 0;
  Error error_ = kNoError;
  std::deque<std::shared_ptr<PendingBatchInfo>> pending_batches_;
  int32_t num_outstanding_batches_ = 0;
  int64_t last_batch_id_ = 0;
  std::list<PersistenceWaiter> persistence_waiters_;
  bool submitting_batches_ = false;
  int64_t delta_count_ = 0;
  int64_t delta_size_bytes_ = 0;
  int64_t checkpoint_delta_count_ = 0;
  int64_t checkpoint_delta_size_bytes_ = 0;
  int64_t last_checkpoint_logical_timestamp_ = -1;
  int64_t last_delta_logical_timestamp_ = -1;
  int64_t saved_last_delta_logical_timestamp_ = 0;
  std::shared_ptr<AESEncryptorInterface> encryptor_;
};

}  // namespace velantra::storage
