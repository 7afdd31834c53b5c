#pragma once

// Where a service of this node listens: the loopback address for ordinary
// processes, the node address from HOST_IP when asked, and a per-service
// host name inside a system-service container. For services only: the
// lookup may block for about two minutes and ends the process when the name
// never resolves.

#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>
#include <google/protobuf/generated_enum_reflection.h>

#include "open_util/net/ip6_address.h"

DECLARE_bool(is_running_as_system_service_container);
DECLARE_bool(should_use_node_ip);

namespace velantra::util::misc {

bool IsRunningAsSystemServiceContainer();
bool ShouldUseNodeIp();

// `service_number` with its enumeration name `service_name`: the name is
// resolved as "<name>.velantra-<name>", up to 123 times, one second apart
// after the second attempt.
std::shared_ptr<net::Ip6Address> ServiceIPByName(int service_number,
                                                 const std::string& service_name);

// For a value of the cluster's service-name enumeration.
template <typename ServiceName>
std::shared_ptr<net::Ip6Address> ServiceIP(ServiceName service) {
  const auto* value =
      google::protobuf::GetEnumDescriptor<ServiceName>()->FindValueByNumber(service);
  return ServiceIPByName(static_cast<int>(service),
                         value == nullptr ? std::string() : value->name());
}

namespace internal {
// ServiceIPByName with the resolver and the sleep replaced (for tests).
std::shared_ptr<net::Ip6Address> ServiceIPByName(
    int service_number, const std::string& service_name,
    const std::function<std::shared_ptr<net::Ip6Address>(const std::string&)>& resolve,
    const std::function<void()>& sleep_one_second);
}  // namespace internal

}  // namespace velantra::util::misc
