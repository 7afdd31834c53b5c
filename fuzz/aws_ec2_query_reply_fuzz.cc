// EC2 subnet, security group, volume and volume attribute replies are
// outside input: each reader reads or refuses with a reason, whatever the
// body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"

namespace {

template <typename Result>
void Read(bool (*parse)(const std::string&, Result*, std::string*), const std::string& body) {
  Result result;
  std::string error;
  if (!parse(body, &result, &error) && error.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Read(&Aws::EC2::ParseDescribeSubnets, body);
  Read(&Aws::EC2::ParseDescribeSecurityGroups, body);
  Read(&Aws::EC2::ParseDescribeVolumes, body);
  Read(&Aws::EC2::ParseDescribeVolumeAttribute, body);
  return 0;
}
