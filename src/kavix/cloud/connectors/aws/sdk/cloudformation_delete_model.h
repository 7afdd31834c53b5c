#pragma once

// CloudFormation DeleteStack of the client layer.

#include <string>

namespace Aws::CloudFormation::Model {

// Only the name is sent: no retained resources, role or request token.
struct DeleteStackRequest {
  std::string StackName;
};

// DeleteStack answers nothing but its request id.
struct DeleteStackResult {
  std::string RequestId;
};

// False, with `error` set, when the body is not a DeleteStack reply.
bool ParseDeleteStack(const std::string& xml, DeleteStackResult* out, std::string* error);

}  // namespace Aws::CloudFormation::Model
