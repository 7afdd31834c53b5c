// Side by side through bench/paired.h (A B A B, median ratio):
// DescribeInstanceStatus requests per second against one moto_server,
// through our client layer (one EC2Client shared by the row's threads)
// beside a boto3 loop (one client shared by as many threads of one python3
// process), at the same concurrency and in the same run: one thread, where
// each side's own cost per request shows most, and kMaxThreads. moto holds
// kInstances instances, seeded once before the turns. Both sides keep their
// connections; ours verifies moto's certificate through the connect-to
// list, boto3 reaches 127.0.0.1 with verification off (the certificate
// names the real host). Without moto_server or boto3 the rows say so and
// are skipped; a failed request on either side fails the run.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gflags/gflags.h>

#include "paired.h"
#include "peer_spawn.h"

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "kavix/cloud/connectors/aws/sdk/moto_server_testing.h"
#include "util/net/curl/curl_http_client_interface.h"

DECLARE_int32(minloglevel);

namespace Aws::Bench {
namespace {

constexpr int kMaxThreads = 8;
constexpr int kPerThread = 10;  // requests per thread in one batch
constexpr int kInstances = 20;
constexpr char kHost[] = "ec2.us-east-1.amazonaws.com";

// Set by either side when a request failed: the ratios are then void.
std::atomic<bool> g_failed{false};

// Seeds moto, says "ready", then for each line "N T" runs N requests over T
// threads and says "done" (or "failed <text>").
constexpr char kBoto3Loop[] = R"PY(
import sys
from concurrent.futures import ThreadPoolExecutor
try:
    import boto3, urllib3
    from botocore.config import Config
except ImportError:
    print("missing", flush=True)
    sys.exit(3)
urllib3.disable_warnings()
port, max_threads, instances = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ec2 = boto3.client("ec2", endpoint_url="https://127.0.0.1:" + port, region_name="us-east-1",
                   verify=False, aws_access_key_id="testing", aws_secret_access_key="testing",
                   config=Config(max_pool_connections=max_threads, retries={"max_attempts": 1}))
try:
    image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
    ec2.run_instances(ImageId=image, MinCount=instances, MaxCount=instances)
except Exception as e:
    print("failed " + str(e).replace("\n", " "), flush=True)
    sys.exit(1)
pools = {}
def one(_):
    return len(ec2.describe_instance_status(IncludeAllInstances=True)["InstanceStatuses"])
print("ready", flush=True)
for line in sys.stdin:
    try:
        n, threads = (int(word) for word in line.split())
        pool = pools.setdefault(threads, ThreadPoolExecutor(threads))
        counts = list(pool.map(one, range(n)))
        print("done" if all(c == instances for c in counts) else "failed count %s" % counts[0],
              flush=True)
    except Exception as e:
        print("failed " + str(e).replace("\n", " "), flush=True)
)PY";

// The boto3 loop in a python3 process of its own.
class Boto3Loop {
 public:
  Boto3Loop(int port, std::string* why_not)
      : script_(WriteScript()),
        peer_({"python3", script_, std::to_string(port), std::to_string(kMaxThreads),
               std::to_string(kInstances)}) {
    const std::string line = peer_.ReadLine();
    if (line == "missing") {
      *why_not = "boto3 is not installed for python3";
    } else if (line != "ready") {
      *why_not = "python3 with boto3 did not seed moto: " + line;
    }
  }
  ~Boto3Loop() { unlink(script_.c_str()); }
  // False, with the reason printed once, when a batch failed.
  bool Run(int n, int threads) {
    const std::string line = peer_.Ask(std::to_string(n) + " " + std::to_string(threads));
    if (line == "done") return true;
    if (!g_failed.exchange(true)) {
      fprintf(stderr, "aws_moto_bench: boto3 batch: %s\n", line.c_str());
    }
    return false;
  }

 private:
  static std::string WriteScript() {
    const std::string path = Testing::TempPath("aws_moto_bench_boto3.py");
    std::ofstream(path) << kBoto3Loop;
    return path;
  }

