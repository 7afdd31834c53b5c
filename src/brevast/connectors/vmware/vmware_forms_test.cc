// The VMware connector's files in the codec's forms: every record through
// the three forms, the defaults its tasks rely on while unset, names of
// enumerations declared out of numeric order, entry lists with repeated
// keys, and its records as extensions of the core and file records.

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "brevast/base/brevast.pb.h"
#include "brevast/base/disk.pb.h"
#include "brevast/base/schema_round_trip_testing.h"
#include "brevast/connectors/file/file.pb.h"
#include "brevast/connectors/vmware/vmware.pb.h"
#include "brevast/connectors/vmware/vmware_setup_restore_disks.pb.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast::vmware {
namespace {

namespace pb = google::protobuf;
using schema_codec::FromHex;
using schema_codec::ToHex;

// Both proto files are named by their proto paths; a further file of this connector has to be
// added here to be covered.
TEST(VMwareConnector, EveryRecordThroughEveryForm) {
  for (const char* file : {"brevast/connectors/vmware/vmware.proto",
                           "brevast/connectors/vmware/vmware_setup_restore_disks.proto"}) {
    schema_testing::ExpectEveryMessageThroughEveryForm(file);
  }
}

// An unset field is not written, so a reader sees whatever default its own schema declares.
// Changing a default therefore changes the meaning of records already stored, which is why the
// values are pinned here, above all those that are not zero or false.
TEST(VMwareConnector, DefaultsWhileUnsetAndNothingWritten) {
  EXPECT_FALSE(VirtualDisk().thin_provisioned());
  EXPECT_TRUE(VirtualDisk().thick_eager_scrub_provision());
  EXPECT_EQ(AdditionalVMDKInformation::SharesInfo().level(), AdditionalVMDKInformation::SharesInfo::kNormal);
  EXPECT_EQ(VSSSnapshotInfoProto().state(), VSSSnapshotInfoProto::kNone);
  EXPECT_EQ(SnapshotInfo().status(), SnapshotInfo::kStarted);
  EXPECT_EQ(EntitiesGroupSnapshotInfo().status(), EntitiesGroupSnapshotInfo::kStarted);
  EXPECT_TRUE(RestoreInfo().vm_folder_created());
  // GetExtension on a record without the extension returns the default instance, so the true
  // default is seen there too and nothing is added to the record.
  EXPECT_TRUE(RestoreInfoProto().GetExtension(RestoreInfo::vmware_restore_info).vm_folder_created());
  EXPECT_EQ(RestoreInfo::DatastoreInfo().datastore_type(), DatastoreType::kUnknown);
  EXPECT_TRUE(RestoreInfo::DatastoreInfo().is_top_level_directory_create_supported());
  const VirtualDiskControllerInfo controller;
  // These four read -1 while unset, so an explicit 0 can be told from a missing value by the
  // number alone. The default belongs to the record and not to the field name:
  // VirtualDiskDeviceInfo below has controller_key and unit_number as well, and there they read 0.
  for (const int v : {controller.controller_key(), controller.unit_number(), controller.bus_number(),
                      controller.scsi_controller_unit_number()}) {
    EXPECT_EQ(v, -1);
  }
  EXPECT_EQ(controller.key(), 0);
  EXPECT_EQ(VirtualDiskDeviceInfo().controller_key(), 0);
  EXPECT_EQ(VirtualDiskDeviceInfo().unit_number(), 0);
  EXPECT_FALSE(VirtualDiskDeviceInfo().thin_provisioned());
  EXPECT_TRUE(VirtualDiskDeviceInfo().thick_eager_scrub_provision());
  EXPECT_EQ(SetupRestoreDiskTaskInfo().setup_state(), SetupRestoreDiskTaskInfo::kCloneVMFiles);
  EXPECT_EQ(SetupRestoreDiskTaskInfo().teardown_state(), SetupRestoreDiskTaskInfo::kDetachDisks);
  // Thin provisioning is true by default here but false in VirtualDisk and VirtualDiskDeviceInfo,
  // so code that copies between these records cannot leave the field unset and expect the same
  // meaning.
  EXPECT_TRUE(SetupRestoreDiskTaskInfo::DiskProvisioningInfo().is_thin_provisioned());
  EXPECT_TRUE(SetupRestoreDiskTaskInfo::DiskProvisioningInfo().thick_eager_scrub_provision());
  EXPECT_EQ(RestoreFilesInfo().task_state(), RestoreFilesInfo::kStarted);
  EXPECT_EQ(RestoreFilesInfo().current_process_launch_api(), RestoreFilesInfo::kVSphere);
  EXPECT_EQ(VMwareEntityConnectivityInfo().soap_connection_state(), EntityConnectivityProto::kUnknown);
  EXPECT_EQ(VMwareEntityConnectivityInfo().entity_type(), Entity::kVCenter);

  // Default instances live as long as the program, so the array owns nothing and nothing is freed.
  const pb::Message* const kEmpty[] = {
      &VirtualDisk::default_instance(), &AdditionalVMDKInformation::SharesInfo::default_instance(),
      &RestoreInfo::default_instance(), &RestoreInfo::DatastoreInfo::default_instance(),
      &VirtualDiskControllerInfo::default_instance(), &VirtualDiskDeviceInfo::default_instance(),
      &SetupRestoreDiskTaskInfo::default_instance(), &SetupRestoreDiskTaskInfo::DiskProvisioningInfo::default_instance(),
      &VMwareEntityConnectivityInfo::default_instance()};
  // A default that is true or -1 is still only a reading rule: with no field set, the wire and the
  // text are empty and the JSON is a bare {}.
  for (const pb::Message* m : kEmpty) {
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    EXPECT_EQ(wire, "") << m->GetTypeName();
    EXPECT_EQ(schema_codec::TextForm(*m), "") << m->GetTypeName();
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*m, &json).ok());
    EXPECT_EQ(json, "{}") << m->GetTypeName();
  }
}

