// Packing write-ahead-log records into bulk Paxos values and unpacking them
// again: 10k records of 100 bytes and 100 records of 1 MiB. Besides ns per
// record, "copied" counts records whose bytes were copied on the way (0
// when packing and unpacking share the records' memory, as they should).
// Recovery time against the number of chosen instances since the latest
// start marker, over the in-memory replica (one read in flight at a time).
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "open_util/thread/event_driver.h"
#include "tolvane/server/paxos/WAL_paxos.h"
#include "tolvane/server/paxos/fake_paxos_controller_testing.h"

namespace velantra::tolvane::server_paxos {
namespace {

using Op = WALPaxos::RecordStoreOp;
using Encapsulated = WALPaxos::EncapsulatedRecordStoreOp;

std::shared_ptr<WALPaxos::OpDeque> MakeBatch(int64_t count, int64_t bytes) {
  auto batch = std::make_shared<WALPaxos::OpDeque>();
  for (int64_t i = 0; i < count; ++i) {
    auto op = std::make_shared<Op>();
    op->opcode = Op::kWriteRecord;
    op->record = ZeroCopyBuffer::FromString(std::string(bytes, static_cast<char>('a' + i % 26)));
    op->is_checkpoint = i % 2 == 0;
    batch->push_back(std::move(op));
  }
  return batch;
}

const char* FirstByte(const ZeroCopyBuffer& buf) {
  return buf.MakeAccessor()->PeekNext().first;
}

// Records of the unpacked bulk values whose first byte is not where the
// log's record had it.
int64_t CountCopies(const WALPaxos::OpDeque& batch,
                    const std::vector<Encapsulated::UnpackedRecords>& unpacked) {
  int64_t copies = 0;
  size_t i = 0;
  for (const auto& records : unpacked) {
    for (const auto& [is_checkpoint, record] : records) {
      if (FirstByte(*record) != FirstByte(*batch[i++]->record)) ++copies;
    }
  }
  return copies;
}

void BM_PackBulk(benchmark::State& state) {
  const auto batch = MakeBatch(state.range(0), state.range(1));
  int64_t values = 0;
  for (auto _ : state) {
    WALPaxos::PendingBatchState pending(batch, [] {});
    values = static_cast<int64_t>(pending.encapsulated_ops.size());
    benchmark::DoNotOptimize(pending.encapsulated_ops.data());
  }
  WALPaxos::PendingBatchState pending(batch, [] {});
  std::vector<Encapsulated::UnpackedRecords> unpacked;
  for (const auto& step : pending.encapsulated_ops) {
    unpacked.push_back(Encapsulated::UnpackBulkRecord(step->bulk_data_record));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1));
  state.counters["values"] = static_cast<double>(values);
  state.counters["copied"] = static_cast<double>(CountCopies(*batch, unpacked));
  state.counters["time_per_record"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_UnpackBulk(benchmark::State& state) {
  const auto batch = MakeBatch(state.range(0), state.range(1));
  WALPaxos::PendingBatchState pending(batch, [] {});
  std::vector<Encapsulated::UnpackedRecords> unpacked(pending.encapsulated_ops.size());
  for (auto _ : state) {
    for (size_t i = 0; i < pending.encapsulated_ops.size(); ++i) {
      unpacked[i] = Encapsulated::UnpackBulkRecord(pending.encapsulated_ops[i]->bulk_data_record);
    }
    benchmark::DoNotOptimize(unpacked.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1));
  state.counters["copied"] = static_cast<double>(CountCopies(*batch, unpacked));
  state.counters["time_per_record"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunBatch(WALPaxos* store, std::vector<Op::Ptr> ops) {
  auto batch = std::make_shared<WALPaxos::OpDeque>(ops.begin(), ops.end());
  std::promise<void> done;
  store->Queue(batch, [&done] { done.set_value(); });
  done.get_future().wait();
}

Op::Ptr MakeOp(Op::Opcode opcode) {
  auto op = std::make_shared<Op>();
  op->opcode = opcode;
  return op;
}

void BM_RecoverDeltas(benchmark::State& state) {
  // One summary line per recovery would drown the figures.
  const int32_t saved_minloglevel = FLAGS_minloglevel;
  FLAGS_minloglevel = 1;
  auto ed = std::make_shared<thread::EventDriver>(2, "paxos_log_bench");
  auto runner = thread::EventDriver::EncapsulateComponent(
      ed, ed->CreateComponent(1, false, "", false), true);
  auto fake = std::make_shared<testing::FakePaxosController>();
  {
    WALPaxos writer(runner, fake);
    RunBatch(&writer, {MakeOp(Op::kStartCheckpoint)});
    for (int64_t i = 0; i < state.range(0); ++i) {
      auto batch = MakeBatch(10, 100);
      RunBatch(&writer, std::vector<Op::Ptr>(batch->begin(), batch->end()));
    }
    RunBatch(&writer, {MakeOp(Op::kFinalizeCheckpoint)});
  }
  int64_t records = 0;
  double collect_secs = 0;
  for (auto _ : state) {
    WALPaxos store(runner, fake);
    const auto start = std::chrono::steady_clock::now();
    RunBatch(&store, {MakeOp(Op::kInitiateRecovery)});
    collect_secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Many reads per batch, as the log asks; the last read returns the
    // null record (a read after it would be a broken invariant).
    records = 0;
    int64_t left = 10 * state.range(0) + 1;
    while (left > 0) {
      std::vector<Op::Ptr> reads;
      for (int64_t i = 0; i < std::min<int64_t>(left, 1000); ++i) {
        reads.push_back(MakeOp(Op::kReadRecord));
      }
      left -= static_cast<int64_t>(reads.size());
      RunBatch(&store, reads);
      for (const auto& read : reads) records += read->record ? 1 : 0;
    }
  }
  state.counters["instances"] = static_cast<double>(state.range(0));
  state.counters["records"] = static_cast<double>(records);
  state.counters["collect_us_per_instance"] =
      collect_secs * 1e6 / static_cast<double>(state.iterations() * state.range(0));
  runner.reset();
  fake.reset();
  ed->Shutdown();
  FLAGS_minloglevel = saved_minloglevel;
}

BENCHMARK(BM_PackBulk)->Args({10000, 100})->Args({100, 1 << 20})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnpackBulk)->Args({10000, 100})->Args({100, 1 << 20})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecoverDeltas)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velantra::tolvane::server_paxos

