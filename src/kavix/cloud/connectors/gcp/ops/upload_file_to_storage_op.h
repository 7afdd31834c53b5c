#pragma once

// Copies one local file into a Cloud Storage bucket by running the copy
// command of the storage tool (flag kavix_cloud_gcp_gsutil_copy_cmd) as a
// child process; its output is only logged, its exit status decides the
// outcome. A run past the time-out is killed with its process group.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_string(kavix_cloud_gcp_gsutil_copy_cmd);
DECLARE_int32(kavix_cloud_gcp_gsutil_timeout_secs);

namespace velantra::util::misc {
class SubprocessOp;
}

namespace velantra::kavix::cloud::gcp {

class UploadFileToStorageOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::UploadFileToStorageParams;

  explicit UploadFileToStorageOp(Params params);
  ~UploadFileToStorageOp() override;

  // The child's argv: bash running the command with the path and the
  // destination as its positional parameters, never as shell text.
  std::vector<std::string> BuildArgv() const;

 protected:
  void StartImpl() override;

 private:
  void ChildDone(const std::shared_ptr<util::misc::SubprocessOp>& child);
  void TimeOut(const std::weak_ptr<util::misc::SubprocessOp>& child);

  const Params params_;
  bool timed_out_ = false;
  int64_t timeout_id_ = -1;
};

}  // namespace velantra::kavix::cloud::gcp
