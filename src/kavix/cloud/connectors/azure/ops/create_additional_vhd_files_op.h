#pragma once

// Creates the cluster's further SSD storage accounts with their container
// and has Azure copy the VHD blob of account 0 into each, server side.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

// Storage account g.k of a cluster: prefix, suffix, "ssd", then g and k in
// decimal, each padded to its width so that no two (g, k) share a name.
std::string ClusterStorageAccountName(int32_t g, int32_t k, int32_t g_width, int32_t k_width,
                                      const std::string& prefix, const std::string& suffix);
// Digits of the largest index below `count` (at least 1).
int32_t IndexWidth(int32_t count);

class CreateAdditionalVHDFilesOp : public NetworkOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string cluster_name;
    std::string src_storage_account_name;
    std::string storage_container_name;
    std::string src_blob_name;
    int32_t num_additional_storage_accounts = 0;
    std::string location;
    int32_t num_storage_accounts_per_resource_group = 1;
    int32_t num_resource_groups = 1;
    std::string storage_account_prefix;
    std::string unique_suffix;
  };

  explicit CreateAdditionalVHDFilesOp(Params params);
  ~CreateAdditionalVHDFilesOp() override;

  // Account i (1..N) and its resource group.
  std::string AccountName(int32_t i) const;
  std::string AccountGroup(int32_t i) const;
  // The source blob as a SAS names it ("/blob/<account>/<container>/<blob>"),
  // and the expiry of the SAS of a copy step started at `now_usecs`.
  std::string SourceBlobResource() const;
  static std::string SourceSasExpiry(int64_t now_usecs);

 protected:
  void StartImpl() override;

 private:
  // Starts one sub-operation per account; `next` runs after the last
  // success, `failure_line` is reported at the first failure.
  using Starter = std::function<void(int32_t i, std::function<void(misc::BaseOp*)> done)>;
  void FanOut(const char* failure_line, Starter start,
              std::function<void(int32_t i, misc::BaseOp* op)> each, std::function<void()> next);
  void CreateStorageAccounts();
  void FindStorageKeys();
  void CreateStorageContainers();
  void CopyVHDFiles();

  const Params params_;
  std::string sas_token_;
  std::unordered_map<std::string, std::string> storage_access_token_map_;
};

}  // namespace velantra::kavix::cloud::azure
