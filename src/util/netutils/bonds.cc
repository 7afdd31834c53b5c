/*
 * Reads, checks, creates and edits the ifcfg files of the network scripts; it does not bring
 * interfaces up or down. A parse yields IfCfgParams, whose KvMap holds the values found and the
 * file's path. UpdateIfCfgEntry compares wanted values with that map and rewrites the file only on
 * a difference, so it needs params that came from a parse. New files are built from key templates
 * instead, and CreateIfCfg picks between the two ways for each interface. Both ways check values
 * first, because the scripts read these files as shell text.
 */
#include "util/netutils/bonds.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <glog/logging.h>

#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/text_util.h"

namespace velantra::netutils {
namespace {

using utils::FatalStop;

// The keys the reader knows, with their fields.
const std::vector<std::pair<std::string, std::string IfCfgParams::*>>& KnownKeys() {
  // Allocated once and never freed, so the table stays usable while other static objects are
  // destroyed at exit. The parser skips keys that are not listed. "#HWADDR" is a comment to the
  // shell but an ordinary key here.
  static const auto* keys = new std::vector<std::pair<std::string, std::string IfCfgParams::*>>{
      {"DEVICE", &IfCfgParams::Device},
      {"#HWADDR", &IfCfgParams::HwAddr},
      {"USERCTL", &IfCfgParams::UserCtl},
      {"BOOTPROTO", &IfCfgParams::BootProto},
      {"ONBOOT", &IfCfgParams::OnBoot},
      {"BONDING_OPTS", &IfCfgParams::BondingOpts},
      {"MASTER", &IfCfgParams::Master},
      {"SLAVE", &IfCfgParams::Slave},
      {"IPADDR", &IfCfgParams::Ip4Addr},
      {"PREFIX", &IfCfgParams::Ip4Prefix},
      {"NETMASK", &IfCfgParams::Ip4Netmask},
      {"GATEWAY", &IfCfgParams::Ip4Gateway},
      {"IPV6ADDR", &IfCfgParams::Ip6Addr},
      {"IPV6_DEFAULTGW", &IfCfgParams::Ip6Gateway},
      {"IPV6_AUTOCONF", &IfCfgParams::Ip6AutoConf},
      {"IPV6ADDR_SECONDARIES", &IfCfgParams::Ip6AddrSecondaries},
      {"MTU", &IfCfgParams::Mtu},
      {"ZONE", &IfCfgParams::Zone},
      {"NM_CONTROLLED", &IfCfgParams::NmControl},
      {"VLAN", &IfCfgParams::Vlan},
      {"ETHTOOL_OPTS", &IfCfgParams::EthtoolOpts},
      {"TYPE", &IfCfgParams::Type},
      {"DEVICETYPE", &IfCfgParams::DeviceType},
      {"OVS_BRIDGE", &IfCfgParams::BridgeName},
      {"PERSISTENT_DHCLIENT", &IfCfgParams::PersistentDhclient},
  };
  return *keys;
}

// Returns nullptr for an unknown key. AddNewIfCfgFile uses the result without a check, so each key
// named in a template must be found here.
std::string IfCfgParams::*FieldOf(const std::string& key) {
  for (const auto& [k, f] : KnownKeys()) {
    if (k == key) return f;
  }
  if (key == "OVS_EXTRA") return &IfCfgParams::OvsExtraOption;  // written only
  return nullptr;
}

// The keys each kind of new file holds, in order.
const std::map<std::string, std::vector<std::string>>& Templates() {
  // The order of the keys is the order of the lines in the new file. A key added here also needs
  // an entry that FieldOf can find.
  static const auto* t = new std::map<std::string, std::vector<std::string>>{
      {"IfCfgPhysicalType", {"DEVICE", "BOOTPROTO", "USERCTL", "IPV6_AUTOCONF", "ONBOOT"}},
      {"IfCfgPhysicalWithIpType",
       {"DEVICE", "BOOTPROTO", "USERCTL", "ONBOOT", "IPADDR", "PREFIX", "GATEWAY", "IPV6_AUTOCONF",
        "MTU"}},
      {"IfCfgBondType",
       {"DEVICE", "BOOTPROTO", "TYPE", "USERCTL", "ONBOOT", "IPV6_AUTOCONF", "BONDING_OPTS"}},
      {"IfCfgBondWithIpType",
       {"DEVICE", "BOOTPROTO", "TYPE", "USERCTL", "ONBOOT", "IPADDR", "PREFIX", "GATEWAY", "MTU",
        "IPV6_AUTOCONF", "BONDING_OPTS"}},
      {"IfCfgBondPhysicalType",
       {"DEVICE", "BOOTPROTO", "USERCTL", "ONBOOT", "IPV6_AUTOCONF", "MASTER", "SLAVE"}},
      {"IfCfgVlanTaggedType",
       {"DEVICE", "BOOTPROTO", "USERCTL", "ONBOOT", "ZONE", "NM_CONTROLLED", "IPV6_AUTOCONF",
        "VLAN"}},
      {"IfCfgBridgeType",
       {"DEVICE", "TYPE", "DEVICETYPE", "BOOTPROTO", "USERCTL", "ONBOOT", "NM_CONTROLLED",
        "IPV6_AUTOCONF", "ZONE"}},
      {"IfCfgBridgeWithIpType",
       {"DEVICE", "TYPE", "DEVICETYPE", "BOOTPROTO", "USERCTL", "ONBOOT", "NM_CONTROLLED", "ZONE",
        "IPADDR", "PREFIX", "GATEWAY", "IPV6ADDR", "IPV6_AUTOCONF", "IPV6_DEFAULTGW"}},
      {"IfCfgBrIntType",
       {"DEVICE", "TYPE", "DEVICETYPE", "BOOTPROTO", "USERCTL", "ONBOOT", "NM_CONTROLLED", "ZONE"}},
      {"IfCfgVifWithIpType",
       {"DEVICE", "TYPE", "DEVICETYPE", "BOOTPROTO", "USERCTL", "ONBOOT", "NM_CONTROLLED", "ZONE",
        "IPADDR", "PREFIX", "MTU", "IPV6_AUTOCONF", "OVS_BRIDGE", "OVS_EXTRA"}},
  };
  return *t;
}

// A line this long or longer ends the parse; the keys read before it are kept.
constexpr size_t kMaxLineBytes = 65536;

// The value under these keys names an interface, so CheckIfCfgValue holds it to the rules for
// interface names.
bool IsDeviceKey(const std::string& key) {
  return key == "DEVICE" || key == "MASTER" || key == "OVS_BRIDGE";
}

// A value with blanks is written in double quotes, or the network scripts
// would run its second word as a command.
std::string QuoteForFile(const std::string& value) {
  // A value that brings its own quotes, as the bonding options do, must not be quoted twice. The
  // length test keeps a single quote character from counting as both ends of a pair.
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (!quoted && value.find_first_of(" \t") != std::string::npos) return "\"" + value + "\"";
  return value;
}

// The name becomes part of a file path, and a "/" in it could lead out of the directory of the
// network scripts.
Err RefuseName(const std::string& device) {
  if (device.find('/') != std::string::npos) {
    return Err("Invalid interface name " + device + ": it holds \"/\"");
  }
  return {};
}

Err WriteLines(const std::string& path, const std::string& text) {
  Err e = utils::WriteToFileWithRootPermission(path, text);
  if (e) LOG(ERROR) << "Failed to write data into ifCfg file " << path;
  return e;
}

}  // namespace

// Returns an empty Err when the pair may be written. An empty value passes under any valid key,
// because UpdateIfCfgEntry uses it to ask for deletion and templates write blank entries.
// Characters with a meaning to the shell are refused even inside double quotes, where "$" and a
// backquote would still be expanded.
Err CheckIfCfgValue(const std::string& key, const std::string& value) {
  if (key.empty() || key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_#") !=
                         std::string::npos) {
    return Err("Invalid interface file key \"" + key + "\"");
  }
  if (value.empty()) return {};
  auto refuse = [&](const std::string& what) {
    return Err("Refused value for " + key + " in an interface file: it holds " + what +
               ", which the network scripts would not read as plain text");
  };
  std::string inner = value;
  // One outer pair of quotes is taken off before the checks, so "mode=1 miimon=100" passes in
  // quotes while a quote further inside is refused.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    inner = value.substr(1, value.size() - 2);
  }
  static const std::pair<const char*, const char*> kUnsafe[] = {
      {"\n", "a line break"}, {"\r", "a carriage return"}, {"$", "\"$\""},
      {"`", "a backquote"},   {";", "\";\""},             {"\"", "a double quote"},
      {"'", "a single quote"}, {"\\", "a backslash"},     {"&", "\"&\""},
      {"|", "\"|\""},         {"<", "\"<\""},             {">", "\">\""},
      {"(", "\"(\""},         {")", "\")\""},
  };
  for (const auto& [c, what] : kUnsafe) {
    if (inner.find(c) != std::string::npos) return refuse(what);
  }
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
  // would be refused as control characters. A tab is let through, since QuoteForFile puts quotes
  // around it.
  for (unsigned char c : inner) {
    if (c < 0x20 && c != '\t') return refuse("a control character");
  }
  // Linux allows at most 15 characters in an interface name. The dot is needed for VLAN names such
  // as bond0.50.
  if (IsDeviceKey(key) && (inner.size() > 15 || inner.find_first_not_of(
                                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP"
                                                    "QRSTUVWXYZ0123456789_.:-") != std::string::npos)) {
    return Err("Refused value for " + key + " in an interface file: \"" + inner +
               "\" is no interface name");
  }
  if ((key == "PREFIX" || key == "MTU") &&
      inner.find_first_not_of("0123456789") != std::string::npos) {
    return Err("Refused value for " + key + " in an interface file: \"" + inner +
               "\" is not a number");
  }
  return {};
}

