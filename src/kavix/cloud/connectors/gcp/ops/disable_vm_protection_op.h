#pragma once

// Switches off the deletion protection of one VM instance; one request,
// its answer final.

#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

namespace velantra::kavix::cloud {
class CloudClusterInfo;
}  // namespace velantra::kavix::cloud

namespace velantra::kavix::cloud::gcp {

class DisableVMProtectionOp : public GcpMutationOp {
 public:
  struct Params : BaseParams {
    std::string vm_name;
    // Empty: the cluster's zone.
    std::string zone;
    // Empty: the credentials' project.
    std::string project_id;
    // Read only for an empty zone; kept alive by the caller.
    const CloudClusterInfo* cluster_info = nullptr;
  };

  explicit DisableVMProtectionOp(Params params);
  ~DisableVMProtectionOp() override;

  // The cluster's GCP zone and region ("" when the description has none).
  static std::string ClusterZone(const CloudClusterInfo* info);
  static std::string ClusterRegion(const CloudClusterInfo* info);

 protected:
  void StartImpl() override;

 private:
  void DisableVMProtection();
  void Replied(const Rpc& rpc);

  const Params params_;
  std::string zone_;
};

}  // namespace velantra::kavix::cloud::gcp
