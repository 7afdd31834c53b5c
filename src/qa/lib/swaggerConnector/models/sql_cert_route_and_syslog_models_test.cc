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

// The required non-zero members are written even when empty or 0, and then
// fail; the required flags are written as null when unset.
TEST(SyslogServer, PresenceAndProtocol) {
  const char* kUnset =
      R"({"address":"","isClusterAuditingEnabled":null,"isFilerAuditingEnabled":null,"port":0,"protocol":""})";
  const FormCase cases[] = {
      {"SyslogServer", "{}", kUnset, {"address", "isClusterAuditingEnabled", "isFilerAuditingEnabled", "port", "protocol"}},
      {"SyslogServer", R"({"address":"","port":0,"protocol":"","name":""})", kUnset,
       {"address", "isClusterAuditingEnabled", "isFilerAuditingEnabled", "port", "protocol"}},
      {"SyslogServer",
       R"({"address":"10.0.0.9","isClusterAuditingEnabled":false,"isFilerAuditingEnabled":false,"port":514,"protocol":"kUDP"})",
       R"({"address":"10.0.0.9","isClusterAuditingEnabled":false,"isFilerAuditingEnabled":false,"port":514,"protocol":"kUDP"})"},
      {"SyslogServer",
       R"({"address":" ","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":false,"port":-1,"protocol":"kTCP","name":"n"})",
       R"({"address":" ","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":false,"name":"n","port":-1,"protocol":"kTCP"})"},
      {"SyslogServer",
       R"({"address":"a","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":true,"port":1,"protocol":"ktcp"})",
       R"({"address":"a","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":true,"port":1,"protocol":"ktcp"})", {"protocol"}},
      {"StaticRoute", R"({"subnet":{"ip":"","netmaskBits":0}})", R"({"subnet":{}})"},
      {"SqlSourceID", R"({"instanceId":"AAEC/w=="})", R"({"instanceId":"AAEC/w=="})"},
  };
  ExpectForms(cases);
  auto err = Read("SyslogServer",
                  R"({"address":"a","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":true,"port":1,"protocol":"UDP"})")
                 .Validate();
  ASSERT_EQ(err->errors.size(), 1u);
  EXPECT_EQ(err->errors[0].code, kEnumCode);
  auto empty = Read("SyslogServer", "{}").Validate();
  ASSERT_EQ(empty->errors.size(), 5u);
  for (const auto& e : empty->errors) EXPECT_EQ(e.code, kRequiredCode) << e.name;
  EXPECT_EQ(empty->errors[3].message, "port in body is required");
}

TEST(SslCertificateConfig, PrivateKeyNeverRendered) {
  Record r = Read("SslCertificateConfig", R"({"certificate":"-----BEGIN CERT-----","privateKey":"-----BEGIN PRIVATE KEY-----xyz"})");
  EXPECT_EQ(r.Render().find("PRIVATE"), std::string::npos) << r.Render();
}

}  // namespace
}  // namespace velantra::qa::swagger::models
