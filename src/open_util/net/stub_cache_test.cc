/*
 * Checks how the cache maps indices and endpoints to stubs, and how often it calls the factory and
 * the disposer. MakeCache builds a cache whose two callbacks bump counters owned by the test, so
 * the counters must outlive the cache. The tests compare stub pointers for identity, then read the
 * counters once the cache or the threads are done.
 */
#include "open_util/net/stub_cache.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace velantra::net {
namespace {

struct FakeStub {
  std::shared_ptr<const TcpEndpoint> endpoint;
};
struct Context {};

struct Counters {
  std::atomic<int> created{0};
  std::atomic<int> disposed{0};
};

using Cache = StubCache<FakeStub, Context>;

std::unique_ptr<Cache> MakeCache(Counters* counters, int32_t stubs,
                                 std::shared_ptr<const TcpEndpoint> default_endpoint = nullptr) {
  return std::make_unique<Cache>(
      std::move(default_endpoint), std::make_shared<Context>(),
      [counters](std::shared_ptr<const TcpEndpoint> ep, std::shared_ptr<Context>) {
        ++counters->created;
        return std::make_shared<FakeStub>(FakeStub{std::move(ep)});
      },
      [counters](std::shared_ptr<FakeStub>) { ++counters->disposed; }, stubs);
}

TEST(StubCache, IndicesDefaultEndpointAndDisposal) {
  auto a = std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), 1000);
  auto b = std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), 1001);
  Counters one;
  {
    auto cache = MakeCache(&one, 1);
    EXPECT_EQ(cache->FetchStub(a, 0), cache->FetchStub(a, 1));
    // With one stub, any pick modulo 1 is slot 0, so even the random index gives a fixed result.
    EXPECT_EQ(cache->FetchStub(a, -1), cache->FetchStub(a, 7));
  }
  EXPECT_EQ(one.created.load(), 1);
  EXPECT_EQ(one.disposed.load(), 1);

  Counters three;
  {
    auto cache = MakeCache(&three, 3, b);
    EXPECT_EQ(cache->FetchStub(a, 1), cache->FetchStub(a, 4));
    EXPECT_NE(cache->FetchStub(a, 0), cache->FetchStub(a, 1));
    // Null and default endpoint share one vector of one stub, made with a
    // null endpoint.
    auto null_stub = cache->FetchStub(nullptr, 0);
    EXPECT_EQ(null_stub, cache->FetchStub(b, 2));
    EXPECT_EQ(null_stub->endpoint, nullptr);
  }
  // Three stubs for a plus the one shared by null and b.
  EXPECT_EQ(three.created.load(), 4);
  EXPECT_EQ(three.disposed.load(), 4);
}

TEST(StubCache, ConcurrentFirstFetchesCreateOnce) {
  Counters counters;
  auto cache = MakeCache(&counters, 2);
  auto ep = std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), 2000);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 100; ++k) cache->FetchStub(ep, i + k);
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads race on the first fetch, yet one vector of two stubs is made; the others find it
  // in the table.
  EXPECT_EQ(counters.created.load(), 2);
}

}  // namespace
}  // namespace velantra::net
