// The per-source reports: snapshots of a source by job run, and the
// protection summary of a source.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kRunStatusValues[] = {"kSuccess", "kRunning", "kWarning", "kCancelled", "kError"};
constexpr EnumList kRunStatusList{"protectionSourceRunStatusEnum", kRunStatusValues};
constexpr std::string_view kRunTypeValues[] = {"kRegular", "kFull", "kLog"};
constexpr EnumList kRunTypeList{"protectionSourceRunTypeEnum", kRunTypeValues};

constexpr Member kSnapshotInformationMembers[] = {
    {.key = "copyTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotCopyTask"},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobName"},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "lastRunEndTimeUsecs", .type = TypeWord::kInt64},
    {.key = "lastRunStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "message"},
    {.key = "numBytesRead", .type = TypeWord::kInt64},
    {.key = "numLogicalBytesProtected", .type = TypeWord::kInt64},
    {.key = "paginationCookie", .type = TypeWord::kUint64},
    {.key = "runStatus", .allowed = &kRunStatusList},
    {.key = "runType", .allowed = &kRunTypeList},
};
constexpr Member kJobRunsReportElementMembers[] = {
    {.key = "protectionSource", .type = TypeWord::kModel, .model = "ProtectionSourcesJobRunsReportElementProtectionSource"},
    {.key = "snapshotsInfo", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ProtectionSourceSnapshotInformation"},
};
constexpr Member kSummaryStatsMembers[] = {
    {.key = "firstFailedRunTimeUsecs", .type = TypeWord::kInt64},
    {.key = "firstSuccessfulRunTimeUsecs", .type = TypeWord::kInt64},
    {.key = "jobName"},
    {.key = "lastFailedRunTimeUsecs", .type = TypeWord::kInt64},
    {.key = "lastRunEndTimeUsecs", .type = TypeWord::kInt64},
    {.key = "lastRunErrorMsg"},
    {.key = "lastRunStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "lastRunStatus", .allowed = &kRunStatusList},
    {.key = "lastRunType", .allowed = &kRunTypeList},
    {.key = "lastSuccessfulRunTimeUsecs", .type = TypeWord::kInt64},
    {.key = "numDataReadBytes", .type = TypeWord::kInt64},
    {.key = "numErrors", .type = TypeWord::kInt32},
    {.key = "numLogicalBytesProtected", .type = TypeWord::kInt64},
    {.key = "numSnapshots", .type = TypeWord::kInt32},
    {.key = "numSuccessRuns", .type = TypeWord::kInt32},
    {.key = "numWarnings", .type = TypeWord::kInt32},
    {.key = "protectionSource", .type = TypeWord::kModel, .model = "ProtectionSourcesSummaryStatsProtectionSource"},
    {.key = "registeredSource"},
};

}  // namespace

std::span<const ModelDesc> ProtectionSourceReportModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ProtectionSourceSnapshotInformation", .members = kSnapshotInformationMembers,
       .topic = "protection_source_report"},
      {.name = "ProtectionSourcesJobRunsReportElement", .members = kJobRunsReportElementMembers,
       .topic = "protection_source_report"},
      {.name = "ProtectionSourcesSummaryStats", .members = kSummaryStatsMembers, .topic = "protection_source_report"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
