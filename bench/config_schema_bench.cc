// The cluster configuration record at a large cluster's size (1,000 nodes
// with 24 disks each, 100 VLANs, 500 routes, 50 view pools): wire parse and
// serialize, size, initialisation check, copy and merge, on the heap and on
// an arena; and the wire format side by side with protobuf's JSON and text
// converters. The full record adds 50 vaults, 20 peer clusters, 10 key
// servers, 20 directory domains and 1,000 operation states, and is also
// measured with the partial parse readers use and in JSON.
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

// Built once, on the first call, by the initialiser of a function-local static, which C++ makes
// thread-safe. The object is never deleted, so the reference stays valid until the process ends
// and no large teardown runs at exit. The benchmarks share this one record and must treat it as
// read-only.
const CC& BigConfig() {
  static const CC* const kConfig = [] {
    auto* c = new CC;
    c->set_cluster_id(1);
    c->set_cluster_incarnation_id(2);
    c->set_cluster_name("bench");
    // Disks name their tier by string, so the two names used in the disk loop below have to appear
    // in this list.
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
        // Ids stay unique while a node has at most 100 disks: node 1 owns 100 to 123, node 2 owns
        // 200 to 223. The serial number is made from the same value.
        disk->set_id(n * 100 + d);
        // The first four disks of a node are PCIeSSD and the other 20 SATA-HDD, so the record
        // holds 4,000 of one and 20,000 of the other.
        disk->set_tier(d < 4 ? "PCIeSSD" : "SATA-HDD");
        disk->set_current_node_id(n);
        // The operand is widened to int64_t before the shift, because shifting a plain 32-bit int
        // by 40 is undefined. The result is 16 TiB, of which 15 TiB is set as usable.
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
      // Tag 0 yields intf_group1.0, the group that the static routes below name.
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
      // Pool ids run from 1 to 50; the cloud domains in FullConfig refer to ids 1 to 4.
      vp->set_id(p + 1);
      vp->set_cluster_partition_id(1);
      vp->mutable_storage_policy()->mutable_ec_info()->set_num_data_stripes(4);
      vp->add_client_subnet_whitelist()->set_ip("10.0.0.0");
    }
    return c;
  }();
  return *kConfig;
}

