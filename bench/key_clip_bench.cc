// Redaction of key data for a tenant session, strict mode: a cluster
// configuration of about 1 MiB and a users record of 10,000 users spread
// over 10 tenants, each cut down to one tenant's share per call.
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <string>

#include "configs/cluster_config.pb.h"
#include "ivra/base/users.pb.h"
#include "open_util/base/proto_testing.h"
#include "tolvane/server/key_data_obfuscator.h"

namespace velantra::bench {
namespace {

using tolvane::server::KeyDataObfuscator;

constexpr int kTenants = 10;

// Wraps at kTenants, so 3 and 13 both give "tenant3/", and callers can pass i + 1 for the
// neighbouring tenant without a range check.
std::string Tenant(int i) { return "tenant" + std::to_string(i % kTenants) + "/"; }

// Mostly cluster-wide records (nodes, disks), the rest tenant-scoped lists,
// grown with disks until it serialises to at least 1 MiB.
const std::string& ClusterConfigData() {
  // Built on the first call and kept for the life of the process. The benchmark evaluates it as an
  // argument of Clip, so the building stays outside the timed loop.
  static const std::string* data = [] {
    configs::ClusterConfigProto config;
    config.set_cluster_id(11);
    config.set_cluster_incarnation_id(22);
    config.set_cluster_name("bench");
    config.set_multi_tenancy_enabled(true);
    for (int i = 0; i < 100; ++i) {
      auto* node = config.add_node_vec();
      node->set_id(i + 1);
      node->set_ip("10.1.0." + std::to_string(i + 1));
    }
    for (int i = 0; i < 400; ++i) {
      auto* pool = config.add_view_pool_vec();
      pool->set_name("pool" + std::to_string(i));
      pool->set_id(i);
      pool->add_tenant_id_vec(Tenant(i));
      // Gives the clipper pools with two owners. Pool 42, for example, belongs to tenant2 and also
      // to tenant3, so it is in the measured tenant's share although its first owner is another.
      if (i % 7 == 0) pool->add_tenant_id_vec(Tenant(i + 1));
      auto* network = config.add_cluster_network_vec();
      network->set_tenant_id(Tenant(i));
      network->set_vlan_name("vlan" + std::to_string(i));
      auto* remote = config.add_remote_cluster_vec();
      remote->set_cluster_id(1000 + i);
      remote->set_tenant_id(Tenant(i));
      config.add_zone_vec()->set_tenant_id(Tenant(i));
    }
    // Runs before the disk loop, so whatever it adds counts towards the size measured there. Disks
    // added afterwards have just the fields set in the loop.
    proto_testing::FillRequired(&config);
    // The size is checked before each disk is added, so the result passes 1,048,576 bytes by less
    // than one disk record.
    for (int i = 0; config.ByteSizeLong() < (1u << 20); ++i) {
      auto* disk = config.add_disk_vec();
      disk->set_id(i);
      disk->set_tier("SSD");
      disk->set_max_capacity_bytes(int64_t{1} << 40);
      // Stays within the node ids 1 to 100 given out above: disk 250 lands on node 51.
      disk->set_current_node_id(i % 100 + 1);
      disk->set_serial_number("SERIAL-" + std::to_string(1000000 + i));
      disk->set_location("/dev/disk/by-id/bench-" + std::to_string(i));
    }
    return new std::string(config.SerializeAsString());
  }();
  return *data;
}

// 10,000 users with their secrets, groups shared by some tenants, roles.
const std::string& UsersData() {
  static const std::string* data = [] {
    ivra::UsersProto users;
    for (int i = 0; i < 10000; ++i) {
      auto* user = users.add_user_vec();
      user->set_username("user" + std::to_string(i));
      user->set_domain("LOCAL");
      user->set_created_time_msecs(1700000000000 + i);
      user->set_tenant_id(Tenant(i));
      user->set_email_address("user" + std::to_string(i) + "@example.test");
      user->set_sid("S-1-5-21-" + std::to_string(i));
      user->set_password("PASSWORD-HASH-" + std::to_string(i));
      user->add_role_vec("Viewer");
      auto* key = user->add_user_api_keys();
      key->set_id("key" + std::to_string(i));
      key->set_hashed_key(std::string(44, 'h'));
      key->set_name("api");
      user->mutable_mfa_info()->add_totp_keys()->set_secret_key(std::string(20, 's'));
      user->mutable_s3_portal_account_info()->set_secret_access_key(std::string(40, 'k'));
    }
    for (int i = 0; i < 200; ++i) {
      auto* group = users.add_group_vec();
      group->set_name("group" + std::to_string(i));
      group->set_domain("LOCAL");
      group->set_tenant_id(Tenant(i));
      // Indexes divisible by 5 end in 0 or 5, so sharing happens between tenants 0 and 1 and
      // between 5 and 6. The measured tenant3 has its 20 own groups and no shared ones.
      if (i % 5 == 0) group->add_tenant_id_vec(Tenant(i + 1));
      // Group 3 lists user60 to user79, two users from each of the ten tenants, so a group kept
      // for one tenant still names users of the others. The 200 groups together cover user0 to
      // user3999.
      for (int u = 0; u < 20; ++u) group->add_user_vec("user" + std::to_string(i * 20 + u));
      auto* role = users.add_custom_role_vec();
      role->set_name("role" + std::to_string(i));
      role->set_created_time_msecs(1);
      role->set_tenant_id(Tenant(i));
      role->add_privilege_vec("kViewRead");
    }
    proto_testing::FillRequired(&users);
    return new std::string(users.SerializeAsString());
  }();
  return *data;
}

void Clip(benchmark::State& state, const std::string& key, const std::string& full) {
  // Puts the flags changed below back on return, so one benchmark's settings do not carry over to
  // the next.
  gflags::FlagSaver saver;
  FLAGS_minloglevel = 2;  // One INFO line per call would swamp the figures.
  FLAGS_enable_key_data_obfuscation = true;
  FLAGS_is_key_data_obfuscation_permissive = false;
  size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The call shortens the string in place, so each iteration needs the full data again;
    // otherwise later rounds would measure input that is already clipped. The copy is made with
    // the timer paused.
    std::string data = full;
    state.ResumeTiming();
    KeyDataObfuscator::MaybeClipKeyData(key, &data, "tenant3/");
    kept = data.size();
    benchmark::DoNotOptimize(data);
  }
  // An empty result would otherwise show up as a very fast run.
  if (kept == 0) return state.SkipWithError("nothing kept: the fixture did not parse");
  state.counters["input_bytes"] = static_cast<double>(full.size());
  state.counters["kept_bytes"] = static_cast<double>(kept);
  state.SetItemsProcessed(state.iterations());
  // Throughput is counted on the input size, not on what was kept, since the whole record is what
  // each call is given.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(full.size()));
}

void BM_ClipClusterConfig1MiB(benchmark::State& state) {
  Clip(state, "cluster_config", ClusterConfigData());
}
BENCHMARK(BM_ClipClusterConfig1MiB)->Unit(benchmark::kMicrosecond);

void BM_ClipUsers10k(benchmark::State& state) { Clip(state, "ivra_users", UsersData()); }
BENCHMARK(BM_ClipUsers10k)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velantra::bench

BENCHMARK_MAIN();
