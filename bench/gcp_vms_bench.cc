// Side by side through bench/paired.h (A B A B, median ratio), against the
// GCP stand-in on loopback with 200 ms injected on every request: the
// deletion of a cluster's 30 VMs by BatchDeleteVMInstancesOp (one listing,
// then per VM the address DELETE, the protection POST and the instance
// DELETE, 3 VMs at a time), beside three bash lanes of curl sending the
// same chains one VM after another (about 10 chains per lane).

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "gcp_bench_state.h"
#include "paired.h"

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/batch_delete_vm_instances_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp {
namespace {

constexpr char kZone[] = "us-east1-b";
constexpr int kVms = 30;

void SeedCluster(testing::GcpDiskFamily* family) {
  for (int i = 0; i < kVms; ++i) {
    testing::GcpDiskFamily::Instance vm;
    vm.project = testing::GcpTestEnv::kProject;
    vm.zone = kZone;
    vm.name = "c1-vm-" + std::to_string(i);
    vm.deletion_protection = true;
    family->SetInstance(vm);
  }
}

std::pair<bench::Side, bench::Side> DeletionPairing() {
  auto state = bench_gcp::NewState();
  bench_gcp::LogIn(state);
  auto& stand_in = state->env->stand_in();
  testing::GcpStandIn::Fault latency;
  latency.status = 200;
  latency.count = -1;
  latency.delay_msecs = 200;
  latency.path_prefix = "/compute/";
  stand_in.AddFault(latency);
  auto info = std::make_shared<CloudClusterInfo>();
  info->set_name("c1");
  info->mutable_provider_cluster_info()->mutable_gcp_cluster_info()->set_availability_zone(kZone);
  info->mutable_provider_cluster_info()->mutable_gcp_cluster_info()->set_region("us-east1");
  bench::Side ours = [state, info] {
    SeedCluster(&state->env->stand_in().disks());
    BatchDeleteVMInstancesOp::Params p;
    p.op_context = state->env->NewOpContext(state->runner);
    p.connector_context = state->context;
    p.progress_reporter = [](std::string) {};
    p.cluster_info = info.get();
    auto op = std::make_shared<BatchDeleteVMInstancesOp>(std::move(p));
    testing::Waiter<bool> done;
    state->runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
    bool ok = false;
    done.Wait(&ok);
    if (op->error() != 0 || !state->env->stand_in().disks().InstanceNames().empty()) abort();
    return int64_t{kVms};
  };
  const std::string dir = state->env->account().dir();
  const std::string config = dir + "/curl-common.cfg";
  std::ofstream(config) << bench_gcp::CurlCommonConfig(state);
  const std::string base = "https://compute.googleapis.com/compute/v1/projects/" +
                           std::string(testing::GcpTestEnv::kProject);
  const std::string script = dir + "/lanes.sh";
  {
    std::ofstream out(script);
    out << "set -e\nc() { curl --config '" << config << "' -o /dev/null \"$@\"; }\n"
        << "lane() {\n  for ((i = $1; i < " << kVms << "; i += 3)); do\n"
        << "    c -X DELETE '" << base << "/regions/us-east1/addresses/'c1-vm-$i\n"
        << "    c -X POST -H 'Content-Length: 0' '" << base << "/zones/" << kZone
        << "/instances/'c1-vm-$i'/setDeletionProtection?deletionProtection=false'\n"
        << "    c -X DELETE '" << base << "/zones/" << kZone << "/instances/'c1-vm-$i\n"
        << "  done\n}\nlane 0 & lane 1 & lane 2 & wait\n";
  }
  bench::Side peer = [state, script] {
    SeedCluster(&state->env->stand_in().disks());
    if (std::system(("bash '" + script + "'").c_str()) != 0) abort();
    if (!state->env->stand_in().disks().InstanceNames().empty()) abort();
    return int64_t{kVms};
  };
  return {ours, peer};
}

VELANTRA_PAIRING("30 VM deletions at 200 ms, 3 at a time / 3 curl lanes of the same chains",
                 "VM", [] { return DeletionPairing(); });

}  // namespace
}  // namespace velantra::kavix::cloud::gcp

VELANTRA_PAIRED_MAIN();
