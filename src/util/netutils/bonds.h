// Reader and writer of the node's interface configuration files
// ("ifcfg-<device>" in the network-scripts directory).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "util/utils/err.h"
#include "util/utils/file_util.h"
#include "util/utils/nic_info.h"

namespace velantra::netutils {

using utils::Err;

// One interface file. Field values are the file's text after "=" (quotes
// that are part of a value, as in BONDING_OPTS, stay).
struct IfCfgParams {
  std::string Device;
  std::string HwAddr;
  std::string UserCtl;
  std::string BootProto;
  std::string OnBoot;
  std::string BondingOpts;
  std::string Master;
  std::string Slave;
  std::string Ip4Addr;
  std::string Ip4Prefix;
  std::string Ip4Netmask;
  std::string Ip4Gateway;
  std::string Ip6Addr;
  std::string Ip6Gateway;
  std::string Ip6AutoConf;
  std::string Ip6AddrSecondaries;
  std::string Mtu;
  std::string Zone;
  std::string NmControl;
  std::string IfCfgPath;
  std::string Vlan;
  std::string EthtoolOpts;
  std::string Type;
  std::string DeviceType;
  std::string BridgeName;
  std::string OvsExtraOption;
  std::string PersistentDhclient;
  // The known keys read from the file, "IfCfgPath" and a derived "PREFIX".
  std::unordered_map<std::string, std::string> KvMap;
};

// The file of `device` under the network-scripts directory (a node path).
std::string IfCfgFilePath(const std::string& device);

// The file of `if_name` and whether it exists. A NETMASK line is turned
// into a PREFIX line in the file as it is read.
std::pair<IfCfgParams, bool> ParseIfCfgFile(const std::string& if_name);

// The known keys of a file's text read from `path` (no netmask
// conversion).
IfCfgParams ParseIfCfgText(const std::string& text, const std::string& path);

// Writes a new file of kind `tmpl_name` ("IfCfgPhysicalType" ...) for
// `param.Device`, replacing any file of that name. Values that the network
// scripts would run as shell are refused and nothing is written.
Err AddNewIfCfgFile(const std::string& tmpl_name, const IfCfgParams& param);

// Sets each key to the value at the same place (an empty value removes the
// key) in the file `param` was read from. Returns whether a change was
// needed.
std::pair<bool, Err> UpdateIfCfgEntry(const IfCfgParams& param, const std::vector<std::string>& keys,
                                      const std::vector<std::string>& new_data);

std::pair<std::string, Err> GetIfCfgFileEntry(const std::string& if_name, const std::string& key);

// Devices that have a file: no loopback, VLAN or backup files, and no
// bridges with `hide_bridge`.
std::pair<std::vector<std::string>, Err> GetIfCfgFileList(bool hide_bridge);

// One interface of a group: the bond (or the single physical card) first,
// then its slaves or VLAN interfaces.
struct IfInfo {
  std::string IfName;
  uint16_t IfType = 0;  // 1 physical, 2 bond, 3 bond slave, 4 VLAN
};

// Creates the file of every entry, or refreshes an existing one; stops at
// the first failure.
Err CreateIfCfg(const std::vector<IfInfo>& if_info);
Err UpdateNewIfCfgFile(const IfInfo& if_entry, const std::string& if_bond_name,
                       const IfCfgParams& if_cfg_param);
// The node's physical cards by name, and whether the group's interfaces are
// among them (the single card, or the bond's first two slaves).
std::pair<std::unordered_map<std::string, utils::Nic>, bool> VerifyInterfacesExist(
    const std::vector<IfInfo>& if_info);
Err CreatePhysicalIfCfg(const std::string& if_name);
Err CreatePhysicalIfCfgWithIp(const std::string& if_name, const std::string& ip,
                              const std::string& prefix, const std::string& gateway);
Err ConfigureDhcp(const std::string& if_name);
bool IsDhcpConfigured(const std::string& if_name);

// One slave card of a bond.
struct BondSlaveInfo {
  std::string BondSlavePci;
  std::string BondSlaveMac;
  std::string BondSlaveNicLoc;  // "<slot bus address>/<port>"
  std::string BondSlaveSpeed;
  bool IsActive = false;
  bool operator==(const BondSlaveInfo&) const = default;
};

// One bond or VLAN interface of a discovery.
struct BondInfoDef {
  std::string BondName;
  std::string BondType;  // "undefine", "primary" or "secondary"
  std::optional<std::map<std::string, BondSlaveInfo>> BondSlave;

  utils::OrderedJson ToJson() const;
  void FromJson(const Json::Value& v);
};

struct BondInfo {
  std::string BondName;
  int BondingMode = 0;
};

// The BONDING_OPTS value for `bond_mode` "1", "4" or "6" (empty for other
// modes, or when the bond's current state cannot be read).
std::string GenerateBondingOpts(const std::string& if_name, const std::string& bond_mode,
                                const std::string& xmit_hash_policy, const std::string& lacp_rate);
Err ConfigureBondingOpts(const std::string& if_name, const std::string& bond_mode,
                         const std::string& xmit_hash_policy, const std::string& lacp_rate);
// The node's bonds from their interface files, each followed by its VLAN
// interfaces; the bond with the fastest slave is "primary".
std::pair<std::vector<BondInfoDef>, Err> GetBondInfo();
bool IsBondInfoChanged(const std::vector<BondInfoDef>& cur, const std::vector<BondInfoDef>& prev);
std::vector<BondInfoDef>& AutoMigrateBondType(std::vector<BondInfoDef>& cur,
                                              const std::vector<BondInfoDef>& prev);
std::optional<configs::ClusterConfigProto::InterfaceRole> ConvertInterfaceRoleToProto(
    const std::string& interface_role);

// The refusal of a value for `key` that the network scripts, which source
// these files as shell, would not read as plain text; none when it is safe.
Err CheckIfCfgValue(const std::string& key, const std::string& value);

}  // namespace velantra::netutils
