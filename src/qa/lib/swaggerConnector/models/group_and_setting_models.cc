// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Both members are kRequired, so neither the switch nor the retention period is optional, even
// when enabled is false.
constexpr Member kFilerAuditLogConfigurationMembers[] = {
    {.key = "enabled", .type = TypeWord::kBool, .presence = Presence::kRequired},
    {.key = "retentionPeriodDays", .type = TypeWord::kInt32, .presence = Presence::kRequired},
};
// The cookie is plain text without a fixed set of values. GetViewsResult below has no cookie and
// uses a lastResult flag instead.
constexpr Member kGetViewsByShareNameResultMembers[] = {
    {.key = "paginationCookie"},
    {.key = "sharesList", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Share"},
};
// count is a separate number, not derived from the views list, and lastResult is nullable, so a
// false is told apart from a missing flag.
constexpr Member kGetViewsResultMembers[] = {
    {.key = "count", .type = TypeWord::kInt64},
    {.key = "lastResult", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "views", .type = TypeWord::kModel, .shape = Shape::kList, .model = "View"},
};
// The times here are in milliseconds, unlike the Usecs members of other models. The same moment is
// 1700000000000 here and 1700000000000000 there, so a value copied across is off by a factor of
// 1000.
constexpr Member kGroupMembers[] = {
    {.key = "createdTimeMsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "domain"},
    {.key = "lastUpdatedTimeMsecs", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "restricted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "roles", .shape = Shape::kList},
    {.key = "sid"},
};
// There is one domain for the whole list, as in {"domain":"d","names":["a","b"]}. Groups from two
// domains therefore need two requests.
constexpr Member kGroupDeleteParametersMembers[] = {
    {.key = "domain"},
    {.key = "names", .shape = Shape::kList},
};
// Holds the members of Group except sid and the two times. A member added to Group is not picked
// up here by itself.
constexpr Member kGroupParametersMembers[] = {
    {.key = "description"},
    {.key = "domain"},
    {.key = "name"},
    {.key = "restricted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "roles", .shape = Shape::kList},
};
// The lists differ in element type. Clusters, partitions, protection jobs and sources, remote
// clusters, vaults, viewPooles and views take numbers, as in "views":[12], while the others,
// protectionPolicies among them, take text. The keys are the wire names, so viewPooles has to stay
// spelled as it is.
constexpr Member kImportConfigurationsMembers[] = {
    {.key = "activeDirectories", .shape = Shape::kList},
    {.key = "all", .shape = Shape::kList},
    {.key = "clusters", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "groups", .shape = Shape::kList},
    {.key = "partitions", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "principalSources", .shape = Shape::kList},
    {.key = "protectionJobs", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "protectionPolicies", .shape = Shape::kList},
    {.key = "protectionSources", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "remoteClusters", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "roles", .shape = Shape::kList},
    {.key = "users", .shape = Shape::kList},
    {.key = "vaults", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "viewPooles", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "views", .type = TypeWord::kInt64, .shape = Shape::kList},
};
// One parent goes with the whole list of sources. Both use the EntityProto model, not the whole
// entity message that other tables point to.
constexpr Member kImportedBackupSourcesParametersMembers[] = {
    {.key = "backupSources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "parentEntity", .type = TypeWord::kModel, .model = "EntityProto"},
};
// The shapes are mixed: the two dravik members, the sequential one and the zolt one take a single
// text, while pelvane, random and vendrel take lists. The threshold list holds whole numbers, not
// fractions.
constexpr Member kIoPreferentialTierMembers[] = {
    {.key = "dravikIOPreferentialTier"},
    {.key = "dravikWalIOPreferentialTier"},
    {.key = "downTierUsagePercentThresholdList", .type = TypeWord::kInt32, .shape = Shape::kList},
    {.key = "pelvaneIOPreferentialTier", .shape = Shape::kList},
    {.key = "randomIOPreferentialTier", .shape = Shape::kList},
    {.key = "vendrelIOPreferentialTier", .shape = Shape::kList},
    {.key = "sequentialIOPreferentialTier"},
    {.key = "zoltIOPreferentialTier"},
};
// These keys use underscores, as do those of LockInfo below, unlike the camel case of the other
// tables here. They are the wire names and cannot be changed to match.
constexpr Member kLockHolderInfoMembers[] = {
    {.key = "client_ip_address"},
    {.key = "client_name"},
};
// One lock can list several holders, each described by the model above.
constexpr Member kLockInfoMembers[] = {
    {.key = "lock_holders", .type = TypeWord::kModel, .shape = Shape::kList, .model = "LockHolderInfo"},
    {.key = "lock_name"},
};

}  // namespace

std::span<const ModelDesc> GroupAndSettingModels() {
  // The rows connect a wire-level model name to its member table, and the topic groups them.
  // Because the array is static, the returned span stays valid for the rest of the program.
  static constexpr ModelDesc kModels[] = {
      {.name = "FilerAuditLogConfiguration", .members = kFilerAuditLogConfigurationMembers, .topic = "group_and_setting"},
      {.name = "GetViewsByShareNameResult", .members = kGetViewsByShareNameResultMembers, .topic = "group_and_setting"},
      {.name = "GetViewsResult", .members = kGetViewsResultMembers, .topic = "group_and_setting"},
      {.name = "Group", .members = kGroupMembers, .topic = "group_and_setting"},
      {.name = "GroupDeleteParameters", .members = kGroupDeleteParametersMembers, .topic = "group_and_setting"},
      {.name = "GroupParameters", .members = kGroupParametersMembers, .topic = "group_and_setting"},
      {.name = "ImportConfigurations", .members = kImportConfigurationsMembers, .topic = "group_and_setting"},
      {.name = "ImportedBackupSourcesParameters", .members = kImportedBackupSourcesParametersMembers, .topic = "group_and_setting"},
      {.name = "IoPreferentialTier", .members = kIoPreferentialTierMembers, .topic = "group_and_setting"},
      {.name = "LockHolderInfo", .members = kLockHolderInfoMembers, .topic = "group_and_setting"},
      {.name = "LockInfo", .members = kLockInfoMembers, .topic = "group_and_setting"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
