#pragma once

// Test rig of the GCP mutation operations: a stand-in, a context logged in
// once, and runs of one operation on a pumped runner on fake time, waits
// unscaled so that the pauses show as the operation asks for them.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/ops/pumped_runner_testing.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "kavix/cloud/connectors/gcp/util.h"

namespace velantra::kavix::cloud::gcp::testing {

// Starts `op` on `runner` and pumps until its done callback ran, moving the
// clock to the next timer whenever only timers are left and `idle` holds
// (nothing in flight elsewhere). False when it did not finish within
// `max_rounds` timers.
inline bool DriveToEnd(PumpedRunner* runner, std::shared_ptr<misc::BaseOp> op,
                       const std::function<bool()>& idle, int max_rounds = 200) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  runner->Add([finished, op] { op->Start([finished] { *finished = true; }, true, op); });
  op.reset();
  for (int rounds = 0; rounds < max_rounds && !*finished; ++rounds) {
    if (!runner->Pump([&] { return finished->load(); },
                      [&] { return runner->num_timed() > 0 && idle(); })) {
      return false;
    }
    if (!*finished) runner->FireNext();
  }
  return finished->load();
}

struct OpOutcome {
  int32_t type = -1;
  std::string detail;
  std::vector<int> pauses;
  std::vector<std::string> reports;
};

class MutationRig {
 public:
  // The trigger hosts of two projects are served too.
  MutationRig()
      : env_(/*wait_scale=*/1, {"us-east1-standin-project.cloudfunctions.net",
                                "us-east1-other-project.cloudfunctions.net"}) {}

  bool ok() const { return env_.account().ok(); }
  GcpTestEnv& env() { return env_; }
  GcpStandIn& stand_in() { return env_.stand_in(); }

  // One run's runner and the common part of its request record.
  struct Run {
    std::shared_ptr<PumpedRunner> runner;
    std::shared_ptr<std::vector<std::string>> reports;
    GcpConnectorInterface::BaseParams base;
  };
  Run NewRun() {
    Run run;
    run.runner = std::make_shared<PumpedRunner>();
    auto op_context = env_.NewOpContext(run.runner);
    op_context->now_usecs_getter = [r = run.runner.get()] { return r->now_msecs() * 1000; };
    run.reports = std::make_shared<std::vector<std::string>>();
    run.base.op_context = op_context;
    run.base.connector_context = Context();
    run.base.progress_reporter = [reports = run.reports](std::string t) {
      reports->push_back(std::move(t));
    };
    return run;
  }

  // Drives `op` to its end; `idle` says when only timers can move it on
  // (default: nothing in flight at the stand-in).
  OpOutcome Drive(Run& run, std::shared_ptr<GcpConnectorBaseOp> op,
                  std::function<bool()> idle = nullptr) {
    if (!idle) idle = [this] { return env_.stand_in().in_flight() == 0; };
    GcpConnectorBaseOp* raw = op.get();
    OpOutcome out;
    auto keep = op;
    EXPECT_TRUE(DriveToEnd(run.runner.get(), op, idle));
    out.type = raw->error();
    out.detail = raw->error_detail();
    out.pauses = run.runner->delays();
    out.reports = *run.reports;
    return out;
  }

  std::shared_ptr<GcpConnectorContext> Context() {
    if (context_) return context_;
    context_ = env_.NewContext(env_.NewRunner());
    auto runner = env_.NewRunner();
    auto op = std::make_shared<LoginOp>(env_.NewOpContext(runner), context_);
    Waiter<bool> done;
    runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
    bool ok = false;
    EXPECT_TRUE(done.Wait(&ok));
    EXPECT_FALSE(context_->access_token().empty());
    return context_;
  }

  // The requests the stand-in logged, the logins left out.
  std::vector<GcpStandIn::LoggedRequest> ApiLog() {
    std::vector<GcpStandIn::LoggedRequest> out;
    for (auto& r : env_.stand_in().Log()) {
      if (!r.target.starts_with("/o/oauth2/")) out.push_back(std::move(r));
    }
    return out;
  }

  // Requests the stand-in logged with `method` whose target starts with
  // `prefix`.
  int Count(const std::string& method, const std::string& prefix) {
    int n = 0;
    for (const auto& r : env_.stand_in().Log()) {
      n += r.method == method && r.target.starts_with(prefix);
    }
    return n;
  }

  static GcpStandIn::Fault Fault(const std::string& method, int status, int count,
                                 std::string code = "") {
    GcpStandIn::Fault f;
    f.method = method;
    f.status = status;
    f.count = count;
    f.code = std::move(code);
    return f;
  }

 private:
  GcpTestEnv env_;
  std::shared_ptr<GcpConnectorContext> context_;
};

// The pauses of seven resends with the default delay settings.
inline const std::vector<int>& SevenResendPauses() {
  static const std::vector<int> pauses = {5000, 8000, 16000, 30000, 30000, 30000, 30000};
  return pauses;
}

}  // namespace velantra::kavix::cloud::gcp::testing
