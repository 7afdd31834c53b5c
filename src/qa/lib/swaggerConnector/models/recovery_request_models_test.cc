#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

TEST(RecoverTaskRequest, Checks) {
  struct Case {
    const char* json;
    std::vector<std::pair<std::string, int>> errors;  // name, code, in order
  };
  Case cases[] = {
      {"{}", {{"name", kRequiredCode}, {"type", kRequiredCode}}},
      {R"({"name":"","type":"kMountVolumes"})", {}},
      // A restore task type elsewhere, not here.
      {R"({"name":"n","type":"kCloneVMs"})", {{"type", kEnumCode}}},
      {R"({"name":"n","type":""})", {{"type", kEnumCode}}},
      {R"({"name":"n","type":"krecovervms"})", {{"type", kEnumCode}}},
      {R"({"name":"n","type":"kRecoverVMs","acropolisParameters":{},"hypervParameters":{},"mountParameters":{},
           "vlanParameters":{},"vmwareParameters":{}})", {}},
  };
  for (const auto& c : cases) {
    auto err = Read("RecoverTaskRequest", c.json).Validate();
    ASSERT_EQ(err.has_value(), !c.errors.empty()) << c.json;
    if (!err) continue;
    EXPECT_EQ(err->code, kCompositeCode);
    ASSERT_EQ(err->errors.size(), c.errors.size()) << c.json;
    for (size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(err->errors[i].name, c.errors[i].first) << c.json;
      EXPECT_EQ(err->errors[i].code, c.errors[i].second) << c.json;
    }
  }
}

TEST(RecoverTaskRequest, UnsetRequiredWrittenAsNull) {
  Record r(*FindModel("RecoverTaskRequest"));
  ASSERT_TRUE(r.FromJson(R"({"datastoreId":0,"prefix":"","poweredOn":false})"));
  EXPECT_EQ(r.ToJson().value(), R"({"name":null,"poweredOn":false,"type":null})");
}

// Read, write and read again give the same text, for bodies a client sends.
TEST(RecoveryRequests, Fixtures) {
  struct Case { const char* model; const char* json; };
  Case cases[] = {
      {"RecoverTaskRequest",
       R"({"continueOnError":true,"datastoreId":12,"name":"recover-db","networkId":3,"newParentId":1,)"
       R"("poweredOn":false,"prefix":"r-","resourcePoolId":77,"suffix":"-x","type":"kRecoverVMs"})"},
      {"RecoverArg", R"({"action":2,"continueRestoreOnError":false,"name":"vm-recover",)"
                     R"("objects":[{"jobInstanceId":"41","viewName":"v1"},{"startTimeUsecs":"1700000000000000"}],)"
                     R"("viewName":"target"})"},
      {"RecoverArg", "{}"},
  };
  for (const auto& c : cases) {
    Record r = Read(c.model, c.json);
    auto once = r.ToJson();
    ASSERT_TRUE(once) << once.error();
    EXPECT_EQ(*once, c.json);
    EXPECT_EQ(Read(c.model, *once).ToJson().value_or("?"), *once);
  }
}

// The messages of RecoverArg.objects are held whole and never validated.
TEST(RecoverArg, ObjectsAreNotLookedAt) {
  Record r = Read("RecoverArg", R"({"objects":[{},null,{"viewName":""}]})");
  EXPECT_FALSE(r.Validate());
}

}  // namespace
}  // namespace velantra::qa::swagger::models
