// Static helpers shared by the coordination client and server.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <string>

#include "open_util/base/zero_copy_buffer.h"

namespace velantra::tolvane {

DECLARE_bool(tolvane_in_test_mode);
DECLARE_bool(tolvane_use_actual_ip_in_unit_test_mode);
DECLARE_bool(tolvane_test_secure_grpc_enable);

class Utils {
 public:
  Utils() = delete;

  static void SetTolvaneInTestMode();
  static bool IsTolvaneInTestMode();
  static void SetTolvaneUsingSecureGrpcInTestMode();
  // Both the test mode and the secure-gRPC test switch are set.
  static bool IsTolvaneUsingSecureGrpcInTestMode();

  // Counters are stored as key values of exactly 8 bytes: a signed 64-bit
  // number, least significant byte first. `zcbuf` must exist and be empty.
  static void StoreInt64(int64_t value, const ZeroCopyBuffer::Ptr& zcbuf);
  // `zcbuf` must hold exactly 8 bytes; callers check values from the store
  // before they extract them.
  static void ExtractInt64(const ZeroCopyBuffer::PtrConst& zcbuf, int64_t* value);

  // Removes the 12-byte checksum header (0x0F0F0F0F, Adler-32 of the rest,
  // 0x0F0F0F0F) from the front of `proto_string`. Only a header whose
  // checksum matches is removed, so a value that merely starts with the
  // marker bytes stays whole.
  static void MaybeSkipChecksumInString(std::string* proto_string);
};

}  // namespace velantra::tolvane
