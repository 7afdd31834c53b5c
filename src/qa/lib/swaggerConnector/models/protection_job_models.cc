// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view protectionJobAlertingPolicyItemsEnumValues[] = {"kSuccess", "kFailure", "kSlaViolation"};
constexpr EnumList protectionJobAlertingPolicyItemsEnum{"protectionJobAlertingPolicyItemsEnum", protectionJobAlertingPolicyItemsEnumValues};
constexpr std::string_view protectionJobPriorityPropEnumValues[] = {"kLow", "kMedium", "kHigh"};
constexpr EnumList protectionJobPriorityPropEnum{"protectionJobPriorityPropEnum", protectionJobPriorityPropEnumValues};
constexpr std::string_view protectionJobQosTypePropEnumValues[] = {"kBackupHDD", "kBackupSSD"};
constexpr EnumList protectionJobQosTypePropEnum{"protectionJobQosTypePropEnum", protectionJobQosTypePropEnumValues};

constexpr Member kProtectionJobMembers[] = {
    {.key = "abortInBlackoutPeriod", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "alertingPolicy", .shape = Shape::kList, .allowed = &protectionJobAlertingPolicyItemsEnum},
    {.key = "creationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "environmentParameters", .type = TypeWord::kModel, .model = "EnvironmentTypeJobParameters"},
    {.key = "excludeSourceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "excludeVmTagIds", .type = TypeWord::kInt64, .shape = Shape::kListOfLists},
    {.key = "fullProtectionSlaTimeMins", .type = TypeWord::kInt64},
    {.key = "fullProtectionStartTime", .type = TypeWord::kModel, .model = "ProtectionJobFullProtectionStartTime"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "incrementalProtectionSlaTimeMins", .type = TypeWord::kInt64},
    {.key = "incrementalProtectionStartTime", .type = TypeWord::kModel, .model = "ProtectionJobIncrementalProtectionStartTime"},
    {.key = "indexingPolicy", .type = TypeWord::kModel, .model = "IndexingPolicy"},
    {.key = "isActive", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isPaused", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "lastRun", .type = TypeWord::kModel, .model = "ProtectionRunInstance"},
    {.key = "modificationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "modifiedByUser"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "parentSourceId", .type = TypeWord::kInt64},
    {.key = "policyAppliedTimeMsecs", .type = TypeWord::kInt64},
    {.key = "policyId", .presence = Presence::kRequired},
    {.key = "priority", .allowed = &protectionJobPriorityPropEnum},
    {.key = "qosType", .allowed = &protectionJobQosTypePropEnum},
    {.key = "quiesce", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "remoteScript", .type = TypeWord::kModel, .model = "ProtectionJobRemoteScript"},
    {.key = "sourceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "sourceSpecialParameters", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SourceSpecialParameter"},
    {.key = "timezone"},
    {.key = "uid", .type = TypeWord::kModel, .model = "ProtectionJobUID"},
    {.key = "viewPoolId", .type = TypeWord::kInt64, .presence = Presence::kRequired},
    {.key = "viewName"},
    {.key = "vmTagIds", .type = TypeWord::kInt64, .shape = Shape::kListOfLists},
};

}  // namespace

std::span<const ModelDesc> ProtectionJobModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ProtectionJob", .members = kProtectionJobMembers, .topic = "protection_job"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
