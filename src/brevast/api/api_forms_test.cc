// The backup API files in the codec's forms: the WORM policy type written
// to JSON by name, the other enumerations by number, defaults while unset,
// and a free field number kept.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>

#include "brevast/api/brevast_external_base.pb.h"
#include "brevast/api/common/additional_entity_info.pb.h"
#include "brevast/api/common/stats.pb.h"
#include "brevast/api/worm.pb.h"
#include "brevast/base/policy.pb.h"
#include "brevast/base/schema_round_trip_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast::api {
namespace {

using schema_codec::FromHex;
using schema_codec::ToHex;

// Sends the API records through the codec using tables of form cases: a case pairs a built record
// with its wire bytes in hex, its text and its JSON, and a shared helper does the comparing. The
// tests then handle by hand what the tables do not hold, namely reads that are refused, numbers
// without a name, and data under an undeclared field number. The contrast to keep in mind is that
// the WORM policy type fails a JSON write when its number has no name, while wire and text carry
// on.
TEST(BackupApi, EveryRecordThroughEveryForm) {
  for (const char* file : {"brevast/api/worm.proto", "brevast/api/brevast_external_base.proto",
                           "brevast/api/common/stats.proto", "brevast/api/common/additional_entity_info.proto"}) {
    schema_testing::ExpectEveryMessageThroughEveryForm(file);
  }
}

TEST(BackupApi, WormPolicyTypeByName) {
  const schema_testing::FormCase kCases[] = {
      {"unset", schema_testing::Built<WormRetentionProto>([](auto*) {}), "", "", "{}"},
      {"set to the value 0",
       schema_testing::Built<WormRetentionProto>([](auto* w) { w->set_policy_type(WormRetentionProto::kNone); }), "0800",
       "policy_type: kNone ", R"({"policyType":"kNone"})"},
      {"compliance", schema_testing::Built<WormRetentionProto>([](auto* w) {
         w->set_policy_type(WormRetentionProto::kCompliance);
         // 86400 takes three varint bytes: its low seven bits are 0, the next seven are 35 and the
         // rest is 5, which gives 80 a3 05 after the tag 10.
         w->set_retention_secs(86400);
       }),
       "0801 1080a305", "policy_type: kCompliance retention_secs: 86400 ",
       R"({"policyType":"kCompliance","retentionSecs":86400})"},
  };
  for (const auto& c : kCases) schema_testing::ExpectForms(c, true);
  // Unset and set to 0 both read as kNone and differ only in presence: the second case above
  // writes 0800, the first writes nothing.
  EXPECT_EQ(WormRetentionProto().policy_type(), WormRetentionProto::kNone);

  // Read by name and by number alike.
  for (const char* json : {R"({"policyType":"kAdministrative"})", R"({"policyType":2})"}) {
    WormRetentionProto w;
    ASSERT_TRUE(schema_codec::ReadJson(json, &w).ok()) << json;
    EXPECT_EQ(w.policy_type(), WormRetentionProto::kAdministrative) << json;
  }
  WormRetentionProto w;
  EXPECT_EQ(schema_codec::ReadJson(R"({"policyType":"kStrict"})", &w).text(),
            R"(unrecognized enum WormRetentionProto_WormPolicyType value "kStrict")");

  // 7 has no name: wire and text hold it, JSON fails, also from the
  // retention policy that embeds it.
  ASSERT_TRUE(schema_codec::Decode(FromHex("0807"), &w).ok());
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(w, &wire).ok());
  EXPECT_EQ(ToHex(wire), "0807");
  EXPECT_EQ(schema_codec::TextForm(w), "policy_type: 7 ");
  std::string json;
  EXPECT_EQ(schema_codec::WriteJson(w, &json).text(), "Unknown WormRetentionProto_WormPolicyType Type 7");
  // The policy gets a copy of the record including its unnamed 7. The failure inside the nested
  // record must fail the write of the outer one, with the same message and no path in front.
  RetentionPolicyProto policy;
  *policy.mutable_worm_retention() = w;
  EXPECT_EQ(schema_codec::WriteJson(policy, &json).text(), "Unknown WormRetentionProto_WormPolicyType Type 7");
}

TEST(BackupApi, OtherEnumerationsByNumberAndDefaults) {
  const schema_testing::FormCase kCases[] = {
      {"computation method 3 is listed before 2",
       schema_testing::Built<common::SizeInfo>([](auto* s) {
         s->set_computation_method(common::SizeInfo::kProtectedPhysicalSize_DEPRECATED);
       }),
       "1003", "computation_method: kProtectedPhysicalSize_DEPRECATED ", R"({"computationMethod":3})"},
      {"computation method 2",
       schema_testing::Built<common::SizeInfo>([](auto* s) {
         s->set_computation_method(common::SizeInfo::kProtectedLogicalSize);
       }),
       "1002", "computation_method: kProtectedLogicalSize ", R"({"computationMethod":2})"},
      {"environment set to what unset reads",
       schema_testing::Built<common::AdditionalEntityInfo>([](auto* a) { a->set_env(Environment::kVMware); }), "1001",
       "env: kVMware ", R"({"env":1})"},
  };
  for (const auto& c : kCases) schema_testing::ExpectForms(c, true);
  EXPECT_EQ(common::AdditionalEntityInfo().env(), Environment::kVMware);
  // The getter gives kVMware although nothing is set, so only has_env tells the two apart. This
  // matches the case above, where setting kVMware explicitly does write 1001.
  EXPECT_FALSE(common::AdditionalEntityInfo().has_env());
  common::SizeInfo size;
  EXPECT_EQ(schema_codec::ReadJson(R"({"computationMethod":"kBig"})", &size).text(),
            R"(unrecognized enum SizeInfo_ComputationMethod value "kBig")");

  // Field 2 of the entity size is free: kept, printed and written again.
  EntitySizeInfo sizes;
  // The bytes hold fields 1, 2 and 3 in that order. Field 2 is undeclared, so it moves behind the
  // declared ones: 0801 1809 1005 is expected, and the text ends with the bare number, 2: 5.
  ASSERT_TRUE(schema_codec::Decode(FromHex("0801 1005 1809"), &sizes).ok());
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(sizes, &wire).ok());
  EXPECT_EQ(ToHex(wire), "080118091005");
  EXPECT_EQ(schema_codec::TextForm(sizes), "source_provisioned_logical_size_bytes: 1 source_data_size_bytes: 9 2: 5 ");
}

}  // namespace
}  // namespace velantra::brevast::api
