// Side by side through bench/paired.h (A B A B, median ratio): EC2
// DescribeInstanceStatus, DescribeSubnets and DescribeVolumes requests per
// second against one moto_server, through our client layer (one EC2Client
// shared by the row's threads) beside a boto3 loop (one client shared by as
// many threads of one python3 process), at the same concurrency and in the
// same run: one thread, where each side's own cost per request shows most,
// and kMaxThreads. boto3 seeds moto once before the turns (instances, a VPC
// with subnets, tagged volumes) and says how many of each moto lists; both
// sides check every reply against those counts. After the ratios, each row's
// latency (p50, p99 over every request of its turns) and CPU per request of
// the client's own process (moto's CPU is in neither). Both sides keep their
// connections; ours verifies moto's certificate through the connect-to
// list, boto3 reaches 127.0.0.1 with verification off (the certificate
// names the real host). Without moto_server or boto3 the rows say so and
// are skipped; a failed request on either side fails the run.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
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
constexpr int kSubnets = 4;  // in a VPC of their own, beside moto's default ones
constexpr int kVolumes = 6;
constexpr char kHost[] = "ec2.us-east-1.amazonaws.com";

// Set by either side when a request failed: the ratios are then void.
std::atomic<bool> g_failed{false};

// The calls timed; `word` names it to the boto3 loop.
enum class Call { kInstanceStatus, kSubnets, kVolumes };
struct CallInfo {
  Call call;
  const char* name;
  const char* word;
};
constexpr CallInfo kCalls[] = {
    {Call::kInstanceStatus, "DescribeInstanceStatus", "status"},
    {Call::kSubnets, "DescribeSubnets", "subnets"},
    {Call::kVolumes, "DescribeVolumes", "volumes"},
};

// Seeds moto, says "ready <instances> <subnets> <volumes>" (what moto then
// lists), then for each line "CALL N T" runs N requests over T threads and
// says "done" (or "failed <text>"); "stats CALL T" says "<p50 us> <p99 us>
// <cpu us per request>" over every request of that call and thread count.
constexpr char kBoto3Loop[] = R"PY(
import sys, time
from concurrent.futures import ThreadPoolExecutor
try:
    import boto3, urllib3
    from botocore.config import Config
except ImportError:
    print("missing", flush=True)
    sys.exit(3)
urllib3.disable_warnings()
port, max_threads = sys.argv[1], int(sys.argv[2])
instances, subnets, volumes = (int(a) for a in sys.argv[3:6])
ec2 = boto3.client("ec2", endpoint_url="https://127.0.0.1:" + port, region_name="us-east-1",
                   verify=False, aws_access_key_id="testing", aws_secret_access_key="testing",
                   config=Config(max_pool_connections=max_threads, retries={"max_attempts": 1}))
calls = {
    "status": lambda: len(ec2.describe_instance_status(IncludeAllInstances=True)["InstanceStatuses"]),
    "subnets": lambda: len(ec2.describe_subnets()["Subnets"]),
    "volumes": lambda: len(ec2.describe_volumes()["Volumes"]),
}
try:
    image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
    ec2.run_instances(ImageId=image, MinCount=instances, MaxCount=instances)
    vpc = ec2.create_vpc(CidrBlock="10.20.0.0/16")["Vpc"]["VpcId"]
    for i in range(subnets):
        ec2.create_subnet(VpcId=vpc, CidrBlock="10.20.%d.0/24" % i,
                          AvailabilityZone="us-east-1" + "abcd"[i % 4])
    for i in range(volumes):
        ec2.create_volume(AvailabilityZone="us-east-1a", Size=8 + i, VolumeType="gp3",
                          TagSpecifications=[{"ResourceType": "volume",
                                              "Tags": [{"Key": "bench", "Value": str(i)}]}])
    expected = {word: call() for word, call in calls.items()}
except Exception as e:
    print("failed " + str(e).replace("\n", " "), flush=True)
    sys.exit(1)
pools, samples, cpu = {}, {}, {}
def timed(word):
    start = time.perf_counter()
    count = calls[word]()
    return count, time.perf_counter() - start
print("ready %d %d %d" % (expected["status"], expected["subnets"], expected["volumes"]), flush=True)
for line in sys.stdin:
    try:
        words = line.split()
        if words[0] == "stats":
            lat = sorted(samples.get((words[1], int(words[2])), [0.0]))
            n = len(lat)
            print("%.1f %.1f %.1f" % (lat[n // 2] * 1e6, lat[min(n - 1, n * 99 // 100)] * 1e6,
                                      cpu.get((words[1], int(words[2])), 0.0) / n * 1e6),
                  flush=True)
            continue
        word, n, threads = words[0], int(words[1]), int(words[2])
        pool = pools.setdefault(threads, ThreadPoolExecutor(threads))
        cpu_start = time.process_time()
        results = list(pool.map(lambda _: timed(word), range(n)))
        key = (word, threads)
        cpu[key] = cpu.get(key, 0.0) + time.process_time() - cpu_start
        samples.setdefault(key, []).extend(t for _, t in results)
        wrong = [c for c, _ in results if c != expected[word]]
        print("failed count %s of %s" % (wrong[0], expected[word]) if wrong else "done", flush=True)
    except Exception as e:
        print("failed " + str(e).replace("\n", " "), flush=True)
)PY";