// Values are cast from numbers and the text is expected by name, so the cases tie each number to
// its name: 9 must print as kVMsClonedToView and 15 as kAdditionalViewsCloned. JSON carries the
// number instead. In the hex, 08 is field 1 as a varint, followed by the value, as in 0809 and
// 080f.
TEST(VMwareConnector, Forms) {
  const schema_testing::FormCase kCases[] = {
      {"restore states named out of numeric order",
       schema_testing::Built<RestoreInfo>([](auto* r) { r->set_restore_task_state(RestoreInfo::RestoreTaskState(9)); }), "0809",
       "restore_task_state: kVMsClonedToView ", R"({"restoreTaskState":9})"},
      {"restore state 15",
       schema_testing::Built<RestoreInfo>([](auto* r) { r->set_restore_task_state(RestoreInfo::RestoreTaskState(15)); }), "080f",
       "restore_task_state: kAdditionalViewsCloned ", R"({"restoreTaskState":15})"},
      {"VSS snapshot states 3 and 4",
       schema_testing::Built<SnapshotInfo>([](auto* s) {
         // The state sits in a submessage here, which shows that a nested enumeration prints by
         // name in text and by number in JSON, as a top-level one does.
         s->mutable_vss_snapshot_info()->set_state(VSSSnapshotInfoProto::State(3));
       }),
       nullptr, "vss_snapshot_info: <state: kSnapshotDeleted > ", R"({"vssSnapshotInfo":{"state":3}})"},
      {"VSS snapshot state 4",
       schema_testing::Built<VSSSnapshotInfoProto>([](auto* s) { s->set_state(VSSSnapshotInfoProto::State(4)); }), "0804",
       "state: kMetadataFetchDone ", R"({"state":4})"},
      {"deprecated keys keep the underscore",
       schema_testing::Built<SnapshotInfo>([](auto* s) {
         // The C++ accessors are all lower case, but the declared names end in _DEPRECATED. Text
         // keeps the declared name; JSON joins the words before it and leaves the underscore in
         // front of the capital, giving changeTrackingDisabled_DEPRECATED.
         s->set_change_tracking_disabled_deprecated(true);
         s->add_app_warnings_deprecated()->set_error_msg("w");
       }),
       nullptr, R"(change_tracking_disabled_DEPRECATED: true app_warnings_DEPRECATED: <error_msg: "w" > )",
       R"({"changeTrackingDisabled_DEPRECATED":true,"appWarnings_DEPRECATED":[{"errorMsg":"w"}]})"},
      {"restore record's deprecated VM info",
       schema_testing::Built<RestoreInfo>([](auto* r) { r->mutable_vm_info_deprecated()->set_name("vm"); }), nullptr,
       R"(vm_info_DEPRECATED: <name: "vm" > )", R"({"vmInfo_DEPRECATED":{"name":"vm"}})"},
      {"disk restore types keep order and a repeated key",
       schema_testing::Built<RestoreInfo>([](auto* r) {
         // The field is a list of entries and not a map, so two entries with key "d" both survive.
         // The values run 1 then 0, so sorting by value would show. In the hex, b201 is field 22
         // with a length, 05 the length, 0a0164 the key "d" and 1001 the value 1. The second entry
         // ends in 1000: a value of 0 that was set is written.
         for (const auto type : {kDifferentialRestore, kCompleteRestore}) {
           auto* e = r->add_disk_restore_type_map();
           e->set_key("d");
           e->set_value(type);
         }
       }),
       "b20105 0a0164 1001 b20105 0a0164 1000",
       "disk_restore_type_map: <key: \"d\" value: kDifferentialRestore > "
       "disk_restore_type_map: <key: \"d\" value: kCompleteRestore > ",
       R"({"diskRestoreTypeMap":[{"key":"d","value":1},{"key":"d","value":0}]})"},
      {"attached disks keep order and a repeated key",
       schema_testing::Built<SetupRestoreDiskTaskInfo>([](auto* s) {
         // Only the key is set, so each entry is just 0a0175, three bytes after 4a03, and no form
         // makes up a value for it.
         for (int i = 0; i < 2; ++i) s->add_attached_disk_map()->set_key("u");
       }),
       "4a03 0a0175 4a03 0a0175", R"(attached_disk_map: <key: "u" > attached_disk_map: <key: "u" > )",
       R"({"attachedDiskMap":[{"key":"u"},{"key":"u"}]})"},
      {"teardown state 0 has no name",
       schema_testing::Built<SetupRestoreDiskTaskInfo>([](auto* s) {
         // The unset default is kDetachDisks, which is not 0. A codec that dropped this 0 would
         // make the record read back as kDetachDisks, so the number has to survive: 18 is field 3
         // as a varint, 00 the value.
         s->GetReflection()->SetEnumValue(s, s->GetDescriptor()->FindFieldByName("teardown_state"), 0);
       }),
       "1800", "teardown_state: 0 ", R"({"teardownState":0})"},
      {"datastore URL pairs keep a repeated key",
       schema_testing::Built<SnapshotInfo>([](auto* s) {
         // Each add call appends a new entry even when the key is already there; code that looks
         // up by key has to reckon with more than one match.
         s->add_ds_url_pairs()->set_key("k");
         s->add_ds_url_pairs()->set_key("k");
       }),
       nullptr, R"(ds_url_pairs: <key: "k" > ds_url_pairs: <key: "k" > )", R"({"dsUrlPairs":[{"key":"k"},{"key":"k"}]})"},
  };
  for (const auto& c : kCases) schema_testing::ExpectForms(c, true);

  // Device ids differ in wire type, so one record's field is not the other's.
  NICSetting nic;
  // Here device_id is an integer in field 1, so 7 becomes 08 for the key and 07 for the value.
  nic.set_device_id(7);
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(nic, &wire).ok());
  EXPECT_EQ(ToHex(wire), "0807");
  DeviceGatewayMap gateway;
  gateway.set_device_id("7");
  // In this record device_id is a string in field 2: 12 is the key, 01 the length and 37 the
  // character "7". The same string object is encoded into again, and the exact match shows that
  // the earlier bytes are gone.
  ASSERT_TRUE(schema_codec::Encode(gateway, &wire).ok());
  EXPECT_EQ(ToHex(wire), "120137");
}

