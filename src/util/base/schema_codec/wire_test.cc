#include "util/base/schema_codec/wire.h"

#include <gtest/gtest.h>

#include "util/base/schema_codec/codec_sample_testing.h"
#include "util/base/schema_codec/hex_testing.h"

namespace velantra::schema_codec {
namespace {

using namespace codec_sample;

std::string Reencoded(google::protobuf::Message* m, const char* hex) {
  const Status decoded = Decode(FromHex(hex), m);
  EXPECT_TRUE(decoded.ok()) << decoded.text();
  std::string wire;
  const Status encoded = Encode(*m, &wire);
  EXPECT_TRUE(encoded.ok()) << encoded.text();
  return ToHex(wire);
}

TEST(WireTest, GoldenBytes) {
  // Input out of order, the repeated scalar packed, two unrecognised fields
  // (varint 50, bytes 51) and two extensions.
  BackupJobProto job;
  EXPECT_EQ(Reencoded(&job, "900309 2a020102 12016a a80703 9a0303616263 0805 a207020801"),
            "a207020801"      // extension 116
            "a80703"          // extension 117
            "0805" "12016a"   // declared, ascending
            "2801" "2802"     // unpacked
            "900309" "9a0303616263");  // unrecognised, as received
  EXPECT_EQ(job.GetExtension(ext::JobExtras::job_extras).level(), 1);
  EXPECT_EQ(job.GetExtension(ext::JobExtras::extra_count), 3);
  EXPECT_EQ(job.source_ids_size(), 2);

  // A record below one with an extension range is written the same way.
  EXPECT_EQ(Reencoded(&job, "12016a 8201 05 0801 c00c07"), ToHex(FromHex("12016a 8201 05 c00c07 0801")));

  // Extension data at both levels.
  EXPECT_EQ(Reencoded(&job, "12016a 8201 05 0801 c00c07 a207020801"),
            "a207020801" "12016a" "8201" "05" "c00c07" "0801");

  // Records without an extension range keep the generated serialisation.
  Credentials credentials;
  EXPECT_EQ(Reencoded(&credentials, "4801 0a0175"), "0a01754801");
  EXPECT_FALSE(UsesOwnWriter(Credentials::descriptor()));
  EXPECT_FALSE(UsesOwnWriter(ConnectorParams::descriptor()));
  EXPECT_TRUE(UsesOwnWriter(SnapshotInfoProto::descriptor()));
  EXPECT_TRUE(UsesOwnWriter(BackupJobProto::descriptor()));
}

TEST(WireTest, ExtensionReadBackAfterRoundTrip) {
  SnapshotInfoProto snapshot;
  snapshot.set_name("s");
  auto* vmware = snapshot.MutableExtension(ext::VMwareSnapshot::vmware_snapshot);
  vmware->set_kind(ext::VMwareSnapshot::kCrash);
  vmware->set_moref("vm-1");
  std::string wire;
  ASSERT_TRUE(Encode(snapshot, &wire).ok());
  EXPECT_EQ(ToHex(wire).substr(0, 4), "a207");  // 116, first

  SnapshotInfoProto decoded;
  ASSERT_TRUE(Decode(wire, &decoded).ok());
  ASSERT_TRUE(decoded.HasExtension(ext::VMwareSnapshot::vmware_snapshot));
  EXPECT_EQ(decoded.GetExtension(ext::VMwareSnapshot::vmware_snapshot).moref(), "vm-1");
  EXPECT_EQ(decoded.name(), "s");
}

TEST(WireTest, MalformedInputErrors) {
  struct Case {
    const char* hex;
    const char* error;
  };
  const Case kCases[] = {
      {"0001", "proto: illegal tag 0"},
      {"0805 0001", "proto: illegal tag 0"},
      {"0f01", "proto: illegal tag 1"},                       // wire type 7
      {"0c", "proto: illegal tag 1"},                         // end of a group never begun
      {"0a0100", "proto: field/encoding mismatch: wrong type for field"},  // enum as bytes
      {"1505000000", "proto: field/encoding mismatch: wrong type for field"},  // string as fixed32
      {"08", "unexpected EOF"},
      {"08ff", "unexpected EOF"},
      {"1205616263", "unexpected EOF"},
      {"c50c0000", "unexpected EOF"},                         // unrecognised fixed32, cut
  };
  for (const Case& c : kCases) {
    ConnectorParams m;
    EXPECT_EQ(Decode(FromHex(c.hex), &m).text(), c.error) << c.hex;
  }
  // Checked inside nested records and packed runs too.
  BackupJobProto job;
  EXPECT_EQ(Decode(FromHex("12016a 8201 03 120100"), &job).text(), "");
  EXPECT_EQ(Decode(FromHex("12016a 8201 02 0a00"), &job).text(),
            "proto: field/encoding mismatch: wrong type for field");
  EXPECT_EQ(Decode(FromHex("12016a 2a02 01ff"), &job).text(), "unexpected EOF");
  EXPECT_EQ(Decode(FromHex("12016a 0a0101"), &job).text(),
            "proto: field/encoding mismatch: wrong type for field");  // singular, packed form
}

TEST(WireTest, DecodeResetsAndMergeKeeps) {
  CDPRestoreParams m;
  ASSERT_TRUE(Decode(FromHex("0801"), &m).ok());
  ASSERT_TRUE(Merge(FromHex("1201 78"), &m).ok());
  EXPECT_TRUE(m.is_cdp());
  EXPECT_EQ(m.target(), "x");
  ASSERT_TRUE(Decode(FromHex("1201 79"), &m).ok());
  EXPECT_FALSE(m.has_is_cdp());
  EXPECT_EQ(m.target(), "y");
}

}  // namespace
}  // namespace velantra::schema_codec