// Counts moto lists once seeded, as boto3 saw them.
struct Expected {
  size_t instances = 0;
  size_t subnets = 0;
  size_t volumes = 0;
  size_t Of(Call call) const {
    return call == Call::kInstanceStatus ? instances : call == Call::kSubnets ? subnets : volumes;
  }
};

// The boto3 loop in a python3 process of its own.
class Boto3Loop {
 public:
  Boto3Loop(int port, Expected* expected, std::string* why_not)
      : script_(WriteScript()),
        peer_({"python3", script_, std::to_string(port), std::to_string(kMaxThreads),
               std::to_string(kInstances), std::to_string(kSubnets),
               std::to_string(kVolumes)}) {
    const std::string line = peer_.ReadLine();
    if (line == "missing") {
      *why_not = "boto3 is not installed for python3";
    } else if (sscanf(line.c_str(), "ready %zu %zu %zu", &expected->instances,
                      &expected->subnets, &expected->volumes) != 3) {
      *why_not = "python3 with boto3 did not seed moto: " + line;
    } else if (expected->instances != size_t{kInstances} ||
               expected->subnets < size_t{kSubnets} || expected->volumes < size_t{kVolumes}) {
      *why_not = "moto lists fewer than were seeded: " + line;
    }
  }
  ~Boto3Loop() { unlink(script_.c_str()); }
  // False, with the reason printed once, when a batch failed.
  bool Run(const char* word, int n, int threads) {
    const std::string line = peer_.Ask(std::string(word) + " " + std::to_string(n) + " " +
                                       std::to_string(threads));
    if (line == "done") return true;
    if (!g_failed.exchange(true)) {
      fprintf(stderr, "aws_moto_bench: boto3 %s batch: %s\n", word, line.c_str());
    }
    return false;
  }
  // "<p50 us> <p99 us> <cpu us per request>" over the call's batches.
  std::string Stats(const char* word, int threads) {
    return peer_.Ask(std::string("stats ") + word + " " + std::to_string(threads));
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

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every request's latency and the process CPU of our side's batches of a row.
struct OurSamples {
  std::mutex mu;
  std::vector<double> latencies_s;
  double cpu_s = 0;
};

struct Rig {
  std::unique_ptr<Testing::HttpsTestServer> ca;
  std::unique_ptr<Testing::MotoServer> moto;
  std::unique_ptr<Boto3Loop> boto3;
  std::unique_ptr<EC2::EC2Client> ec2;
  Expected expected;
  std::map<std::pair<Call, int>, OurSamples> ours;  // by call and thread count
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
    rig->boto3 = std::make_unique<Boto3Loop>(rig->moto->port(), &rig->expected, &why_not);
    if (!why_not.empty()) why_not += "; moto's log ends: " + rig->moto->LastLogLine();
  }
  if (!why_not.empty()) {
    printf("EC2 against moto: skipped, %s\n", why_not.c_str());
    return nullptr;
  }
  FLAGS_curl_http_default_connect_to =
      std::string(kHost) + ":443:127.0.0.1:" + std::to_string(rig->moto->port());
  Client::ClientConfiguration config;
  config.caFile = rig->ca->ca_file();
  rig->ec2 = std::make_unique<EC2::EC2Client>(Auth::AWSCredentials("testing", "testing"), config);
  return rig;
}

// How many items one request listed, or the error.
bool OneRequest(const EC2::EC2Client& ec2, Call call, size_t* count, std::string* error) {
  auto check = [&](const auto& outcome, auto items) {
    if (!outcome.IsSuccess()) {
      *error = outcome.GetError().ToString();
      return false;
    }
    *count = (outcome.GetResult().*items).size();
    return true;
  };
  switch (call) {
    case Call::kInstanceStatus: {
      EC2::DescribeInstanceStatusRequest request;
      request.IncludeAllInstances = true;
      return check(ec2.DescribeInstanceStatus(request),
                   &EC2::DescribeInstanceStatusResult::InstanceStatuses);
    }
    case Call::kSubnets:
      return check(ec2.DescribeSubnets({}), &EC2::DescribeSubnetsResult::Subnets);
    case Call::kVolumes:
      return check(ec2.DescribeVolumes({}), &EC2::DescribeVolumesResult::Volumes);
  }
  return false;
}

void OursBatch(Rig* rig, Call call, int thread_count) {
  OurSamples& samples = rig->ours[{call, thread_count}];
  const size_t expected = rig->expected.Of(call);
  const double cpu_start = CpuSeconds();
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([rig, call, expected, &samples] {
      std::vector<double> latencies_s;
      for (int i = 0; i < kPerThread; ++i) {
        size_t count = 0;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = OneRequest(*rig->ec2, call, &count, &error);
        latencies_s.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if ((!ok || count != expected) && !g_failed.exchange(true)) {
          fprintf(stderr, "aws_moto_bench: our request: %s\n",
                  ok ? ("listed " + std::to_string(count) + " of " + std::to_string(expected))
                           .c_str()
                     : error.c_str());
        }
      }
      std::lock_guard<std::mutex> lock(samples.mu);
      samples.latencies_s.insert(samples.latencies_s.end(), latencies_s.begin(),
                                 latencies_s.end());
    });
  }
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(samples.mu);
  samples.cpu_s += CpuSeconds() - cpu_start;
}

