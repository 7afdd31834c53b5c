#include <gtest/gtest.h>

#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

// Innermost paths of the top-level errors, in order.
std::vector<std::string> Paths(const std::optional<ValidationError>& err) {
  std::vector<std::string> out;
  if (!err) return out;
  for (const auto& e : err->errors) {
    const ValidationError* p = &e;
    while (p->code == kCompositeCode) p = &p->errors.at(0);
    out.push_back(p->name);
  }
  return out;
}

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
  for (const auto& c : cases) EXPECT_EQ(Paths(Read(c.model, c.json).Validate()), c.paths) << c.model << " " << c.json;
  EXPECT_EQ(Read("RestoreSourceSummaryByObjectTypeElement", "{}").ToJson().value(), R"({"name":null})");
}

}  // namespace
}  // namespace velantra::qa::swagger::models
