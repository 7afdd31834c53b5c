// The shape of the cluster configuration schema file: frame, counts, names
// and numbers.

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"

namespace velantra::configs {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Running totals that Count adds to, all starting at zero, so one instance can be passed over
// several top-level messages. reserved_numbers adds up single numbers, while
// messages_with_reserved counts the messages that hold at least one range.
struct Census {
  int messages = 0, enums = 0, fields = 0, optional = 0, repeated = 0, required = 0;
  int defaults = 0, deprecated = 0, maps = 0, reserved_numbers = 0, messages_with_reserved = 0;
  int messages_with_required = 0, messages_without_fields = 0;
  std::map<FieldDescriptor::Type, int> types;
};

// Adds one message and, by recursion, its nested messages. Protobuf gives a map field a
// synthesized nested entry type, so each map also adds a message with two fields, key and value,
// to the totals.
void Count(const Descriptor* m, Census* c) {
  ++c->messages;
  c->enums += m->enum_type_count();
  if (m->field_count() == 0) ++c->messages_without_fields;
  if (m->reserved_range_count() > 0) ++c->messages_with_reserved;
  for (int i = 0; i < m->reserved_range_count(); ++i) {
    // The end of a descriptor's reserved range is exclusive: 60 to 61 is held as start 60 and end
    // 62, and adds 2.
    c->reserved_numbers += m->reserved_range(i)->end - m->reserved_range(i)->start;
  }
  bool any_required = false;
  for (int i = 0; i < m->field_count(); ++i) {
    const FieldDescriptor* f = m->field(i);
    ++c->fields;
    ++c->types[f->type()];
    if (f->is_required()) {
      ++c->required;
      any_required = true;
    }
    if (f->is_optional()) ++c->optional;
    if (f->is_repeated()) ++c->repeated;
    // A map field is a repeated field of entries as well, so it counts under both repeated and
    // maps.
    if (f->is_map()) ++c->maps;
    if (f->has_default_value()) ++c->defaults;
    if (f->options().deprecated()) ++c->deprecated;
  }
  if (any_required) ++c->messages_with_required;
  for (int i = 0; i < m->nested_type_count(); ++i) Count(m->nested_type(i), c);
}

const FileDescriptor* File() { return ClusterConfigProto::descriptor()->file(); }

TEST(ClusterCensusTest, FileFrame) {
  const FileDescriptor* file = File();
  EXPECT_EQ(file->name(), "configs/cluster_config.proto");
  EXPECT_EQ(file->package(), "velantra.configs");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  const std::vector<std::string> imports = {
      "configs/cluster_network.proto",     "configs/node_config.proto",
      "configs/node_network.proto",        "configs/support_service_config.proto",
      "util/base/op_clock.proto",          "util/base/universal_id.proto",
      "open_util/base/aes_encryptor.proto"};
  // ASSERT rather than EXPECT, because the loop below indexes imports by the file's own count and
  // would read past the list if the file had more. The order must match the import statements.
  ASSERT_EQ(file->dependency_count(), static_cast<int>(imports.size()));
  for (int i = 0; i < file->dependency_count(); ++i) {
    EXPECT_EQ(file->dependency(i)->name(), imports[i]);
  }
  EXPECT_EQ(file->public_dependency_count(), 0);
  const std::vector<std::string> top = {"ClusterConfigProto", "MultiClusterManagerConfig",
                                        "IdpConfiguration", "IdpService", "Locale"};
  ASSERT_EQ(file->message_type_count(), static_cast<int>(top.size()));
  for (const std::string& name : top) EXPECT_NE(file->FindMessageTypeByName(name), nullptr) << name;
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
  EXPECT_EQ(file->options().java_package(), "com.velantra.configs");
}

// The census of the whole file against the schema's own figures. The storage
// messages that are only partly modelled lack fields and enums,
// and some hardware records keep reserved ranges for
// numbers they leave open; `gap` says by how much each figure differs.
TEST(ClusterCensusTest, Counts) {
  Census c;
  for (int i = 0; i < File()->message_type_count(); ++i) Count(File()->message_type(i), &c);
  struct Figure {
    const char* what;
    int have, full, gap;
  };
  // Optional, repeated and required add up to fields in both columns: 1281 + 184 + 98 = 1563, and
  // -41 - 1 - 2 = -44. A schema edit that moves one of them has to move the fields row too.
  const Figure figures[] = {
      {"messages", c.messages, 211, 0},
      {"enums", c.enums, 87, -1},
      {"fields", c.fields, 1563, -44},
      {"optional", c.optional, 1281, -41},
      {"repeated", c.repeated, 184, -1},
      {"required", c.required, 98, -2},
      {"defaults", c.defaults, 440, -16},
      {"deprecated", c.deprecated, 47, -8},
      {"maps", c.maps, 18, 0},
      {"reserved numbers", c.reserved_numbers, 32, 132},
      {"messages with reserved numbers", c.messages_with_reserved, 15, 3},
      {"messages with required fields", c.messages_with_required, 56, -1},
      {"messages without fields", c.messages_without_fields, 2, 2},
  };
  for (const Figure& f : figures) EXPECT_EQ(f.have, f.full + f.gap) << f.what;
}

TEST(ClusterCensusTest, TopLevelNumbers) {
  const Descriptor* d = ClusterConfigProto::descriptor();
  const std::set<int> reserved = {20, 30, 31, 60, 61, 64, 111, 125, 148, 168, 169};
  for (int n : reserved) EXPECT_TRUE(d->IsReservedNumber(n)) << n;
  // Compares ranges with numbers, so neighbours such as 30 and 31 must be reserved as separate
  // entries; folding them into one range would lower the count by one.
  EXPECT_EQ(d->reserved_range_count(), static_cast<int>(reserved.size()));
  std::set<int> undeclared;
  for (int n = 1; n <= 226; ++n) {
    if (d->FindFieldByNumber(n) == nullptr && !reserved.contains(n)) undeclared.insert(n);
  }
  // Numbers with no field declared for them.
  EXPECT_EQ(undeclared, (std::set<int>{58, 94, 114, 120, 198, 225}));
  // The scan above stops at 226, so a higher number is caught from the field side here. Together
  // the checks fix the field count at 226 - 11 reserved - 6 undeclared = 209.
  for (int i = 0; i < d->field_count(); ++i) {
    EXPECT_GE(d->field(i)->number(), 1);
    EXPECT_LE(d->field(i)->number(), 226);
  }
  EXPECT_TRUE(d->FindFieldByName("cluster_id")->is_required());
  EXPECT_TRUE(d->FindFieldByName("cluster_incarnation_id")->is_required());
}

TEST(ClusterCensusTest, JsonNamesAreLowerCamelCase) {
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // Takes the full dotted message name, with enclosing messages, and the field's schema name; both
  // must exist in the linked schema.
  auto json = [&](const char* message, const char* field) {
    return pool->FindMessageTypeByName(message)->FindFieldByName(field)->json_name();
  };
  EXPECT_EQ(json("velantra.configs.ClusterConfigProto.StorageTier", "disk_bandwidth_MBps"),
            "diskBandwidthMBps");
  EXPECT_EQ(json("velantra.configs.ClusterConfigProto.InterfaceGroup", "networkParams"),
            "networkParams");
  // An underscore is dropped and the letter after it raised; a digit has no upper case, so _pre_68
  // becomes Pre68.
  EXPECT_EQ(
      json("velantra.configs.ClusterConfigProto", "updated_realm_info_connector_params_pre_68"),
      "updatedRealmInfoConnectorParamsPre68");
  EXPECT_EQ(json("velantra.configs.IdpConfiguration", "idp_service_vec"), "idpServiceVec");
  EXPECT_EQ(json("velantra.configs.Locale", "k_en_us"), "kEnUs");
  EXPECT_EQ(json("velantra.configs.ClusterConfigProto.OperationState", "nodesOperationStatus"),
            "nodesOperationStatus");
  // No field declares its own JSON name.
  google::protobuf::FileDescriptorProto proto;
  // A descriptor answers json_name() whether the name was declared or derived. The copied proto
  // sets it just for a declared one, so the check has to run on the copy.
  File()->CopyTo(&proto);
  // An explicit stack walks the nested messages; its pointers stay valid because proto is not
  // changed during the walk.
  std::vector<const google::protobuf::DescriptorProto*> stack;
  for (const auto& m : proto.message_type()) stack.push_back(&m);
  while (!stack.empty()) {
    const auto* m = stack.back();
    stack.pop_back();
    for (const auto& f : m->field()) EXPECT_FALSE(f.has_json_name()) << f.name();
    for (const auto& n : m->nested_type()) stack.push_back(&n);
  }
}

TEST(ClusterCensusTest, ServiceNameNumbers) {
  const auto* e = ClusterConfigProto::Bulletin::ServiceName_descriptor();
  EXPECT_EQ(e->value_count(), 73);
  for (int n = 0; n <= 130; ++n) {
    // 0 to 48 gives 49 values and 99 to 122 gives 24, which together make the 73 expected above.
    // Scanning on to 130 shows that nothing follows directly after 122.
    const bool valid = n <= 48 || (n >= 99 && n <= 122);
    EXPECT_EQ(ClusterConfigProto::Bulletin::ServiceName_IsValid(n), valid) << n;
  }
}

}  // namespace
}  // namespace velantra::configs
