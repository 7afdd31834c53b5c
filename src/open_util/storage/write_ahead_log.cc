/*
 * Turns appends, checkpoints and recovery into ops for a record store and reports their results
 * through callbacks. Public calls build ops under lock_ and queue them into batches;
 * ProcessPendingOpsLocked hands batches to the store, and OpBatchCompleted collects callbacks
 * under the lock, runs them without it and keeps submission going. Each record carries a logical
 * timestamp and usually a link to its predecessor of the same kind, which recovery checks to find
 * lost records. Recovery must end before records are added, and checkpoint records are accepted
 * only between StartCheckpoint and FinalizeCheckpoint.
 */
#include "open_util/storage/write_ahead_log.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/contiguous_buffer.h"
#include "open_util/base/sliding_window_histogram.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/storage/write_ahead_log.pb.h"
#include "open_util/thread/fault_site_registry.h"

DEFINE_int32(write_ahead_log_max_batch_ops, 100,
             "Max number of ops to put in a batch.");
DEFINE_bool(write_ahead_log_ignore_lost_records_during_recovery, false,
            "Used only when a data loss has occured and recover the WAL as "
            "much possible. Dont set the gflag under normal conditions.");
DEFINE_bool(write_ahead_log_encrypt_gcm, true,
            "Encrypt new WAL payloads with AES-GCM, which detects tampering. "
            "When false the encryption marker file chooses the mode. Records "
            "of either mode are read back.");
DEFINE_string(write_ahead_log_chain_break_doc_url,
              "docs/operations/wal-chain-break.md",
              "Where operators read about a broken WAL timestamp chain; named "
              "in the fatal message.");

VELANTRA_CRASH_SITE(write_ahead_log, crash_after_recovery_complete, 0.01);
// AddRecordLocked names the two "before" sites by string, so a rename here has to be made there as
// well.
VELANTRA_CRASH_SITE(write_ahead_log, crash_before_add_delta_record, 0.000001);
VELANTRA_CRASH_SITE(write_ahead_log, crash_after_add_delta_record, 0.000001);
VELANTRA_CRASH_SITE(write_ahead_log, crash_before_add_checkpoint_record, 0.00001);
VELANTRA_CRASH_SITE(write_ahead_log, crash_after_add_checkpoint_record, 0.00001);

