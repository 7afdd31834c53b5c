// Index build time and allocated bytes of the cluster configuration view
// per generated record size (24 disks a node, 1000 VLANs, 100 view pools);
// the hash lookups beside the linear walks over the same record; and the
// local address search over an injected host interface table.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "configs/cluster_config.h"
#include "configs/cluster_record_generator_testing.h"
#include "open_util/net/ip4_address.h"
#include "open_util/net/net_interface_info.h"

namespace {

// Bytes handed out by operator new while counting is on.
std::atomic<bool> counting{false};
// A running sum of requested sizes. Frees are not subtracted and malloc's own overhead is not
// seen, so it shows neither live nor peak memory.
std::atomic<int64_t> allocated_bytes{0};

}  // namespace

// Replaces the global operator new for the whole program, so allocations inside the libraries
// linked in are counted as well. The default array form forwards here; the over-aligned forms are
// not replaced and go uncounted.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) {
    allocated_bytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  }
  // malloc(0) may return null, which would be mistaken for a failure, so an empty request asks for
  // one byte. It still adds 0 to the sum.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc and has to go back through free. The sized
// form is replaced too, since the compiler may call either.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using velantra::configs::ClusterConfig;
using velantra::configs::ClusterConfigProto;
using velantra::configs::testing::GeneratedIp;
using velantra::configs::testing::GenerateRecord;

// Only the node count varies; the other sizes stay fixed. The record is const and shared, so many
// views can be built over it without generating it again.
std::shared_ptr<const ClusterConfigProto> Generated(int num_nodes) {
  return std::make_shared<const ClusterConfigProto>(GenerateRecord(
      {.num_nodes = num_nodes, .num_vlans = 1000, .num_view_pools = 100, .num_vips = 8}));
}

void BM_BuildIndexes(benchmark::State& state) {
  auto record = Generated(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ClusterConfig config("cluster_config", record, 1);
    benchmark::DoNotOptimize(config.disk_id_map().size());
  }
  // Counts one extra build after the timed loop, so the timed builds do not pay for the atomic
  // additions. The sum is cleared before counting is switched on, and generating the record is
  // left out.
  allocated_bytes = 0;
  counting = true;
  {
    ClusterConfig config("cluster_config", record, 1);
    benchmark::DoNotOptimize(config.disk_id_map().size());
  }
  counting = false;
  state.counters["record_bytes"] = static_cast<double>(record->ByteSizeLong());
  state.counters["index_alloc_bytes"] = static_cast<double>(allocated_bytes.load());
}
BENCHMARK(BM_BuildIndexes)->Arg(4)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// Linear: every node's software version. Hash: one node by id.
void BM_ClusterUpgradeInProgressWalk(benchmark::State& state) {
  ClusterConfig config("cluster_config", Generated(static_cast<int>(state.range(0))), 1);
  for (auto _ : state) benchmark::DoNotOptimize(config.ClusterUpgradeInProgress());
}
BENCHMARK(BM_ClusterUpgradeInProgressWalk)->Arg(4)->Arg(64)->Arg(256);

void BM_IsNodeUpgradingLookup(benchmark::State& state) {
  const int num_nodes = static_cast<int>(state.range(0));
  ClusterConfig config("cluster_config", Generated(num_nodes), 1);
  for (auto _ : state) benchmark::DoNotOptimize(config.IsNodeUpgrading(num_nodes));
}
BENCHMARK(BM_IsNodeUpgradingLookup)->Arg(4)->Arg(64)->Arg(256);

// Linear: all cluster addresses. Hash: is one text a cluster address.
void BM_GetClusterIpAddressesWalk(benchmark::State& state) {
  ClusterConfig config("cluster_config", Generated(static_cast<int>(state.range(0))), 1);
  for (auto _ : state) benchmark::DoNotOptimize(config.GetClusterIpAddresses(false).size());
}
BENCHMARK(BM_GetClusterIpAddressesWalk)->Arg(4)->Arg(64)->Arg(256);

void BM_IsClusterIpAddressLookup(benchmark::State& state) {
  const int num_nodes = static_cast<int>(state.range(0));
  ClusterConfig config("cluster_config", Generated(num_nodes), 1);
  // Built before the loop, so the timing covers the lookup and not the formatting of the address.
  const std::string last = GeneratedIp(10, num_nodes);
  for (auto _ : state) benchmark::DoNotOptimize(config.IsClusterIpAddress(last));
}
BENCHMARK(BM_IsClusterIpAddressLookup)->Arg(4)->Arg(64)->Arg(256);

// The local IPv4 address among `state.range(0)` live addresses of the
// cluster subnet, the node's own last.
void BM_GetLocalIp4(benchmark::State& state) {
  using velantra::net::Ip4Address;
  using velantra::net::NetInterfaceInfo;
  const int num_live = static_cast<int>(state.range(0));
  std::vector<Ip4Address> live;
  // Fills the list with num_live - 1 other addresses, numbered from 100 << 16 = 6,553,600, far
  // from the node's own number 1. With 256 they run up to 6,553,854; with 1 there are none.
  for (int ii = 0; ii < num_live - 1; ++ii) live.emplace_back(GeneratedIp(10, (100 << 16) + ii));
  live.emplace_back(GeneratedIp(10, 1));
  ClusterConfig::HostNetwork host;
  host.interface_map = [] {
    auto map = std::make_shared<NetInterfaceInfo::InterfaceMap>();
    auto iface = std::make_shared<NetInterfaceInfo::Interface>();
    iface->ip4_address = Ip4Address(GeneratedIp(10, 1));
    (*map)["bond0"] = iface;
    return std::shared_ptr<const NetInterfaceInfo::InterfaceMap>(map);
  };
  // Holds its own copy of the list and returns another on each call, so that copying counts
  // whenever the timed search asks for it.
  host.live_ip4_addresses = [live](const std::string&, const std::string&, bool) { return live; };
  host.live_ip6_addresses = [](const std::string&, int) {
    return std::vector<velantra::net::Ip6Address>();
  };
  host.non_vip_ip_address = [] { return std::string(); };
  host.network_not_in_reset = [] { return true; };
  host.running_as_system_service_container = [] { return false; };
  host.primary_interface_name = [](const std::string& name) { return name; };
  // Process-wide state, installed before the view is built so that the view never meets the real
  // host's interfaces.
  ClusterConfig::SetHostNetworkForTesting(std::move(host));
  ClusterConfig config("cluster_config", Generated(64), 1);
  // Excludes the first of the other addresses. With a single live address it matches nothing in
  // the list.
  const std::set<std::string> excluded = {GeneratedIp(10, (100 << 16))};
  for (auto _ : state) benchmark::DoNotOptimize(config.GetLocalIp4(true, excluded));
  // Puts an empty HostNetwork back, so the injected table does not carry over into benchmarks that
  // run later.
  ClusterConfig::SetHostNetworkForTesting({});
}
BENCHMARK(BM_GetLocalIp4)->Arg(1)->Arg(16)->Arg(256);

}  // namespace
