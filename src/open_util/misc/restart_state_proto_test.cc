/*
 * Pins the serialized bytes of RestartStateProto, so that a changed field number or type shows up
 * as a failure.
 */
#include <string>

#include <gtest/gtest.h>

#include "open_util/misc/program.pb.h"

namespace velantra::misc {
namespace {

TEST(RestartStateProto, WireForm) {
  RestartStateProto empty;
  EXPECT_EQ(empty.restart_reason(), RestartStateProto::kReasonCleared);
  EXPECT_EQ(empty.pid(), 0);
  EXPECT_EQ(empty.SerializeAsString(), "");

  RestartStateProto oom;
  oom.set_restart_reason(RestartStateProto::kReasonOutOfMemory);
  oom.set_pid(300);
  // Each tag byte is the field number times 8: 0x08 is field 1, 0x18 field 3. The varint 0xac 0x02
  // is 44 + 2 * 128 = 300.
  EXPECT_EQ(oom.SerializeAsString(), std::string("\x08\x01\x18\xac\x02", 5));
  EXPECT_EQ(RestartStateProto::RestartReason_Name(oom.restart_reason()), "kReasonOutOfMemory");

  // An unknown reason number is kept and written out again unchanged.
  const std::string unknown("\x08\x07", 2);
  RestartStateProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(unknown));
  EXPECT_EQ(parsed.restart_reason(), RestartStateProto::kReasonCleared);
  EXPECT_EQ(parsed.SerializeAsString(), unknown);
}

}  // namespace
}  // namespace velantra::misc
