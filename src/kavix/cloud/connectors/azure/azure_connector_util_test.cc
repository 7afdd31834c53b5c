#include "kavix/cloud/connectors/azure/azure_connector_util.h"

#include <gtest/gtest.h>

#include "kavix/base/error.pb.h"
#include "kavix/cloud/connectors/azure/azure_connector_context.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using configs::ClusterConfigProto;

TEST(AzureConnectorUtilTest, Names) {
  EXPECT_EQ(GetResourceGroupName(3, 1, "rg"), "rg");
  EXPECT_EQ(GetResourceGroupName(3, 2, "rg"), "rg3");
  EXPECT_EQ(GetSSDStorageAccountName(2, 0, "ab", "cd"), "abcdssd02");
  EXPECT_EQ(GetSSDStorageAccountName(0, 1, "p", "c"), "pcssd10");
  EXPECT_EQ(GetClonedVMNicName("vm1"), "vm1VMNic");
  const std::pair<std::string, bool> names[] = {
      {"abc12", true}, {"abc123", false}, {"Abc", false}, {"a-b", false}, {"", true}};
  for (const auto& [name, valid] : names) EXPECT_EQ(ValidStorageAccountName(name, 5), valid) << name;
  EXPECT_TRUE(IsValidManagedDiskSKU("Premium_LRS"));
  EXPECT_FALSE(IsValidManagedDiskSKU("premium_lrs"));
  EXPECT_TRUE(IsValidStorageAccountType("BlockBlobStorage"));
  EXPECT_FALSE(IsValidStorageAccountType("storage"));
  EXPECT_EQ(GetDomainFromFQDN("a.b.c"), "a");
  EXPECT_EQ(GetDomainFromFQDN(". x .y"), "x");
  EXPECT_EQ(GetDomainFromFQDN(""), "");
}

TEST(AzureConnectorUtilTest, SubscriptionTypes) {
  EXPECT_TRUE(IsAzureStackEntity(kAzureStackCommercial));
  EXPECT_TRUE(IsAzureStackEntity(kAzureStackADFS));
  EXPECT_FALSE(IsAzureStackEntity(kAzureGovCloud));
  EXPECT_TRUE(IsAzureStackADFSEntity(kAzureStackADFS));
  EXPECT_FALSE(IsAzureStackADFSEntity(kAzureStackCommercial));
  const std::pair<SubscriptionType, ClusterConfigProto::Vault::Type> vaults[] = {
      {kAzureGovCloud, ClusterConfigProto::Vault::kAzureGovCloud},
      {kAzureCommercial, ClusterConfigProto::Vault::kAzureStandard},
      {kAzureStackCommercial, ClusterConfigProto::Vault::kAzureStackCommercial},
      {kAzureStackADFS, ClusterConfigProto::Vault::kAzureStackADFS},
      {kAWSCommercial, ClusterConfigProto::Vault::kAzureStackADFS},
  };
  for (const auto& [type, vault] : vaults) EXPECT_EQ(GetVaultTypeFromSubscriptionType(type), vault);
  EXPECT_EQ(GetStorageServiceUrlSuffix(kAzureStackCommercial, "r1", "d"), "r1.d");
  EXPECT_EQ(GetStorageServiceUrlSuffix(kAzureCommercial, "r1", "d"), "core.windows.net");
  EXPECT_EQ(GetStorageServiceUrlSuffix(kAzureGovCloud, "", ""), "core.usgovcloudapi.net");
  AzureCredentials creds;
  creds.set_subscription_id("s");
  creds.set_application_id("a");
  creds.set_application_key("k");
  creds.set_tenant_id("t");
  auto context = std::make_shared<AzureConnectorContext>(
      "https://management.azure.com/", -1, 0, nullptr,
      std::make_shared<const AzureCredentials>(creds), "", -1, "", "");
  EXPECT_EQ(AzureBlobPath("acct", "vhds", "disk.vhd", context),
            "https://acct.blob.core.windows.net/vhds/disk.vhd");
}

TEST(AzureConnectorUtilTest, RetryRules) {
  for (int type : {ErrorProto::kRetry, ErrorProto::kTimeout, ErrorProto::kTransportError}) {
    EXPECT_TRUE(IsRetryableCurlError(type));
  }
  for (int type : {ErrorProto::kPermissionDenied, ErrorProto::kNoError,
                   ErrorProto::kSSLCertificateError}) {
    EXPECT_FALSE(IsRetryableCurlError(type));
  }
  const int64_t delays[] = {5000, 5000, 8000, 16000, 30000, 30000, 30000, 30000, 30000};
  for (int n = 0; n < 9; ++n) EXPECT_EQ(GetRetryDelayMsecs(n), delays[n]) << n;
  EXPECT_EQ(GetRetryDelayMsecs(200), 30000);
  EXPECT_EQ(ScaledWaitMsecs(60000), 60000);
  EXPECT_EQ(ScaledWaitMsecs(-1000), -1000);
  const double saved = FLAGS_kavix_azure_connector_wait_scale;
  FLAGS_kavix_azure_connector_wait_scale = 0.001;
  EXPECT_EQ(ScaledWaitMsecs(60000), 60);
  FLAGS_kavix_azure_connector_wait_scale = saved;
}

TEST(AzureConnectorUtilTest, RetryAfterSecondsOrHttpDate) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  const int64_t date_secs = 1445412480;
  struct Case {
    const char* value;
    int64_t secs;
  } cases[] = {{"120", 120},
               {" 7 ", 7},
               {"0", 0},
               {"Wed, 21 Oct 2015 07:28:00 GMT", 90},
               {"Wed, 21 Oct 2015 07:26:00 GMT", 0},
               {"-5", -1},
               {"soon", -1},
               {"", -1},
               {"Wed, 21 Oct 2015 07:28:00 GMT trailing", -1},
               {"99999999999999", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRetryAfterSecs(c.value, date_secs - 90), c.secs) << c.value;
  }
}

TEST(AzureConnectorContextTest, ProxyAndChecks) {
  AzureCredentials creds;
  creds.set_subscription_id("s");
  creds.set_application_id("a");
  creds.set_application_key("k");
  creds.set_subscription_type(kAzureStackADFS);
  creds.set_azure_stack_region("r");
  creds.set_azure_stack_hub_domain_name("d");
  AzureConnectorContext adfs("https://management.r.d/", -1, 0, nullptr,
                             std::make_shared<const AzureCredentials>(creds), "proxy", 3128, "u",
                             "");
  EXPECT_EQ(adfs.azure_stack_region(), "r");
  EXPECT_TRUE(adfs.access_token().empty());
  EXPECT_EQ(adfs.access_token_expires_on(), 0);
  EXPECT_TRUE(adfs.NeedsRefresh());
  creds.set_subscription_type(kAzureCommercial);
  EXPECT_DEATH(AzureConnectorContext("x", -1, 0, nullptr,
                                     std::make_shared<const AzureCredentials>(creds), "", -1, "",
                                     ""),
               "tenant_id_");
  creds.set_subscription_type(kAzureStackCommercial);
  creds.set_tenant_id("t");
  creds.clear_azure_stack_region();
  EXPECT_DEATH(AzureConnectorContext("x", -1, 0, nullptr,
                                     std::make_shared<const AzureCredentials>(creds), "", -1, "",
                                     ""),
               "has_azure_stack_region");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
