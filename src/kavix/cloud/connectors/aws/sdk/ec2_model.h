/*
 * Small value types for EC2 data together with the translation between enumerators and EC2's wire
 * names. An unknown name becomes NOT_SET and NOT_SET becomes an empty string, so neither direction
 * throws or reports an error. Tag and Snapshot are plain holders: setters take their argument by
 * value and store it unchecked, and getters for strings and lists return references into the
 * object.
 */
#pragma once

// EC2 model types of the AWS client layer that the connector core reads,
// as plain values, with the client layer's names.

#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/date_time.h"

namespace Aws::EC2::Model {

// NOT_SET comes first and so has the value 0, which makes a value-initialised mode mean that none
// is known.
enum class BootModeValues { NOT_SET, legacy_bios, uefi, uefi_preferred };

namespace BootModeValuesMapper {

// EC2's wire name of the mode; NOT_SET and unknown values have none.
inline std::string GetNameForBootModeValues(BootModeValues value) {
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when a mode is added.
  switch (value) {
    case BootModeValues::legacy_bios:
      return "legacy-bios";
    case BootModeValues::uefi:
      return "uefi";
    case BootModeValues::uefi_preferred:
      return "uefi-preferred";
    case BootModeValues::NOT_SET:
      break;
  }
  return "";
}

// Reverse of GetNameForBootModeValues, with an exact, case-sensitive match. A new mode has to be
// added to both functions, or its name will read back as NOT_SET.
inline BootModeValues GetBootModeValuesForName(const std::string& name) {
  if (name == "legacy-bios") return BootModeValues::legacy_bios;
  if (name == "uefi") return BootModeValues::uefi;
  if (name == "uefi-preferred") return BootModeValues::uefi_preferred;
  return BootModeValues::NOT_SET;
}

}  // namespace BootModeValuesMapper

// Enumerators follow the wire names, with an underscore where EC2 has a hyphen, as in
// shutting_down for "shutting-down".
enum class InstanceStateName { NOT_SET, pending, running, shutting_down, terminated, stopping, stopped };

namespace InstanceStateNameMapper {

// EC2's wire name of the state; NOT_SET has none.
inline std::string GetNameForInstanceStateName(InstanceStateName value) {
  switch (value) {
    case InstanceStateName::pending:
      return "pending";
    case InstanceStateName::running:
      return "running";
    case InstanceStateName::shutting_down:
      return "shutting-down";
    case InstanceStateName::terminated:
      return "terminated";
    case InstanceStateName::stopping:
      return "stopping";
    case InstanceStateName::stopped:
      return "stopped";
    case InstanceStateName::NOT_SET:
      break;
  }
  return "";
}

// NOT_SET for a name EC2 does not use.
inline InstanceStateName GetInstanceStateNameForName(const std::string& name) {
  // Tries the states against the forward mapper, so the spellings live in one place. A new state
  // must join this list as well as the switch, or its name is not recognised. NOT_SET is left out,
  // yet an empty name still ends up there through the final return.
  for (const InstanceStateName v :
       {InstanceStateName::pending, InstanceStateName::running, InstanceStateName::shutting_down,
        InstanceStateName::terminated, InstanceStateName::stopping, InstanceStateName::stopped}) {
    if (name == GetNameForInstanceStateName(v)) return v;
  }
  return InstanceStateName::NOT_SET;
}

}  // namespace InstanceStateNameMapper

// A Snapshot reports NOT_SET until SetState has been called.
enum class SnapshotState { NOT_SET, pending, completed, error, recoverable, recovering };

// One key and value pair. The references returned by the getters last as long as the Tag and show
// later changes made by its setters.
class Tag {
 public:
  const std::string& GetKey() const { return key_; }
  void SetKey(std::string key) { key_ = std::move(key); }
  const std::string& GetValue() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }

 private:
  std::string key_;
  std::string value_;
};

// One EBS snapshot as DescribeSnapshots reports it.
class Snapshot {
 public:
  const std::string& GetSnapshotId() const { return snapshot_id_; }
  void SetSnapshotId(std::string id) { snapshot_id_ = std::move(id); }
  const std::string& GetVolumeId() const { return volume_id_; }
  void SetVolumeId(std::string id) { volume_id_ = std::move(id); }
  // Reads 0 until SetVolumeSize is called, so 0 means unknown rather than an empty volume.
  int GetVolumeSize() const { return volume_size_; }  // GiB
  void SetVolumeSize(int gib) { volume_size_ = gib; }
  const Aws::Utils::DateTime& GetStartTime() const { return start_time_; }
  void SetStartTime(Aws::Utils::DateTime time) { start_time_ = time; }
  SnapshotState GetState() const { return state_; }
  void SetState(SnapshotState state) { state_ = state; }
  const std::string& GetStateMessage() const { return state_message_; }
  void SetStateMessage(std::string message) { state_message_ = std::move(message); }
  // "NN%".
  const std::string& GetProgress() const { return progress_; }
  void SetProgress(std::string progress) { progress_ = std::move(progress); }
  const std::vector<Tag>& GetTags() const { return tags_; }
  // Replaces the whole list instead of adding to it; pass a moved vector to avoid copying the
  // tags.
  void SetTags(std::vector<Tag> tags) { tags_ = std::move(tags); }

 private:
  std::string snapshot_id_;
  std::string volume_id_;
  int volume_size_ = 0;
  // Starts as the epoch and counts as valid, so WasParseSuccessful() does not reveal that no start
  // time was set.
  Aws::Utils::DateTime start_time_;
  SnapshotState state_ = SnapshotState::NOT_SET;
  std::string state_message_;
  std::string progress_;
  std::vector<Tag> tags_;
};

}  // namespace Aws::EC2::Model
