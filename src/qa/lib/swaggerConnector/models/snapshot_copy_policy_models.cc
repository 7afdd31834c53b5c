// Snapshot copy policies to archives and remote clusters, the copy task and
// the copy target records.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Used by the archival and the replication policy alike, although it is named after the first; a
// change here affects both.
constexpr std::string_view kSnapshotArchivalCopyPolicyPeriodicityValues[] = {"kEvery", "kHour", "kDay", "kWeek", "kMonth", "kYear"};
constexpr EnumList kSnapshotArchivalCopyPolicyPeriodicityList{"snapshotArchivalCopyPolicyPeriodicityEnum", kSnapshotArchivalCopyPolicyPeriodicityValues};
// Exact words again; an empty vaultType passes as unset.
constexpr std::string_view kSnapshotArchivalCopyPolicyTargetVaultTypeValues[] = {"kCloud", "kTape"};
constexpr EnumList kSnapshotArchivalCopyPolicyTargetVaultTypeList{"snapshotArchivalCopyPolicyTargetVaultTypeEnum", kSnapshotArchivalCopyPolicyTargetVaultTypeValues};

// copyPartial is nullable, so an explicit false is written back, while a daysToKeep or multiplier
// of 0 is dropped. A bad periodicity and a bad target are both reported, the periodicity first
// because its row comes first.
constexpr Member kSnapshotArchivalCopyPolicyMembers[] = {
    {.key = "copyPartial", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "daysToKeep", .type = TypeWord::kInt64},
    {.key = "multiplier", .type = TypeWord::kInt32},
    {.key = "periodicity", .allowed = &kSnapshotArchivalCopyPolicyPeriodicityList},
    {.key = "target", .type = TypeWord::kModel, .model = "SnapshotArchivalCopyPolicyTarget"},
};
// error_name carries the "target." prefix because the enclosing policy adds none. A bad vaultType
// is therefore reported as "target.vaultType" even when this record is validated alone.
constexpr Member kSnapshotArchivalCopyPolicyTargetMembers[] = {
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
    {.key = "vaultType", .allowed = &kSnapshotArchivalCopyPolicyTargetVaultTypeList, .error_name = "target.vaultType"},
};
// copyStatus is free text with no allowed list, so an unknown status passes validation. An
// expiryTimeUsecs of 0 is left out on writing.
constexpr Member kSnapshotCopyTaskMembers[] = {
    {.key = "copyStatus"},
    {.key = "expiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "message"},
    {.key = "snapshotTarget", .type = TypeWord::kModel, .model = "SnapshotTarget"},
};
// Has the same keys as the archival policy but a different target record, so the two can't share
// one table. The periodicity points at the archival policy's list.
constexpr Member kSnapshotReplicationCopyPolicyMembers[] = {
    {.key = "copyPartial", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "daysToKeep", .type = TypeWord::kInt64},
    {.key = "multiplier", .type = TypeWord::kInt32},
    {.key = "periodicity", .allowed = &kSnapshotArchivalCopyPolicyPeriodicityList},
    {.key = "target", .type = TypeWord::kModel, .model = "SnapshotReplicationCopyPolicyTarget"},
};
// Needs no error_name, since neither member has a check that could fail.
constexpr Member kSnapshotReplicationCopyPolicyTargetMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterName"},
};
// type is a bare 64-bit number without an allowed list, and no rule here links it to the target
// that is filled in; both targets, or neither, may be present.
constexpr Member kSnapshotTargetMembers[] = {
    {.key = "archivalTarget", .type = TypeWord::kModel, .model = "ArchivalTarget"},
    {.key = "replicationTarget", .type = TypeWord::kModel, .model = "ReplicationTarget"},
    {.key = "type", .type = TypeWord::kInt64},
};
// Similar in content to the copy policies above but with other keys: numDaysToKeep instead of
// daysToKeep, and copyPartiallySuccessfulRun instead of copyPartial. Keys are matched by their
// spelling, so JSON written for one form loses these values in the other. snapshotTarget uses the
// same record as the copy task.
constexpr Member kSnapshotTargetPolicyProtoMembers[] = {
    {.key = "copyPartiallySuccessfulRun", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "granularityBucket", .type = TypeWord::kModel, .model = "GranularityBucket"},
    {.key = "numDaysToKeep", .type = TypeWord::kInt64},
    {.key = "retentionPolicy", .type = TypeWord::kModel, .model = "RetentionPolicyProto"},
    {.key = "snapshotTarget", .type = TypeWord::kModel, .model = "SnapshotTarget"},
};

}  // namespace

// Hands out the seven records above. The target records need rows of their own, because the
// policies refer to them by name and not by table.
std::span<const ModelDesc> SnapshotCopyPolicyModels() {
  // Static, so that the span returned below stays valid after the call.
  static constexpr ModelDesc kModels[] = {
      {.name = "SnapshotArchivalCopyPolicy", .members = kSnapshotArchivalCopyPolicyMembers, .topic = "snapshot_copy_policy"},
      {.name = "SnapshotArchivalCopyPolicyTarget", .members = kSnapshotArchivalCopyPolicyTargetMembers, .topic = "snapshot_copy_policy"},
      {.name = "SnapshotCopyTask", .members = kSnapshotCopyTaskMembers, .topic = "snapshot_copy_policy"},
      {.name = "SnapshotReplicationCopyPolicy", .members = kSnapshotReplicationCopyPolicyMembers, .topic = "snapshot_copy_policy"},
      {.name = "SnapshotReplicationCopyPolicyTarget", .members = kSnapshotReplicationCopyPolicyTargetMembers, .topic = "snapshot_copy_policy"},
      {.name = "SnapshotTarget", .members = kSnapshotTargetMembers, .topic = "snapshot_copy_policy"},
      {.name = "SnapshotTargetPolicyProto", .members = kSnapshotTargetPolicyProtoMembers, .topic = "snapshot_copy_policy"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