// Enumeration names are matched letter for letter, so the leading capital Z is part of the name
// and is not turned into the usual k.
TEST(VMwareConnector, CapitalNamesReadByNameOnlyAsDeclared) {
  const auto* type = RestoreInfo::ReHydrateVMRestoreInfo::TaskStatus_descriptor();
  // No expected number is negative, so -1 would reveal a read that reports success without storing
  // a result.
  int number = -1;
  ASSERT_TRUE(schema_codec::ReadEnumJson(R"("ZErivotionPermitGranted_DEPRECATED")", type, &number).ok());
  EXPECT_EQ(number, 15);
  ASSERT_TRUE(schema_codec::ReadEnumJson(R"("ZErivotionPermitReleased_DEPRECATED")", type, &number).ok());
  EXPECT_EQ(number, 17);
  // The spelling with k is refused, and the error gives the enumeration's nested name joined by
  // underscores together with the value as it was given, quotes included.
  EXPECT_EQ(schema_codec::ReadEnumJson(R"("kErivotionPermitGranted_DEPRECATED")", type, &number).text(),
            R"(unrecognized enum RestoreInfo_ReHydrateVMRestoreInfo_TaskStatus value "kErivotionPermitGranted_DEPRECATED")");
  RestoreInfo::ReHydrateVMRestoreInfo info;
  info.set_status(RestoreInfo::ReHydrateVMRestoreInfo::TaskStatus(15));
  EXPECT_EQ(schema_codec::TextForm(info), "status: ZErivotionPermitGranted_DEPRECATED ");
  // value(8) counts by place of declaration from 0, while number() is the assigned number. Here
  // they are 8 and 13, so the index must not be used as a number.
  EXPECT_EQ(type->value(8)->name(), "kVMReconfigured");
  EXPECT_EQ(type->value(8)->number(), 13);
}

