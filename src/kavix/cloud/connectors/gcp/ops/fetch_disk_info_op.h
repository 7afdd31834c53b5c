#pragma once

// Reads one persistent disk, zonal or regional, into a DiskInfo record.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

// The longest wait of the disk operations for a disk to reach a state or
// to go (creation, deletion, the listing wait).
DECLARE_int32(kavix_cloud_gcp_disk_wait_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class FetchDiskInfoOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::FetchDiskInfoParams;

  explicit FetchDiskInfoOp(Params params);

  // A query of one disk on behalf of the operation of `base`, with a new
  // result holder.
  static Params Query(const GcpConnectorInterface::BaseParams& base, const std::string& zone,
                      const std::string& region, const std::string& disk_name,
                      const std::string& project_id);
  ~FetchDiskInfoOp() override;

  // The request's URL: regional when `region` is set.
  static std::string DiskUrl(const std::string& prefix, const std::string& zone,
                             const std::string& region, const std::string& disk_name);

 protected:
  void StartImpl() override;

 private:
  void FetchDiskInfo();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  Params params_;
  bool is_regional_ = false;
};

}  // namespace velantra::kavix::cloud::gcp