// Extends a copy of BigConfig, so the two records agree on nodes, disks, VLANs, routes and pools,
// and a change to BigConfig also changes the full figures. It has the same build-once, never-freed
// lifetime.
const CC& FullConfig() {
  static const CC* const kConfig = [] {
    // The copy is deep, so the additions below leave the shared BigConfig record untouched.
    auto* c = new CC(BigConfig());
    for (int v = 0; v < 50; ++v) {
      auto* vault = c->add_vault_vec();
      vault->set_id(v + 1);
      vault->set_name("vault" + std::to_string(v));
      vault->set_type(CC::Vault::kS3);
      vault->set_global_uuid("uuid-" + std::to_string(v));
      auto* cloud = vault->mutable_config()->mutable_cloud_vault_config();
      cloud->set_name("bucket" + std::to_string(v));
      cloud->mutable_credentials()->set_type(CC::CloudCredentials::kAmazon);
      cloud->mutable_credentials()->mutable_amazon()->set_access_key_id("AKIA" + std::to_string(v));
      cloud->mutable_credentials()->mutable_amazon()->set_encrypted_secret_access_key(
          std::string(48, 'k'));
      cloud->mutable_cloud_properties()->mutable_amazon_properties()->set_tier_type(
          CC::Vault::CloudProperties::AmazonProperties::kAmazonS3Standard);
      auto* enc = vault->mutable_encryption_config();
      enc->set_encrypted_data_encryption_key(std::string(64, 'd'));
      // Maps the vaults onto key server ids 1 to 10, the ids created further down: vault index 0
      // uses 1, index 9 uses 10 and index 10 uses 1 again. Changing the number of key servers
      // means changing this modulus too.
      enc->set_kms_server_id(v % 10 + 1);
      for (int d = 0; d < 4; ++d) {
        auto* domain = vault->add_cloud_domain_vec();
        // Unique while a vault has at most ten domains: vault index 3 gets 30 to 33.
        domain->set_domain_id(v * 10 + d);
        domain->set_view_pool_id(d + 1);
        domain->set_domain_namespace("ns" + std::to_string(d));
      }
    }
    for (int r = 0; r < 20; ++r) {
      auto* peer = c->add_remote_cluster_vec();
      peer->set_name("peer" + std::to_string(r));
      // Peer ids start at 1000 and so stay clear of this cluster's own id, 1.
      peer->set_cluster_id(1000 + r);
      for (int e = 0; e < 3; ++e) {
        peer->add_proxy_endpt_vec()->set_ip("10.9." + std::to_string(r) + "." + std::to_string(e));
      }
      for (int p = 1; p <= 10; ++p) {
        // Indexing the map inserts a default entry for a new key and returns a reference to it, so
        // the setters below fill the entry in place. Key 1 holds pool id 101, key 10 holds 110.
        auto& pool = (*peer->mutable_view_pool_map())[p];
        pool.set_view_pool_id(p + 100);
        pool.set_view_pool_name("remote-pool" + std::to_string(p));
      }
    }
    for (int k = 1; k <= 10; ++k) {
      auto* kms = c->add_kms_server_vec();
      kms->set_id(k);
      kms->set_type(CC::KMSConfig::kAwsKMS);
      kms->set_version(1);
      kms->set_name("kms" + std::to_string(k));
      kms->mutable_aws()->mutable_amazon()->set_region("us-west-2");
      kms->mutable_aws()->set_cmk_arn("arn:aws:kms:us-west-2:1:key/" + std::to_string(k));
    }
    auto* ad = c->mutable_active_directory_config();
    ad->set_enabled(true);
    for (int a = 0; a < 20; ++a) {
      auto* provider = ad->add_provider_vec();
      provider->set_id(a + 1);
      provider->set_domain_name("DOM" + std::to_string(a));
      provider->set_kerberos_server_name("kdc" + std::to_string(a));
      provider->set_dns_domain_name("dom" + std::to_string(a) + ".example");
      // The explicit length is required: built from the bare literal, the string would stop at the
      // first NUL byte and come out empty.
      provider->mutable_root_sid()->set_identifier_authority(std::string("\0\0\0\0\0\5", 6));
      for (int s = 0; s < 4; ++s) provider->mutable_root_sid()->add_sub_authority(21 + s);
      auto& dcs = (*provider->mutable_preferred_dc_map())["site"];
      dcs.add_server_vec("dc1.dom" + std::to_string(a) + ".example");
    }
    for (int o = 0; o < 1000; ++o) {
      // The map key and the id inside the entry are the same string. Keys are distinct, so the map
      // ends up with 1,000 entries.
      auto& op = (*c->mutable_operation_state_map())["op-" + std::to_string(o)];
      op.set_id("op-" + std::to_string(o));
      op.set_type(CC::OperationState::kUpgrade);
      op.set_status(CC::OperationState::kSuccess);
      op.set_percentage_completion(100);
      auto* event = op.add_events();
      event->set_message("done");
      event->set_timestamp(o);
    }
    return c;
  }();
  return *kConfig;
}

// Serialized once and kept for the process, as input to the full parse benchmarks and as the byte
// count behind the full throughput figures.
const std::string& FullWire() {
  static const std::string* const kWire = new std::string(FullConfig().SerializeAsString());
  return *kWire;
}

const std::string& Wire() {
  static const std::string* const kWire = new std::string(BigConfig().SerializeAsString());
  return *kWire;
}

