// VMs, VM listings and NIC replies are outside input: reading them into
// their messages must never fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "util/base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  namespace az = velantra::kavix::cloud::azure;
  az::VMInfo vm;
  velantra::JsonUtil::JsonStringToProto(text, &vm);
  az::ListVMInfo list;
  velantra::JsonUtil::JsonStringToProto(text, &list);
  az::GetSpecificNicAddressResponse nic;
  velantra::JsonUtil::JsonStringToProto(text, &nic);
  az::VMEntitiesResponse entities;
  velantra::JsonUtil::JsonStringToProto(text, &entities);
  az::VMOptionsResponse sizes;
  velantra::JsonUtil::JsonStringToProto(text, &sizes);
  return 0;
}
