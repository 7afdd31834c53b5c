// The parts of the configuration schemas that code and stored records rely
// on: field numbers, required fields, defaults and the enum numbering.

#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"
#include "configs/node_config.pb.h"
#include "configs/service_auth_config.pb.h"

namespace velantra::configs {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Uses EXPECT because ASSERT needs a function returning void. The caller must therefore handle a
// null result, whose failure is already recorded.
const FieldDescriptor* Field(const Descriptor* d, const std::string& name) {
  const FieldDescriptor* f = d->FindFieldByName(name);
  EXPECT_NE(f, nullptr) << d->full_name() << "." << name;
  return f;
}

// One expected field; the descriptor pointers stay valid for the life of the process, so rows can
// hold them directly.
struct FieldNumberCase {
  const Descriptor* message;
  const char* field;
  int number;
  FieldDescriptor::Label label;
};

TEST(ConfigSchemaTest, FieldNumbersAndLabels) {
  using CC = ClusterConfigProto;
  constexpr auto kOpt = FieldDescriptor::LABEL_OPTIONAL;
  constexpr auto kReq = FieldDescriptor::LABEL_REQUIRED;
  constexpr auto kRep = FieldDescriptor::LABEL_REPEATED;
  // Stored bytes carry field numbers and not names. Renumbering a field would turn its old data
  // into an unknown field, or into another field's data, so a mismatch here means existing records
  // would be misread.
  const FieldNumberCase cases[] = {
      {NodeConfigProto::descriptor(), "cluster_config_key", 9, kOpt},
      {NodeConfigProto::descriptor(), "pelvane_port", 11112, kOpt},
      {NodeConfigProto::descriptor(), "ivra_http_port", 80, kOpt},
      {NodeConfigProto::descriptor(), "software_bin_dirpath", 39, kOpt},
      {ServiceAuthConfigProto::descriptor(), "client_component_2_acl_mask_map", 1, kRep},
      {ServiceAuthConfigProto::ClientID::descriptor(), "id", 1, kOpt},
      {CC::descriptor(), "cluster_id", 1, kReq},
      {CC::descriptor(), "cluster_incarnation_id", 2, kReq},
      {CC::descriptor(), "storage_tier_vec", 7, kRep},
      {CC::descriptor(), "disk_vec", 11, kRep},
      {CC::descriptor(), "node_vec", 14, kRep},
      {CC::descriptor(), "view_pool_vec", 16, kRep},
      {CC::descriptor(), "bulletin_board", 17, kOpt},
      {CC::descriptor(), "ip_preference", 124, kOpt},
      {CC::Node::descriptor(), "id", 1, kReq},
      {CC::Node::descriptor(), "node_incarnation_id", 11, kReq},
      {CC::Node::descriptor(), "node_interface_vec", 20, kRep},
      {CC::Node::descriptor(), "node_config_proto", 21, kOpt},
      {CC::Node::descriptor(), "product_model", 25, kOpt},
      {CC::Node::descriptor(), "total_memory_bytes", 33, kOpt},
      {CC::Node::descriptor(), "total_cpu_millicores", 34, kOpt},
      {CC::Node::descriptor(), "apps_reserved_cpu_pct", 35, kOpt},
      {CC::Node::descriptor(), "apps_reserved_memory_pct", 36, kOpt},
      {CC::NetworkInterface::descriptor(), "id", 1, kReq},
      {CC::NetworkInterface::descriptor(), "interface_name", 8, kOpt},
      {CC::NetworkInterface::descriptor(), "firewall_profile_vec", 10, kRep},
      {CC::NetworkInterface::descriptor(), "speed_mbps", 14, kOpt},
      {CC::NetworkInterface::descriptor(), "ip_config_vec", 16, kRep},
      {CC::IpConfig::descriptor(), "ip", 1, kOpt},
      {CC::IpConfig::descriptor(), "subnet", 2, kOpt},
      {CC::Subnet::descriptor(), "ip", 1, kReq},
      {CC::Subnet::descriptor(), "s3_access", 12, kOpt},
      {CC::StorageTier::descriptor(), "name", 1, kReq},
      {CC::Disk::descriptor(), "id", 1, kReq},
      {CC::Disk::descriptor(), "tier", 2, kReq},
      {CC::Disk::descriptor(), "current_node_id", 4, kOpt},
      {CC::Disk::descriptor(), "max_capacity_bytes", 7, kReq},
      {CC::ViewPool::descriptor(), "name", 1, kReq},
      {CC::ViewPool::descriptor(), "id", 2, kReq},
      {CC::ViewPool::descriptor(), "storage_policy", 3, kOpt},
      {CC::ViewPool::descriptor(), "cluster_partition_id", 4, kReq},
      {CC::StoragePolicy::descriptor(), "ec_info", 2, kOpt},
      {CC::StoragePolicy::ECInfo::descriptor(), "num_data_stripes", 1, kOpt},
  };
  for (const auto& c : cases) {
    const FieldDescriptor* f = Field(c.message, c.field);
    // Field has already reported the failure, so the loop goes on and still checks the remaining
    // rows.
    if (f == nullptr) continue;
    EXPECT_EQ(f->number(), c.number) << f->full_name();
    EXPECT_EQ(f->label(), c.label) << f->full_name();
  }
}

// protoc refuses a field that takes a reserved number. Bytes that a record still carries under
// such a number therefore can't be mistaken for a new field.
TEST(ConfigSchemaTest, ReservedNumbersStayFree) {
  const Descriptor* cc = ClusterConfigProto::descriptor();
  for (int n : {20, 30, 31, 60, 61, 64, 111, 125, 148, 168, 169}) {
    EXPECT_TRUE(cc->IsReservedNumber(n)) << n;
  }
  EXPECT_TRUE(ClusterConfigProto::Node::descriptor()->IsReservedNumber(19));
  EXPECT_TRUE(ClusterConfigProto::Disk::descriptor()->IsReservedNumber(19));
  EXPECT_TRUE(ClusterConfigProto::ViewPool::descriptor()->IsReservedNumber(13));
  EXPECT_TRUE(ClusterConfigProto::Bulletin::descriptor()->IsReservedNumber(1));
  const Descriptor* nc = NodeConfigProto::descriptor();
  for (int n : {8, 35, 105, 221, 5900, 6000, 32768, 64004}) {
    EXPECT_TRUE(nc->IsReservedNumber(n)) << n;
  }
}

// Defaults live in the generated code and not in the bytes, so changing one changes what every
// record that leaves the field unset means to its readers.
TEST(ConfigSchemaTest, UnsetFieldsReadTheirDefaults) {
  NodeConfigProto node_config;
  EXPECT_EQ(node_config.pelvane_port(), 11112);
  EXPECT_EQ(node_config.cluster_config_key(), "cluster_config");
  EXPECT_EQ(node_config.ivra_http_port(), 80);
  EXPECT_EQ(node_config.software_bin_dirpath(), "/home/velantra/software/trevo/bin");
  // Reading a default does not set the field: the getter above gave 11112, yet presence is false
  // and the message still encodes to nothing.
  EXPECT_FALSE(node_config.has_pelvane_port());
  EXPECT_EQ(node_config.ByteSizeLong(), 0u);

  ClusterConfigProto config;
  EXPECT_EQ(config.ip_preference(), ClusterConfigProto::IPv4);
  // An unset nested message reads through its default instance, so the chain is valid without
  // creating the bulletin board.
  EXPECT_EQ(config.bulletin_board().current_operation(),
            ClusterConfigProto::Bulletin::kNone);

  ClusterConfigProto::Node node;
  EXPECT_EQ(node.product_model(), ClusterConfigProto::kProductModelUnknown);
  EXPECT_EQ(node.node_config_proto().pelvane_port(), 11112);

  ClusterConfigProto::Subnet subnet;
  EXPECT_EQ(subnet.nfs_access(), ClusterConfigProto::kReadWrite);
  EXPECT_EQ(subnet.smb_access(), ClusterConfigProto::kReadWrite);
  EXPECT_EQ(subnet.s3_access(), ClusterConfigProto::kReadWrite);

  ClusterConfigProto::BandwidthLimit limit;
  EXPECT_EQ(limit.timezone(), "America/Los_Angeles");
  EXPECT_EQ(limit.io_rate(), ClusterConfigProto::BandwidthLimit::kHigh);
  EXPECT_FALSE(ClusterConfigProto::BandwidthChangeWindow().is_all_day());

  // Setting a field to its default still writes it.
  node_config.set_cluster_config_key("cluster_config");
  std::string bytes = node_config.SerializeAsString();
  // One tag byte, one length byte and the 14 characters of "cluster_config" make 16.
  ASSERT_EQ(bytes.size(), 16u);
  // The tag is the field number shifted left by three plus the wire type: 9 * 8 + 2 = 74, or 0x4A,
  // where 2 means length-delimited. The next byte is the length, 14.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x4A);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x0E);
}

TEST(ConfigSchemaTest, RequiredFieldsDecideInitialisation) {
  // This becomes the smallest complete record, and the cases below each start from a copy of it.
  ClusterConfigProto config;
  EXPECT_FALSE(config.IsInitialized());
  config.set_cluster_id(1);
  EXPECT_FALSE(config.IsInitialized());
  config.set_cluster_incarnation_id(2);
  EXPECT_TRUE(config.IsInitialized());

  // One broken nested record anywhere makes the whole record uninitialised,
  // so the strict parse refuses it and the partial parse keeps it.
  auto expect_broken_then_fixed = [&](auto&& breaker, auto&& fixer) {
    // A copy keeps one case's damage out of the next; config itself stays initialised throughout.
    ClusterConfigProto c = config;
    breaker(c);
    EXPECT_FALSE(c.IsInitialized());
    // The partial form is needed because the plain one expects all required fields to be set. The
    // strict parse then has to refuse these bytes for the missing field, not for bad encoding.
    std::string bytes = c.SerializePartialAsString();
    ClusterConfigProto parsed;
    EXPECT_FALSE(parsed.ParseFromString(bytes));
    EXPECT_TRUE(parsed.ParsePartialFromString(bytes));
    fixer(c);
    // The error string names the path of the field that is still missing, should a fixer not
    // complete the record.
    EXPECT_TRUE(c.IsInitialized()) << c.InitializationErrorString();
  };
  // The node has its id but lacks the required node_incarnation_id until the fixer adds it.
  expect_broken_then_fixed(
      [](auto& c) { c.add_node_vec()->set_id(3); },
      [](auto& c) { c.mutable_node_vec(0)->set_node_incarnation_id(4); });
  expect_broken_then_fixed(
      [](auto& c) {
        auto* node = c.add_node_vec();
        node->set_id(3);
        node->set_node_incarnation_id(4);
        // Calling mutable_subnet makes the subnet present although nothing in it is set, so its
        // required ip counts as missing. The new interface lacks its required id too, which is why
        // the fixer fills in both. This case reaches four levels below the record.
        node->add_node_interface_vec()->add_ip_config_vec()->mutable_subnet();
      },
      [](auto& c) {
        auto* iface = c.mutable_node_vec(0)->mutable_node_interface_vec(0);
        iface->set_id(7);
        iface->mutable_ip_config_vec(0)->mutable_subnet()->set_ip("10.0.0.0");
      });
  // Id and tier are set, so max_capacity_bytes is the one required field missing.
  expect_broken_then_fixed(
      [](auto& c) {
        auto* disk = c.add_disk_vec();
        disk->set_id(1);
        disk->set_tier("SSD");
      },
      [](auto& c) { c.mutable_disk_vec(0)->set_max_capacity_bytes(100); });
  // Adding an element is enough to break the record, since an empty tier has no name.
  expect_broken_then_fixed([](auto& c) { c.add_storage_tier_vec(); },
                           [](auto& c) { c.mutable_storage_tier_vec(0)->set_name("SSD"); });
  // Here cluster_partition_id is the missing field; the storage policy is optional and may stay
  // unset.
  expect_broken_then_fixed(
      [](auto& c) {
        auto* pool = c.add_view_pool_vec();
        pool->set_name("DefaultStorageDomain");
        pool->set_id(5);
      },
      [](auto& c) { c.mutable_view_pool_vec(0)->set_cluster_partition_id(3); });
}

// Two names on one number are the same value on the wire: a stored 1 compares equal to both
// kCompressionLow and kCompressionSnappy. Giving an alias a number of its own would change how
// stored policies read.
TEST(ConfigSchemaTest, CompressionLevelAliasesShareNumbers) {
  using SP = ClusterConfigProto::StoragePolicy;
  EXPECT_EQ(SP::kCompressionNone, 0);
  EXPECT_EQ(SP::kCompressionLow, 1);
  EXPECT_EQ(SP::kCompressionSnappy, 1);
  EXPECT_EQ(SP::kCompressionHigh, 2);
  EXPECT_EQ(SP::kCompressionGZip, 2);
  EXPECT_EQ(SP::kCompressionLZ4, 3);
  EXPECT_EQ(SP::kCompressionZSTDLow, 4);
  EXPECT_EQ(SP::kCompressionZSTDHigh, 5);
  // Without this option protoc rejects an enum in which two names share a number.
  EXPECT_TRUE(SP::CompressionLevel_descriptor()->options().allow_alias());
}

TEST(ConfigSchemaTest, EnumNumbering) {
  using CC = ClusterConfigProto;
  EXPECT_EQ(CC::kFirewallIdInternalData, 5);
  EXPECT_EQ(CC::kFirewallIdCustomerDefinedStart, 128);
  EXPECT_EQ(CC::Component::kDroskAgent, 11);
  EXPECT_EQ(CC::BandwidthLimit::kNoActivity, 3);
  EXPECT_EQ(CC::kReadWrite, 2);
  EXPECT_EQ(CC::IPv6, 2);
  EXPECT_EQ(ServiceAuthConfigProto::kPexorRemote, 10);
  EXPECT_EQ(ServiceAuthConfigProto::kWrite, 2);

  // Every stored product model number survives a parse: 0..124, 300..329,
  // 999 and 1000.
  const auto* models = CC::ProductModel_descriptor();
  // 125 values in 0..124, 30 in 300..329 and two single ones make 157. The count is of names, so
  // together with the loop it also rules out aliases.
  EXPECT_EQ(models->value_count(), 157);
  for (int n = 0; n <= 1000; ++n) {
    // The gaps are checked as well: 125, 299 and 330, for example, must not be valid.
    const bool valid = n <= 124 || (n >= 300 && n <= 329) || n == 999 || n == 1000;
    EXPECT_EQ(CC::ProductModel_IsValid(n), valid) << n;
  }
  EXPECT_EQ(CC::kProductModelFake, 999);
  EXPECT_EQ(CC::kProductModelAll, 1000);
  EXPECT_EQ(CC::kProductModelAppNode, 58);
  EXPECT_EQ(CC::kProductModelAzure, 104);

  // Service names: 0..48 and 99..122, lower case, the coordination service 15.
  const auto* services = CC::Bulletin::ServiceName_descriptor();
  // 49 values in 0..48 and 24 in 99..122 make 73.
  EXPECT_EQ(services->value_count(), 73);
  // Running on to 130 shows that the range really ends at 122.
  for (int n = 0; n <= 130; ++n) {
    const bool valid = n <= 48 || (n >= 99 && n <= 122);
    EXPECT_EQ(CC::Bulletin::ServiceName_IsValid(n), valid) << n;
  }
  for (int i = 0; i < services->value_count(); ++i) {
    const std::string& name = services->value(i)->name();
    for (char ch : name) {
      // Only upper-case ASCII letters are refused; digits and underscores pass.
      EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << name;
    }
  }
  EXPECT_EQ(services->FindValueByNumber(15)->name(), "tolvane");
  EXPECT_EQ(services->FindValueByNumber(0)->name(), "invalid");
}

TEST(ConfigSchemaTest, UnknownEnumNumberStaysWithTheRecord) {
  // A product model number a reader does not know reads as unknown but is
  // written back unchanged.
  ClusterConfigProto::Node node;
  node.set_id(1);
  node.set_node_incarnation_id(1);
  std::string bytes = node.SerializeAsString();
  // The tag is 25 * 8 + 0 = 200, the same number as the value, so both encode as C8 01: the low
  // seven bits with the continuation bit set, then 1. The number 200 lies in the gap between 124
  // and 300.
  bytes += std::string("\xC8\x01\xC8\x01", 4);  // field 25, varint 200
  ClusterConfigProto::Node parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  // A proto2 parse puts an enum number it does not know among the unknown fields, so the field
  // counts as unset and the getter returns the default.
  EXPECT_FALSE(parsed.has_product_model());
  EXPECT_EQ(parsed.product_model(), ClusterConfigProto::kProductModelUnknown);
  // Byte equality holds because unknown fields are written after the known ones, here fields 1 and
  // 11, which is where the extra bytes were appended.
  EXPECT_EQ(parsed.SerializeAsString(), bytes);
}

TEST(ConfigSchemaTest, AclMaskMapKeepsUnknownComponents) {
  ServiceAuthConfigProto auth;
  (*auth.mutable_client_component_2_acl_mask_map())[42] = 3;
  (*auth.mutable_client_component_2_acl_mask_map())[ServiceAuthConfigProto::kMarvend] = 1;
  ServiceAuthConfigProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(auth.SerializeAsString()));
  // The map is keyed by plain integers and not by the enum, so 42 survives the round trip as an
  // ordinary entry.
  EXPECT_EQ(parsed.client_component_2_acl_mask_map().at(42), 3);
  // Looked up by number to fix kMarvend at 3 in stored maps.
  EXPECT_EQ(parsed.client_component_2_acl_mask_map().at(3), 1);

  // A client id with a partial universal id is not initialised.
  ServiceAuthConfigProto::ClientID client;
  // The id is optional, so a client without one is complete. Its required fields count only once
  // it is present, as the next call makes it.
  EXPECT_TRUE(client.IsInitialized());
  client.mutable_id()->set_cluster_id(1);
  EXPECT_FALSE(client.IsInitialized());
}

}  // namespace
}  // namespace velantra::configs
