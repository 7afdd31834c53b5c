// Generated: models of the next family held here, without members until transcribed.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {

// Gives names such as VMBrowsingCookie and VolumeInfo a descriptor, so that models which refer to
// them by string, FileStatResult for one, have something to find. The span covers a static array
// and the caller owns nothing.
std::span<const ModelDesc> HeldStubModels() {
  // The rows set .stub and have no .members, which tells a model without a description from one
  // that is truly empty. When a model gets a member table elsewhere, its row here has to go, or
  // two descriptors would share one name.
  static constexpr ModelDesc kModels[] = {
      {.name = "SourceAppParams", .stub = true, .topic = "held_stub"},
      {.name = "VMBrowsingCookie", .stub = true, .topic = "held_stub"},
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
