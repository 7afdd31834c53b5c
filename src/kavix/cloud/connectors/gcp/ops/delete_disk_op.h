#pragma once

// Deletes one persistent disk, zonal or regional, resending by a rule of
// its own, and (by flag) waits until the disk can no longer be found.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_bool(wait_until_disk_deletion);

namespace velantra::kavix::cloud::gcp {

class DeleteDiskOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::DeleteDiskParams;

  explicit DeleteDiskOp(Params params);
  ~DeleteDiskOp() override;

  // Whether a refused DELETE of `type` is resent: kRetry, kTimeout,
  // kInvalidRequest and kPermissionDenied are.
  static bool IsRetryableDeletionError(int32_t type);

 protected:
  void StartImpl() override;

 private:
  void DeleteDisk();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  bool ShouldRetryDeletion(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CheckDiskStatus();

  Params params_;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
