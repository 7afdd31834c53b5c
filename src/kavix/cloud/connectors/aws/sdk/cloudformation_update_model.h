/*
 * Plain values for checking a CloudFormation template and updating a stack, plus one reader per
 * reply body that fills a result or reports an error text. The structs hold nothing but strings
 * and string lists, so a fresh one starts out empty.
 */
#pragma once

// CloudFormation ValidateTemplate and UpdateStack of the client layer.

#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/cloudformation_model.h"

namespace Aws::CloudFormation::Model {

struct ValidateTemplateRequest {
  // CloudFormation takes a template either inline or by URL; nothing in the struct itself enforces
  // that choice.
  std::string TemplateBody;
  std::string TemplateURL;
};

struct ValidateTemplateResult {
  std::string Description;
  std::vector<std::string> Capabilities;
};

struct UpdateStackRequest {
  std::string StackName;
  std::string TemplateBody;
  std::string TemplateURL;
  std::vector<std::string> Capabilities;  // "CAPABILITY_NAMED_IAM", ...
};

struct UpdateStackResult {
  std::string StackId;
};

bool ParseValidateTemplate(const std::string& xml, ValidateTemplateResult* out,
                           std::string* error);
bool ParseUpdateStack(const std::string& xml, UpdateStackResult* out, std::string* error);

}  // namespace Aws::CloudFormation::Model