std::string IfCfgFilePath(const std::string& device) {
  return std::string(utils::KNetworkScriptsDir) + "/ifcfg-" + device;
}

// Works on text alone and does not touch the disk. Lines without a known key are skipped, and when
// a key appears twice the later line wins, as it would in the shell.
IfCfgParams ParseIfCfgText(const std::string& text, const std::string& path) {
  IfCfgParams p;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline and is still read.
    if (end == std::string::npos) end = text.size();
    if (end - start >= kMaxLineBytes) break;
    const std::string line = utils::TrimWhitespace(text.substr(start, end - start));
    start = end + 1;
    auto [key, no_key] = utils::GetPropertyKey(line, "=");
    std::string IfCfgParams::*field = nullptr;
    for (const auto& [k, f] : KnownKeys()) {
      if (k == key) field = f;
    }
    if (no_key || field == nullptr) {
      VLOG(2) << "Invalid Key in ifcfg " << path << " key " << key;
      continue;
    }
    const std::string value = utils::GetPropertyValueOrPanic(line, key, "=");
    // Field and map are filled together: callers read the fields, while UpdateIfCfgEntry and
    // GetIfCfgFileEntry look only at the map.
    p.*field = value;
    p.KvMap[key] = value;
  }
  p.IfCfgPath = path;
  // Stored under a name that is no file key, so that UpdateIfCfgEntry can find the file again from
  // the map.
  p.KvMap["IfCfgPath"] = path;
  return p;
}

