#pragma once

// Uploads a local VHD image into a blob by running the outside upload tool
// (flag kavix_cloud_azure_vhd_utils_cmd) as a child process; its output is
// only logged, its exit status decides the outcome. Failed runs that may
// pass on a second try are run again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"

DECLARE_string(kavix_cloud_azure_vhd_utils_cmd);
DECLARE_int32(kavix_cloud_azure_num_concurrent_upload_vhd_segments);
DECLARE_int32(kavix_cloud_azure_vhd_upload_timeout_secs);

namespace velantra::util::misc {
class SubprocessOp;
}

namespace velantra::kavix::cloud::azure {

class UploadVHDFileOp : public AzureConnectorBaseOp {
 public:
  // Stands for the account key in logged command lines.
  static constexpr const char* kKeyMask = "<masked>";

  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string resource_group_name;
    std::string storage_account_name;
    std::string storage_access_key;
    std::string storage_container_name;
    std::string local_vhd_path;
    std::string blob_name;
  };

  explicit UploadVHDFileOp(Params params);
  ~UploadVHDFileOp() override;

  // The tool's argument words, program first.
  std::vector<std::string> BuildArgv() const;
  // The same words joined by blanks, the key masked.
  std::string DisplayCommand(const std::vector<std::string>& argv) const;
  int32_t attempts() const { return attempts_; }

 protected:
  void StartImpl() override;

 private:
  void AttemptDone(const std::shared_ptr<util::misc::SubprocessOp>& sub, int32_t attempt);
  void TimeOut(const std::weak_ptr<util::misc::SubprocessOp>& sub, int32_t attempt);

  const std::string storage_account_name_;
  const std::string storage_access_key_;
  const std::string storage_container_name_;
  const std::string local_vhd_path_;
  const std::string blob_name_;
  const std::string proxy_host_;
  const int64_t proxy_port_;
  int32_t attempts_ = 0;
  // The attempt the time-out has ended.
  int32_t timed_out_attempt_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
