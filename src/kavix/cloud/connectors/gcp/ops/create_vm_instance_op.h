#pragma once

// Creates one cluster node VM and follows it until it runs: the node
// address checked against the reserved ones, one SSD and the configured
// HDDs, a wait for the disks, the instance insert (sent once), reads of the
// instance itself until RUNNING (up to a deadline), and, for a node given no
// address, its assigned address reserved as static.

#include <cstdint>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>
#include <json/value.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

DECLARE_bool(kavix_cloud_gcp_cluster_manager_use_external_nat);
DECLARE_bool(kavix_cloud_gcp_cluster_manager_use_static_internal_ip);
DECLARE_bool(kavix_cloud_gcp_cluster_manager_add_cluster_metadata);

namespace velantra::kavix::cloud {
class CloudClusterInfo;
}  // namespace velantra::kavix::cloud

namespace velantra::kavix::cloud::gcp {

inline constexpr char kClusterNameMetadataKey[] = "velantra-cluster-name";
inline constexpr char kInstanceNumMetadataKey[] = "instance-num";

class CreateVMInstanceOp : public GcpMutationOp {
 public:
  struct Params : BaseParams {
    std::string instance_name;
    // Kept alive by the caller.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    // Empty: the service picks one.
    std::string node_ip;
    int32_t instance_num = 0;
  };

  explicit CreateVMInstanceOp(Params params);
  ~CreateVMInstanceOp() override;

  // The boot disk of an insert: a standard persistent disk made from
  // `source_image`, deleted with the VM.
  static Json::Value BootDisk(const std::string& device_name, const std::string& source_image,
                              const std::string& zone);

  // Reads of the instance made while following it.
  int32_t status_reads() const { return status_reads_; }

 protected:
  void StartImpl() override;

 private:
  void Fail(int32_t type, std::string detail);
  void CheckIpAddress();
  void CreateSSD();
  void CreateHDDs();
  void StartDisk(const std::string& name, bool ssd, std::function<void(int32_t, std::string)> done);
  void WaitForDisksCreation();
  void CreateVM();
  Json::Value InsertBody() const;
  void AddDataDisk(const std::string& disk_name, Json::Value* body) const;
  void CheckVMStatus();
  void StatusRead(const Rpc& rpc);
  void PollAgain(const std::string& text);
  void PromoteEphemeralIpToStaticIp(const std::string& address);

  Params params_;
  std::string image_name_;
  std::string network_name_;
  std::string subnetwork_name_;
  std::string network_project_;
  std::string machine_type_;
  std::string region_;
  std::string zone_;
  std::string replica_zone_;
  int32_t num_pending_hdds_ = 0;
  std::vector<std::string> disk_names_;
  bool deletion_protection_ = false;
  int64_t deadline_usecs_ = 0;
  int32_t status_reads_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
