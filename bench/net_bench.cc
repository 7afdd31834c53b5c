// Address values: parsing, canonical formatting and printing, which every
// log line and endpoint text does.
#include <arpa/inet.h>

#include <string>

#include <benchmark/benchmark.h>

#include "open_util/net/ip4_address.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/transport_endpoint.h"

namespace {

using velantra::net::Ip4Address;
using velantra::net::Ip6Address;
using velantra::net::TcpEndpoint;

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

}  // namespace
BENCHMARK_MAIN();
