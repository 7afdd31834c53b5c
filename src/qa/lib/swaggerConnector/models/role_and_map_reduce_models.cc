// Roles of the cluster, their create, update and delete bodies, and the
// map-reduce run request and its result.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kRoleMembers[] = {
    {.key = "createdTimeMsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "isCustomRole", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "label"},
    {.key = "lastUpdatedTimeMsecs", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "privileges", .shape = Shape::kList},
};
constexpr Member kRoleCreateParametersMembers[] = {
    {.key = "description"},
    {.key = "name"},
    {.key = "privileges", .shape = Shape::kList},
};
constexpr Member kRoleDeleteParametersMembers[] = {
    {.key = "names", .shape = Shape::kList, .presence = Presence::kRequired},
};
constexpr Member kRoleUpdateParametersMembers[] = {
    {.key = "description"},
    {.key = "privileges", .shape = Shape::kList},
};
constexpr Member kRunMapReduceInstanceResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "mapReduceInstanceId", .type = TypeWord::kInt64},
};
constexpr Member kRunMapReduceParamsMembers[] = {
    {.key = "appId", .type = TypeWord::kInt64},
    {.key = "inputParams", .type = TypeWord::kModel, .shape = Shape::kList, .model = "MapReduceInstanceInputParam"},
    {.key = "mrInput", .type = TypeWord::kModel, .model = "InputSpec"},
    {.key = "mrOutput", .type = TypeWord::kModel, .model = "OutputSpec"},
};

}  // namespace

std::span<const ModelDesc> RoleAndMapReduceModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "Role", .members = kRoleMembers, .topic = "role_and_map_reduce"},
      {.name = "RoleCreateParameters", .members = kRoleCreateParametersMembers, .topic = "role_and_map_reduce"},
      {.name = "RoleDeleteParameters", .members = kRoleDeleteParametersMembers, .topic = "role_and_map_reduce"},
      {.name = "RoleUpdateParameters", .members = kRoleUpdateParametersMembers, .topic = "role_and_map_reduce"},
      {.name = "RunMapReduceInstanceResult", .members = kRunMapReduceInstanceResultMembers, .topic = "role_and_map_reduce"},
      {.name = "RunMapReduceParams", .members = kRunMapReduceParamsMembers, .topic = "role_and_map_reduce"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

