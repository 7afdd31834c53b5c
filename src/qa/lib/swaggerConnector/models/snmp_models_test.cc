#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;
using testing::Read;

TEST(Snmp, FormsAndSecrets) {
  const FormCase cases[] = {
      {"SnmpConfig", R"({"agentPort":0,"trapPort":0,"systemInfo":{}})", R"({"systemInfo":{}})"},
      {"SnmpConfig", R"({"version":"v9","user":{"securityLevel":"any","authProtocol":"x","privProtocol":"y"}})",
       R"({"user":{"authProtocol":"x","privProtocol":"y","securityLevel":"any"},"version":"v9"})"},
      {"SnmpUser", R"({"ENGINEid":"e1","USERTYPE":"t"})", R"({"engineID":"e1","usertype":"t"})"},
  };
  ExpectForms(cases);
  Record user = Read("SnmpUser", R"({"userName":"u","authPassword":"auth-hunter2","privPassword":"priv-hunter2"})");
  std::string text = user.Render();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_NE(text.find("UserName:u"), std::string::npos) << text;
}

}  // namespace
}  // namespace velantra::qa::swagger::models
