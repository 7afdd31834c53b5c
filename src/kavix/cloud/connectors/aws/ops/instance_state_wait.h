#pragma once

// Waiting, without blocking a thread, until an EC2 instance reaches a state:
// a chain of DescribeInstanceStatus polls on the operation's runner, one
// --aws_connector_retry_interval_msecs apart, that ends in one call of the
// caller's done callback (never, once the operation is gone).

#include <cstdint>
#include <functional>
#include <string>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_model.h"
#include "open_util/misc/base_op.h"

namespace velantra::kavix::cloud::aws {

// What the wait reads and changes of the operation that waits; all of it is
// touched on the operation's runner only.
struct InstanceWaitOp {
  // Runner, callback muter, tracer and clock (the context's, else the wall
  // clock).
  misc::BaseOp* op = nullptr;
  int32_t* num_retries = nullptr;
  const bool* wait_for_status_checks = nullptr;
  const bool* enforce_pending_wait_timeout = nullptr;
  const std::function<void(std::string)>* progress_reporter = nullptr;
  // The operation's error record.
  int32_t* error_type = nullptr;
  std::string* error_detail = nullptr;
};

using InstanceWaitDone = std::function<void(base::Error)>;

// Starts the wait at the current time and makes its first poll.
void WaitForInstanceState(const InstanceWaitOp& op, const Aws::EC2::EC2Client* client,
                          const std::string& instance_id,
                          Aws::EC2::Model::InstanceStateName target, InstanceWaitDone done);

// One poll of a wait that began at `start_secs`.
void WaitForInstanceStateHelper(const InstanceWaitOp& op, const Aws::EC2::EC2Client* client,
                                const std::string& instance_id,
                                Aws::EC2::Model::InstanceStateName target, InstanceWaitDone done,
                                int64_t start_secs);

}  // namespace velantra::kavix::cloud::aws
