// VLANs, and the VM search, volume and browsing records.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// A member that gives only its key holds text; type, presence and shape are spelled out where they
// differ. addToClusterPartition is nullable so that an explicit false survives, while a plain
// number of 0 is left out on output: {"id":0,"addToClusterPartition":false} comes back as
// {"addToClusterPartition":false}. Blank entries inside ips are kept, because only a list with no
// entries is dropped.
constexpr Member kVlanMembers[] = {
    {.key = "addToClusterPartition", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "description"},
    {.key = "gateway"},
    {.key = "hostname"},
    {.key = "id", .type = TypeWord::kInt32},
    {.key = "ips", .shape = Shape::kList},
    {.key = "subnet", .type = TypeWord::kModel, .model = "VlanSubnet"},
};
// Reached from the subnet member of Vlan through the string "VlanSubnet", so a rename has to
// change that member and the kModels entry together.
constexpr Member kVlanSubnetMembers[] = {
    {.key = "description"},
    {.key = "ip"},
    {.key = "netmaskBits", .type = TypeWord::kInt32},
    {.key = "netmaskIp4"},
};
// The two members treat their zero values differently: {"vlan":0,"disableVlan":false} is written
// as {"disableVlan":false}, so a vlan of 0 looks the same as one that was never set.
constexpr Member kVlanParametersMembers[] = {
    {.key = "disableVlan", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "vlan", .type = TypeWord::kInt32},
};
// Unsigned, because values up to 18446744073709551615 have to pass through unchanged and a signed
// 64-bit field stops at 9223372036854775807. A value of 0 is dropped and leaves {}.
constexpr Member kVMBrowsingCookieMembers[] = {
    {.key = "useMapping", .type = TypeWord::kUint64},
};
// Null entries in vms keep their place in the list, so code that walks the results has to expect
// them.
constexpr Member kVMResultsMembers[] = {
    {.key = "count", .type = TypeWord::kInt64},
    {.key = "vms", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VMSearchResult"},
};
constexpr Member kVMSearchResultMembers[] = {
    {.key = "registeredSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "vmDocument", .type = TypeWord::kModel, .model = "ObjectSnapshotDocument"},
};
// The cookie needs the same unsigned 64-bit range as useMapping above; narrowing it to kInt64
// would lose the upper half of its values.
constexpr Member kVMVolumesInformationMembers[] = {
    {.key = "cookie", .type = TypeWord::kUint64},
    {.key = "filesystemVolumes", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FilesystemVolume"},
};

}  // namespace

// A member table takes effect only through its entry here, which pairs it with the name that other
// members use in .model.
std::span<const ModelDesc> VlanAndVmSearchModels() {
  // Static storage matters: the returned span only points at this array, so a plain local would be
  // gone by the time the caller read it.
  static constexpr ModelDesc kModels[] = {
      {.name = "Vlan", .members = kVlanMembers, .topic = "vlan_and_vm_search"},
      {.name = "VlanSubnet", .members = kVlanSubnetMembers, .topic = "vlan_and_vm_search"},
      {.name = "VlanParameters", .members = kVlanParametersMembers, .topic = "vlan_and_vm_search"},
      {.name = "VMBrowsingCookie", .members = kVMBrowsingCookieMembers, .topic = "vlan_and_vm_search"},
      {.name = "VMResults", .members = kVMResultsMembers, .topic = "vlan_and_vm_search"},
      {.name = "VMSearchResult", .members = kVMSearchResultMembers, .topic = "vlan_and_vm_search"},
      {.name = "VMVolumesInformation", .members = kVMVolumesInformationMembers, .topic = "vlan_and_vm_search"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

