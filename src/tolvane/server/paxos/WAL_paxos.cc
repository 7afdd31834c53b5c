/*
 * Writes batches of log operations as Paxos values and reads them back at recovery. A queued batch
 * moves to the single-threaded runner and is split into steps: adjacent writes are packed into
 * bulk records, and each other operation is a step of its own. The steps run strictly one after
 * another, each started when the one before reports done, and the batch callback runs after the
 * last. Recovery loads the chosen records into memory, and reads then hand them out one by one.
 * Writes and checkpoints are refused until a read has reported the end of the log. The state lives
 * on the runner, which takes the place of a lock.
 */
#include "tolvane/server/paxos/WAL_paxos.h"

#include <glog/logging.h>

#include <algorithm>
#include <chrono>

#include "open_util/base/string_util.h"
#include "open_util/misc/metrics_exporter.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"

namespace velantra::tolvane::server_paxos {

using storage::WriteAheadLog;
using thread::ThreadId;

namespace {

// Pause between two range requests while the local acceptor is behind.
constexpr int32_t kRecoveryRangePollMsecs = 50;

// Process-wide counters on /metrics, for the rate and size of log writes: a
// store made again at take-over keeps adding to the same series.
struct LogCounters {
  prometheus::Counter& batches;
  prometheus::Counter& values;
  prometheus::Counter& bulk_bytes;
};

LogCounters& Counters() {
  // Never deleted, so the counter references stay valid for late callbacks during process exit.
  // Both statics are built once, on first use.
  static misc::MetricsExporter* const exporter = new misc::MetricsExporter("tolvane_wal_paxos");
  static LogCounters counters{
      exporter->CreateOrGetCounter("batches_total", "Log batches whose every step was chosen"),
      exporter->CreateOrGetCounter("values_chosen_total",
                                   "Paxos values of log batches chosen (bulk records and "
                                   "checkpoint markers)"),
      exporter->CreateOrGetCounter("bulk_bytes_total", "Bytes of the bulk records chosen")};
  return counters;
}

// Rewrites *cb so that an answer from the Paxos replica runs on `runner`
// under `muter`. The replica may answer after the store and its runner are
// gone: the outer layer is muted with the store, and the runner's own
// muter covers the hop, so a late answer never reaches a freed runner.
template <typename... Args>
void WrapOntoRunner(thread::ClosureRunner* runner, const thread::CallbackMuter* muter,
                    std::function<void(Args...)>* cb) {
  // The layers go on from the inside out: this one guards the callback when it finally runs on the
  // runner, the last one guards the answer before it is handed over.
  muter->Wrap(cb);
  runner->Wrap(cb, false, true, true);
  muter->Wrap(cb);
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps and bulk records.

WALPaxos::EncapsulatedRecordStoreOp::EncapsulatedRecordStoreOp(ZeroCopyBuffer::PtrConst bulk_record)
    : is_bulk_data(true), bulk_data_record(std::move(bulk_record)) {}

WALPaxos::EncapsulatedRecordStoreOp::EncapsulatedRecordStoreOp(RecordStoreOp::Ptr op)
    : is_bulk_data(false), non_bulk_op(std::move(op)) {
  CHECK(non_bulk_op);
  // Writes travel only inside bulk records; a write given its own step would find no case in
  // ScheduleNextOpFromBatch.
  CHECK(non_bulk_op->opcode != WriteAheadLog::RecordStoreOp::Opcode::kWriteRecord);
}

// One entry is a 4-byte big-endian header length, the header, then the record bytes. With a 6-byte
// header and a 10-byte record the entry takes 4 + 6 + 10 = 20 bytes and starts with 0, 0, 0, 6.
// Entries need no separator, so bulk records are made by appending them to each other.
ZeroCopyBuffer::Ptr WALPaxos::EncapsulatedRecordStoreOp::SerializeOpForBulkData(
    const RecordStoreOp::Ptr& op) {
  CHECK(op);
  CHECK(op->opcode == WriteAheadLog::RecordStoreOp::Opcode::kWriteRecord);
  CHECK(op->record);
  OpHeader header;
  header.set_is_checkpoint(op->is_checkpoint);
  header.set_record_length(op->record->size());
  // Length and header in one small block, then the record's own blocks.
  std::string head(4, '\0');
  // Appends behind the four placeholder bytes, which are filled in once the header's length is
  // known.
  CHECK(header.AppendToString(&head));
  const uint32_t hdr_size = static_cast<uint32_t>(head.size() - 4);
  head[0] = static_cast<char>(hdr_size >> 24);
  head[1] = static_cast<char>(hdr_size >> 16);
  head[2] = static_cast<char>(hdr_size >> 8);
  head[3] = static_cast<char>(hdr_size);
  auto entry = std::make_shared<ZeroCopyBuffer>();
  entry->Append(std::move(head));
  entry->Append(*op->record);
  return entry;
}

// Walks the entries by their lengths and stops at the first that does not fit, naming the failed
// condition in error. After a failure records may still hold the entries before the bad one, so
// callers must not use it.
bool WALPaxos::EncapsulatedRecordStoreOp::TryUnpackBulkRecord(
    const ZeroCopyBuffer::PtrConst& bulk_record, UnpackedRecords* records, std::string* error) {
  CHECK(records);
  CHECK(error);
  records->clear();
  if (!bulk_record) {
    *error = "bulk_record";
    return false;
  }
  // Four bytes or fewer cannot hold a length and a header, so an empty buffer is an error. Success
  // therefore gives at least one record.
  if (!(bulk_record->size() > 4)) {
    *error = "bulk_record->size() > 4";
    return false;
  }
  const int64_t size = bulk_record->size();
  int64_t next_offset_to_read = 0;
  auto accessor = bulk_record->MakeAccessor();
  std::string scratch;
  while (next_offset_to_read < size) {
    // Catches a tail too short for a length, such as 3 bytes left after the last entry.
    if (!(size >= next_offset_to_read + 4)) {
      *error = "bulk_record->size() >= next_offset_to_read + 4";
      return false;
    }
    accessor->Seek(next_offset_to_read);
    const auto* p = reinterpret_cast<const uint8_t*>(accessor->FetchData(4, &scratch));
    // A length with its top bit set turns negative here and is rejected by the next check.
    const int32_t hdr_size = static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                                  (uint32_t{p[2]} << 8) | uint32_t{p[3]});
    if (!(hdr_size >= 0)) {
      *error = "hdr_size >= 0";
      return false;
    }
    if (!(size >= next_offset_to_read + hdr_size + 4)) {
      *error = "bulk_record->size() >= next_offset_to_read + hdr_size + 4";
      return false;
    }
    OpHeader header;
    // Headers are a few bytes: parse them in place, not through a clone.
    accessor->Seek(next_offset_to_read + 4);
    if (!header.ParseFromArray(accessor->FetchData(hdr_size, &scratch), hdr_size)) {
      *error = "header.ParseFromZeroCopyStream(hdr_zcbuf->MakeProtoParser().get())";
      return false;
    }
    const int64_t record_offset = next_offset_to_read + 4 + hdr_size;
    if (!(header.record_length() >= 0)) {
      *error = "header.record_length() >= 0";
      return false;
    }
    // Compares with the space left rather than adding to the offset, so a huge record_length
    // cannot overflow. The check above ensures that record_offset is at most size.
    if (!(header.record_length() <= size - record_offset)) {
      *error = "bulk_record->size() >= next_offset_to_read + hdr_size + 4 + record_length";
      return false;
    }
    records->emplace_back(header.is_checkpoint(),
                          bulk_record->MakeClone(record_offset, header.record_length()));
    // Two entries of 20 bytes move the offset from 0 to 20 and then to 40, the size, which ends
    // the loop.
    next_offset_to_read = record_offset + header.record_length();
  }
  if (!(next_offset_to_read == size)) {
    *error = "next_offset_to_read == bulk_record->size()";
    return false;
  }
  return true;
}

WALPaxos::EncapsulatedRecordStoreOp::UnpackedRecords
WALPaxos::EncapsulatedRecordStoreOp::UnpackBulkRecord(const ZeroCopyBuffer::PtrConst& bulk_record) {
  UnpackedRecords records;
  std::string error;
  // For values already chosen, where a malformed one must stop the process rather than lose
  // records.
  CHECK(TryUnpackBulkRecord(bulk_record, &records, &error)) << "Check failed: " << error;
  return records;
}

WALPaxos::PendingBatchState::PendingBatchState(const std::shared_ptr<const OpDeque>& batch,
                                               std::function<void()> done_cb)
    : batch_done_cb(std::move(done_cb)) {
  ConstructEncapsulatedOpsBatch(batch);
  // Counts down as steps finish. It is set after the split because several writes may share one
  // step.
  outstanding_ops = static_cast<int64_t>(encapsulated_ops.size());
}

// Packs greedily in batch order. With a limit of 100 bytes, entries of 40, 50 and 30, then a
// marker, then an entry of 20 become a bulk of 90, a bulk of 30, the marker and a bulk of 20.
void WALPaxos::PendingBatchState::ConstructEncapsulatedOpsBatch(
    const std::shared_ptr<const OpDeque>& batch) {
  CHECK(batch);
  const int64_t limit = FLAGS_tolvane_paxos_protorpc_payload_limit_bytes;
  ZeroCopyBuffer::Ptr open_bulk;
  auto close_bulk = [&] {
    // Makes closing harmless when nothing is open, as between two markers in a row, so no empty
    // step arises.
    if (!open_bulk) return;
    encapsulated_ops.push_back(std::make_shared<const EncapsulatedRecordStoreOp>(
        ZeroCopyBuffer::PtrConst(std::move(open_bulk))));
    open_bulk.reset();
  };
  for (const auto& op : *batch) {
    CHECK(op);
    if (op->opcode != RecordStoreOp::kWriteRecord) {
      // Records ahead of this operation have to be chosen before it. Leaving the bulk open would
      // let later writes join records from before a checkpoint marker.
      close_bulk();
      encapsulated_ops.push_back(std::make_shared<const EncapsulatedRecordStoreOp>(op));
      continue;
    }
    ZeroCopyBuffer::Ptr serialized_record = EncapsulatedRecordStoreOp::SerializeOpForBulkData(op);
    // A record is never split over two values, so one entry above the limit aborts.
    CHECK_LE(serialized_record->size(), FLAGS_tolvane_paxos_protorpc_payload_limit_bytes);
    if (!open_bulk) {
      open_bulk = std::move(serialized_record);
    } else if (open_bulk->size() + serialized_record->size() <= limit) {
      open_bulk->Append(std::move(*serialized_record));
    } else {
      close_bulk();
      open_bulk = std::move(serialized_record);
    }
  }
  // The last run of writes has no later operation to close it.
  close_bulk();
}

// ---------------------------------------------------------------------------
// Recovery: collects the records of the latest finalized checkpoint and the
// deltas from its start marker on, one chosen instance at a time.

class WALPaxos::InitiateRecoveryOp : public misc::BaseOp {
 public:
  InitiateRecoveryOp(std::shared_ptr<const misc::BaseOp::Context> context, WALPaxos* owner)
      : BaseOp(std::move(context)), owner_(owner) {
    CHECK(owner_);
    // Sharing the owner's single-threaded runner is what lets this op change the owner's recovery
    // state without a lock.
    CHECK(runner_.get() == owner_->task_runner_.get());
    post_finish_cbs_.push_back([this] {
      // If the recovery state is gone by now, the counts are logged as zeros.
      const auto& state = owner_->recovery_state_;
      LOG(INFO) << StringPrintf(
          "Delta Records: (%ld, %ld bytes), Checkpoint Records: (%ld, %ld bytes).",
          state ? static_cast<int64_t>(state->delta_records.size()) : 0L,
          state ? state->delta_records_bytes : 0L,
          state ? static_cast<int64_t>(state->checkpoint_records.size()) : 0L,
          state ? state->checkpoint_records_bytes : 0L);
    });
  }

