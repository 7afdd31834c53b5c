// The instance metadata service's credentials document and JSON 1.1 error
// replies are outside input: their readers must never fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_credentials_chain.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Aws::Auth::AWSCredentials credentials;
  std::string error;
  if (!Aws::Auth::InstanceProfileCredentialsProvider::ParseCredentials(body, &credentials,
                                                                       &error) &&
      error.empty()) {
    __builtin_trap();
  }
  Aws::Utils::Json::ParseJsonError(body, 400, nullptr);
  return 0;
}
