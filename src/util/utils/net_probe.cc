/*
 * Parses and checks IP addresses, masks and subnets, maps bond interfaces to bridge names, and
 * probes the network by running command-line tools and reading their text. A subnet check goes in
 * stages: the address, then the mask as a number or in dotted form, then both joined as one CIDR
 * text. Addresses are 16 bytes with IPv4 in the last four, so IPv4 prefix lengths are shifted by
 * 96 where bits are masked. The bridge map is the shared mutable state, used under one mutex.
 * Failures come back as an Err where the result has one, otherwise as a negative or empty answer.
 */
#include "util/utils/net_probe.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <map>
#include <mutex>
#include <regex>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/text_util.h"

DECLARE_bool(vlan_migration_to_ovs);
DECLARE_int32(arping_cmd_quit_deadline_secs);
DECLARE_int32(ndisc6_retry_count);
DECLARE_int32(ndisc_cmd_quit_deadline_msecs);

namespace velantra::utils {
namespace {

// Guards the map behind BridgeMap(), which hands out a bare reference, so a caller must hold this
// lock for as long as it uses the map.
std::mutex g_bridge_mu;
// The map is allocated once and never freed, so it stays usable while static objects are destroyed
// at exit.
std::map<std::string, std::string>& BridgeMap() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}

// Rejects signs, blanks and empty text, so std::stoi cannot fail to find a number. It does not
// bound the length; callers do that themselves to keep std::stoi from overflowing.
bool IsAllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Without a slash, find() gives npos and substr() returns the whole text.
std::string BeforeSlash(const std::string& s) { return s.substr(0, s.find('/')); }

bool GlobalUnicast(const ParsedIp& ip) {
  const unsigned char* b = ip.bytes;
  if (ip.is_v4) {
    const unsigned char* v4 = b + 12;
    if (v4[0] == 0 && v4[1] == 0 && v4[2] == 0 && v4[3] == 0) return false;  // unspecified
    if (v4[0] == 127) return false;                                          // loopback
    // The top four bits 1110 cover first bytes 224 to 239.
    if ((v4[0] & 0xf0) == 0xe0) return false;                                // multicast
    if (v4[0] == 169 && v4[1] == 254) return false;                          // link-local
    if (v4[0] == 255 && v4[1] == 255 && v4[2] == 255 && v4[3] == 255) return false;
    return true;
  }
  static const unsigned char kZero[16] = {};
  unsigned char loop[16] = {};
  loop[15] = 1;
  if (std::memcmp(b, kZero, 16) == 0 || std::memcmp(b, loop, 16) == 0) return false;
  if (b[0] == 0xff) return false;                          // multicast
  // Only the top two bits of the second byte count, so fe80 to febf match and fec0 does not.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10
  return true;
}

// Returns capture group 1 of the first match, so the pattern must have a group; no match gives an
// empty string.
std::string FindMac(const std::string& text, const std::regex& re) {
  std::smatch m;
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

}  // namespace

bool IpNetwork::Contains(const ParsedIp& ip) const {
  if (ip.is_v4 != address.is_v4) return false;
  const int bits = address.is_v4 ? prefix_len + 96 : prefix_len;
  for (int i = 0; i < 16; ++i) {
    const int left = bits - i * 8;
    if (left <= 0) break;
    const unsigned char mask = left >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - left));
    if ((ip.bytes[i] & mask) != (address.bytes[i] & mask)) return false;
  }
  return true;
}

std::string IpNetwork::ToString() const {
  // INET6_ADDRSTRLEN is the longer of the two text limits, so the buffer fits either family.
  char buf[INET6_ADDRSTRLEN];
  if (address.is_v4) {
    inet_ntop(AF_INET, address.bytes + 12, buf, sizeof(buf));
  } else {
    inet_ntop(AF_INET6, address.bytes, buf, sizeof(buf));
  }
  return std::string(buf) + "/" + std::to_string(prefix_len);
}