  ~InitiateRecoveryOp() override {
    // The callbacks hold a raw pointer to this op, so none may start after this and running ones
    // must end before the members go.
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
  }

 protected:
  void StartImpl() override {
    CheckOnRunner();
    // Set once for the whole op, so that all polls share one time budget. The steady clock keeps
    // wall-clock changes from altering it.
    wait_deadline_ = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(FLAGS_tolvane_process_restart_time_ms +
                                               FLAGS_tolvane_network_rtt_ms);
    RequestRange();
  }

 private:
  void CheckOnRunner() {
    CHECK(runner_->IsWorkerThread(ThreadId::Self()));
    CHECK(owner_->recovery_state_);
  }

  // Also the retry step: a poll comes back here until the local acceptor has caught up.
  void RequestRange() {
    std::function<void(std::shared_ptr<const InstanceRange>)> cb =
        [this](std::shared_ptr<const InstanceRange> range) {
          InstanceInfoReadDoneCb(std::move(range));
        };
    WrapOntoRunner(runner_.get(), &muter_, &cb);
    owner_->paxos_controller_->GetChosenInstanceRange(std::move(cb));
  }

  // Decides which instances to read: wait and ask again if the local log is behind, read from the
  // start marker of the finalized checkpoint if there is one, else read every chosen instance, or
  // finish at once when nothing was chosen.
  void InstanceInfoReadDoneCb(std::shared_ptr<const InstanceRange> instance_range) {
    CheckOnRunner();
    CHECK(instance_range);
    const int64_t required = owner_->required_recovery_instance_.load();
    // With 120 required and 117 chosen locally the op polls again; at 120 it goes on. A negative
    // requirement turns the wait off.
    if (required >= 0 && instance_range->max_chosen_instance() < required) {
      // The local acceptor is still catching up with the quorum that chose
      // our mastership; what it lacks may hold acknowledged writes.
      CHECK(std::chrono::steady_clock::now() < wait_deadline_)
          << "Local acceptor's max chosen instance " << instance_range->max_chosen_instance()
          << " is below the mastership instance " << required
          << "; refusing to recover a log that may lack acknowledged writes";
      LOG_EVERY_N(INFO, 20) << "Waiting for the local acceptor to reach instance " << required
                            << ", at " << instance_range->max_chosen_instance();
      std::function<void()> again = [this] { RequestRange(); };
      // The delayed closure may come up after the op is destroyed; the muter then drops it.
      muter_.Wrap(&again);
      runner_->Add(std::move(again), kRecoveryRangePollMsecs);
      return;
    }
    if (instance_range->finalize_checkpoint() < 0) {
      // A negative minimum means no instance has been chosen, which is a valid empty log.
      if (instance_range->min_chosen_instance() >= 0) {
        CHECK_GE(instance_range->max_chosen_instance(), 0);
        // Checkpoint records can only belong to a checkpoint never finished.
        skip_checkpoint_records_ = true;
        next_record_to_read_ = instance_range->min_chosen_instance();
        max_record_to_read_ = instance_range->max_chosen_instance();
        ReadNextRecord();
        return;
      }
      LOG(INFO) << "No checkpoint or delta records found.";
      Finish();
      return;
    }
    skip_checkpoint_records_ = false;
    // Reading begins at the start marker and not at the finalize marker, because deltas may be
    // written while a checkpoint is under way. With the start at 10, the finalize marker at 14 and
    // the maximum at 17, instances 10 to 17 are read, and deltas found anywhere among them are
    // kept.
    next_record_to_read_ = instance_range->start_checkpoint();
    CHECK_GE(next_record_to_read_, 0);
    CHECK_GE(instance_range->max_chosen_instance(), instance_range->finalize_checkpoint());
    max_record_to_read_ = instance_range->max_chosen_instance();
    ReadNextRecord();
  }

