// The import table of contents, tag attributes, tape media, task progress
// with its events and status, throttling policies, and times of day and week.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kTableOfContentsMembers[] = {
    {.key = "activeDirectory", .shape = Shape::kList},
    {.key = "cluster", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "group", .shape = Shape::kList},
    {.key = "partition", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "principalSource", .shape = Shape::kList},
    {.key = "protectionJob", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "protectionPolicy", .shape = Shape::kList},
    {.key = "protectionSource", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "remoteCluster", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "role", .shape = Shape::kList},
    {.key = "user", .shape = Shape::kList},
    {.key = "vault", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "view", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "viewPool", .type = TypeWord::kInt64, .shape = Shape::kList},
};
constexpr Member kTagAttributeMembers[] = {
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "uuid"},
};
constexpr Member kTapeMediaInformationMembers[] = {
    {.key = "barcode"},
    {.key = "location"},
    {.key = "online", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kTaskEventMembers[] = {
    {.key = "eventMsg"},
    {.key = "ownerPercentFinished", .type = TypeWord::kFloat},
    {.key = "ownerRemainingWorkCount", .type = TypeWord::kInt64},
    {.key = "timestampSecs", .type = TypeWord::kInt64},
};
constexpr Member kTaskProgressMembers[] = {
    {.key = "attributeVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "KeyValuePair"},
    {.key = "endTimeSecs", .type = TypeWord::kInt64},
    {.key = "eventVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "TaskEvent"},
    {.key = "expectedEndTimeSecs", .type = TypeWord::kInt64},
    {.key = "expectedTimeRemainingSecs", .type = TypeWord::kInt64},
    {.key = "expectedTotalWorkCount", .type = TypeWord::kInt64},
    {.key = "lastUpdateTimeSecs", .type = TypeWord::kInt64},
    {.key = "percentFinished", .type = TypeWord::kFloat},
    {.key = "startTimeSecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kModel, .model = "TaskStatus"},
};
constexpr Member kTaskStatusMembers[] = {
    {.key = "errorMsg"},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kThrottlingPolicyMembers[] = {
    {.key = "isEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "latencyThresholds", .type = TypeWord::kModel, .model = "LatencyThresholds"},
};
constexpr Member kTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kTimeOfAWeekMembers[] = {
    {.key = "days", .shape = Shape::kList, .allowed = &kWeekdayList},
    {.key = "endTime", .type = TypeWord::kModel, .model = "TimeOfAWeekEndTime"},
    {.key = "startTime", .type = TypeWord::kModel, .model = "TimeOfAWeekStartTime"},
};
constexpr Member kTimeOfAWeekEndTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kTimeOfAWeekStartTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kTimeRangeMembers[] = {
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> TaskTagAndThrottlingModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "TableOfContents", .members = kTableOfContentsMembers, .topic = "task_tag_and_throttling"},
      {.name = "TagAttribute", .members = kTagAttributeMembers, .topic = "task_tag_and_throttling"},
      {.name = "TapeMediaInformation", .members = kTapeMediaInformationMembers, .topic = "task_tag_and_throttling"},
      {.name = "TaskEvent", .members = kTaskEventMembers, .topic = "task_tag_and_throttling"},
      {.name = "TaskProgress", .members = kTaskProgressMembers, .topic = "task_tag_and_throttling"},
      {.name = "TaskStatus", .members = kTaskStatusMembers, .topic = "task_tag_and_throttling"},
      {.name = "ThrottlingPolicy", .members = kThrottlingPolicyMembers, .topic = "task_tag_and_throttling"},
      {.name = "Time", .members = kTimeMembers, .topic = "task_tag_and_throttling"},
      {.name = "TimeOfAWeek", .members = kTimeOfAWeekMembers, .topic = "task_tag_and_throttling"},
      {.name = "TimeOfAWeekEndTime", .members = kTimeOfAWeekEndTimeMembers, .topic = "task_tag_and_throttling"},
      {.name = "TimeOfAWeekStartTime", .members = kTimeOfAWeekStartTimeMembers, .topic = "task_tag_and_throttling"},
      {.name = "TimeRange", .members = kTimeRangeMembers, .topic = "task_tag_and_throttling"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

