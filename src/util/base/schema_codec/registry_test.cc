/*
 * Checks registration order, lookup and the fatal duplicate cases of SchemaRegistry, using the
 * compiled sample schemas and one file built at run time. Each test fills a registry of its own,
 * so the tests do not depend on each other or on the global one. The death tests do their
 * registering inside EXPECT_DEATH, whose statement runs in a child process.
 */
#include "util/base/schema_codec/registry.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include "util/base/schema_codec/codec_sample_testing.h"

namespace velantra::schema_codec {
namespace {

using google::protobuf::FileDescriptor;

const FileDescriptor* ExtFile() { return codec_sample::ext::VMwareSnapshot::descriptor()->file(); }

TEST(RegistryTest, EnumsAndExtensionsInImportOrder) {
  SchemaRegistry registry;
  // Only the extending file is passed in; the other two names expected below arrive through its
  // imports, which is why it comes last.
  registry.RegisterFile(ExtFile());
  registry.RegisterFile(ExtFile());  // once only
  EXPECT_EQ(registry.file_names(),
            (std::vector<std::string>{"util/base/universal_id.proto", kSampleFile,
                                      "util/base/schema_codec/testdata/codec_sample_ext.proto"}));
  EXPECT_EQ(registry.enum_names(),
            (std::vector<std::string>{"velantra.codec_sample.ConnectorParams_Type",
                                      "velantra.codec_sample.SubnetType_Type",
                                      "velantra.codec_sample.BackupJobProto_DeletionStatus",
                                      "velantra.codec_sample.ext.VMwareSnapshot_Kind"}));
  const EnumTable* type = registry.FindEnum("velantra.codec_sample.ConnectorParams_Type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->by_name.at("kHyperV"), 2);
  EXPECT_EQ(type->by_number.at(3), "kAWS");
  // Tables are keyed by the joined name alone, so the dotted protobuf name finds nothing.
  EXPECT_EQ(registry.FindEnum("velantra.codec_sample.ConnectorParams.Type"), nullptr);

  // 116 extends two messages; each registers under its own.
  const std::string* snapshot = registry.FindExtension("velantra.codec_sample.SnapshotInfoProto", 116);
  const std::string* job = registry.FindExtension("velantra.codec_sample.BackupJobProto", 116);
  ASSERT_NE(snapshot, nullptr);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(*snapshot, "velantra.codec_sample.ext.VMwareSnapshot.vmware_snapshot");
  EXPECT_EQ(*job, "velantra.codec_sample.ext.JobExtras.job_extras");
  EXPECT_EQ(registry.FindExtension("velantra.codec_sample.SnapshotInfoProto", 117), nullptr);
}

TEST(RegistryTest, ListsEveryEnumOfTheFilesAndNoMore) {
  SchemaRegistry registry;
  registry.RegisterFile(ExtFile());
  std::vector<std::string> expected;
  // Held in a std::function because the lambda calls itself. It must visit enumerations before
  // nested messages, as CollectEnums does, since the final comparison is order-sensitive.
  std::function<void(const google::protobuf::Descriptor*)> walk =
      [&](const google::protobuf::Descriptor* type) {
        for (int i = 0; i < type->enum_type_count(); ++i) expected.push_back(JoinedName(type->enum_type(i)));
        for (int i = 0; i < type->nested_type_count(); ++i) walk(type->nested_type(i));
      };
  for (const std::string& name : registry.file_names()) {
    // Looks each file up by name in the pool of compiled-in schemas, so the expected list comes
    // from the descriptors and not from the registry's tables.
    const FileDescriptor* file =
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
    ASSERT_NE(file, nullptr) << name;
    for (int i = 0; i < file->enum_type_count(); ++i) expected.push_back(JoinedName(file->enum_type(i)));
    for (int i = 0; i < file->message_type_count(); ++i) walk(file->message_type(i));
  }
  // Comparing whole vectors catches a missing, an extra and a misplaced name alike.
  EXPECT_EQ(registry.enum_names(), expected);
}

using RegistryDeathTest = ::testing::Test;

TEST(RegistryDeathTest, DuplicatesStopStartUp) {
  EXPECT_DEATH(
      {
        SchemaRegistry registry;
        registry.RegisterEnum("velantra.x.A_B", {{"kOne", 1}});
        registry.RegisterEnum("velantra.x.A_B", {{"kOne", 1}});
      },
      "proto: duplicate enum registered: velantra\\.x\\.A_B");
  // Same message and number but different extension names: the key alone decides what counts as a
  // duplicate.
  EXPECT_DEATH(
      {
        SchemaRegistry registry;
        registry.RegisterExtension("velantra.x.M", 116, "velantra.y.N.m");
        registry.RegisterExtension("velantra.x.M", 116, "velantra.z.N.m");
      },
      "proto: duplicate extension registered: velantra\\.x\\.M 116");
}

TEST(RegistryDeathTest, JoinedNamesThatCollideStopStartUp) {
  // Protobuf's pool tells `ConnectorParams.Type` from a top-level
  // `ConnectorParams_Type`; their joined names are the same.
  google::protobuf::FileDescriptorProto proto;
  // The file name must differ from the sample's, or RegisterFile would skip this file as already
  // registered and the process would not stop.
  proto.set_name("collide.proto");
  // The sample's own package, so both enumerations join to
  // velantra.codec_sample.ConnectorParams_Type.
  proto.set_package("velantra.codec_sample");
  auto* type = proto.add_enum_type();
  type->set_name("ConnectorParams_Type");
  type->add_value()->set_name("kOther");
  type->mutable_value(0)->set_number(0);
  // A pool apart from the generated one. It owns the descriptors it builds, so it has to outlive
  // every use of file.
  google::protobuf::DescriptorPool pool;
  const FileDescriptor* file = pool.BuildFile(proto);
  ASSERT_NE(file, nullptr);
  EXPECT_DEATH(
      {
        SchemaRegistry registry;
        registry.RegisterFile(codec_sample::ConnectorParams::descriptor()->file());
        registry.RegisterFile(file);
      },
      "proto: duplicate enum registered: velantra\\.codec_sample\\.ConnectorParams_Type");
}

}  // namespace
}  // namespace velantra::schema_codec
