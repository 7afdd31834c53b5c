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

#include "configs/cluster_config.pb.h"
#include "open_util/net/ip6_address.h"

DECLARE_bool(is_running_as_system_service_container);
DECLARE_bool(should_use_node_ip);

namespace velantra::util::misc {

bool IsRunningAsSystemServiceContainer();
bool ShouldUseNodeIp();

// The service's enumeration name is resolved as "<name>.velantra-<name>",
// up to 123 times, one second apart after the second attempt.
std::shared_ptr<net::Ip6Address> ServiceIP(
    configs::ClusterConfigProto_Bulletin_ServiceName service_name);

namespace internal {
// ServiceIP with the resolver and the sleep replaced (for tests).
std::shared_ptr<net::Ip6Address> ServiceIP(
    configs::ClusterConfigProto_Bulletin_ServiceName service_name,
    const std::function<std::shared_ptr<net::Ip6Address>(const std::string&)>& resolve,
    const std::function<void()>& sleep_one_second);
}  // namespace internal

}  // namespace velantra::util::misc
