/*
 * Confirms that the security group and then the subnet named in a cluster description can be
 * fetched in the cluster's region. The two queries run one after the other: StartImpl starts the
 * group query, and its callback either finishes with that query's error or calls FetchSubnetInfo,
 * whose callback finishes the operation. Only the success of the queries counts; the fetched
 * details are not looked at.
 */
#include "kavix/cloud/connectors/aws/ops/validate_cluster_firewall_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/get_security_group_info_op.h"
#include "kavix/cloud/connectors/aws/ops/get_subnet_info_op.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

// The base is initialized before params_, so the fields it reads are still in place when `params`
// is moved from.
ValidateClusterFirewallOp::ValidateClusterFirewallOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

ValidateClusterFirewallOp::~ValidateClusterFirewallOp() {
  // Both callbacks capture a bare `this` and must not run once the members are gone.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Unset protobuf messages read as defaults, so a description without AWS information yields empty
// ids here, and it is the group query that then fails.
const AWSCloudClusterInfo& ValidateClusterFirewallOp::Aws() const {
  return params_.cloud_cluster_info->provider_cluster_info().aws_cluster_info();
}

void ValidateClusterFirewallOp::StartImpl() {
  GetSecurityGroupInfoOp::Params p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.cloud_cluster_info->physical_location();
  p.security_group_id = Aws().security_group_id();
  auto op = std::make_shared<GetSecurityGroupInfoOp>(std::move(p));
  // Capturing `op` keeps the query alive until its error and detail have been read.
  std::function<void()> done = [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      error_ = op->error();
      error_detail_ = op->error_detail();
      LOG(ERROR) << "Failed to get the security groups details error: "
                 << base::Error::ToString(static_cast<ErrorProto::Type>(error_));
      Finish();
      return;
    }
    FetchSubnetInfo();
  };
  muter_.Wrap(&done);
  runner()->Wrap(&done, false, false, false);
  op->Start(std::move(done), true, op);
}

void ValidateClusterFirewallOp::FetchSubnetInfo() {
  GetSubnetInfoOp::Params p;
  p.context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.cloud_cluster_info->physical_location();
  p.subnet_id = Aws().vpn_subnet_id();
  auto op = std::make_shared<GetSubnetInfoOp>(std::move(p));
  std::function<void()> done = [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      error_ = op->error();
      error_detail_ = op->error_detail();
      LOG(ERROR) << "Failed to get subnet details error: "
                 << base::Error::ToString(static_cast<ErrorProto::Type>(error_));
      Finish();
      return;
    }
    LOG(INFO) << "Validation of Security Group and Subnet was successful.";
    Finish();
  };
  muter_.Wrap(&done);
  runner()->Wrap(&done, false, false, false);
  op->Start(std::move(done), true, op);
}

}  // namespace velantra::kavix::cloud::aws
