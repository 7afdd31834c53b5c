// EC2 replies are outside input: the DescribeInstanceStatus reader and the
// <Response><Errors> reader must never fail, whatever the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Aws::EC2::DescribeInstanceStatusResult result;
  std::string error;
  if (!Aws::EC2::ParseDescribeInstanceStatus(body, &result, &error) && error.empty()) {
    __builtin_trap();
  }
  const auto e = Aws::Query::ParseXmlError(body, 400, &Aws::EC2::EC2ErrorForCode);
  if (e.GetExceptionName().empty() && e.GetMessage().empty()) __builtin_trap();
  return 0;
}
