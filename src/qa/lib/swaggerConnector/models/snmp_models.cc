// SNMP agent settings, system information and the SNMP user.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kSnmpConfigMembers[] = {
    {.key = "agentPort", .type = TypeWord::kInt32},
    {.key = "operation"},
    {.key = "server"},
    {.key = "systemInfo", .type = TypeWord::kModel, .model = "SnmpSysInfo"},
    {.key = "trapPort", .type = TypeWord::kInt32},
    {.key = "user", .type = TypeWord::kModel, .model = "SnmpUser"},
    {.key = "version"},
    {.key = "vip"},
};
constexpr Member kSnmpSysInfoMembers[] = {
    {.key = "contact"},
    {.key = "description"},
    {.key = "location"},
    {.key = "name"},
    {.key = "objectId"},
};
constexpr Member kSnmpUserMembers[] = {
    {.key = "authPassword", .flags = kSecret},
    {.key = "authProtocol"},
    {.key = "contextName"},
    {.key = "engineID"},
    {.key = "privPassword", .flags = kSecret},
    {.key = "privProtocol"},
    {.key = "securityLevel"},
    {.key = "userName"},
    {.key = "usertype"},
};

}  // namespace

std::span<const ModelDesc> SnmpModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "SnmpConfig", .members = kSnmpConfigMembers, .topic = "snmp"},
      {.name = "SnmpSysInfo", .members = kSnmpSysInfoMembers, .topic = "snmp"},
      {.name = "SnmpUser", .members = kSnmpUserMembers, .topic = "snmp"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

