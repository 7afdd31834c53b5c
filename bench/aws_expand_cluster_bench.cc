// The node checks of a cluster expansion look up every node of the stack
// through one EC2 client. 64 nodes against the AWS stand-in with 20 ms
// added to every DescribeInstances answer, for client pools of 8, 16 and
// the default 75 connections. Every node runs another instance type than
// the description asks for, so the operation ends right after the last
// lookup: the time is the check phase alone. Reported: ms, its ratio to
// the floor (rounds of one pool's worth x 20 ms) and the peak of requests
// in flight at the stand-in, which the pool bounds.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <gflags/gflags.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/expand_cluster_op.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "open_util/thread/event_driver.h"

DECLARE_int32(minloglevel);

namespace velantra::kavix::cloud::aws {
namespace {

constexpr int kNodes = 64;
constexpr int kRttMsecs = 20;

void BM_NodeChecks(benchmark::State& state) {
  FLAGS_minloglevel = 2;
  const int pool = static_cast<int>(state.range(0));
  FLAGS_kavix_aws_connector_client_max_num_connections = pool;
  FLAGS_kavix_aws_connector_wait_scale = 0.001;
  testing::AwsTestEnv env;
  auto& s = env.stand_in();
  std::string resources;
  for (int i = 0; i < kNodes; ++i) {
    const std::string ip = "10.0.1." + std::to_string(10 + i);
    testing::AwsStandIn::DescribedInstance instance;
    char id[32];
    snprintf(id, sizeof(id), "i-%08x", i + 1);
    instance.instance_id = id;
    instance.private_ip = ip;
    instance.instance_type = "m5.2xlarge";
    s.AddDescribedInstance("us-east-1", instance);
    resources += std::string(i ? "," : "") + "\"bVM" + std::to_string(i) +
                 "Eth0\":{\"Type\":\"AWS::EC2::NetworkInterface\",\"Properties\":"
                 "{\"PrivateIpAddresses\":[{\"PrivateIpAddress\":\"" + ip + "\"}]}}";
  }
  testing::AwsStandIn::Stack stack;
  stack.template_body = "{\"Resources\":{" + resources + "}}";
  s.AddStack("us-east-1", "bench", stack);
  // Status 0: the delay, then the normal answer.
  s.AddFault({.status = 0, .count = -1, .delay_msecs = kRttMsecs, .action = "DescribeInstances"});

  CloudClusterInfo info;
  info.set_name("bench");
  info.set_physical_location("us-east-1");
  info.mutable_provider_cluster_info()->mutable_aws_cluster_info()->set_instance_type("m5.4xlarge");

  auto runner = std::make_shared<thread::EventDriver>(1, "bench", 1);
  auto c = std::make_shared<misc::BaseOp::Context>();
  c->runner = runner;
  c->mem_tracer_component = "kavix";
  const std::shared_ptr<const misc::BaseOp::Context> context = c;
  auto connection = std::make_shared<AwsConnectorContext>("", 1, 1, runner, env.Credentials(), "",
                                                          0, "", "", false, false);
  double msecs_total = 0;
  int runs = 0;
  int peak = 0;
  for (auto _ : state) {
    s.ResetPeak();
    auto op = std::make_shared<ExpandClusterOp>(
        ExpandClusterOp::Params{context, connection, [](std::string) {}, &info});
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
    peak = std::max(peak, s.peak_in_flight());
    if (!done || op->error() != base::ErrorProto::kNotSupported) {
      state.SkipWithError("the node checks did not end with the type mismatch");
    }
  }
  const int rounds = (kNodes + std::min(pool, kNodes) - 1) / std::min(pool, kNodes);
  const double ms = msecs_total / runs;
  state.counters["ms"] = ms;
  state.counters["ratio_to_floor"] = ms / (rounds * kRttMsecs);
  state.counters["peak_in_flight"] = peak;
}
BENCHMARK(BM_NodeChecks)->Arg(8)->Arg(16)->Arg(75)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velantra::kavix::cloud::aws

BENCHMARK_MAIN();
