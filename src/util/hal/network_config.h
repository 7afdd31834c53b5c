// The node's network configuration file network_config.json: its bonds,
// their types and members, and the primary interface; the primary and
// secondary interface and VLAN interface names decided from it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "util/netutils/bonds.h"
#include "util/utils/err.h"
#include "util/utils/file_util.h"

namespace velantra::hal {

inline constexpr char kNetworkConfigFile[] = "/home/velantra/data/kavix/network_config.json";

struct NetworkBondInfo {
  std::vector<netutils::BondInfoDef> BondInfo;
  std::optional<std::vector<netutils::BondInfoDef>> RemovedBondInfo;  // null when absent
  bool AutoBondingEnable = true;
};

struct NetworkInfo {
  NetworkBondInfo BondConfig;
  std::string DisableFwLldp;  // omitted when empty
  int32_t IpPreference = 1;
  std::string PrimaryInterface;

  utils::OrderedJson ToJson() const;
  // A member of the wrong JSON type is an error.
  utils::Err FromJson(const Json::Value& v);
};

// The file's record, the default one when there is no file.
std::pair<NetworkInfo, utils::Err> GetNetworkConfig();
// Written whole through a temporary file and a rename.
utils::Err WriteNetworkConfigIntoJsonFile(const NetworkInfo& info);
utils::Err MaybeSetBondInfoIntoNetworkConfig();
utils::Err MaybeSetActiveBondSlavesInBondInfo();

// The first "primary" bond, else "bond0"; an unreadable file is logged and
// also answered "bond0".
std::string getPrimaryIfaceName();
// The "secondary" bonds in file order; empty when the file is unreadable.
std::vector<std::string> GetSecondaryBondName();
std::pair<std::string, utils::Err> GetPrimaryInterfaceFromNetworkConfig();
// The current node's primary interface.
std::string GetPrimaryIfaceName();
std::string GetPrimaryIfaceNameBase();
int32_t GetPrimaryIfaceVlanId();
std::string CreateCompatibleVlanIfaceName(const std::optional<std::string>& groupName,
                                          const std::optional<std::string>& ifaceName,
                                          std::optional<int32_t> vlanId);

}  // namespace velantra::hal
