/*
 * Checks which members of the script, flag, lock and share records survive being read and written
 * back, by handing one table of cases to ExpectForms.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

// The cases leave out the list of failing paths, which is then empty: these records are expected
// to pass. False, {} and null list entries are kept, while 0, "" and [] are dropped.
TEST(ScriptsLocksAndShares, FormsAndNothingFails) {
  const FormCase cases[] = {
      {"ServiceFlagRequest", R"({"clear":false,"flagValue":"","flagName":"f"})", R"({"clear":false,"flagName":"f"})"},
      {"ServicesLockInfo", R"({"service_name":0,"lock_info_vec":[{},null]})", R"({"lock_info_vec":[{},null]})"},
      // The underscored keys match by letter case only, never as camel case.
      {"ServicesLockInfo", R"({"SERVICE_NAME":4,"serviceName":5,"lockInfoVec":[{}]})", R"({"service_name":4})"},
      {"Share", R"({"allSmbMountPaths":[],"shareName":"s"})", R"({"shareName":"s"})"},
      {"ScriptPathAndParams", R"({"scriptPath":"/bin/pre.sh","scriptParams":""})", R"({"scriptPath":"/bin/pre.sh"})"},
      {"SetupRestoreDiskTaskInfoProto", R"({"entity":{},"rootEntity":{},"taskId":0})", R"({"entity":{},"rootEntity":{}})"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
