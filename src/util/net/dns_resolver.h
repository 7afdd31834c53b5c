#pragma once

// Host-name lookups. Failures give an empty result and a log line; nothing
// here throws or ends the process on a failed lookup. All calls block.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/net/ip6_address.h"

DECLARE_bool(ipv6_enabled);

namespace velantra::net {

class DnsResolver {
 public:
  using AddressPtr = std::shared_ptr<Ip6Address>;

  // The first address of `host`, or null. With `reinit_resolver_on_failure`
  // a failed lookup is tried once more after re-reading the resolver
  // configuration of the calling thread.
  static AddressPtr MaybeResolve(const std::string& host,
                                 bool reinit_resolver_on_failure);

  // All addresses of `host` in the resolver's order.
  static std::vector<AddressPtr> MayBeResolveAllIp(const std::string& host);

  // The hosts database through "getent hosts <host>" (no shell involved);
  // an address text is returned as it is.
  static std::vector<AddressPtr> MaybeResolveUsingGetent(const std::string& host);
};

}  // namespace velantra::net
