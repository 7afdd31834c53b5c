// Every field of the small schemas and of the cluster configuration records
// against a checked-in table: number, label and default.

#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"
#include "configs/cluster_network.pb.h"
#include "configs/node_network.pb.h"
#include "configs/service_auth_config.pb.h"
#include "configs/support_service_config.pb.h"

namespace velantra::configs {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Short names that stand ahead of the tables, so the rows included below can use them.
constexpr auto kOpt = FieldDescriptor::LABEL_OPTIONAL;
constexpr auto kReq = FieldDescriptor::LABEL_REQUIRED;
constexpr auto kRep = FieldDescriptor::LABEL_REPEATED;

struct Row {
  // The full name with its package, as FindMessageTypeByName expects it.
  const char* message;
  const char* field;
  int number;
  FieldDescriptor::Label label;
  const char* default_text;  // "" when the schema gives none
};

// Rows here are checked one by one, but a field the table lacks goes unnoticed; only the messages
// of kRecordRows are also counted.
const Row kRows[] = {
#include "configs/schema_fields_test.inc"
};

// The messages of the record's links, directory, security and bulletin
// records, the record itself and the file-level messages, each complete.
const Row kRecordRows[] = {
#include "configs/cluster_config_fields_test.inc"
};

// Renders a default as the tables spell it: enums by value name, booleans as words. The stream
// prints a double of 0.5 as "0.5", where std::to_string would give "0.500000". Types without a
// case, such as float, come out as "?".
std::string DefaultText(const FieldDescriptor* f) {
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING: return f->default_value_string();
    case FieldDescriptor::CPPTYPE_ENUM: return f->default_value_enum()->name();
    case FieldDescriptor::CPPTYPE_BOOL: return f->default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_INT32: return std::to_string(f->default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64: return std::to_string(f->default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(f->default_value_uint32());
    case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(f->default_value_uint64());
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      std::ostringstream out;
      out << f->default_value_double();
      return out.str();
    }
    default: return "?";
  }
}

TEST(SchemaFieldsTest, EveryFieldMatchesTheTable) {
  // Link the files in.
  (void)ClusterConfigProto::descriptor();
  (void)ClusterNetworkProto::descriptor();
  (void)SupportServerV2Config::descriptor();
  (void)ServiceAuthConfigProto::descriptor();
  // The generated pool knows only schemas linked into the binary, which is why the descriptors
  // above are touched before the lookup by name.
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  std::vector<Row> rows(std::begin(kRows), std::end(kRows));
  rows.insert(rows.end(), std::begin(kRecordRows), std::end(kRecordRows));
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.message) + "." + row.field);
    const auto* message = pool->FindMessageTypeByName(row.message);
    // A missing message or field ends the whole test here, since the following lines would
    // dereference null.
    ASSERT_NE(message, nullptr);
    const FieldDescriptor* f = message->FindFieldByName(row.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), row.number);
    EXPECT_EQ(f->label(), row.label);
    const std::string want = row.default_text;
    // Checked in both directions: a default that the schema gains fails against an empty text, and
    // one that it loses fails against a filled one.
    EXPECT_EQ(f->has_default_value(), !want.empty());
    if (!want.empty()) {
      EXPECT_EQ(DefaultText(f), want);
    }
  }
}

// Catches fields added to a schema but not to the table, which the row test can't see.
TEST(SchemaFieldsTest, RecordMessagesHaveExactlyTheTablesFields) {
  std::map<std::string, std::set<std::string>> by_message;
  for (const Row& row : kRecordRows) by_message[row.message].insert(row.field);
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& [name, fields] : by_message) {
    const auto* message = pool->FindMessageTypeByName(name);
    ASSERT_NE(message, nullptr) << name;
    // Equal counts alone would not prove equal names. The row test finds each listed field by
    // name, so together they allow no other field: a sixth field beside five rows fails here.
    EXPECT_EQ(message->field_count(), static_cast<int>(fields.size())) << name;
  }
}

}  // namespace
}  // namespace velantra::configs
