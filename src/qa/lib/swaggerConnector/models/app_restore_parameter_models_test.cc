#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

TEST(RestoreAppArg, CapitalActionAndHeldRecords) {
  struct Case { const char* in; const char* out; };
  Case cases[] = {
      {R"({"Action":0})", "{}"},
      {R"({"Action":2,"name":"sql-recover","restoreAppParams":{"type":3,"restoreAppObjectVec":[{"displayName":"db1"}]}})",
       R"({"Action":2,"name":"sql-recover","restoreAppParams":{"restoreAppObjectVec":[{"displayName":"db1"}],"type":3}})"},
      // The API spells the key with a capital; a lower-case key still fills it.
      {R"({"action":2})", R"({"Action":2})"},
      {R"({"restoreAppParams":{}})", R"({"restoreAppParams":{}})"},
      {R"({"restoreAppParams":{"restoreAppObjectVec":[null,null]}})", R"({"restoreAppParams":{"restoreAppObjectVec":[null,null]}})"},
  };
  for (const auto& c : cases) {
    Record r = Read("RestoreAppArg", c.in);
    auto once = r.ToJson();
    EXPECT_EQ(once.value_or("?"), c.out) << c.in;
    EXPECT_EQ(Read("RestoreAppArg", *once).ToJson().value_or("?"), *once);
    EXPECT_FALSE(r.Validate()) << c.in;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
