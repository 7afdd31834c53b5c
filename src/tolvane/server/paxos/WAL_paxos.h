// The write-ahead log's record store when the log replicates through Paxos.
// Each batch of the log becomes an ordered list of steps run one at a time:
// runs of record writes packed into bulk values, checkpoint markers, and
// the reads of recovery. Every value goes through the node's Paxos
// controller, which calls back only once it is chosen; so nothing here ever
// fails, and a broken invariant ends the process.
#pragma once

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
#include "open_util/misc/base_op.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/server/paxos/WAL_paxos.pb.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"

namespace velantra::tolvane::server_paxos {

class WALPaxos : public storage::WriteAheadLog::RecordStore {
 public:
  using RecordStoreOp = storage::WriteAheadLog::RecordStoreOp;
  using OpDeque = storage::WriteAheadLog::OpDeque;
  using PaxosValue = PaxosControllerInterface::PaxosValue;

  static constexpr int32_t kMaxBatchOps = 100000;

  // One step of a batch: a bulk record, or one log operation that is not a
  // record write.
  struct EncapsulatedRecordStoreOp {
    // (is checkpoint record, record) in entry order.
    using UnpackedRecords = std::vector<std::pair<bool, ZeroCopyBuffer::PtrConst>>;

    explicit EncapsulatedRecordStoreOp(ZeroCopyBuffer::PtrConst bulk_record);
    explicit EncapsulatedRecordStoreOp(RecordStoreOp::Ptr op);

    // 4-byte big-endian length, OpHeader, the record's bytes (shared).
    static ZeroCopyBuffer::Ptr SerializeOpForBulkData(const RecordStoreOp::Ptr& op);
    // For the store's own chosen values: fatal on a malformed record.
    static UnpackedRecords UnpackBulkRecord(const ZeroCopyBuffer::PtrConst& bulk_record);
    // For bytes from elsewhere: false with the failed condition in *error.
    static bool TryUnpackBulkRecord(const ZeroCopyBuffer::PtrConst& bulk_record,
                                    UnpackedRecords* records, std::string* error);

    const bool is_bulk_data;
    const ZeroCopyBuffer::PtrConst bulk_data_record;
    const RecordStoreOp::Ptr non_bulk_op;
  };

  struct PendingBatchState {
    PendingBatchState(const std::shared_ptr<const OpDeque>& batch, std::function<void()> done_cb);
    void ConstructEncapsulatedOpsBatch(const std::shared_ptr<const OpDeque>& batch);

    std::vector<std::shared_ptr<const EncapsulatedRecordStoreOp>> encapsulated_ops;
    int64_t outstanding_ops = 0;
    std::function<void()> batch_done_cb;
  };

  struct CheckpointState {
    int64_t start_checkpoint_instance = -1;
  };

  struct RecoveryState {
    std::list<ZeroCopyBuffer::PtrConst> checkpoint_records;
    int64_t checkpoint_records_bytes = 0;
    std::list<ZeroCopyBuffer::PtrConst> delta_records;
    int64_t delta_records_bytes = 0;
  };

  // The runner must run one closure at a time.
  WALPaxos(std::shared_ptr<thread::ClosureRunner> task_runner,
           std::shared_ptr<PaxosControllerInterface> paxos_controller);
  // Not on the task runner.
  ~WALPaxos() override;

  WALPaxos(const WALPaxos&) = delete;
  WALPaxos& operator=(const WALPaxos&) = delete;

  int32_t MaxBatchOpsLimit() const override { return kMaxBatchOps; }
  // From any thread; batch_done_cb runs on the task runner.
  void Queue(const std::shared_ptr<const OpDeque>& op_batch,
             std::function<void()> batch_done_cb) override;

  // The instance at which this node's mastership was chosen. A master must
  // not rebuild its state from a local acceptor that lags behind the
  // quorum that elected it: recovery first waits for the local range to
  // reach this instance, and ends the process when it does not within
  // tolvane_process_restart_time_ms + tolvane_network_rtt_ms. Any thread,
  // before the log's recovery starts; -1 (the default) waits for nothing.
  void SetRequiredRecoveryInstance(int64_t instance);

 private:
  class InitiateRecoveryOp;

  void QueueOnRunner(const std::shared_ptr<const OpDeque>& op_batch,
                     std::function<void()> batch_done_cb);
  // The step to run next; checks that a batch is in progress.
  int64_t CurrentStepIndex() const;
  void ScheduleNextOpFromBatch();
  void OpDoneCb();
  void WriteRecord(const std::shared_ptr<const EncapsulatedRecordStoreOp>& bulk_op,
                   std::function<void()> done_cb);
  void StartCheckpoint(std::function<void()> done_cb);
  void FinalizeCheckpoint(std::function<void()> done_cb);
  void ReadRecord(const RecordStoreOp::Ptr& op, std::function<void()> done_cb);
  void InitiateRecovery(std::function<void()> done_cb);
  // Guarded by the muter and delivered on the task runner.
  std::function<void(int64_t)> WrapChosenCb(std::function<void(int64_t)> cb);
  void PostToRunner(std::function<void()> closure);
  std::shared_ptr<const PaxosValue> MakeClientValue(PaxosValueHeader::ClientValueType type,
                                                    ZeroCopyBuffer::PtrConst client_value,
                                                    int64_t start_checkpoint_instance = -1);
  bool OnRunner() const;

  std::shared_ptr<thread::ClosureRunner> task_runner_;
  std::shared_ptr<PaxosControllerInterface> paxos_controller_;
  std::shared_ptr<PendingBatchState> pending_batch_state_;
  std::shared_ptr<RecoveryState> recovery_state_;
  std::shared_ptr<CheckpointState> checkpoint_state_;
  std::atomic<int64_t> required_recovery_instance_{-1};
  thread::CallbackMuter callback_muter_;
  misc::BaseOp::ActiveOpSet active_ops_;
};

}  // namespace velantra::tolvane::server_paxos
