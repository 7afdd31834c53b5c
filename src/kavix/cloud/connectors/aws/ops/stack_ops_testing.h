#pragma once

// What the stack operation tests share: an operation context on a manual
// runner and a fake clock, an AWS connector context, and a run of an
// operation to its done callback.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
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

}  // namespace velantra::kavix::cloud::aws::testing
