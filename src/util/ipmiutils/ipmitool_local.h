// FRU, LAN and user records of a BMC as ipmitool prints them, and the
// commands that set LAN settings and users on the node's own BMC.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/ipmiutils/ipmitool_generic.h"

namespace velantra::ipmiutils {

struct IpmiFruInfo {
  int64_t Id = 0;
  std::string ChassisType, ChassisPN, ChassisSerial, ChassisExtra;
  std::string BoardMfgDate, BoardMfg, BoardProduct, BoardSerial, BoardPN;
  std::string ProductMfg, ProductName, ProductPN, ProductVersion, ProductSerial;
};

struct IpmiLanInfo {
  int64_t Channel = 0;
  std::string IpSrc, Ip, SubnetMask, DefaultGatewayIp, DefaultGatewayMac;

  // Sets the address as static on the node's own BMC; with `ignore_fail`
  // every step is sent whatever the earlier ones gave.
  Err AddOrUpdateNetworkConfig(bool ignore_fail) const;
  void Print() const;
};
IpmiLanInfo NewIpmiLanInfo(int64_t channel, std::string ip, std::string mask, std::string gateway);

struct IpmiUserInfo {
  int64_t Id = 0;
  std::string Name;
  std::string Password;
  bool CallIn = false, LinkAuth = false, IpmiMsg = false;
  uint32_t Priv = 0;
};

struct IpmiUserList {
  int64_t Channel = 0;
  int64_t MaxUserId = 0;
  std::vector<IpmiUserInfo> UserList;

  // (true, id) of the first matching row; (false, MaxUserId + 1) otherwise.
  std::pair<bool, int64_t> HasUser(const std::string& user_name, bool case_sensitive) const;
  // Creates or updates the user on the node's own BMC. The password is on
  // ipmitool's command line (its interface) for the run's length, and shown
  // masked in every logged or returned command line.
  Err AddOrUpdateUser(const std::string& user_name, const std::string& password,
                      uint32_t priv_level, bool enable_ipmi_and_link_access, bool case_sensitive,
                      int64_t ipmi_password_maxlen) const;
};

// Byte for byte, or under Unicode case folding.
bool CompareUserName(const std::string& row_name, const std::string& user_name,
                     bool case_sensitive);

// Parsers of "fru print", "lan print" and "user list" output. A key line
// without ":" or an unknown privilege word is an error; what was parsed
// stays in the record.
std::pair<IpmiFruInfo, Err> ParseFruInfo(const std::string& output);
std::pair<IpmiLanInfo, Err> ParseLanInfo(const std::string& output);
std::pair<IpmiUserList, Err> ParseUserList(const std::string& output);

// The node's own BMC. A failed command is returned, with the empty record.
std::pair<IpmiFruInfo, Err> GetIpmiFruInfo(int64_t id);
std::pair<IpmiLanInfo, Err> GetIpmiLanInfo(int64_t channel);

}  // namespace velantra::ipmiutils
