/*
 * Pins down three things about PeerInfoProto: the exact bytes it serialises to, the default its
 * namespace field reads as when unset, and that parsing fails while a required field is absent.
 */
#include <gtest/gtest.h>

#include "tolvane/server/peer_info.pb.h"

namespace velantra::tolvane::server {
namespace {

TEST(PeerInfoProtoTest, WriterFormAndDefaultNamespace) {
  PeerInfoProto info;
  info.set_node_id(7);
  info.set_ip_addr_str("127.0.0.3");
  info.set_port(22222);
  // Port 22222 needs three varint bytes: its 7-bit groups from the low end are 0x4e, 0x2d and 1,
  // written ce ad 01.
  const std::string bytes = info.SerializeAsString();
  // Tags 1 to 3 only.
  EXPECT_EQ(bytes, std::string("\x08\x07\x12\x09" "127.0.0.3" "\x18\xce\xad\x01", 17));
  PeerInfoProto back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_FALSE(back.has_liveness_namespace());
  EXPECT_EQ(back.liveness_namespace(), "tolvane_server");

  info.set_liveness_namespace("other");
  ASSERT_TRUE(back.ParseFromString(info.SerializeAsString()));
  EXPECT_EQ(back.liveness_namespace(), "other");
}

TEST(PeerInfoProtoTest, EachRequiredFieldIsNeeded) {
  for (int missing = 1; missing <= 3; ++missing) {
    SCOPED_TRACE(missing);
    PeerInfoProto info;
    if (missing != 1) info.set_node_id(1);
    if (missing != 2) info.set_ip_addr_str("::1");
    if (missing != 3) info.set_port(1);
    EXPECT_FALSE(info.IsInitialized());
    PeerInfoProto back;
    // The partial form skips the required-field check on writing, so it is the parse that must
    // refuse.
    EXPECT_FALSE(back.ParseFromString(info.SerializePartialAsString()));
  }
}

}  // namespace
}  // namespace velantra::tolvane::server
