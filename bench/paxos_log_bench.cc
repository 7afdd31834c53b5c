// Packing write-ahead-log records into bulk Paxos values and unpacking them
// again: 10k records of 100 bytes and 100 records of 1 MiB. Besides ns per
// record, "copied" counts records whose bytes were copied on the way (0
// when packing and unpacking share the records' memory, as they should).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tolvane/server/paxos/WAL_paxos.h"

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

BENCHMARK(BM_PackBulk)->Args({10000, 100})->Args({100, 1 << 20})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnpackBulk)->Args({10000, 100})->Args({100, 1 << 20})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velantra::tolvane::server_paxos