  void ReadNextRecord() {
    CheckOnRunner();
    CHECK_GE(next_record_to_read_, 0);
    CHECK_LE(next_record_to_read_, max_record_to_read_);
    // Travels with the request so that the answer can be matched to the position it was asked for.
    const int64_t instance = next_record_to_read_;
    std::function<void(std::shared_ptr<const PaxosValue>)> cb =
        [this, instance](std::shared_ptr<const PaxosValue> value) {
          ReadRecordResultCb(instance, std::move(value));
        };
    WrapOntoRunner(runner_.get(), &muter_, &cb);
    // Only one read is in flight at a time, which keeps the records in instance order without
    // sorting.
    owner_->paxos_controller_->ReadChosenRecord(instance, std::move(cb));
  }

  void ReadRecordResultCb(int64_t instance, std::shared_ptr<const PaxosValue> paxos_value) {
    CheckOnRunner();
    CHECK_EQ(instance, next_record_to_read_);
    // A hole in the range would mean lost records, so recovery aborts instead of skipping it.
    CHECK(paxos_value) << "Value with instance number " << instance
                       << " not found in paxos. Max instance in the paxos WAL is "
                       << max_record_to_read_;
    CHECK_LE(next_record_to_read_, max_record_to_read_);
    TakeIn(*paxos_value);
    ++next_record_to_read_;
    if (next_record_to_read_ > max_record_to_read_) {
      Finish();
      return;
    }
    // Posted as a closure of its own, so the stack does not grow with the length of the log and
    // other work on the runner gets a turn.
    std::function<void()> next = [this] { ReadNextRecord(); };
    muter_.Wrap(&next);
    runner_->Add(std::move(next));
  }

