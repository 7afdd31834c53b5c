#include "util/ipmiutils/ipmitool_local.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include <glog/logging.h>
#include <unicode/unistr.h>

#include "util/utils/text_util.h"

namespace velantra::ipmiutils {
namespace {

template <typename R>
using KeyTable = std::vector<std::pair<const char*, std::string R::*>>;

// Each line is tested against every key in table order; with ipmitool's
// line order ("Board Mfg Date" before "Board Mfg") each field ends with its
// own value.
template <typename R>
Err ParseKeyValues(const std::string& output, const KeyTable<R>& keys, R& record) {
  Err first;
  for (const auto& line : OutputLines(output)) {
    for (const auto& [key, field] : keys) {
      if (!line.starts_with(key)) continue;
      if (line.find(':') == std::string::npos) {
        if (!first) first = Err("Failed to parse line " + line + " with sep :");
        continue;
      }
      record.*field = utils::GetPropertyValueOrPanic(line, key, ":");
    }
  }
  return first;
}

const KeyTable<IpmiFruInfo>& FruKeys() {
  static const auto* k = new KeyTable<IpmiFruInfo>{
      {"Chassis Type", &IpmiFruInfo::ChassisType},
      {"Chassis Part Number", &IpmiFruInfo::ChassisPN},
      {"Chassis Serial", &IpmiFruInfo::ChassisSerial},
      {"Chassis Extra", &IpmiFruInfo::ChassisExtra},
      {"Board Mfg Date", &IpmiFruInfo::BoardMfgDate},
      {"Board Mfg", &IpmiFruInfo::BoardMfg},
      {"Board Product", &IpmiFruInfo::BoardProduct},
      {"Board Serial", &IpmiFruInfo::BoardSerial},
      {"Board Part Number", &IpmiFruInfo::BoardPN},
      {"Product Manufacturer", &IpmiFruInfo::ProductMfg},
      {"Product Name", &IpmiFruInfo::ProductName},
      {"Product Part Number", &IpmiFruInfo::ProductPN},
      {"Product Version", &IpmiFruInfo::ProductVersion},
      {"Product Serial", &IpmiFruInfo::ProductSerial},
  };
  return *k;
}

const KeyTable<IpmiLanInfo>& LanKeys() {
  static const auto* k = new KeyTable<IpmiLanInfo>{
      {"IP Address Source", &IpmiLanInfo::IpSrc},
      {"IP Address", &IpmiLanInfo::Ip},
      {"Subnet Mask", &IpmiLanInfo::SubnetMask},
      {"Default Gateway IP", &IpmiLanInfo::DefaultGatewayIp},
  };
  return *k;
}

std::optional<bool> ParseBool(const std::string& s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

std::string Folded(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).foldCase().toUTF8String(out);
  return out;
}

}  // namespace

std::pair<IpmiFruInfo, Err> ParseFruInfo(const std::string& output) {
  IpmiFruInfo fru;
  Err e = ParseKeyValues(output, FruKeys(), fru);
  return {fru, e};
}

std::pair<IpmiLanInfo, Err> ParseLanInfo(const std::string& output) {
  IpmiLanInfo lan;
  Err e = ParseKeyValues(output, LanKeys(), lan);
  for (std::string* f : {&lan.Ip, &lan.SubnetMask, &lan.DefaultGatewayIp}) {
    if (*f == "0.0.0.0") f->clear();
  }
  return {lan, e};
}

std::pair<IpmiUserList, Err> ParseUserList(const std::string& output) {
  IpmiUserList list;
  Err first;
  for (const auto& line : OutputLines(output)) {
    if (line.starts_with("ID ")) continue;
    const bool no_access = line.ends_with("NO ACCESS") || line.ends_with("Unknown (0x00)");
    const size_t expected = no_access ? 7 : 6;
    auto tokens = utils::Split(line, " ", true, true);
    if (tokens.size() != expected) {
      VLOG(2) << "Skip line " << line << " " << tokens.size() << " " << expected;
      continue;
    }
    auto [id, id_err] = utils::ParseToInt64(tokens[0]);
    if (id_err) {
      VLOG(2) << "Skip line " << line << " error " << id_err.text();
      continue;
    }
    list.MaxUserId = std::max(list.MaxUserId, id);
    IpmiUserInfo u;
    u.Id = id;
    u.Name = tokens[1];
    u.CallIn = ParseBool(tokens[2]).value_or(false);
    auto link = ParseBool(tokens[3]);
    auto msg = ParseBool(tokens[4]);
    if (!link || !msg) {
      LOG(INFO) << "Skip line " << line << " error invalid boolean "
                << (!link ? tokens[3] : tokens[4]);
      continue;
    }
    u.LinkAuth = *link;
    u.IpmiMsg = *msg;
    if (no_access) {
      u.Priv = 15;
    } else {
      auto [priv, priv_err] = GetPrivLevelFromString(tokens[5]);
      if (priv_err) {
        if (!first) first = priv_err;
        continue;
      }
      u.Priv = priv;
    }
    list.UserList.push_back(std::move(u));
  }
  return {list, first};
}

std::pair<IpmiFruInfo, Err> GetIpmiFruInfo(int64_t id) {
  auto [out, err] = RunTimed({"fru", "print", std::to_string(id)});
  if (err) return {{.Id = id}, err};
  auto [fru, parse_err] = ParseFruInfo(out);
  fru.Id = id;
  return {fru, parse_err};
}

std::pair<IpmiLanInfo, Err> GetIpmiLanInfo(int64_t channel) {
  auto [out, err] = RunTimed({"lan", "print", std::to_string(channel)});
  if (err) return {{.Channel = channel}, err};
  auto [lan, parse_err] = ParseLanInfo(out);
  lan.Channel = channel;
  return {lan, parse_err};
}

IpmiLanInfo NewIpmiLanInfo(int64_t channel, std::string ip, std::string mask, std::string gateway) {
  IpmiLanInfo l;
  l.Channel = channel;
  l.Ip = std::move(ip);
  l.SubnetMask = std::move(mask);
  l.DefaultGatewayIp = std::move(gateway);
  return l;
}

Err IpmiLanInfo::AddOrUpdateNetworkConfig(bool ignore_fail) const {
  LOG(INFO) << "Set IPMI network config...";
  const std::string c = std::to_string(Channel);
  std::vector<std::vector<std::string>> steps = {
      {"lan", "set", c, "ipsrc", "static"},
      {"lan", "set", c, "ipaddr", Ip},
      {"lan", "set", c, "netmask", SubnetMask},
      {"lan", "set", c, "defgw", "ipaddr", DefaultGatewayIp},
  };
  if (!DefaultGatewayMac.empty()) steps.push_back({"lan", "set", c, "defgw", "macaddr", DefaultGatewayMac});
  for (const auto& s : steps) {
    auto [out, err] = RunTimed(s);
    if (err && !ignore_fail) return err;
  }
  return {};
}

void IpmiLanInfo::Print() const {
  std::cout << "Ipmi LAN Info:\n"
            << "Channel : " << Channel << "\n"
            << "IP Address Source : " << IpSrc << "\n"
            << "IP Address : " << Ip << "\n"
            << "Subnet Mask : " << SubnetMask << "\n"
            << "Default Gateway IP : " << DefaultGatewayIp << "\n\n";
}

bool CompareUserName(const std::string& row_name, const std::string& user_name,
                     bool case_sensitive) {
  return case_sensitive ? row_name == user_name : Folded(row_name) == Folded(user_name);
}

std::pair<bool, int64_t> IpmiUserList::HasUser(const std::string& user_name,
                                               bool case_sensitive) const {
  for (const auto& u : UserList) {
    if (CompareUserName(u.Name, user_name, case_sensitive)) return {true, u.Id};
  }
  return {false, MaxUserId + 1};
}

Err IpmiUserList::AddOrUpdateUser(const std::string& user_name, const std::string& password,
                                  uint32_t priv_level, bool enable_ipmi_and_link_access,
                                  bool case_sensitive, int64_t ipmi_password_maxlen) const {
  LOG(INFO) << "Adding IPMI user " << user_name << " with privilege level " << priv_level;
  auto [exists, id] = HasUser(user_name, case_sensitive);
  const std::string u = std::to_string(id), c = std::to_string(Channel),
                    p = std::to_string(priv_level);
  const std::vector<std::string> secrets = {password};
  const std::vector<std::string> set_password = {"user", "set", "password", u, password,
                                                 std::to_string(ipmi_password_maxlen)};
  std::vector<std::vector<std::string>> steps;
  if (exists) {
    steps = {set_password, {"user", "enable", u}};
  } else {
    steps = {{"user", "set", "name", u, user_name}, set_password, {"user", "priv", u, p, c}};
    if (enable_ipmi_and_link_access) {
      steps.push_back({"channel", "setaccess", c, u, "link=on", "ipmi=on", "callin=on",
                       "privilege=" + p});
    }
    steps.push_back({"user", "enable", u});
  }
  for (const auto& s : steps) {
    if (auto [out, err] = RunTimed(s, secrets); err) return err;
  }
  if (!exists) LOG(INFO) << "Successfuly add user " << user_name << " " << priv_level;
  return {};
}

}  // namespace velantra::ipmiutils
