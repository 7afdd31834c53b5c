// The node configuration record: every field against the checked-in table,
// the wire form, the text-format override and the composed paths.

#include "configs/node_config.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gflags/gflags.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

DECLARE_string(testing_read_node_config_from_path);

namespace velantra::configs {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

enum FieldType { kString, kInt32 };

struct FieldRow {
  const char* name;
  int number;
  FieldType type;
  const char* default_text;
};

constexpr FieldRow kFields[] = {
#include "configs/node_config_fields_test.inc"
};

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(NodeConfigSchemaTest, EveryFieldMatchesTheTable) {
  const Descriptor* d = NodeConfigProto::descriptor();
  ASSERT_EQ(std::size(kFields), 357u);
  ASSERT_EQ(d->field_count(), 357);
  EXPECT_EQ(d->nested_type_count(), 0);
  EXPECT_EQ(d->enum_type_count(), 0);
  EXPECT_EQ(d->oneof_decl_count(), 0);
  int strings = 0;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const FieldRow& row = kFields[i];
    SCOPED_TRACE(row.name);
    // Declared in the table's order.
    ASSERT_EQ(f->name(), row.name);
    EXPECT_EQ(f->number(), row.number);
    EXPECT_EQ(f->label(), FieldDescriptor::LABEL_OPTIONAL);
    EXPECT_TRUE(f->has_default_value());
    EXPECT_FALSE(f->options().deprecated());
    if (row.type == kString) {
      ++strings;
      ASSERT_EQ(f->type(), FieldDescriptor::TYPE_STRING);
      EXPECT_EQ(f->default_value_string(), row.default_text);
    } else {
      ASSERT_EQ(f->type(), FieldDescriptor::TYPE_INT32);
      EXPECT_EQ(std::to_string(f->default_value_int32()), row.default_text);
    }
  }
  EXPECT_EQ(strings, 173);

  // Spot values the rest of the system leans on.
  const NodeConfigProto empty;
  EXPECT_EQ(d->FindFieldByName("ephemeral_min_port")->number(), 32678);
  EXPECT_EQ(empty.ephemeral_min_port(), 32768);
  EXPECT_EQ(d->FindFieldByNumber(32768), nullptr);
  EXPECT_EQ(d->FindFieldByName("socks_server_broker_listen_port_range")->number(), 15000);
  EXPECT_EQ(empty.socks_server_broker_listen_port_range(), "15000-17000");
  EXPECT_EQ(empty.tolvane_port(), 22222);
  EXPECT_EQ(empty.tolvane_grpc_port(), 22223);
  EXPECT_EQ(empty.ivra_http_port(), 80);
  EXPECT_EQ(empty.upgrade_check_dir_path(), "/home_velantra_data/kavix/upgrade_check");
  EXPECT_EQ(empty.tarquel_metadata_dirpath(), "tarquel_metadata_path");
  EXPECT_EQ(empty.active_patches_dir(), "patches");
  EXPECT_EQ(empty.scheduler_key(), "scheduler_key");
  EXPECT_EQ(empty.strelon_rtuser_username(), "rtuser");
  EXPECT_EQ(empty.marvend_desirable_ec_chunk_file_size_mb(), 16);
  EXPECT_EQ(empty.irtha_mac_oui().size(), 8u);
}

TEST(NodeConfigSchemaTest, ReservedRangesAreDeclaredAndFree) {
  const std::vector<std::pair<int, int>> expected = {
      {8, 8},         {35, 35},       {105, 105},     {221, 221},     {5900, 6000},
      {6800, 6900},   {10001, 10999}, {15001, 16999}, {17001, 17100}, {25701, 25799},
      {26664, 26699}, {30002, 32499}, {32679, 59999}, {61002, 63767}, {63795, 63999},
      {64004, 64004}};
  const Descriptor* d = NodeConfigProto::descriptor();
  ASSERT_EQ(d->reserved_range_count(), static_cast<int>(expected.size()));
  std::set<std::pair<int, int>> declared;
  for (int i = 0; i < d->reserved_range_count(); ++i) {
    // The descriptor's end is exclusive.
    declared.insert({d->reserved_range(i)->start, d->reserved_range(i)->end - 1});
  }
  const std::set<std::pair<int, int>> want(expected.begin(), expected.end());
  EXPECT_EQ(declared, want);
  for (int i = 0; i < d->field_count(); ++i) {
    EXPECT_FALSE(d->IsReservedNumber(d->field(i)->number())) << d->field(i)->name();
  }
}

TEST(NodeConfigWireTest, GoldenBytes) {
  NodeConfigProto config;
  EXPECT_EQ(config.SerializeAsString(), "");

  config.set_admin_rid(1);  // its default, still written
  EXPECT_EQ(config.SerializeAsString(), Bytes({0x80, 0x03, 0x01}));
  config.clear_admin_rid();
  EXPECT_FALSE(config.has_admin_rid());
  EXPECT_EQ(config.admin_rid(), 1);

  config.set_cluster_config_key("cluster_config");
  const std::string key_bytes = Bytes({0x4A, 0x0E}) + "cluster_config";
  EXPECT_EQ(config.SerializeAsString(), key_bytes);
  config.Clear();

  struct TagCase {
    const char* field;
    std::string tag;
  };
  const TagCase tags[] = {
      {"marvend_desirable_chunk_file_size_MB", Bytes({0xE0, 0x0C})},
      {"marvend_estimated_compression_factor", Bytes({0xE8, 0x0C})},
      {"marvend_desirable_ec_chunk_file_size_MB", Bytes({0xA0, 0x0D})},
      {"marvend_desirable_ec_stripe_size_MB", Bytes({0xA8, 0x0E})},
      {"velantra_ca_key", Bytes({0xFA, 0x11})},
  };
  for (const auto& c : tags) {
    NodeConfigProto one;
    const FieldDescriptor* f = one.GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr) << c.field;
    if (f->type() == FieldDescriptor::TYPE_STRING) {
      one.GetReflection()->SetString(&one, f, "");
    } else {
      one.GetReflection()->SetInt32(&one, f, 0);
    }
    EXPECT_EQ(one.SerializeAsString().substr(0, 2), c.tag) << c.field;
  }
}

