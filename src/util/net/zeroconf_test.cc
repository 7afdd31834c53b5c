#include <arpa/inet.h>

#include <set>
#include <string>
#include <thread>

#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/walltime.h"
#include "util/net/avahi_connector.h"
#include "util/net/qa/in_memory_zeroconf.h"
#include "util/net/zeroconf.h"
#include "util/net/zeroconf_interface.h"
#include "util/net/zeroconf_resolve_cache.h"

DECLARE_bool(zeroconf_use_in_memory_impl);

namespace velantra::net {
namespace {

using Z = ZeroconfClientInterface;

std::shared_ptr<const TcpEndpoint> Ep(const char* ip, uint16_t port) {
  return std::make_shared<const TcpEndpoint>(Ip6Address(ip), port);
}

TEST(ZeroconfResolveCache, AddRemoveResolve) {
  ZeroconfResolveCache cache;
  using K = ZeroconfResolveCache::Key;
  cache.Add(K("svc", 1, 3, 0), {Ep("10.0.0.3", 80), {{"k", "v"}}});
  cache.Add(K("svc", 1, 2, 0), {Ep("10.0.0.2", 80), {}});
  cache.Add(K("svc", 1, 2, 0), {Ep("10.0.0.9", 81), {}});  // replaces
  cache.Add(K("svc", 2, 2, 1), {Ep("fe80::1", 90), {}});
  cache.Add(K("svc", 3, 2, 1), {Ep("::1", 90), {}});
  cache.Add(K("other", 1, 2, 0), {Ep("127.0.0.1", 1), {}});
  EXPECT_EQ(cache.NumEntriesForTest(), 5u);

  auto r = cache.Resolve("svc", 1, true);
  ASSERT_EQ(r.size(), 2u);  // interface order
  EXPECT_EQ(std::get<0>(r[0]), 2);
  EXPECT_EQ(std::get<1>(r[0])->ToString(), "10.0.0.9:81");
  EXPECT_EQ(std::get<2>(r[1]).at("k"), "v");
  EXPECT_TRUE(cache.Resolve("svc", 2, true).empty());    // link-local skipped
  EXPECT_EQ(cache.Resolve("svc", 2, false).size(), 1u);
  EXPECT_TRUE(cache.Resolve("svc", 3, false).empty());   // ::1 never
  EXPECT_EQ(cache.Resolve("other", 1, true).size(), 1u); // IPv4 loopback is fine
  EXPECT_TRUE(cache.Resolve("none", 1, false).empty());
  auto all = cache.ResolveAll("svc", false);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(std::get<0>(all[2]), 2);

  cache.RemoveLazy(K("svc", 1, 3, 0), 0);
  EXPECT_EQ(cache.Resolve("svc", 1, true).size(), 1u);
  cache.RemoveLazy(K("missing", 1, 3, 0), 0);  // ignored
  EXPECT_EQ(cache.NumEntriesForTest(), 4u);
  cache.Clear();
  EXPECT_EQ(cache.NumEntriesForTest(), 0u);
}

TEST(ZeroconfResolveCache, LazyRemovalDeadlines) {
  ZeroconfResolveCache cache;
  using K = ZeroconfResolveCache::Key;
  const int64_t now = WallTime::NowUsecs() / 1000;
  const K a("svc", 1, 1, 0), b("svc", 2, 1, 0), c("svc", 3, 1, 0);
  for (const K& k : {a, b, c}) cache.Add(k, {Ep("10.0.0.1", 1), {}});

  cache.RemoveLazy(a, 5000);
  cache.RemoveLazy(a, 1000);  // moves earlier
  cache.RemoveLazy(b, 1000);
  cache.RemoveLazy(b, 5000);  // stays at 1000
  cache.RemoveLazy(c, 1000);
  cache.Add(c, {Ep("10.0.0.1", 2), {}});  // cancels
  EXPECT_EQ(cache.Resolve("svc", 1, false).size(), 1u);  // still resolvable

  cache.GarbageCollectForTest(now + 500);
  EXPECT_EQ(cache.NumEntriesForTest(), 3u);
  cache.GarbageCollectForTest(now + 3000);
  EXPECT_TRUE(cache.Resolve("svc", 1, false).empty());
  EXPECT_TRUE(cache.Resolve("svc", 2, false).empty());
  EXPECT_EQ(cache.Resolve("svc", 3, false).size(), 1u);
}

TEST(ZeroconfClientInterface, GetInstanceIsOnePerProcess) {
  gflags::FlagSaver saver;
  FLAGS_zeroconf_use_in_memory_impl = true;
  Z* a = nullptr;
  Z* b = nullptr;
  std::thread t1([&] { a = Z::GetInstance(); });
  std::thread t2([&] { b = Z::GetInstance(); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_NE(dynamic_cast<qa::InMemoryZeroconfClient*>(a), nullptr);
}

TEST(AvahiConnector, TxtListConversion) {
  EXPECT_EQ(AvahiConnector::ConstructTXTStringList({}), nullptr);
  AvahiStringList* list = AvahiConnector::ConstructTXTStringList({{"a", "1"}, {"b", ""}});
  auto back = AvahiConnector::ParseTXTStringList(list);
  EXPECT_EQ(back, (Z::TxtRecords{{"a", "1"}, {"b", ""}}));
  avahi_string_list_free(list);

  // The element nearer the end of the list wins; a key without '=' reads
  // as empty. avahi_string_list_add puts the new element at the head.
  AvahiStringList* peer = avahi_string_list_add(nullptr, "k=end");
  peer = avahi_string_list_add(peer, "k=head");
  peer = avahi_string_list_add(peer, "bare");
  back = AvahiConnector::ParseTXTStringList(peer);
  EXPECT_EQ(back.at("k"), "end");
  EXPECT_EQ(back.at("bare"), "");
  avahi_string_list_free(peer);
  EXPECT_TRUE(AvahiConnector::ParseTXTStringList(nullptr).empty());
}

// Without a reachable daemon the client stays connecting: publications are
// recorded and will be announced once a connection is ready.
TEST(ZeroconfClient, RecordsWhileConnecting) {
  gflags::FlagSaver saver;
  FLAGS_avahi_daemon_connection_failure_retry_count = 0;
  ZeroconfClient z;
  if (z.IsReadyForTest()) GTEST_SKIP() << "an Avahi daemon is running here";
  // No daemon and no system bus in the test environment: the connector
  // cannot be created, which must not end the program.
  z.Publish("svc", 1, 8080, {{"a", "1"}});
  z.Publish("svc", 1, 8080, {{"a", "1"}});  // identical duplicate: ignored
  EXPECT_DEATH(z.Publish("svc", 1, 8081, {{"a", "1"}}), "port == it->second.first");
  EXPECT_DEATH(z.Publish("svc", 1, 8080, {{"a", "2"}}), "TXT record mismatch detected with key a");
  EXPECT_TRUE(z.Revoke("svc", 1));
  EXPECT_FALSE(z.Revoke("svc", 1));
  EXPECT_TRUE(z.Resolve("svc", 1, false).empty());
  z.Reconnect();  // connecting: nothing happens
  z.Disconnect();
  z.Disconnect();  // no connector left: only the id moves
  z.Reconnect();
  EXPECT_FALSE(z.IsReadyForTest());
}

}  // namespace
}  // namespace velantra::net
