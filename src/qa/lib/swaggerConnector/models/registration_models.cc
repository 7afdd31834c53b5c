// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


constexpr Member kEntityAccessInfoMembers[] = {
    {.key = "agentEndpoint"},
    {.key = "agentPort", .type = TypeWord::kInt32},
    {.key = "credentials", .type = TypeWord::kModel, .model = "Credentials"},
    {.key = "endpoint"},
    {.key = "hostType", .type = TypeWord::kInt32},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kEntityArgWrapperMembers[] = {
    {.key = "entity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "entityInfo", .type = TypeWord::kModel, .model = "EntityAccessInfo"},
    {.key = "forceRegister", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "retryEntityRegistration", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "sourceSideDedupEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "throttlingPolicy", .type = TypeWord::kModel, .model = "ThrottlingPolicy"},
};
constexpr Member kEntitySnapshotInfoProtoMembers[] = {
    {.key = "entityId", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "groupSnapshotTaskId", .type = TypeWord::kInt64},
    {.key = "snapshotTimeUsecs", .type = TypeWord::kInt64},
    {.key = "snapshotType", .type = TypeWord::kModel, .model = "ObjectSnapshotType"},
};

}  // namespace

std::span<const ModelDesc> RegistrationModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "EntityAccessInfo", .members = kEntityAccessInfoMembers, .topic = "registration"},
      {.name = "EntityArgWrapper", .members = kEntityArgWrapperMembers, .topic = "registration"},
      {.name = "EntitySnapshotInfoProto", .members = kEntitySnapshotInfoProtoMembers, .topic = "registration"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
