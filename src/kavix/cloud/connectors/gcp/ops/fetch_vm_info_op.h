#pragma once

// Reads one VM instance into the connector's VMInfo record, local SSDs
// left out, and completes every disk with its type, size and replica zones
// from the disk resource (a few disk reads at a time).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_int32(brevast_gcp_connector_max_fetch_disk_info_reqs_in_parallel);

namespace velantra::kavix::cloud {
class DiskInfo;
}  // namespace velantra::kavix::cloud

namespace velantra::kavix::cloud::gcp {

class VMInfo;

class FetchVMInfoOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::FetchVMInfoParams;

  explicit FetchVMInfoOp(Params params);

  // A read of one instance on behalf of the operation of `base`, with a
  // new result holder.
  static Params Query(const GcpConnectorInterface::BaseParams& base, const std::string& zone,
                      const std::string& project_id, const std::string& instance_name);
  ~FetchVMInfoOp() override;

  // The connector's record of a read instance, before the disk reads.
  static std::shared_ptr<GcpConnectorInterface::VMInfo> ToRecord(const VMInfo& vm);

 protected:
  void StartImpl() override;

 private:
  void FetchVMInfo();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void FetchDisksInfo();
  void StartNextDiskQueries();
  void DiskQueried(size_t index, int32_t type, const std::string& detail,
                   std::shared_ptr<DiskInfo> disk);
  void PopulateDiskInfo();

  Params params_;
  std::shared_ptr<GcpConnectorInterface::VMInfo> vm_info_;
  // One slot per disk record, filled as its query ends.
  std::vector<std::shared_ptr<DiskInfo>> disk_infos_;
  size_t next_disk_ = 0;
  int32_t in_flight_ = 0;
  int32_t num_pending_disk_queries_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
