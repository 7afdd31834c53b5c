// Statistics values and attributes, the message option of entity schemas
// and the statistics service's enumerations.

#include <string>

#include <gtest/gtest.h>

#include "marvend/schema_enum_testing.h"
#include "stats/base/entity_schema.pb.h"
#include "stats/base/error.pb.h"
#include "stats/base/stats_types.pb.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::stats {
namespace {

using schema_enum_testing::NameOf;

// Encode refuses a message whose required field is unset and names that field in its text. A fresh
// Value therefore fails although type() already reads kInt64, because the getter returns the
// default and says nothing about presence.
TEST(StatsTest, ValuesAndRequiredFields) {
  Value value;
  EXPECT_EQ(value.type(), Value::kInt64);
  std::string wire;
  EXPECT_EQ(schema_codec::Encode(value, &wire).text(), R"(proto: required field "Type" not set)");
  KeyValuePair pair;
  pair.set_key("k");
  EXPECT_EQ(schema_codec::Encode(pair, &wire).text(), R"(proto: required field "Value" not set)");

  // Members of Data do not exclude each other.
  value.set_type(Value::kString);
  // Both members are set on one message. In a oneof the second setter would clear the first, and
  // the string check after Decode would fail.
  value.mutable_data()->set_string_value("s");
  value.mutable_data()->set_int64_value(4);
  ASSERT_TRUE(schema_codec::Encode(value, &wire).ok());
  Value back;
  ASSERT_TRUE(schema_codec::Decode(wire, &back).ok());
  EXPECT_EQ(back.data().string_value(), "s");
  EXPECT_EQ(back.data().int64_value(), 4);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(back, &json).ok());
  // The enumeration is written as its number, 2 for kString, and the 64-bit integer without
  // quotes, unlike protobuf's own JSON form.
  EXPECT_EQ(json, R"({"type":2,"data":{"int64Value":4,"stringValue":"s"}})");

  const StatsMessageOptionsProto options;
  EXPECT_EQ(options.ids_value_type(), Value::kInt64);
  EXPECT_EQ(options.cluster_id_attribute(), "");
}

// The option is set to kString because kInt64 is the default and would be read back even if the
// extension had been lost.
TEST(StatsTest, MessageOptionReadBack) {
  google::protobuf::MessageOptions options;
  options.MutableExtension(stats_message_options)->set_cluster_id_attribute("ClusterId");
  options.MutableExtension(stats_message_options)->set_ids_value_type(Value::kString);
  google::protobuf::MessageOptions back;
  // Going through bytes shows that the parser knows the extension. An unknown one would stay among
  // the unknown fields and both getters would return defaults.
  ASSERT_TRUE(back.ParseFromString(options.SerializeAsString()));
  EXPECT_EQ(back.GetExtension(stats_message_options).cluster_id_attribute(), "ClusterId");
  EXPECT_EQ(back.GetExtension(stats_message_options).ids_value_type(), Value::kString);
  // The lookup goes by the extended message's full name and the extension number, so renumbering
  // the option breaks it even when the typed accessors still work.
  const std::string* name =
      schema_codec::SchemaRegistry::Global().FindExtension("google.protobuf.MessageOptions", 50000);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(*name, "velantra.stats.stats_message_options");
}

// A number without a name is expected as its digits, so 10, one past kRollupFunctionCount, gives
// "10".
TEST(StatsTest, EnumerationTables) {
  const struct {
    const char* joined;
    int number;
    const char* name;
  } kCases[] = {
      {"velantra.stats.TaskStatus_Type", 3, "kFinishedGarbageCollected"},
      {"velantra.stats.TaskStatus_Type", 4, "kCancelled"},
      {"velantra.stats.EntitySchemaProto_TimeSeriesDescriptor_RollupFunction_Type", 10, "10"},
      {"velantra.stats.EntitySchemaProto_TimeSeriesDescriptor_RollupFunction_Type", 9, "kRollupFunctionCount"},
      {"velantra.stats.AlertTypeProto_Id", 0, "0"},
      {"velantra.stats.AlertTypeProto_Id", 2301, "kRindalTaskProgressHung"},
      {"velantra.stats.CounterNamespace_Type", 0, "0"},
      {"velantra.stats.CounterNamespace_Type", 5, "kMax"},
      {"velantra.stats.ErrorProto_Type", 13, "kRejected"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.joined) + " " + std::to_string(c.number));
    EXPECT_EQ(NameOf(c.joined, c.number), c.name);
  }
  // Declared between kTimeout and kNotMaster.
  EXPECT_EQ(ErrorProto::Type_descriptor()->value(9)->name(), "kRejected");
}

}  // namespace
}  // namespace velantra::stats
