// CloudFormation DescribeStacks and ListStackResources replies: the readers
// must never fail on any body, a refused body always says why, and a read
// stack's status is one the status names give back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/cloudformation_model.h"

namespace Model = Aws::CloudFormation::Model;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string error;
  Model::DescribeStacksResult stacks;
  if (Model::ParseDescribeStacks(body, &stacks, &error)) {
    for (const auto& s : stacks.Stacks) {
      if (s.StackName.empty()) __builtin_trap();
      const std::string name = Model::StackStatusMapper::GetNameForStackStatus(s.StackStatus);
      if (Model::StackStatusMapper::GetStackStatusForName(name) != s.StackStatus) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  error.clear();
  Model::ListStackResourcesResult resources;
  if (!Model::ParseListStackResources(body, &resources, &error) && error.empty()) {
    __builtin_trap();
  }
  return 0;
}
