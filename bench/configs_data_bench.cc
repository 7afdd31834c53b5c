// The cluster status that the status wait decodes every 20 s, at 256 nodes
// x 24 disks (pretty-printed, several MB): our reader (the wait's read, and
// the full read with the configuration decoded) beside protobuf's JSON
// reader into the record, with a bare jsoncpp parse as the floor; A B A B,
// five rounds each, median ratios printed. Then the wrapper's construction
// over a record of 256 nodes x 24 disks, 64 VLANs and 1,000 storage
// domains: time and allocations; and the storage domain view's build
// (the vault x cloud-domain join) over 1,000 storage domains and 50 vaults.
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <google/protobuf/util/json_util.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "configs/cluster_record_generator_testing.h"
#include "configs/data/cluster_config.h"
#include "kavix/server/common/status.h"
#include "util/utils/json_record.h"

#include "allocation_counter.h"

namespace velantra::bench {
namespace {

using configs::ClusterConfigProto;

ClusterConfigProto Record() {
  return configs::testing::GenerateRecord(
      {.num_nodes = 256, .disks_per_node = 24, .num_vlans = 64, .num_view_pools = 1000});
}

const std::string& StatusText() {
  static const std::string text = [] {
    ClusterConfigProto record = Record();
    auto [config, err] = configs::data::NewClusterConfig(&record, 12);
    CHECK(!err) << err.text();
    kavix::server::common::ClusterStatusResp status;
    status.cluster_id = 1;
    status.is_service_state_synced = true;
    status.cluster_config = config->ToJson().first;
    for (int n = 1; n <= 256; ++n) {
      kavix::server::common::NodeStatusResp node;
      node.node_id = n;
      node.node_ips = {"10.0.0." + std::to_string(n % 250)};
      node.service_status.push_back({"marvend", {100, 200}});
      status.node_status.push_back(node);
    }
    return status.ToJson().first.toStyledString();
  }();
  return text;
}

// The same record in protobuf's own JSON form (its maps are objects, where
// the configuration form writes them as lists of entries).
const std::string& ProtoJson() {
  static const std::string text = [] {
    std::string out;
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = true;
    CHECK(google::protobuf::util::MessageToJsonString(Record(), &out, options).ok());
    return out;
  }();
  return text;
}

double Millis(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void WaitRead() {
  Json::Value v;
  CHECK(utils::json_record::ParseJsonText(StatusText(), &v, nullptr));
  benchmark::DoNotOptimize(kavix::server::common::ReadServiceStateSynced(v).first);
}

void FullRead() {
  Json::Value v;
  CHECK(utils::json_record::ParseJsonText(StatusText(), &v, nullptr));
  kavix::server::common::ClusterStatusResp status;
  CHECK(status.FromJson(v).ok());
}

void ProtobufRead() {
  ClusterConfigProto record;
  const auto s = google::protobuf::util::JsonStringToMessage(ProtoJson(), &record);
  CHECK(s.ok()) << s.ToString();
}

void BareParse() {
  Json::Value v;
  CHECK(utils::json_record::ParseJsonText(StatusText(), &v, nullptr));
}

void SideBySide() {
  std::printf("status text: %.1f MB, configuration record JSON: %.1f MB\n", StatusText().size() / 1e6,
              ProtoJson().size() / 1e6);
  const std::vector<std::pair<const char*, void (*)()>> ours = {{"wait read", WaitRead}, {"full read", FullRead}};
  for (const auto& [name, run] : ours) {
    std::vector<double> a, b, floor;
    for (int round = 0; round < 5; ++round) {
      a.push_back(Millis(run));
      b.push_back(Millis(ProtobufRead));
      floor.push_back(Millis(BareParse));
    }
    std::printf("%s: ours %.1f ms, protobuf JsonStringToMessage %.1f ms, bare jsoncpp parse %.1f ms; "
                "median ratio ours/protobuf %.2f, ours/parse %.2f\n",
                name, Median(a), Median(b), Median(floor), Median(a) / Median(b), Median(a) / Median(floor));
  }
}

// Times `build` over a fresh copy of `base` each round (the copy and the
// result's release untimed) and counts its allocations.
template <typename Build>
void TimeBuild(benchmark::State& state, const ClusterConfigProto& base, Build build) {
  int64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClusterConfigProto record = base;
    const int64_t before = g_allocations.load();
    state.ResumeTiming();
    auto built = build(&record);
    benchmark::DoNotOptimize(built.get());
    state.PauseTiming();
    allocations = g_allocations.load() - before;
    built.reset();
    state.ResumeTiming();
  }
  state.counters["allocations"] = static_cast<double>(allocations);
}

void BM_NewClusterConfig(benchmark::State& state) {
  TimeBuild(state, Record(), [](ClusterConfigProto* record) {
    return configs::data::NewClusterConfig(record, 1).first;
  });
}
BENCHMARK(BM_NewClusterConfig)->Unit(benchmark::kMillisecond);

// The storage domain view's build: 1,000 storage domains, 50 vaults of 20
// cloud domains each; every domain uses one and gains the vault's tenants.
void BM_ViewPoolesBuild(benchmark::State& state) {
  ClusterConfigProto base;
  for (int v = 0; v < 50; ++v) {
    auto* vault = base.add_vault_vec();
    for (int d = 0; d < 20; ++d) vault->add_cloud_domain_vec()->set_domain_id(v * 20 + d);
    for (int t = 0; t < 3; ++t) vault->add_tenant_id_vec("tenant" + std::to_string((v + t) % 40) + "/");
  }
  for (int i = 0; i < 1000; ++i) {
    auto* pool = base.add_view_pool_vec();
    pool->set_id(i + 1);
    pool->set_name("sd" + std::to_string(i));
    pool->set_cluster_partition_id(i % 4);
    pool->set_cloud_domain_id(i);
    pool->add_tenant_id_vec("tenant" + std::to_string(i % 40) + "/");
  }
  TimeBuild(state, base, [](ClusterConfigProto* record) { return configs::data::NewViewPoolesConfig(record); });
}
BENCHMARK(BM_ViewPoolesBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  FLAGS_minloglevel = 2;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  velantra::bench::SideBySide();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
