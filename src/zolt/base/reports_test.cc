// The indexing service's report container: reports as extensions, kept with
// the container, printed by full name and never written to JSON; and the
// size, volume-mapping and indexing reports themselves.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"
#include "zolt/base/o365.pb.h"
#include "zolt/base/reports.pb.h"
#include "zolt/base/vmware.pb.h"

namespace velantra::zolt {
namespace {

using schema_codec::Decode;
using schema_codec::Encode;
using schema_codec::FromHex;
using schema_codec::TextForm;
using schema_codec::WriteJson;

// Pins down how report messages behave in the schema codec's binary, JSON and text forms. The
// registry comes first, because a ZoltReport carries its reports as extensions, and decoding
// recognises an extension by its registered number. The later tests build a message through
// setters or from hex bytes, pass it through the codec and compare the exact output, so a
// renumbered, renamed or reordered field shows up as a mismatch. The tests share only the
// process-wide registry, which they read and do not change, so their order does not matter.
TEST(ReportsTest, ExtensionsRegisteredInDeclarationOrder) {
  const struct {
    int number;
    const char* name;
  } kCases[] = {
      {101, "velantra.zolt.ObjectTopFilesReport.report_ext"},
      {102, "velantra.zolt.CategoryUsageReport.report_ext"},
      {103, "velantra.zolt.TopFilesReport.report_ext"},
      {104, "velantra.zolt.SourceGrowthReport.report_ext"},
      {105, "velantra.zolt.ObjectReport.report_ext"},
      {106, "velantra.zolt.OSTypeReport.report_ext"},
      {107, "velantra.zolt.VolumeMappingReport.report_ext"},
      {108, "velantra.zolt.VMIndexingReport.report_ext"},
      {109, "velantra.zolt.ObjectIndexReport.report_ext"},
      {110, "velantra.zolt.SlowDirectoriesReport.report_ext"},
      {111, "velantra.zolt.base.IndexingMetadataStats.report_ext"},
  };
  for (const auto& c : kCases) {
    const std::string* name =
        schema_codec::SchemaRegistry::Global().FindExtension("velantra.zolt.ZoltReport", c.number);
    // Ends the test before the null pointer would be dereferenced; the streamed number tells which
    // row was not found.
    ASSERT_NE(name, nullptr) << c.number;
    EXPECT_EQ(*name, c.name);
  }
  // 103 is declared between 101 and 102.
  const auto* file = ZoltReport::descriptor()->file();
  // index() is the zero-based position among the file's top-level messages, so 4 and 5 put the
  // report numbered 103 directly ahead of the one numbered 102.
  EXPECT_EQ(file->FindMessageTypeByName("TopFilesReport")->index(), 4);
  EXPECT_EQ(file->FindMessageTypeByName("CategoryUsageReport")->index(), 5);

  const auto& names = schema_codec::SchemaRegistry::Global().enum_names();
  // Neighbours are checked relative to one known name, so enumerations registered earlier by other
  // schemas can shift the absolute position without breaking the test.
  const auto os = std::find(names.begin(), names.end(), "velantra.zolt.OSType_Type");
  ASSERT_NE(os, names.end());
  // os[2] is read below, so os + 2 has to lie before the end, not at it.
  ASSERT_LT(os + 2, names.end());
  EXPECT_EQ(os[1], "velantra.zolt.VolumeMappingReport_MappingWork");
  EXPECT_EQ(os[2], "velantra.zolt.VolumeMappingReport_VolumeMountIOInfoMappingWork");
}

TEST(ReportsTest, ContainerKeepsReportsAndUnknownFields) {
  // Field 103 holds a TopFilesReport with one file; field 3 is unknown.
  ZoltReport report;
  // 1005 is field 2 with 5 and 1801 is field 3 with 1. The tag ba06 is 826, that is 103 * 8 + 2, a
  // length-delimited field 103 of 5 bytes; inside it 0a03 opens one file record, whose 0a0166 is
  // the name "f".
  ASSERT_TRUE(Decode(FromHex("1005 1801 ba0605 0a03 0a0166"), &report).ok());
  ASSERT_TRUE(report.HasExtension(TopFilesReport::report_ext));
  ASSERT_EQ(report.GetExtension(TopFilesReport::report_ext).top_files_size(), 1);
  EXPECT_EQ(report.GetExtension(TopFilesReport::report_ext).top_files(0).filename(), "f");
  // Only field 3 counts as unknown: field 103 has a registered extension and is parsed into it.
  EXPECT_EQ(report.unknown_fields().field_count(), 1);
  EXPECT_EQ(report.unknown_fields().field(0).number(), 3);

  ZoltReport two;
  two.set_instance_id(5);
  // Set in the order 106, 101 on purpose; the text form below prints 101 first, so output follows
  // the field numbers and not the order of the calls.
  two.MutableExtension(OSTypeReport::report_ext)->set_os_type(OSType::kWindows);
  two.MutableExtension(ObjectTopFilesReport::report_ext)->add_top_files_by_size()->set_object_name("a");
  std::string wire;
  ASSERT_TRUE(Encode(two, &wire).ok());
  ZoltReport back;
  ASSERT_TRUE(Decode(wire, &back).ok());
  EXPECT_EQ(back.GetExtension(OSTypeReport::report_ext).os_type(), OSType::kWindows);
  EXPECT_EQ(back.GetExtension(ObjectTopFilesReport::report_ext).top_files_by_size(0).object_name(), "a");
  std::string again;
  ASSERT_TRUE(Encode(back, &again).ok());
  // Byte equality after a decode and a second encode shows that neither extension was lost,
  // changed or moved.
  EXPECT_EQ(again, wire);
  std::string json;
  ASSERT_TRUE(WriteJson(back, &json).ok());
  // The two extensions are left out without an error, so JSON cannot carry a report through a
  // round trip.
  EXPECT_EQ(json, R"({"instanceId":5})");
  EXPECT_EQ(TextForm(back),
            "instance_id: 5 [velantra.zolt.ObjectTopFilesReport.report_ext]: <top_files_by_size: "
            "<object_name: \"a\" > > [velantra.zolt.OSTypeReport.report_ext]: <os_type: kWindows > ");
}

TEST(ReportsTest, SizeAndOsDefaults) {
  const TimestampedSize empty;
  // An unset object_count reads as 1, unlike the fields on the next line, so code that needs to
  // know whether a count was given must test for presence.
  EXPECT_EQ(empty.object_count(), 1);
  EXPECT_EQ(empty.snapshot_time_usecs() + empty.logical_size_bytes() + empty.delta_size_bytes(), 0);
  std::string wire;
  EXPECT_FALSE(Encode(empty, &wire).ok());
  TimestampedSize half;
  // The bytes set field 1 to 1 and nothing else. Decode reports the missing required fields but
  // leaves what it parsed in the message, so a caller has to look at the status before using the
  // contents.
  EXPECT_FALSE(Decode(FromHex("0801"), &half).ok());
  EXPECT_EQ(half.snapshot_time_usecs(), 1);

  OSTypeReport os;
  EXPECT_EQ(os.os_type(), OSType::kUnknown);
  // JSON may give an enumeration as a number. 3 has no name in OSType, so it is stored as it came
  // and printed as a number, where kWindows above is printed by name.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"osType":3})", &os).ok());
  EXPECT_EQ(TextForm(os), "os_type: 3 ");
}

TEST(ReportsTest, VolumeMapping) {
  VolumeMappingReport report;
  EXPECT_EQ(report.mapping_work(), VolumeMappingReport::kAddMapping);
  EXPECT_EQ(report.volume_mount_io_info_mapping_work(), VolumeMappingReport::kAddMountIOInfoMapping);
  EXPECT_FALSE(report.skip_disk_or_volume());
  EXPECT_EQ(report.vol_mapping_file_mtime_secs(), 0);
  // 0 is kept although no value is named for it, and it differs from leaving the field unset,
  // which reads as kAddMapping.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"mappingWork":0})", &report).ok());
  EXPECT_EQ(TextForm(report), "mapping_work: 0 ");

  // Declared 2, 5, 3; written on the wire 2, 3, 5.
  VolumeMappingReport order;
  order.mutable_instance_id()->set_attempt_num(1);
  order.add_instance_id_vec()->set_attempt_num(2);
  // Calling the mutable accessor is enough to mark the empty record as present; it then appears as
  // <> in the text and as 1a00 on the wire.
  order.mutable_volume_map();
  EXPECT_EQ(TextForm(order),
            "instance_id: <attempt_num: 1 > instance_id_vec: <attempt_num: 2 > volume_map: <> ");
  std::string json;
  ASSERT_TRUE(WriteJson(order, &json).ok());
  // The closing quote in the search text keeps instanceIdVec from matching. Position 2 follows the
  // opening brace and quote, so instanceId is the first key.
  EXPECT_EQ(json.find("instanceId\""), 2u);
  EXPECT_LT(json.find("instanceIdVec"), json.find("volumeMap"));
  // The instance ids lack their required fields; only the order matters here.
  std::string wire = order.SerializePartialAsString();
  // 12021801 is field 2 holding attempt_num 1, 1a00 the empty field 3, and 2a021802 field 5
  // holding attempt_num 2.
  EXPECT_EQ(wire, FromHex("12021801 1a00 2a021802"));

  // Two entries of one key both stay, in order.
  const std::string reads = FromHex("0a05 0a016b 1200  0a07 0a016b 12020a00");
  VolumeMappingReport::VolumeMountIOInfo info;
  ASSERT_TRUE(Decode(reads, &info).ok());
  ASSERT_EQ(info.volume_mount_reads_size(), 2);
  EXPECT_EQ(info.volume_mount_reads(0).key(), info.volume_mount_reads(1).key());
  std::string again;
  ASSERT_TRUE(Encode(info, &again).ok());
  EXPECT_EQ(again, reads);
  ASSERT_TRUE(WriteJson(info, &json).ok());
  // The first 31 characters end just after the first key's value, which shows that the entries are
  // written as an array of key and value objects and not as one JSON object that could hold "k"
  // only once.
  EXPECT_EQ(json.substr(0, 31), R"({"volumeMountReads":[{"key":"k")");

  const ObjectIndexReport::Entry entry;
  // An entry with nothing set encodes, so it has no required fields.
  EXPECT_TRUE(Encode(entry, &wire).ok());
}

TEST(ReportsTest, SnapshotArguments) {
  base::O365AddSnapshotArg o365;
  o365.mutable_teams_info();
  std::string wire;
  ASSERT_TRUE(Encode(o365, &wire).ok());
  // 2a is field 5, length-delimited, and 00 its length. The empty record still takes two bytes,
  // which is how its presence survives the decode below.
  EXPECT_EQ(wire, FromHex("2a00"));
  base::O365AddSnapshotArg back;
  ASSERT_TRUE(Decode(wire, &back).ok());
  EXPECT_TRUE(back.has_teams_info());
  std::string json;
  ASSERT_TRUE(WriteJson(back, &json).ok());
  EXPECT_EQ(json, R"({"teamsInfo":{}})");
  const base::O365AddSnapshotArg::OneDriveInfo drive;
  EXPECT_FALSE(drive.should_index_one_drive() || drive.incremental_indexing_enabled());
  EXPECT_EQ(drive.path_to_index() + drive.path_to_db() + drive.drive_id(), "");

  const base::VMwareAddSnapshotArg vmware;
  EXPECT_FALSE(vmware.is_quiesced());
  EXPECT_EQ(vmware.additional_file_info_vec_size(), 0);
  EXPECT_EQ(base::VMwareAddSnapshotArg::AdditionalFileInfo().file_type(), brevast::vmware::kOther);
}

}  // namespace
}  // namespace velantra::zolt
