// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// The environment-specific entities are kMessage members bound to a message descriptor by address,
// whereas the models in the other tables here are referred to by name. The type key is tied to
// EnvironmentTypeDescriptor instead of being a bare integer. XXX_unrecognized holds bytes and
// carries kNoJson, which keeps it out of the JSON form. A member that gives no type, such as
// displayName, takes the default that Member declares.
constexpr Member kEntityProtoMembers[] = {
    {.key = "type", .type = TypeWord::kEnvType, .presence = Presence::kNullable, .enum_type = EnvironmentTypeDescriptor},
    {.key = "vmwareEntity", .type = TypeWord::kMessage, .message = &kBrevastVmwareEntityMessage},
    {.key = "sqlEntity", .type = TypeWord::kMessage, .message = &kBrevastSqlEntityMessage},
    {.key = "viewEntity", .type = TypeWord::kMessage, .message = &kBrevastViewEntityMessage},
    {.key = "physicalEntity", .type = TypeWord::kMessage, .message = &kBrevastPhysicalEntityMessage},
    {.key = "pureEntity", .type = TypeWord::kMessage, .message = &kBrevastSanEntityMessage},
    {.key = "azureEntity", .type = TypeWord::kMessage, .message = &kBrevastAzureEntityMessage},
    {.key = "netappEntity", .type = TypeWord::kMessage, .message = &kBrevastNetappEntityMessage},
    {.key = "agentEntity", .type = TypeWord::kMessage, .message = &kBrevastAgentEntityMessage},
    {.key = "hypervEntity", .type = TypeWord::kMessage, .message = &kBrevastHypervEntityMessage},
    {.key = "genericNasEntity", .type = TypeWord::kMessage, .message = &kBrevastNasEntityMessage},
    {.key = "acropolisEntity", .type = TypeWord::kMessage, .message = &kBrevastAcropolisEntityMessage},
    {.key = "id", .type = TypeWord::kInt64, .presence = Presence::kNullable},
    {.key = "parentId", .type = TypeWord::kInt64, .presence = Presence::kNullable},
    {.key = "displayName", .presence = Presence::kNullable},
    {.key = "XXX_unrecognized", .type = TypeWord::kBytes, .flags = kNoJson},
};
// This model is recursive: children and auxChildren are lists of EntityHierarchyProto itself.
// Naming the model by string makes that possible, since no descriptor has to exist before this
// array is defined. Both recursive lists carry kNotValidated, while the other nested members do
// not, so a new recursive member needs a deliberate choice about that flag.
constexpr Member kEntityHierarchyProtoMembers[] = {
    {.key = "aggregatedProtectedInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityHierarchyProtoAggregatedEntityInfo"},
    {.key = "aggregatedUnprotectedInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityHierarchyProtoAggregatedEntityInfo"},
    {.key = "auxChildren", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityHierarchyProto", .flags = kNotValidated},
    {.key = "children", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityHierarchyProto", .flags = kNotValidated},
    {.key = "entity", .type = TypeWord::kMessage, .message = &kBrevastEntityProtoMessage},
    {.key = "isSuperRootEntity", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "logicalSizeInBytes", .type = TypeWord::kInt64},
    {.key = "registeredEntityInfo", .type = TypeWord::kModel, .model = "RegisteredEntityInfo"},
};
// The protected and the unprotected list of EntityHierarchyProto share this element model, so a
// change here alters both. Its type is a plain int32, unlike the enum-typed key of the same name
// in EntityProto.
constexpr Member kEntityHierarchyProtoAggregatedEntityInfoMembers[] = {
    {.key = "numEntities", .type = TypeWord::kInt64},
    {.key = "totalLogicalSizeInBytes", .type = TypeWord::kInt64},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kEntityHierarchyWrapperMembers[] = {
    {.key = "entityHierarchy", .type = TypeWord::kModel, .model = "EntityHierarchyProto"},
};
constexpr Member kErrorProtoMembers[] = {
    {.key = "errorMsg"},
    {.key = "type", .type = TypeWord::kInt32},
};

}  // namespace

// The array is static, so the returned span stays valid after the call. The member arrays have
// internal linkage and reach callers only through their entries here, so a new array has no effect
// until it is listed. Each name is the string that other tables use in their model field, so a
// rename must be carried into those strings too.
std::span<const ModelDesc> BackupEntityModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "EntityProto", .members = kEntityProtoMembers, .topic = "backup_entity"},
      {.name = "EntityHierarchyProto", .members = kEntityHierarchyProtoMembers, .topic = "backup_entity"},
      {.name = "EntityHierarchyProtoAggregatedEntityInfo", .members = kEntityHierarchyProtoAggregatedEntityInfoMembers, .topic = "backup_entity"},
      {.name = "EntityHierarchyWrapper", .members = kEntityHierarchyWrapperMembers, .topic = "backup_entity"},
      {.name = "ErrorProto", .members = kErrorProtoMembers, .topic = "backup_entity"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
