// View pools, their quotas and statistics, and the pairing of a local view
// pool with one of a remote cluster.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// A value outside this list, such as kRemoved, stays in the record and is written back, but
// validation reports removalState.
constexpr std::string_view kViewPoolRemovalStateValues[] = {"kDontRemove", "kMarkedForRemoval", "kOkToRemove"};
constexpr EnumList kViewPoolRemovalStateList{"viewPoolRemovalStateEnum", kViewPoolRemovalStateValues};

// clusterPartitionId and name are required, so an empty record is written as
// {"clusterPartitionId":null,"name":null} and both are reported in that order. Present values pass
// even when they are 0 or "", and are written as given. A held record such as storagePolicy is
// checked at its own row, here after name.
constexpr Member kViewPoolMembers[] = {
    {.key = "clientSubnetWhiteList", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
    {.key = "clusterPartitionId", .type = TypeWord::kInt64, .presence = Presence::kRequired},
    {.key = "clusterPartitionName"},
    {.key = "defaultViewQuotaPolicy", .type = TypeWord::kModel, .model = "ViewPoolDefaultViewQuotaPolicy"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "physicalQuota", .type = TypeWord::kModel, .model = "ViewPoolPhysicalQuota"},
    {.key = "removalState", .allowed = &kViewPoolRemovalStateList},
    {.key = "s3BucketsAllowed", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "stats", .type = TypeWord::kModel, .model = "ViewPoolStats"},
    {.key = "storagePolicy", .type = TypeWord::kModel, .model = "StoragePolicy"},
    {.key = "treatFileSyncAsDataSync", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// Has the same rows as ViewPoolPhysicalQuota but is a model of its own, so the default quota for
// views and the quota of the pool can gain members separately.
constexpr Member kViewPoolDefaultViewQuotaPolicyMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
constexpr Member kViewPoolPhysicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
constexpr Member kViewPoolPairInfoMembers[] = {
    {.key = "localViewPoolId", .type = TypeWord::kInt64},
    {.key = "localViewPoolName"},
    {.key = "remoteViewPoolId", .type = TypeWord::kInt64},
    {.key = "remoteViewPoolName"},
};
// Three members share the model UsageAndPerformanceStats and differ only by key, so a change to
// that model reaches all three. An empty object given for any member but id is written back as {},
// not dropped.
constexpr Member kViewPoolStatsMembers[] = {
    {.key = "cloudUsagePerfStats", .type = TypeWord::kModel, .model = "UsageAndPerformanceStats"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "localUsagePerfStats", .type = TypeWord::kModel, .model = "UsageAndPerformanceStats"},
    {.key = "logicalStats", .type = TypeWord::kModel, .model = "LogicalStats"},
    {.key = "usagePerfStats", .type = TypeWord::kModel, .model = "UsageAndPerformanceStats"},
};

}  // namespace

// A table above takes effect through its entry here. Callers may keep the returned span, since the
// array behind it is static and lives as long as the program.
std::span<const ModelDesc> ViewPoolModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ViewPool", .members = kViewPoolMembers, .topic = "view_pool"},
      {.name = "ViewPoolDefaultViewQuotaPolicy", .members = kViewPoolDefaultViewQuotaPolicyMembers, .topic = "view_pool"},
      {.name = "ViewPoolPhysicalQuota", .members = kViewPoolPhysicalQuotaMembers, .topic = "view_pool"},
      {.name = "ViewPoolPairInfo", .members = kViewPoolPairInfoMembers, .topic = "view_pool"},
      {.name = "ViewPoolStats", .members = kViewPoolStatsMembers, .topic = "view_pool"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

