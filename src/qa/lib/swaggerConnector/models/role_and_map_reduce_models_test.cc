/*
 * Checks how a few role and map-reduce records are read, written back and validated; each case
 * gives a model name, the JSON read, the JSON expected back and the paths expected to fail.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;
using testing::Read;

// A missing or null names list is written as null and fails, while an empty one passes, so the
// rule asks for presence and not for entries. Blank or repeated names and unknown privilege words
// pass too.
TEST(Roles, FormsAndTheOneRequiredList) {
  const FormCase cases[] = {
      {"RoleDeleteParameters", "{}", R"({"names":null})", {"names"}},
      {"RoleDeleteParameters", R"({"names":null})", R"({"names":null})", {"names"}},
      {"RoleDeleteParameters", R"({"names":[]})", R"({"names":[]})", {}},
      {"RoleDeleteParameters", R"({"names":["","a","a"]})", R"({"names":["","a","a"]})", {}},
      {"RoleCreateParameters", R"({"name":"","privileges":["kNotAPrivilege"]})", R"({"privileges":["kNotAPrivilege"]})", {}},
      {"Role", R"({"isCustomRole":false,"createdTimeMsecs":0})", R"({"isCustomRole":false})", {}},
      {"RunMapReduceInstanceResult", R"({"error":{},"mapReduceInstanceId":7})", R"({"error":{},"mapReduceInstanceId":7})", {}},
      {"RunMapReduceParams", R"({"inputParams":[null,{}],"mrInput":{},"mrOutput":{}})",
       R"({"inputParams":[null,{}],"mrInput":{},"mrOutput":{}})", {}},
  };
  ExpectForms(cases);
  // The cases compare paths, so the wording of the message is checked separately here.
  auto err = Read("RoleDeleteParameters", "{}").Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->errors.at(0).message, "names in body is required");
}

}  // namespace
}  // namespace velantra::qa::swagger::models
