#pragma once

// Removes what a cluster deployment left in the cloud, one step after the
// other: the cluster's node VMs, then (by flag) the custom image the nodes
// were made from, then (by flag) the raw image object that image was built
// from. The first failed step ends it; what was deleted stays deleted, and
// a second run completes the rest.

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_bool(kavix_cloud_gcp_cluster_delete_custom_image);
DECLARE_bool(kavix_cloud_gcp_cluster_delete_compressed_raw_image_object);

namespace velantra::kavix::cloud::gcp {

class DestroyClusterOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Kept alive by the caller until the operation has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  explicit DestroyClusterOp(Params params);
  ~DestroyClusterOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeleteVMs();
  void DeleteCustomImage();
  void DeleteImageFile();
  void Trace(const char* step);
  const GoogleCloudClusterInfo& gcp() const;

  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
