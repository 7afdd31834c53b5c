#pragma once

// What the stack operation tests share: an operation context on a manual
// runner and a fake clock, an AWS connector context, and a run of an
// operation to its done callback.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gflags/gflags.h>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "kavix/cloud/connectors/testing/waiter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::aws::testing {

class StackOpsRig {
 public:
  explicit StackOpsRig(std::shared_ptr<AwsCredentials> creds = nullptr) {
    auto context = std::make_shared<misc::BaseOp::Context>();
    context->runner = runner;
    context->mem_tracer_component = "AwsStackOpsTest";
    context->now_usecs_getter = [this] { return now_usecs; };
    op_context = context;
    if (!creds) {
      creds = std::make_shared<AwsCredentials>();
      creds->set_subscription_type(kAWSCommercial);
      creds->set_access_key_id("AKIDSTACKOPSTEST");
      creds->set_secret_access_key("stack-ops-test-secret");
    }
    connector_context = std::make_shared<AwsConnectorContext>(
        "", -1, 1, std::make_shared<thread::ManualRunner>(), std::move(creds), "", 3128, "", "",
        false, false);
  }

  // The base parameters of an op of this rig.
  template <typename P>
  P Params() {
    P p;
    p.context = op_context;
    p.connector_context = connector_context;
    p.progress_reporter = [this](std::string text) { progress.push_back(std::move(text)); };
    return p;
  }

  // Starts `op` and runs the runner (and the fake clock, in steps of
  // `step_msecs`, at most `max_steps` times) until its done callback ran.
  base::Error Run(const std::shared_ptr<AwsConnectorBaseOp>& op, int64_t step_msecs = 1000,
                  int max_steps = 100000) {
    bool done = false;
    int calls = 0;
    op->Start([&] { ++calls; done = true; }, true);
    runner->RunReady();
    for (int i = 0; i < max_steps && !done; ++i) Advance(step_msecs);
    EXPECT_TRUE(done) << "the operation did not finish";
    EXPECT_EQ(calls, 1);
    return base::Error(static_cast<base::ErrorProto::Type>(op->error()), op->error_detail());
  }

  void Advance(int64_t msecs) {
    now_usecs += msecs * 1000;
    runner->Advance(msecs);
  }

  std::shared_ptr<thread::ManualRunner> runner = std::make_shared<thread::ManualRunner>();
  int64_t now_usecs = 1'767'000'000'123'456;
  std::shared_ptr<const misc::BaseOp::Context> op_context;
  std::shared_ptr<AwsConnectorContext> connector_context;
  std::vector<std::string> progress;
};

// Hands out the connection's cached clients.
class ClientSource : public AwsConnectorBaseOp {
 public:
  ClientSource(std::shared_ptr<const misc::BaseOp::Context> context,
               std::shared_ptr<ConnectorContext> connector_context)
      : AwsConnectorBaseOp(std::move(context), std::move(connector_context),
                           [](std::string) {}) {}
  using AwsConnectorBaseOp::GetCloudFormationClient;
  using AwsConnectorBaseOp::GetEC2Client;

 protected:
  void StartImpl() override { Finish(); }
};

// Ops on a real runner against the stand-in, waits scaled down, the
// client layer's own resends off (so every resend a test sees is the op's).
class StandInStackRig {
 public:
  explicit StandInStackRig(AwsStandIn::Options options = AwsStandIn::Options())
      : env(std::move(options)) {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    FLAGS_aws_connector_max_retries = 0;
    connector_context = std::make_shared<AwsConnectorContext>(
        "", -1, 1, std::make_shared<thread::ManualRunner>(), env.Credentials(), "", 3128, "", "",
        false, false);
    auto context = std::make_shared<misc::BaseOp::Context>();
    context->runner = runner;
    context->mem_tracer_component = "AwsStackOpsStandInTest";
    op_context = context;
    clients = std::make_shared<ClientSource>(op_context, connector_context);
  }
  ~StandInStackRig() {
    EXPECT_EQ(env.guard_hits(), 0);
    EXPECT_EQ(env.LeakIn(log.text()), "") << "reached the log";
  }

  template <typename P>
  P Params() {
    P p;
    p.context = op_context;
    p.connector_context = connector_context;
    p.progress_reporter = [this](std::string text) {
      std::lock_guard<std::mutex> l(mu);
      progress.push_back(std::move(text));
    };
    return p;
  }

  base::Error Run(const std::shared_ptr<AwsConnectorBaseOp>& op, int timeout_secs = 60) {
    ::velantra::kavix::cloud::testing::Waiter<bool> w;
    op->Start([&w] { w.Set(true); }, true);
    bool done = false;
    EXPECT_TRUE(w.Wait(&done, timeout_secs)) << "the operation did not finish";
    return base::Error(static_cast<base::ErrorProto::Type>(op->error()), op->error_detail());
  }

  int Count(const std::string& text) {
    std::lock_guard<std::mutex> l(mu);
    int n = 0;
    for (const auto& p : progress) n += p == text;
    return n;
  }
  int CountPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> l(mu);
    int n = 0;
    for (const auto& p : progress) n += p.starts_with(prefix);
    return n;
  }
  void ClearProgress() {
    std::lock_guard<std::mutex> l(mu);
    progress.clear();
  }
  // Requests of `action` the stand-in answered.
  int Requests(const std::string& action) {
    int n = 0;
    for (const auto& r : env.stand_in().Log()) n += r.action == action;
    return n;
  }

  gflags::FlagSaver saver;
  LogCapture log;
  AwsTestEnv env;
  std::shared_ptr<thread::EventDriver> runner =
      std::make_shared<thread::EventDriver>(1, "aws_stack_op", 1);
  std::shared_ptr<const misc::BaseOp::Context> op_context;
  std::shared_ptr<AwsConnectorContext> connector_context;
  std::shared_ptr<ClientSource> clients;
  std::mutex mu;
  std::vector<std::string> progress;
};

// The AWS part of a create's description: nodes of one disk each in
// subnet-0c1 of vpc-0c1, guarded by sg-0c1, names led by `prefix`.
inline AWSCloudClusterInfo* SetNodeLayout(CloudClusterInfo* info, const std::string& prefix) {
  auto* a = info->mutable_provider_cluster_info()->mutable_aws_cluster_info();
  a->set_instance_type("m5.xlarge");
  a->set_ami_id("ami-0123456789abcdef0");
  a->set_vpn_vpc_id("vpc-0c1");
  a->set_vpn_subnet_id("subnet-0c1");
  a->set_security_group_id("sg-0c1");
  a->set_ssd_type("gp2");
  a->set_ssd_capacity_gb(512);
  a->set_num_hdds_per_vm(1);
  a->set_availability_zone("us-west-2a");
  a->set_vm_prefix(prefix);
  a->set_iam_resources_prefix(prefix);
  return a;
}

}  // namespace velantra::kavix::cloud::aws::testing