std::pair<IpNetwork, Err> ParseCidr(const std::string& text) {
  const Err bad("invalid CIDR address: " + text);
  size_t slash = text.find('/');
  if (slash == std::string::npos) return {{}, bad};
  const std::string addr = text.substr(0, slash), len = text.substr(slash + 1);
  // An IPv4-mapped text keeps its IPv6 prefix range.
  auto ip = ParseIp(addr);
  // At most three digits reach std::stoi, so it cannot overflow; the range check below then
  // rejects values such as 999.
  if (!ip || !IsAllDigits(len) || len.size() > 3) return {{}, bad};
  const bool dotted = addr.find(':') == std::string::npos;
  int n = std::stoi(len);
  if (n > (dotted ? 32 : 128)) return {{}, bad};
  IpNetwork net;
  net.address = *ip;
  if (!dotted && ip->is_v4) {
    if (n < 96) net.address.is_v4 = false;  // a mapped network wider than IPv4
    else n -= 96;
  }
  net.prefix_len = n;
  const int bits = net.address.is_v4 ? n + 96 : n;
  for (int i = 0; i < 16; ++i) {
    const int left = bits - i * 8;
    // Bytes wholly inside the prefix stay as they are; the one it ends in is masked and the later
    // ones are zeroed.
    if (left >= 8) continue;
    net.address.bytes[i] &= left <= 0 ? 0 : static_cast<unsigned char>(0xff << (8 - left));
  }
  return {net, {}};
}

bool IsIPv6(const std::string& text) {
  auto ip = ParseIp(BeforeSlash(text));
  return ip && !ip->is_v4;
}

bool IsIPv4(const std::string& text) {
  auto ip = ParseIp(text);
  return ip && ip->is_v4;
}

std::pair<ParsedIp, Err> ValidateIP(const std::string& address, const std::string& description) {
  auto ip = ParseIp(address);
  if (!ip || !GlobalUnicast(*ip)) {
    return {{}, Err(description + " IP address is invalid: " + address + "\n")};
  }
  return {*ip, {}};
}

std::pair<int32_t, Err> ValidateIpv4MaskAndComputeCidr(const std::string& mask,
                                                        const std::string& description) {
  if (mask == "255.255.255.255") return {32, {}};
  if (auto [ip, err] = ValidateIP(mask, description + " mask"); err) return {0, err};
  const Err bad(description + " mask is invalid:  " + mask + "\n");
  auto parts = Split(mask, ".", false, false);
  uint32_t bits = 0;
  bool ok = parts.size() == 4;
  for (const auto& p : parts) {
    if (!ok) break;
    ok = IsAllDigits(p) && p.size() <= 3 && std::stoi(p) <= 255;
    if (ok) bits = bits << 8 | static_cast<uint32_t>(std::stoi(p));
  }
  int len = 0;
  while (ok && len < 32 && (bits & (0x80000000u >> len))) ++len;
  // The len < 32 test also guards the shift, since shifting a 32-bit value by 32 is undefined.
  if (!ok || len == 0 || (len < 32 && (bits << len) != 0)) {
    LOG(INFO) << bad.text();
    return {0, bad};
  }
  return {len, {}};
}

SubnetCheck ValidateSubnet(const std::string& address, const std::string& mask,
                           const std::string& description) {
  SubnetCheck out;
  auto [ip, err] = ValidateIP(address, description);
  if (err) {
    out.err = err;
    return out;
  }
  int32_t len = 0;
  auto [n, parse_err] = ParseToInt64(mask);
  // This only makes the cast lossless. A negative length such as -1 passes here and is refused by
  // ParseCidr, which takes digits only.
  if (!parse_err && n >= INT32_MIN && n <= INT32_MAX) {
    len = static_cast<int32_t>(n);
  } else if (ip.is_v4) {
    auto [l, mask_err] = ValidateIpv4MaskAndComputeCidr(mask, description);
    if (mask_err) {
      out.err = mask_err;
      return out;
    }
    len = l;
  } else {
    out.err = Err(description + " mask " + mask + " is invalid: " + parse_err.text());
    return out;
  }
  auto [net, cidr_err] = ParseCidr(address + "/" + std::to_string(len));
  if (cidr_err) {
    out.err = Err(description + " is invalid: " + cidr_err.text());
    return out;
  }
  VLOG(2) << "Validated subnet " << net.ToString();
  out.network = net;
  out.prefix_len = len;
  if (ip.is_v4) out.mask = GetNetmaskIp4String(len);
  return out;
}

std::string GetNetmaskIp4String(int prefix_len) {
  if (prefix_len < 1 || prefix_len > 32) return "";
  // For 20, the shift gives 0x00000fff and its complement 0xfffff000, that is 255.255.240.0.
  // Length 32 is handled apart because a shift by 32 is undefined.
  const uint32_t m = prefix_len == 32 ? 0xffffffffu : ~(0xffffffffu >> prefix_len);
  return std::to_string(m >> 24) + "." + std::to_string(m >> 16 & 0xff) + "." +
         std::to_string(m >> 8 & 0xff) + "." + std::to_string(m & 0xff);
}