  std::string script_;
  velantra::bench::PipedPeer peer_;
};

struct Rig {
  std::unique_ptr<Testing::HttpsTestServer> ca;
  std::unique_ptr<Testing::MotoServer> moto;
  std::unique_ptr<Boto3Loop> boto3;
  std::unique_ptr<EC2::EC2Client> ec2;
};

// Null, with the reason printed, when moto or boto3 is missing.
std::shared_ptr<Rig> NewRig() {
  FLAGS_minloglevel = 2;
  auto rig = std::make_shared<Rig>();
  // Only its certificate and key are used: moto serves them.
  rig->ca = std::make_unique<Testing::HttpsTestServer>(
      std::vector<std::string>{kHost},
      [](const Testing::ServedRequest&) { return Testing::ServedReply{}; });
  const std::string key_file = Testing::TempPath("aws_moto_bench_key.pem");
  rig->ca->WriteKeyFile(key_file);
  std::string why_not;
  rig->moto = std::make_unique<Testing::MotoServer>(rig->ca->ca_file(), key_file, &why_not);
  if (why_not.empty() && !rig->moto->WaitReady()) {
    why_not = "moto_server did not come up: " + rig->moto->LastLogLine();
  }
  unlink(key_file.c_str());
  if (why_not.empty()) {
    rig->boto3 = std::make_unique<Boto3Loop>(rig->moto->port(), &why_not);
    if (!why_not.empty()) why_not += "; moto's log ends: " + rig->moto->LastLogLine();
  }
  if (!why_not.empty()) {
    printf("DescribeInstanceStatus against moto: skipped, %s\n", why_not.c_str());
    return nullptr;
  }
  FLAGS_curl_http_default_connect_to =
      std::string(kHost) + ":443:127.0.0.1:" + std::to_string(rig->moto->port());
  Client::ClientConfiguration config;
  config.caFile = rig->ca->ca_file();
  rig->ec2 = std::make_unique<EC2::EC2Client>(Auth::AWSCredentials("testing", "testing"), config);
  return rig;
}

void OursBatch(Rig* rig, int thread_count) {
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([rig] {
      EC2::DescribeInstanceStatusRequest request;
      request.IncludeAllInstances = true;
      for (int i = 0; i < kPerThread; ++i) {
        const auto outcome = rig->ec2->DescribeInstanceStatus(request);
        const bool ok = outcome.IsSuccess() &&
                        outcome.GetResult().InstanceStatuses.size() == size_t{kInstances};
        if (!ok && !g_failed.exchange(true)) {
          fprintf(stderr, "aws_moto_bench: our request: %s\n",
                  outcome.IsSuccess() ? "wrong instance count"
                                      : outcome.GetError().ToString().c_str());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}

// Registers the rows when moto and boto3 are there; they share one moto.
void RegisterRows() {
  auto rig = NewRig();
  if (!rig) return;
  for (const int threads : {1, kMaxThreads}) {
    velantra::bench::RegisterPairing(
        "DescribeInstanceStatus on moto, " + std::to_string(threads) + " thread(s) / boto3 loop",
        "request", [rig, threads] {
          const int64_t batch = int64_t{threads} * kPerThread;
          velantra::bench::Side ours = [rig, threads, batch] {
            OursBatch(rig.get(), threads);
            return batch;
          };
          velantra::bench::Side peer = [rig, threads, batch] {
            rig->boto3->Run(static_cast<int>(batch), threads);
            return batch;
          };
          return std::pair<velantra::bench::Side, velantra::bench::Side>{ours, peer};
        });
  }
}

}  // namespace
}  // namespace Aws::Bench

int main(int argc, char** argv) {
  Aws::Bench::RegisterRows();
  const int rc = velantra::bench::PairedMain(argc, argv);
  // moto and the python3 process end with the rig, before static teardown.
  velantra::bench::Pairings().clear();
  if (Aws::Bench::g_failed) {
    fprintf(stderr, "aws_moto_bench: a request failed; the ratios above are void\n");
    return 1;
  }
  return rc;
}