// The second result says whether the file exists, not whether it could be read: a failed read
// returns empty params with true. Parsing can also change the file, because an IPv4 NETMASK is
// converted to PREFIX on the way. A refused name counts as a missing file.
std::pair<IfCfgParams, bool> ParseIfCfgFile(const std::string& if_name) {
  const std::string path = IfCfgFilePath(if_name);
  IfCfgParams p;
  if (Err e = RefuseName(if_name)) {
    LOG(ERROR) << e.text();
    return {p, false};
  }
  LOG(INFO) << "Parse IfCfg file " << path;
  if (!utils::FileExists(path)) {
    LOG(INFO) << "IfCfg file " << path << " does not exist.";
    return {p, false};
  }
  LOG(INFO) << "IfCfg file " << path << " already exists.";
  auto [text, err] = utils::ReadFile(path);
  if (err) {
    LOG(ERROR) << "Failed to read file " << path;
    return {p, true};
  }
  p = ParseIfCfgText(text, path);
  if (!p.Ip4Netmask.empty()) {
    auto [len, mask_err] =
        utils::ValidateIpv4MaskAndComputeCidr(p.Ip4Netmask, "NETMASK CONVERT TO PREFIX");
    if (!mask_err) {
      const std::string prefix = std::to_string(len);
      auto [changed, edit_err] = UpdateIfCfgEntry(p, {"PREFIX", "NETMASK"}, {prefix, ""});
      if (edit_err) {
        LOG(ERROR) << "Convert NETMASK " << p.Ip4Netmask << " to PREFIX " << prefix
                   << " on ifCfg " << p.Device << " failed with error= " << edit_err.text();
      }
      // Set even when the edit failed, which is only logged, so the caller gets the prefix either
      // way.
      p.Ip4Prefix = prefix;
      p.KvMap["PREFIX"] = prefix;
    }
  }
  return {p, true};
}

