// Static helpers shared by the coordination client and server.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/base/common.pb.h"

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

  // Up-time statistics of a constituent over four windows (5 minutes, 1 hour,
  // 1 day, 1 week). Older periods weigh less: a factor of ten per window
  // length of age. Callers serialise access to a record.

  // Records an up event (a new session `session_id`) or a down event (the
  // end of that session) at `now_usecs`. Event times never go back: each is
  // at least 1 usec after the stored ones. An up event with a session id not
  // above the known one, or a down event for another session, leaves the
  // record unchanged.
  static void UpdateConstituentStats(int64_t session_id, bool up,
                                     ConstituentStatsProto* stats,
                                     int64_t now_usecs);
  // Decays the sums since the last down event, adds the running or just
  // ended up period and counts one more period. Applied to a copy before a
  // record is reported.
  static void UpdateAverageUptime(ConstituentStatsProto* stats, int64_t now_usecs);

  // Average up period in seconds in the window, -1.0 when none was counted.
  static double AverageUptime5Min(const ConstituentStatsProto& stats);
  static double AverageUptime1Hour(const ConstituentStatsProto& stats);
  static double AverageUptime1Day(const ConstituentStatsProto& stats);
  static double AverageUptime1Week(const ConstituentStatsProto& stats);
};

}  // namespace velantra::tolvane
