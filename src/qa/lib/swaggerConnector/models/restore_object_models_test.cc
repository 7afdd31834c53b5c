#include <gtest/gtest.h>

#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ErrorPaths;
using testing::Read;

TEST(RestoreObjects, Checks) {
  struct Case { const char* model; const char* json; std::vector<std::string> paths; };
  Case cases[] = {
      {"RestoreObject", R"({"archivalTarget":{"vaultType":"kTape"},"jobUid":{"clusterId":-1,"id":9}})", {}},
      {"RestoreObject", R"({"archivalTarget":{"vaultType":"kDisk"}})", {"archivalTarget.vaultType"}},
      {"RestoreObject", R"({"archivalTarget":{"vaultType":""}})", {}},
      {"RestoreObjectState", R"({"objectStatus":"kAborted"})", {}},
      {"RestoreObjectState", R"({"objectStatus":"kaborted"})", {"objectStatus"}},
      {"RestoreSourceSummaryByObjectTypeElement", R"({"name":""})", {}},
      {"RestoreSourceSummaryByObjectTypeElement", R"({"name":null})", {"name"}},
      {"RestoreSourceSummaryByObjectTypeElement", R"({"type":"kRestoreVMs"})", {"name", "type"}},
      {"RestoreSqlAppObjectParams", R"({"secondaryDataFileDestinationVec":[null,{}]})", {}},
      // The REST record, now held by the recover-task request: no list key
      // or index in front of its path.
      {"RecoverTaskRequest",
       R"({"name":"n","type":"kRecoverVMs","objects":[{},null,{"archivalTarget":{"vaultType":"kDisk"}}]})",
       {"archivalTarget.vaultType"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorPaths(Read(c.model, c.json).Validate()), c.paths) << c.model << " " << c.json;
  EXPECT_EQ(Read("RestoreSourceSummaryByObjectTypeElement", "{}").ToJson().value(), R"({"name":null})");
}

}  // namespace
}  // namespace velantra::qa::swagger::models