TEST(NodeConfigWireTest, UnknownNumbersSurviveARoundTrip) {
  // Field 32768 (varint 7), field 8 (reserved, varint 1), and the port field
  // 22222 sent length-delimited.
  const std::string in = Bytes({0x80, 0x80, 0x10, 0x07}) + Bytes({0x40, 0x01}) +
                         Bytes({0xF2, 0xEC, 0x0A, 0x01, 'x'});
  NodeConfigProto config;
  ASSERT_TRUE(config.ParseFromString(in));
  EXPECT_FALSE(config.has_ephemeral_min_port());
  EXPECT_EQ(config.ephemeral_min_port(), 32768);
  EXPECT_FALSE(config.has_tolvane_port());
  EXPECT_EQ(config.tolvane_port(), 22222);
  const auto& unknown = config.GetReflection()->GetUnknownFields(config);
  ASSERT_EQ(unknown.field_count(), 3);
  EXPECT_EQ(unknown.field(0).number(), 32768);
  EXPECT_EQ(unknown.field(0).varint(), 7u);
  EXPECT_EQ(config.SerializeAsString(), in);

  // A varint under 32678 is the ephemeral port.
  NodeConfigProto eph;
  ASSERT_TRUE(eph.ParseFromString(Bytes({0xB0, 0xFA, 0x0F, 0x05})));
  EXPECT_TRUE(eph.has_ephemeral_min_port());
  EXPECT_EQ(eph.ephemeral_min_port(), 5);
}

TEST(NodeConfigWireTest, MergeCopiesOnlySetPorts) {
  NodeConfigProto target;
  target.set_tolvane_port(1);
  target.set_pelvane_port(2);
  NodeConfigProto source;
  source.set_pelvane_port(3);
  target.MergeFrom(source);
  EXPECT_EQ(target.tolvane_port(), 1);
  EXPECT_EQ(target.pelvane_port(), 3);
  target.Clear();
  EXPECT_EQ(target.tolvane_port(), 22222);
}

class NodeConfigOverrideTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "/node_config_override_" + std::to_string(getpid());
  }
  void TearDown() override {
    FLAGS_testing_read_node_config_from_path = "";
    unlink(path_.c_str());
  }
  void Write(const std::string& text) { std::ofstream(path_) << text; }

  std::string path_;
};

TEST_F(NodeConfigOverrideTest, FileReplacesOnlyTheFieldsItSets) {
  EXPECT_EQ(GetNodeConfigProto()->ByteSizeLong(), 0u);

  Write("data_dirpath: \"/srv/data\"\nlogs_dir: \"/home/velantra/logs\"\ntolvane_port: 4000\n");
  FLAGS_testing_read_node_config_from_path = path_;
  auto config = GetNodeConfigProto();
  EXPECT_TRUE(config->has_data_dirpath());
  EXPECT_EQ(config->data_dirpath(), "/srv/data");
  // Set to its own default, still present.
  EXPECT_TRUE(config->has_logs_dir());
  EXPECT_EQ(config->tolvane_port(), 4000);
  EXPECT_FALSE(config->has_node_id_filepath());
  EXPECT_EQ(config->node_id_filepath(), "/home/velantra/data/node_id.json");
  EXPECT_EQ(KerberosDirPath(*config), "/srv/data/marvend/nfs/auth/kerberos");

  NodeConfigProto decoded;
  ASSERT_TRUE(decoded.ParseFromString(config->SerializeAsString()));
  EXPECT_TRUE(decoded.has_logs_dir());
}

TEST_F(NodeConfigOverrideTest, UnreadableOrBadFileIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(ReadNodeConfigFromTextFile(path_ + ".missing"), "Cannot open");
  Write("no_such_field: 1\n");
  EXPECT_DEATH(ReadNodeConfigFromTextFile(path_), "Cannot parse");
}

TEST(NodeConfigPathTest, CompositionsOfTheDefaults) {
  const NodeConfigProto config;
  EXPECT_EQ(KerberosDirPath(config), "/home/velantra/data/marvend/nfs/auth/kerberos");
  EXPECT_EQ(TicketApprovalListPath(config),
            "/home/velantra/software/trevo/bin/ticket_approval_list.json");
  EXPECT_EQ(TolvaneDataDirPath(config), "/home/velantra/data/tolvane");
  EXPECT_EQ(TolvaneDataDirPath(config, "/tmp/t"), "/tmp/t");
  EXPECT_EQ(CachedClusterConfigPath(config),
            "/home/velantra/data/tolvane/cached_cluster_config.protobin");
  EXPECT_EQ(CachedServicesGflagsPath(config),
            "/home/velantra/data/tolvane/cached_services_gflags.protobin");
  EXPECT_EQ(DiskConfigPath(config), "/home/velantra/data/kavix/disk_config.json");
  EXPECT_EQ(ServiceIdentityFilePath(config, "tolvane", "svid.pem"),
            "/home/velantra/data/kavix/spire/tolvane/svid.pem");
  EXPECT_EQ(SoftwareBinPath(config, "ivra_cli"), "/home/velantra/software/trevo/bin/ivra_cli");
  EXPECT_EQ(config.software_config_dirpath(), config.software_dirpath() + "/trevo/conf");
}

}  // namespace
}  // namespace velantra::configs
