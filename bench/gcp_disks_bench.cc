// Side by side through bench/paired.h (A B A B, median ratio), against the
// GCP stand-in on loopback:
// - a listing of 5000 disks in pages of 500 by ListDisksOp, beside a shell
//   loop of curl and jq following the same page tokens;
// - one VM read by FetchVMInfoOp of a VM with 24 disks, 20 ms of latency
//   injected per GET, at most 3 disk reads in flight, beside curl of the
//   instance and then curl --parallel --parallel-max 3 of the 24 disks.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gcp_bench_state.h"
#include "paired.h"

#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_disks_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp {
namespace {

constexpr char kZone[] = "us-east1-b";

using bench_gcp::State;

// The benchmark state, logged in, with the curl options in a file.
struct DiskState {
  std::shared_ptr<State> gcp;
  std::string curl_options;
};

// Login comes before the options file is written, because the curl configuration contains the
// access token the context holds at that moment.
std::shared_ptr<DiskState> NewState() {
  auto state = std::make_shared<DiskState>();
  state->gcp = bench_gcp::NewState();
  bench_gcp::LogIn(state->gcp);
  const std::string config = state->gcp->env->account().dir() + "/curl-common.cfg";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file.
  std::ofstream(config) << bench_gcp::CurlCommonConfig(state->gcp);
  // The quotes are for the shell that later runs the command; they protect spaces in the path, but
  // the path must not contain a single quote itself.
  state->curl_options = "--config '" + config + "'";
  return state;
}

testing::GcpDiskFamily::Disk SeedDisk(testing::GcpDiskFamily* family, const std::string& name) {
  testing::GcpDiskFamily::Disk d;
  d.project = testing::GcpTestEnv::kProject;
  d.location = kZone;
  d.name = name;
  family->SetDisk(d);
  return d;
}

std::string ProjectUrl() {
  return "https://compute.googleapis.com/compute/v1/projects/" +
         std::string(testing::GcpTestEnv::kProject);
}

// Runs one op from start to finish. It fills in the parameters common to both ops, starts the op
// on the runner and blocks the calling thread, so it must not be called from the runner itself. A
// failed op aborts the program, so it can't pass as a fast result.
template <typename Op>
void RunOp(const std::shared_ptr<DiskState>& state, typename Op::Params p) {
  p.op_context = state->gcp->env->NewOpContext(state->gcp->runner);
  p.connector_context = state->gcp->context;
  p.progress_reporter = [](std::string) {};
  auto op = std::make_shared<Op>(std::move(p));
  testing::Waiter<bool> done;
  state->gcp->runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
  bool ok = false;
  done.Wait(&ok);
  // Read only after Wait, when the op has reported that it is done.
  if (op->error() != 0) abort();
}

// 5000 disks in pages of 500 make ten requests one after another, since each page token comes from
// the page before.
std::pair<bench::Side, bench::Side> ListingPairing() {
  constexpr int kDisks = 5000;
  auto state = NewState();
  auto& family = state->gcp->env->stand_in().disks();
  for (int i = 0; i < kDisks; ++i) SeedDisk(&family, "disk-" + std::to_string(i));
  family.set_page_size(500);
  bench::Side ours = [state] {
    ListDisksOp::Params p;
    p.zone = kZone;
    p.collect_disk_sizes = true;
    RunOp<ListDisksOp>(state, std::move(p));
    return int64_t{kDisks};
  };
  const std::string script = state->gcp->env->account().dir() + "/pages.sh";
  // The loop adds up the items of each page, 500, 1000 and so on to 5000, and ends when jq prints
  // nothing for a missing nextPageToken. The first page has no token; that failing test does not
  // trigger set -e, because it is not the last command of its && list. The closing comparison sets
  // the exit status, so a short listing makes the peer abort.
  std::ofstream(script) << "set -e\nbase='" << ProjectUrl() << "/zones/" << kZone
                        << "/disks'\ntok=''\nn=0\nwhile :; do\n  url=\"$base\"\n"
                        << "  [ -n \"$tok\" ] && url=\"$base?pageToken=$tok\"\n"
                        << "  out=$(curl " << state->curl_options << " \"$url\")\n"
                        << "  n=$((n + $(printf '%s' \"$out\" | jq '.items | length')))\n"
                        << "  tok=$(printf '%s' \"$out\" | jq -r '.nextPageToken // empty')\n"
                        << "  [ -z \"$tok\" ] && break\ndone\n[ \"$n\" = " << kDisks << " ]\n";
  bench::Side peer = [script] {
    if (std::system(("bash '" + script + "'").c_str()) != 0) abort();
    return int64_t{kDisks};
  };
  return {ours, peer};
}

// Both sides fetch the instance first and the disks afterwards. With three reads in flight, 24
// disks take eight rounds, so at 20 ms each the delays alone add up to about 180 ms: 20 for the
// instance and 160 for the disks.
std::pair<bench::Side, bench::Side> VmReadPairing() {
  constexpr int kDisks = 24;
  auto state = NewState();
  auto& family = state->gcp->env->stand_in().disks();
  testing::GcpDiskFamily::Instance vm;
  vm.project = testing::GcpTestEnv::kProject;
  vm.zone = kZone;
  vm.name = "vm-24";
  std::vector<std::string> disk_urls;
  for (int i = 0; i < kDisks; ++i) {
    const auto d = SeedDisk(&family, "vm-24-disk-" + std::to_string(i));
    // The URL attached to the VM is also the one curl fetches, so both sides read the same disks.
    const std::string url = testing::GcpDiskFamily::DiskUrl("compute.googleapis.com", d);
    vm.disks.push_back({"dev-" + std::to_string(i), url});
    disk_urls.push_back(url);
  }
  // Called after the loop, when vm holds its complete disk list.
  family.SetInstance(vm);
  testing::GcpStandIn::Fault latency;
  latency.method = "GET";
  latency.status = 200;
  latency.count = -1;
  latency.delay_msecs = 20;
  state->gcp->env->stand_in().AddFault(latency);
  bench::Side ours = [state] {
    FetchVMInfoOp::Params p;
    p.zone = kZone;
    p.instance_name = "vm-24";
    // A new result object for each run, so nothing carries over from the previous one.
    p.result = std::make_shared<GcpConnectorInterface::FetchVMInfoResult>();
    RunOp<FetchVMInfoOp>(state, std::move(p));
    // The unit is a whole VM read, not a single request, and the peer counts the same way.
    return int64_t{1};
  };
  const std::string disks = state->gcp->env->account().dir() + "/disks.cfg";
  {
    std::ofstream out(disks);
    out << "parallel\nparallel-max = 3\n";
    for (const auto& url : disk_urls) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  // The && starts the disk reads only after the instance read has succeeded. The second curl gets
  // two config files, the common options and the URL list with its limit of three.
  const std::string command = "curl " + state->curl_options + " -o /dev/null '" + ProjectUrl() +
                              "/zones/" + kZone + "/instances/vm-24' && curl " +
                              state->curl_options + " --config '" + disks + "'";
  bench::Side peer = [command] {
    // A nonzero status from either curl aborts, as a failed op does on the other side.
    if (std::system(command.c_str()) != 0) abort();
    return int64_t{1};
  };
  return {ours, peer};
}

VELANTRA_PAIRING("5000 disks in pages of 500 by ListDisksOp / curl + jq following the pages",
                 "disk", [] { return ListingPairing(); });
VELANTRA_PAIRING("VM read with 24 disks at 20 ms, 3 in flight / curl --parallel-max 3", "VM read",
                 [] { return VmReadPairing(); });

}  // namespace
}  // namespace velantra::kavix::cloud::gcp

VELANTRA_PAIRED_MAIN();
