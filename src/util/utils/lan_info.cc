/*
 * Two separate readers of a node's surroundings. ReadLinkLocalInterfaces folds the getifaddrs
 * entries into one record per interface and keeps those with a link-local address; GetLanInfo and
 * GetLanInfoForMacAddress take a fresh reading and pick one record, and of the two only GetLanInfo
 * waits for records to appear. GetOvfEnv runs the VM tools and hands their output to ParseOvfEnv,
 * which walks the XML into plain structs. Failures differ: the interface reader logs and returns
 * an empty list, GetLanInfo throws FatalStop, and the OVF functions return an Err.
 */
#include "util/utils/lan_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "util/utils/clock.h"
#include "util/utils/exec_utils.h"
#include "util/utils/net_probe.h"
#include "util/misc/xml_library.h"

DECLARE_int32(link_up_wait_attempts);
DECLARE_int32(link_up_wait_time_secs);

namespace velantra::utils {
namespace {

// The family must be AF_INET or AF_INET6, since anything but AF_INET is read as IPv6.
std::string AddressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof(buf));
  } else {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof(buf));
  }
  return buf;
}

int PrefixLength(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const unsigned char* b;
  size_t n;
  if (mask->sa_family == AF_INET) {
    b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else {
    b = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    n = 16;
  }
  int bits = 0;
  for (size_t i = 0; i < n; ++i) bits += __builtin_popcount(b[i]);
  return bits;
}

bool IsLinkLocal(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    return (a & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254.0.0/16
  }
  const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
  // Ten bits are the first byte and two bits of the second, so fe80 to febf match: 0xBF & 0xC0 is
  // 0x80, while fec0 gives 0xC0.
  return b[0] == 0xFE && (b[1] & 0xC0) == 0x80;  // fe80::/10
}

std::string FlagsText(unsigned flags) {
  // The text follows the order of this table, not that of the bits, and flags without a row are
  // left out.
  static constexpr std::pair<unsigned, const char*> kNames[] = {
      {IFF_UP, "up"}, {IFF_BROADCAST, "broadcast"}, {IFF_LOOPBACK, "loopback"},
      {IFF_POINTOPOINT, "pointtopoint"}, {IFF_MULTICAST, "multicast"}, {IFF_RUNNING, "running"}};
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out;
}

int InterfaceMtu(const std::string& name) {
  // The socket is only a handle for the ioctl and sends nothing. A failure here or in the ioctl
  // gives 0, the same as the record's default.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  ifreq req{};
  std::snprintf(req.ifr_name, sizeof(req.ifr_name), "%s", name.c_str());
  const int mtu = ::ioctl(fd, SIOCGIFMTU, &req) == 0 ? req.ifr_mtu : 0;
  ::close(fd);
  return mtu;
}

}  // namespace

bool IsInternalSwitchInterface(const std::string& name) {
  return name == "ovs-system" || name.starts_with("ovs-") || name.starts_with("vxlan_sys_") ||
         name.starts_with("genev_sys_") || name.starts_with("gre_sys") ||
         name.starts_with("stt_sys_");
}

std::vector<LanInterfaceInfo> ReadLinkLocalInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    LOG(WARNING) << "Failed to read the interfaces: " << std::strerror(errno);
    return {};
  }
  // Kernel order, by first appearance.
  std::vector<std::string> order;
  std::map<std::string, LanInterfaceInfo> by_name;
  std::map<std::string, bool> link_local;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || IsInternalSwitchInterface(a->ifa_name)) continue;
    const std::string name = a->ifa_name;
    // An interface comes up once per address, so name, index, flags and MTU are set only when the
    // name is new; later entries add to the same record.
    auto [it, fresh] = by_name.try_emplace(name);
    LanInterfaceInfo& info = it->second;
    if (fresh) {
      order.push_back(name);
      info.Name = name;
      info.Index = static_cast<int>(::if_nametoindex(a->ifa_name));
      info.Flags = FlagsText(a->ifa_flags);
      info.Mtu = InterfaceMtu(name);
    }
    // An entry may carry no address. Its interface is on record by now, but needs another entry to
    // count as link-local.
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen == 6) {
        // Six pairs of hex digits and five colons make 17 characters, plus the closing null.
        char mac[18];
        std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                      ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4],
                      ll->sll_addr[5]);
        info.MacAddress = mac;
      }
      continue;
    }
    if (family != AF_INET && family != AF_INET6) continue;
    const std::string addr = AddressText(a->ifa_addr);
    const std::string net = addr + "/" + std::to_string(PrefixLength(a->ifa_netmask));
    const bool local = IsLinkLocal(a->ifa_addr);
    // One link-local address is enough to keep the interface, and its other addresses are still
    // recorded below.
    if (local) link_local[name] = true;
    if (family == AF_INET) {
      info.IpAddresses.push_back(addr);
      info.IpNets.push_back(net);
      // The first link-local address listed is the one kept; later ones appear only in the address
      // lists.
      if (local && info.LinkLocalIpv4.empty()) info.LinkLocalIpv4 = addr;
    } else {
      info.Ip6Addresses.push_back(addr);
      info.Ip6Nets.push_back(net);
      if (local && info.LinkLocalIpv6.empty()) info.LinkLocalIpv6 = addr;
    }
  }
  ::freeifaddrs(list);
  std::vector<LanInterfaceInfo> out;
  for (const auto& name : order) {
    // operator[] yields false for a name that was never marked, so interfaces without a link-local
    // address drop out here.
    if (!link_local[name]) continue;
    LanInterfaceInfo info = std::move(by_name[name]);
    if (info.Name.starts_with("bond")) {
      BridgeMapping m = MapInterfaceNameToBridge(info.Name);
      // Only the name changes: index, MAC, flags and addresses stay those of the bond. If the
      // lookup fails or the bond has no bridge, it keeps its own name.
      if (!m.err && m.bridged) info.Name = m.bridge;
    }
    out.push_back(std::move(info));
  }
  return out;
}

