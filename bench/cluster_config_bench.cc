// Index build time of the cluster configuration view per generated record
// size (24 disks a node, 1000 VLANs, 100 view pools), and the record's
// bytes beside it.
#include <memory>

#include <benchmark/benchmark.h>

#include "configs/cluster_config.h"
#include "configs/cluster_record_generator_testing.h"

namespace {

using velantra::configs::ClusterConfig;
using velantra::configs::ClusterConfigProto;

void BM_BuildIndexes(benchmark::State& state) {
  auto record = std::make_shared<const ClusterConfigProto>(velantra::configs::testing::GenerateRecord(
      {.num_nodes = static_cast<int>(state.range(0)), .num_vlans = 1000, .num_view_pools = 100,
       .num_vips = 8}));
  for (auto _ : state) {
    ClusterConfig config("cluster_config", record, 1);
    benchmark::DoNotOptimize(config.disk_id_map().size());
  }
  state.counters["record_bytes"] = static_cast<double>(record->ByteSizeLong());
}
BENCHMARK(BM_BuildIndexes)->Arg(4)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
