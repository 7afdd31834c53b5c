#pragma once

// CloudFormation CreateStack of the client layer.

#include <optional>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/cloudformation_model.h"

namespace Aws::CloudFormation::Model {

// Only what cluster creation sends: no parameters, rollback settings,
// role, notifications or request token.
struct CreateStackRequest {
  std::string StackName;
  std::string TemplateBody;
  std::string TemplateURL;
  std::vector<std::string> Capabilities;  // "CAPABILITY_NAMED_IAM", ...
  // Unset: no Tags sent; set but empty: the stack gets none either.
  std::optional<std::vector<Tag>> Tags;
};

struct CreateStackResult {
  std::string StackId;
};

// False, with `error` set, when the body is not a CreateStack reply.
bool ParseCreateStack(const std::string& xml, CreateStackResult* out, std::string* error);

}  // namespace Aws::CloudFormation::Model
