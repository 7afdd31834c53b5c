#pragma once

// Deletes one snapshot of a project and, unless --wait_until_snapshot_deletion
// is off, waits until it can no longer be found. A snapshot that is gone
// already counts as deleted.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_bool(wait_until_snapshot_deletion);
DECLARE_int32(kavix_cloud_gcp_snapshot_deletion_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class DeleteSnapshotOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::DeleteSnapshotParams;

  explicit DeleteSnapshotOp(Params params);
  ~DeleteSnapshotOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeleteSnapshot();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CheckSnapshotStatus();
  void Checked(int32_t type, const std::string& detail);

  Params params_;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
