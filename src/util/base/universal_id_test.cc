#include "util/base/universal_id.h"

#include <map>
#include <memory>
#include <unordered_set>

#include <gtest/gtest.h>

#include "util/base/op_clock_vector.h"

namespace velantra {
namespace {

UniversalIdProto Id(int64_t c, int64_t i, int64_t o) {
  return CreateUniversalId(o, c, i);
}

TEST(UniversalIdTest, Parse) {
  for (const char* text : {"5:17:1000", " 5 : 17 : 1000 ", "5::17:1000"}) {
    UniversalIdProto id;
    ASSERT_TRUE(ToUniversalId(text, &id)) << text;
    EXPECT_TRUE(UniversalIdComparator()(id, Id(5, 17, 1000))) << text;
    EXPECT_TRUE(id.IsInitialized());
  }
  EXPECT_EQ(UniversalIdToString(Id(5, 17, 1000)), "5:17:1000");
  EXPECT_EQ(StringToUniversalIdProto("1:2:3").object_id(), 3);

  struct Case {
    const char* text;
    bool ok;
    bool has_cluster, has_incarnation;
  };
  const Case cases[] = {
      {"5:17", false, false, false},
      {"5:17:1000:1", false, false, false},
      {"-5:17:1000", false, false, false},
      {"5:-17:1000", false, true, false},
      {"5:17:abc", false, true, true},
      {"5:17:-1000", true, true, true},
  };
  for (const auto& c : cases) {
    UniversalIdProto id;
    EXPECT_EQ(ToUniversalId(c.text, &id), c.ok) << c.text;
    EXPECT_EQ(id.has_cluster_id(), c.has_cluster) << c.text;
    EXPECT_EQ(id.has_cluster_incarnation_id(), c.has_incarnation) << c.text;
  }
  UniversalIdProto neg;
  ASSERT_TRUE(ToUniversalId("5:17:-1000", &neg));
  EXPECT_EQ(neg.object_id(), -1000);
  EXPECT_DEATH(StringToUniversalIdProto("5:x:1"),
               "Failed to populate universal id proto for 5:x:1");
}

TEST(UniversalIdTest, HashAndOrder) {
  UniversalIdHasher hash;
  UniversalIdProto unset;  // fields not marked as set
  unset.mutable_unknown_fields();
  UniversalIdProto zeros = Id(0, 0, 0);
  EXPECT_EQ(hash(unset), hash(zeros));
  EXPECT_NE(hash(Id(1, 2, 3)), hash(Id(3, 2, 1)));
  // Known value of the combine over (1, 2, 3).
  uint64_t h = 0;
  for (uint64_t k : {1ULL, 2ULL, 3ULL}) {
    k *= 0xc6a4a7935bd1e995ULL;
    k ^= k >> 47;
    k *= 0xc6a4a7935bd1e995ULL;
    h ^= k;
    h *= 0xc6a4a7935bd1e995ULL;
    h += 0xe6546b64;
  }
  EXPECT_EQ(hash(Id(1, 2, 3)), h);

  UniversalIdIsLess less;
  UniversalIdIsGreater greater;
  EXPECT_TRUE(less(Id(1, 2, 3), Id(1, 3, 0)));
  EXPECT_TRUE(greater(Id(1, 2, 3), Id(1, 2, -1)));
  EXPECT_TRUE(less(Id(-1, 9, 9), Id(0, 0, 0)));
  EXPECT_FALSE(less(Id(1, 2, 3), Id(1, 2, 3)));

  auto a = std::make_shared<const UniversalIdProto>(Id(1, 2, 3));
  auto b = std::make_shared<const UniversalIdProto>(Id(1, 2, 3));
  std::unordered_set<std::shared_ptr<const UniversalIdProto>, UniversalIdHasher,
                     UniversalIdComparator>
      set;
  set.insert(a);
  EXPECT_TRUE(set.count(b));
  std::map<const UniversalIdProto*, int, UniversalIdIsLess> ordered;
  ordered[a.get()] = 1;
  EXPECT_EQ(ordered.count(b.get()), 1u);
  EXPECT_TRUE(greater(b, std::make_shared<const UniversalIdProto>(Id(1, 2, 2))));
}

OpClock Clock(int64_t c, int64_t i, int64_t o) {
  OpClock clock;
  clock.set_constituent_id(c);
  clock.set_incarnation_id(i);
  clock.set_operation_id(o);
  return clock;
}

TEST(OpClockVectorTest, AddKeepsTheNewest) {
  OpClockVector v;
  EXPECT_TRUE(v.Add(Clock(7, 2, 5)));
  EXPECT_FALSE(v.Add(Clock(7, 2, 4)));
  EXPECT_EQ(v.clocks().at(7), std::make_pair(int64_t{2}, int64_t{5}));
  EXPECT_TRUE(v.Add(Clock(7, 3, 0)));
  EXPECT_EQ(v.clocks().at(7), std::make_pair(int64_t{3}, int64_t{0}));
  // Not newer than (0, 0): the entry appears but nothing advanced.
  EXPECT_FALSE(v.Add(Clock(9, -1, 5)));
  EXPECT_EQ(v.clocks().at(9), std::make_pair(int64_t{0}, int64_t{0}));

  OpClockVector other;
  other.Add(Clock(7, 3, 0));
  EXPECT_FALSE(v.Add(other));
  other.Add(Clock(8, 1, 1));
  EXPECT_TRUE(v.Add(other));
}

TEST(OpClockVectorTest, ParseSerializeExpireEquals) {
  OpClockVectorSnapshot snap;
  *snap.add_op_clock() = Clock(7, 2, 5);
  *snap.add_op_clock() = Clock(7, 1, 9);
  *snap.add_op_clock() = Clock(8, 0, 1);
  OpClockVector v;
  v.Parse(snap.op_clock());
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.clocks().at(7), std::make_pair(int64_t{2}, int64_t{5}));
  EXPECT_EQ(v.clocks().at(8), std::make_pair(int64_t{0}, int64_t{1}));

