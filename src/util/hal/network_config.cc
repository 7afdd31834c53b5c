/*
 * Reads, checks and writes the node's network configuration file, and answers which interface is
 * the primary one. Queries load the file anew through GetNetworkConfig, and the two updating
 * functions read the whole record, change its bond list and write the whole record back. Types are
 * checked before values are taken, so a malformed file becomes an error and not a failed
 * conversion. The name lookups fall back step by step when the file gives no answer, while the
 * updates return their errors to the caller.
 */
#include "util/hal/network_config.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "util/hal/hardware_common.h"
#include "util/hal/platform_interface.h"
#include "util/netutils/interface.h"
#include "util/utils/ip_util.h"

namespace velantra::hal {
namespace {

utils::OrderedJson BondListJson(const std::vector<netutils::BondInfoDef>& list) {
  auto a = utils::OrderedJson::Array();
  for (const auto& b : list) a.Append(b.ToJson());
  return a;
}

bool IsStringOrNull(const Json::Value& v) { return v.isNull() || v.isString(); }

// The bond reader takes its members as they are: check their types first.
bool IsBondRecord(const Json::Value& b) {
  // A null name or type is accepted, but a number or an object is not. The same rule holds for the
  // text members of each slave below.
  if (!b.isObject() || !IsStringOrNull(utils::JsonMember(b, "bondName")) ||
      !IsStringOrNull(utils::JsonMember(b, "bondType"))) {
    return false;
  }
  const Json::Value& slaves = utils::JsonMember(b, "bondSlave");
  if (slaves.isNull()) return true;
  if (!slaves.isObject()) return false;
  // Iterating over a JSON object visits its values, here one record per slave. A single bad slave
  // makes the whole bond malformed.
  for (const auto& s : slaves) {
    if (!s.isObject()) return false;
    for (const char* key : {"bondSlavePci", "bondSlaveMac", "bondSlaveNicLoc", "bondSlaveSpeed"}) {
      if (!IsStringOrNull(utils::JsonMember(s, key))) return false;
    }
    const Json::Value& active = utils::JsonMember(s, "isActive");
    if (!active.isNull() && !active.isBool()) return false;
  }
  return true;
}

// Appends to `out` in list order. A null list adds nothing and is no error. On a malformed bond
// the ones before it are already in `out`, so the caller has to discard the result on error.
utils::Err BondListFromJson(const Json::Value& v, const char* key,
                            std::vector<netutils::BondInfoDef>& out) {
  if (v.isNull()) return {};
  if (!v.isArray()) return utils::Err(std::string("network config: ") + key + " is not a list");
  for (const auto& b : v) {
    if (!IsBondRecord(b)) {
      return utils::Err(std::string("network config: ") + key + " holds a malformed bond");
    }
    netutils::BondInfoDef d;
    d.FromJson(b);
    out.push_back(std::move(d));
  }
  return {};
}

// Decides by product model ID, whereas IsCloudVariant goes by the chassis model in the hardware
// file.
bool IsCloudNode() {
  switch (GetCurrentProductModelID()) {
    case 100: case 102: case 103: case 104: case 117: case 122: case 123: case 124:
      return true;
    default:
      return false;
  }
}

}  // namespace

utils::OrderedJson NetworkInfo::ToJson() const {
  auto bonds = utils::OrderedJson::Object();
  bonds.Add("bondInfo", BondListJson(BondConfig.BondInfo));
  // An unset list is written as null and an empty one as an empty array. FromJson keeps the two
  // apart in the same way, so the difference survives a round trip.
  bonds.Add("removedBondInfo", BondConfig.RemovedBondInfo
                                   ? BondListJson(*BondConfig.RemovedBondInfo)
                                   : utils::OrderedJson(Json::Value()));
  bonds.Add("autoBondingEnable", Json::Value(BondConfig.AutoBondingEnable));
  auto o = utils::OrderedJson::Object();
  o.Add("networkConfig", std::move(bonds));
  if (!DisableFwLldp.empty()) o.Add("disableFwLldp", Json::Value(DisableFwLldp));
  o.Add("ipPreference", Json::Value(IpPreference));
  o.Add("primaryInterface", Json::Value(PrimaryInterface));
  return o;
}

utils::Err NetworkInfo::FromJson(const Json::Value& v) {
  *this = NetworkInfo();
  // A member absent from the file must read as false or 0, whatever a newly made NetworkInfo
  // holds, so both are set after the reset.
  BondConfig.AutoBondingEnable = false;
  IpPreference = 0;
  if (!v.isObject()) return utils::Err("network config: not a JSON object");
  const Json::Value& bonds = utils::JsonMember(v, "networkConfig");
  if (!bonds.isNull()) {
    if (!bonds.isObject()) return utils::Err("network config: networkConfig is not an object");
    if (auto e = BondListFromJson(utils::JsonMember(bonds, "bondInfo"), "bondInfo",
                                  BondConfig.BondInfo)) {
      return e;
    }
    const Json::Value& removed = utils::JsonMember(bonds, "removedBondInfo");
    if (!removed.isNull()) {
      // Set before the list is read, so that an empty array in the file still yields a list that
      // is present.
      BondConfig.RemovedBondInfo.emplace();
      if (auto e = BondListFromJson(removed, "removedBondInfo", *BondConfig.RemovedBondInfo)) {
        return e;
      }
    }
    const Json::Value& autob = utils::JsonMember(bonds, "autoBondingEnable");
    if (!autob.isNull() && !autob.isBool()) {
      return utils::Err("network config: autoBondingEnable is not a bool");
    }
    BondConfig.AutoBondingEnable = autob.isBool() && autob.asBool();
  }
  const Json::Value& lldp = utils::JsonMember(v, "disableFwLldp");
  const Json::Value& pref = utils::JsonMember(v, "ipPreference");
  const Json::Value& primary = utils::JsonMember(v, "primaryInterface");
  // All three types are checked before any of the three values is stored. An error further up can
  // still leave bonds filled in, which is why GetNetworkConfig does not pass on a failed record.
  if (!lldp.isNull() && !lldp.isString()) {
    return utils::Err("network config: disableFwLldp is not a string");
  }
  // isInt tests the value's range too: 2147483648 is a valid JSON number but is refused here.
  if (!pref.isNull() && !pref.isInt()) {
    return utils::Err("network config: ipPreference is not a 32-bit integer");
  }
  if (!primary.isNull() && !primary.isString()) {
    return utils::Err("network config: primaryInterface is not a string");
  }
  DisableFwLldp = lldp.isString() ? lldp.asString() : "";
  IpPreference = pref.isInt() ? pref.asInt() : 0;
  PrimaryInterface = primary.isString() ? primary.asString() : "";
  return {};
}

// A missing file is not an error and gives a default record; a file that cannot be read or parsed
// gives a default record together with the error. Callers have to look at the error to tell these
// apart.
std::pair<NetworkInfo, utils::Err> GetNetworkConfig() {
  NetworkInfo info;
  if (!utils::RegularFileExists(kNetworkConfigFile)) {
    // The cloud test only decides whether the absence is logged; the result is the same.
    if (!IsCloudVariant()) LOG(INFO) << "Could not find network_config JSON file.";
    return {info, {}};
  }
  auto [v, err] = utils::ReadJsonFile(kNetworkConfigFile);
  if (err) return {NetworkInfo(), err};
  if (auto e = info.FromJson(v)) return {NetworkInfo(), e};
  return {info, {}};
}

utils::Err WriteNetworkConfigIntoJsonFile(const NetworkInfo& info) {
  const std::string text = info.ToJson().Write();
  if (auto e = utils::WriteJsonTextFile(kNetworkConfigFile, text)) return e;
  LOG(INFO) << "Network config json file content: " << text;
  return {};
}

// Brings the stored bond list in line with the bonds found on the node, and writes only when they
// differ. Only BondInfo is replaced; the other settings go back as they were read. After a read
// error they go back as defaults, so a write then replaces the damaged file entirely.
utils::Err MaybeSetBondInfoIntoNetworkConfig() {
  auto [info, err] = GetNetworkConfig();
  if (err) {
    LOG(ERROR) << "Get network config failed with error: " << err.text()
               << " Set network config to default to let new bond info write into it.";
    info = NetworkInfo();
  }
  auto [cur, berr] = netutils::GetBondInfo();
  // Returning here keeps the stored list when the node's current bonds cannot be determined.
  if (berr) return utils::Err("Error getting bond info: " + berr.text() + "\n");
  if (!netutils::IsBondInfoChanged(cur, info.BondConfig.BondInfo)) {
    LOG(INFO) << "Bond info matches with network_config, no need to update.";
    return {};
  }
  info.BondConfig.BondInfo = netutils::AutoMigrateBondType(cur, info.BondConfig.BondInfo);
  return WriteNetworkConfigIntoJsonFile(info);
}

// Marks the active slave of each bond in mode 1. Any error after the mode check returns before the
// write, so the file is not left with some bonds updated and others not.
utils::Err MaybeSetActiveBondSlavesInBondInfo() {
  auto [info, err] = GetNetworkConfig();
  if (err) return utils::Err("Get network config failed with error: " + err.text() + "\n");
  for (auto& bond : info.BondConfig.BondInfo) {
    auto [mode, merr] = netutils::GetLocalNodeBondingMode(bond.BondName);
    // A bond in another mode, or one whose mode cannot be read, is skipped and keeps its stored
    // marks.
    if (merr || mode != 1) continue;
    auto [active, aerr] = netutils::GetLocalNodeBondingActiveSlave(bond.BondName);
    if (aerr) return aerr;
    if (!bond.BondSlave || !bond.BondSlave->contains(active)) {
      return utils::Err("bond slave " + active + " not found in " + bond.BondName + "\n");
    }
    // The active name is known to be in the map, so exactly one slave ends up marked. With slaves
    // eth0 and eth1 and eth1 active, eth0 becomes false and eth1 true.
    for (auto& [name, slave] : *bond.BondSlave) slave.IsActive = name == active;
  }
  return WriteNetworkConfigIntoJsonFile(info);
}

// Not the same function as GetPrimaryIfaceName, whose name differs only in the case of its first
// letter. This one searches the bond list, takes the first bond of type "primary" and otherwise
// answers "bond0".
std::string getPrimaryIfaceName() {
  auto [info, err] = GetNetworkConfig();
  if (err) {
    LOG(ERROR) << "Get network config failed with error: " << err.text();
  } else {
    for (const auto& b : info.BondConfig.BondInfo) {
      if (b.BondType == "primary") return b.BondName;
    }
  }
  LOG(ERROR) << "Could not find primary bond from network_config file.";
  return "bond0";
}

// An empty list can mean no secondary bonds or a failed read; only the log tells which.
std::vector<std::string> GetSecondaryBondName() {
  std::vector<std::string> out;
  auto [info, err] = GetNetworkConfig();
  if (err) {
    LOG(ERROR) << "Get network config failed with error: " << err.text();
    return out;
  }
  for (const auto& b : info.BondConfig.BondInfo) {
    if (b.BondType == "secondary") out.push_back(b.BondName);
  }
  return out;
}

std::pair<std::string, utils::Err> GetPrimaryInterfaceFromNetworkConfig() {
  auto [info, err] = GetNetworkConfig();
  if (err) {
    LOG(ERROR) << "Get network config failed with error: " << err.text();
    return {"", err};
  }
  // A single space counts as unset, just like an empty string.
  if (!info.PrimaryInterface.empty() && info.PrimaryInterface != " ") {
    return {info.PrimaryInterface, {}};
  }
  LOG(ERROR) << "Primary interface is empty in json file";
  return {"", utils::Err("Primary interface is empty in json file")};
}

// The configured name comes first. Without one, the platform is asked if the node is a known
// cloud, virtual or on-premises variant, or if it has bonds; anything else gets "eth0".
std::string GetPrimaryIfaceName() {
  if (auto [name, err] = GetPrimaryInterfaceFromNetworkConfig(); !err) return name;
  if (IsCloudNode() || IsSorvikVariant() || IsTarquelOnPremVariant() ||
      !utils::IsDirEmpty("/proc/net/bonding/")) {
    return GetPlatformInterfaceFromProductOrChassisModel()->GetPrimaryIfaceName();
  }
  return "eth0";
}

// This and GetPrimaryIfaceVlanId each look the name up again, so a change of the file between two
// calls can give halves of different names.
std::string GetPrimaryIfaceNameBase() {
  return netutils::GetIfaceNameAndVlanId(GetPrimaryIfaceName()).first;
}

int32_t GetPrimaryIfaceVlanId() {
  return netutils::GetIfaceNameAndVlanId(GetPrimaryIfaceName()).second;
}

// A group name wins outright, and the other arguments are then ignored. Otherwise "bond1" with
// VLAN 100 gives "bond1.100", and an unset VLAN gives the suffix ".0".
std::string CreateCompatibleVlanIfaceName(const std::optional<std::string>& groupName,
                                          const std::optional<std::string>& ifaceName,
                                          std::optional<int32_t> vlanId) {
  if (groupName && !groupName->empty()) return *groupName;
  // A given name is used as it stands. Only the fallback goes through the base name, so that the
  // primary interface's own VLAN part is not carried into the new name.
  const std::string name =
      ifaceName && !ifaceName->empty() ? *ifaceName : GetPrimaryIfaceNameBase();
  return name + "." + std::to_string(vlanId.value_or(0));
}

}  // namespace velantra::hal