// "<p50 us> <p99 us> <cpu us per request>", as the boto3 loop says it.
std::string OurStats(OurSamples& samples) {
  std::lock_guard<std::mutex> lock(samples.mu);
  std::vector<double> lat = samples.latencies_s;
  if (lat.empty()) lat.push_back(0);
  std::sort(lat.begin(), lat.end());
  const size_t n = lat.size();
  char line[128];
  snprintf(line, sizeof(line), "%.1f %.1f %.1f", lat[n / 2] * 1e6,
           lat[std::min(n - 1, n * 99 / 100)] * 1e6, samples.cpu_s / static_cast<double>(n) * 1e6);
  return line;
}

std::string RowName(const CallInfo& info, int threads) {
  return std::string(info.name) + " on moto, " + std::to_string(threads) +
         " thread(s) / boto3 loop";
}

// Registers the rows when moto and boto3 are there; they share one moto.
std::shared_ptr<Rig> RegisterRows() {
  auto rig = NewRig();
  if (!rig) return nullptr;
  for (const CallInfo& info : kCalls) {
    for (const int threads : {1, kMaxThreads}) {
      velantra::bench::RegisterPairing(
          RowName(info, threads), "request", [rig, info, threads] {
            const int64_t batch = int64_t{threads} * kPerThread;
            velantra::bench::Side ours = [rig, info, threads, batch] {
              OursBatch(rig.get(), info.call, threads);
              return batch;
            };
            velantra::bench::Side peer = [rig, info, threads, batch] {
              rig->boto3->Run(info.word, static_cast<int>(batch), threads);
              return batch;
            };
            return std::pair<velantra::bench::Side, velantra::bench::Side>{ours, peer};
          });
    }
  }
  return rig;
}

// Latency and CPU of the rows that ran (warm-up batches included).
void PrintLatencies(Rig* rig) {
  bool header = false;
  for (const CallInfo& info : kCalls) {
    for (const int threads : {1, kMaxThreads}) {
      auto it = rig->ours.find({info.call, threads});
      if (it == rig->ours.end()) continue;
      double ours[3] = {}, peer[3] = {};
      sscanf(OurStats(it->second).c_str(), "%lf %lf %lf", &ours[0], &ours[1], &ours[2]);
      const std::string peer_line = rig->boto3->Stats(info.word, threads);
      if (sscanf(peer_line.c_str(), "%lf %lf %lf", &peer[0], &peer[1], &peer[2]) != 3) {
        fprintf(stderr, "aws_moto_bench: boto3 stats: %s\n", peer_line.c_str());
        continue;
      }
      if (!header) {
        printf("\n%-58s %29s   %29s\n%-58s %9s %9s %9s   %9s %9s %9s\n", "latency, CPU (us)",
               "ours", "boto3", "", "p50", "p99", "cpu/req", "p50", "p99", "cpu/req");
        header = true;
      }
      printf("%-58s %9.0f %9.0f %9.0f   %9.0f %9.0f %9.0f\n", RowName(info, threads).c_str(),
             ours[0], ours[1], ours[2], peer[0], peer[1], peer[2]);
    }
  }
}

}  // namespace
}  // namespace Aws::Bench

int main(int argc, char** argv) {
  auto rig = Aws::Bench::RegisterRows();
  const int rc = velantra::bench::PairedMain(argc, argv);
  if (rig) Aws::Bench::PrintLatencies(rig.get());
  // moto and the python3 process end with the rig, before static teardown.
  velantra::bench::Pairings().clear();
  rig.reset();
  if (Aws::Bench::g_failed) {
    fprintf(stderr, "aws_moto_bench: a request failed; the ratios above are void\n");
    return 1;
  }
  return rc;
}
