#pragma once

// Forms the storage cluster on freshly created node VMs: runs the GCP
// cluster-creator program with the cluster's parameters as its argument
// words and turns its end into the operation's error.

#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_op.h"

DECLARE_string(velantra_gcp_cloud_cluster_creator_bin_path);
DECLARE_string(wait_cluster_creation_timeout_minutes);
DECLARE_string(wait_node_reachable_timeout_seconds);
DECLARE_bool(velantra_gcp_disable_rollback_cluster_create_on_failure);

namespace velantra::kavix::cloud::gcp {

class IssueClusterCreateRequestOp : public GcpClusterProgramOp {
 public:
  struct Params : BaseParams {
    // Read only; kept alive by the caller until the op has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    std::vector<std::string> node_ips;
    std::string subnet_mask;
    std::string subnet_gateway;
  };

  explicit IssueClusterCreateRequestOp(Params params);
  ~IssueClusterCreateRequestOp() override;

  // The creator's argument words, the program first.
  static std::vector<std::string> CommandLine(const Params& params, const std::string& password);

 protected:
  void StartImpl() override;

 private:
  void Completed(int32_t type, std::string detail);

  Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
