/*
 * Runs DnsResolver against the machine's own resolver and hosts database, so the results depend on
 * how localhost is set up there. The tests cover agreement between the single and the full lookup,
 * the effect of the ipv6_enabled flag, empty results for unknown names, and getent lookups with
 * shell syntax in the name. The flag is process-wide state that one test changes and sets again
 * before it ends.
 */
#include "util/net/dns_resolver.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

namespace velantra::net {
namespace {

TEST(DnsResolverTest, LocalhostResolves) {
  const auto first = DnsResolver::MaybeResolve("localhost", false);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsLoopbackAddress()) << first->ToString();
  const auto all = DnsResolver::MayBeResolveAllIp("localhost");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(*all[0], *first);
  const auto v4 = DnsResolver::MaybeResolve("127.0.0.1", false);
  ASSERT_NE(v4, nullptr);
  EXPECT_TRUE(v4->IsV4MappedAddress());
  // An IPv4 address is held in the same type as an IPv6 one, in mapped form, yet prints as plain
  // dotted text.
  EXPECT_EQ(v4->IpAddrStr(false), "127.0.0.1");
}

TEST(DnsResolverTest, Ipv6OnlyNameFailsWithIpv6Disabled) {
  FLAGS_ipv6_enabled = false;
  EXPECT_EQ(DnsResolver::MaybeResolve("::1", true), nullptr);
  EXPECT_TRUE(DnsResolver::MayBeResolveAllIp("::1").empty());
  // The expectations above do not leave the test when they fail, so this line is still reached and
  // later tests find IPv6 enabled.
  FLAGS_ipv6_enabled = true;
  const auto v6 = DnsResolver::MaybeResolve("::1", false);
  ASSERT_NE(v6, nullptr);
  EXPECT_TRUE(v6->IsV6LoopbackAddress());
}

TEST(DnsResolverTest, UnknownNamesGiveEmptyResults) {
  EXPECT_EQ(DnsResolver::MaybeResolve("no-such-host.invalid", false), nullptr);
  EXPECT_TRUE(DnsResolver::MayBeResolveAllIp("no-such-host.invalid").empty());
  EXPECT_TRUE(DnsResolver::MaybeResolveUsingGetent("no-such-host.invalid").empty());
}

TEST(DnsResolverTest, GetentUsesTheHostsDatabaseWithoutAShell) {
  const auto local = DnsResolver::MaybeResolveUsingGetent("localhost");
  ASSERT_FALSE(local.empty());
  EXPECT_TRUE(local[0]->IsLoopbackAddress());
  // Address texts come back without running anything.
  const auto literal = DnsResolver::MaybeResolveUsingGetent("10.1.2.3");
  ASSERT_EQ(literal.size(), 1u);
  EXPECT_EQ(literal[0]->IpAddrStr(false), "10.1.2.3");
  ASSERT_EQ(DnsResolver::MaybeResolveUsingGetent("fe80::1").size(), 1u);
  // Neither shell syntax nor an option-like name does anything.
  const std::string marker = "/tmp/dns_resolver_test_marker";
  // A marker left by an earlier run would make the access check below fail.
  unlink(marker.c_str());
  EXPECT_TRUE(DnsResolver::MaybeResolveUsingGetent("x; touch " + marker).empty());
  EXPECT_TRUE(DnsResolver::MaybeResolveUsingGetent("$(touch " + marker + ")").empty());
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  EXPECT_TRUE(DnsResolver::MaybeResolveUsingGetent("--help").empty());
}

}  // namespace
}  // namespace velantra::net
