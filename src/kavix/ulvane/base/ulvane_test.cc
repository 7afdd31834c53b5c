// Release compatibility records as the hardware model tables use them.

#include <string>

#include <gtest/gtest.h>

#include "kavix/ulvane/base/error.pb.h"
#include "kavix/ulvane/base/ulvane.pb.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::kavix::ulvane {
namespace {

using schema_codec::ToHex;

// Compares the orders of the output forms: the text form puts the service list before the
// constraints, while the wire form puts the constraints first, by field number.
TEST(UlvaneTest, UpgradeCompatibilityOrders) {
  CompatibilityProto::UpgradeCompatibility upgrade;
  // An unset string reads as empty, so this accessor alone cannot tell unset from set to "".
  EXPECT_EQ(upgrade.stop_the_world_source_version_constraints(), "");
  upgrade.set_upgrade_version("2.7");
  upgrade.add_stop_the_world_service_vec("kMarvend");
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(upgrade, &json).ok());
  EXPECT_EQ(json, R"({"upgradeVersion":"2.7","stopTheWorldServiceVec":["kMarvend"]})");
  // Set only after the JSON check, which thereby shows that an unset field is left out.
  upgrade.set_stop_the_world_source_version_constraints("< 2.7");
  EXPECT_EQ(schema_codec::TextForm(upgrade),
            R"(upgrade_version: "2.7" stop_the_world_service_vec: "kMarvend" )"
            R"(stop_the_world_source_version_constraints: "< 2.7" )");
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(upgrade, &wire).ok());
  // Field 4 before field 5 on the wire.
  EXPECT_EQ(ToHex(wire), "0a03322e3722053c20322e372a086b4d617276656e64");

  // Field 3 is unused: a record carrying it keeps it.
  CompatibilityProto::UpgradeCompatibility decoded;
  // The extra field goes at the end and must come back there, so the final comparison can be byte
  // for byte.
  ASSERT_TRUE(schema_codec::Decode(wire + std::string("\x1a\x01x", 3), &decoded).ok());
  std::string again;
  ASSERT_TRUE(schema_codec::Encode(decoded, &again).ok());
  EXPECT_EQ(again, wire + std::string("\x1a\x01x", 3));
}

TEST(UlvaneTest, HardwareModelRequired) {
  CompatibilityProto::HardwareCompatibility hardware;
  EXPECT_EQ(hardware.hardware_model(), "");
  hardware.add_compatible_versions_vec("7.1");
  hardware.add_compatible_hardware_models_vec("C6000");
  std::string wire;
  // Setting and reading a record without its required field works; the error comes at encoding.
  // The fields that are set are still written to `wire`, as the next line checks.
  EXPECT_EQ(schema_codec::Encode(hardware, &wire).text(), R"(proto: required field "HardwareModel" not set)");
  EXPECT_EQ(ToHex(wire), "1203372e311a054336303030");
  EXPECT_EQ(ErrorProto::Type_descriptor()->FindValueByNumber(4)->name(), "kFileNotFound");
}

}  // namespace
}  // namespace velantra::kavix::ulvane
