// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Describes the clone argument and the grouping of an aag with its databases, and returns both
// descriptors as one span. Nested values are linked in two ways: by model name, or, for the
// objects key of CloneArg, by a pointer to a message descriptor.
constexpr Member kAagAndDatabasesMembers[] = {
    {.key = "aag", .type = TypeWord::kModel, .model = "ProtectionSource"},
    {.key = "databases", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ProtectionSource"},
};
// The objects row uses kMessage with an address, so a wrong identifier there fails to compile,
// unlike a wrong .model string. No row is marked required, so name may be left out here although
// CloneTaskRequest demands it. The action key is a bare integer with no allowed list.
constexpr Member kCloneArgMembers[] = {
    {.key = "action", .type = TypeWord::kInt32},
    {.key = "continueRestoreOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "deployVmsToCloudParams", .type = TypeWord::kModel, .model = "DeployVmsToCloudParams"},
    {.key = "hypervParams", .type = TypeWord::kModel, .model = "RestoreHyperVVMParams"},
    {.key = "name"},
    {.key = "objects", .type = TypeWord::kMessage, .shape = Shape::kList, .message = &kBrevastRestoreObjectMessage},
    {.key = "powerStateConfig", .type = TypeWord::kModel, .model = "PowerStateConfigProto"},
    {.key = "renameRestoredObjectParam", .type = TypeWord::kModel, .model = "RenameObjectParamProto"},
    {.key = "resourcePoolEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreParentSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreVlanParams", .type = TypeWord::kModel, .model = "RestoreVlanParams"},
    {.key = "restoredObjectsNetworkConfig", .type = TypeWord::kModel, .model = "RestoredObjectNetworkConfigProto"},
    {.key = "viewName"},
    {.key = "viewParams", .type = TypeWord::kModel, .model = "CloneViewRequest"},
    {.key = "vmwareParams", .type = TypeWord::kModel, .model = "RestoreVmwareVMParams"},
};

}  // namespace

std::span<const ModelDesc> CloneArgModels() {
  // Both rows point at tables with static lifetime, and this array has it too, so the span can be
  // kept after the call.
  static constexpr ModelDesc kModels[] = {
      {.name = "AagAndDatabases", .members = kAagAndDatabasesMembers, .topic = "clone_arg"},
      {.name = "CloneArg", .members = kCloneArgMembers, .topic = "clone_arg"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
