#pragma once

// Attaches an existing disk to a VM and, when asked, reads the VM back
// until the disk shows among its disks, a bounded number of times.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>
#include <json/json.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_bool(gcp_retry_all_errors_while_attach_disk);

namespace velantra::kavix::cloud::gcp {

class AttachDiskOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::AttachDiskParams;

  explicit AttachDiskOp(Params params);
  ~AttachDiskOp() override;

  // The attachDisk body; `prefix` is the project's Compute URL prefix.
  static Json::Value Body(const Params& params, const std::string& prefix);

 protected:
  void StartImpl() override;

 private:
  void AttachDisk();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CheckAttachDiskStatus();

  Params params_;
  int32_t confirmation_count_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
