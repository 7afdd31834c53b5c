// Bonding options, bond discovery and the primary bond.
#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/netutils/bonds.h"
#include "util/netutils/interface.h"
#include "util/utils/duration.h"
#include "util/utils/text_util.h"

DEFINE_string(kavix_free_node_hostname, "velantra-free-node.local",
              "Hostname to publish via avahi in addition to the serial number based hostname.");
DEFINE_string(kavix_free_node_hostname_retry_publish_interval, "10s",
              "Time duration between attempts to publish the free node hostname.");
DEFINE_int32(avahi_daemon_restart_interval_secs, 600,
             "Interval with which avahi daemon must be restarted. Restart will happen with a "
             "random delay between x and 2x, where x is the value of this flag");
DEFINE_int32(auto_bonding_mode_wakeup_interval, 60,
             "Duration between each auto bonding mode checks in seconds. Set a minimum of 60 "
             "seconds.");
DEFINE_int32(auto_bonding_mode_lacp_min_rx_packets, 1,
             "Minium number of LACP packets to be received to enable LACP.");
DEFINE_int32(auto_bonding_mode_lacp_rx_interval, 60,
             "Interval to watch minimum number of LACP packets received to enable LACP. Set a "
             "minimum of 60 seconds and less than or equal toauto_bonding_mode_wakeup_interval");
DEFINE_bool(skip_ipv6_secondary_address, false, "Skip IPV6 secondary address programming");

namespace {
// Accepts a value only when ParseDuration can read it, so text such as "10s" passes and unreadable
// text is turned down when the flag is set, before any code uses it.
bool ValidateInterval(const char*, const std::string& v) {
  return velantra::utils::ParseDuration(v).has_value();
}
// Registration happens as a side effect of initialising this constant, before main runs. It has to
// stay below the DEFINE of the flag, because objects in one source file are initialised from top
// to bottom and gflags must know the flag first.
const bool kIntervalValidator = gflags::RegisterFlagValidator(
    &FLAGS_kavix_free_node_hostname_retry_publish_interval, &ValidateInterval);
}  // namespace

