// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


constexpr Member kGetMRJarUploadPathResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "jarUploadPath"},
};
constexpr Member kGetMapReduceAppRunsParamsMembers[] = {
    {.key = "appId", .type = TypeWord::kInt64},
    {.key = "appInstanceId", .type = TypeWord::kInt64},
    {.key = "includeDetails", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "lastNumInstances", .type = TypeWord::kInt32},
    {.key = "maxRunEndTimeInSecs", .type = TypeWord::kInt64},
    {.key = "maxRunStartTimeInSecs", .type = TypeWord::kInt64},
    {.key = "minRunEndTimeInSecs", .type = TypeWord::kInt64},
    {.key = "minRunStartTimeInSecs", .type = TypeWord::kInt64},
    {.key = "pageSize", .type = TypeWord::kInt32},
    {.key = "runStatus"},
    {.key = "startOffset", .type = TypeWord::kInt32},
};
constexpr Member kGetTasksArgMembers[] = {
    {.key = "endTimeSecs", .type = TypeWord::kInt64},
    {.key = "excludeSubTasks", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "includeFinishedTasks", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "maxTasks", .type = TypeWord::kInt32},
    {.key = "startTimeSecs", .type = TypeWord::kInt64},
    {.key = "taskPathVec", .shape = Shape::kList},
};
constexpr Member kGetTasksResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "resultGroupVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "GetTasksResultResultGroup"},
};
constexpr Member kGetTasksResultResultGroupMembers[] = {
    {.key = "taskVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "GetTasksResultResultGroupTask"},
};
constexpr Member kGetTasksResultResultGroupTaskMembers[] = {
    {.key = "progress", .type = TypeWord::kModel, .model = "TaskProgress"},
    {.key = "subTaskVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "GetTasksResultResultGroupTask"},
    {.key = "taskPath"},
};
constexpr Member kInputSpecMembers[] = {
    {.key = "filesSelector", .type = TypeWord::kModel, .model = "InputSpecInputFilesSelector"},
    {.key = "onNfsFiles", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "vmSelector", .type = TypeWord::kModel, .model = "InputSpecInputVmsSelector"},
};
constexpr Member kInputSpecFileTimeFilterMembers[] = {
    {.key = "changeTimeRangeEndSecs", .type = TypeWord::kInt64},
    {.key = "changeTimeRangeStartSecs", .type = TypeWord::kInt64},
};
constexpr Member kInputSpecInputFilesSelectorMembers[] = {
    {.key = "fileTimeFilter", .type = TypeWord::kModel, .model = "InputSpecFileTimeFilter"},
    {.key = "filenameGlob", .shape = Shape::kList},
    {.key = "partitionId", .type = TypeWord::kInt64},
    {.key = "rootDir"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
constexpr Member kInputSpecInputVmsSelectorMembers[] = {
    {.key = "fileTimeFilter", .type = TypeWord::kModel, .model = "InputSpecFileTimeFilter"},
    {.key = "filenameGlob", .shape = Shape::kList},
    {.key = "jobIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "maxSnapshotTimestamp", .type = TypeWord::kInt64},
    {.key = "minSnapshotTimestamp", .type = TypeWord::kInt64},
    {.key = "partitionIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "processLatestOnly", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "rootDir"},
    {.key = "sourceEntityIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "viewPoolIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "viewNames", .shape = Shape::kList},
};
constexpr Member kKeyValuePairMembers[] = {
    {.key = "key"},
    {.key = "value", .type = TypeWord::kModel, .model = "Value"},
};
constexpr Member kKillMapReduceInstanceResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
};
constexpr Member kLogicalStatsMembers[] = {
    {.key = "totalLogicalUsageBytes", .type = TypeWord::kInt64},
};
constexpr Member kMapReduceInfoMembers[] = {
    {.key = "description"},
    {.key = "excludedDataSourceVec", .type = TypeWord::kInt32, .shape = Shape::kList},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "isSystemDefined", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "mapperId", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "reducerId", .type = TypeWord::kInt64},
    {.key = "requiredPropertyVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "MapReduceInfoRequiredProperty"},
};
constexpr Member kMapReduceInfoRequiredPropertyMembers[] = {
    {.key = "defaultValue"},
    {.key = "description"},
    {.key = "isRequired", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "name"},
};
constexpr Member kMapReduceInstanceInputParamMembers[] = {
    {.key = "key"},
    {.key = "value"},
};
constexpr Member kMapperInfoMembers[] = {
    {.key = "code"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "isSystemDefined", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jarName"},
    {.key = "jarPath"},
    {.key = "language", .type = TypeWord::kInt32},
    {.key = "name"},
};
constexpr Member kMappersWrapperMembers[] = {
    {.key = "mappers", .type = TypeWord::kModel, .shape = Shape::kList, .model = "MapperInfo"},
};
constexpr Member kMetricDataBlockMembers[] = {
    {.key = "dataPointVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "MetricDataPoint"},
    {.key = "metricName"},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kMetricDataPointMembers[] = {
    {.key = "data", .type = TypeWord::kModel, .model = "ValueData"},
    {.key = "timestampMsecs", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> AnalyticsAndProgressModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "GetMRJarUploadPathResult", .members = kGetMRJarUploadPathResultMembers, .topic = "analytics_and_progress"},
      {.name = "GetMapReduceAppRunsParams", .members = kGetMapReduceAppRunsParamsMembers, .topic = "analytics_and_progress"},
      {.name = "GetTasksArg", .members = kGetTasksArgMembers, .topic = "analytics_and_progress"},
      {.name = "GetTasksResult", .members = kGetTasksResultMembers, .topic = "analytics_and_progress"},
      {.name = "GetTasksResultResultGroup", .members = kGetTasksResultResultGroupMembers, .topic = "analytics_and_progress"},
      {.name = "GetTasksResultResultGroupTask", .members = kGetTasksResultResultGroupTaskMembers, .topic = "analytics_and_progress"},
      {.name = "InputSpec", .members = kInputSpecMembers, .topic = "analytics_and_progress"},
      {.name = "InputSpecFileTimeFilter", .members = kInputSpecFileTimeFilterMembers, .topic = "analytics_and_progress"},
      {.name = "InputSpecInputFilesSelector", .members = kInputSpecInputFilesSelectorMembers, .topic = "analytics_and_progress"},
      {.name = "InputSpecInputVmsSelector", .members = kInputSpecInputVmsSelectorMembers, .topic = "analytics_and_progress"},
      {.name = "KeyValuePair", .members = kKeyValuePairMembers, .topic = "analytics_and_progress"},
      {.name = "KillMapReduceInstanceResult", .members = kKillMapReduceInstanceResultMembers, .topic = "analytics_and_progress"},
      {.name = "LogicalStats", .members = kLogicalStatsMembers, .topic = "analytics_and_progress"},
      {.name = "MapReduceInfo", .members = kMapReduceInfoMembers, .topic = "analytics_and_progress"},
      {.name = "MapReduceInfoRequiredProperty", .members = kMapReduceInfoRequiredPropertyMembers, .topic = "analytics_and_progress"},
      {.name = "MapReduceInstanceInputParam", .members = kMapReduceInstanceInputParamMembers, .topic = "analytics_and_progress"},
      {.name = "MapperInfo", .members = kMapperInfoMembers, .topic = "analytics_and_progress"},
      {.name = "MappersWrapper", .members = kMappersWrapperMembers, .topic = "analytics_and_progress"},
      {.name = "MetricDataBlock", .members = kMetricDataBlockMembers, .topic = "analytics_and_progress"},
      {.name = "MetricDataPoint", .members = kMetricDataPointMembers, .topic = "analytics_and_progress"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
