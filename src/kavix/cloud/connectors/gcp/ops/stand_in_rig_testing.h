#pragma once

// Runs GCP operations against the stand-in on a pumped runner whose clock
// is the test's: waits are not scaled, a pause shows as the operation asks
// for it and costs no real time. One logged-in connector context serves
// every operation of a test.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp::testing {

class StandInRig {
 public:
  struct Outcome {
    int32_t type = -1;
    std::string detail;
    // Pauses the operations asked the runner for, in order.
    std::vector<int> pauses;
    std::vector<std::string> reports;
    bool finished = false;
  };

  StandInRig() : env_(1.0) {}

  bool ok() const { return env_.account().ok(); }
  GcpStandIn& stand_in() { return env_.stand_in(); }
  GcpTestEnv& env() { return env_; }
  const std::shared_ptr<PumpedRunner>& runner() { return runner_; }
  int64_t now_msecs() { return runner_->now_msecs(); }

  // The common part of a request: this rig's runner, context and reporter.
  GcpConnectorInterface::BaseParams Base() {
    if (!context_) Login();
    return GcpConnectorInterface::BaseParams(
        op_context_, context_, [reports = reports_](std::string t) { reports->push_back(t); });
  }

  // Starts `op` on the runner and pumps until it has finished, moving the
  // clock to the next timer whenever only timers are left.
  template <typename Op>
  Outcome Run(const std::shared_ptr<Op>& op, int max_timers = 1000) {
    Outcome out;
    const size_t pauses_before = runner_->delays().size();
    const size_t reports_before = reports_->size();
    std::atomic<bool> finished{false};
    Op* raw = op.get();
    runner_->Add([&, op] {
      op->Start([&] {
        out.type = raw->error();
        out.detail = raw->error_detail();
        finished = true;
      }, true, op);
    });
    for (int timers = 0; timers <= max_timers && !finished; ++timers) {
      EXPECT_TRUE(runner_->Pump(
          [&] { return finished.load(); },
          [&] { return runner_->num_timed() > 0 && stand_in().in_flight() == 0; }));
      if (!finished && !runner_->FireNext()) break;
    }
    out.finished = finished;
    const auto delays = runner_->delays();
    out.pauses.assign(delays.begin() + pauses_before, delays.end());
    out.reports.assign(reports_->begin() + reports_before, reports_->end());
    return out;
  }

  // Requests of `method` whose target starts with `prefix` (the Compute
  // path below the project, as "/global/images").
  int Requests(const std::string& method, const std::string& prefix) {
    int n = 0;
    const std::string base = std::string("/compute/v1/projects/") + GcpTestEnv::kProject;
    for (const auto& r : stand_in().Log()) {
      if (r.method == method && r.target.starts_with(base + prefix)) ++n;
    }
    return n;
  }
  std::vector<std::string> Targets(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& r : stand_in().Log()) {
      if (r.method == method) out.push_back(r.target);
    }
    return out;
  }

 private:
  void Login() {
    context_ = env_.NewContext(env_.NewRunner());
    auto runner = env_.NewRunner();
    auto login = std::make_shared<LoginOp>(env_.NewOpContext(runner), context_);
    Waiter<bool> done;
    runner->Add([&, login] { login->Start([&] { done.Set(true); }, true, login); });
    bool ok = false;
    EXPECT_TRUE(done.Wait(&ok));
    EXPECT_FALSE(context_->access_token().empty());
    stand_in().ClearLog();
  }

  GcpTestEnv env_;
  std::shared_ptr<PumpedRunner> runner_ = std::make_shared<PumpedRunner>();
  std::shared_ptr<misc::BaseOp::Context> op_context_ = [this] {
    auto c = env_.NewOpContext(runner_);
    c->now_usecs_getter = [r = runner_] { return r->now_msecs() * 1000; };
    return c;
  }();
  std::shared_ptr<GcpConnectorContext> context_;
  std::shared_ptr<std::vector<std::string>> reports_ =
      std::make_shared<std::vector<std::string>>();
};

}  // namespace velantra::kavix::cloud::gcp::testing
