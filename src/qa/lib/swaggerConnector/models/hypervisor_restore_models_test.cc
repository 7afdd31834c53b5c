/*
 * Sends hypervisor restore models through JSON and compares the resulting text, using one table of
 * cases and one call to ExpectForms.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(HypervisorRestore, FormsAndNothingFails) {
  // The first case has its keys out of order and numbers outside any usual range; the output sorts
  // the keys and leaves the numbers alone. The last drops an empty list.
  const FormCase cases[] = {
      {"RestoreInfoProto", R"({"type":-9,"restoreEntityVec":[null,{"status":77,"publicStatus":-1},null]})",
       R"({"restoreEntityVec":[null,{"publicStatus":-1,"status":77},null],"type":-9})"},
      {"RestoreKVMVmsParams", "{}", "{}"},
      {"RestoreHyperVVMParams", R"({"copyRecovery":false})", R"({"copyRecovery":false})"},
      {"RestoreHyperVVMParams", R"({"copyRecovery":null})", "{}"},
      {"RestoreInfoProtoRestoreEntity", R"({"relativeRestorePaths":[]})", "{}"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
