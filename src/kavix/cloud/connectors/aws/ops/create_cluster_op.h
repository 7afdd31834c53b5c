#pragma once

// Creates a whole cluster on AWS: validates the firewall and the subnet,
// makes sure the stack name is free, writes the CloudFormation template,
// creates the stack and waits for it and its instances, checks that this
// machine reaches a node, has the cluster formed by the cluster-creator
// program and, for the two largest layouts, registers the external target
// and enables cloud tiering. A failure rolls nothing back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

DECLARE_bool(velantra_aws_skip_cloud_formation_stack_creation);
DECLARE_bool(velantra_aws_skip_cluster_creation);
DECLARE_bool(check_connectivity_between_setup_vm_and_cluster_instance);
DECLARE_bool(velantra_aws_skip_network_firewall_validation);
DECLARE_bool(velantra_aws_skip_cloud_formation_template_creation);
DECLARE_int64(velantra_aws_cloud_formation_template_manual_edit_wait_secs);
DECLARE_string(velantra_aws_ping_path);
DECLARE_int64(velantra_aws_connectivity_check_timeout_secs);

namespace velantra::kavix::cloud::aws {

class CreateClusterOp : public StackCallOp {
 public:
  struct Params : BaseParams {
    // Read only; kept alive by the caller until the op has finished.
    const CloudClusterInfo* cloud_cluster_info = nullptr;
  };

  explicit CreateClusterOp(Params params);
  ~CreateClusterOp() override;

 protected:
  void StartImpl() override;

 private:
  void GetSubnetInfo();
  void CheckIfStackExists();
  void GenerateCloudFormationTemplate();
  void CreateCloudFormationStack();
  void SendCreateStack(const std::string& body);
  void WaitForStackCreationToComplete();
  void WaitForInstancesToBeRunning();
  void CheckConnectivityBetweenSetupVMAndClusterInstance();
  void IssueClusterCreateRequest();
  void DescribeAWSCFStack();
  void IssueRegisterTargetRequest();
  void IssueEnableCloudTierRequest();

  // Starts `child` (held until its done callback has run) and calls `done`
  // with it on the runner; `long_running` children refresh this op's id.
  void RunChild(std::shared_ptr<AwsConnectorBaseOp> child, bool long_running,
                std::function<void(AwsConnectorBaseOp&)> done);
  // Copies the child's error, logs `line` and finishes; false when the
  // child succeeded.
  bool ChildFailed(const AwsConnectorBaseOp& child, const std::string& line);
  void Fail(base::ErrorProto::Type type, const std::string& detail);
  // Tells the operator what a failed creation leaves behind, then finishes.
  void FinishFailed();
  // The base parameters of a child: this op's contexts and reporter.
  template <typename P>
  P ChildParams() const {
    P p;
    p.context = params_.context;
    p.connector_context = params_.connector_context;
    p.progress_reporter = params_.progress_reporter;
    return p;
  }
  const AWSCloudClusterInfo& aws() const {
    return params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
  }

  Params params_;
  std::string cf_template_file_path_;
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client_;
  std::string subnet_ip_;
  std::string subnet_mask_;
  std::string subnet_gateway_;
  std::string instance_id_;
  // A CreateStack that got no answer may have been taken: a resend that
  // then finds the name in use is our own stack.
  bool create_stack_unanswered_ = false;
  // What a failure leaves: the file this op wrote, the stack it had made.
  bool template_written_ = false;
  bool stack_accepted_ = false;
  // The running child; released on the runner once its done callback ran.
  std::shared_ptr<misc::BaseOp> child_;
};

}  // namespace velantra::kavix::cloud::aws