// Builds the whole text in memory and writes it only after each value has passed the check, so a
// refused value leaves the disk untouched. The template decides which fields appear.
Err AddNewIfCfgFile(const std::string& tmpl_name, const IfCfgParams& param) {
  if (Err e = RefuseName(param.Device)) return e;
  const std::string path = IfCfgFilePath(param.Device);
  // Starts from fixed defaults and copies only selected fields below. BootProto, OnBoot or
  // BondingOpts set by the caller do not reach the file; a new bond starts with mode 1 and needs
  // ConfigureBondingOpts for another.
  IfCfgParams w;
  w.UserCtl = "no";
  w.BootProto = "none";
  w.OnBoot = "yes";
  w.BondingOpts = "\"mode=1 miimon=100\"";
  w.Slave = "yes";
  w.Ip6AutoConf = "no";
  w.Zone = "public";
  w.NmControl = "no";
  w.Vlan = "yes";
  w.DeviceType = "ovs";
  w.Device = param.Device;
  w.Master = param.Master;
  w.Ip4Addr = param.Ip4Addr;
  w.Ip4Prefix = param.Ip4Prefix;
  w.Ip4Gateway = param.Ip4Gateway;
  w.Ip6Addr = param.Ip6Addr;
  w.Ip6Gateway = param.Ip6Gateway;
  w.Mtu = param.Mtu;
  w.Type = param.Type;
  w.BridgeName = param.BridgeName;
  w.OvsExtraOption = param.OvsExtraOption;
  auto it = Templates().find(tmpl_name);
  if (it == Templates().end()) {
    const std::string text = "Inavlid template " + tmpl_name + "\n";
    LOG(ERROR) << text;
    return Err(text);
  }
  std::string text;
  for (const auto& key : it->second) {
    const std::string& value = w.*FieldOf(key);
    if (Err e = CheckIfCfgValue(key, value)) {
      LOG(ERROR) << e.text();
      return e;
    }
    // A key in the template is written even without a value, so an unset MTU gives the line
    // "MTU=".
    text += key + "=" + QuoteForFile(value) + "\n";
  }
  if (Err e = WriteLines(path, text)) return e;
  LOG(INFO) << "Add new file for " << param.Device << " Complete.";
  return {};
}

