// The attribute stage of the volume description asks one volume at a time:
// its time is bounded below by N x the round trip. 200 volumes against the
// AWS stand-in with 20 ms added to every DescribeVolumeAttribute answer;
// reported: ms per volume and its ratio to the 20 ms floor.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <gflags/gflags.h>

#include "kavix/cloud/connectors/aws/ops/describe_volumes_op.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "open_util/thread/event_driver.h"

DECLARE_int32(minloglevel);

namespace velantra::kavix::cloud::aws {
namespace {

constexpr int kVolumes = 200;
constexpr int kRttMsecs = 20;

void BM_AttributeStage(benchmark::State& state) {
  FLAGS_minloglevel = 2;
  testing::AwsTestEnv env;
  auto& s = env.stand_in();
  char id[32];
  for (int i = 0; i < kVolumes; ++i) {
    snprintf(id, sizeof(id), "vol-%08x", i);
    testing::AwsStandIn::Volume v;
    v.volume_id = id;
    v.tags = {{"UniqueTag", "bench"}};
    v.product_codes = {{"mp", "marketplace"}};
    s.AddVolume("us-east-1", v);
  }
  // Status 0: the delay, then the normal answer.
  s.AddFault({.status = 0, .count = -1, .delay_msecs = kRttMsecs,
              .action = "DescribeVolumeAttribute"});
  auto runner = std::make_shared<thread::EventDriver>(1, "bench", 1);
  auto c = std::make_shared<misc::BaseOp::Context>();
  c->runner = runner;
  c->mem_tracer_component = "kavix";
  const std::shared_ptr<const misc::BaseOp::Context> context = c;
  auto connection = std::make_shared<AwsConnectorContext>(
      "", 1, 1, runner, env.Credentials(), "", 0, "", "", false, false);
  double msecs_total = 0;
  int runs = 0;
  for (auto _ : state) {
    DescribeVolumesOp::Params p;
    p.op_context = context;
    p.connector_context = connection;
    p.progress_reporter = [](std::string) {};
    p.region = "us-east-1";
    p.unique_tag_value = "bench";
    p.fetch_volume_attributes = true;
    p.result = std::make_shared<AwsConnectorInterface::DescribeEBSVolumesResult>();
    auto op = std::make_shared<DescribeVolumesOp>(std::move(p));
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    runner->Add([&] {
      op->Start(
          [&] {
            std::lock_guard<std::mutex> l(mu);
            done = true;
            cv.notify_all();
          },
          true, op);
    });
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, std::chrono::minutes(2), [&] { return done; });
    msecs_total +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    if (!done || op->error() != 0) state.SkipWithError("the description failed");
  }
  const double per_volume = msecs_total / runs / kVolumes;
  state.counters["ms_per_volume"] = per_volume;
  state.counters["ratio_to_rtt_floor"] = per_volume / kRttMsecs;
}
BENCHMARK(BM_AttributeStage)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velantra::kavix::cloud::aws

BENCHMARK_MAIN();
