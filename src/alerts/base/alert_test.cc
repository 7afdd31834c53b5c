// Alert delivery targets, the alert enumerations written to JSON by name,
// the global error numbers and the two enumeration-value options.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "alerts/base/alert.pb.h"
#include "alerts/base/global_err.pb.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::alerts {
namespace {

using schema_enum_testing::NameOf;
using Target = DeliveryRuleProto::DeliveryTarget;

// Reads the defaults from a message with no field set, then shows how the recipient type behaves
// in JSON, both for a named number and for one without a name.
TEST(AlertTest, DeliveryTargetDefaultsAndRecipientByName) {
  Target target;
  EXPECT_EQ(target.locale(), "en-us");
  EXPECT_EQ(target.email_recipient_type(), kTo);
  EXPECT_FALSE(target.snmp_notification());
  EXPECT_FALSE(target.syslog_notification());
  EXPECT_EQ(target.email_address(), "");

  target.set_email_recipient_type(kCc);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(target, &json).ok());
  // Only the field that was set is written; the locale is left out although it reads as "en-us".
  EXPECT_EQ(json, R"({"emailRecipientType":"kCc"})");
  Target back;
  // 0x40 is the tag of field 8 with varint type (8 << 3 | 0), and 0x03 is its value. Decoding
  // keeps the unnamed number 3, and the error comes only when JSON needs a name for it.
  ASSERT_TRUE(schema_codec::Decode(std::string("\x40\x03", 2), &back).ok());
  EXPECT_EQ(schema_codec::WriteJson(back, &json).text(), "Unknown EmailRecipientType Type 3");
}

// Writing and reading are not symmetric for this enumeration: writing 7, which has no name, is an
// error, while reading a bare 7 succeeds and yields the number.
TEST(AlertTest, TypeBucketsByName) {
  const auto* bucket = AlertMetadataProto::AlertTypeBucket_descriptor();
  std::string json;
  EXPECT_EQ(schema_codec::WriteEnumJson(bucket, 7, &json).text(),
            "Unknown AlertMetadataProto_AlertTypeBucket Type 7");
  ASSERT_TRUE(schema_codec::WriteEnumJson(bucket, 3, &json).ok());
  EXPECT_EQ(json, R"("kHardware")");
  int number = 0;
  ASSERT_TRUE(schema_codec::ReadEnumJson("7", bucket, &number).ok());
  EXPECT_EQ(number, 7);
  ASSERT_TRUE(schema_codec::ReadEnumJson(R"("kHardware")", bucket, &number).ok());
  EXPECT_EQ(number, 3);
  // A name must match in full, so a prefix of "kHardware" is refused.
  EXPECT_EQ(schema_codec::ReadEnumJson(R"("kHard")", bucket, &number).text(),
            R"(unrecognized enum AlertMetadataProto_AlertTypeBucket value "kHard")");
  // Declared out of number order.
  EXPECT_EQ(bucket->value(1)->name(), "kHardware");
  // Not by name: numbers.
  ASSERT_TRUE(schema_codec::WriteEnumJson(AlertProto::Severity_descriptor(), 4, &json).ok());
  // Severity 4 does have a name, as the next test shows, yet it is written as a number because
  // this enumeration is not marked for names.
  EXPECT_EQ(json, "4");
}

// NameOf falls back to the digits when a number has no name, so 83 gives "83" while its neighbour
// 82 gives a name. Negative numbers are looked up in the same way.
TEST(AlertTest, NegativeNumbersAndGlobalErrors) {
  EXPECT_EQ(NameOf("velantra.alerts.AlertProto_ReservedResolutionId", -2), "kNoteResolutionId");
  EXPECT_EQ(NameOf("velantra.alerts.GlobalErrnoProto_Type", 82), "kServiceVersionMismatchError");
  EXPECT_EQ(NameOf("velantra.alerts.GlobalErrnoProto_Type", 83), "83");
  EXPECT_EQ(NameOf("velantra.alerts.AlertProto_Severity", 4), "kNumSeverityLevels");
  // The two options on an enumeration value, through the wire form.
  google::protobuf::EnumValueOptions options;
  options.SetExtension(mapErrnoToGlobalErrno, GlobalErrnoProto::kTimeout);
  options.SetExtension(AlertMetadataProto::bucket, AlertMetadataProto::kHardware);
  google::protobuf::EnumValueOptions back;
  ASSERT_TRUE(back.ParseFromString(options.SerializeAsString()));
  EXPECT_EQ(back.GetExtension(mapErrnoToGlobalErrno), GlobalErrnoProto::kTimeout);
  EXPECT_EQ(back.GetExtension(AlertMetadataProto::bucket), AlertMetadataProto::kHardware);
}

TEST(AlertTest, OptionsRegisteredAfterTheirFilesEnums) {
  const auto& registry = schema_codec::SchemaRegistry::Global();
  // Extensions are found by the extended message's full name and the field number. The lookup can
  // return null, so both pointers are asserted before they are dereferenced.
  const std::string* bucket = registry.FindExtension("google.protobuf.EnumValueOptions", 50020);
  const std::string* errno_map = registry.FindExtension("google.protobuf.EnumValueOptions", 70000);
  ASSERT_NE(bucket, nullptr);
  ASSERT_NE(errno_map, nullptr);
  EXPECT_EQ(*bucket, "velantra.alerts.AlertMetadataProto.bucket");
  EXPECT_EQ(*errno_map, "velantra.alerts.mapErrnoToGlobalErrno");
  const auto& names = registry.enum_names();
  // Gives a name's position in registration order; a name that is absent gives names.size().
  const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("velantra.alerts.GlobalErrnoProto_Type"), at("velantra.alerts.EmailRecipientType"));
  // A distance of 6 means five other enumerations are registered between these two, so adding or
  // moving one in that range changes this number.
  EXPECT_EQ(at("velantra.alerts.AlertMetadataProto_AlertCategory") - at("velantra.alerts.EmailRecipientType"), 6);
}

}  // namespace
}  // namespace velantra::alerts
