// IAM policy documents are outside input: the judge grants or refuses,
// and the action matcher agrees with itself on exact names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/ops/validate_cluster_create_op.h"

using velantra::kavix::cloud::aws::ValidateClusterCreateOp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto type = ValidateClusterCreateOp::Judge({text}, "/nonexistent/permissions.json", false);
  if (type != velantra::kavix::base::ErrorProto::kNoError &&
      type != velantra::kavix::base::ErrorProto::kInvalidRequest) {
    __builtin_trap();
  }
  const size_t cut = text.find('\n');
  const std::string pattern = text.substr(0, cut);
  const std::string action = cut == std::string::npos ? pattern : text.substr(cut + 1);
  ValidateClusterCreateOp::ActionMatches(pattern, action);
  // A name without wildcards matches itself.
  if (pattern.find_first_of("*?") == std::string::npos &&
      !ValidateClusterCreateOp::ActionMatches(pattern, pattern)) {
    __builtin_trap();
  }
  return 0;
}
