/*
 * Tests the joining and splitting of service name keys, then the in-memory client through publish,
 * resolve, forced failure and revoke. The second test depends on its order, since later steps use
 * what earlier ones published. Death checks run their statement in a child process, so a fatal
 * publish leaves the client under test unchanged.
 */
#include "util/net/qa/in_memory_zeroconf.h"

#include <set>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

namespace velantra::net {
namespace {

using Z = ZeroconfClientInterface;

TEST(ZeroconfNames, ConstructAndParse) {
  EXPECT_EQ(Z::ConstructAvahiServiceName("node", 7), "node-7");
  EXPECT_EQ(Z::ConstructAvahiServiceName("a-b", 12), "a-b-12");
  EXPECT_EQ(Z::ConstructAvahiServiceName("x", -3), "x--3");
  const std::string name42(42, 'n');
  // 42 letters, a dash and the 19 digits of INT64_MAX make 62 characters; one letter more gives 63
  // and is fatal.
  EXPECT_EQ(Z::ConstructAvahiServiceName(name42, INT64_MAX).size(), 62u);
  EXPECT_DEATH(Z::ConstructAvahiServiceName(name42 + "n", INT64_MAX), "is too long");

  using P = std::pair<std::string, int64_t>;
  // The last dash separates name and number, so x--3 yields 3, not -3. A missing number after the
  // dash reads as 0, and text without a dash must be a number alone.
  const std::pair<const char*, P> ok[] = {
      {"node-7", {"node", 7}}, {"a-b-12", {"a-b", 12}}, {"x--3", {"x-", 3}},
      {"node-", {"node", 0}},  {"7", {"", 7}},          {"node-+5", {"node", 5}},
  };
  for (const auto& [in, out] : ok) {
    auto parsed = Z::ParseServiceName(in);
    ASSERT_TRUE(parsed.has_value()) << in;
    EXPECT_EQ(*parsed, out) << in;
  }
  // The 20 nines overflow int64_t, and a sign without digits is refused although an empty number
  // is not.
  for (const char* bad : {"node-abc", "node", "node-1x", "n-99999999999999999999", "n-+"}) {
    EXPECT_FALSE(Z::ParseServiceName(bad).has_value()) << bad;
  }
}

TEST(InMemoryZeroconf, PublishResolveRevoke) {
  gflags::FlagSaver saver;
  qa::InMemoryZeroconfClient z;
  z.Publish("s", 3, 8000, {});
  z.Publish("s", 4, 8001, {{"role", "master"}});
  z.Publish("t", 3, 9000, {});
  auto r = z.Resolve("s", 3, false);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(std::get<0>(r[0]), -1);
  EXPECT_EQ(std::get<1>(r[0])->ToString(), "127.0.0.1:8000");
  EXPECT_TRUE(std::get<2>(r[0]).empty());
  auto all = z.ResolveAll("s", false);
  ASSERT_EQ(all.size(), 2u);
  // A set, because the client's unordered map gives no fixed order of results.
  std::set<int64_t> ids;
  for (const auto& e : all) ids.insert(std::get<0>(e));
  EXPECT_EQ(ids, (std::set<int64_t>{3, 4}));
  EXPECT_DEATH(z.Publish("s", 3, 1, {}), "is already being published");
  EXPECT_DEATH(z.Publish("s", -1, 1, {}), "instance_id >= 0");

  z.Disconnect();
  EXPECT_EQ(z.Resolve("s", 4, false).size(), 1u);
  FLAGS_in_memory_zeroconf_resolve_fail_percentage = 100;
  EXPECT_TRUE(z.Resolve("s", 4, false).empty());
  EXPECT_TRUE(z.ResolveAll("s", false).empty());
  FLAGS_in_memory_zeroconf_resolve_fail_percentage = 0;
  EXPECT_TRUE(z.Revoke("s", 3));
  EXPECT_FALSE(z.Revoke("s", 3));
  EXPECT_TRUE(z.Resolve("s", 3, false).empty());
}

}  // namespace
}  // namespace velantra::net
