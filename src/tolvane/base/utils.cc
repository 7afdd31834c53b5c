#include "tolvane/base/utils.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <cstring>

#include "open_util/base/adler32.h"

namespace velantra::tolvane {

DEFINE_bool(tolvane_in_test_mode, false,
            "The coordination service runs in a test set-up.");
DEFINE_bool(tolvane_use_actual_ip_in_unit_test_mode, false,
            "In test mode, still compute the node's real address.");
DEFINE_bool(tolvane_test_secure_grpc_enable, false,
            "In test mode, run the gRPC transports with secure gRPC.");

namespace {

constexpr size_t kChecksumHeaderBytes = 12;
constexpr unsigned char kMarkerByte = 0x0F;

bool IsMarker(const std::string& s, size_t offset) {
  for (size_t i = offset; i < offset + 4; ++i) {
    if (static_cast<unsigned char>(s[i]) != kMarkerByte) return false;
  }
  return true;
}

}  // namespace

void Utils::SetTolvaneInTestMode() { FLAGS_tolvane_in_test_mode = true; }

bool Utils::IsTolvaneInTestMode() { return FLAGS_tolvane_in_test_mode; }

void Utils::SetTolvaneUsingSecureGrpcInTestMode() {
  FLAGS_tolvane_test_secure_grpc_enable = true;
}

bool Utils::IsTolvaneUsingSecureGrpcInTestMode() {
  return FLAGS_tolvane_in_test_mode && FLAGS_tolvane_test_secure_grpc_enable;
}

void Utils::StoreInt64(int64_t value, const ZeroCopyBuffer::Ptr& zcbuf) {
  CHECK(zcbuf);
  CHECK(zcbuf->size() == 0);
  const uint64_t bits = static_cast<uint64_t>(value);
  char bytes[sizeof(bits)];
  for (size_t i = 0; i < sizeof(bits); ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  zcbuf->Append(bytes, sizeof(bytes));
}

void Utils::ExtractInt64(const ZeroCopyBuffer::PtrConst& zcbuf, int64_t* value) {
  CHECK(zcbuf);
  CHECK(value);
  CHECK(zcbuf->size() == static_cast<int64_t>(sizeof(*value)))
      << "zcbuf->size() == sizeof(*value)";
  std::string scratch;
  const auto* data = reinterpret_cast<const unsigned char*>(
      zcbuf->MakeAccessor()->FetchData(sizeof(*value), &scratch));
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(bits); ++i) bits |= static_cast<uint64_t>(data[i]) << (8 * i);
  *value = static_cast<int64_t>(bits);
}

void Utils::MaybeSkipChecksumInString(std::string* proto_string) {
  CHECK(proto_string);
  const std::string& s = *proto_string;
  if (s.size() < kChecksumHeaderBytes || !IsMarker(s, 0) || !IsMarker(s, 8)) return;
  uint32_t stored = 0;
  for (size_t i = 0; i < 4; ++i) {
    stored |= static_cast<uint32_t>(static_cast<unsigned char>(s[4 + i])) << (8 * i);
  }
  Adler32 adler;
  adler.Accumulate(s.data() + kChecksumHeaderBytes, s.size() - kChecksumHeaderBytes);
  if (adler.checksum() != stored) return;
  proto_string->erase(0, kChecksumHeaderBytes);
}

}  // namespace velantra::tolvane
