#pragma once

// The CloudFormation resources of one cluster VM: its instance, network
// interface, SSD volume and HDD volumes, by logical name. Sends nothing to
// AWS and writes no file.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>
#include <json/json.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

DECLARE_string(velantra_aws_root_volume_device_name);
DECLARE_string(velantra_aws_root_volume_type);
DECLARE_int32(velantra_aws_root_volume_provisioned_iops);

namespace velantra::kavix::cloud::aws {

class GenerateVMTemplateOp : public AwsConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Read only; must carry provider_cluster_info.aws_cluster_info.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    std::string vm_name;
    std::string ip_address;
  };

  // The device letters "b" (SSD) to "z" leave room for this many HDDs.
  static constexpr int kMaxHddsPerVm = 24;

  explicit GenerateVMTemplateOp(Params params);
  ~GenerateVMTemplateOp() override;

  const std::unordered_map<std::string, Json::Value>& resource_map() const {
    return resource_map_;
  }

 protected:
  void StartImpl() override;

 private:
  // Why the description cannot make a VM; empty when it can.
  std::string CheckDescription() const;
  std::string AddVolume(const std::string& volume_type, int32_t index, int64_t size_gb,
                        int64_t provisioned_iops);
  std::string AddNetworkInterface();
  void AddEC2Instance(const std::string& ssd_volume_name,
                      const std::vector<std::string>& hdd_volume_name_vec,
                      const std::string& nic_name);
  static Json::Value GetReferenceJson(const std::string& name);

  const AWSCloudClusterInfo& aws() const {
    return params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
  }

  Params params_;
  std::unordered_map<std::string, Json::Value> resource_map_;
};

}  // namespace velantra::kavix::cloud::aws
