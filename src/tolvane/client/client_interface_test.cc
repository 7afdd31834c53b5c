/*
 * Covers three things the client does on its own side: running validators before a key update, the
 * default AtomicIncrement and TransformKey built from a lookup and a versioned update, and
 * ValidateClusterConfigUpdate. The first two run against a StoreClient, whose stored keys and
 * counts of lookups and updates show whether a request was refused locally or reached the store.
 * Its callbacks have to run before the call returns, because the tests read the results straight
 * afterwards. The cluster config cases build pairs of old and new records and compare the returned
 * reason, where an empty string means accepted.
 */
#include "tolvane/client/client_interface.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "configs/cluster_config.pb.h"
#include "configs/cluster_config.h"
#include "configs/cluster_record_generator_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/client/store_client_testing.h"

namespace velantra::tolvane::client {
namespace {

using Value = ClientInterface::Value;
using testing::StoreClient;

Value MakeString(const std::string& s) {
  auto buf = std::make_shared<ZeroCopyBuffer>(0);
  buf->Append(s);
  return buf;
}

Value MakeInt(int64_t n) {
  auto buf = std::make_shared<ZeroCopyBuffer>(0);
  Utils::StoreInt64(n, buf);
  return buf;
}

int64_t ReadInt(const Value& v) {
  int64_t n = 0;
  Utils::ExtractInt64(v, &n);
  return n;
}

// Returns the error the callback delivered, or nullopt if it has not run by the time UpdateKey
// returns, so comparing with an error code also checks that an answer came. The callback writes to
// a local by reference and must not run later than that.
std::optional<ErrorProto_Type> Update(StoreClient* c, const std::string& key, Value v, int64_t expected) {
  std::optional<ErrorProto_Type> out;
  c->UpdateKey(key, std::move(v), expected, [&](ErrorProto_Type e) { out = e; }, ClientInterface::kPlainCAS);
  return out;
}

TEST(ClientInterfaceTest, ClusterConfigValidatorFollowsFlagAndKeyName) {
  {
    StoreClient c;
    EXPECT_EQ(c.NumUpdateKeyValidators(), 1u);
  }
  {
    // FlagSaver puts the flags back at the end of the scope, so the client built below gets its
    // default validator again.
    gflags::FlagSaver saver;
    FLAGS_tolvane_client_cluster_config_validation_disabled = true;
    StoreClient c;
    EXPECT_EQ(c.NumUpdateKeyValidators(), 0u);
  }
  // The validator sits on the key the node configuration names.
  auto node = std::make_shared<configs::NodeConfigProto>();
  node->set_cluster_config_key("other_key");
  ClientInterface::Params params;
  params.node_config_proto = node;
  StoreClient c(params);
  // With another key named in the configuration, "cluster_config" is an ordinary key: the
  // unparsable text is written and no lookup is made.
  EXPECT_EQ(Update(&c, "cluster_config", MakeString("not a record"), -1), Error::kNoError);
  EXPECT_EQ(c.lookups, 0);
  // The key does not exist, so version -1 matches and the validator gets to judge the text. The
  // update count stays at 1, from the write before.
  EXPECT_EQ(Update(&c, "other_key", MakeString("not a record"), -1), Error::kUpdateRefused);
  EXPECT_EQ(c.updates, 1);
}

TEST(ClientInterfaceTest, ValidatorsRunOnlyWhenTheUpdateCouldSucceed) {
  StoreClient c;
  // Without a validator: straight to the update, no lookup.
  EXPECT_EQ(Update(&c, "k", MakeString("a"), -1), Error::kNoError);
  EXPECT_EQ(c.lookups, 0);

  int calls = 0;
  Value seen_old;
  // A validator accepts by returning an empty string and refuses by returning a reason. This one
  // also records how often it ran and which old value it was given.
  c.RegisterUpdateKeyValidator("k", [&](const Value& old_value, const Value& new_value) {
    ++calls;
    seen_old = old_value;
    return new_value->MakeAccessor()->FetchString(-1) == "bad" ? std::string("no") : std::string();
  });
  // The second validator for a key is dropped.
  c.RegisterUpdateKeyValidator("k", [](const Value&, const Value&) { return std::string("second"); });

  // The first write, made with -1, left version 0, so 0 matches here and the validator sees "a" as
  // the old value. Had the second validator replaced the first, its constant reason would refuse
  // this write. The key is at version 1 afterwards.
  EXPECT_EQ(Update(&c, "k", MakeString("b"), 0), Error::kNoError);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(seen_old);
  EXPECT_EQ(seen_old->MakeAccessor()->FetchString(-1), "a");

  // Refused: nothing is sent.
  const int updates = c.updates;
  EXPECT_EQ(Update(&c, "k", MakeString("bad"), 1), Error::kUpdateRefused);
  EXPECT_EQ(c.updates, updates);

  // A version mismatch skips the validator and leaves kStale to the server.
  EXPECT_EQ(Update(&c, "k", MakeString("bad"), 7), Error::kStale);
  // Two calls in all: the write of "b" and the refused "bad" at version 1. The attempt with
  // version 7 added none, yet it did reach the store, as the update count shows.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(c.updates, updates + 1);
}

TEST(ClientInterfaceTest, AtomicIncrementAndTransformDefaults) {
  StoreClient c;
  std::optional<int64_t> got;
  c.AtomicIncrement("n", 5, [&](ErrorProto_Type e, int64_t v) { got = e == Error::kNoError ? std::optional<int64_t>(v) : std::nullopt; });
  // A missing key counts as 0, so adding 5 stores and returns 5.
  EXPECT_EQ(got, 5);
  EXPECT_EQ(ReadInt(c.keys["n"].value), 5);

  // A concurrent writer makes the first attempt stale; the loop starts over.
  c.before_update = [&] { c.keys["n"] = {MakeInt(100), 1}; };
  // The lookup sees 5 at version 0, then the hook puts 100 at version 1 in place before the update
  // lands. The update expecting version 0 is stale, and the second round reads 100 and stores 102.
  c.AtomicIncrement("n", 2, [&](ErrorProto_Type e, int64_t v) { got = e == Error::kNoError ? std::optional<int64_t>(v) : std::nullopt; });
  EXPECT_EQ(got, 102);

  // Wraps through unsigned instead of overflowing.
  c.keys["max"] = {MakeInt(INT64_MAX), 0};
  c.AtomicIncrement("max", 1, [&](ErrorProto_Type e, int64_t v) { got = e == Error::kNoError ? std::optional<int64_t>(v) : std::nullopt; });
  EXPECT_EQ(got, INT64_MIN);

  // An empty stored means the key is absent. The want value is both what the callback gets and
  // what the key holds afterwards; writes tells whether an update is sent at all.
  struct Case {
    std::optional<int64_t> stored;
    int64_t param;
    int64_t want;
    bool writes;
  };
  // With a floor of 5, a stored 7 already satisfies it and is left alone, a stored 3 is raised to
  // 5, and a missing key is created with 5.
  for (const Case& tc : {Case{7, 5, 7, false}, Case{3, 5, 5, true}, Case{std::nullopt, 5, 5, true}}) {
    SCOPED_TRACE(tc.want);
    // Each case starts without the value the previous one left behind.
    c.keys.erase("t");
    if (tc.stored) c.keys["t"] = {MakeInt(*tc.stored), 0};
    const int updates = c.updates;
    Value out;
    c.TransformKey("t", TransformKeyOperation::kSetGreaterThanOrEqualTo, MakeInt(tc.param),
                   [&](ErrorProto_Type e, Value v) { out = e == Error::kNoError ? v : nullptr; });
    ASSERT_TRUE(out);
    EXPECT_EQ(ReadInt(out), tc.want);
    EXPECT_EQ(c.updates - updates, tc.writes ? 1 : 0);
    EXPECT_EQ(ReadInt(c.keys["t"].value), tc.want);
  }
  // Null is the answer when no result can be computed: here for two null values, and for a
  // three-byte text where an eight-byte integer is needed.
  EXPECT_EQ(ClientInterface::PerformSetGreaterThanOrEqualTo(nullptr, nullptr), nullptr);
  EXPECT_EQ(ClientInterface::PerformSetGreaterThanOrEqualTo(MakeString("xyz"), MakeInt(1)), nullptr);
}

using configs::ClusterConfigProto;

Value Serialize(const ClusterConfigProto& proto) { return MakeString(proto.SerializeAsString()); }

ClusterConfigProto BaseRecord() {
  configs::testing::RecordShape shape;
  shape.num_nodes = 3;
  shape.disks_per_node = 1;
  return configs::testing::GenerateRecord(shape);
}

// Drops the last node and the disks it holds, with the given acks.
ClusterConfigProto WithoutLastNode(ClusterConfigProto proto) {
  // The id has to be read before RemoveLast, since the disks are matched against it afterwards.
  const int64_t node_id = proto.node_vec(proto.node_vec_size() - 1).id();
  proto.mutable_node_vec()->RemoveLast();
  auto* disks = proto.mutable_disk_vec();
  // Walking from the end keeps the indexes still to be visited valid when a disk is deleted.
  for (int i = disks->size() - 1; i >= 0; --i) {
    if (disks->Get(i).current_node_id() == node_id) disks->DeleteSubrange(i, 1);
  }
  return proto;
}

TEST(ClusterConfigValidatorTest, Table) {
  const ClusterConfigProto base = BaseRecord();
  ASSERT_TRUE(configs::ClusterConfig::Validate(std::make_shared<ClusterConfigProto>(base), 1).empty());

  // Builds an update that removes the last node and its disks. The acks go into the old record
  // only, because the new one no longer holds the entities they belong to. The table treats 1023
  // as complete and 1022 as one short, for node and disk separately.
  auto with_acks = [&](int32_t node_ack, int32_t disk_ack) {
    ClusterConfigProto old_proto = base;
    const int64_t node_id = old_proto.node_vec(old_proto.node_vec_size() - 1).id();
    old_proto.mutable_node_vec(old_proto.node_vec_size() - 1)->mutable_removal_state()->set_ack(node_ack);
    for (auto& disk : *old_proto.mutable_disk_vec()) {
      if (disk.current_node_id() == node_id) disk.mutable_removal_state()->set_ack(disk_ack);
    }
    return std::make_pair(old_proto, WithoutLastNode(old_proto));
  };

  // The records are built only when a case runs. For a refused case, reason_part is a piece of the
  // expected reason, so the case cannot pass by being refused on other grounds.
  struct Case {
    const char* name;
    std::function<std::pair<ClusterConfigProto, ClusterConfigProto>()> make;
    bool passes;
    const char* reason_part;
  };
  const Case cases[] = {
      {"same", [&] { return std::make_pair(base, base); }, true, ""},
      {"cluster id",
       [&] {
         auto n = base;
         n.set_cluster_id(99);
         return std::make_pair(base, n);
       },
       false, "Changing cluster id not allowed."},
      {"fault tolerance 1 to 2",
       [&] {
         auto o = base, n = base;
         o.set_metadata_fault_tolerance_factor(1);
         n.set_metadata_fault_tolerance_factor(2);
         return std::make_pair(o, n);
       },
       true, ""},
      {"fault tolerance 3",
       [&] {
         auto n = base;
         n.set_metadata_fault_tolerance_factor(3);
         return std::make_pair(base, n);
       },
       false, "0..2"},
      {"newvendrel bit",
       [&] {
         auto n = base;
         // Negating the generated value makes this a change whichever way the base record has it
         // set.
         n.set_newvendrel_enabled(!base.newvendrel_enabled());
         return std::make_pair(base, n);
       },
       false, "newvendrel"},
      {"node memory",
       [&] {
         auto o = base, n = base;
         o.mutable_node_vec(0)->set_total_memory_bytes(1 << 30);
         n.mutable_node_vec(0)->set_total_memory_bytes(2 << 30);
         return std::make_pair(o, n);
       },
       false, "total memory bytes"},
      {"node memory unset before",
       [&] {
         auto n = base;
         n.mutable_node_vec(0)->set_total_memory_bytes(2 << 30);
         return std::make_pair(base, n);
       },
       true, ""},
      {"removal fully acked", [&] { return with_acks(1023, 1023); }, true, ""},
      {"node removal one ack short", [&] { return with_acks(1022, 1023); }, false, "Node with id 3"},
      {"disk removal one ack short", [&] { return with_acks(1023, 1022); }, false, "Disk with id"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [o, n] = tc.make();
    const std::string reason = ValidateClusterConfigUpdate(Serialize(o), Serialize(n));
    EXPECT_EQ(reason.empty(), tc.passes) << reason;
    // An empty reason_part is found at position 0 of any string, so this line adds nothing for the
    // accepted cases.
    EXPECT_NE(reason.find(tc.reason_part), std::string::npos) << reason;
  }

  // First write: anything sound passes; an unparsable value is refused.
  EXPECT_EQ(ValidateClusterConfigUpdate(nullptr, Serialize(base)), "");
  EXPECT_NE(ValidateClusterConfigUpdate(nullptr, MakeString("\xff\xff garbage")), "");
  EXPECT_NE(ValidateClusterConfigUpdate(nullptr, nullptr), "");

  // The switches.
  auto n = base;
  // The table shows that this change of cluster id is refused by default, so an empty reason below
  // is the work of the flag being tested.
  n.set_cluster_id(99);
  {
    gflags::FlagSaver saver;
    FLAGS_tolvane_client_cluster_config_validation_disabled = true;
    EXPECT_EQ(ValidateClusterConfigUpdate(Serialize(base), Serialize(n)), "");
  }
  {
    gflags::FlagSaver saver;
    FLAGS_tolvane_use_in_memory_impl = true;
    EXPECT_EQ(ValidateClusterConfigUpdate(Serialize(base), Serialize(n)), "");
  }
  {
    gflags::FlagSaver saver;
    FLAGS_tolvane_client_cluster_config_entity_removal_sanity_check = false;
    // Zero acks fall short of what the removal check asks for, so this passes only because that
    // check is switched off.
    auto [o2, n2] = with_acks(0, 0);
    EXPECT_EQ(ValidateClusterConfigUpdate(Serialize(o2), Serialize(n2)), "");
  }
  {
    gflags::FlagSaver saver;
    FLAGS_tolvane_allow_metadata_fault_tolerance_factor_switch = false;
    auto o3 = base, n3 = base;
    // The same step from 1 to 2 is accepted in the table while the flag has its default value.
    o3.set_metadata_fault_tolerance_factor(1);
    n3.set_metadata_fault_tolerance_factor(2);
    EXPECT_NE(ValidateClusterConfigUpdate(Serialize(o3), Serialize(n3)), "");
  }
}

}  // namespace
}  // namespace velantra::tolvane::client
