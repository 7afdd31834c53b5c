// Replies and outputs the cluster creation reads come from outside: the
// address prefix, the key server id in a command's output, and the NIC and
// network listings. None may crash or loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/azure/ops/create_velantra_cluster_op.h"
#include "kavix/cloud/connectors/azure/ops/get_deployment_op.h"
#include "kavix/cloud/connectors/azure/ops/validate_params_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "util/base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace az = velantra::kavix::cloud::azure;
  std::string gateway, mask, condition;
  if (az::GetDeploymentOp::ParseAddressPrefix(text, &gateway, &mask, &condition)) {
    if (gateway.empty() || mask.empty()) __builtin_trap();
  } else if (condition.empty()) {
    __builtin_trap();
  }
  (void)az::CreateVelantraClusterOp::FetchKMSId(text);
  az::GetNicAddressResponse nics;
  if (velantra::JsonUtil::JsonStringToProto(text, &nics)) {
    std::vector<std::string> seen;
    (void)az::ValidateParamsOp::FindAddressInUse(nics, {"127.0.0.10", ""}, &seen);
  }
  az::GetVirtualNetworkInfoResponse vnet;
  velantra::JsonUtil::JsonStringToProto(text, &vnet);
  return 0;
}
