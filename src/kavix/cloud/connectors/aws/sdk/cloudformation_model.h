#pragma once

// CloudFormation model types of the client layer (query protocol,
// 2010-05-15) as plain values, and the readers of their reply bodies.

#include <string>
#include <vector>

namespace Aws::CloudFormation::Model {

// The numbers are the client layer's enumeration values that status texts
// print.
enum class StackStatus {
  NOT_SET = 0,
  CREATE_IN_PROGRESS = 1,
  CREATE_FAILED = 2,
  CREATE_COMPLETE = 3,
  ROLLBACK_IN_PROGRESS = 4,
  ROLLBACK_FAILED = 5,
  ROLLBACK_COMPLETE = 6,
  DELETE_IN_PROGRESS = 7,
  DELETE_FAILED = 8,
  DELETE_COMPLETE = 9,
  UPDATE_IN_PROGRESS = 10,
  UPDATE_COMPLETE_CLEANUP_IN_PROGRESS = 11,
  UPDATE_COMPLETE = 12,
  UPDATE_ROLLBACK_IN_PROGRESS = 13,
  UPDATE_ROLLBACK_FAILED = 14,
  UPDATE_ROLLBACK_COMPLETE_CLEANUP_IN_PROGRESS = 15,
  UPDATE_ROLLBACK_COMPLETE = 16,
  REVIEW_IN_PROGRESS = 17,
  IMPORT_IN_PROGRESS = 18,
  IMPORT_COMPLETE = 19,
  IMPORT_ROLLBACK_IN_PROGRESS = 20,
  IMPORT_ROLLBACK_FAILED = 21,
  IMPORT_ROLLBACK_COMPLETE = 22,
  UPDATE_FAILED = 23,
};

namespace StackStatusMapper {
// The wire name; NOT_SET has none.
std::string GetNameForStackStatus(StackStatus status);
// NOT_SET for a name the service does not use.
StackStatus GetStackStatusForName(const std::string& name);
}  // namespace StackStatusMapper

struct Output {
  std::string OutputKey;
  std::string OutputValue;
  std::string Description;
  std::string ExportName;
};

struct Parameter {
  std::string ParameterKey;
  std::string ParameterValue;
};

struct Tag {
  std::string Key;
  std::string Value;
};

struct Stack {
  std::string StackId;
  std::string StackName;
  std::string Description;
  Model::StackStatus StackStatus = Model::StackStatus::NOT_SET;
  std::string StackStatusReason;
  std::string CreationTime;  // ISO 8601, as sent
  std::string LastUpdatedTime;
  std::vector<Parameter> Parameters;
  std::vector<Output> Outputs;
  std::vector<Tag> Tags;
};

struct DescribeStacksRequest {
  std::string StackName;
  std::string NextToken;
};

struct DescribeStacksResult {
  std::vector<Stack> Stacks;
  std::string NextToken;
};

struct GetTemplateRequest {
  std::string StackName;
};

struct GetTemplateResult {
  std::string TemplateBody;
};

struct StackResourceSummary {
  std::string LogicalResourceId;
  std::string PhysicalResourceId;
  std::string ResourceType;
  std::string ResourceStatus;
  std::string ResourceStatusReason;
  std::string LastUpdatedTimestamp;
};

struct ListStackResourcesRequest {
  std::string StackName;
  std::string NextToken;
};

struct ListStackResourcesResult {
  std::vector<StackResourceSummary> StackResourceSummaries;
  std::string NextToken;
};

// Each reads its action's reply body; false, with `error` set, when the
// body is not one.
bool ParseDescribeStacks(const std::string& xml, DescribeStacksResult* out, std::string* error);
bool ParseGetTemplate(const std::string& xml, GetTemplateResult* out, std::string* error);
bool ParseListStackResources(const std::string& xml, ListStackResourcesResult* out,
                             std::string* error);

}  // namespace Aws::CloudFormation::Model
