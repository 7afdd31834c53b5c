#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Zero values left out, nullable bools kept when false, the widest cookie
// unchanged; none of these models can fail validation.
TEST(StorageAndProxy, FormsAndNothingFails) {
  struct Case { const char* model; const char* in; const char* out; };
  Case cases[] = {
      {"ReadDirResult", R"({"cookie":18446744073709551615})", R"({"cookie":18446744073709551615})"},
      {"ReadDirResult", R"({"cookie":0,"entries":[]})", "{}"},
      {"QStarServerCredentials", R"({"useHttps":false,"port":0})", R"({"useHttps":false})"},
      {"QStarServerCredentials", R"({"port":0,"useHttps":null})", "{}"},
      {"ProxyServer", R"({"address":"","name":"","password":"","port":0,"schemes":"","type":"","username":""})", "{}"},
      {"ProxyServer", R"({"type":"anything","schemes":"http,https"})", R"({"schemes":"http,https","type":"anything"})"},
      {"ReducerInfo", R"({"isSystemDefined":false,"language":0})", R"({"isSystemDefined":false})"},
      {"ReducersWrapper", R"({"reducers":[null,{"code":"x","id":-1},null]})", R"({"reducers":[null,{"code":"x","id":-1},null]})"},
      {"PureStorageArray", R"({"ports":[null,{}]})", R"({"ports":[null,{}]})"},
  };
  for (const auto& c : cases) {
    Record r(*FindModel(c.model));
    ASSERT_TRUE(r.FromJson(c.in)) << c.in;
    EXPECT_EQ(r.ToJson().value_or("?"), c.out) << c.in;
    EXPECT_FALSE(r.Validate()) << c.in;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
