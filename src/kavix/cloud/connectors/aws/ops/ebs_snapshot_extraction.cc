/*
 * Turns EC2's description of a snapshot into the connector's own record, and finds an entity's
 * name among its tags. The free functions do the work, and the AwsConnectorBaseOp members only
 * forward to them, so both ways in give the same result. Neither reports an error: odd or absent
 * input becomes a marker value such as -1, kStateOther or an empty name.
 */
#include "kavix/cloud/connectors/aws/ops/ebs_snapshot_extraction.h"

#include <charconv>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

namespace {

using EBSSnapshot = AwsConnectorInterface::EBSSnapshot;
using Aws::EC2::Model::SnapshotState;

EBSSnapshot::State StateOf(SnapshotState state) {
  switch (state) {
    case SnapshotState::pending:
      return EBSSnapshot::kPending;
    case SnapshotState::completed:
      return EBSSnapshot::kCompleted;
    case SnapshotState::error:
      return EBSSnapshot::kError;
    case SnapshotState::NOT_SET:
      return EBSSnapshot::kStateNotSet;
    // States the record has no value for, such as recoverable and recovering, end here, apart from
    // a state that was not set at all.
    default:
      return EBSSnapshot::kStateOther;
  }
}

// "NN%" as NN, 0 to 100; -1 for anything else.
int32_t PercentOf(const std::string& progress) {
  // The size test comes first because back() on an empty string is undefined. It also turns away a
  // lone "%".
  if (progress.size() < 2 || progress.back() != '%') return -1;
  int32_t value = -1;
  const char* end = progress.data() + progress.size() - 1;
  const auto [ptr, ec] = std::from_chars(progress.data(), end, value);
  // The whole text before the '%' must be digits: "4 2%" stops at the space, so ptr is not end.
  // from_chars takes a minus sign, hence the test for values below 0, and reports 99999999999 as
  // out of range through ec.
  if (ec != std::errc() || ptr != end || value < 0 || value > 100) return -1;
  return value;
}

}  // namespace

std::shared_ptr<EBSSnapshot> ExtractEBSSnapshot(const Aws::EC2::Model::Snapshot& snapshot) {
  auto record = std::make_shared<EBSSnapshot>();
  record->snapshot_id = snapshot.GetSnapshotId();
  record->volume_id = snapshot.GetVolumeId();
  record->volume_size_gb = snapshot.GetVolumeSize();
  record->progress_percent = PercentOf(snapshot.GetProgress());
  record->start_time_msecs = snapshot.GetStartTime().Millis();
  record->start_time_str = snapshot.GetStartTime().ToGmtString(Aws::Utils::DateFormat::RFC822);
  record->state = StateOf(snapshot.GetState());
  record->state_message = snapshot.GetStateMessage();
  for (const auto& tag : snapshot.GetTags()) {
    record->tags.push_back({tag.GetKey(), tag.GetValue()});
  }
  return record;
}

std::string EntityNameFromTags(const std::vector<Aws::EC2::Model::Tag>& tags) {
  for (const auto& tag : tags) {
    // The first match wins even if its value is empty, so a caller can't tell an empty name from a
    // missing tag.
    if (tag.GetKey() == "Name") return tag.GetValue();
  }
  return "";
}

std::shared_ptr<EBSSnapshot> AwsConnectorBaseOp::ExtractEBSSnapshotDetails(
    const Aws::EC2::Model::Snapshot& snapshot) {
  return ExtractEBSSnapshot(snapshot);
}

std::string AwsConnectorBaseOp::GetEntityNameFromTags(std::vector<Aws::EC2::Model::Tag> tags) {
  return EntityNameFromTags(tags);
}

}  // namespace velantra::kavix::cloud::aws
