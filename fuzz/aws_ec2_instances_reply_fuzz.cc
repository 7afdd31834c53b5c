// EC2 DescribeInstances replies are outside input: the reader reads or
// refuses with a reason, whatever the body, and what it reads converts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/aws/ops/fetch_instances_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Aws::EC2::DescribeInstancesResult result;
  std::string error;
  if (!Aws::EC2::ParseDescribeInstances(body, &result, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  velantra::kavix::cloud::aws::AwsConnectorInterface::FetchInstancesParams params;
  params.skip_fleet_instances = size % 2 == 0;
  params.skip_terminated_instances = size % 3 == 0;
  for (const auto& r : result.Reservations) {
    for (const auto& i : r.Instances) {
      (void)velantra::kavix::cloud::aws::FetchInstancesOp::ToInstance(i, params);
    }
  }
  return 0;
}