namespace velantra::netutils {

// Keeps the keys in the order they are added. The slave map is optional, and its absence is
// written differently from an empty map: null for no map, an empty object for a map without
// slaves.
utils::OrderedJson BondInfoDef::ToJson() const {
  auto o = utils::OrderedJson::Object();
  o.Add("bondName", Json::Value(BondName)).Add("bondType", Json::Value(BondType));
  if (BondSlave) {
    auto slaves = utils::OrderedJson::Object();
    for (const auto& [name, s] : *BondSlave) {
      auto j = utils::OrderedJson::Object();
      j.Add("bondSlavePci", Json::Value(s.BondSlavePci))
          .Add("bondSlaveMac", Json::Value(s.BondSlaveMac))
          .Add("bondSlaveNicLoc", Json::Value(s.BondSlaveNicLoc))
          .Add("bondSlaveSpeed", Json::Value(s.BondSlaveSpeed));
      // The key is left out when false, so an inactive slave's text does not mention it at all.
      if (s.IsActive) j.Add("isActive", Json::Value(true));
      slaves.Add(name, std::move(j));
    }
    o.Add("bondSlave", std::move(slaves));
  } else {
    o.Add("bondSlave", Json::Value());
  }
  return o;
}

// Overwrites the name and type, but touches BondSlave only when the input holds an object there.
// With null or any other kind of value, a fresh BondInfoDef keeps having no map.
void BondInfoDef::FromJson(const Json::Value& v) {
  BondName = utils::JsonMember(v, "bondName").asString();
  BondType = utils::JsonMember(v, "bondType").asString();
  const Json::Value& slaves = utils::JsonMember(v, "bondSlave");
  if (!slaves.isObject()) return;
  // Starts from a new empty map, so slaves from an earlier load do not mix with the ones read now.
  BondSlave.emplace();
  for (const auto& name : slaves.getMemberNames()) {
    const Json::Value& j = slaves[name];
    BondSlaveInfo s;
    s.BondSlavePci = utils::JsonMember(j, "bondSlavePci").asString();
    s.BondSlaveMac = utils::JsonMember(j, "bondSlaveMac").asString();
    s.BondSlaveNicLoc = utils::JsonMember(j, "bondSlaveNicLoc").asString();
    s.BondSlaveSpeed = utils::JsonMember(j, "bondSlaveSpeed").asString();
    s.IsActive = utils::JsonMember(j, "isActive").asBool();
    (*BondSlave)[name] = s;
  }
}

// Returns the text for BONDING_OPTS with its own double quotes, or an empty string for a mode
// other than 1, 4 and 6. A failed read of the node's bond state also gives an empty string, so
// callers cannot tell the two apart. Policy and rate count only for mode 4. Asked for mode 4 with
// both blank on a bond running mode 1, it returns policy 1 and rate 0.
std::string GenerateBondingOpts(const std::string& if_name, const std::string& bond_mode,
                                const std::string& xmit_hash_policy, const std::string& lacp_rate) {
  std::string value, policy = xmit_hash_policy, rate = lacp_rate;
  if (bond_mode == "1" || bond_mode == "6") {
    value = "\"mode=" + bond_mode + " miimon=100\"";
  } else if (bond_mode == "4") {
    // Read even when the caller gave both policy and rate, so mode 4 yields nothing for an
    // interface whose bonding mode cannot be read.
    auto [mode, err] = GetLocalNodeBondingMode(if_name);
    if (err) return "";
    if (policy.empty()) {
      // A bond already in mode 4 keeps the policy it runs with. In another mode there is nothing
      // to carry over, so the fixed default applies. The rate below follows the same rule.
      if (mode == 4) {
        auto [p, e] = GetLocalNodeBondingXmitHashPolicy(if_name);
        if (e) return "";
        policy = std::to_string(p);
      } else {
        policy = "1";
      }
    }
    if (rate.empty()) {
      if (mode == 4) {
        auto [r, e] = GetLocalNodeLacpRate(if_name);
        if (e) return "";
        rate = std::to_string(r);
      } else {
        rate = "0";
      }
    }
    value = "\"mode=4 xmit_hash_policy=" + policy + " lacp_rate=" + rate + " miimon=100\"";
  }
  LOG(INFO) << "Generate bonding opts for interface " << if_name << " bond mode " << bond_mode
            << " xmit_hash_policy " << policy << " lacp_rate " << rate << " bonding_opts "
            << value;
  return value;
}

// Changes only the ifcfg file; the running bond is not touched here. The options are built first,
// so an unsupported mode fails before the file is looked up or edited. If the file already holds
// the same options, the call succeeds without writing.
Err ConfigureBondingOpts(const std::string& if_name, const std::string& bond_mode,
                         const std::string& xmit_hash_policy, const std::string& lacp_rate) {
  LOG(INFO) << "Setting interface " << if_name << " bond mode to " << bond_mode
            << " with xmit_hash_policy " << xmit_hash_policy << " lacp_rate " << lacp_rate;
  auto fail = [](const std::string& text) {
    LOG(ERROR) << text;
    return Err(text);
  };
  const std::string opts = GenerateBondingOpts(if_name, bond_mode, xmit_hash_policy, lacp_rate);
  if (opts.empty()) return fail("Bonding opts " + bond_mode + " is not supported.");
  auto [p, exists] = ParseIfCfgFile(if_name);
  if (!exists) return fail("IfCfg file for " + if_name + " is missing");
  auto [changed, err] = UpdateIfCfgEntry(p, {"BONDING_OPTS"}, {opts});
  if (err) {
    return fail("Update BONDING_OPTS for " + if_name + " failed with error=" + err.text());
  }
  return {};
}

// Slaves are grouped by the MASTER entry of their ifcfg files, bonds without a file are dropped,
// and each remaining bond is followed by its VLANs. The bond with the fastest slave becomes
// "primary", and the others stay "undefine" until AutoMigrateBondType settles them. Finding no
// bonds is a success with an empty list.
std::pair<std::vector<BondInfoDef>, Err> GetBondInfo() {
  auto [names, list_err] = GetIfCfgFileList(true);
  if (list_err) {
    LOG(ERROR) << list_err.text();
    return {{}, list_err};
  }
  std::map<std::string, utils::Nic> cards;
  for (auto& nic : utils::GetPhysicalNicInfo().NicList) cards[nic.Name] = nic;
  std::map<std::string, std::map<std::string, BondSlaveInfo>> bonds;
  std::vector<std::string> speeds;
  for (const auto& name : names) {
    auto [master, err] = GetIfCfgFileEntry(name, "MASTER");
    if (err) return {{}, err};
    if (master.empty()) continue;
    BondSlaveInfo s;
    // A slave that is not among the physical cards is still listed, with empty PCI and speed texts
    // and the location "/0".
    if (auto it = cards.find(name); it != cards.end()) {
      s.BondSlavePci = it->second.BusInfo;
      s.BondSlaveNicLoc = it->second.SlotBusInfo + "/" + std::to_string(it->second.PortNumber);
      s.BondSlaveSpeed = it->second.Type;
    } else {
      s.BondSlaveNicLoc = "/0";
    }
    s.BondSlaveMac = utils::GetMacAddress(name);
    bonds[master][name] = s;
    // The bond's name travels with the speed through the sort, as in "25GbE@bond0", and is split
    // off again once the fastest entry is known.
    speeds.push_back(s.BondSlaveSpeed + "@" + master);
  }
  std::vector<std::string> bond_names;
  for (const auto& [bond, slaves] : bonds) {
    // Only the error matters here: it tells that the bond has no readable ifcfg file name or no
    // file. The DEVICE value itself is not used.
    auto [device, err] = GetIfCfgFileEntry(bond, "DEVICE");
    if (err) {
      LOG(INFO) << "Bond " << bond << " does not exist.";
      continue;
    }
    bond_names.push_back(bond);
  }
  // Names without digits cannot be ordered by number; they go last.
  auto has_digit = [](const std::string& s) {
    return s.find_first_of("0123456789") != std::string::npos;
  };
  // Names with and without digits are separated first, so ByBondName only gets names that hold a
  // number. By number, bond2 comes before bond10.
  std::stable_sort(bond_names.begin(), bond_names.end(), [&](const auto& a, const auto& b) {
    if (has_digit(a) != has_digit(b)) return has_digit(a);
    return has_digit(a) ? utils::ByBondName(a, b) : a < b;
  });
  std::vector<BondInfoDef> result;
  for (const auto& bond : bond_names) {
    result.push_back({bond, "undefine", bonds[bond]});
    auto [vlans, err] = GetVlanConfigFiles(bond);
    if (err) return {{}, err};
    // The six characters dropped are "ifcfg-", so "ifcfg-bond0.50" becomes "bond0.50". A VLAN gets
    // a copy of its bond's slaves.
    for (const auto& v : vlans) result.push_back({v.substr(6), "undefine", bonds[bond]});
  }
  // Past this point speeds has at least one element, because a bond enters the list only through a
  // slave that also added a speed. Taking the front below depends on that.
  if (result.empty()) return {result, {}};
  // When every slave is an unknown card there is nothing to rank, so the order of the file list
  // stands and its first slave decides.
  if (std::any_of(speeds.begin(), speeds.end(),
                  [](const auto& s) { return !s.starts_with("Unknown NIC"); })) {
    // A speed class without digits ("Unknown NIC") takes the bond's number.
    std::stable_sort(speeds.begin(), speeds.end(), [&](const auto& a, const auto& b) {
      // Two entries without digits compare as equal, which leaves them in file order under the
      // stable sort and behind the entries that have digits.
      if (!has_digit(a) || !has_digit(b)) return has_digit(a) && !has_digit(b);
      return utils::ByNicSpeed(a, b);
    });
  }
  auto parts = utils::Split(speeds.front(), "@", false, false);
  std::string primary = "bond0";
  if (parts.size() == 2) {
    primary = parts[1];
  } else {
    LOG(INFO) << "Error parsing primaryBondStr: " << speeds.front()
              << ". Use default bond0 as primary interface.";
  }
  for (auto& e : result) {
    // The whole name is compared, so "bond0.50" is not marked along with "bond0". If the chosen
    // bond was dropped for want of a file, no entry becomes primary.
    if (e.BondName == primary) {
      e.BondType = "primary";
      LOG(INFO) << e.BondName << " is choosen as primary interface.";
    }
  }
  return {result, {}};
}

// Compares entry by entry at the same position, so the same bonds in another order count as a
// change. BondType is left out, which means a moved primary role alone is not reported.
bool IsBondInfoChanged(const std::vector<BondInfoDef>& cur, const std::vector<BondInfoDef>& prev) {
  if (cur.size() != prev.size()) {
    LOG(INFO) << "Bond Info size changed. prev: " << prev.size() << " now: " << cur.size();
    return true;
  }
  for (size_t i = 0; i < cur.size(); ++i) {
    if (cur[i].BondName != prev[i].BondName) {
      LOG(INFO) << "Bond name changed. Current entry: " << cur[i].ToJson().Write()
                << " Previous entry: " << prev[i].ToJson().Write();
      return true;
    }
    if (cur[i].BondSlave != prev[i].BondSlave) {
      LOG(INFO) << "Bond slave info changed. Current entry: " << cur[i].ToJson().Write()
                << " Previous entry: " << prev[i].ToJson().Write();
      return true;
    }
  }
  return false;
}

// Keeps the primary role on the bond that had it before, even if discovery now prefers another.
// With bond1 primary in prev and bond0 in cur, bond1 ends as primary and bond0 as secondary. Edits
// cur in place and returns the same list; no "undefine" is left in it.
std::vector<BondInfoDef>& AutoMigrateBondType(std::vector<BondInfoDef>& cur,
                                              const std::vector<BondInfoDef>& prev) {
  if (cur.empty()) return cur;
  std::string prev_primary;
  for (const auto& e : prev) {
    if (e.BondType == "primary") {
      prev_primary = e.BondName;
      LOG(INFO) << prev_primary << " is previous primary interface.";
      break;
    }
  }
  // The first entry takes the role if discovery marked none and the earlier primary is gone.
  size_t new_primary = 0;
  bool matched = false;
  for (size_t i = 0; i < cur.size(); ++i) {
    // Has to be read before the assignments below overwrite the type that discovery set.
    if (cur[i].BondType == "primary") new_primary = i;
    if (!prev_primary.empty() && cur[i].BondName == prev_primary) {
      cur[i].BondType = "primary";
      matched = true;
      LOG(INFO) << cur[i].BondName << " is still used as primary interface.";
    } else {
      cur[i].BondType = "secondary";
    }
  }
  if (!matched) {
    cur[new_primary].BondType = "primary";
    LOG(INFO) << cur[new_primary].BondName << " is used as primary interface.";
  }
  return cur;
}

// The match is exact, so "Primary" gives nullopt, and so does the "undefine" that GetBondInfo
// leaves. Lists should pass through AutoMigrateBondType first.
std::optional<configs::ClusterConfigProto::InterfaceRole> ConvertInterfaceRoleToProto(
    const std::string& interface_role) {
  if (interface_role == "primary") return configs::ClusterConfigProto::kInterfaceRolePrimary;
  if (interface_role == "secondary") return configs::ClusterConfigProto::kInterfaceRoleSecondary;
  LOG(ERROR) << "Invalid interface role: " << interface_role;
  return std::nullopt;
}

}  // namespace velantra::netutils
