/*
 * Runs file restore models through JSON and compares the text that comes back. Each case names a
 * model, an input and the expected output, which ExpectForms checks in one call; a separate record
 * then shows a refused input.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(FileRestoreParameters, FormsAndNothingFails) {
  const FormCase cases[] = {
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
  ExpectForms(cases);
  // Dereferencing the result of FindModel relies on this name being registered.
  Record p(*FindModel("RestoreFilesParams"));
  // A quoted "1" is refused for a kInt32 member, though the bare number 1 is accepted in the first
  // case above.
  EXPECT_FALSE(p.FromJson(R"({"targetHostType":"1"})"));
}

}  // namespace
}  // namespace velantra::qa::swagger::models
