#pragma once

// The Azure connector's fixed rules: storage host names and blob URLs,
// resource names, subscription-type tests, retry rules and waits.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "configs/cluster_config.pb.h"
#include "kavix/cloud/base/credentials.pb.h"

DECLARE_int64(azure_kavix_connector_backoff_retry_interval_msecs);
DECLARE_int64(azure_kavix_connector_min_retry_interval_msecs);
DECLARE_int64(azure_kavix_connector_max_retry_interval_msecs);
DECLARE_string(kavix_cloud_azure_public_storage_endpoint_suffix);
DECLARE_string(kavix_cloud_azure_gov_storage_endpoint_suffix);
DECLARE_double(kavix_azure_connector_wait_scale);

namespace velantra::kavix::cloud::azure {

class AzureConnectorContext;

std::string GetStorageServiceUrlSuffix(SubscriptionType type, const std::string& region,
                                       const std::string& domain);
std::string GetStorageServiceUrlSuffix(const std::shared_ptr<AzureConnectorContext>& context);

// "https://<account>.blob.<suffix>/<container>/<blob>", unescaped.
std::string AzureBlobPath(const std::string& account, const std::string& container,
                          const std::string& blob,
                          const std::shared_ptr<AzureConnectorContext>& context);

std::string GetResourceGroupName(int index, int count, const std::string& base_name);
// prefix + name + "ssd" + b + a.
std::string GetSSDStorageAccountName(int a, int b, const std::string& prefix,
                                     const std::string& name);
bool ValidStorageAccountName(const std::string& name, int max_length);
std::string GetClonedVMNicName(const std::string& vm_name);
bool IsValidManagedDiskSKU(const std::string& name);
bool IsValidStorageAccountType(const std::string& kind);
bool IsAzureStackEntity(SubscriptionType type);
bool IsAzureStackADFSEntity(SubscriptionType type);
configs::ClusterConfigProto::Vault::Type GetVaultTypeFromSubscriptionType(SubscriptionType type);
// The first non-empty label of a host name.
std::string GetDomainFromFQDN(const std::string& fqdn);
// kRetry, kTimeout and kTransportError.
bool IsRetryableCurlError(int error_type);
// max(min(backoff * 2^n, max), min).
int64_t GetRetryDelayMsecs(int n);

// Seconds a Retry-After value asks for: delta-seconds or an HTTP date
// (less `now_wall_secs`, at least 0); -1 when it is neither.
int64_t ParseRetryAfterSecs(const std::string& value, int64_t now_wall_secs);

// Every wait of the Azure operations passes here: the delay scaled by
// --kavix_azure_connector_wait_scale, clamped to what a runner takes.
int ScaledWaitMsecs(int64_t msecs);

}  // namespace velantra::kavix::cloud::azure

// Time-outs of the Azure requests (defined with the facade).
DECLARE_int32(kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
DECLARE_int32(kavix_cloud_azure_access_token_http_connection_timeout_msecs);
DECLARE_string(kavix_cloud_azure_public_arm_endpoint);
DECLARE_string(kavix_cloud_azure_gov_arm_endpoint);
