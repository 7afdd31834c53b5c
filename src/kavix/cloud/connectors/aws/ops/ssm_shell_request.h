#pragma once

// What the requests that run management-CLI lines on one node share: the
// send of the lines as one AWS-RunShellScript invocation, and the polls of
// that invocation until it ends or a deadline passes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/aws_connector_interface.h"
#include "open_util/misc/base_op.h"

namespace velantra::kavix::cloud::aws::ssm_internal {

// The node and the contexts its child operations run with.
struct ShellTarget {
  std::shared_ptr<const misc::BaseOp::Context> op_context;
  std::shared_ptr<ConnectorContext> connector_context;
  std::function<void(std::string)> progress_reporter;
  std::string region;
  std::string instance_id;
};

// Sends `lines`; `done` runs on `op`'s runner, never once `op` is gone,
// with the send's error type and detail and the command id.
void SendShellLines(misc::BaseOp* op, const ShellTarget& target, std::vector<std::string> lines,
                    std::function<void(int32_t type, const std::string& detail,
                                       const std::string& command_id)>
                        done);

// Reads the invocation every --velantra_aws_ssm_poll_interval_msecs
// (scaled) while it is pending or in progress; `done` runs as above with
// the final type (kTimeout once waits beyond `deadline_secs` would be
// needed) and the last outcome read.
void PollShellCommand(
    misc::BaseOp* op, const ShellTarget& target, const std::string& command_id,
    int64_t deadline_secs,
    std::function<void(int32_t type, const AwsConnectorInterface::SSMGetCommandOutcomeResult&)>
        done);

}  // namespace velantra::kavix::cloud::aws::ssm_internal
