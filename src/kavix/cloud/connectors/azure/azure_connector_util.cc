#include "kavix/cloud/connectors/azure/azure_connector_util.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>

#include <gflags/gflags.h>

#include "kavix/base/error.pb.h"
#include "kavix/cloud/connectors/azure/azure_connector_context.h"
#include "kavix/cloud/connectors/scaled_wait.h"
#include "open_util/base/string_util.h"

DEFINE_int64(azure_kavix_connector_backoff_retry_interval_msecs, 2000,
             "Base of the doubling delay before an Azure operation is retried.");
DEFINE_int64(azure_kavix_connector_min_retry_interval_msecs, 5000,
             "Least delay before an Azure operation is retried.");
DEFINE_int64(azure_kavix_connector_max_retry_interval_msecs, 30000,
             "Largest delay before an Azure operation is retried.");
DEFINE_string(kavix_cloud_azure_public_storage_endpoint_suffix, "core.windows.net",
              "Host-name suffix of Azure Storage in the public cloud.");
DEFINE_string(kavix_cloud_azure_gov_storage_endpoint_suffix, "core.usgovcloudapi.net",
              "Host-name suffix of Azure Storage in the government cloud.");
DEFINE_double(kavix_azure_connector_wait_scale, 1.0,
              "Factor applied to every wait of the Azure operations (retry "
              "delays, polls); below 1 only for tests against a stand-in.");

namespace velantra::kavix::cloud::azure {

std::string GetStorageServiceUrlSuffix(SubscriptionType type, const std::string& region,
                                       const std::string& domain) {
  if (type == kAzureGovCloud) return FLAGS_kavix_cloud_azure_gov_storage_endpoint_suffix;
  if (type == kAzureCommercial) return FLAGS_kavix_cloud_azure_public_storage_endpoint_suffix;
  return region + "." + domain;
}

std::string GetStorageServiceUrlSuffix(const std::shared_ptr<AzureConnectorContext>& context) {
  return GetStorageServiceUrlSuffix(context->subscription_type(), context->azure_stack_region(),
                                    context->azure_stack_hub_domain_name());
}

std::string AzureBlobPath(const std::string& account, const std::string& container,
                          const std::string& blob,
                          const std::shared_ptr<AzureConnectorContext>& context) {
  return "https://" + account + ".blob." + GetStorageServiceUrlSuffix(context) + "/" +
         container + "/" + blob;
}

std::string GetResourceGroupName(int index, int count, const std::string& base_name) {
  if (count < 2) return base_name;
  return base_name + std::to_string(index);
}

std::string GetSSDStorageAccountName(int a, int b, const std::string& prefix,
                                     const std::string& name) {
  return prefix + name + "ssd" + std::to_string(b) + std::to_string(a);
}

bool ValidStorageAccountName(const std::string& name, int max_length) {
  if (static_cast<int64_t>(name.size()) > max_length) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isdigit(c) || (c >= 'a' && c <= 'z');
  });
}

std::string GetClonedVMNicName(const std::string& vm_name) { return vm_name + "VMNic"; }

bool IsValidManagedDiskSKU(const std::string& name) {
  return name == "Premium_LRS" || name == "StandardSSD_LRS" || name == "Standard_LRS";
}

bool IsValidStorageAccountType(const std::string& kind) {
  return kind == "Storage" || kind == "StorageV2" || kind == "BlobStorage" ||
         kind == "BlockBlobStorage";
}

bool IsAzureStackEntity(SubscriptionType type) {
  return type == kAzureStackCommercial || type == kAzureStackADFS;
}

bool IsAzureStackADFSEntity(SubscriptionType type) { return type == kAzureStackADFS; }

configs::ClusterConfigProto::Vault::Type GetVaultTypeFromSubscriptionType(
    SubscriptionType type) {
  using Vault = configs::ClusterConfigProto::Vault;
  switch (type) {
    case kAzureGovCloud:
      return Vault::kAzureGovCloud;
    case kAzureCommercial:
      return Vault::kAzureStandard;
    case kAzureStackCommercial:
      return Vault::kAzureStackCommercial;
    default:
      return Vault::kAzureStackADFS;
  }
}

std::string GetDomainFromFQDN(const std::string& fqdn) {
  size_t start = 0;
  while (start <= fqdn.size()) {
    size_t end = fqdn.find('.', start);
    if (end == std::string::npos) end = fqdn.size();
    const std::string piece = Strip(fqdn.substr(start, end - start));
    if (!piece.empty()) return piece;
    start = end + 1;
  }
  return std::string();
}

bool IsRetryableCurlError(int error_type) {
  return error_type == base::ErrorProto::kRetry || error_type == base::ErrorProto::kTimeout ||
         error_type == base::ErrorProto::kTransportError;
}

int64_t GetRetryDelayMsecs(int n) {
  const int64_t max = FLAGS_azure_kavix_connector_max_retry_interval_msecs;
  const int64_t min = FLAGS_azure_kavix_connector_min_retry_interval_msecs;
  int64_t delay = FLAGS_azure_kavix_connector_backoff_retry_interval_msecs;
  // Doubling stops once past the cap, so large n cannot overflow.
  for (int i = 0; i < n && delay < max; ++i) delay *= 2;
  return std::max(std::min(delay, max), min);
}

int64_t ParseRetryAfterSecs(const std::string& value, int64_t now_wall_secs) {
  size_t b = value.find_first_not_of(" \t");
  if (b == std::string::npos) return -1;
  const size_t e = value.find_last_not_of(" \t");
  const std::string v = value.substr(b, e - b + 1);
  if (std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); })) {
    if (v.size() > 9) return -1;
    return std::stoll(v);
  }
  struct tm tm = {};
  const char* end = strptime(v.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return -1;
  return std::max<int64_t>(0, static_cast<int64_t>(timegm(&tm)) - now_wall_secs);
}

int ScaledWaitMsecs(int64_t msecs) {
  return cloud::ScaledWaitMsecs(msecs, FLAGS_kavix_azure_connector_wait_scale);
}

}  // namespace velantra::kavix::cloud::azure
