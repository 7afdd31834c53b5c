/*
 * Declares the operation and the two flags that set its poll interval and time limit. A caller
 * fills Params, whose start_instances picks the direction for the whole run. The private methods
 * are the steps of one asynchronous chain, and the members below them carry state from step to
 * step.
 */
#pragma once

// Starts or stops every EC2 instance of a stack and waits until each one
// runs with both status checks ok, or is stopped.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

DECLARE_int32(kavix_cloud_aws_instance_status_check_interval_msecs);
DECLARE_int64(kavix_cloud_aws_instance_state_update_timeout_secs);

namespace velantra::kavix::cloud::aws {

class UpdateStackInstanceStateOp : public StackCallOp {
 public:
  struct Params : BaseParams {
    std::string region;      // required
    std::string stack_name;  // required
    bool start_instances = true;
  };

  explicit UpdateStackInstanceStateOp(Params params);
  ~UpdateStackInstanceStateOp() override;

 protected:
  void StartImpl() override;

 private:
  void Listed(const std::shared_ptr<misc::BaseOp>& listing);
  void StartInstances();
  void StopInstances();
  void ChangeState(bool start);
  void WaitForDesiredState();
  void Polled(const Aws::EC2::DescribeInstanceStatusOutcome& outcome);
  // Converts the error with the EC2 mapping and hands it to RetryOrFinish(); again must restart
  // the step that failed.
  void Failed(const Aws::Client::AWSError& error, const std::string& detail,
              std::function<void()> again) {
    RetryOrFinish(ConvertAwsServiceError(AwsErrorService::kEC2, error), detail, std::move(again));
  }
  int64_t ElapsedSecs() const;

  Params params_;
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client_;
  std::shared_ptr<Aws::EC2::EC2Client> ec2_client_;
  // Null until the listing has succeeded.
  std::shared_ptr<std::vector<std::string>> instance_ids_;
  // Filled once the state change is accepted; the operation succeeds when a poll leaves it empty.
  std::unordered_set<std::string> pending_instance_ids_;
};

}  // namespace velantra::kavix::cloud::aws
