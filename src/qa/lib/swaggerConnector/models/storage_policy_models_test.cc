#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(StoragePolicy, ChecksAndForms) {
  const FormCase cases[] = {
      {"StoragePolicy", R"({"compressionPolicy":"kCompressionLow","encryptionPolicy":"kEncryptionStrong"})",
       R"({"compressionPolicy":"kCompressionLow","encryptionPolicy":"kEncryptionStrong"})"},
      {"StoragePolicy", R"({"compressionPolicy":"kHigh","encryptionPolicy":"kWeak"})",
       R"({"compressionPolicy":"kHigh","encryptionPolicy":"kWeak"})", {"compressionPolicy", "encryptionPolicy"}},
      {"StoragePolicy", R"({"compressionPolicy":"","downTierDelaySecsList":[-5],"numFailuresTolerated":-1})",
       R"({"downTierDelaySecsList":[-5],"numFailuresTolerated":-1})"},
      {"StoragePolicy", R"({"erasureCodingInfo":{"algorithm":"kNope"},"compressionPolicy":"kNope"})",
       R"({"compressionPolicy":"kNope","erasureCodingInfo":{"algorithm":"kNope"}})", {"compressionPolicy", "algorithm"}},
      {"StoragePolicyOverride", R"({"disableInlineDedupAndCompression":false})", R"({"disableInlineDedupAndCompression":false})"},
      {"StoragePolicyOverride", "{}", "{}"},
      {"StopRemoteVaultSearchJobParameters", "{}", "{}"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