  // Sorts the records of one chosen value into checkpoint and delta lists. Values that hold no
  // records still use up an instance number and are passed over.
  void TakeIn(const PaxosValue& paxos_value) {
    CHECK(paxos_value.header);
    if (paxos_value.header->value_type() != PaxosValueHeader::kClientValue) return;
    CHECK(paxos_value.header->has_client_value_type());
    switch (paxos_value.header->client_value_type()) {
      case PaxosValueHeader::kFinalizeCheckpointRecord:
        // Checkpoint records after this marker belong to a newer checkpoint that was not
        // finalized. If one started at 16 and wrote records at 17, those are left out, while
        // deltas from the same instances are kept.
        skip_checkpoint_records_ = true;
        return;
      case PaxosValueHeader::kBulkDataRecord:
        break;
      default:
        return;
    }
    const auto unpacked_records =
        EncapsulatedRecordStoreOp::UnpackBulkRecord(paxos_value.client_value);
    CHECK(!unpacked_records.empty());
    RecoveryState* state = owner_->recovery_state_.get();
    // One bulk record can hold both kinds, since writes are packed without regard to the flag;
    // each entry is judged on its own.
    for (const auto& [is_checkpoint, record] : unpacked_records) {
      if (!is_checkpoint) {
        const auto& delta_record = record;
        CHECK(delta_record);
        state->delta_records.push_back(delta_record);
        state->delta_records_bytes += delta_record->size();
      } else if (!skip_checkpoint_records_) {
        const auto& checkpoint_record = record;
        CHECK(checkpoint_record);
        state->checkpoint_records.push_back(checkpoint_record);
        state->checkpoint_records_bytes += checkpoint_record->size();
      }
    }
  }