// Pairs keys and new_data by index. The bool tells whether a change was called for, so it is true
// even if reading or writing the file then fails. All changed values are checked before the file
// is opened, so one refused value stops the whole edit. The caller's params are not updated and
// still show the old values.
std::pair<bool, Err> UpdateIfCfgEntry(const IfCfgParams& param, const std::vector<std::string>& keys,
                                      const std::vector<std::string>& new_data) {
  if (keys.size() != new_data.size()) return {false, Err("Number of key and data mismatch.\n")};
  // A missing key and an empty value look the same from here on.
  auto current = [&](const std::string& key) {
    auto it = param.KvMap.find(key);
    return it == param.KvMap.end() ? std::string() : it->second;
  };
  const std::string path = current("IfCfgPath");
  enum Action { kNone, kAdd, kDel, kUpd };
  std::vector<Action> actions;
  bool any = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string now = current(keys[i]);
    Action a = kNone;
    // With nothing there now, a new value is an add; an empty new value is a delete; two different
    // values are an update. MASTER going from blank to bond0 is an add, from bond0 to bond1 an
    // update.
    if (now != new_data[i]) a = now.empty() ? kAdd : new_data[i].empty() ? kDel : kUpd;
    // Values that stay as they are skip the check, so an unusual entry already in the file does
    // not block edits to other keys.
    if (a != kNone) {
      if (Err e = CheckIfCfgValue(keys[i], new_data[i])) {
        LOG(ERROR) << e.text();
        return {false, e};
      }
    }
    any = any || a != kNone;
    actions.push_back(a);
  }
  if (!any) {
    LOG(INFO) << "No need to change ifCfg file " << path;
    return {false, {}};
  }
  auto [text, read_err] = utils::ReadFile(path);
  if (read_err) return {true, read_err};
  // A file that ends in a newline leaves an empty last element, which the add case below relies
  // on.
  std::vector<std::string> lines = utils::Split(text, "\n", false, false);
  // Gives the whole line when there is no "=", which is why the callers below test for one first.
  auto key_of = [](const std::string& line) { return line.substr(0, line.find('=')); };
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string entry = keys[i] + "=" + QuoteForFile(new_data[i]);
    switch (actions[i]) {
      case kNone:
        break;
      case kAdd:
        LOG(INFO) << "Add Entry operation: " << keys[i];
        // Reuses the empty last element so that no blank line comes before the new entry.
        // "DEVICE=eth0" plus a newline, with MTU added, gives two lines and one final newline. A
        // second add in the same call is appended after the first.
        if (!lines.empty() && lines.back().empty()) {
          lines.back() = entry;
        } else {
          lines.push_back(entry);
        }
        break;
      case kUpd:
        LOG(INFO) << "Update Entry operation: " << keys[i];
        // Rewrites each line that has this key, duplicates included. A commented line such as
        // "#MTU=1500" has the key "#MTU" and is left alone.
        for (auto& line : lines) {
          if (line.find('=') != std::string::npos && key_of(line) == keys[i]) line = entry;
        }
        break;
      case kDel:
        LOG(INFO) << "Delete Entry operation: " << keys[i];
        std::erase_if(lines, [&](const std::string& line) {
          return line.find('=') != std::string::npos && key_of(line) == keys[i];
        });
        break;
    }
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  // Added without looking at what is there. If the last element is still empty, after an update
  // for example, the file ends in a blank line.
  out += "\n";
  if (Err e = WriteLines(path, out)) return {true, e};
  LOG(INFO) << "Update file " << path << " for " << current("DEVICE") << " complete.";
  return {true, {}};
}

// A key that is absent gives an empty value without an error; an error means the file was not
// found or its name was refused. GetBondInfo depends on both to tell slaves from other files and
// to drop bonds without one. The lookup runs a full parse, so it can convert NETMASK too.
std::pair<std::string, Err> GetIfCfgFileEntry(const std::string& if_name, const std::string& key) {
  auto [p, exists] = ParseIfCfgFile(if_name);
  if (!exists) {
    const std::string text = "IfCfg file : " + if_name + " does not exist\n";
    LOG(ERROR) << text;
    return {"", Err(text)};
  }
  auto it = p.KvMap.find(key);
  const std::string value = it == p.KvMap.end() ? "" : it->second;
  if (value.empty()) LOG(INFO) << "Value is empty for key " << key;
  return {value, {}};
}

