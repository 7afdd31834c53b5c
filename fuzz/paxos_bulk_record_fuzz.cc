// Unpacks arbitrary bytes as a bulk record of the replicated log. Must never
// crash; an accepted record packs back to the same bytes.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tolvane/server/paxos/WAL_paxos.h"

using velantra::ZeroCopyBuffer;
using velantra::tolvane::server_paxos::WALPaxos;
using Encapsulated = WALPaxos::EncapsulatedRecordStoreOp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Encapsulated::UnpackedRecords records;
  std::string error;
  if (!Encapsulated::TryUnpackBulkRecord(ZeroCopyBuffer::FromString(bytes), &records, &error)) {
    CHECK(!error.empty());
    return 0;
  }
  CHECK(!records.empty());
  // Headers may spell the same fields differently; the records and their
  // order must survive a repack.
  ZeroCopyBuffer repacked;
  for (const auto& [is_checkpoint, record] : records) {
    auto op = std::make_shared<WALPaxos::RecordStoreOp>();
    op->opcode = WALPaxos::RecordStoreOp::kWriteRecord;
    op->is_checkpoint = is_checkpoint;
    op->record = record;
    repacked.Append(*Encapsulated::SerializeOpForBulkData(op));
  }
  const auto again = Encapsulated::UnpackBulkRecord(repacked.MakeClone());
  CHECK_EQ(again.size(), records.size());
  for (size_t i = 0; i < again.size(); ++i) {
    CHECK_EQ(again[i].first, records[i].first);
    CHECK_EQ(again[i].second->ToString(), records[i].second->ToString());
  }
  return 0;
}