  OpClockVectorSnapshot out;
  for (int i = 0; i < 10; ++i) *out.add_op_clock() = Clock(i, 0, 0);
  v.Serialize(out.mutable_op_clock());
  EXPECT_EQ(out.op_clock_size(), 2);
  OpClockVector round;
  round.Parse(out.op_clock());
  EXPECT_TRUE(round.Equals(v));

  OpClockVector newer;
  newer.Add(Clock(7, 2, 6));
  OpClockVector w;
  w.Parse(std::vector<OpClock>{Clock(7, 2, 5), Clock(9, 1, 1)});
  w.ExpireOlderThan(newer);
  EXPECT_EQ(w.size(), 1u);
  EXPECT_TRUE(w.clocks().count(9));
  OpClockVector same;
  same.Add(Clock(7, 2, 6));
  same.ExpireOlderThan(newer);
  EXPECT_EQ(same.size(), 1u);

  OpClockVector empty1, empty2;
  EXPECT_TRUE(empty1.Equals(empty2));
  EXPECT_FALSE(v.Equals(empty1));
  OpClockVector bigger = v;
  bigger.Add(Clock(10, 1, 1));
  EXPECT_FALSE(v.Equals(bigger));
  EXPECT_FALSE(bigger.Equals(v));
  v.RemoveConstituent(8);
  EXPECT_EQ(v.size(), 1u);
}

TEST(OpClockVectorTest, ToStringAndUpdate) {
  OpClockVector v;
  EXPECT_EQ(v.ToString(), "[]");
  v.Add(Clock(1, 2, 3));
  EXPECT_EQ(v.ToString(), "[(1, 2, 3), ]");
  v.Add(Clock(4, 5, 6));
  const std::string two = v.ToString();
  EXPECT_TRUE(two == "[(1, 2, 3), (4, 5, 6), ]" || two == "[(4, 5, 6), (1, 2, 3), ]")
      << two;

  OpClockVectorSnapshot field;
  *field.add_op_clock() = Clock(7, 2, 5);
  *field.add_op_clock() = Clock(9, 1, 1);
  OpClockVector expire;
  expire.Add(Clock(7, 2, 6));
  // The output may be the input field itself.
  OpClockVector::Update(field.op_clock(), expire, Clock(11, 1, 0),
                        field.mutable_op_clock());
  OpClockVector result;
  result.Parse(field.op_clock());
  OpClockVector expected;
  expected.Add(Clock(9, 1, 1));
  expected.Add(Clock(11, 1, 0));
  EXPECT_TRUE(result.Equals(expected)) << result.ToString();
}

}  // namespace
}  // namespace velantra
