// The instance listing over 1000 instances seeded into moto with boto3
// (asked for in pages of 100; moto counts a page in reservations, and the
// seed makes four, so it answers in one): ours (the client layer's DescribeInstances pages, each
// instance turned into the connector's record as the instance listing does)
// beside `aws ec2 describe-instances --endpoint-url` on the same moto, in
// turns through bench/paired.h (A B A B, median ratio). After the ratio,
// each side's CPU and peak memory per listing and our XML read rate. The
// CLI's start-up is part of its turn: that is what a caller of it pays.
// Without moto_server, boto3 or the aws CLI the row says so and is skipped.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>

#include "paired.h"

#include "kavix/cloud/connectors/aws/ops/fetch_instances_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "kavix/cloud/connectors/aws/sdk/moto_server_testing.h"
#include "util/net/curl/curl_http_client_interface.h"

// Brings up a local moto server, fills it with instances and times two ways of listing them
// against each other. Setup runs in order, and the first failing step leaves a reason that is
// printed in place of the pairing. One rig holds the servers, the client and the CLI command, and
// both sides of the pairing share it. A failed listing only marks the rig, so the run goes on and
// the mark becomes the exit code at the end. The usage figures come from separate single listings
// made after the paired run.
DECLARE_int32(minloglevel);

namespace Aws::Bench {
namespace {

constexpr int kInstances = 1000;
// Goes to both sides, as MaxResults for ours and as --page-size for the CLI.
constexpr int kPageSize = 100;
constexpr char kHost[] = "ec2.us-east-1.amazonaws.com";

// Takes the port and the instance count as arguments. With 1000 the loop launches 250 at a time, n
// going 1000, 750, 500, 250, 0. The caller looks for the printed words: "ready" comes only after
// the last launch, "missing" when an import fails.
constexpr char kSeed[] = R"PY(
import sys
try:
    import boto3, urllib3
except ImportError:
    print("missing"); sys.exit(3)
urllib3.disable_warnings()
ec2 = boto3.client("ec2", endpoint_url="https://127.0.0.1:" + sys.argv[1], region_name="us-east-1",
                   verify=False, aws_access_key_id="testing", aws_secret_access_key="testing")
image = ec2.describe_images(Owners=["amazon"])["Images"][0]["ImageId"]
n = int(sys.argv[2])
while n > 0:
    k = min(n, 250)
    ec2.run_instances(ImageId=image, MinCount=k, MaxCount=k, InstanceType="m5.xlarge",
                      TagSpecifications=[{"ResourceType": "instance",
                                          "Tags": [{"Key": "Name", "Value": "bench"}]}])
    n -= k
print("ready")
)PY";

struct Usage {
  double cpu_s = 0;
  long max_rss_kib = 0;
};

// Adds user and system time, with microseconds turned into fractions of a second. Peak memory is a
// high-water mark, so unlike CPU time it cannot be had as the difference of two readings.
Usage Of(int who) {
  rusage u{};
  getrusage(who, &u);
  return {static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
              static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
          u.ru_maxrss};
}

// Members are destroyed in reverse order, so the client goes before moto, and moto before the
// server whose certificate files it was given.
struct Rig {
  std::unique_ptr<Testing::HttpsTestServer> ca;
  std::unique_ptr<Testing::MotoServer> moto;
  std::unique_ptr<EC2::EC2Client> ec2;
  std::string cli_command;
  int64_t listings = 0;
  int pages = 0;  // of the last listing
  // Once set it stays set, which also limits the error output to the first failure.
  bool failed = false;
};

// One whole listing through our layer; the instances kept.
int64_t OursListing(Rig* rig) {
  velantra::kavix::cloud::aws::AwsConnectorInterface::FetchInstancesParams params;
  params.region = "us-east-1";
  int64_t kept = 0;
  std::string token;
  rig->pages = 0;
  do {
    ++rig->pages;
    EC2::DescribeInstancesRequest request;
    request.MaxResults = kPageSize;
    // Empty on the first request; afterwards the token of the page before.
    request.NextToken = token;
    const auto page = rig->ec2->DescribeInstances(request);
    if (!page.IsSuccess()) {
      if (!rig->failed) fprintf(stderr, "ours: %s\n", page.GetError().GetMessage().c_str());
      rig->failed = true;
      // Returns the full count even though the listing broke off. The flag set above is what voids
      // the result.
      return kInstances;
    }
    for (const auto& r : page.GetResult().Reservations) {
      for (const auto& i : r.Instances) {
        // Adds 1 for an instance that converts to a record and 0 for one that yields none.
        kept += velantra::kavix::cloud::aws::FetchInstancesOp::ToInstance(i, params).has_value();
      }
    }
    token = page.GetResult().NextToken;
  } while (!token.empty());
  // Catches a short or overfull listing, which would otherwise be timed as if it were complete
  // work.
  if (kept != kInstances && !rig->failed) {
    fprintf(stderr, "ours: %ld instances, not %d\n", static_cast<long>(kept), kInstances);
    rig->failed = true;
  }
  ++rig->listings;
  return kept;
}

int64_t PeerListing(Rig* rig) {
  // Blocks until the shell ends. The value is a raw wait status, so on Linux an exit code of 1 is
  // printed as 256.
  const int status = std::system(rig->cli_command.c_str());
  if (status != 0 && !rig->failed) {
    fprintf(stderr, "aws CLI: status %d\n", status);
    rig->failed = true;
  }
  // The CLI's output is discarded, so this count is assumed from a zero status, not measured.
  return kInstances;
}

// Returns null after printing the reason when a step fails. Later steps run only while why_not is
// empty.
std::shared_ptr<Rig> NewRig() {
  FLAGS_minloglevel = 2;
  auto rig = std::make_shared<Rig>();
  std::string why_not;
  int status = 0;
  Testing::RunCommand("command -v aws >/dev/null 2>&1", &status);
  if (status != 0) why_not = "the aws CLI is not installed";
  if (why_not.empty()) {
    // Needed here for its CA file and key, which moto is started with; its handler just returns a
    // default reply.
    rig->ca = std::make_unique<Testing::HttpsTestServer>(
        std::vector<std::string>{kHost},
        [](const Testing::ServedRequest&) { return Testing::ServedReply{}; });
    const std::string key_file = Testing::TempPath("aws_fetch_instances_bench_key.pem");
    rig->ca->WriteKeyFile(key_file);
    rig->moto = std::make_unique<Testing::MotoServer>(rig->ca->ca_file(), key_file, &why_not);
    if (why_not.empty() && !rig->moto->WaitReady()) why_not = "moto_server did not come up";
    // Runs after the wait for readiness, and also when moto failed to start, so the key does not
    // stay on disk.
    unlink(key_file.c_str());
  }
  if (why_not.empty()) {
    const std::string script = Testing::TempPath("aws_fetch_instances_seed.py");
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before python3 opens it.
    std::ofstream(script) << kSeed;
    const std::string out = Testing::RunCommand(
        "python3 " + script + " " + std::to_string(rig->moto->port()) + " " +
            std::to_string(kInstances) + " 2>&1",
        &status);
    unlink(script.c_str());
    if (status != 0 || out.find("ready") == std::string::npos) {
      why_not = out.find("missing") != std::string::npos ? "boto3 is not installed"
                                                          : "seeding moto failed: " + out;
    }
  }
  if (!why_not.empty()) {
    printf("instance listing against moto: skipped, %s\n", why_not.c_str());
    return nullptr;
  }
  // Sends connections meant for port 443 of the EC2 host name to moto's local port, while the
  // client keeps using the real host name.
  FLAGS_curl_http_default_connect_to =
      std::string(kHost) + ":443:127.0.0.1:" + std::to_string(rig->moto->port());
  Client::ClientConfiguration config;
  config.caFile = rig->ca->ca_file();
  rig->ec2 = std::make_unique<EC2::EC2Client>(Auth::AWSCredentials("testing", "testing"), config);
  rig->cli_command =
      "AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing AWS_DEFAULT_REGION=us-east-1 "
      "AWS_CA_BUNDLE=" + rig->ca->ca_file() +
      " aws ec2 describe-instances --endpoint-url https://127.0.0.1:" +
      std::to_string(rig->moto->port()) +
      " --no-verify-ssl --page-size " + std::to_string(kPageSize) +
      " --output json >/dev/null 2>&1";
  return rig;
}

std::shared_ptr<Rig> Register() {
  auto rig = NewRig();
  if (!rig) return rig;
  // The lambdas hold shared references to the rig, so it lives as long as the registered pairing
  // does.
  velantra::bench::RegisterPairing(
      "EC2 instance listing, 1000 instances (ours vs aws CLI)", "instance", [rig] {
        velantra::bench::Side ours = [rig] { return OursListing(rig.get()); };
        velantra::bench::Side peer = [rig] { return PeerListing(rig.get()); };
        return std::pair<velantra::bench::Side, velantra::bench::Side>{ours, peer};
      });
  return rig;
}

// CPU and peak memory of one listing on each side, measured apart.
void PrintUsage(Rig* rig) {
  const Usage self0 = Of(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  OursListing(rig);
  const double ours_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Usage self1 = Of(RUSAGE_SELF);
  // Read after our listing, just before the CLI runs. Child usage counts only children already
  // waited for, so a moto process still running is not in it.
  const Usage kids0 = Of(RUSAGE_CHILDREN);
  const auto t1 = std::chrono::steady_clock::now();
  PeerListing(rig);
  const double peer_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  const Usage kids1 = Of(RUSAGE_CHILDREN);
  // One page's body, read alone, for the XML rate.
  std::string body;
  {
    // Fetched once up front, so the parse loop below measures no network time.
    const auto reply =
        rig->ec2->MakeQueryRequest("Action=DescribeInstances&Version=2016-11-15&MaxResults=100");
    if (reply.IsSuccess()) body = reply.GetResult().body;
  }
  double mb_per_s = 0;
  size_t listed = 0;
  if (!body.empty()) {
    EC2::DescribeInstancesResult first;
    std::string why;
    if (EC2::ParseDescribeInstances(body, &first, &why)) {
      for (const auto& r : first.Reservations) listed += r.Instances.size();
    }
    const int rounds = 50;
    const auto p0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      // A fresh result each round keeps instances from piling up across rounds.
      EC2::DescribeInstancesResult result;
      std::string error;
      EC2::ParseDescribeInstances(body, &result, &error);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
    // For example, a 1,000,000-byte body read 50 times in 0.5 s gives 100 MB/s. With no body the
    // rate stays 0.
    mb_per_s = static_cast<double>(body.size()) * rounds / s / 1e6;
  }
  printf("\none listing (%d pages on our side): ours %.3f s wall, %.3f s CPU, peak RSS %ld KiB (process); "
         "aws CLI %.3f s wall, %.3f s CPU, peak RSS %ld KiB (largest child)\n",
         rig->pages, ours_s, self1.cpu_s - self0.cpu_s, self1.max_rss_kib, peer_s, kids1.cpu_s - kids0.cpu_s,
         kids1.max_rss_kib);
  printf("DescribeInstances XML read: %.1f MB/s over a %zu-byte page of %zu instances\n", mb_per_s,
         body.size(), listed);
}

}  // namespace
}  // namespace Aws::Bench

// The usage listings run before the failure flag is read, because they can set it too. Clearing
// the pairings drops the references their lambdas hold, so that the reset can then destroy the rig
// and its servers before main returns. A skipped setup leaves the rig null, and the paired run's
// own code is returned.
int main(int argc, char** argv) {
  auto rig = Aws::Bench::Register();
  const int rc = velantra::bench::PairedMain(argc, argv);
  if (rig) Aws::Bench::PrintUsage(rig.get());
  const bool failed = rig && rig->failed;
  velantra::bench::Pairings().clear();
  rig.reset();
  if (failed) {
    fprintf(stderr, "aws_fetch_instances_bench: a listing failed; the ratio is void\n");
    return 1;
  }
  return rc;
}