  WALPaxos* const owner_;
  int64_t next_record_to_read_ = -1;
  // Inclusive, and fixed when the range arrives; reading ends once next_record_to_read_ has passed
  // it.
  int64_t max_record_to_read_ = -1;
  // Starts true only when no checkpoint was finalized, and turns true at the finalize marker
  // otherwise.
  bool skip_checkpoint_records_ = false;
  std::chrono::steady_clock::time_point wait_deadline_;
};

// ---------------------------------------------------------------------------

WALPaxos::WALPaxos(std::shared_ptr<thread::ClosureRunner> task_runner,
                   std::shared_ptr<PaxosControllerInterface> paxos_controller)
    : task_runner_(std::move(task_runner)), paxos_controller_(std::move(paxos_controller)) {
  CHECK(task_runner_);
  CHECK(paxos_controller_);
  // Batch, checkpoint and recovery state have no lock; they rely on closures running one at a time
  // on this runner.
  CHECK_EQ(task_runner_->MaxConcurrency().first, 1)
      << "Can only run in a single threaded closure runner.";
  CHECK(!task_runner_->MaxConcurrency().second)
      << "Can only run in a single threaded closure runner";
}

WALPaxos::~WALPaxos() {
  // Waiting below from the runner's own thread could wait for the very callback that is running
  // this destructor.
  CHECK(!task_runner_->IsWorkerThread(ThreadId::Self()));
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  // Comes after the wait, when no callback of the store can start another recovery op.
  active_ops_.DestroyOps();
}

void WALPaxos::SetRequiredRecoveryInstance(int64_t instance) {
  // Atomic, so it may be set from another thread. Recovery reads it anew at each range answer, and
  // a change during the wait takes effect at the next poll.
  required_recovery_instance_.store(instance);
}

bool WALPaxos::OnRunner() const { return task_runner_->IsWorkerThread(ThreadId::Self()); }

// The muter drops a closure that comes up after the store began its destruction, since closures
// posted here hold a raw pointer to it.
void WALPaxos::PostToRunner(std::function<void()> closure) {
  callback_muter_.Wrap(&closure);
  task_runner_->Add(std::move(closure));
}

std::function<void(int64_t)> WALPaxos::WrapChosenCb(std::function<void(int64_t)> cb) {
  WrapOntoRunner(task_runner_.get(), &callback_muter_, &cb);
  return cb;
}

// Checkpoint markers pass no data and get an empty buffer instead of null. A negative start
// instance leaves the header field unset.
std::shared_ptr<const WALPaxos::PaxosValue> WALPaxos::MakeClientValue(
    PaxosValueHeader::ClientValueType type, ZeroCopyBuffer::PtrConst client_value,
    int64_t start_checkpoint_instance) {
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(PaxosValueHeader::kClientValue);
  header->set_client_value_type(type);
  if (start_checkpoint_instance >= 0) header->set_start_checkpoint_instance(start_checkpoint_instance);
  auto value = std::make_shared<PaxosValue>();
  value->header = std::move(header);
  value->client_value =
      client_value ? std::move(client_value) : std::make_shared<const ZeroCopyBuffer>();
  return value;
}

void WALPaxos::Queue(const std::shared_ptr<const OpDeque>& op_batch,
                     std::function<void()> batch_done_cb) {
  CHECK(batch_done_cb);
  CHECK(op_batch);
  // An empty batch would have no step whose completion could run the callback, so it aborts here.
  CHECK(op_batch->size());
  if (!OnRunner()) {
    // Returns before the batch is set up. The closure shares ownership of the batch, which keeps
    // it alive until then.
    PostToRunner([this, op_batch, batch_done_cb = std::move(batch_done_cb)]() mutable {
      QueueOnRunner(op_batch, std::move(batch_done_cb));
    });
    return;
  }
  QueueOnRunner(op_batch, std::move(batch_done_cb));
}

void WALPaxos::QueueOnRunner(const std::shared_ptr<const OpDeque>& op_batch,
                             std::function<void()> batch_done_cb) {
  CHECK(OnRunner());
  // One batch at a time: the caller must wait for the batch callback before queueing the next.
  CHECK(!pending_batch_state_);
  for (const auto& op : *op_batch) op->error = WriteAheadLog::kNoError;
  pending_batch_state_ = std::make_shared<PendingBatchState>(op_batch, std::move(batch_done_cb));
  // Posting the first step lets the caller return before any step runs, even when it queues from a
  // batch callback.
  PostToRunner([this] { ScheduleNextOpFromBatch(); });
}

// Derives the position from the countdown: with 5 steps and 2 outstanding the current one is at
// index 3. Calling it with no batch or no step left aborts.
int64_t WALPaxos::CurrentStepIndex() const {
  CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
  CHECK(pending_batch_state_);
  CHECK(pending_batch_state_->outstanding_ops);
  const int64_t pos = static_cast<int64_t>(pending_batch_state_->encapsulated_ops.size()) -
                      pending_batch_state_->outstanding_ops;
  CHECK_GE(pos, 0);
  return pos;
}

void WALPaxos::ScheduleNextOpFromBatch() {
  const int64_t pos = CurrentStepIndex();
  const auto op = pending_batch_state_->encapsulated_ops[pos];
  // Wrapped so that finishing takes a fresh turn on the runner, even for a step such as ReadRecord
  // that calls done before it returns.
  std::function<void()> done = [this] { OpDoneCb(); };
  WrapOntoRunner(task_runner_.get(), &callback_muter_, &done);
  if (op->is_bulk_data) {
    CHECK(!op->non_bulk_op);
    CHECK(op->bulk_data_record);
    WriteRecord(op, std::move(done));
    return;
  }
  CHECK(op->non_bulk_op);
  switch (op->non_bulk_op->opcode) {
    case RecordStoreOp::kInitiateRecovery:
      InitiateRecovery(std::move(done));
      return;
    case RecordStoreOp::kReadRecord:
      ReadRecord(op->non_bulk_op, std::move(done));
      return;
    case RecordStoreOp::kStartCheckpoint:
      StartCheckpoint(std::move(done));
      return;
    case RecordStoreOp::kFinalizeCheckpoint:
      FinalizeCheckpoint(std::move(done));
      return;
    default:
      LOG(FATAL) << "Control should never reach here. Opcode: "
                 << static_cast<int>(op->non_bulk_op->opcode);
  }
}

void WALPaxos::OpDoneCb() {
  // Called for its checks alone: a batch must be pending with at least one step outstanding, or
  // the countdown would go below zero.
  CurrentStepIndex();
  if (--pending_batch_state_->outstanding_ops > 0) {
    PostToRunner([this] { ScheduleNextOpFromBatch(); });
    return;
  }
  // The callback is moved out and the state cleared before the call, so the callback may queue the
  // next batch at once without hitting the check for a pending one.
  std::function<void()> batch_done_cb = std::move(pending_batch_state_->batch_done_cb);
  pending_batch_state_.reset();
  Counters().batches.Increment();
  batch_done_cb();
}

void WALPaxos::WriteRecord(const std::shared_ptr<const EncapsulatedRecordStoreOp>& bulk_op,
                           std::function<void()> done_cb) {
  CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
  CHECK(bulk_op->is_bulk_data);
  CHECK(bulk_op->bulk_data_record);
  CHECK(!bulk_op->non_bulk_op);
  CHECK_GT(bulk_op->bulk_data_record->size(), 0);
  // New records are refused while recovered ones are still unread.
  CHECK(!recovery_state_);
  auto value_for_paxos =
      MakeClientValue(PaxosValueHeader::kBulkDataRecord, bulk_op->bulk_data_record);
  CHECK(value_for_paxos);
  paxos_controller_->Submit(
      std::move(value_for_paxos),
      WrapChosenCb([this, bytes = bulk_op->bulk_data_record->size(),
                    done_cb = std::move(done_cb)](int64_t /*instance*/) {
        // Runs once the value is chosen, so the counters leave out values that were submitted but
        // not chosen.
        CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
        Counters().values.Increment();
        Counters().bulk_bytes.Increment(static_cast<double>(bytes));
        done_cb();
      }));
}

void WALPaxos::StartCheckpoint(std::function<void()> done_cb) {
  CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
  CHECK(!recovery_state_);
  // A new start replaces the old state, so a later finalize refers to the new marker. The records
  // of the abandoned checkpoint stay in the log until garbage collection.
  if (checkpoint_state_) LOG(WARNING) << "Abandoning an incomplete checkpoint.";
  checkpoint_state_ = std::make_shared<CheckpointState>();
  paxos_controller_->Submit(
      MakeClientValue(PaxosValueHeader::kStartCheckpointRecord, nullptr),
      WrapChosenCb([this, done_cb = std::move(done_cb)](int64_t start_checkpoint_instance) {
        CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
        CHECK(!recovery_state_);
        CHECK(checkpoint_state_);
        CHECK_GE(start_checkpoint_instance, 0);
        // The marker's place in the log is known only once it is chosen. FinalizeCheckpoint needs
        // it, and step order makes sure it is set by then.
        checkpoint_state_->start_checkpoint_instance = start_checkpoint_instance;
        Counters().values.Increment();
        done_cb();
      }));
}

// Submits a marker naming the start instance and discards older values only after that marker is
// chosen; until then recovery may still depend on the checkpoint before. With the start at 10,
// collection gets 9 as its bound.
void WALPaxos::FinalizeCheckpoint(std::function<void()> done_cb) {
  CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
  CHECK(!recovery_state_);
  CHECK(checkpoint_state_);
  paxos_controller_->Submit(
      MakeClientValue(PaxosValueHeader::kFinalizeCheckpointRecord, nullptr,
                      checkpoint_state_->start_checkpoint_instance),
      WrapChosenCb([this, done_cb = std::move(done_cb)](int64_t /*instance*/) {
        CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
        CHECK(checkpoint_state_);
        CHECK(!recovery_state_);
        // Everything from the start marker on stays: recovery begins there.
        paxos_controller_->GarbageCollect(checkpoint_state_->start_checkpoint_instance - 1);
        // Ends the checkpoint, so a second finalize without a new start aborts.
        checkpoint_state_.reset();
        Counters().values.Increment();
        done_cb();
      }));
}

// Hands out one record per call, the checkpoint first and then the deltas, which are changes on
// top of it. Each record leaves its list when read, so a recovery can be read only once.
void WALPaxos::ReadRecord(const RecordStoreOp::Ptr& op, std::function<void()> done_cb) {
  CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
  CHECK(recovery_state_);
  op->error = WriteAheadLog::kNoError;
  if (!recovery_state_->checkpoint_records.empty()) {
    op->record = recovery_state_->checkpoint_records.front()->MakeClone();
    op->is_checkpoint = true;
    recovery_state_->checkpoint_records.pop_front();
  } else if (!recovery_state_->delta_records.empty()) {
    op->record = recovery_state_->delta_records.front()->MakeClone();
    op->is_checkpoint = false;
    recovery_state_->delta_records.pop_front();
  } else {
    // A null record with no error marks the end. Dropping the state here is what allows writes and
    // checkpoints again, so the reader has to go on until it gets this answer.
    op->record = nullptr;
    recovery_state_.reset();
  }
  done_cb();
}

void WALPaxos::InitiateRecovery(std::function<void()> done_cb) {
  CHECK(task_runner_->IsWorkerThread(ThreadId::Self()));
  // A second recovery may begin only after the first was read to its end.
  CHECK(!recovery_state_);
  // Must exist before the op starts, because the op checks for it at every step and fills it in
  // place.
  recovery_state_ = std::make_shared<RecoveryState>();
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = task_runner_;
  // Registers the op with the store's set, through which the destructor disposes of ops that are
  // still active.
  context->active_op_set_mutator = active_ops_.FetchMutator();
  context->mem_tracer_component = "WALPaxos";
  context->op_name_prefix = "WALPaxos";
  auto op = std::make_shared<InitiateRecoveryOp>(std::move(context), this);
  op->Start(std::move(done_cb), true, nullptr);
}

}  // namespace velantra::tolvane::server_paxos
