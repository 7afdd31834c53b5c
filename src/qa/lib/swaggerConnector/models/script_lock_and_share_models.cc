// Scripts with their parameters, service flags and locks, restore-disk task
// records and shares.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// scriptParams is one string and not a list of arguments; when empty it is left out of the output.
constexpr Member kScriptPathAndParamsMembers[] = {
    {.key = "scriptParams"},
    {.key = "scriptPath"},
};
// clear is nullable so that an explicit false is sent. An empty flagValue is dropped, so in the
// output it can't be told from a value that was not given.
constexpr Member kServiceFlagRequestMembers[] = {
    {.key = "clear", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "flagName"},
    {.key = "flagValue"},
    {.key = "serviceName"},
};
// The underscores are part of the keys: SERVICE_NAME is read as service_name, but serviceName is
// ignored. service_name is a 32-bit number despite its name, and 0 is dropped.
constexpr Member kServicesLockInfoMembers[] = {
    {.key = "lock_info_vec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "LockInfo"},
    {.key = "service_name", .type = TypeWord::kInt32},
};
constexpr Member kSetupRestoreDiskTaskInfoProtoMembers[] = {
    {.key = "entity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "progressMonitorRootTaskPath"},
    {.key = "rootEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "sourceViewName"},
    {.key = "taskId", .type = TypeWord::kInt64},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
// The list and the single smbMountPath are independent members; an empty list is dropped on
// writing.
constexpr Member kShareMembers[] = {
    {.key = "allSmbMountPaths", .shape = Shape::kList},
    {.key = "nfsMountPath"},
    {.key = "path"},
    {.key = "shareName"},
    {.key = "smbMountPath"},
    {.key = "viewName"},
};

}  // namespace

std::span<const ModelDesc> ScriptLockAndShareModels() {
  // Static, because the returned span points into this array.
  static constexpr ModelDesc kModels[] = {
      {.name = "ScriptPathAndParams", .members = kScriptPathAndParamsMembers, .topic = "script_lock_and_share"},
      {.name = "ServiceFlagRequest", .members = kServiceFlagRequestMembers, .topic = "script_lock_and_share"},
      {.name = "ServicesLockInfo", .members = kServicesLockInfoMembers, .topic = "script_lock_and_share"},
      {.name = "SetupRestoreDiskTaskInfoProto", .members = kSetupRestoreDiskTaskInfoProtoMembers, .topic = "script_lock_and_share"},
      {.name = "Share", .members = kShareMembers, .topic = "script_lock_and_share"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

