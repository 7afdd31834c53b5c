// Subnet validation and conversion on random address and mask text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <glog/logging.h>

#include "configs/converters/converters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('/');
  velantra::configs::ClusterConfigProto::Subnet subnet;
  subnet.set_ip(text.substr(0, cut));
  if (cut != std::string::npos) {
    const std::string mask = text.substr(cut + 1);
    if (!mask.empty() && mask.size() < 4 && mask.find_first_not_of("0123456789") == std::string::npos) {
      subnet.set_netmask_bits(std::stoi(mask));
    } else {
      subnet.set_netmask_ip4(mask);
    }
  }
  auto [network, err] = velantra::configs::converters::ConvertSubnetProtoToSubnet(&subnet);
  // A network comes with no error, an error with no network.
  if (network.has_value() == !err.ok()) __builtin_trap();
  (void)velantra::configs::converters::ConvertSubnetProtoToNetworkConfigSubnet(&subnet);
  (void)velantra::utils::ValidateSubnet(text, text, "fuzz");
  return 0;
}