namespace velantra::storage {

using thread::ScopedSpinLocker;

namespace {

// Bucket bounds in microseconds, from 1 ms to 10 s, since the samples are differences of
// WallTime::NowUsecs().
const std::vector<int64_t>& LatencyBuckets() {
  static const std::vector<int64_t> kBuckets = {
      1000, 2000, 5000, 10000, 20000, 50000, 100000, 500000, 1000000, 10000000};
  return kBuckets;
}

}  // namespace

// --- RecordStore defaults ---------------------------------------------------

int32_t WriteAheadLog::RecordStore::MaxBatchOpsLimit() const {
  return FLAGS_write_ahead_log_max_batch_ops;
}

std::pair<int64_t, std::vector<int64_t>>
WriteAheadLog::RecordStore::GetPersistLatencies(
    const std::vector<double>& quantiles, int64_t now_usecs) {
  // One zero per requested quantile, so callers can index the result by quantile even when the
  // store measures nothing.
  return {0, std::vector<int64_t>(quantiles.size(), 0)};
}

std::pair<int64_t, std::vector<int64_t>>
WriteAheadLog::RecordStore::GetFinalizeCheckpointLatencies(
    const std::vector<double>& quantiles, int64_t now_usecs) {
  return {0, std::vector<int64_t>(quantiles.size(), 0)};
}

void WriteAheadLog::RecordStore::DropOldDeltaEpisodes(
    int64_t max_total_bytes, int32_t num_episodes_to_keep) {
  // Fatal on both paths: the check stops a store that cannot drop episodes, the next line one that
  // claims it can but has no override.
  CHECK(CanDropOldDeltaEpisodes());
  LOG(FATAL) << "Implemented by subclasses.";
}

// --- Errors -----------------------------------------------------------------

const char* WriteAheadLog::ErrorToString(Error error) {
  switch (error) {
    case kNoError:
      return "Error::kNoError";
    case kMissingData:
      return "Error::kMissingData";
    case kCorrupt:
      return "Error::kCorrupt";
    case kUnableToWrite:
      return "Error::kUnableToWrite";
    case kUnableToRead:
      return "Error::kUnableToRead";
    case kIncrementalRecoveryInvalid:
      return "Error::kIncrementalRecoveryInvalid";
  }
  LOG(FATAL) << "Unknown error " << static_cast<int>(error);
  return "";
}

// --- Record format ----------------------------------------------------------

ZeroCopyBuffer::Ptr WriteAheadLog::MakeRecordStoreRecord(
    const WriteAheadLogRecord& header, const ZeroCopyBuffer::PtrConst& payload) {
  std::string hdr;
  CHECK(header.SerializeToString(&hdr));
  auto record = std::make_shared<ZeroCopyBuffer>();
  record->Append(std::move(hdr));
  // Taken while the record holds only the header, so the prefix counts neither itself nor the
  // payload. It is written big-endian: a 300-byte header gives 00 00 01 2C.
  const uint32_t n = static_cast<uint32_t>(record->size());
  auto prefix = std::make_shared<ContiguousBuffer>(4);
  char* p = prefix->data();
  p[0] = static_cast<char>(n >> 24);
  p[1] = static_cast<char>(n >> 16);
  p[2] = static_cast<char>(n >> 8);
  p[3] = static_cast<char>(n);
  record->Insert(0, std::move(prefix), 0, 4);
  if (payload) record->Append(*payload);
  return record;
}

// Undoes MakeRecordStoreRecord. A null header means that the record is malformed or failed to
// decrypt; a header with a null payload is a valid header-only record.
std::pair<std::shared_ptr<WriteAheadLogRecord>, ZeroCopyBuffer::PtrConst>
WriteAheadLog::ParseRecordStoreRecord(const ZeroCopyBuffer::PtrConst& record,
                                      const AESEncryptorInterface* encryptor) {
  const std::pair<std::shared_ptr<WriteAheadLogRecord>, ZeroCopyBuffer::PtrConst>
      failed;
  if (!record || record->size() < 4) return failed;
  unsigned char len[4];
  record->CopyToBuffer(reinterpret_cast<char*>(len), 0, 4);
  // The cast to int32_t makes a length with the top bit set negative, so FF FF FF FF becomes -1
  // and is rejected. Widening to 64 bits keeps 4 + n from overflowing.
  const int64_t n = static_cast<int32_t>((uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) |
                                         (uint32_t{len[2]} << 8) | uint32_t{len[3]});
  if (n < 0 || 4 + n > record->size()) return failed;
  auto header = std::make_shared<WriteAheadLogRecord>();
  {
    auto parser = record->MakeProtoParser(4, n);
    if (!header->ParseFromZeroCopyStream(parser.get())) return failed;
  }
  int64_t m = 0;
  // The morphed size wins because it counts the bytes actually stored; payload_size is the size
  // before encryption.
  if (header->has_morphed_payload_size()) {
    m = header->morphed_payload_size();
  } else if (header->has_payload_size()) {
    m = header->payload_size();
  }
  // The sizes must add up exactly, so both a cut record and trailing bytes fail. A 6-byte header
  // with a 3-byte payload needs a record of 13 bytes.
  if (m < 0 || 4 + n + m != record->size()) return failed;
  // Tests presence, not value: a payload of size 0 is still a payload and comes back non-null.
  if (!header->has_payload_size()) return {header, nullptr};
  ZeroCopyBuffer::PtrConst payload = record->MakeClone(4 + n, m);
  if (header->has_morphed_payload_size()) {
    // A missing key is a configuration error and fatal, unlike a failed decryption, which returns
    // the failed pair.
    CHECK(encryptor) << "Recovered record is encrypted, but no encryption key specified.";
    auto plain = encryptor->Decrypt(payload->GetIOVecArray());
    if (!plain) return failed;
    if (plain->size() != header->payload_size()) {
      LOG(WARNING) << "Recovered buffer size " << plain->size()
                   << " does not match with hdr size " << header->payload_size();
      return failed;
    }
    payload = std::move(plain);
  }
  return {header, payload};
}

std::pair<std::shared_ptr<WriteAheadLogRecord>, ZeroCopyBuffer::PtrConst>
WriteAheadLog::ParseRecordStoreRecord(const ZeroCopyBuffer::PtrConst& record) const {
  return ParseRecordStoreRecord(record, encryptor_.get());
}

// --- Construction -----------------------------------------------------------

WriteAheadLog::WriteAheadLog(std::shared_ptr<RecordStore> record_store,
                             const Params& params)
    : record_store_(std::move(record_store)),
      crash_on_error_(params.crash_on_error),
      latency_window_secs_(params.latency_window_secs) {
  CHECK(record_store_);
  if (latency_window_secs_ > 0) {
    // Widened before the multiplication, as a window of 3600 seconds is 3.6e9 microseconds and
    // would overflow 32 bits.
    latency_histogram_ = std::make_shared<SlidingWindowHistogram>(
        int64_t{latency_window_secs_} * 1000000, 60, LatencyBuckets());
  }
  // -1 means that no record of the kind has been seen: AddRecordLocked then writes no delta link,
  // and recovery compares links against it.
  last_checkpoint_logical_timestamp_ = -1;
  last_delta_logical_timestamp_ = -1;
  if (!params.encryption_key.empty()) {
    encryptor_ = AESEncryptorInterface::CreatePtr(params.encryption_key);
    CHECK(encryptor_);
  }
  // Comes last because it already queues ops to the store. No delta exists yet, so
  // FinalizeCheckpoint adds no closing record and the checkpoint stays empty.
  if (params.create_empty_checkpoint) {
    StartCheckpoint(false, nullptr);
    FinalizeCheckpoint(nullptr, true);
  }
}

WriteAheadLog::~WriteAheadLog() {
  // The closures wrapped by muter_ capture this, so they are muted and waited for before the
  // members go away.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// --- Adding records ---------------------------------------------------------

void WriteAheadLog::AddDeltaRecord(ZeroCopyBuffer::PtrConst payload,
                                   ErrorCallback cb, bool make_durable) {
  // The clock starts before lock_ is taken, so the latency includes waiting for the lock and for a
  // place in a batch. Failed appends are measured too.
  if (latency_histogram_) {
    const int64_t start_usecs = WallTime::NowUsecs();
    ErrorCallback wrapper = [this, start_usecs, cb = std::move(cb)](Error error) {
      const int64_t now = WallTime::NowUsecs();
      {
        // Guards the histogram only; the lock is released before cb runs, so cb may call back into
        // the log.
        ScopedSpinLocker ssl(&lock_);
        latency_histogram_->Add(now - start_usecs, now);
      }
      if (cb) cb(error);
    };
    muter_.Wrap(&wrapper);
    cb = std::move(wrapper);
  }
  lock_.ExclusiveAcquire();
  AddRecordLocked(false, std::move(payload), std::move(cb), make_durable, -1);
  // Releases lock_, which is why the lock is taken by hand above and not by a scoped locker.
  ProcessPendingOpsLocked();
}

// The caller holds lock_. Timestamp, link and queue position are settled under one hold of the
// lock, so records reach the queue in the order of their chain.
void WriteAheadLog::AddRecordLocked(bool is_checkpoint,
                                    ZeroCopyBuffer::PtrConst payload,
                                    ErrorCallback cb, bool make_durable,
                                    int64_t logical_timestamp) {
  CHECK(!RecoveryInProgress());
  auto op = std::make_shared<RecordStoreOp>();
  op->opcode = RecordStoreOp::kWriteRecord;
  op->is_checkpoint = is_checkpoint;
  op->make_durable = make_durable;
  if (thread::FaultSiteRegistry::InjectCrash(
          "write_ahead_log",
          is_checkpoint ? "crash_before_add_checkpoint_record"
                        : "crash_before_add_delta_record",
          nullptr)) {
    return;
  }
  WriteAheadLogRecord header;
  // A negative value asks for a fresh timestamp. A caller's own value is used as it is and does
  // not advance the counter.
  if (logical_timestamp < 0) logical_timestamp = GetLogicalTimestampLocked(1);
  header.set_logical_timestamp(logical_timestamp);
  if (!is_checkpoint) {
    // The first delta has no predecessor and carries no link. With deltas 0 and 1, the second one
    // is written with a link to 0.
    if (last_delta_logical_timestamp_ >= 0) {
      header.set_last_logical_timestamp(last_delta_logical_timestamp_);
    }
    last_delta_logical_timestamp_ = logical_timestamp;
  } else {
    // The link is left out on the first record of each checkpoint, so a checkpoint's chain starts
    // afresh and does not depend on an earlier checkpoint.
    if (checkpoint_info_.records_added) {
      header.set_last_logical_timestamp(last_checkpoint_logical_timestamp_);
    }
    checkpoint_info_.records_added = true;
    // A checkpoint record without payload is the closing one. It names the last delta the
    // checkpoint covers, from which recovery resumes the delta chain.
    if (!payload) {
      header.set_saved_last_delta_logical_timestamp(saved_last_delta_logical_timestamp_);
    }
    last_checkpoint_logical_timestamp_ = logical_timestamp;
  }
  if (payload) {
    // Read before encryption replaces payload; the header then holds both sizes, and the byte
    // counters use the plain one.
    const int64_t plain_size = payload->size();
    header.set_payload_size(static_cast<int32_t>(plain_size));
    if (encryptor_) {
      const auto iov = payload->GetIOVecArray();
      payload = FLAGS_write_ahead_log_encrypt_gcm ? encryptor_->EncryptGCM(iov)
                                                  : encryptor_->EncryptBasedOnMarkerFile(iov);
      CHECK(payload);
      header.set_morphed_payload_size(static_cast<int32_t>(payload->size()));
    }
    if (!is_checkpoint) {
      ++delta_count_;
      delta_size_bytes_ += plain_size;
      // Deltas added while a checkpoint runs are counted a second time, because FinalizeCheckpoint
      // replaces the totals with these counts.
      if (checkpoint_info_.checkpointing.load(std::memory_order_seq_cst)) {
        ++checkpoint_delta_count_;
        checkpoint_delta_size_bytes_ += plain_size;
      }
    }
  }
  op->record = MakeRecordStoreRecord(header, payload);
  QueuePendingOpLocked(std::move(op), std::move(cb));
}

// Reserves n consecutive timestamps and returns the last of them, not the first: with the counter
// at 10 and n = 3 the block is 10 to 12, the result 12 and the counter 13.
int64_t WriteAheadLog::GetLogicalTimestampLocked(int32_t n) {
  next_logical_timestamp_ += n;
  return next_logical_timestamp_ - 1;
}

int64_t WriteAheadLog::GetLogicalTimestamp(int32_t n) {
  ScopedSpinLocker ssl(&lock_);
  return GetLogicalTimestampLocked(n);
}

int64_t WriteAheadLog::GetDeltaCount() const {
  ScopedSpinLocker ssl(&lock_, false);
  return delta_count_;
}

int64_t WriteAheadLog::GetDeltaRecordTotalSizeBytes() const {
  ScopedSpinLocker ssl(&lock_, false);
  return delta_size_bytes_;
}

std::pair<int64_t, std::vector<int64_t>> WriteAheadLog::GetAddDeltaRecordLatencies(
    const std::vector<double>& quantiles, int64_t now_usecs) {
  // Callable only when the log was built with a positive latency_window_secs.
  CHECK(latency_histogram_);
  ScopedSpinLocker ssl(&lock_, false);
  std::vector<int64_t> values;
  values.reserve(quantiles.size());
  for (double q : quantiles) values.push_back(latency_histogram_->GetQuantile(q, now_usecs));
  return {latency_histogram_->GetBucketInfo(-1, now_usecs).first, std::move(values)};
}

// --- Batching ---------------------------------------------------------------

void WriteAheadLog::QueuePendingOpLocked(RecordStoreOp::Ptr op, ErrorCallback cb) {
  // Opens a new batch when none is pending or the last one is full: with a limit of 100, op 101
  // starts the second batch. A limit of 0 or less still gives each op a batch of its own.
  if (pending_batches_.empty() ||
      record_store_->MaxBatchOpsLimit() <=
          static_cast<int32_t>(pending_batches_.back()->ops->size())) {
    auto batch = std::make_shared<PendingBatchInfo>();
    batch->batch_id = ++last_batch_id_;
    pending_batches_.push_back(std::move(batch));
  }
  pending_batches_.back()->ops->push_back(std::move(op));
  // Pushed for every op, even when null, so that callbacks[i] belongs to ops[i] on completion.
  pending_batches_.back()->callbacks->push_back(std::move(cb));
}

// Entered with lock_ held and returns with it released, on every path.
void WriteAheadLog::ProcessPendingOpsLocked() {
  // One thread submits at a time, which keeps batches in order. Ops left here are not stranded,
  // since the submitting thread looks at the queue again after retaking the lock.
  if (submitting_batches_) {
    lock_.Release();
    return;
  }
  for (;;) {
    std::vector<std::shared_ptr<const PendingBatchInfo>> batches;
    // With a limit of 1, ops arriving while a batch is out gather in the pending batches and go
    // out together later.
    while (!pending_batches_.empty() &&
           num_outstanding_batches_ < record_store_->OutstandingBatchesLimit()) {
      batches.push_back(std::move(pending_batches_.front()));
      pending_batches_.pop_front();
      ++num_outstanding_batches_;
    }
    if (batches.empty()) {
      lock_.Release();
      return;
    }
    submitting_batches_ = true;
    // A store may call done from within Queue, and OpBatchCompleted takes lock_, so holding it
    // here would deadlock. Such a nested completion finds submitting_batches_ set and leaves
    // further batches to this loop.
    lock_.Release();
    for (const auto& batch : batches) {
      // The closure holds the batch, so its ops and callbacks live until completion.
      std::function<void()> done = [this, batch] { OpBatchCompleted(batch); };
      muter_.Wrap(&done);
      record_store_->Queue(batch->ops, std::move(done));
    }
    lock_.ExclusiveAcquire();
    submitting_batches_ = false;
  }
}

void WriteAheadLog::OpBatchCompleted(
    const std::shared_ptr<const PendingBatchInfo>& batch) {
  // Filled under lock_ and run after its release, in order, because callbacks may call the log
  // again.
  std::vector<std::function<void()>> closures;
  lock_.ExclusiveAcquire();
  --num_outstanding_batches_;
  for (size_t i = 0; i < batch->ops->size(); ++i) {
    const RecordStoreOp& op = *(*batch->ops)[i];
    const ErrorCallback& cb = (*batch->callbacks)[i];
    bool end_recovery = false;
    if (op.error != kNoError) {
      // The error is kept: callbacks of later ops receive error_ even if their own op succeeded,
      // while those earlier in the batch have already captured the previous value.
      error_ = op.error;
      // Does not crash even with crash_on_error_; the caller learns of it through the recovery's
      // done callback.
      if (op.opcode == RecordStoreOp::kInitiateRecovery &&
          op.error == kIncrementalRecoveryInvalid) {
        end_recovery = true;
      } else if (crash_on_error_) {
        LOG(FATAL) << "Record store returned error " << static_cast<int>(op.error);
      }
    }
    if (cb) {
      closures.push_back([cb, error = error_] { cb(error); });
    } else if (op.opcode == RecordStoreOp::kReadRecord && RecoveryInProgress()) {
      // An op without a record marks the end of the log. Testing error_ also ends a recovery whose
      // initiating op failed, at the read that follows it.
      if (op.error != kNoError || !op.record || error_ != kNoError) {
        end_recovery = true;
      } else {
        auto deliver = ProcessRecoveryRecordLocked(op.record, op.is_checkpoint);
        if (deliver) closures.push_back(std::move(deliver));
        if (error_ != kNoError) end_recovery = true;
      }
    }
    if (end_recovery && RecoveryInProgress()) EndRecoveryLocked(&closures);
  }
  // Batch ids in this list do not decrease, so the scan can stop at the first larger one: batch 3
  // releases waiters for 2 and 3 but not 4. They run after the callbacks of the batch's own ops.
  while (!persistence_waiters_.empty() &&
         persistence_waiters_.front().batch_id <= batch->batch_id) {
    auto& front = persistence_waiters_.front();
    CHECK(front.callback);
    closures.push_back(std::move(front.callback));
    persistence_waiters_.pop_front();
  }
  // Only a completing thread ends a recovery; one that a closure starts
  // afresh reads by itself.
  const bool recovering = RecoveryInProgress();
  if (!recovering) {
    ProcessPendingOpsLocked();
  } else {
    lock_.Release();
  }
  for (auto& closure : closures) closure();
  // The next read is queued only after the closures have run, so records are delivered one at a
  // time and in order.
  if (recovering) {
    lock_.ExclusiveAcquire();
    auto op = std::make_shared<RecordStoreOp>();
    op->opcode = RecordStoreOp::kReadRecord;
    QueuePendingOpLocked(std::move(op), nullptr);
    ProcessPendingOpsLocked();
  }
}

void WriteAheadLog::InvokeCallbackAfterPersistence(std::function<void()> cb) {
  CHECK(cb);
  lock_.ExclusiveAcquire();
  // With nothing pending or in flight, cb runs at once on the caller's thread, after the lock is
  // released.
  if (pending_batches_.empty() && num_outstanding_batches_ == 0) {
    lock_.Release();
    cb();
    return;
  }
  // last_batch_id_ is the newest batch, pending or submitted, so the wait covers ops queued before
  // this call. Ops that still join that batch are waited for as well.
  persistence_waiters_.push_back({std::move(cb), last_batch_id_});
  lock_.Release();
}

// --- Checkpoints ------------------------------------------------------------

bool WriteAheadLog::StartCheckpoint(bool skip_if_running, ErrorCallback cb) {
  CHECK(!RecoveryInProgress());
  if (skip_if_running) {
    bool expected = false;
    // The exchange lets one of several concurrent callers win; the others get false, and their cb
    // is not called.
    if (!checkpoint_info_.checkpointing.compare_exchange_strong(
            expected, true, std::memory_order_seq_cst)) {
      LOG(INFO) << "Cannot start checkpointing as one is already running.";
      return false;
    }
  } else {
    checkpoint_info_.checkpointing.store(true, std::memory_order_seq_cst);
  }
  lock_.ExclusiveAcquire();
  checkpoint_info_.records_added = false;
  CHECK(checkpoint_info_.current_checkpoint_waiters.empty());
  // Waiters registered up to here belong to this checkpoint; later ones wait for the next.
  checkpoint_info_.current_checkpoint_waiters.swap(
      checkpoint_info_.next_checkpoint_waiters);
  // Read under the same hold of lock_ that queues the start op, so the deltas up to this timestamp
  // precede that op in the queue.
  saved_last_delta_logical_timestamp_ = last_delta_logical_timestamp_;
  checkpoint_delta_count_ = 0;
  checkpoint_delta_size_bytes_ = 0;
  auto op = std::make_shared<RecordStoreOp>();
  op->opcode = RecordStoreOp::kStartCheckpoint;
  op->is_checkpoint = true;
  op->make_durable = false;
  QueuePendingOpLocked(std::move(op), std::move(cb));
  ProcessPendingOpsLocked();
  return true;
}

void WriteAheadLog::AddCheckpointRecord(ZeroCopyBuffer::PtrConst payload,
                                        ErrorCallback cb,
                                        int64_t logical_timestamp) {
  lock_.ExclusiveAcquire();
  CHECK(checkpoint_info_.checkpointing.load(std::memory_order_seq_cst));
  // Checkpoint records do not ask for durability themselves; the finalizing op carries the
  // caller's make_durable.
  AddRecordLocked(true, std::move(payload), std::move(cb), false, logical_timestamp);
  ProcessPendingOpsLocked();
}

void WriteAheadLog::FinalizeCheckpoint(ErrorCallback cb, bool make_durable) {
  lock_.ExclusiveAcquire();
  CHECK(checkpoint_info_.checkpointing.load(std::memory_order_seq_cst));
  // Skipped when no delta preceded the checkpoint, as there is no timestamp to save. The record
  // has no callback, but a failure still reaches the finalizing op's callback through error_.
  if (saved_last_delta_logical_timestamp_ >= 0) {
    AddRecordLocked(true, nullptr, nullptr, false, -1);
  }
  // Waiters may trim the state the checkpoint covers: they run only once
  // the finalization has completed without error, after its callback.
  std::list<std::function<void()>> waiters;
  waiters.swap(checkpoint_info_.current_checkpoint_waiters);
  ErrorCallback done;
  if (cb || !waiters.empty()) {
    done = [cb = std::move(cb), waiters = std::move(waiters)](Error error) {
      if (cb) cb(error);
      if (error != kNoError) return;
      for (const auto& waiter : waiters) waiter();
    };
  }
  auto op = std::make_shared<RecordStoreOp>();
  op->opcode = RecordStoreOp::kFinalizeCheckpoint;
  op->is_checkpoint = true;
  op->make_durable = make_durable;
  QueuePendingOpLocked(std::move(op), std::move(done));
  // Cleared after the finalizing op is queued and with lock_ still held, so the next checkpoint's
  // start op lands behind it.
  checkpoint_info_.checkpointing.store(false, std::memory_order_seq_cst);
  // The covered deltas leave the totals: with 5 before the start and 2 during the checkpoint, the
  // count drops from 7 to 2.
  delta_count_ = checkpoint_delta_count_;
  delta_size_bytes_ = checkpoint_delta_size_bytes_;
  ProcessPendingOpsLocked();
}

void WriteAheadLog::WaitForNewCheckpoint(std::function<void()> cb) const {
  CHECK(cb);
  ScopedSpinLocker ssl(&lock_);
  // A checkpoint already running does not satisfy the wait; only one that starts after this call
  // does.
  checkpoint_info_.next_checkpoint_waiters.push_back(std::move(cb));
}

// --- Recovery ---------------------------------------------------------------

void WriteAheadLog::InitiateRecovery(RecordCallbackNoTimestamp record_cb,
                                     ErrorCallback done_cb,
                                     ZeroCopyBuffer::PtrConst recovery_position) {
  // Checked here because the lambda below is non-null even when record_cb is empty.
  CHECK(record_cb);
  InitiateRecovery(
      [record_cb = std::move(record_cb)](ZeroCopyBuffer::PtrConst payload,
                                         bool is_checkpoint, int64_t) {
        record_cb(std::move(payload), is_checkpoint);
      },
      std::move(done_cb), std::move(recovery_position));
}

void WriteAheadLog::InitiateRecovery(RecordCallback record_cb, ErrorCallback done_cb,
                                     ZeroCopyBuffer::PtrConst recovery_position) {
  CHECK(record_cb);
  CHECK(done_cb);
  lock_.ExclusiveAcquire();
  // A second recovery would replace the first one's callbacks, which would
  // then never run.
  CHECK(!RecoveryInProgress());
  if (recovery_position) {
    LOG(INFO) << "Performing incremental recovery when logical timestamp is at "
              << next_logical_timestamp_;
  }
  recovery_record_cb_ = std::move(record_cb);
  recovery_done_cb_ = std::move(done_cb);
  auto op = std::make_shared<RecordStoreOp>();
  op->opcode = RecordStoreOp::kInitiateRecovery;
  op->recovery_position = std::move(recovery_position);
  // Starts the read loop: when this op completes, OpBatchCompleted queues the first kReadRecord,
  // and then one more after each record.
  QueuePendingOpLocked(std::move(op), nullptr);
  ProcessPendingOpsLocked();
}

void WriteAheadLog::EndRecoveryLocked(std::vector<std::function<void()>>* closures) {
  recovery_record_cb_ = nullptr;
  // Appended behind any record delivery already collected, so done runs after the last record
  // callback.
  closures->push_back([done = std::move(recovery_done_cb_), error = error_] { done(error); });
  recovery_done_cb_ = nullptr;
}

// Checks one record against its chain and returns the closure that delivers it. Null means either
// a failure, with error_ set, or a header-only record that updates the state but has nothing to
// deliver.
std::function<void()> WriteAheadLog::ProcessRecoveryRecordLocked(
    const ZeroCopyBuffer::PtrConst& record, bool is_checkpoint) {
  auto [header, payload] = ParseRecordStoreRecord(record);
  if (!header) {
    if (crash_on_error_) LOG(FATAL) << "Error parsing record returned by record store";
    error_ = kCorrupt;
    return nullptr;
  }
  int64_t* last = is_checkpoint ? &last_checkpoint_logical_timestamp_
                                : &last_delta_logical_timestamp_;
  // A record without a link passes, being the start of a chain. If the last delta seen is 4 and
  // the header links to 6, at least record 6 is missing.
  if (header->has_last_logical_timestamp() && header->last_logical_timestamp() != *last) {
    const std::string msg = StringPrintf("last_logical_timestamp: expected=%ld, actual=%ld",
                                         *last, header->last_logical_timestamp());
    // When the store may drop old episodes, the first surviving delta can link to one that was
    // dropped, so a mismatch is expected there.
    if (*last == -1 && record_store_->CanDropOldDeltaEpisodes()) {
      LOG(INFO) << "Ignoring last_logical_timestamp check for first delta "
                << "record.";
    } else if (FLAGS_write_ahead_log_ignore_lost_records_during_recovery) {
      // Accepted on the operator's word, but the loss is named.
      LOG(ERROR) << "Accepting lost records during recovery ("
                 << (is_checkpoint ? "checkpoint" : "delta") << " chain): " << msg;
    } else if (crash_on_error_) {
      LOG(FATAL) << msg << ". Refer to velantra internal documentation: "
                 << FLAGS_write_ahead_log_chain_break_doc_url;
    } else {
      LOG(WARNING) << msg;
      error_ = kMissingData;
      return nullptr;
    }
  }
  *last = header->logical_timestamp();
  // Only ever raised, since checkpoint and delta timestamps interleave: after a checkpoint record
  // 9, delta 5 must leave the counter at 10.
  if (next_logical_timestamp_ <= *last) next_logical_timestamp_ = *last + 1;
  // Moves the delta chain to the point the checkpoint covers. With 1 saved, the next delta links
  // to 1 and passes the check although delta 1 itself was not read.
  if (header->has_saved_last_delta_logical_timestamp()) {
    last_delta_logical_timestamp_ = header->saved_last_delta_logical_timestamp();
  }
  if (!payload) return nullptr;
  if (!is_checkpoint) {
    // Counts as AddRecordLocked does: only deltas with a payload, by their plain size.
    ++delta_count_;
    delta_size_bytes_ += header->payload_size();
  }
  // The callback is copied because EndRecoveryLocked may clear the member before the closure runs.
  return [cb = recovery_record_cb_, payload = payload, is_checkpoint,
          ts = header->logical_timestamp()] { cb(payload, is_checkpoint, ts); };
}

}  // namespace velantra::storage
