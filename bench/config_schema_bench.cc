// The cluster configuration record at a large cluster's size (1,000 nodes
// with 24 disks each, 100 VLANs, 500 routes, 50 view pools): wire parse and
// serialize, size, initialisation check, copy and merge, on the heap and on
// an arena; and the wire format side by side with protobuf's JSON and text
// converters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include "configs/cluster_config.pb.h"

namespace velantra::configs {
namespace {

using CC = ClusterConfigProto;

const CC& BigConfig() {
  static const CC* const kConfig = [] {
    auto* c = new CC;
    c->set_cluster_id(1);
    c->set_cluster_incarnation_id(2);
    c->set_cluster_name("bench");
    for (const char* t : {"PCIeSSD", "SATA-SSD", "SATA-HDD", "CLOUD"}) {
      c->add_storage_tier_vec()->set_name(t);
    }
    for (int n = 1; n <= 1000; ++n) {
      auto* node = c->add_node_vec();
      node->set_id(n);
      node->set_node_incarnation_id(7);
      node->set_ip("10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250));
      node->set_chassis_id(n);
      node->set_product_model(CC::kProductModelGeneralStorageNode);
      node->set_software_version("7.1.2-release");
      node->set_marvend_constituent_id(n * 10);
      auto* iface = node->add_node_interface_vec();
      iface->set_id(n * 100);
      iface->set_interface_name("bond0");
      iface->set_interface_role(CC::kInterfaceRolePrimary);
      auto* ip = iface->add_ip_config_vec();
      ip->set_ip(node->ip());
      ip->mutable_subnet()->set_ip("10.1.0.0");
      ip->mutable_subnet()->set_netmask_bits(16);
      node->mutable_node_config_proto()->set_tolvane_port(22222);
      for (int d = 0; d < 24; ++d) {
        auto* disk = c->add_disk_vec();
        disk->set_id(n * 100 + d);
        disk->set_tier(d < 4 ? "PCIeSSD" : "SATA-HDD");
        disk->set_current_node_id(n);
        disk->set_max_capacity_bytes(int64_t{16} << 40);
        disk->set_usable_capacity_bytes(int64_t{15} << 40);
        disk->set_serial_number("SN" + std::to_string(n * 100 + d));
        auto* r = disk->add_reservation_vec();
        r->set_component(CC::Disk::kVendrel);
        r->set_reserved_bytes(int64_t{1} << 30);
      }
    }
    for (int v = 0; v < 100; ++v) {
      auto* vlan = c->add_cluster_network_vec();
      vlan->set_vlan_tag(v);
      vlan->set_interface_group("intf_group1." + std::to_string(v));
      vlan->set_hostname("vlan" + std::to_string(v) + ".example");
      for (int i = 0; i < 4; ++i) vlan->add_ip_vec("10.2." + std::to_string(v) + "." + std::to_string(i));
      auto* s = vlan->add_subnet_vec();
      s->set_ip("10.2." + std::to_string(v) + ".0");
      s->set_netmask_bits(24);
    }
    for (int r = 0; r < 500; ++r) {
      auto* route = c->add_deprecated_static_route_vec();
      route->mutable_dest_subnet()->set_ip("172.16." + std::to_string(r % 250) + ".0");
      route->mutable_dest_subnet()->set_netmask_bits(24);
      route->set_next_hop("10.1.0.1");
      route->set_interface_group("intf_group1.0");
    }
    for (int p = 0; p < 50; ++p) {
      auto* vp = c->add_view_pool_vec();
      vp->set_name("pool" + std::to_string(p));
      vp->set_id(p + 1);
      vp->set_cluster_partition_id(1);
      vp->mutable_storage_policy()->mutable_ec_info()->set_num_data_stripes(4);
      vp->add_client_subnet_whitelist()->set_ip("10.0.0.0");
    }
    return c;
  }();
  return *kConfig;
}

const std::string& Wire() {
  static const std::string* const kWire = new std::string(BigConfig().SerializeAsString());
  return *kWire;
}

void BM_ParseHeap(benchmark::State& state) {
  for (auto _ : state) {
    CC c;
    benchmark::DoNotOptimize(c.ParseFromString(Wire()));
  }
  state.SetBytesProcessed(state.iterations() * Wire().size());
}
BENCHMARK(BM_ParseHeap)->Unit(benchmark::kMillisecond);

void BM_ParseArena(benchmark::State& state) {
  for (auto _ : state) {
    google::protobuf::Arena arena;
    CC* c = google::protobuf::Arena::CreateMessage<CC>(&arena);
    benchmark::DoNotOptimize(c->ParseFromString(Wire()));
  }
  state.SetBytesProcessed(state.iterations() * Wire().size());
}
BENCHMARK(BM_ParseArena)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(BigConfig().SerializeToString(&out));
  }
  state.SetBytesProcessed(state.iterations() * Wire().size());
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_ByteSizeLong(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BigConfig().ByteSizeLong());
}
BENCHMARK(BM_ByteSizeLong)->Unit(benchmark::kMicrosecond);

void BM_IsInitialized(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BigConfig().IsInitialized());
}
BENCHMARK(BM_IsInitialized)->Unit(benchmark::kMicrosecond);

void BM_CopyHeap(benchmark::State& state) {
  for (auto _ : state) {
    CC c(BigConfig());
    benchmark::DoNotOptimize(c.node_vec_size());
  }
}
BENCHMARK(BM_CopyHeap)->Unit(benchmark::kMillisecond);

void BM_CopyArena(benchmark::State& state) {
  for (auto _ : state) {
    google::protobuf::Arena arena;
    CC* c = google::protobuf::Arena::CreateMessage<CC>(&arena);
    c->CopyFrom(BigConfig());
    benchmark::DoNotOptimize(c->node_vec_size());
  }
}
BENCHMARK(BM_CopyArena)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
  for (auto _ : state) {
    CC c;
    c.MergeFrom(BigConfig());
    benchmark::DoNotOptimize(c.disk_vec_size());
  }
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

// Wire parse against a peer converter, A B A B over five rounds; prints the
// median of the per-round time ratios ours / peer.
template <typename Peer>
void SideBySide(const char* peer_name, const std::string& peer_input, Peer peer) {
  constexpr int kRounds = 5;
  std::vector<double> ratios;
  const auto time = [](auto fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int round = 0; round < kRounds; ++round) {
    const double a = time([] {
      CC c;
      benchmark::DoNotOptimize(c.ParseFromString(Wire()));
    });
    const double b = time([&] { peer(peer_input); });
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("parse wire / %s: median time ratio %.3f (%d rounds A B, wire %zu bytes, %s %zu bytes)\n",
              peer_name, ratios[kRounds / 2], kRounds, Wire().size(), peer_name, peer_input.size());
}

}  // namespace
}  // namespace velantra::configs

int main(int argc, char** argv) {
  namespace c = velantra::configs;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string json;
  (void)google::protobuf::util::MessageToJsonString(c::BigConfig(), &json);
  c::SideBySide("json", json, [](const std::string& in) {
    c::CC out;
    benchmark::DoNotOptimize(google::protobuf::util::JsonStringToMessage(in, &out).ok());
  });
  std::string text;
  google::protobuf::TextFormat::PrintToString(c::BigConfig(), &text);
  c::SideBySide("text", text, [](const std::string& in) {
    c::CC out;
    benchmark::DoNotOptimize(google::protobuf::TextFormat::ParseFromString(in, &out));
  });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
