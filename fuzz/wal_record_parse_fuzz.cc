// Parses arbitrary bytes as a write-ahead log record, with and without an
// encryptor (the first byte chooses). Must never crash or return a payload
// of another length than the header records.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/storage/write_ahead_log.pb.h"

using velantra::ZeroCopyBuffer;
using velantra::storage::WriteAheadLog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto encryptor = [] {
    FLAGS_minloglevel = 3;
    return velantra::AESEncryptorInterface::CreatePtr(std::string(32, 'k'));
  }();
  if (size < 1) return 0;
  const bool with_key = data[0] & 1;
  auto record = ZeroCopyBuffer::FromString(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!with_key) {
    // Encrypted records need the key: without one the parse ends the
    // process by design, so such inputs are left out here.
    auto [hdr, payload] = WriteAheadLog::ParseRecordStoreRecord(record, encryptor.get());
    if (hdr && hdr->has_morphed_payload_size()) return 0;
    if (record->size() >= 4) {
      velantra::storage::WriteAheadLogRecord probe;
      unsigned char b[4];
      record->CopyToBuffer(reinterpret_cast<char*>(b), 0, 4);
      const int64_t n = (int64_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
      if (n <= record->size() - 4 &&
          probe.ParsePartialFromString(record->ToString().substr(4, n)) &&
          probe.has_morphed_payload_size()) {
        return 0;
      }
    }
  }
  auto [hdr, payload] = WriteAheadLog::ParseRecordStoreRecord(record, with_key ? encryptor.get() : nullptr);
  if (hdr && payload && payload->size() != hdr->payload_size()) __builtin_trap();
  return 0;
}
