// A subnet's CIDR block and a role ARN come from outside: taking them apart
// never fails, and what is accepted has the form the operations rely on.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/ops/fetch_iam_role_policy_info_op.h"
#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_info_op.h"
#include "kavix/cloud/connectors/aws/ops/get_subnet_info_op.h"

namespace {

bool Dotted(const std::string& text) {
  in_addr a;
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace velantra::kavix::cloud::aws;
  SubnetCidr cidr;
  if (ParseSubnetCidr(text, &cidr) == SubnetCidrFault::kNone) {
    if (!Dotted(cidr.netmask) || !Dotted(cidr.gateway)) __builtin_trap();
  }
  std::string name;
  if (FetchIAMRolePolicyInfoOp::RoleNameOfArn(text, &name) &&
      (name.empty() || name.find('/') != std::string::npos)) {
    __builtin_trap();
  }
  FetchIAMUserInfoOp::GetUserName(text, &name);
  FetchIAMUserInfoOp::GetAccountId(text, &name);
  return 0;
}
