// The management service's shared enumerations: the two written to JSON by
// name, and the value names without the usual prefix.

#include <string>

#include <gtest/gtest.h>

#include "ivra/base/enums.pb.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/json_form.h"

namespace velantra::ivra::base {
namespace {

using schema_enum_testing::kNoName;
using schema_enum_testing::NameOf;
using schema_enum_testing::NumberOf;

TEST(IvraEnumsTest, StringFormEnums) {
  const struct {
    const google::protobuf::EnumDescriptor* type;
    int number;
    const char* json;  // or the error
  } kWrites[] = {
      {NfsSquashType_descriptor(), 0, R"("kNone")"},
      {NfsSquashType_descriptor(), 2, R"("kAllSquash")"},
      {NfsSquashType_descriptor(), 7, "Unknown NfsSquashType Type 7"},
      {S3KeyMappingType_descriptor(), 0, "Unknown S3KeyMappingType Type 0"},
      {S3KeyMappingType_descriptor(), -4, "Unknown S3KeyMappingType Type -4"},
      {S3KeyMappingType_descriptor(), 4, R"("kHierarchical")"},
      {ClusterServiceName_descriptor(), 127, "127"},
  };
  for (const auto& c : kWrites) {
    SCOPED_TRACE(c.type->full_name() + " " + std::to_string(c.number));
    std::string json;
    const schema_codec::Status s = schema_codec::WriteEnumJson(c.type, c.number, &json);
    EXPECT_EQ(s.ok() ? json : s.text(), c.json);
  }
  const struct {
    const google::protobuf::EnumDescriptor* type;
    const char* json;
    int number;
    const char* error;
  } kReads[] = {
      {NfsSquashType_descriptor(), "7", 7, ""},
      {S3KeyMappingType_descriptor(), "0", 0, ""},
      {S3KeyMappingType_descriptor(), R"("kHierarchical")", 4, ""},
      {S3KeyMappingType_descriptor(), R"("4")", -1, R"(unrecognized enum S3KeyMappingType value "4")"},
      {McmTenantType_descriptor(), R"("Drevan")", 0, ""},
      {McmTenantType_descriptor(), R"("Mcm")", 3, ""},
      {McmTenantType_descriptor(), R"("kMcm")", -1, R"(unrecognized enum McmTenantType value "kMcm")"},
      {PrivilegeIdValue_descriptor(), "53", 53, ""},
  };
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.json);
    int number = -1;
    const schema_codec::Status s = schema_codec::ReadEnumJson(c.json, c.type, &number);
    EXPECT_EQ(s.text(), c.error);
    // On failure the value stays as it was.
    EXPECT_EQ(number, c.number);
  }
}

TEST(IvraEnumsTest, NamesAsDeclared) {
  EXPECT_EQ(NameOf("velantra.ivra.base.ClusterServiceName", 127), "kSpireApp");
  EXPECT_EQ(NameOf("velantra.ivra.base.ClusterServiceName", 126), "126");
  EXPECT_EQ(NameOf("velantra.ivra.base.PrivilegeIdValue", 53), "53");
  EXPECT_EQ(NameOf("velantra.ivra.base.LockoutReason", 0), "NotLocked");
  EXPECT_EQ(NameOf("velantra.ivra.base.KavixOpError", 22), "KNodeBeingAddedToCluster");
  EXPECT_EQ(NumberOf("velantra.ivra.base.CloudClusterSize", "XLarge"), 3);
  EXPECT_EQ(NumberOf("velantra.ivra.base.NetworkBondingMode", "k802_3ad"), 4);
  EXPECT_EQ(NumberOf("velantra.ivra.base.McmTenantType", "kMcm"), kNoName);
  EXPECT_EQ(PrivilegeIdValue_descriptor()->value_count(), 150);
  EXPECT_EQ(NfsSquashType_descriptor()->file()->enum_type_count(), 38);
}

}  // namespace
}  // namespace velantra::ivra::base
