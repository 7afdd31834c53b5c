/*
 * Asks EC2 for one security group by id and reports the result through error_. StartImpl gets the
 * region's client once; Send issues the request, and OnGroups takes the reply and either finishes
 * the op or queues Send again after a delay. A reply that succeeds but lacks the id ends as
 * kNonExistent.
 */
#include "kavix/cloud/connectors/aws/ops/get_security_group_info_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"

#include "kavix/base/error.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

GetSecurityGroupInfoOp::GetSecurityGroupInfoOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

GetSecurityGroupInfoOp::~GetSecurityGroupInfoOp() {
  // The reply handler and a queued retry both hold a bare this, so neither may run once the op is
  // gone.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

void GetSecurityGroupInfoOp::StartImpl() {
  ec2_client_ = GetEC2Client(params_.region);
  CHECK(ec2_client_);
  Send();
}

void GetSecurityGroupInfoOp::Send() {
  Aws::EC2::DescribeSecurityGroupsRequest request;
  request.GroupIds.push_back(params_.security_group_id);
  Aws::EC2::DescribeSecurityGroupsResponseReceivedHandler handler =
      [this](const Aws::EC2::EC2Client*, const Aws::EC2::DescribeSecurityGroupsRequest&,
             const Aws::EC2::DescribeSecurityGroupsOutcome& outcome) { OnGroups(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  ec2_client_->DescribeSecurityGroupsAsync(request, handler);
}

void GetSecurityGroupInfoOp::OnGroups(const Aws::EC2::DescribeSecurityGroupsOutcome& outcome) {
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    error_ = ConvertAwsServiceError(AwsErrorService::kEC2, error);
    LOG(ERROR) << "Invalid security group id: " << params_.security_group_id
               << " provided. Error: " << base::Error::ToString(error_)
               << ", message: " << error.GetMessage();
    error_detail_ = error.GetMessage();
    // A throttled or dropped lookup is asked again, as every connector
    // call is; a refusal ends it.
    if (ShouldRetry()) {
      progress_reporter_("Retrying DescribeSecurityGroups");
      // The wait is a delayed task on the runner, so no thread is blocked; the delay follows from
      // the retry count.
      std::function<void()> again = [this] { Send(); };
      muter_.Wrap(&again);
      runner()->Add(std::move(again), static_cast<int>(GetRetryDelayMsecs(num_retries_)));
      return;
    }
    Finish();
    return;
  }
  num_retries_ = 0;
  // The match is exact: a group listed as "SG-0A1B2C3D" does not answer for "sg-0a1b2c3d". An
  // empty list falls through to kNonExistent.
  for (const auto& group : outcome.GetResult().SecurityGroups) {
    if (group.GroupId == params_.security_group_id) {
      LOG(INFO) << "Found Security Group: " << params_.security_group_id;
      Finish();
      return;
    }
  }
  error_ = ErrorProto::kNonExistent;
  error_detail_ = "Invalid security group id: " + params_.security_group_id;
  LOG(ERROR) << error_detail_;
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
