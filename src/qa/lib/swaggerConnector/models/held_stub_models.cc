// Generated: models of the next family held here, without members until transcribed.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {

std::span<const ModelDesc> HeldStubModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "SourceAppParams", .stub = true, .topic = "held_stub"},
      {.name = "TagAttribute", .stub = true, .topic = "held_stub"},
      {.name = "TaskProgress", .stub = true, .topic = "held_stub"},
      {.name = "ThrottlingPolicy", .stub = true, .topic = "held_stub"},
      {.name = "Time", .stub = true, .topic = "held_stub"},
      {.name = "TimeOfAWeek", .stub = true, .topic = "held_stub"},
      {.name = "TimeRange", .stub = true, .topic = "held_stub"},
      {.name = "UUIDConfigProto", .stub = true, .topic = "held_stub"},
      {.name = "UniversalID", .stub = true, .topic = "held_stub"},
      {.name = "UniversalIDProto", .stub = true, .topic = "held_stub"},
      {.name = "UpdateViewParam", .stub = true, .topic = "held_stub"},
      {.name = "UsageAndPerformanceStats", .stub = true, .topic = "held_stub"},
      {.name = "VMBrowsingCookie", .stub = true, .topic = "held_stub"},
      {.name = "Value", .stub = true, .topic = "held_stub"},
      {.name = "ValueData", .stub = true, .topic = "held_stub"},
      {.name = "VaultEncryptionKey", .stub = true, .topic = "held_stub"},
      {.name = "View", .stub = true, .topic = "held_stub"},
      {.name = "ViewParams", .stub = true, .topic = "held_stub"},
      {.name = "ViewPoolPairInfo", .stub = true, .topic = "held_stub"},
      {.name = "Vlan", .stub = true, .topic = "held_stub"},
      {.name = "VlanParameters", .stub = true, .topic = "held_stub"},
      {.name = "VmwareAddSnapshotArg", .stub = true, .topic = "held_stub"},
      {.name = "VmwareBackupEnvParams", .stub = true, .topic = "held_stub"},
      {.name = "VmwareBackupParams", .stub = true, .topic = "held_stub"},
      {.name = "VmwareBackupSourceParams", .stub = true, .topic = "held_stub"},
      {.name = "VmwareEnvJobParameters", .stub = true, .topic = "held_stub"},
      {.name = "VmwareRestoreParameters", .stub = true, .topic = "held_stub"},
      {.name = "VmwareSpecialParameters", .stub = true, .topic = "held_stub"},
      {.name = "VolumeInfo", .stub = true, .topic = "held_stub"},
      {.name = "VolumeNameMap", .stub = true, .topic = "held_stub"},
      {.name = "VolumeSecurityInfo", .stub = true, .topic = "held_stub"},
      {.name = "VserverNetworkInterface", .stub = true, .topic = "held_stub"},
      {.name = "WindowsHostSnapshotParameters", .stub = true, .topic = "held_stub"},
      {.name = "ZoltFileSearchResult", .stub = true, .topic = "held_stub"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
