#pragma once

// A rig for the disk and VM operation tests: the stand-in with its disk
// family, a connector context logged in to it, and a run of one operation
// on a pumped runner whose clock is the operations' clock (waits unscaled,
// so pauses show as the operation asks for them).

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/ops/pumped_runner_testing.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"

namespace velantra::kavix::cloud::gcp::testing {

template <typename Op>
struct RunOutcome {
  int32_t type = -1;
  std::string detail;
  std::vector<std::string> reports;
  // Every delay the operations asked of the runner, in order.
  std::vector<int> pauses;
  int64_t end_msecs = 0;
  std::shared_ptr<Op> op;
};

class DiskOpsRig {
 public:
  static constexpr char kZone[] = "us-east1-b";
  static constexpr char kRegion[] = "us-east1";

  DiskOpsRig() : env_(1.0) {}

  bool ok() const { return env_.account().ok(); }
  GcpTestEnv& env() { return env_; }
  GcpStandIn& stand_in() { return env_.stand_in(); }
  GcpDiskFamily& family() { return env_.stand_in().disks(); }
  std::string Prefix() const {
    return "https://" + FLAGS_kavix_cloud_gcp_compute_host + "/compute/v1/projects/" +
           GcpTestEnv::kProject;
  }

  const std::shared_ptr<GcpConnectorContext>& Context() {
    if (!ctx_) {
      ctx_ = env_.NewContext(env_.NewRunner());
      auto runner = env_.NewRunner();
      auto op = std::make_shared<LoginOp>(env_.NewOpContext(runner), ctx_);
      Waiter<bool> done;
      runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
      bool unused = false;
      EXPECT_TRUE(done.Wait(&unused));
      EXPECT_FALSE(ctx_->access_token().empty());
    }
    return ctx_;
  }

  // Runs an operation of `params` to its end (bounded by `max_timers`
  // fired waits).
  template <typename Op>
  RunOutcome<Op> Run(typename Op::Params params, int max_timers = 2000) {
    auto runner = std::make_shared<PumpedRunner>();
    auto op_context = env_.NewOpContext(runner);
    op_context->now_usecs_getter = [runner] { return runner->now_msecs() * 1000; };
    auto reports = std::make_shared<std::vector<std::string>>();
    params.op_context = op_context;
    params.connector_context = Context();
    params.progress_reporter = [reports](std::string t) { reports->push_back(std::move(t)); };
    RunOutcome<Op> out;
    out.op = std::make_shared<Op>(std::move(params));
    std::atomic<bool> finished{false};
    Op* raw = out.op.get();
    runner->Add([&, op = out.op] {
      op->Start(
          [&] {
            out.type = raw->error();
            out.detail = raw->error_detail();
            finished = true;
          },
          true, op);
    });
    for (int rounds = 0; rounds <= max_timers && !finished; ++rounds) {
      EXPECT_TRUE(runner->Pump([&] { return finished.load(); },
                               [&] { return runner->num_timed() > 0 && stand_in().in_flight() == 0; }));
      if (!finished && !runner->FireNext()) break;
    }
    EXPECT_TRUE(finished.load()) << "the operation did not finish";
    out.reports = *reports;
    out.pauses = runner->delays();
    out.end_msecs = runner->now_msecs();
    return out;
  }

  // Requests the stand-in took whose method is `method` and whose target
  // contains `part`.
  std::vector<GcpStandIn::LoggedRequest> Requests(const std::string& method,
                                                  const std::string& part) {
    std::vector<GcpStandIn::LoggedRequest> out;
    for (const auto& r : stand_in().Log()) {
      if (r.method == method && r.target.find(part) != std::string::npos) out.push_back(r);
    }
    return out;
  }

  GcpDiskFamily::Disk Disk(const std::string& name, const std::string& status = "READY") {
    GcpDiskFamily::Disk d;
    d.project = GcpTestEnv::kProject;
    d.location = kZone;
    d.name = name;
    d.status = status;
    return d;
  }

 private:
  GcpTestEnv env_;
  std::shared_ptr<GcpConnectorContext> ctx_;
};

// A fault of `status` on requests of `method` (all when empty) whose path
// begins with `path_prefix`.
inline GcpStandIn::Fault Fault(const std::string& method, int status, int count,
                               const std::string& path_prefix = "/compute/v1/projects/",
                               const std::string& code = "") {
  GcpStandIn::Fault f;
  f.method = method;
  f.path_prefix = path_prefix;
  f.status = status;
  f.count = count;
  f.code = code;
  return f;
}

}  // namespace velantra::kavix::cloud::gcp::testing
