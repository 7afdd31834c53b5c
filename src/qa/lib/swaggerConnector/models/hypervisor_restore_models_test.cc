#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

TEST(HypervisorRestore, FormsAndNothingFails) {
  struct Case { const char* model; const char* in; const char* out; };
  Case cases[] = {
      {"RestoreInfoProto", R"({"type":-9,"restoreEntityVec":[null,{"status":77,"publicStatus":-1},null]})",
       R"({"restoreEntityVec":[null,{"publicStatus":-1,"status":77},null],"type":-9})"},
      {"RestoreKVMVmsParams", "{}", "{}"},
      {"RestoreHyperVVMParams", R"({"copyRecovery":false})", R"({"copyRecovery":false})"},
      {"RestoreHyperVVMParams", R"({"copyRecovery":null})", "{}"},
      {"RestoreInfoProtoRestoreEntity", R"({"relativeRestorePaths":[]})", "{}"},
  };
  for (const auto& c : cases) {
    Record r = Read(c.model, c.in);
    EXPECT_EQ(r.ToJson().value_or("?"), c.out) << c.in;
    EXPECT_FALSE(r.Validate()) << c.in;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