// Only splits: neither half is checked as an address or a number, so callers validate them.
SubnetParts SplitSubnetCIDR(const std::string& network) {
  auto parts = Split(network, "/", false, false);
  if (parts.size() != 2) {
    LOG(ERROR) << "Invalid subnet " << network;
    return {"", "", Err("Invalid subnet " + network + ".\n")};
  }
  return {parts[0], parts[1], {}};
}

// Returns a copy made under the lock, so callers can walk it while others change the map.
std::map<std::string, std::string> InterfaceBridges() {
  std::lock_guard<std::mutex> l(g_bridge_mu);
  return BridgeMap();
}

void SetInterfaceBridgeForTesting(const std::string& interface, const std::string& bridge) {
  std::lock_guard<std::mutex> l(g_bridge_mu);
  BridgeMap()[interface] = bridge;
}

void ClearInterfaceBridgesForTesting() {
  std::lock_guard<std::mutex> l(g_bridge_mu);
  BridgeMap().clear();
}

// Looks for an exact entry first, then, for a VLAN interface, the entry of its parent, and last
// derives the name from the number. `bridged` is true only when an entry was found; a derived name
// says nothing about whether that bridge exists.
BridgeMapping MapInterfaceNameToBridge(const std::string& interface) {
  if (!interface.starts_with("bond")) return {"", false, Err("Invalid interface " + interface + " passed.")};
  const bool vlan = interface.find('.') != std::string::npos;
  if (!FLAGS_vlan_migration_to_ovs && vlan) {
    return {"", false, Err("vlan interface " + interface + " is not supported.")};
  }
  const std::string rest = interface.substr(4);
  static const std::regex kNum("[0-9]+(\\.[0-9]+)?");
  // The whole remainder must match, so "bond0" and "bond0.10" pass while "bond" and "bond0a" do
  // not.
  if (!std::regex_match(rest, kNum)) {
    return {"", false, Err("Cannot extract num from interface  " + interface + ".")};
  }
  std::lock_guard<std::mutex> l(g_bridge_mu);
  auto& map = BridgeMap();
  if (auto it = map.find(interface); it != map.end()) return {it->second, true, {}};
  // A VLAN inherits its parent's bridge only while OVS is not marked disabled and the interface
  // has no ifcfg file of its own. With bond0 mapped to br7, bond0.10 gives br7.10.
  if (vlan && FLAGS_vlan_migration_to_ovs && !FileExists(kOvsDisabledMarker) &&
      !FileExists(std::string(KNetworkScriptsDir) + "/ifcfg-" + interface)) {
    const std::string base = interface.substr(0, interface.find('.'));
    if (auto it = map.find(base); it != map.end()) {
      return {it->second + interface.substr(interface.find('.')), true, {}};
    }
  }
  return {"br" + rest, false, {}};
}

std::pair<bool, Err> IsInterfaceBridged(const std::string& interface, const std::string& bridge) {
  // With OVS disabled or no such bridge device, the answer is a plain "no" without an error, and
  // ovs-vsctl is not run.
  if (FileExists(kOvsDisabledMarker) || !FileExists("/sys/class/net/" + bridge)) {
    return {false, {}};
  }
  ExecResult r = SudoExecute("/usr/bin/ovs-vsctl", {"list-ifaces", bridge});
  if (r.err) return {false, r.err};
  for (const auto& port : Split(r.output, "\n", true, true)) {
    if (port == interface) return {true, {}};
  }
  return {false, {}};
}

DuplicateCheck CheckDuplicateIp(const std::string& address, const std::string& interface,
                                int timeout_secs) {
  if (address.find(':') != std::string::npos) {
    return {false, "",
            Err("Ignoring duplicate ip check for " + address +
                " as arping does not support IPv6 address.")};
  }
  // Two limits apply: arping's own -w deadline, and the outer timeout command, which ends arping
  // if it hangs. The outer one must be the longer for arping to finish and report by itself.
  ExecResult r = SudoExecute(
      kTimeout, {std::to_string(timeout_secs), "/usr/sbin/arping", "-D", "-w",
                 std::to_string(FLAGS_arping_cmd_quit_deadline_secs), "-I", interface, "-c", "2",
                 BeforeSlash(address)});
  if (!r.err) return {};
  // arping -D exits 1 when another host answered for the address; any other
  // failure (no such interface, time-out, no sudo) leaves the address
  // unchecked, which refuses it as well, saying so.
  static const std::regex kReply("reply from [^ ]+ \\[([0-9A-Fa-f:]{17})\\]");
  const std::string mac = FindMac(r.output, kReply);
  // Exit status 1 alone is not enough; a MAC address in the output must show that a host really
  // replied.
  if (r.exit_status == 1 && !mac.empty()) {
    return {true, mac,
            Err("IP address: " + address + " on the interface: " + interface +
                " is already in use. Details: " + r.output)};
  }
  return {true, "",
          Err("IP address: " + address + " on the interface: " + interface +
              " could not be checked for duplicates. Details: " + r.err.text())};
}

