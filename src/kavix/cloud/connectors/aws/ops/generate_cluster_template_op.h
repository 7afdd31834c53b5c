#pragma once

// Writes a cluster's CloudFormation template: the installation's source
// template (or a running stack's template, for added VMs), the launch
// template with the cluster's required tags, optionally an SSM role with
// its instance profile, and each VM's resources, one VM at a time.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>
#include <json/json.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

DECLARE_string(velantra_aws_src_cloud_formation_template_file_path);
DECLARE_bool(velantra_aws_skip_external_target_registration);
DECLARE_string(velantra_aws_ssm_role_managed_policy_arn);

namespace velantra::kavix::cloud::aws {

class GenerateClusterTemplateOp : public AwsConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Read only; kept alive by the caller until the op has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    std::string cf_template_file_path;
    // The running stack's template when VMs are added; empty for a new one.
    std::shared_ptr<const Json::Value> existing_template;
    bool add_instance_profile = false;
  };

  explicit GenerateClusterTemplateOp(Params params);
  ~GenerateClusterTemplateOp() override;

 protected:
  void StartImpl() override;

 private:
  // Reads the existing template's VMs; false (finished) when it has none.
  bool TakeExistingTemplate();
  void AddInstanceProfile();
  std::string AddIAMRole();
  void GenerateRequiredTagsLaunchTemplate();
  void GenerateTemplateForNextVM();
  void VmGenerated(const std::shared_ptr<misc::BaseOp>& vm_op);
  void WriteTemplateFile();
  void Fail(const std::string& log_text);

  bool instance_profile_on() const {
    return params_.add_instance_profile && !FLAGS_velantra_aws_skip_external_target_registration;
  }
  const AWSCloudClusterInfo& aws() const {
    return params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
  }
  // "Outputs" -> "InstanceId" -> "Value" -> "Fn::Join".
  Json::Value& InstanceIdJoin() {
    return (*template_json_)["Outputs"]["InstanceId"]["Value"]["Fn::Join"];
  }
  void AppendInstanceRef(const std::string& vm_name);

  Params params_;
  std::shared_ptr<Json::Value> template_json_;
  std::vector<std::string> vm_ip_address_vec_;
  int32_t num_vms_generated_ = 0;
  std::string vm_name_;
  int32_t next_vm_id_ = 1;
  bool has_tags_ = false;
};

}  // namespace velantra::kavix::cloud::aws
