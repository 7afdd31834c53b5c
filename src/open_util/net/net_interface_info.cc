/*
 * Folds the system's list of interface addresses, which has one entry per address, into one record
 * per interface name, and answers address queries from that map. GetInterfaceMap() keeps the
 * latest map in a process-wide state behind a spin lock and hands out shared pointers, so a
 * reader's map stays alive after a reload replaces it. The two live-address queries force a
 * reload; IsAddressOnSameNode() tries the cached map first.
 */
#include "open_util/net/net_interface_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstdio>
#include <mutex>

#include <glog/logging.h>

#include "open_util/thread/spin_lock.h"

namespace velantra::net {

namespace {

// The lock guards the pointer only. The map is const once published here, so readers walk it
// without the lock.
struct InternalState {
  thread::SpinLock lock{""};
  std::shared_ptr<const NetInterfaceInfo::InterfaceMap> map;
};

InternalState* State() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // being destroyed at exit.
  static InternalState* const internal_state = new InternalState();
  return internal_state;
}

// Counts the set bits of all 16 mask bytes: ffff:ffff:: gives 32, and a null mask gives 0. The
// argument must be an IPv6 socket address, which the AF_INET6 branch ensures.
int PrefixLength(const sockaddr* netmask) {
  if (netmask == nullptr) return 0;
  const auto* m = reinterpret_cast<const sockaddr_in6*>(netmask);
  int bits = 0;
  for (unsigned char b : m->sin6_addr.s6_addr) bits += std::popcount(b);
  return bits;
}

bool IsGlobal6(const Ip6Address& a) {
  return a != Ip6Address() && !a.IsV6LoopbackAddress() && !a.IsLinkLocalAddress();
}

std::shared_ptr<const NetInterfaceInfo::InterfaceMap> Reload() {
  ifaddrs* addrs = nullptr;
  PCHECK(getifaddrs(&addrs) == 0) << "getifaddrs(&addrs) == 0";
  auto map = NetInterfaceInfo::BuildInterfaceMap(addrs);
  // Freeing is possible at this point because the map holds its own names and address values and
  // no pointers into the list.
  freeifaddrs(addrs);
  return map;
}

}  // namespace

Ip4Address NetInterfaceInfo::Interface::GetGlobalIpv4Address() const {
  return ip4_address.IsLoopbackAddress() ? Ip4Address() : ip4_address;
}

// Each qualifying address overwrites the one before, so the last in the list is returned, or the
// zero address when none qualifies.
Ip6Address NetInterfaceInfo::Interface::GetGlobalIpv6Address() const {
  Ip6Address result;
  for (const auto& [addr, prefix] : ip6_addresses) {
    if (IsGlobal6(addr)) result = addr;
  }
  return result;
}

std::vector<Ip6Address> NetInterfaceInfo::Interface::GetAllGlobalIpv6Addresses() const {
  std::vector<Ip6Address> out;
  for (const auto& [addr, prefix] : ip6_addresses) {
    if (IsGlobal6(addr)) out.push_back(addr);
  }
  return out;
}

std::shared_ptr<NetInterfaceInfo::InterfaceMap> NetInterfaceInfo::BuildInterfaceMap(
    const ifaddrs* list) {
  auto map = std::make_shared<InterfaceMap>();
  std::unordered_map<std::string, std::shared_ptr<Interface>> building;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_name == nullptr) continue;
    // The first entry for a name creates a null pointer here, filled in below. Later entries for
    // that name add to the same record, and one without an address still leaves its interface in
    // the map.
    auto& rec = building[ifa->ifa_name];
    if (!rec) {
      rec = std::make_shared<Interface>();
      rec->flags = static_cast<uint16_t>(ifa->ifa_flags);
    }
    if (ifa->ifa_addr == nullptr) continue;
    switch (ifa->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        if (!(rec->flags & IFF_LOOPBACK)) {
          // Six two-digit bytes, five colons and the terminating NUL make 18.
          char buf[18];
          snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                   ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                   ll->sll_addr[5]);
          rec->mac_address = buf;
        }
        rec->index = ll->sll_ifindex;
        break;
      }
      case AF_INET: {
        rec->ip4_address =
            Ip4Address(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr);
        if (ifa->ifa_netmask != nullptr) {
          rec->ip4_netmask =
              Ip4Address(reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr);
        }
        if (ifa->ifa_broadaddr != nullptr) {
          rec->ip4_broadcast_address =
              Ip4Address(reinterpret_cast<const sockaddr_in*>(ifa->ifa_broadaddr)->sin_addr);
        }
        break;
      }
      case AF_INET6: {
        Ip6Address a(reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr);
        // Dropped before storing, so no record lists a link-local address and
        // GetLiveIp6Addresses() cannot return one.
        if (a.IsLinkLocalAddress()) break;
        rec->ip6_addresses.emplace_back(std::move(a), PrefixLength(ifa->ifa_netmask));
        break;
      }
      default:
        break;
    }
  }
  for (auto& [name, rec] : building) map->emplace(name, std::move(rec));
  return map;
}