NdiscProbe IsIpReachableByNdisc(const std::string& address, const std::string& interface,
                                int timeout_secs) {
  BridgeMapping m = MapInterfaceNameToBridge(interface);
  // The probe goes out on the bridge only when the map names one. A mapping error is not reported:
  // a name such as "eth1" is simply probed as it stands.
  const std::string on = !m.err && m.bridged ? m.bridge : interface;
  ExecResult r = SudoExecute(
      kTimeout, {std::to_string(timeout_secs), "/usr/sbin/ndisc6", "-1", "-r",
                 std::to_string(FLAGS_ndisc6_retry_count), "-w",
                 std::to_string(FLAGS_ndisc_cmd_quit_deadline_msecs), BeforeSlash(address), on});
  // Any failure reads as unreachable, including a time-out or a missing tool, so callers cannot
  // tell these apart from silence.
  if (r.err) return {};
  static const std::regex kTarget("Target link-layer address: ([0-9A-Fa-f:]{17})");
  return {true, FindMac(r.output, kTarget)};
}

// Walks the file with one open record: "lease ... {" starts it, "}" stores it, and option lines in
// between fill it. A block without its closing brace is not returned.
std::pair<std::vector<DhcpLease>, Err> GetDhcpLeases(const std::string& lease_file) {
  if (!FileExists(lease_file)) return {{}, Err("Lease file " + lease_file + " does not exist")};
  std::vector<DhcpLease> leases;
  std::optional<DhcpLease> cur;
  // Values split at "," and blanks, quotes and the final ";" removed.
  auto values = [](std::string v) {
    std::vector<std::string> out;
    for (char& c : v) {
      if (c == ',' || c == '\t') c = ' ';
    }
    for (auto w : Split(v, " ", true, true)) {
      std::erase(w, '"');
      if (!w.empty() && w.back() == ';') w.pop_back();
      if (!w.empty()) out.push_back(w);
    }
    return out;
  };
  for (const auto& raw : ReadLines(lease_file)) {
    const std::string line = TrimWhitespace(raw);
    if (line.starts_with("lease") && line.find('{') != std::string::npos) {
      cur.emplace();
    } else if (line.starts_with("}")) {
      if (cur) leases.push_back(std::move(*cur));
      // Moving from the record leaves the optional engaged, so it is reset to keep lines after the
      // block from being taken as part of it.
      cur.reset();
    } else if (cur) {
      // Each key ends in a blank, which keeps "option domain-name " from matching a
      // "domain-name-servers" line. An option repeated within a block replaces the earlier list.
      struct Key {
        const char* key;
        std::vector<std::string> DhcpLease::*list;
      } static const kKeys[] = {{"option subnet-mask ", &DhcpLease::SubnetMask},
                                {"option routers ", &DhcpLease::Routers},
                                {"option domain-name-servers ", &DhcpLease::DnsServers},
                                {"option domain-name ", &DhcpLease::DomainNames}};
      if (line.starts_with("fixed-address ")) {
        auto v = values(line.substr(14));
        cur->Address = v.empty() ? "" : v.front();
        continue;
      }
      for (const auto& k : kKeys) {
        if (line.starts_with(k.key)) {
          (*cur).*(k.list) = values(line.substr(std::strlen(k.key)));
          break;
        }
      }
    }
  }
  return {leases, {}};
}

Err Ping(const std::string& address) {
  // The 10 seconds bound the whole run. The text decides the tool: whatever is not IPv6, host
  // names included, goes to ping.
  ExecResult r = TimedExecute(10, IsIPv6(address) ? "ping6" : "ping", {"-q", "-c 2", address});
  if (!r.err) return {};
  const std::string text = "IP address " + address + " is not reachable via ping";
  LOG(ERROR) << text;
  return Err(text);
}

}  // namespace velantra::utils
