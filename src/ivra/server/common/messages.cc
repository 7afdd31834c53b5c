#include "ivra/server/common/messages.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include <glog/logging.h>

namespace velantra::ivra::server::common {
namespace {

constexpr std::array<const char*, 104> kEntityNames = {
    "Cluster Partition",
    "Storage Domain",
    "View",
    "View Alias",
    "Node",
    "Disk",
    "Cluster",
    "Vlan",
    "User",
    "API key",
    "Chassis",
    "SSL Certificate",
    "Protection Group",
    "Protection Group Run Progress",
    "Protection Group Run Stats",
    "Protection Group Run Message",
    "Protection Source",
    "Protection Source Connection",
    "Restore Task",
    "SMTP Server",
    "Encryption Key",
    "Protection Policy",
    "Alert",
    "Resolution",
    "Alert Notification Rule",
    "Vault",
    "Remote Cluster",
    "Active Directory",
    "Kerberos Provider",
    "LDAP Provider",
    "Antivirus Service Group",
    "Infected File",
    "Preferred Domain Controller",
    "Group",
    "Role",
    "Protection Group Run",
    "Search Job",
    "Physical Agent",
    "Clone Task",
    "Clone Refresh Task",
    "Recover Task",
    "Network",
    "Interface",
    "Network Interface group",
    "Scheduler",
    "ProxyServer",
    "Static Route",
    "Ip",
    "QoS Principal",
    "KMS Configuration",
    "Quassel",
    "Organization",
    "IdP Configuration",
    "App",
    "TarquelEvent",
    "Protected Object",
    "Cluster Services",
    "Access Token",
    "SNMP Configuration",
    "IO Preferential Tier",
    "Service Flag",
    "Support Server",
    "Certificate Signing Request",
    "Keystone",
    "Swift Roles",
    "Tags",
    "Network Information Service",
    "Snapshot",
    "Snapshot Volume",
    "Quimbel",
    "Remote Disk",
    "Data Tiering Analysis Group",
    "Data Tiering Downtier Task",
    "Data Tiering Uptier Task",
    "Failover Task",
    "Drevan Tenant Certificate",
    "Cloud Dataplane Info",
    "Quimbel Connection",
    "Sorvik Connection",
    "Quimbel Connector",
    "Sorvik Connector",
    "Node group",
    "Object Protection",
    "Patch",
    "Hotfix",
    "Trusted Root CA",
    "AMQP Target Configuration",
    "Is Drevan",
    "Cluster UI Config",
    "User UI Config",
    "NIS Netgroup",
    "Cluster config bulletin operation",
    "UDA Connector config",
    "Azure Application",
    "MSFT Device Code",
    "MSFT Access Token",
    "QuorumGroup",
    "QuorumApplication",
    "MfaStatus",
    "Host Mapping",
    "Firewall Setting",
    "Velantra CA Create Certificate",
    "Velantra CA Sign CSR",
    "Velantra CA Create CSR",
};

// One conversion: the text from '%' to the verb.
std::string FormatOne(const std::string& conversion, char verb, const FormatArg& arg, bool* used) {
  char buf[512];
  *used = true;
  const auto with = [&](char c) {
    std::string s = conversion;
    s.back() = c;
    return s;
  };
  switch (verb) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
      if (const auto* i = std::get_if<int64_t>(&arg)) {
        std::string s = conversion.substr(0, conversion.size() - 1) + "ll" + verb;
        if (verb == 'c') s = conversion;
        if (verb == 'c') std::snprintf(buf, sizeof buf, s.c_str(), static_cast<int>(*i));
        else std::snprintf(buf, sizeof buf, s.c_str(), static_cast<long long>(*i));
        return buf;
      }
      break;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      if (const auto* d = std::get_if<double>(&arg)) {
        std::snprintf(buf, sizeof buf, conversion.c_str(), *d);
        return buf;
      }
      if (const auto* i = std::get_if<int64_t>(&arg)) {
        std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<double>(*i));
        return buf;
      }
      break;
    case 's': case 'v': case 'q': {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&arg)) text = *s;
      else if (const auto* i = std::get_if<int64_t>(&arg)) text = std::to_string(*i);
      else {
        std::snprintf(buf, sizeof buf, "%g", std::get<double>(arg));
        text = buf;
      }
      if (verb == 'q') text = "\"" + text + "\"";
      // Width and precision through snprintf, the text as an argument.
      const std::string s = with('s');
      const int n = std::snprintf(nullptr, 0, s.c_str(), text.c_str());
      std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
      std::snprintf(out.data(), out.size() + 1, s.c_str(), text.c_str());
      return out;
    }
    default:
      *used = false;  // unknown verbs (%n among them) are plain text
      return conversion;
  }
  return conversion;  // an argument of another kind: taken, the conversion kept as text
}

}  // namespace

std::pair<std::string, utils::Err> String(EntityType type) {
  if (type < 0 || type >= InvalidEntity) {
    return {"", utils::Err("Undefined entity type: " + std::to_string(static_cast<int64_t>(type)))};
  }
  return {kEntityNames[type], {}};
}

const std::vector<std::string>& EntityList() {
  static const auto* const kList = [] {
    auto* list = new std::vector<std::string>;
    for (int64_t t = 0; t < InvalidEntity; ++t) list->push_back(String(static_cast<EntityType>(t)).first);
    std::sort(list->begin(), list->end());
    return list;
  }();
  return *kList;
}

const utils::Err& ResourceNotFoundErr() {
  static const utils::Err kErr("Resource not found");
  return kErr;
}

std::string SafeFormat(const std::string& format, const std::vector<FormatArg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr) ++j;
    size_t digits = 0;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && digits < 3) ++j, ++digits;
    if (j < format.size() && format[j] == '.') {
      ++j;
      digits = 0;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && digits < 3) ++j, ++digits;
    }
    if (j >= format.size()) {
      out += format.substr(i);
      break;
    }
    const std::string conversion = format.substr(i, j - i + 1);
    bool used = false;
    if (next < args.size()) {
      std::string piece = FormatOne(conversion, format[j], args[next], &used);
      out += piece;
      if (used) ++next;
    } else {
      out += conversion;
    }
    i = j;
  }
  return out;
}

std::string MessageBundle::GetMessage(const std::string& code) const {
  if (test_mode_) return code;
  if (message_map_) {
    if (auto it = message_map_->find(code); it != message_map_->end()) return it->second;
  }
  LOG(ERROR) << "Invalid code: " << code;
  return code;
}

std::unordered_map<std::string, MessageBundle>& MessageBundleCache() {
  static auto* const kCache = new std::unordered_map<std::string, MessageBundle>;
  return *kCache;
}

}  // namespace velantra::ivra::server::common