// The message is created and destroyed inside the loop, so the time includes allocating and
// freeing its submessages as well as decoding.
void BM_ParseHeap(benchmark::State& state) {
  for (auto _ : state) {
    CC c;
    benchmark::DoNotOptimize(c.ParseFromString(Wire()));
  }
  // Bytes per iteration times iterations, from which the library derives bytes per second. The
  // serialize benchmarks use the same wire size, so their rates compare directly with parsing.
  state.SetBytesProcessed(state.iterations() * Wire().size());
}
BENCHMARK(BM_ParseHeap)->Unit(benchmark::kMillisecond);

// The arena owns the message and releases it as a whole when the iteration ends, so the message
// must not be deleted. Creating and releasing the arena is part of the measured time.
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
  // Kept outside the loop because clear() normally retains the capacity: later iterations write
  // into memory already obtained, and the figure reflects encoding rather than string growth.
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(BigConfig().SerializeToString(&out));
  }
  state.SetBytesProcessed(state.iterations() * Wire().size());
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

// ByteSizeLong walks the whole message on each call instead of returning a remembered total, so
// each iteration does the full work.
void BM_ByteSizeLong(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BigConfig().ByteSizeLong());
}
BENCHMARK(BM_ByteSizeLong)->Unit(benchmark::kMicrosecond);

// A complete record is the slow case, since the check can stop early only when it finds a required
// field missing.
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
    // The source is not on this arena, so the contents are copied deeply into it.
    c->CopyFrom(BigConfig());
    benchmark::DoNotOptimize(c->node_vec_size());
  }
}
BENCHMARK(BM_CopyArena)->Unit(benchmark::kMillisecond);

// The target starts empty, so the merge only adds and never combines with existing entries.
// BM_FullMerge covers a populated target.
void BM_Merge(benchmark::State& state) {
  for (auto _ : state) {
    CC c;
    c.MergeFrom(BigConfig());
    benchmark::DoNotOptimize(c.disk_vec_size());
  }
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond);

void BM_FullParseHeap(benchmark::State& state) {
  for (auto _ : state) {
    CC c;
    benchmark::DoNotOptimize(c.ParseFromString(FullWire()));
  }
  state.SetBytesProcessed(state.iterations() * FullWire().size());
}
BENCHMARK(BM_FullParseHeap)->Unit(benchmark::kMillisecond);

// What readers do: parse without the required-field check.
void BM_FullParsePartialHeap(benchmark::State& state) {
  for (auto _ : state) {
    CC c;
    // Apart from the required-field check this does the same work as BM_FullParseHeap, so the gap
    // between the two is the cost of that check.
    benchmark::DoNotOptimize(c.ParsePartialFromString(FullWire()));
  }
  state.SetBytesProcessed(state.iterations() * FullWire().size());
}
BENCHMARK(BM_FullParsePartialHeap)->Unit(benchmark::kMillisecond);

void BM_FullParseArena(benchmark::State& state) {
  for (auto _ : state) {
    google::protobuf::Arena arena;
    CC* c = google::protobuf::Arena::CreateMessage<CC>(&arena);
    benchmark::DoNotOptimize(c->ParseFromString(FullWire()));
  }
  state.SetBytesProcessed(state.iterations() * FullWire().size());
}
BENCHMARK(BM_FullParseArena)->Unit(benchmark::kMillisecond);

void BM_FullSerialize(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(FullConfig().SerializeToString(&out));
  }
  state.SetBytesProcessed(state.iterations() * FullWire().size());
}
BENCHMARK(BM_FullSerialize)->Unit(benchmark::kMillisecond);

void BM_FullIsInitialized(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FullConfig().IsInitialized());
}
BENCHMARK(BM_FullIsInitialized)->Unit(benchmark::kMicrosecond);

void BM_FullCopyHeap(benchmark::State& state) {
  for (auto _ : state) {
    CC c;
    // Default construction followed by CopyFrom, where BM_CopyHeap uses the copy constructor.
    c.CopyFrom(FullConfig());
    benchmark::DoNotOptimize(c.vault_vec_size());
  }
}
BENCHMARK(BM_FullCopyHeap)->Unit(benchmark::kMillisecond);

