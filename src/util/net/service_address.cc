/*
 * Picks the address of a service in a fixed order of cases: HOST_IP if node addresses are asked
 * for, else ::1 outside a container, else a name lookup with retries. The node flag is tested
 * first, so it also wins inside a container. The public ServiceIP passes the real resolver and a
 * real sleep to the internal one, which holds the logic. A lookup that never succeeds is fatal, so
 * callers get no null pointer back.
 */
#include "util/net/service_address.h"

#include <unistd.h>

#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/net/dns_resolver.h"

DEFINE_bool(is_running_as_system_service_container, false,
            "If Set to true, it denotes current process is running as an app.");
DEFINE_bool(should_use_node_ip, false,
            "If Set to true, current process uses node ip instead of ServiceIP.");

namespace velantra::util::misc {

bool IsRunningAsSystemServiceContainer() {
  return FLAGS_is_running_as_system_service_container;
}

bool ShouldUseNodeIp() { return FLAGS_should_use_node_ip; }

namespace internal {

std::shared_ptr<net::Ip6Address> ServiceIP(
    configs::ClusterConfigProto_Bulletin_ServiceName service_name,
    const std::function<std::shared_ptr<net::Ip6Address>(const std::string&)>& resolve,
    const std::function<void()>& sleep_one_second) {
  if (ShouldUseNodeIp()) {
    const char* host_ip = getenv("HOST_IP");
    if (host_ip == nullptr) LOG(FATAL) << "HOST_IP is not set";
    return std::make_shared<net::Ip6Address>(host_ip);
  }
  if (!IsRunningAsSystemServiceContainer()) {
    return std::make_shared<net::Ip6Address>("::1");
  }
  const std::string& name =
      configs::ClusterConfigProto_Bulletin_ServiceName_Name(service_name);
  const std::string host = name + ".velantra-" + name;
  constexpr int kAttempts = 123;
  std::shared_ptr<net::Ip6Address> svc_ip_addr;
  // Attempts 0 and 1 run back to back; attempts 2 to 122 each sleep first, which makes at most 121
  // sleeps. The loop ends on the first non-null answer.
  for (int attempt = 0; attempt < kAttempts && !svc_ip_addr; ++attempt) {
    if (attempt >= 2) sleep_one_second();
    svc_ip_addr = resolve(host);
  }
  CHECK(svc_ip_addr) << "Unable to resolve " << host;
  LOG(INFO) << "Service " << static_cast<int>(service_name) << " resolved to "
            << svc_ip_addr->IpAddrStr(false);
  return svc_ip_addr;
}

}  // namespace internal

std::shared_ptr<net::Ip6Address> ServiceIP(
    configs::ClusterConfigProto_Bulletin_ServiceName service_name) {
  return internal::ServiceIP(
      service_name,
      [](const std::string& host) {
        return net::DnsResolver::MaybeResolve(host, false);
      },
      [] { sleep(1); });
}

}  // namespace velantra::util::misc
