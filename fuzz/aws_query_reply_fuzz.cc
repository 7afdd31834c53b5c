// Query-protocol replies (STS and the other query services): the error
// envelope and the AssumeRole reply readers must never fail, and a read
// AssumeRole reply always carries complete credentials.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Aws::Query::ParseXmlError(body, 403, nullptr);
  Aws::STS::AssumeRoleResult result;
  std::string error;
  if (Aws::STS::ParseAssumeRoleResult(body, &result, &error)) {
    const auto& c = result.Credentials;
    if (c.GetAWSAccessKeyId().empty() || c.GetAWSSecretKey().empty() ||
        c.GetSessionToken().empty()) {
      __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
