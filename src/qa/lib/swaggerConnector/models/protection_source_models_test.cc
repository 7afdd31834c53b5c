#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

struct Holder {
  const char* top;
  const char* prefix;  // what the error paths of its inline records start with
};
constexpr Holder kHolders[] = {
    {"ProtectionSource", ""},
    {"ProtectionSourceNodeProtectionSource", "protectionSource."},
    {"ProtectionSourcesJobRunsReportElementProtectionSource", "protectionSource."},
    {"ProtectionSourcesSummaryStatsProtectionSource", "protectionSource."},
};

using testing::Read;

// One object read as each of the four top records: the same fields, and the
// same errors but for the holder's key in front of the inline paths.
TEST(ProtectionSourceFamilies, SameFormErrorsUnderTheHoldersKey) {
  const std::string bad =
      R"({"environment":"kBogus","nasProtectionSource":{"type":"kHost"},)"
      R"("vmWareProtectionSource":{"connectionState":"kInaccessible","name":"vm"}})";
  std::string first_json;
  for (const Holder& h : kHolders) {
    Record r = Read(h.top, bad);
    std::string json = r.ToJson().value();
    if (first_json.empty()) first_json = json;
    EXPECT_EQ(json, first_json) << h.top;
    auto err = r.Validate();
    ASSERT_TRUE(err) << h.top;
    ASSERT_EQ(err->errors.size(), 2u) << h.top;
    EXPECT_EQ(err->errors[0].code, kEnumCode);
    EXPECT_EQ(err->errors[0].name, std::string(h.prefix) + "environment");
    const ValidationError& vm = err->errors[1];
    ASSERT_EQ(vm.code, kCompositeCode) << h.top;
    ASSERT_EQ(vm.errors.size(), 1u);
    EXPECT_EQ(vm.errors[0].name, std::string(h.prefix) + "vmWareProtectionSource.connectionState");
    EXPECT_EQ(vm.errors[0].value, "kInaccessible");

    // The listed spelling passes; the environment does not tie the variants.
    EXPECT_FALSE(Read(h.top, R"({"vmWareProtectionSource":{"connectionState":"kInacccessible"}})").Validate());
    EXPECT_FALSE(Read(h.top, R"({"environment":"kVMware","nasProtectionSource":{"type":"kGroup"}})").Validate());
  }
}

TEST(ProtectionSourceFamilies, ZeroValuesAndEmptyRecords) {
  struct Case { const char* in; const char* out; };
  Case cases[] = {
      // A nullable bool is written when set, also as false; an empty string is not.
      {R"({"acropolisProtectionSource":{"mountPath":false},"nasProtectionSource":{"mountPath":""}})",
       R"({"acropolisProtectionSource":{"mountPath":false},"nasProtectionSource":{}})"},
      // An identifier of zeros is still a set record.
      {R"({"physicalProtectionSource":{"id":{"clusterId":0,"id":0}}})", R"({"physicalProtectionSource":{"id":{}}})"},
      {R"({"viewProtectionSource":{"id":{"clusterIncarnationId":7}}})", R"({"viewProtectionSource":{"id":{"clusterIncarnationId":7}}})"},
      {"{}", "{}"},
  };
  for (const Holder& h : kHolders) {
    for (const auto& c : cases) {
      Record r = Read(h.top, c.in);
      EXPECT_EQ(r.ToJson().value(), c.out) << h.top;
      EXPECT_FALSE(r.Validate()) << h.top << " " << c.in;
    }
  }
  // Every variant record of the families, empty, writes {} and passes.
  int variants = 0;
  for (const ModelDesc& d : ProtectionSourceFamilyModels()) {
    Record r(d);
    EXPECT_EQ(r.ToJson().value(), "{}") << d.name;
    EXPECT_FALSE(r.Validate()) << d.name;
    ++variants;
  }
  EXPECT_EQ(variants, 36);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
