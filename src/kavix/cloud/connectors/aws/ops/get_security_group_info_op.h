/*
 * Looks up the group asynchronously and gives the answer as the op's error: none when it is found,
 * kNonExistent when it is not. Send and OnGroups form a loop, since a failure worth retrying sends
 * the request again.
 */
#pragma once

// Whether one EC2 security group, named by its id, exists in a region.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class GetSecurityGroupInfoOp : public AwsConnectorBaseOp {
 public:
  // The tests fill this by position, so the order of the fields matters.
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    int64_t reserved = -1;
    std::function<void(std::string)> progress_reporter;
    std::string region;
    std::string security_group_id;
  };

  explicit GetSecurityGroupInfoOp(Params params);
  ~GetSecurityGroupInfoOp() override;

 protected:
  void StartImpl() override;

 private:
  void Send();
  void OnGroups(const Aws::EC2::DescribeSecurityGroupsOutcome& outcome);

  Params params_;
  std::shared_ptr<Aws::EC2::EC2Client> ec2_client_;
};

}  // namespace velantra::kavix::cloud::aws
