// Parses arbitrary bytes as a durable map record. Must never crash; an
// accepted record's parts must add up to the record's length.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/storage/durable_sharded_hash_map.h"

using velantra::ZeroCopyBuffer;
using velantra::storage::DurableShardedHashMapLogRecordHeader;
using velantra::storage::DurableShardedHashMapRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = ZeroCopyBuffer::FromString(std::string(reinterpret_cast<const char*>(data), size));
  DurableShardedHashMapRecord parsed;
  if (!velantra::storage::ParseDurableShardedHashMapLogRecord(record, &parsed).empty()) return 0;
  // The header size is big-endian, so 00 00 01 02 reads as 258. It is read only once the parser
  // has accepted the record, which is what guarantees that these four bytes exist.
  const uint32_t hdr_size = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                            (uint32_t{data[2]} << 8) | data[3];
  int64_t payload = 0;
  // A multi-erase record carries several keys and no values; the other types carry one key and
  // perhaps a value, where a missing value counts as zero bytes.
  if (parsed.type == DurableShardedHashMapLogRecordHeader::kMultiEraseKey) {
    CHECK(!parsed.multi_erase_keys.empty());
    for (const auto& k : parsed.multi_erase_keys) payload += k->size();
  } else {
    CHECK(parsed.key);
    payload = parsed.key->size() + (parsed.value ? parsed.value->size() : 0);
  }
  // With a header of 10, a key of 3 and a value of 5, the record must be 4 + 10 + 3 + 5 = 22
  // bytes.
  CHECK_EQ(4 + static_cast<int64_t>(hdr_size) + payload, static_cast<int64_t>(size));
  return 0;
}