std::pair<std::vector<std::string>, Err> GetIfCfgFileList(bool hide_bridge) {
  std::vector<std::string> exclude = {"lo", "."};
  if (hide_bridge) exclude.push_back("br");
  auto [names, err] = utils::GetFilesList(utils::KNetworkScriptsDir, {"ifcfg-"}, exclude);
  if (err) {
    LOG(ERROR) << "Get ifcfg file list failed with error= " << err.text();
    return {{}, err};
  }
  for (auto& n : names) {
    // The names are returned without the prefix, ready to be passed to ParseIfCfgFile, which adds
    // it again.
    if (n.starts_with("ifcfg-")) n.erase(0, 6);
  }
  return {names, {}};
}

// Fits an existing file to its role by setting only the keys listed for the type, so addresses and
// other settings survive. Type 3 is a bond's slave and also gets its master; types 1 and 2, a
// physical interface and a bond, share one set.
Err UpdateNewIfCfgFile(const IfInfo& if_entry, const std::string& if_bond_name,
                       const IfCfgParams& if_cfg_param) {
  std::vector<std::string> keys, values;
  switch (if_entry.IfType) {
    case 1:
    case 2:
      keys = {"DEVICE", "USERCTL", "ONBOOT"};
      values = {if_entry.IfName, "no", "yes"};
      break;
    case 3:
      keys = {"DEVICE", "USERCTL", "ONBOOT", "MASTER", "SLAVE"};
      values = {if_entry.IfName, "no", "yes", if_bond_name, "yes"};
      break;
    // An existing VLAN file is an error rather than something to adjust.
    case 4:
      return Err("VLAN ifcfg file " + if_entry.IfName + " already exists.\n");
    default:
      return Err("No update on interface type " + std::to_string(if_entry.IfType) + "\n");
  }
  auto [changed, err] = UpdateIfCfgEntry(if_cfg_param, keys, values);
  if (err) return Err("Update " + if_entry.IfName + " failed: " + err.text() + "\n");
  return {};
}

// The first entry must be the bond when slaves follow, because its name becomes their MASTER.
// Existing files are adjusted, others are created. Work stops at the first failure, and files
// already written are left in place.
Err CreateIfCfg(const std::vector<IfInfo>& if_info) {
  for (const auto& entry : if_info) {
    LOG(INFO) << "Creating IfCfg for: " << entry.IfName;
    auto [param, exists] = ParseIfCfgFile(entry.IfName);
    if (exists) {
      if (Err e = UpdateNewIfCfgFile(entry, if_info.front().IfName, param)) {
        LOG(ERROR) << e.text();
        return e;
      }
      continue;
    }
    LOG(INFO) << "IfCfg does not exists for " << entry.IfName;
    // Indexed by IfType, with an unused slot for 0. The range check below must come before the
    // lookup.
    static const char* kKinds[] = {"", "IfCfgPhysicalType", "IfCfgBondType",
                                   "IfCfgBondPhysicalType", "IfCfgVlanTaggedType"};
    if (entry.IfType < 1 || entry.IfType > 4) {
      return Err("Unknown interface type " + std::to_string(entry.IfType) + "\n");
    }
    param.Device = entry.IfName;
    // Set for VLANs as well, but their template has no MASTER key, so it reaches the file only for
    // slaves.
    if (entry.IfType >= 3) param.Master = if_info.front().IfName;
    if (Err e = AddNewIfCfgFile(kKinds[entry.IfType], param)) {
      LOG(ERROR) << e.text();
      return e;
    }
  }
  return {};
}

