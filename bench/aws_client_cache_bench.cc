// Side by side through bench/paired.h (A B A B, median ratio): the hit path
// of the AWS operations' per-region client cache (16 shards, each under a
// reader-writer spin lock) at 32 threads, beside one std::shared_mutex over
// one std::unordered_map holding the same clients.

#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glog/logging.h>

#include "paired.h"

#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::aws {
namespace {

constexpr int kThreads = 32;
constexpr int kLookupsPerThread = 20000;
const std::vector<std::string> kRegions = {"us-east-1", "us-east-2", "us-west-1",
                                           "us-west-2", "eu-west-1", "eu-central-1",
                                           "ap-southeast-1", "ap-northeast-1"};

class CacheOp : public AwsConnectorBaseOp {
 public:
  CacheOp(std::shared_ptr<const misc::BaseOp::Context> context,
          std::shared_ptr<ConnectorContext> connector_context)
      : AwsConnectorBaseOp(std::move(context), std::move(connector_context),
                           [](std::string) {}) {}
  using AwsConnectorBaseOp::GetEC2Client;
  void StartImpl() override { Finish(); }
};

// Runs `lookup(thread, i)` kLookupsPerThread times on each of kThreads
// threads; the number of lookups.
template <typename Lookup>
int64_t RunThreads(const Lookup& lookup) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&lookup, t] {
      for (int i = 0; i < kLookupsPerThread; ++i) {
        benchmark::DoNotOptimize(lookup(t, i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return int64_t{kThreads} * kLookupsPerThread;
}

std::pair<bench::Side, bench::Side> CachePairing() {
  auto creds = std::make_shared<AwsCredentials>();
  creds->set_access_key_id("AKIDBENCH");
  creds->set_secret_access_key("bench-secret");
  auto context = std::make_shared<AwsConnectorContext>(
      "", -1, 1, std::make_shared<thread::ManualRunner>(), std::move(creds), "", 0, "", "",
      false, false);
  auto op_context = std::make_shared<misc::BaseOp::Context>();
  op_context->mem_tracer_component = "AwsClientCacheBench";
  // One operation per thread, as operations of one connection would be.
  auto ops = std::make_shared<std::vector<std::shared_ptr<CacheOp>>>();
  for (int t = 0; t < kThreads; ++t) ops->push_back(std::make_shared<CacheOp>(op_context, context));
  using Map = std::unordered_map<std::string, std::shared_ptr<Aws::EC2::EC2Client>>;
  auto baseline = std::make_shared<Map>();
  for (const auto& region : kRegions) (*baseline)[region] = ops->front()->GetEC2Client(region);
  auto mutex = std::make_shared<std::shared_mutex>();

  bench::Side ours = [context, ops] {
    return RunThreads([&ops](int t, int i) {
      return (*ops)[t]->GetEC2Client(kRegions[(t + i) % kRegions.size()]).get();
    });
  };
  bench::Side peer = [baseline, mutex] {
    return RunThreads([&baseline, &mutex](int t, int i) {
      std::shared_lock<std::shared_mutex> lock(*mutex);
      auto it = baseline->find(kRegions[(t + i) % kRegions.size()]);
      std::shared_ptr<Aws::EC2::EC2Client> client = it->second;
      return client.get();
    });
  };
  return {std::move(ours), std::move(peer)};
}

VELANTRA_PAIRING("AWS client cache hit at 32 threads / shared_mutex + unordered_map",
                 "lookup", [] {
                   // The cache logs each miss; the turns only hit.
                   FLAGS_minloglevel = 1;
                   return CachePairing();
                 });

}  // namespace
}  // namespace velantra::kavix::cloud::aws

VELANTRA_PAIRED_MAIN();