void BM_FullCopyArena(benchmark::State& state) {
  for (auto _ : state) {
    google::protobuf::Arena arena;
    CC* c = google::protobuf::Arena::CreateMessage<CC>(&arena);
    c->CopyFrom(FullConfig());
    benchmark::DoNotOptimize(c->vault_vec_size());
  }
}
BENCHMARK(BM_FullCopyArena)->Unit(benchmark::kMillisecond);

// The target already holds the base record, and copying it is part of the measured time;
// BM_CopyHeap shows that share. Repeated fields append, giving 2,000 nodes and 48,000 disks, while
// map entries merge by key, leaving 1,000 operation states.
void BM_FullMerge(benchmark::State& state) {
  for (auto _ : state) {
    CC c(BigConfig());
    c.MergeFrom(FullConfig());
    benchmark::DoNotOptimize(c.operation_state_map_size());
  }
}
BENCHMARK(BM_FullMerge)->Unit(benchmark::kMillisecond);

void BM_FullToJson(benchmark::State& state) {
  std::string json;
  for (auto _ : state) {
    json.clear();
    benchmark::DoNotOptimize(google::protobuf::util::MessageToJsonString(FullConfig(), &json).ok());
  }
}
BENCHMARK(BM_FullToJson)->Unit(benchmark::kMillisecond);

void BM_FullFromJson(benchmark::State& state) {
  // The JSON is produced before the loop, so only reading it back is timed.
  std::string json;
  (void)google::protobuf::util::MessageToJsonString(FullConfig(), &json);
  for (auto _ : state) {
    CC c;
    benchmark::DoNotOptimize(google::protobuf::util::JsonStringToMessage(json, &c).ok());
  }
}
BENCHMARK(BM_FullFromJson)->Unit(benchmark::kMillisecond);

// Wire parse against a peer converter, A B A B over five rounds; prints the
// median of the per-round time ratios ours / peer.
template <typename Peer>
void SideBySide(const char* peer_name, const std::string& peer_input, Peer peer) {
  // Odd, so that after sorting, index kRounds / 2 (2 of 0 to 4) is the true middle ratio.
  constexpr int kRounds = 5;
  std::vector<double> ratios;
  // Returns seconds from the monotonic clock, which adjustments to the system time do not disturb.
  const auto time = [](auto fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Each round times both sides back to back, so a slow drift in machine speed affects them alike
  // and largely cancels in the ratio.
  for (int round = 0; round < kRounds; ++round) {
    const double a = time([] {
      CC c;
      benchmark::DoNotOptimize(c.ParseFromString(Wire()));
    });
    // The peer callable must build and destroy its own output message, as the wire side does, or
    // the two times would cover different work.
    const double b = time([&] { peer(peer_input); });
    // Below 1 means the wire parse was faster: 20 ms against 100 ms gives 0.2.
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("parse wire / %s: median time ratio %.3f (%d rounds A B, wire %zu bytes, %s %zu bytes)\n",
              peer_name, ratios[kRounds / 2], kRounds, Wire().size(), peer_name, peer_input.size());
}

}  // namespace
}  // namespace velantra::configs

// The side-by-side comparisons are not registered benchmarks, so they run on each accepted start,
// ahead of the registered ones and whatever the benchmark filter selects.
int main(int argc, char** argv) {
  namespace c = velantra::configs;
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left is an error; returning here avoids
  // building the large record first.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string json;
  (void)google::protobuf::util::MessageToJsonString(c::BigConfig(), &json);
  c::SideBySide("json", json, [](const std::string& in) {
    c::CC out;
    benchmark::DoNotOptimize(google::protobuf::util::JsonStringToMessage(in, &out).ok());
  });
  std::string text;
  // Same record as the JSON comparison, so both ratios share one wire baseline.
  google::protobuf::TextFormat::PrintToString(c::BigConfig(), &text);
  c::SideBySide("text", text, [](const std::string& in) {
    c::CC out;
    benchmark::DoNotOptimize(google::protobuf::TextFormat::ParseFromString(in, &out));
  });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
