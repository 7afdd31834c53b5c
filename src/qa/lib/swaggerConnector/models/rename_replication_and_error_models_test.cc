#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

TEST(RenameReplicationAndError, Forms) {
  struct Case { const char* model; const char* in; const char* out; bool valid; };
  Case cases[] = {
      {"RenameViewParam", "{}", R"({"newViewName":null})", false},
      {"RenameViewParam", R"({"newViewName":""})", R"({"newViewName":""})", true},
      // The error body of every operation: each member left out when empty.
      {"RequestError", R"({"errorCode":"","message":""})", "{}", true},
      {"RequestError", R"({"errorCode":"KStatusNotFound","message":"no such view"})",
       R"({"errorCode":"KStatusNotFound","message":"no such view"})", true},
      {"ResolvedImportedSources", R"({"resolvedList":[true,false,false],"unresolvedCount":0,"backupSources":[null,{}]})",
       R"({"backupSources":[null,{}],"resolvedList":[true,false,false]})", true},
      {"ResolvedImportedSources", R"({"resolvedList":[]})", "{}", true},
      {"ResourcePoolResult", R"({"cluster":{},"dataCenter":{},"resourcePool":{}})",
       R"({"cluster":{},"dataCenter":{},"resourcePool":{}})", true},
  };
  for (const auto& c : cases) {
    Record r = Read(c.model, c.in);
    EXPECT_EQ(r.ToJson().value_or("?"), c.out) << c.in;
    EXPECT_EQ(!r.Validate(), c.valid) << c.in;
  }
  Record count(*FindModel("ResolvedImportedSources"));
  EXPECT_FALSE(count.FromJson(R"({"unresolvedCount":-1})"));
}

TEST(RenameReplicationAndError, ReconciledSourcesPassUpBothErrors) {
  auto err = Read("ResolvedImportedSources",
                  R"({"protectionSources":[{},{"environment":"kNope"}],"parentNode":{"protectionSource":{"environment":"kNope"}}})")
                 .Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 2u);
  // parentNode first, in table order; both as the held records' own composites.
  EXPECT_EQ(err->errors[0].code, kCompositeCode);
  EXPECT_EQ(err->errors[1].code, kCompositeCode);
  EXPECT_EQ(err->errors[1].errors.at(0).name, "environment");
}

TEST(RenameReplicationAndError, ReplicationKeyIsSecret) {
  std::string text = Read("ReplicationEncryptionKeyReponse", R"({"encryptionKey":"k-123"})").Render();
  EXPECT_EQ(text.find("k-123"), std::string::npos) << text;
}

}  // namespace
}  // namespace velantra::qa::swagger::models
