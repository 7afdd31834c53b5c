#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

TEST(FileRestoreParameters, FormsAndNothingFails) {
  struct Case { const char* model; const char* in; const char* out; };
  Case cases[] = {
      // Params first, with its capital; the message held whole in its own form.
      {"RestoreFileParams", R"({"name":"n","params":{"targetHostType":1},"sourceObjectInfo":{"viewName":"v","jobInstanceId":"4"}})",
       R"({"Params":{"targetHostType":1},"name":"n","sourceObjectInfo":{"jobInstanceId":"4","viewName":"v"}})"},
      {"RestoreFilesPreferences", R"({"preserveAcls":false})", R"({"preserveAcls":false})"},
      {"RestoreFilesPreferences", R"({"preserveAcls":null})", "{}"},
      {"RestoreFilesInfoProto", R"({"restoreFilesResultVec":[null,{"status":2},null]})",
       R"({"restoreFilesResultVec":[null,{"status":2},null]})"},
      {"RestoreFilesParams", R"({"targetEntity":{},"targetEntityParentSource":{"type":"kVMware"}})",
       R"({"targetEntity":{},"targetEntityParentSource":{"type":"kVMware"}})"},
  };
  for (const auto& c : cases) {
    Record r = Read(c.model, c.in);
    EXPECT_EQ(r.ToJson().value_or("?"), c.out) << c.in;
    EXPECT_FALSE(r.Validate()) << c.in;
  }
  Record p(*FindModel("RestoreFilesParams"));
  EXPECT_FALSE(p.FromJson(R"({"targetHostType":"1"})"));
}

}  // namespace
}  // namespace velantra::qa::swagger::models