std::shared_ptr<const NetInterfaceInfo::InterfaceMap> NetInterfaceInfo::GetInterfaceMap(
    bool use_cache) {
  InternalState* s = State();
  thread::ScopedSpinLocker locker(&s->lock);
  // Runs with the lock held, so callers that arrive during the first load wait and then share its
  // map. A failing getifaddrs() ends the process.
  if (!use_cache || !s->map) s->map = Reload();
  return s->map;
}

std::vector<Ip4Address> NetInterfaceInfo::GetLiveIp4Addresses(
    const std::string& subnet_ip4_addr, const std::string& subnet_ip4_netmask,
    bool include_loopback, bool include_labels) {
  std::vector<Ip4Address> out;
  if (!subnet_ip4_addr.empty() && subnet_ip4_netmask.empty()) {
    LOG(ERROR) << "Subnet " << subnet_ip4_addr << " given without a netmask";
    return out;
  }
  auto map = GetInterfaceMap(false);
  out.reserve(map->size());
  for (const auto& [name, rec] : *map) {
    if (!(rec->flags & IFF_UP) || rec->ip4_address.addr() == 0) continue;
    if (!include_loopback && rec->ip4_address.IsLoopbackAddress()) continue;
    // A colon in the name marks an address label such as "eth0:1".
    if (!include_labels && name.find(':') != std::string::npos) continue;
    if (name.find("virbr") != std::string::npos || name.find("docker") != std::string::npos) {
      continue;
    }
    if (!subnet_ip4_addr.empty() &&
        !rec->ip4_address.IsEqual(subnet_ip4_addr, subnet_ip4_netmask)) {
      continue;
    }
    out.push_back(rec->ip4_address);
  }
  return out;
}

std::vector<Ip6Address> NetInterfaceInfo::GetLiveIp6Addresses(
    const std::string& subnet_ip6_addr, int subnet_bits, bool include_loopback) {
  std::vector<Ip6Address> out;
  // IsEqual() treats a prefix of 0 or less as a match for everything, so without this test the
  // subnet filter would let each address through.
  if (!subnet_ip6_addr.empty() && subnet_bits < 1) {
    LOG(ERROR) << "Subnet " << subnet_ip6_addr << " given with " << subnet_bits << " bits";
    return out;
  }
  auto map = GetInterfaceMap(false);
  out.reserve(map->size());
  for (const auto& [name, rec] : *map) {
    if (!(rec->flags & IFF_UP)) continue;
    for (const auto& [addr, prefix] : rec->ip6_addresses) {
      if (!include_loopback && addr.IsV6LoopbackAddress()) continue;
      if (!subnet_ip6_addr.empty() && !addr.IsEqual(subnet_ip6_addr, subnet_bits)) continue;
      out.push_back(addr);
    }
  }
  return out;
}

bool NetInterfaceInfo::IsAddressOnSameNode(Ip6Address addr) {
  if (addr.IsLoopbackAddress()) return true;
  // An interface without an address reports the zero address; the zero
  // address itself is nobody's.
  if (addr == Ip6Address() || addr == Ip6Address(Ip4Address())) return false;
  // A match in the cached map avoids a system call. On a miss the map is reloaded once, since the
  // address may have been added after the cache was filled, so a negative answer costs a reload.
  for (bool use_cache : {true, false}) {
    auto map = GetInterfaceMap(use_cache);
    for (const auto& [name, rec] : *map) {
      if (name.find(':') != std::string::npos) continue;
      // Mapped and compatible addresses are compared as IPv4, because the records keep IPv4 apart
      // from IPv6. The mask of all ones asks for an exact match and reads the same in either byte
      // order.
      if (addr.IsV6Address()) {
        if (addr.IsEqual(rec->GetGlobalIpv6Address(), 128)) return true;
      } else if (addr.Ip4Addr().IsEqual(rec->GetGlobalIpv4Address(),
                                        Ip4Address(0xffffffffu))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace velantra::net
