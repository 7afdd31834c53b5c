// Cluster template generation for 4, 64 and 256 VMs: time and peak memory
// of one generation, bytes per VM, and the VM count past which the template
// outgrows a 51 200-byte template body; side by side (bench/paired.h, A B A
// B, median ratio) with `jq -c .` writing the same document.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gflags/gflags.h>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"
#include "open_util/thread/test_runner.h"

// Measures how long GenerateClusterTemplateOp takes, how much memory it adds and how large its
// output is for invented clusters of several sizes. Static initialization registers the pairings
// when jq is found; main then prints the one-off figures, runs the pairings and deletes the
// scratch directory. Generation goes through one shared Generator, which drives the op on the
// calling thread, and the files live in one directory named after the process id.
DECLARE_int32(minloglevel);

namespace velantra::kavix::cloud::aws {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kBodyLimitBytes = 51200;

CloudClusterInfo Cluster(int num_vms) {
  CloudClusterInfo c;
  c.set_name("bench");
  c.set_num_vms(num_vms);
  std::string ips;
  for (int i = 0; i < num_vms; ++i) {
    ips += (i ? "," : "") + std::string("10.0.") + std::to_string(i / 250) + "." +
           std::to_string(4 + i % 250);
  }
  c.set_vm_ip_addresses(ips);
  AWSCloudClusterInfo* a = c.mutable_provider_cluster_info()->mutable_aws_cluster_info();
  a->set_instance_type("m5.2xlarge");
  a->set_ami_id("ami-0123456789abcdef0");
  a->set_vpn_subnet_id("subnet-0a1b2c3d");
  a->set_security_group_id("sg-0a1b2c3d");
  a->set_ssd_type("gp2");
  a->set_ssd_capacity_gb(512);
  a->set_num_hdds_per_vm(3);
  a->set_hdd_capacity_gb(2048);
  a->set_availability_zone("us-west-2a");
  a->set_vm_prefix("bench");
  a->set_iam_resources_prefix("bench");
  auto* tag = a->add_tags();
  tag->set_key("owner");
  tag->set_value("bench");
  return c;
}

// Runs the generation on a manual runner of its own.
class Generator {
 public:
  explicit Generator(const fs::path& dir) : dir_(dir) {
    auto context = std::make_shared<misc::BaseOp::Context>();
    context->runner = runner_;
    context->mem_tracer_component = "AwsTemplateBench";
    context_ = context;
    auto creds = std::make_shared<AwsCredentials>();
    creds->set_subscription_type(kAWSCommercial);
    creds->set_access_key_id("AKIDBENCH");
    creds->set_secret_access_key("bench-secret");
    connector_context_ = std::make_shared<AwsConnectorContext>(
        "", -1, 1, std::make_shared<thread::ManualRunner>(), std::move(creds), "", 3128, "", "",
        false, false);
    // The temporary stream closes at the end of this statement, so the source template is written
    // out before the flag names it.
    std::ofstream((dir_ / "source.json").string())
        << R"({"Resources":{},"Outputs":{"InstanceId":{"Value":{"Fn::Join":[":",[]]}}}})";
    FLAGS_velantra_aws_src_cloud_formation_template_file_path = (dir_ / "source.json").string();
  }

  // The template of `cluster` into `path`; false when the op failed.
  bool Generate(const CloudClusterInfo& cluster, const std::string& path) {
    GenerateClusterTemplateOp::Params p;
    p.context = context_;
    p.connector_context = connector_context_;
    p.progress_reporter = [](std::string) {};
    p.cloud_cluster_info = &cluster;
    p.cf_template_file_path = path;
    p.add_instance_profile = true;
    auto op = std::make_shared<GenerateClusterTemplateOp>(std::move(p));
    bool done = false;
    op->Start([&done] { done = true; }, true);
    // The op's closures on this runner run inside RunReady, on this thread. When it reports none
    // run and done is still false, the loop ends and the result is false instead of a hang.
    while (!done && runner_->RunReady() > 0) {
    }
    return done && op->error() == base::ErrorProto::kNoError;
  }

