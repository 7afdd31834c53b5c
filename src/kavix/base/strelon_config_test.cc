// The networking service's proto3 configuration lists: no presence for
// scalars, packed bitsets, proto names as JSON keys, reserved numbers kept
// as unknown fields, and the registries of messages, enumerations and gzip
// descriptors.

#include <string>
#include <vector>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "kavix/base/strelon_ipam_config.pb.h"
#include "kavix/base/strelon_vlan_config.pb.h"
#include "kavix/base/strelon_vm_config.pb.h"
#include "marvend/schema_enum_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::kavix::base {
namespace {

using schema_codec::Decode;
using schema_codec::Encode;
using schema_codec::FromHex;
using schema_codec::Proto3Registry;
using schema_codec::TextForm;
using schema_codec::WriteJson;

// Covers what the codec leaves out, packs or keeps, comparing the exact bytes with the JSON and
// text forms of the same message.
TEST(StrelonConfigTest, ZeroIsUnsetAndBitsetsPacked) {
  StrelonVlanVec::VlanConf vlan;
  vlan.set_vlan_tag(0);
  vlan.set_type(StrelonVlanVec::VlanConf::INTERNAL);
  vlan.set_vlan_name("v");
  std::string wire;
  ASSERT_TRUE(Encode(vlan, &wire).ok());
  // Only the name is on the wire: 2a is field 5 with a length, 01 is that length and 76 is "v".
  // The tag of 0 and the type INTERNAL were both set, but they equal the proto3 default and so
  // take no bytes.
  EXPECT_EQ(wire, FromHex("2a0176"));
  std::string json;
  ASSERT_TRUE(WriteJson(vlan, &json).ok());
  EXPECT_EQ(json, R"({"vlan_name":"v"})");
  // State has no name for 3. Proto3 enumerations are open, so the number is kept and the text form
  // prints it as digits.
  vlan.set_state(static_cast<StrelonVlanVec::VlanConf::State>(3));
  EXPECT_EQ(TextForm(vlan), R"(vlan_name: "v" state: 3 )");

  StrelonIpamVec ipam;
  for (uint64_t bits : {1u, 2u, 300u}) ipam.add_node_facing_vlan_ips_bitset(bits);
  ipam.set_node_facing_vlan_start_ip("10.0.0.1");
  ASSERT_TRUE(Encode(ipam, &wire).ok());
  // 1a is field 3 with a length, and its 4 bytes hold all three numbers under one tag: 01, 02 and
  // ac02. The last is 300, as 0x2c + 2 * 128 = 44 + 256. Then 22 08 opens field 4 with the 8
  // characters of the address. The earlier name is gone, so Encode replaces what wire held.
  EXPECT_EQ(wire, FromHex("1a04 0102ac02 2208") + "10.0.0.1");
  ASSERT_TRUE(WriteJson(ipam, &json).ok());
  EXPECT_EQ(json, R"({"node_facing_vlan_ips_bitset":[1,2,300],"node_facing_vlan_start_ip":"10.0.0.1"})");

  // Reserved 4 comes back as an unknown field.
  StrelonIpamVec::IpamConf conf;
  // 10 05 is field 2 with the value 5, and 20 07 is field 4 with the value 7. Field 4 must survive
  // the encoding below byte for byte, but it has no name to go under, so the JSON shows vlan_tag
  // alone.
  ASSERT_TRUE(Decode(FromHex("1005 2007"), &conf).ok());
  EXPECT_EQ(conf.vlan_tag(), 5);
  ASSERT_TRUE(Encode(conf, &wire).ok());
  EXPECT_EQ(wire, FromHex("1005 2007"));
  ASSERT_TRUE(WriteJson(conf, &json).ok());
  EXPECT_EQ(json, R"({"vlan_tag":5})");

  StrelonVmVec::VmConf vm;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"state":10,"cpu":4})", &vm).ok());
  // The JSON gave the state as the number 10, which must land on the named value.
  EXPECT_EQ(vm.state(), StrelonVmVec::VmConf::ERROR);
  EXPECT_EQ(vm.cpu(), 4);
}

