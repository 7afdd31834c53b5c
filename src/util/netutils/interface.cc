/*
 * Answers questions about the node's network interfaces from sysfs, procfs, the ip command and the
 * ifcfg files. Most lookups return a value paired with an Err, and the Err decides: the value
 * beside an error is 0, -1 or empty depending on the function. ReadBondingAttribute serves the
 * numeric bonding lookups, and ParseInt narrows the numbers read to 32 bits.
 */
#include "util/netutils/interface.h"

#include <cerrno>
#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/text_util.h"

DEFINE_int32(min_mtu, 1400, "Min supported MTU for the primary bond interface.");
DEFINE_int32(max_mtu, 9000, "Max supported MTU for the primary bond interface.");
DEFINE_bool(skip_envoy_ipv6_lo_address, true, "Skip Envoy IPV6 lo address programming");

namespace velantra::netutils {
namespace {

// Parses at 64 bits and then checks the range, so "3000000000" is reported as an error and not
// wrapped by the cast.
std::pair<int, Err> ParseInt(const std::string& text) {
  auto [v, err] = utils::ParseToInt64(text);
  if (err) return {0, err};
  if (v < INT32_MIN || v > INT32_MAX) {
    return {0, Err("strconv.Atoi: parsing \"" + text + "\": value out of range")};
  }
  return {static_cast<int>(v), {}};
}

// The kernel prints these attributes as a name and a number, such as "802.3ad 4", so the last word
// is parsed and gives 4. An unreadable or blank file returns -1, but a last word that is not a
// number returns 0 with an error.
std::pair<int, Err> ReadBondingAttribute(const std::string& interface, const std::string& attr,
                                         const std::string& what) {
  auto [content, err] = utils::ReadFile("/sys/class/net/" + interface + "/bonding/" + attr);
  if (err) return {-1, err};
  auto fields = utils::Split(content, " ", true, true);
  std::vector<std::string> words;
  for (const auto& f : fields) {
    for (const auto& w : utils::Split(f, "\n", true, true)) words.push_back(w);
  }
  if (words.empty()) return {-1, Err("Could not read " + what + ". " + content + "\n")};
  VLOG(1) << "Read " << what << " " << words.back();
  return ParseInt(words.back());
}

}  // namespace

// If the file has no such line, or the line has no colon, the name is empty and there is no error,
// so callers must test both.
std::pair<std::string, Err> GetLocalNodeBondingActiveSlave(const std::string& bond) {
  const std::string path = "/proc/net/bonding/" + bond;
  auto [text, err] = utils::ReadFile(path);
  if (err) {
    LOG(ERROR) << "Failed to read " << path << ": " << err.text();
    return {"", err};
  }
  for (const auto& raw : utils::Split(text, "\n", false, false)) {
    const std::string line = utils::TrimWhitespace(raw);
    if (line.find("Currently Active Slave") == std::string::npos) continue;
    size_t colon = line.find(':');
    return {colon == std::string::npos ? "" : utils::TrimPropertyText(line.substr(colon + 1)), {}};
  }
  return {"", {}};
}

std::pair<int, Err> GetLocalNodeBondingMode(const std::string& interface) {
  if (!IsBondInterface(interface)) return {-1, Err(interface + " is not a bond interface")};
  return ReadBondingAttribute(interface, "mode", "bonding mode");
}

std::pair<int, Err> GetLocalNodeBondingXmitHashPolicy(const std::string& interface) {
  return ReadBondingAttribute(interface, "xmit_hash_policy", "xmit_hash_policy");
}

std::pair<int, Err> GetLocalNodeLacpRate(const std::string& interface) {
  return ReadBondingAttribute(interface, "lacp_rate", "lacp_rate");
}

std::pair<int, Err> GetLocalNodeMtu(const std::string& interface) {
  auto [content, err] = utils::ReadFile("/sys/class/net/" + interface + "/mtu");
  if (err) return {0, err};
  VLOG(1) << "Read MTU " << content;
  // The file ends in a newline, which is trimmed before parsing: "1500\n" gives 1500.
  return ParseInt(utils::TrimWhitespace(content));
}

std::pair<std::string, Err> GetLocalNodeGateway(const std::string& interface) {
  utils::ExecResult r = utils::Execute("/usr/sbin/ip", {"route", "show", "dev", interface});
  if (r.err) {
    LOG(WARNING) << r.err.text();
    return {"", r.err};
  }
  std::vector<std::string> fields;
  for (const auto& line : utils::Split(r.output, "\n", true, true)) {
    for (const auto& w : utils::Split(line, " ", true, true)) fields.push_back(w);
  }
  if (fields.size() > 2 && fields[1] == "via") return {fields[2], {}};
  const Err e("Could not find current primary bond gateway.");
  LOG(WARNING) << e.text() << " " << r.output;
  return {"", e};
}

// "bond0.100" gives {"bond0", 100}, "bond0" gives {"bond0", 0} and a bare "100" gives {"", 100}. A
// suffix that is not a number gives id 0.
std::pair<std::string, int32_t> GetIfaceNameAndVlanId(const std::string& interface) {
  auto parts = utils::Split(interface, ".", false, false);
  if (parts.size() == 2) {
    auto [id, err] = ParseInt(parts[1]);
    return {parts[0], err ? 0 : id};
  }
  if (auto [id, err] = ParseInt(parts[0]); !err) return {"", id};
  return {parts[0], 0};
}

// Compares whole names, so "bond1" does not match "bond10". An unreadable list counts as no bonds.
bool IsBondInterface(const std::string& interface) {
  auto [text, err] = utils::ReadFile("/sys/class/net/bonding_masters");
  if (err || interface.empty()) return false;
  for (const auto& line : utils::Split(text, "\n", true, true)) {
    for (const auto& name : utils::Split(line, " ", true, true)) {
      if (name == interface) return true;
    }
  }
  return false;
}

bool IsVlanInterface(const std::string& interface) {
  return interface.find('.') != std::string::npos;
}

// Drops the colons and reads the rest as hexadecimal: "00:00:00:00:01:0a" gives 266. Failure gives
// -1.
int64_t ConvertMacToInt64(const std::string& mac) {
  std::string hex;
  for (char c : mac) {
    if (c != ':') hex += c;
  }
  // strtoll does not reset errno on success, so a stale ERANGE would reject a good address.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(hex.c_str(), &end, 16);
  // strtoll itself accepts leading blanks, a plus sign and a 0x prefix, hence the explicit tests.
  if (hex.empty() || *end != '\0' || errno == ERANGE || hex[0] == ' ' || hex[0] == '+' ||
      hex.starts_with("0x") || hex.starts_with("0X")) {
    LOG(ERROR) << "MAC address convertion failed with error: strconv.ParseInt: parsing \"" << hex
               << "\": invalid syntax";
    return -1;
  }
  return v;
}

std::pair<std::vector<std::string>, Err> GetVlanConfigFiles(const std::string& parent) {
  // The closing dot ends the parent's name, so the word for bond0 does not occur in
  // "ifcfg-bond01.5".
  const std::string word = parent.empty() ? "ifcfg-" : "ifcfg-" + parent + ".";
  auto [names, err] = utils::GetFilesList(utils::KNetworkScriptsDir, {word}, {});
  if (err) {
    LOG(ERROR) << err.text();
    return {{}, err};
  }
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (n.find("br") != std::string::npos) continue;
    auto parts = utils::Split(n, ".", false, false);
    // Keeps "ifcfg-bond0.100" but drops "ifcfg-bond0.100.bak", which has three parts, and
    // "ifcfg-bond0", which has one.
    if (parts.size() == 2 && !ParseInt(parts[1]).second) out.push_back(n);
  }
  return {out, {}};
}

}  // namespace velantra::netutils