 private:
  fs::path dir_;
  std::shared_ptr<thread::ManualRunner> runner_ = std::make_shared<thread::ManualRunner>();
  std::shared_ptr<const misc::BaseOp::Context> context_;
  std::shared_ptr<AwsConnectorContext> connector_context_;
};

int64_t StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // Callers include the colon in the field, so what remains starts with blanks, which stoll
    // skips, stopping at the unit: "VmRSS:   2048 kB" gives 2048. A field that is not found gives
    // -1.
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  }
  return -1;
}

fs::path BenchDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("aws_template_bench_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

Generator& SharedGenerator() {
  static Generator* g = new Generator(BenchDir());
  return *g;
}

// One-off figures: peak resident growth of a generation (the kernel's
// high-water mark reset first), bytes per VM, and the crossing point.
void PrintFigures() {
  Generator& g = SharedGenerator();
  const std::string path = (BenchDir() / "figures.json").string();
  std::printf("%-8s %12s %14s %12s\n", "VMs", "bytes", "bytes per VM", "peak KiB");
  for (const int n : {4, 64, 256}) {
    const CloudClusterInfo cluster = Cluster(n);
    // The order matters: the cluster is already built, the mark restarts from the current resident
    // size, and only then is that size read. With 40000 before and a later peak of 43000 the table
    // shows 3000.
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = StatusKb("VmRSS:");
    if (!g.Generate(cluster, path)) {
      std::printf("generation of %d VMs failed\n", n);
      continue;
    }
    const int64_t peak = StatusKb("VmHWM:");
    const auto bytes = static_cast<int64_t>(fs::file_size(path));
    std::printf("%-8d %12ld %14ld %12ld\n", n, static_cast<long>(bytes),
                static_cast<long>(bytes / n), static_cast<long>(peak - before));
  }
  // A scan from 1 upwards finds the smallest count over the limit, with exactly 51200 bytes still
  // within it. No crossing point is printed if a generation fails first or if 1024 VMs still fit.
  for (int n = 1; n <= 1024; ++n) {
    if (!g.Generate(Cluster(n), path)) break;
    if (static_cast<int64_t>(fs::file_size(path)) > kBodyLimitBytes) {
      std::printf("the template passes %ld bytes at %d VMs\n", static_cast<long>(kBodyLimitBytes),
                  n);
      break;
    }
  }
  std::fflush(stdout);
}

std::pair<bench::Side, bench::Side> Make(int num_vms) {
  auto cluster = std::make_shared<CloudClusterInfo>(Cluster(num_vms));
  const std::string ours_out = (BenchDir() / ("ours_" + std::to_string(num_vms))).string();
  const std::string peer_in = (BenchDir() / ("peer_in_" + std::to_string(num_vms))).string();
  const std::string peer_out = (BenchDir() / ("peer_out_" + std::to_string(num_vms))).string();
  // Both sides work from the same cluster. jq's input is written once here, outside the turns;
  // without it the peer has nothing to read, so a failure ends the process.
  if (!SharedGenerator().Generate(*cluster, peer_in)) {
    std::fprintf(stderr, "the template of %d VMs could not be generated\n", num_vms);
    std::exit(1);
  }
  bench::Side ours = [cluster, ours_out] {
    return SharedGenerator().Generate(*cluster, ours_out) ? int64_t{1} : int64_t{0};
  };
  bench::Side peer = [peer_in, peer_out] {
    return bench::Spawn({"jq", "-c", ".", peer_in}, peer_out) == 0 ? int64_t{1} : int64_t{0};
  };
  return {ours, peer};
}

// Runs before main, so the log level is already set when the figures are printed. Without jq only
// the pairings are left out; main still prints the figures.
const bool kFigures = [] {
  FLAGS_minloglevel = 2;
  if (std::system("command -v jq >/dev/null 2>&1") != 0) {
    std::printf("jq not installed: no side-by-side runs\n");
    return false;
  }
  for (const int n : {4, 64, 256}) {
    bench::RegisterPairing("template of " + std::to_string(n) + " VMs vs jq -c .", "template",
                           [n] { return Make(n); });
  }
  return true;
}();

}  // namespace
}  // namespace velantra::kavix::cloud::aws

int main(int argc, char** argv) {
  velantra::kavix::cloud::aws::PrintFigures();
  const int rc = velantra::bench::PairedMain(argc, argv);
  // Comes last because the turns read and write files in this directory.
  std::filesystem::remove_all(velantra::kavix::cloud::aws::BenchDir());
  return rc;
}
