// IAM replies and the policy documents in them, and KMS ListAliases
// replies, are outside input: the readers read or refuse with a reason, and
// the document decoder never writes more than it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"

namespace {

void Decode(const std::string& encoded) {
  std::string decoded;
  if (Aws::IAM::DecodePolicyDocument(encoded, &decoded) && decoded.size() > encoded.size()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kActions[] = {"GetUser",          "ListGroupsForUser",
                                         "ListUserPolicies", "GetUserPolicy",
                                         "GetPolicy",        "GetPolicyVersion",
                                         "ListAttachedRolePolicies"};
  const char* action = kActions[data[0] % (sizeof(kActions) / sizeof(kActions[0]))];
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Aws::IAM::IamResult result;
  std::string error;
  if (Aws::IAM::ParseIamReply(action, body, &result, &error)) {
    for (const auto& [name, value] : result.Fields) Decode(value);
  } else if (error.empty()) {
    __builtin_trap();
  }
  Decode(body);
  Aws::KMS::ListAliasesResult aliases;
  error.clear();
  if (!Aws::KMS::ParseListAliases(body, &aliases, &error) && error.empty()) __builtin_trap();
  return 0;
}
