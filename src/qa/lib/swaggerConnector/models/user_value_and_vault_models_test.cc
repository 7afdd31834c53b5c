/*
 * Checks how vault, value and user records come back from JSON, which of their members fail
 * validation, and that rendered text keeps secrets out. The first test hands a table of cases to
 * ExpectForms; the second reads each record itself and searches the text that Render returns.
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

TEST(Vaults, ChecksAndForms) {
  // Each row gives the model, the input, the expected output and, last, the keys expected to fail;
  // a row without that list expects no failure. Allowed values match by exact case, so
  // ks3compatible fails, yet it is still written back unchanged. Failures follow the model's
  // table: the row that gives usageType before compressionPolicy expects compressionPolicy first.
  const FormCase cases[] = {
      {"Vault", R"({"type":"kS3Compatible"})", R"({"type":"kS3Compatible"})"},
      {"Vault", R"({"type":"S3Compatible"})", R"({"type":"S3Compatible"})", {"type"}},
      {"Vault", R"({"type":"ks3compatible"})", R"({"type":"ks3compatible"})", {"type"}},
      {"Vault", R"({"usageType":"kCloudSpill","compressionPolicy":"kCompressionLow","encryptionPolicy":"kEncryptionStrong"})",
       R"({"compressionPolicy":"kCompressionLow","encryptionPolicy":"kEncryptionStrong","usageType":"kCloudSpill"})"},
      {"Vault", R"({"usageType":"kTier","compressionPolicy":"kCompressionHigh"})",
       R"({"compressionPolicy":"kCompressionHigh","usageType":"kTier"})", {"compressionPolicy", "usageType"}},
      {"Vault", R"({"config":{"nas":{"shareType":"kFtp"}},"encryptionPolicy":"e","type":"t","usageType":"u"})",
       R"({"config":{"nas":{"shareType":"kFtp"}},"encryptionPolicy":"e","type":"t","usageType":"u"})",
       {"shareType", "encryptionPolicy", "type", "usageType"}},
      {"VaultConfig", "{}", "{}"},
      {"VaultConfig", R"({"bucketName":"b"})", R"({"bucketName":"b"})"},
      {"Value", R"({"data":{"bytesValue":"AAEC/w=="}})", R"({"data":{"bytesValue":"AAEC/w=="}})"},
      {"ValueData", R"({"bytesValue":""})", "{}"},
      {"User", R"({"restricted":false})", R"({"restricted":false})"},
      {"User", R"({"restricted":null})", "{}"},
  };
  ExpectForms(cases);
}

TEST(Vaults, KeysAndPasswordsNeverRendered) {
  struct Case { const char* model; const char* json; };
  // The secrets all contain hunter2, so one search catches any of them; the names v and u don't
  // contain it and may appear.
  const Case cases[] = {
      {"VaultEncryptionKey", R"({"vaultName":"v","encryptionKeyData":"hunter2-key"})"},
      {"User", R"({"username":"u","password":"hunter2","s3SecretKey":"hunter2-s3"})"},
      {"UserParameters", R"({"username":"u","password":"hunter2"})"},
  };
  for (const auto& c : cases) {
    std::string text = Read(c.model, c.json).Render();
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
