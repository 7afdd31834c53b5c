#pragma once

// EC2 StartInstances and StopInstances (2016-11-15) as plain values, and
// the reader of their reply bodies.

#include <string>
#include <vector>

namespace Aws::EC2::Model {

struct InstanceStateChange {
  std::string InstanceId;
  std::string CurrentState;   // "pending", "stopping", ...
  std::string PreviousState;
};

struct InstanceStateChangeRequest {
  std::vector<std::string> InstanceIds;
};

struct InstanceStateChangeResult {
  std::vector<InstanceStateChange> Instances;
};

using StartInstancesRequest = InstanceStateChangeRequest;
using StopInstancesRequest = InstanceStateChangeRequest;
using StartInstancesResult = InstanceStateChangeResult;
using StopInstancesResult = InstanceStateChangeResult;

// Reads a StartInstances or StopInstances reply body (`action` names which);
// false, with `error` set, when it is not one.
bool ParseInstanceStateChange(const std::string& action, const std::string& xml,
                              InstanceStateChangeResult* out, std::string* error);

}  // namespace Aws::EC2::Model