// Checks what the global proto3 registry holds: messages under dotted names, enumerations under
// underscore-joined names, and gzip descriptors under bare file names.
TEST(StrelonConfigTest, Registries) {
  const auto& registry = Proto3Registry::Global();
  for (const char* name :
       {"velantra.kavix.base.StrelonVlanVec", "velantra.kavix.base.StrelonVlanVec.VlanConf",
        "velantra.kavix.base.StrelonVlanVec.VlanConf.Subnet", "velantra.kavix.base.StrelonIpamVec",
        "velantra.kavix.base.StrelonIpamVec.IpamConf", "velantra.kavix.base.StrelonIpamVec.IpamConf.IpMacMapping",
        "velantra.kavix.base.StrelonVmVec", "velantra.kavix.base.StrelonVmVec.VmConf"}) {
    EXPECT_NE(registry.FindMessage(name), nullptr) << name;
  }
  const struct {
    const char* joined;
    int number;
    const char* name;
  } kEnums[] = {
      {"velantra.kavix.base.StrelonVlanVec_VlanConf_Type", 1, "EXTERNAL"},
      {"velantra.kavix.base.StrelonVlanVec_VlanConf_State", 4, "DELETING"},
      {"velantra.kavix.base.StrelonVmVec_VmConf_State", 10, "ERROR"},
  };
  for (const auto& e : kEnums) {
    const auto* table = registry.FindEnum(e.joined);
    // An ASSERT, since the table is dereferenced on the next line.
    ASSERT_NE(table, nullptr) << e.joined;
    EXPECT_EQ(table->by_number.at(e.number), e.name);
    // Kept apart from the proto2 registry.
    EXPECT_EQ(schema_codec::SchemaRegistry::Global().FindEnum(e.joined), nullptr);
  }
  const auto& enums = registry.enum_names();
  const auto type = std::find(enums.begin(), enums.end(), "velantra.kavix.base.StrelonVlanVec_VlanConf_Type");
  ASSERT_NE(type, enums.end());
  // Both asserts guard type[1] below: the first catches a missing name, the second a name that is
  // last in the list.
  ASSERT_NE(type + 1, enums.end());
  EXPECT_EQ(type[1], "velantra.kavix.base.StrelonVlanVec_VlanConf_State");

  // Each file's gzip descriptor parses back to the file's own descriptor.
  for (const auto* file : {StrelonVlanVec::descriptor()->file(), StrelonIpamVec::descriptor()->file(),
                           StrelonVmVec::descriptor()->file()}) {
    SCOPED_TRACE(file->name());
    // Descriptors are looked up by the last part of the path. For a name without a slash rfind
    // gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string base = file->name().substr(file->name().rfind('/') + 1);
    const std::string* gz = registry.FindFileDescriptor(base);
    ASSERT_NE(gz, nullptr);
    std::string bytes;
    ASSERT_TRUE(schema_codec::Gunzip(*gz, &bytes));
    google::protobuf::FileDescriptorProto parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    google::protobuf::FileDescriptorProto expected;
    file->CopyTo(&expected);
    // CopyTo leaves json_name out, while the registered descriptor carries it, as the ipamConfVec
    // check below shows. Without this second copy the two messages would differ.
    file->CopyJsonNameTo(&expected);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, expected));
    EXPECT_EQ(parsed.package(), "velantra.kavix.base");
    EXPECT_EQ(parsed.syntax(), "proto3");
    EXPECT_EQ(parsed.dependency_size(), 0);
  }
  // The path holds an index for each level of nesting: message 0 of the file, nested message 0 in
  // it, then enumeration 1 there, since State is declared after Type. In the path below the last 0
  // is a message index instead.
  EXPECT_EQ(schema_codec::DescriptorPath(StrelonVlanVec::VlanConf::State_descriptor()), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(schema_codec::DescriptorPath(StrelonIpamVec::IpamConf::IpMacMapping::descriptor()),
            (std::vector<int>{0, 0, 0}));

  std::string bytes;
  ASSERT_TRUE(schema_codec::Gunzip(*registry.FindFileDescriptor("strelon_vm_config.proto"), &bytes));
  google::protobuf::FileDescriptorProto vm;
  ASSERT_TRUE(vm.ParseFromString(bytes));
  ASSERT_EQ(vm.message_type_size(), 1);
  EXPECT_EQ(vm.message_type(0).name(), "StrelonVmVec");
  EXPECT_EQ(vm.message_type(0).nested_type(0).name(), "VmConf");
  EXPECT_EQ(vm.message_type(0).nested_type(0).enum_type(0).name(), "State");

  ASSERT_TRUE(schema_codec::Gunzip(*registry.FindFileDescriptor("strelon_ipam_config.proto"), &bytes));
  google::protobuf::FileDescriptorProto ipam;
  ASSERT_TRUE(ipam.ParseFromString(bytes));
  // The descriptor records the camel-case JSON name even though WriteJson uses the proto names, as
  // the first test shows with vlan_tag.
  EXPECT_EQ(ipam.message_type(0).field(0).json_name(), "ipamConfVec");
  // The size is asserted first because the next line reads the third range. A range's start is
  // itself reserved, so the third one begins with number 6.
  ASSERT_EQ(ipam.message_type(0).nested_type(0).reserved_range_size(), 3);
  EXPECT_EQ(ipam.message_type(0).nested_type(0).reserved_range(2).start(), 6);
}

TEST(StrelonConfigTest, RegistryOfItsOwnKeepsProto3FilesApart) {
  // A second registry takes the proto3 files into a proto3 registry of its
  // own: the global one already holds their enumerations, and a second
  // registration of those would stop the process.
  schema_codec::SchemaRegistry fresh;
  // Only two of the three files are registered, so that the missing third can show below that the
  // registries share nothing.
  fresh.RegisterFile(StrelonVmVec::descriptor()->file());
  fresh.RegisterFile(StrelonVlanVec::descriptor()->file());
  EXPECT_NE(fresh.proto3().FindMessage("velantra.kavix.base.StrelonVmVec.VmConf"), nullptr);
  EXPECT_NE(fresh.proto3().FindFileDescriptor("strelon_vlan_config.proto"), nullptr);
  EXPECT_EQ(fresh.proto3().FindFileDescriptor("strelon_ipam_config.proto"), nullptr);
  // The three are the Type and State of VlanConf and the State of VmConf.
  EXPECT_EQ(fresh.proto3().enum_names().size(), 3u);
  // The ipam file is absent from the fresh registry yet present in the global one, so neither
  // lookup falls through to the other.
  EXPECT_NE(Proto3Registry::Global().FindFileDescriptor("strelon_ipam_config.proto"), nullptr);
}

// Looks up two enumerations from another package, velantra.strelon, one at the top level and one
// nested in a message.
TEST(StrelonConfigTest, BaseEnumerations) {
  EXPECT_EQ(schema_enum_testing::NameOf("velantra.strelon.StrelonRtServiceStatus", 2), "kUnhealthyOrStopped");
  EXPECT_EQ(schema_enum_testing::NameOf("velantra.strelon.NetworkRealm_Type", 2), "kSorvik");
}

}  // namespace
}  // namespace velantra::kavix::base
