#pragma once

// Detaches a disk from a VM by its device name and, when asked, reads the
// VM back until the device is gone, a bounded number of times.

#include <cstdint>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class DetachDiskOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::DetachDiskParams;

  explicit DetachDiskOp(Params params);
  ~DetachDiskOp() override;

  static std::string DetachUrl(const std::string& prefix, const Params& params);

 protected:
  void StartImpl() override;

 private:
  void DetachDisk();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CheckDetachDiskStatus();

  Params params_;
  int32_t status_check_count_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
