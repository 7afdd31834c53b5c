// Address values: parsing, canonical formatting and printing, which every
// log line and endpoint text does.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "open_util/net/connection_multiplexer.h"
#include "open_util/net/http_test_util.h"
#include "open_util/net/ip4_address.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/event_driver.h"

namespace {

using velantra::net::Ip4Address;
using velantra::net::Ip6Address;
using velantra::net::TcpEndpoint;

// Only the formatting and the step to the next address are timed. The address is kept in network
// byte order, as `htonl` gives it.
void BM_Ip4Format(benchmark::State& state) {
  uint32_t v = htonl(0x0a0b0c0d);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ip4Address::FormatAddress(v));
    v += 0x01000000;
  }
}
BENCHMARK(BM_Ip4Format);

// The C library's formatter, for comparison.
void BM_Ip4FormatInetNtop(benchmark::State& state) {
  in_addr a;
  a.s_addr = htonl(0x0a0b0c0d);
  // Room for the longest dotted quad and its terminator, so `inet_ntop` cannot run out of space
  // and return null, which `std::string` must not be given.
  char buf[INET_ADDRSTRLEN];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::string(inet_ntop(AF_INET, &a, buf, sizeof(buf))));
    a.s_addr += 0x01000000;
  }
}
BENCHMARK(BM_Ip4FormatInetNtop);

void BM_Ip6Parse(benchmark::State& state) {
  const std::string text = "2001:db8:85a3::8a2e:370:7334";
  for (auto _ : state) benchmark::DoNotOptimize(Ip6Address::Parse(text));
}
BENCHMARK(BM_Ip6Parse);

void BM_Ip6PrefixCompare(benchmark::State& state) {
  const Ip6Address a("2001:db8::1"), b("2001:db8::ff");
  // The two addresses agree in their first 15 bytes (120 bits) and differ only in the last, 01
  // against ff, so a 120-bit prefix comparison meets no early mismatch that would cut the work
  // short.
  for (auto _ : state) benchmark::DoNotOptimize(a.IsEqual(b, 120));
}
BENCHMARK(BM_Ip6PrefixCompare);

void BM_EndpointToString(benchmark::State& state) {
  const TcpEndpoint ep(Ip6Address("10.1.2.3"), 8080);
  for (auto _ : state) benchmark::DoNotOptimize(ep.ToString());
}
BENCHMARK(BM_EndpointToString);

void BM_EndpointParse(benchmark::State& state) {
  const std::string text = "[fe80::1]:8080";
  for (auto _ : state) benchmark::DoNotOptimize(TcpEndpoint::Parse(text));
}
BENCHMARK(BM_EndpointParse);

// A newcomer's wait for its hand-off while 2000 silent connections hold
// the multiplexer's port (its pending cap is 1024): the goal is well under
// a second. The time is the connect, the first bytes and the hand-off.
void BM_MultiplexerNewcomerDuringSilentFlood(benchmark::State& state) {
  // Closes whatever it is handed and counts it. The count goes up after the close, so whoever sees
  // the new count knows the descriptor is already released; it is atomic because a hand-off may
  // come from another thread while the benchmark polls.
  struct Sink : velantra::net::ConnectionSink {
    void AddConnection(int sock) override {
      close(sock);
      handed.fetch_add(1);
    }
    std::atomic<int> handed{0};
  };
  constexpr int kFlood = 2000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit saved = limit;
  // Both ends of a loopback connection live in this process, hence two descriptors for each silent
  // one: 2 * 2000 + 512 = 4512. The hard limit caps it, as a process without privileges cannot go
  // beyond that.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * kFlood + 512);
  setrlimit(RLIMIT_NOFILE, &limit);
  auto ed = std::make_shared<velantra::thread::EventDriver>(2, "flood_bench", 1);
  // Separate sinks keep the counts apart: a connection that goes to `sunrpc` cannot end the wait
  // below, which watches `http` alone.
  auto http = std::make_shared<Sink>();
  auto sunrpc = std::make_shared<Sink>();
  auto mux = std::make_unique<velantra::net::ConnectionMultiplexer>(ed, 0, http, sunrpc);
  std::vector<int> silent;
  for (int i = 0; i < kFlood; ++i) silent.push_back(velantra::net::testing::ConnectLoopback(mux->port()));
  double worst_msecs = 0;
  for (auto _ : state) {
    // Must be read before the newcomer connects; a count taken later could already include its
    // hand-off, and the wait would then run to its time limit.
    const int before = http->handed.load();
    const auto start = std::chrono::steady_clock::now();
    const int fd = velantra::net::testing::ConnectLoopback(mux->port());
    // A new silent one each round keeps the pending set at its cap.
    silent.push_back(velantra::net::testing::ConnectLoopback(mux->port()));
    // The 16 bytes are the request line alone, with no headers or blank line after it, so the
    // hand-off has to be decided on these first bytes.
    send(fd, "GET / HTTP/1.1\r\n", 16, 0);
    const auto limit_time = start + std::chrono::seconds(10);
    // Yielding instead of sleeping keeps a timer's granularity out of the measured time. The
    // ten-second limit stops a lost hand-off from hanging the run.
    while (http->handed.load() == before && std::chrono::steady_clock::now() < limit_time) {
      std::this_thread::yield();
    }
    const double msecs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    worst_msecs = std::max(worst_msecs, msecs);
    if (http->handed.load() == before) state.SkipWithError("the newcomer was not handed off");
    close(fd);
  }
  state.counters["worst_msecs"] = worst_msecs;
  // The multiplexer goes while the driver it was built on still runs. The old descriptor limit
  // comes back last, once the silent sockets are closed.
  mux.reset();
  for (int fd : silent) close(fd);
  ed->Shutdown();
  setrlimit(RLIMIT_NOFILE, &saved);
}
// The count is fixed because each round leaves one more silent socket open: 2000 + 200 = 2200
// client ends by the end.
BENCHMARK(BM_MultiplexerNewcomerDuringSilentFlood)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
