#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(RestoreWrappers, FormsAndNothingFails) {
  const FormCase cases[] = {
      {"RestoreTaskWrapper", "{}", "{}"},
      {"RestoreVlanParams", R"({"disableVlan":false,"vlanId":0})", R"({"disableVlan":false})"},
      {"RestoredFileInfo", R"({"isDirectory":false,"attachedDiskId":0,"volumeId":""})", R"({"isDirectory":false})"},
      {"RetentionPolicyProto", R"({"numDaysToKeep":0})", "{}"},
      {"RetentionPolicyProto", R"({"numDaysToKeep":-3})", R"({"numDaysToKeep":-3})"},
      {"RestoreWrapperProto", R"({"destroyClonedTaskStateVec":[{},null,{}]})", R"({"destroyClonedTaskStateVec":[{},null,{}]})"},
      // The owner chain ends where the JSON does.
      {"RestoreTaskWrapper", R"({"restoreTask":{"ownerRestoreWrapperProto":{"ownerRestoreWrapperProto":{}}}})",
       R"({"restoreTask":{"ownerRestoreWrapperProto":{"ownerRestoreWrapperProto":{}}}})"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
