/*
 * Turns host names into Ip6Address objects, either through getaddrinfo or by running getent as a
 * child process. The two getaddrinfo paths share Hints for the query and FromEntry for converting
 * results. Failed lookups are logged and come back as a null pointer or an empty list, so callers
 * must check for those.
 */
#include "util/net/dns_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "util/misc/subprocess.h"

DEFINE_bool(ipv6_enabled, true, "Flag to enable IPv6.");

namespace velantra::net {
namespace {

addrinfo Hints() {
  addrinfo hints = {};
  // Turning the flag off limits getaddrinfo to IPv4. It is read on each call, so a change applies
  // to the next lookup.
  hints.ai_family = FLAGS_ipv6_enabled ? AF_UNSPEC : AF_INET;
  // Without a fixed socket type getaddrinfo would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  return hints;
}

std::shared_ptr<Ip6Address> FromEntry(const addrinfo* entry) {
  // Any family other than AF_INET is read as sockaddr_in6, so entries must be IPv4 or IPv6. The
  // IPv4 value is passed on in network byte order.
  if (entry->ai_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    return std::make_shared<Ip6Address>(
        static_cast<uint32_t>(sin->sin_addr.s_addr));
  }
  const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
  return std::make_shared<Ip6Address>(sin6->sin6_addr);
}

}  // namespace

DnsResolver::AddressPtr DnsResolver::MaybeResolve(
    const std::string& host, bool reinit_resolver_on_failure) {
  const addrinfo hints = Hints();
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  // A long-running process may hold outdated resolver settings, so the caller can ask for one
  // reload and one more try.
  if (rc != 0 && reinit_resolver_on_failure) {
    // The thread's own resolver state: reading the configuration afresh
    // does not disturb lookups on other threads.
    if (_res.options & RES_INIT) {
      // Releases what the old state holds, such as open sockets, before res_ninit fills it again.
      res_nclose(&_res);
      _res.options &= ~RES_INIT;
    }
    if (res_ninit(&_res) != 0) {
      PLOG(WARNING) << "res_ninit failed while resolving " << host;
      return nullptr;
    }
    // Overwrites rc, so the check below judges the second attempt.
    rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  }
  if (rc != 0) {
    PLOG(WARNING) << "getaddrinfo for " << host
                  << " failed with error: " << gai_strerror(rc);
    return nullptr;
  }
  CHECK(result->ai_family == AF_INET || (result->ai_family == AF_INET6))
      << "Unsupported address family";
  // Only the first entry is used. It is converted before the list is freed, because it points into
  // that list.
  AddressPtr address = FromEntry(result);
  freeaddrinfo(result);
  VLOG(1) << "Got ip address of " << host << " " << address->ToString();
  return address;
}

std::vector<DnsResolver::AddressPtr> DnsResolver::MayBeResolveAllIp(
    const std::string& host) {
  std::vector<AddressPtr> addresses;
  const addrinfo hints = Hints();
  addrinfo* servinfo = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &servinfo);
  if (rc != 0) {
    LOG(WARNING) << "getaddrinfo for " << host
                 << " failed with error: " << gai_strerror(rc);
    return addresses;
  }
  CHECK(servinfo->ai_family == AF_INET || (servinfo->ai_family == AF_INET6))
      << "Unsupported address family";
  // Keeps the order in which getaddrinfo returned the entries.
  for (const addrinfo* entry = servinfo; entry != nullptr; entry = entry->ai_next) {
    addresses.push_back(FromEntry(entry));
    VLOG(1) << "Got ip address of " << host << " "
            << addresses.back()->ToString();
  }
  freeaddrinfo(servinfo);
  return addresses;
}

std::vector<DnsResolver::AddressPtr> DnsResolver::MaybeResolveUsingGetent(
    const std::string& host) {
  std::vector<AddressPtr> addresses;
  // A literal address needs no lookup, so no child process is started for it.
  if (auto parsed = Ip6Address::Parse(host)) {
    addresses.push_back(std::make_shared<Ip6Address>(std::move(*parsed)));
    return addresses;
  }
  // "--" keeps a name that begins with '-' from being read as an option.
  const std::vector<std::string> argv = {"getent", "hosts", "--", host};
  LOG(INFO) << "Executing command: " << Join(argv, " ", false);
  Subprocess proc(argv, Subprocess::Options().pipeStdout().pipeStderr().usePath());
  // Both pipes are drained before wait; a child blocked on a full pipe would never exit.
  const auto [out, err] = proc.communicate();
  const ProcessReturnCode rc = proc.wait();
  // A child that did not exit normally, for example one killed by a signal, counts as -1 and takes
  // the failure path.
  const int status = rc.state() == ProcessReturnCode::EXITED ? rc.exitStatus() : -1;
  if (status != 0) {
    LOG(ERROR) << "Failed to resolve hostname: " << host
               << "with error: " << status << " & Error message: " << err << " "
               << out;
    return addresses;
  }
  std::string first_fields;
  for (const std::string& line : Split(out, "\n", false, false)) {
    const std::vector<std::string> fields = Split(line, " \t", false, true);
    if (fields.empty()) continue;
    first_fields += fields[0];
    first_fields += '\n';
  }
  for (const std::string& piece : Split(first_fields, "\n", true, true)) {
    auto parsed = Ip6Address::Parse(piece);
    // One bad entry does not discard the others, but the list can end up empty even though getent
    // succeeded.
    if (!parsed) {
      LOG(WARNING) << "Skipping unparsable address " << piece << " of " << host;
      continue;
    }
    LOG(INFO) << host << " resolves to IP: " << piece;
    addresses.push_back(std::make_shared<Ip6Address>(std::move(*parsed)));
  }
  return addresses;
}

}  // namespace velantra::net
