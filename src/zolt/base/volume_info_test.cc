// Volume records of the indexing service: defaults across the two files,
// required fields, a deep device tree and repeated volume names.

#include <string>

#include <gtest/gtest.h>

#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"
#include "zolt/base/volume_info.pb.h"
#include "zolt/base/zolt_types.pb.h"

namespace velantra::zolt {
namespace {

using volumeutil::DeviceTree;
using volumeutil::VolumeInfo;
using volumeutil::VolumeNameMap;

// Checks volume and device-tree records through the codec's binary, JSON and text forms. Unset
// fields and refused encodings come first, then a nested tree and a list with a repeated key are
// built once and read back from both the binary and the JSON form. Results are compared as
// serialized bytes, which covers the whole message without naming its fields. Each test builds its
// own messages, so the tests do not depend on one another.
TEST(VolumeInfoTest, DefaultsAndRequiredFields) {
  const VolumeInfo::DiskInfo disk;
  EXPECT_EQ(disk.partition_type(), base::DiskPartitionType::kNoPartition);
  EXPECT_EQ(disk.disk_format(), disklib::base::DiskFormat::kVMDK);
  const VolumeInfo volume;
  EXPECT_EQ(volume.volume_source_type(), VolumeInfo::kLocal);
  EXPECT_FALSE(volume.is_bootable());
  EXPECT_EQ(volume.volume_type(), VolumeInfo::kSimpleVolume);
  EXPECT_EQ(base::BrevastInstanceId().attempt_num(), 0);

  std::string wire;
  // The error text names the missing field in capitalised form, so disk_file_name is reported as
  // DiskFileName below. Callers that match on this text depend on that spelling.
  EXPECT_EQ(schema_codec::Encode(DeviceTree(), &wire).text(), R"(proto: required field "Type" not set)");
  DeviceTree::PartitionSlice slice;
  slice.set_partition_number(1);
  EXPECT_EQ(schema_codec::Encode(slice, &wire).text(), R"(proto: required field "DiskFileName" not set)");
  base::BrevastInstanceId id;
  id.set_job_instance_id(4);
  EXPECT_EQ(schema_codec::Encode(id, &wire).text(), R"(proto: required field "JobStartTimeUsecs" not set)");
  base::BrevastInstanceId decoded;
  // The refused Encode above still wrote the field that was set, so wire holds job_instance_id 4.
  // Decoding it fails for the missing required field too, yet the parsed value stays readable.
  EXPECT_FALSE(schema_codec::Decode(wire, &decoded).ok());
  EXPECT_EQ(decoded.job_instance_id(), 4);
}

TEST(VolumeInfoTest, ThinPoolTreeThreeLevelsDeep) {
  VolumeInfo volume;
  volume.set_volume_type(VolumeInfo::kLVM);
  DeviceTree* thin = volume.mutable_lv_info()->mutable_device_tree();
  thin->set_type(DeviceTree::THIN);
  // Each child entry wraps either a further device or, at the leaves, a partition slice; this
  // nesting lets the tree go as deep as needed.
  DeviceTree* pool = thin->add_child_vec()->mutable_device();
  pool->set_type(DeviceTree::THINPOOL);
  for (const auto kind : {DeviceTree::ChildDevice::kThinPoolMetadata, DeviceTree::ChildDevice::kThinPoolData}) {
    auto* child = pool->add_child_vec();
    child->set_device_type(kind);
    DeviceTree* linear = child->mutable_device();
    // The type is required on every DeviceTree, so leaving it out at this depth would make the
    // Encode of the whole volume fail.
    linear->set_type(DeviceTree::LINEAR);
    auto* slice = linear->add_child_vec()->mutable_partition_slice();
    slice->set_disk_file_name("disk-0.vmdk");
    // The partition number repeats the child's device type, so the two leaves differ and a swap of
    // their slices would change the bytes compared below.
    slice->set_partition_number(static_cast<int>(kind));
  }
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(volume, &wire).ok());
  VolumeInfo back;
  ASSERT_TRUE(schema_codec::Decode(wire, &back).ok());
  EXPECT_EQ(back.SerializeAsString(), volume.SerializeAsString());
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(volume, &json).ok());
  VolumeInfo from_json;
  ASSERT_TRUE(schema_codec::ReadJson(json, &from_json).ok());
  EXPECT_EQ(from_json.SerializeAsString(), volume.SerializeAsString());
  EXPECT_EQ(schema_codec::TextForm(back), schema_codec::TextForm(volume));
}

TEST(VolumeInfoTest, RepeatedVolumeNamesKeptInOrder) {
  VolumeNameMap map;
  for (const char* label : {"a", "b"}) {
    auto* entry = map.add_volume_name_map();
    // Both entries use the key "C:" and differ only in the label, so merging them by key or
    // reversing them would show in the output.
    entry->set_key("C:");
    entry->mutable_value()->set_fs_label(label);
  }
  // Serves twice: as the expected output of WriteJson and as the input of the JSON pass in the
  // loop.
  const char* kJson =
      R"({"volumeNameMap":[{"key":"C:","value":{"fsLabel":"a"}},{"key":"C:","value":{"fsLabel":"b"}}]})";
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(map, &json).ok());
  EXPECT_EQ(json, kJson);
  EXPECT_EQ(schema_codec::TextForm(map), R"(volume_name_map: <key: "C:" value: <fs_label: "a" > > )"
                                         R"(volume_name_map: <key: "C:" value: <fs_label: "b" > > )");
  for (const bool from_json : {false, true}) {
    // A new message for each pass keeps the result of one reader from hiding a failure of the
    // other.
    VolumeNameMap back;
    ASSERT_TRUE((from_json ? schema_codec::ReadJson(kJson, &back)
                           : schema_codec::Decode(map.SerializeAsString(), &back))
                    .ok());
    EXPECT_EQ(back.SerializeAsString(), map.SerializeAsString());
  }
}

}  // namespace
}  // namespace velantra::zolt
