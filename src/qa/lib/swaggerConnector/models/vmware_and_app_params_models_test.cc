/*
 * Checks the written form of VMware restore, backup and folder records by passing pairs of input
 * and expected JSON to ExpectForms. The cases cover dropped zeros and empty lists, kept false
 * values, and null or empty entries inside lists, and none of them lists a failing field.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(VmwareParams, FormsAndNothingFails) {
  // The last case starts from an outer record, which shows that the same rules hold one level
  // down. It also gives vmCredentials before excludedDisks and expects them back the other way
  // round, so the output order does not depend on the input.
  const FormCase cases[] = {
      {"VmwareRestoreParameters", R"({"poweredOn":false,"datastoreId":0,"prefix":""})", R"({"poweredOn":false})"},
      {"VmwareBackupSourceParams", R"({"vmwareDiskExclusionInfo":[{},null]})", R"({"vmwareDiskExclusionInfo":[{},null]})"},
      {"VmwareEnvJobParameters", R"({"excludedDisks":[]})", "{}"},
      {"VmwareSpecialParametersVMCredentials", R"({"password":"","username":"u"})", R"({"username":"u"})"},
      {"VmwareFoldersResult", R"({"datastoreFolders":[],"vmFolders":[]})", "{}"},
      {"SourceSpecialParameter", R"({"vmwareSpecialParameters":{"vmCredentials":{},"excludedDisks":[null]}})",
       R"({"vmwareSpecialParameters":{"excludedDisks":[null],"vmCredentials":{}}})"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