TEST(VMwareConnector, RecordsAsExtensions) {
  // An empty record set as an extension is written as its key and a zero
  // length, and reads back present.
  DestroyClonedVMTaskInfoProto destroy;
  destroy.MutableExtension(DestroyClonedTaskInfo::vmware_destroy_cloned_vm_task_info);
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(destroy, &wire).ok());
  EXPECT_EQ(ToHex(wire), "a20600");
  DestroyClonedVMTaskInfoProto destroy_back;
  ASSERT_TRUE(schema_codec::Decode(wire, &destroy_back).ok());
  // HasExtension is what tells an empty record that was set from one that is absent, since both
  // read the same field by field.
  EXPECT_TRUE(destroy_back.HasExtension(DestroyClonedTaskInfo::vmware_destroy_cloned_vm_task_info));

  DiskProto disk;
  EXPECT_FALSE(disk.HasExtension(VirtualDisk::vmware_virtual_disk));
  disk.MutableExtension(VirtualDisk::vmware_virtual_disk)->set_key(1);
  ASSERT_TRUE(schema_codec::Encode(disk, &wire).ok());
  // a206 is the key of field 100, 02 the length of the nested record, and 0801 its field 1 set to
  // 1.
  EXPECT_EQ(ToHex(wire), "a206020801");

  // The VMware and file restore-files records side by side, the file one
  // carrying the VMware restore environment.
  RestoreFilesInfoProto files;
  // The state is given as the number 1 and expected below by its name, kCloneFilesComplete.
  files.MutableExtension(RestoreFilesInfo::vmware_restore_files_info)->set_task_state(RestoreFilesInfo::RestoreFilesTaskState(1));
  auto* file_info = files.MutableExtension(file::RestoreFilesInfo::restore_files_info);
  file_info->add_dirs_vec("/d");
  // An extension inside an extension: the VMware record is nested in the file record, which is
  // itself an extension of files. The text prints its bracketed name at the inner level.
  file_info->MutableExtension(RestoreEnvironmentInfo::restore_env_info)->add_encoded_flat_file_map()->set_key("f");
  RestoreInfoProto::RestoreEntity entity;
  entity.MutableExtension(RestoreEntityInfo::vmware_restore_entity_info)->mutable_vm_info()->set_name("a");
  CloudDeployInfoProto::CloudDeployEntity deploy;
  // RestoreEntityInfo extends two different records, each through its own identifier. The names
  // "a" and "b" keep the two apart in the expected text.
  deploy.MutableExtension(RestoreEntityInfo::vmware_cloud_deploy_entity_info)->mutable_vm_info()->set_name("b");
  RestoreInfoProto restore;
  restore.MutableExtension(RestoreInfo::vmware_restore_info)->set_restore_task_state(RestoreInfo::kFinished);

  const struct {
    const pb::Message* record;
    const char* text;
  } kCases[] = {
      {&files,
       "[velantra.brevast.vmware.RestoreFilesInfo.vmware_restore_files_info]: <task_state: kCloneFilesComplete > "
       "[velantra.brevast.file.RestoreFilesInfo.restore_files_info]: <dirs_vec: \"/d\" "
       "[velantra.brevast.vmware.RestoreEnvironmentInfo.restore_env_info]: <encoded_flat_file_map: <key: \"f\" > > > "},
      {&entity, "[velantra.brevast.vmware.RestoreEntityInfo.vmware_restore_entity_info]: <vm_info: <name: \"a\" > > "},
      {&deploy, "[velantra.brevast.vmware.RestoreEntityInfo.vmware_cloud_deploy_entity_info]: <vm_info: <name: \"b\" > > "},
      {&restore, "[velantra.brevast.vmware.RestoreInfo.vmware_restore_info]: <restore_task_state: kFinished > "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record->GetTypeName());
    ASSERT_TRUE(schema_codec::Encode(*c.record, &wire).ok());
    std::unique_ptr<pb::Message> back(c.record->New());
    // Decoding into the base type works only if the extensions are linked in and registered;
    // otherwise their bytes would be kept as unknown fields and the bracketed names would be
    // missing from the text.
    ASSERT_TRUE(schema_codec::Decode(wire, back.get()).ok());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*back, *c.record));
    EXPECT_EQ(schema_codec::TextForm(*back), c.text);
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*back, &json).ok());
    // Each of these records holds an extension whose name contains "vm", so finding no "vm" shows
    // that WriteJson leaves the extensions out while still succeeding. JSON is therefore no full
    // copy of such records.
    EXPECT_EQ(json.find("vm"), std::string::npos) << json;
  }
}

}  // namespace
}  // namespace velantra::brevast::vmware