// Returns the physical cards by name together with the verdict. The type of the first entry
// decides which entries are checked; an empty list or another type gives false.
std::pair<std::unordered_map<std::string, utils::Nic>, bool> VerifyInterfacesExist(
    const std::vector<IfInfo>& if_info) {
  std::unordered_map<std::string, utils::Nic> cards;
  for (auto& nic : utils::GetPhysicalNicInfo().NicList) cards[nic.Name] = nic;
  // The bounds test turns a list that is too short into "not found" instead of reading past its
  // end.
  auto found = [&](size_t i) { return i < if_info.size() && cards.contains(if_info[i].IfName); };
  for (const auto& entry : if_info) {
    if (cards.contains(entry.IfName)) LOG(INFO) << "IfName: " << entry.IfName << " exist: true";
  }
  if (if_info.empty()) return {cards, false};
  switch (if_info.front().IfType) {
    case 1:
      return {cards, found(0)};
    case 2:
      // Entry 0 is the bond itself, which is not a physical card, so the two entries after it are
      // checked. A bond with one slave therefore fails.
      return {cards, found(1) && found(2)};
    default:
      LOG(ERROR) << "Invalid interface type " << if_info.front().IfType;
      return {cards, false};
  }
}

namespace {
// The braces build a list with one entry of type 1, so the check covers just this interface.
Err RequirePhysical(const std::string& if_name) {
  if (VerifyInterfacesExist({{if_name, 1}}).second) return {};
  const std::string text = "Interface " + if_name + " does not exist.";
  LOG(ERROR) << text;
  return Err(text + "\n");
}
}  // namespace

// An ifcfg file that already exists is adjusted through CreateIfCfg, not built anew, so its other
// settings remain.
Err CreatePhysicalIfCfg(const std::string& if_name) {
  if (Err e = RequirePhysical(if_name)) return e;
  if (Err e = CreateIfCfg({{if_name, 1}})) {
    LOG(ERROR) << "Creating ifCfg files " << if_name << " failed with error= " << e.text();
    return e;
  }
  LOG(INFO) << "IfCfg files create successfully for " << if_name;
  LOG(INFO) << "Created the physical ifcfg " << if_name << " Successfully.";
  return {};
}

// Goes straight to the template without parsing an existing file, so earlier settings are not
// carried over as in CreatePhysicalIfCfg. The MTU is not set here and comes out blank.
Err CreatePhysicalIfCfgWithIp(const std::string& if_name, const std::string& ip,
                              const std::string& prefix, const std::string& gateway) {
  if (Err e = RequirePhysical(if_name)) return e;
  IfCfgParams p;
  p.Device = if_name;
  p.Ip4Addr = ip;
  p.Ip4Prefix = prefix;
  p.Ip4Gateway = gateway;
  if (Err e = AddNewIfCfgFile("IfCfgPhysicalWithIpType", p)) {
    LOG(ERROR) << "Creating ifCfg files " << if_name << " failed with error= " << e.text();
    return e;
  }
  LOG(INFO) << "IfCfg files create successfully for " << if_name;
  return {};
}

Err ConfigureDhcp(const std::string& if_name) {
  LOG(INFO) << "Setting DHCP config for: " << if_name;
  auto [p, exists] = ParseIfCfgFile(if_name);
  if (!exists) {
    const std::string text = "ifCfg file for " + if_name + " missing.";
    LOG(ERROR) << text;
    return Err(text);
  }
  // Both keys go into one call, so the file is written at most once. Address entries already in
  // the file are left as they are.
  auto [changed, err] = UpdateIfCfgEntry(p, {"BOOTPROTO", "PERSISTENT_DHCLIENT"}, {"dhcp", "yes"});
  if (err) {
    const std::string text = "Update BOOTPROTO failed with error= " + err.text() + "\n";
    LOG(ERROR) << text;
    return Err(text);
  }
  return {};
}

// A missing file counts as not configured, and so does one that exists but cannot be read, because
// its BootProto stays empty. The comparison is case-sensitive.
bool IsDhcpConfigured(const std::string& if_name) {
  auto [p, exists] = ParseIfCfgFile(if_name);
  if (!exists) {
    LOG(WARNING) << "ifCfg file for " << if_name << " missing.";
    return false;
  }
  return p.BootProto == "dhcp";
}

}  // namespace velantra::netutils
