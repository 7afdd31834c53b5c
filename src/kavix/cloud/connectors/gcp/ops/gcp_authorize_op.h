#pragma once

// Authorises the Google Cloud command-line tools with a service account's
// key file: runs the account-activation command as a child process, logs
// what it prints, and ends with an outcome made from how the child ended.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_string(kavix_cloud_gcp_gcloud_auth_cmd);
DECLARE_string(kavix_cloud_gcp_gcloud_config_dir);

namespace velantra::kavix::cloud::gcp {

class GcpAuthorizeOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string key_file_path;
  };

  explicit GcpAuthorizeOp(Params params);
  ~GcpAuthorizeOp() override;

  // The shell line: the command flag as written (operator configuration),
  // "--key-file" and the key path quoted as one word.
  std::string CommandLine() const;

 protected:
  void StartImpl() override;

 private:
  void ChildEnded(int exit_status, bool exited, const std::string& return_code_text);

  const std::string key_file_path_;
};

}  // namespace velantra::kavix::cloud::gcp