LanInterfaceInfo GetLanInfo(const std::string& interface) {
  std::vector<LanInterfaceInfo> found = ReadLinkLocalInterfaces();
  // The first reading comes before any sleep, so 3 attempts of 2 seconds mean up to four readings
  // and 6 seconds of sleep.
  for (int attempt = 0; found.empty() && attempt < FLAGS_link_up_wait_attempts; ++attempt) {
    ProcessClock().SleepFor(Seconds(FLAGS_link_up_wait_time_secs));
    found = ReadLinkLocalInterfaces();
  }
  if (found.empty()) {
    LOG(ERROR) << "IPv6/IPv4 Link Local Unicast address not found";
    throw FatalStop("IPv6/IPv4 Link Local Unicast address not found");
  }
  for (auto& info : found) {
    // Names are compared after the bond mapping, so a bridged bond is found under its bridge's
    // name; asking for the bond itself falls through to the first record.
    if (info.Name == interface) return std::move(info);
  }
  return std::move(found.front());
}

std::optional<LanInterfaceInfo> GetLanInfoForMacAddress(const std::string& mac) {
  for (auto& info : ReadLinkLocalInterfaces()) {
    if (info.MacAddress == mac) return std::move(info);
  }
  return std::nullopt;
}

}  // namespace velantra::utils

namespace velantra::utils::ovf {
namespace {

// libxml2 keeps a declared prefix apart from the name, so "ve:Adapter" matches "Adapter".
bool Named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// An attribute by its local name, whatever its namespace.
std::string Attr(const xmlNode* n, const char* name) {
  for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
    if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
    xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
    // The string belongs to the caller, so it is copied before it is freed; null becomes empty
    // text.
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
  }
  // A missing attribute thus looks the same as an empty one.
  return "";
}

std::string Text(const xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}

}  // namespace

std::pair<Result, Err> ParseOvfEnv(const std::string& xml) {
  // No network, no entities, no DTD: the text comes from the VM's host.
  ::velantra::util::misc::XmlLibraryReady();
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "ovfenv.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return {{}, Err("Failed to parse the OVF environment: not XML")};
  // Text and Attr return copies, so the result outlives the document, which every return from here
  // on must free first.
  Result r;
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr || !Named(root, "Environment")) {
    xmlFreeDoc(doc);
    return {{}, Err("Failed to parse the OVF environment: no Environment element")};
  }
  for (const xmlNode* s = root->children; s != nullptr; s = s->next) {
    if (Named(s, "PlatformSection")) {
      for (const xmlNode* f = s->children; f != nullptr; f = f->next) {
        // A repeated element overwrites the earlier value, whereas properties and adapters add up
        // in document order.
        if (Named(f, "Kind")) r.PlatformSection.Kind = Text(f);
        if (Named(f, "Version")) r.PlatformSection.Version = Text(f);
        if (Named(f, "Vendor")) r.PlatformSection.Vendor = Text(f);
        if (Named(f, "Locale")) r.PlatformSection.Locale = Text(f);
      }
    } else if (Named(s, "PropertySection")) {
      for (const xmlNode* p = s->children; p != nullptr; p = p->next) {
        if (Named(p, "Property")) r.PropertySection.Properties.push_back({Attr(p, "key"), Attr(p, "value")});
      }
    } else if (Named(s, "EthernetAdapterSection")) {
      for (const xmlNode* a = s->children; a != nullptr; a = a->next) {
        if (Named(a, "Adapter")) {
          // The values fill MacAddr, Network and Unit in the order in which Adapter declares them.
          r.EthAdapterSection.Adapters.push_back(
              {Attr(a, "mac"), Attr(a, "network"), Attr(a, "unitNumber")});
        }
      }
    }
  }
  xmlFreeDoc(doc);
  return {std::move(r), {}};
}

}  // namespace velantra::utils::ovf

namespace velantra::utils {

std::pair<ovf::Result, Err> GetOvfEnv() {
  ExecResult run = Execute("/usr/bin/vmtoolsd", {"--cmd", "info-get guestinfo.ovfenv"});
  if (run.err) {
    LOG(WARNING) << "Failed to read the OVF environment: " << run.err.text();
    return {{}, run.err};
  }
  auto [result, err] = ovf::ParseOvfEnv(run.output);
  if (err) LOG(WARNING) << err.text();
  return {std::move(result), err};
}

}  // namespace velantra::utils
