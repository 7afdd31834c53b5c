#include <gtest/gtest.h>

#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;
using testing::Read;

// The top-level error names, in order; a held record's composite is passed
// up as one error under its own first member's name.
std::vector<std::string> Names(const std::optional<ValidationError>& err) {
  std::vector<std::string> out;
  if (!err) return out;
  for (const auto& e : err->errors) out.push_back(e.code == kCompositeCode ? "{" + e.errors.at(0).name + "}" : e.name);
  return out;
}

TEST(RegisterProtectionSourceParameters, EachKindAgainstItsOwnList) {
  struct Case { const char* json; std::vector<std::string> errors; };
  Case cases[] = {
      {R"({"netappType":"kVolume","pureType":"kVolume"})", {}},
      {R"({"pureType":"kCluster"})", {"pureType"}},
      {R"({"environment":"kTavrin"})", {}},
      {R"({"environment":"kvmware"})", {"environment"}},
      {R"({"environment":"kNetapp","hostType":"kLinux","physicalType":"kWindowsCluster","vmwareType":"kTag"})", {}},
      {R"({"environment":"","hostType":"","netappType":"","physicalType":"","pureType":"","vmwareType":""})", {}},
      {R"({"nasMountCredentials":{"nasProtocol":"kNfs4"}})", {"{nasMountCredentials.nasProtocol}"}},
      {R"({"nasMountCredentials":{"nasProtocol":""}})", {}},
      // Table order, whatever order the keys came in.
      {R"({"vmwareType":"x","pureType":"x","physicalType":"x","netappType":"x","nasMountCredentials":{"nasProtocol":"x"},)"
       R"("hostType":"x","environment":"x"})",
       {"environment", "hostType", "{nasMountCredentials.nasProtocol}", "netappType", "physicalType", "pureType", "vmwareType"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(Read("RegisterProtectionSourceParameters", c.json).Validate()), c.errors) << c.json;
  // The inline path holds when the inline record is validated on its own.
  auto err = Read("RegisterProtectionSourceParametersNasMountCredentials", R"({"nasProtocol":"kSmb"})").Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->errors.at(0).name, "nasMountCredentials.nasProtocol");
}

TEST(Registration, FormsOfListsAndBools) {
  const FormCase cases[] = {
      {"RegisterRemoteCluster", R"({"remoteIvraPorts":[0,-1],"remoteIps":["not an address"]})",
       R"({"remoteIps":["not an address"],"remoteIvraPorts":[0,-1]})"},
      {"RemoteCluster", R"({"isStale":false})", R"({"isStale":false})"},
      {"RemoteCluster", R"({"isStale":null,"vlanId":0})", "{}"},
      {"RegisteredEntityInfo", R"({"verificationWarningVec":[null,{}]})", R"({"verificationWarningVec":[null,{}]})"},
      {"RegisterOrUpdateAppOwnerArg", R"({"apiVersion":{},"credentials":{},"ownerEntity":{},"appEnvVec":[1,-3]})",
       R"({"apiVersion":{},"appEnvVec":[1,-3],"credentials":{"cloudCredentials":{}},"ownerEntity":{}})"},
  };
  ExpectForms(cases);
}

// Registration bodies carry credentials; none reaches rendered text.
TEST(Registration, SecretsStayOutOfRenderedText) {
  struct Case { const char* model; const char* json; };
  Case cases[] = {
      {"RegisterRemoteCluster", R"({"password":"pw-1","encryptionKey":"key-2","userName":"admin"})"},
      {"RemoteCluster", R"({"encryptionKey":"key-3"})"},
      {"RegisterProtectionSourceParameters", R"({"password":"pw-4","nasMountCredentials":{"password":"pw-5"}})"},
  };
  for (const auto& c : cases) {
    std::string text = Read(c.model, c.json).Render();
    for (const char* v : {"pw-", "key-"}) EXPECT_EQ(text.find(v), std::string::npos) << c.model << ": " << text;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
