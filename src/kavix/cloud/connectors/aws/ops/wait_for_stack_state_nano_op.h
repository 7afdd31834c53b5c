#pragma once

// Waits until a stack creation, update or deletion that the caller started
// has ended, polling the stack's status.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

DECLARE_int32(velantra_aws_stack_status_retry_interval_msecs);
DECLARE_int64(velantra_aws_stack_status_wait_timeout_secs);

namespace velantra::kavix::cloud::aws {

class WaitForStackStateNanoOp : public StackCallOp {
 public:
  enum DesiredState : int32_t {
    kCreateComplete = 0,
    kDeleteComplete = 1,
    kUpdateComplete = 2,
  };

  struct Params : BaseParams {
    std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client;  // required
    std::string stack_name;                                                // required
    DesiredState desired_state = kCreateComplete;
  };

  explicit WaitForStackStateNanoOp(Params params);
  ~WaitForStackStateNanoOp() override;

 protected:
  void StartImpl() override;

 private:
  using StackStatus = Aws::CloudFormation::Model::StackStatus;
  using Outcome = Aws::CloudFormation::CloudFormationClient::Outcome<
      Aws::CloudFormation::Model::DescribeStacksResult>;

  void GetStackStatus();
  void Polled(const Outcome& outcome);
  void HandleCreateStatus(StackStatus status);
  void HandleDeleteStatus(StackStatus status);
  void HandleUpdateStatus(StackStatus status);
  // Polls again after the interval, reporting `waiting_text` with the
  // elapsed seconds; finishes with kTimeout past the deadline.
  void PollAgain(const char* waiting_text);
  void Fail(base::ErrorProto::Type type, const std::string& detail);
  int64_t ElapsedSecs() const;

  Params params_;
};

}  // namespace velantra::kavix::cloud::aws
