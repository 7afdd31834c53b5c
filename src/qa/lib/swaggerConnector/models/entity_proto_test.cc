#include "qa/lib/swaggerConnector/models/entity_proto.h"

#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>

#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

using namespace entity_proto;

Record Entity() { return Record(*FindModel("EntityProto")); }

void ExpectAbsentValues(const Record* r) {
  EXPECT_EQ(GetType(r), brevast::Environment::kVMware);
  EXPECT_EQ(GetId(r), 0);
  EXPECT_EQ(GetParentId(r), 0);
  EXPECT_FALSE(GetVmwareEntity(r));
  EXPECT_FALSE(GetSqlEntity(r));
  EXPECT_FALSE(GetViewEntity(r));
  EXPECT_FALSE(GetPhysicalEntity(r));
  EXPECT_FALSE(GetPureEntity(r));
  EXPECT_FALSE(GetAzureEntity(r));
  EXPECT_FALSE(GetNetappEntity(r));
  EXPECT_FALSE(GetAgentEntity(r));
}

TEST(EntityProto, GettersOnAbsentRecordAndAfterReset) {
  ExpectAbsentValues(nullptr);
  EXPECT_EQ(String(nullptr), "<nil>");
  Record e = Entity();
  ExpectAbsentValues(&e);
  ASSERT_TRUE(e.FromJson(R"({"type":16,"id":3,"parentId":4,"vmwareEntity":{},"agentEntity":{}})"));
  EXPECT_EQ(GetType(&e), brevast::Environment::kAWS);
  EXPECT_EQ(GetId(&e), 3);
  EXPECT_EQ(GetParentId(&e), 4);
  EXPECT_TRUE(GetVmwareEntity(&e));
  EXPECT_TRUE(GetAgentEntity(&e));
  e.Set("XXX_unrecognized", Value{std::string("\x68\x05", 2)});  // field 13, varint 5
  e.Reset();
  ExpectAbsentValues(&e);
  EXPECT_EQ(String(&e), "");
}

TEST(EntityProto, JsonOrderAndText) {
  Record e = Entity();
  e.Set("displayName", Value{std::string("vm \"a\"\n")});
  e.Set("id", Value{int64_t{7}});
  e.Set("type", Value{int64_t{1}});
  EXPECT_EQ(e.ToJson().value(), R"({"type":1,"id":7,"displayName":"vm \"a\"\n"})");
  EXPECT_EQ(String(&e), R"(type:kVMware id:7 display_name:"vm \"a\"\n" )");

  // Messages in angle brackets, unknown fields by number, unnamed enum
  // numbers in decimal.
  auto vm = std::make_unique<brevast::vmware::Entity>();
  vm->mutable_unknown_fields()->AddVarint(3, 5);
  e.Set("vmwareEntity", Value{Box<google::protobuf::Message>(std::move(vm))});
  e.Set("type", Value{int64_t{999}});
  e.Set("XXX_unrecognized", Value{std::string("\x68\x05", 2)});
  EXPECT_EQ(String(&e), R"(type:999 vmware_entity:<3:5 > id:7 display_name:"vm \"a\"\n" 13:5 )");
  // The unrecognised bytes stay outside the JSON form.
  EXPECT_EQ(e.ToJson().value(), R"({"type":999,"vmwareEntity":{},"id":7,"displayName":"vm \"a\"\n"})");
}

TEST(EntityProto, TypeByNameOrNumber) {
  Record e = Entity();
  ASSERT_TRUE(e.FromJson(R"({"type":"kHyperV"})"));
  EXPECT_EQ(GetType(&e), brevast::Environment::kHyperV);
  EXPECT_EQ(e.ToJson().value(), R"({"type":2})");
  EXPECT_FALSE(e.FromJson(R"({"type":"kNoSuchKind"})"));
  EXPECT_EQ(e.ToJson().value(), R"({"type":2})");  // left as it was
  ASSERT_TRUE(e.FromJson(R"({"type":4242})"));
  EXPECT_EQ(int(GetType(&e)), 4242);
  EXPECT_FALSE(e.FromJson(R"({"type":1.5})"));
  EXPECT_FALSE(e.Validate());
}

// The member that could fail (registeredEntityInfo) belongs to the next model
// family and is a placeholder until then; the engine's skipping of members
// marked unchecked is shown on a test descriptor.
TEST(EntityProto, HierarchyChecksItsTopNodeOnly) {
  const ModelDesc* node = FindModel("EntityHierarchyProto");
  ASSERT_TRUE(node);
  for (const Member& m : node->members) {
    bool child = m.key == "children" || m.key == "auxChildren";
    EXPECT_EQ((m.flags & kNotValidated) != 0, child) << m.key;
  }
  // Deep trees read within the nesting limit, and fail beyond it.
  auto tree = [](int depth) {
    std::string s = R"({"entityHierarchy":)";
    for (int i = 0; i < depth; ++i) s += R"({"children":[)";
    s += "{}";
    for (int i = 0; i < depth; ++i) s += "]}";
    return s + "}";
  };
  Record wrapper(*FindModel("EntityHierarchyWrapper"));
  ASSERT_TRUE(wrapper.FromJson(tree(200)));
  EXPECT_EQ(wrapper.ToJson().value(), tree(200));
  EXPECT_FALSE(wrapper.Validate());
  EXPECT_FALSE(wrapper.FromJson(tree(300)));
  // The held message reads and writes under its own keys.
  ASSERT_TRUE(wrapper.FromJson(R"({"entityHierarchy":{"entity":{}}})"));
  EXPECT_EQ(wrapper.ToJson().value(), R"({"entityHierarchy":{"entity":{}}})");
}

}  // namespace
}  // namespace velantra::qa::swagger::models
