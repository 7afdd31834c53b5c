#pragma once

// Creates the node VMs of a cluster, numbered from a first number, at most
// a flag's count at a time, each through CreateVMInstanceOp; node addresses
// from the description go to the VMs in number order. After a failure no
// further creation starts, and the operation ends, with the first error,
// once the creations in flight have ended: a rollback that follows then
// finds everything they made.

#include <cstdint>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_int32(kavix_cloud_gcp_max_vm_creation_reqs_in_parallel);

namespace velantra::kavix::cloud {
class CloudClusterInfo;
}  // namespace velantra::kavix::cloud

namespace velantra::kavix::cloud::gcp {

class BatchCreateVMInstancesOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Kept alive by the caller until the operation has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    int32_t start_instance_num = 1;
  };

  explicit BatchCreateVMInstancesOp(Params params);
  ~BatchCreateVMInstancesOp() override;

  // Most creations that were in flight at once, and how many were started.
  int32_t peak_in_flight() const { return peak_in_flight_; }
  int32_t started() const { return started_; }

 protected:
  void StartImpl() override;

 private:
  void CreateVMInstance(const std::string& node_ip, std::function<void(int32_t, std::string)> done);

  Params params_;
  int64_t num_vms_ = 0;
  std::vector<std::string> node_ip_vec_;
  int64_t next_instance_num_ = 0;
  bool failed_ = false;
  int32_t in_flight_ = 0;
  int32_t peak_in_flight_ = 0;
  int32_t started_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
