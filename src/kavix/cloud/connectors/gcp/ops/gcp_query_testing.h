#pragma once

// A fixture for the GCP query operations: the stand-in with resources the
// test puts there, a logged-in connector context, and a run of one
// operation on a pumped runner whose clock moves only between requests, so
// that retry pauses show as the operation asks for them.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/ops/pumped_runner_testing.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "kavix/cloud/connectors/gcp/util.h"

namespace velantra::kavix::cloud::gcp::testing {

struct QueryOutcome {
  int32_t type = -1;
  std::string detail;
  std::vector<std::string> reports;
  std::vector<int> pauses;
  // Method and target of every API request (the token route left out).
  std::vector<std::string> requests;
  int logins = 0;
};

class QueryOpTest : public ::testing::Test {
 protected:
  using GcpStandIn = testing::GcpStandIn;
  static constexpr char kCompute[] = "compute/v1/projects/standin-project";

  void SetUp() override {
    if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    saved_scale_ = FLAGS_kavix_gcp_connector_wait_scale;
    FLAGS_kavix_gcp_connector_wait_scale = 1;
  }
  void TearDown() override { FLAGS_kavix_gcp_connector_wait_scale = saved_scale_; }

  GcpStandIn& stand_in() { return env_.stand_in(); }
  void Put(const std::string& collection, const std::string& item) {
    stand_in().PutResource(collection, item);
  }
  void AddFault(int status, int count, const std::string& code = "", std::string body = "") {
    GcpStandIn::Fault f;
    f.method = "GET";
    f.status = status;
    f.count = count;
    f.code = code;
    f.body = std::move(body);
    stand_in().AddFault(std::move(f));
  }

  // A record base with a logged-in context and a reporter into `reports_`.
  template <typename Params>
  Params Record() {
    Params p;
    runner_ = std::make_shared<PumpedRunner>();
    auto op_context = env_.NewOpContext(runner_);
    op_context->now_usecs_getter = [r = runner_] { return r->now_msecs() * 1000; };
    p.op_context = op_context;
    p.connector_context = Context();
    reports_ = std::make_shared<std::vector<std::string>>();
    p.progress_reporter = [r = reports_](std::string t) { r->push_back(std::move(t)); };
    return p;
  }

  // Builds the operation from `p` (made by Record) and runs it to its end.
  template <typename Op>
  QueryOutcome Run(typename Op::Params p, std::shared_ptr<Op>* keep = nullptr) {
    stand_in().ClearLog();
    const int logins_before = stand_in().token_requests();
    auto runner = runner_;
    auto op = std::make_shared<Op>(std::move(p));
    if (keep) *keep = op;
    std::atomic<bool> finished{false};
    Op* raw = op.get();
    QueryOutcome out;
    runner->Add([&, op] {
      op->Start([&] {
        out.type = raw->error();
        out.detail = raw->error_detail();
        finished = true;
      }, true, op);
    });
    op.reset();
    for (int rounds = 0; rounds < 200 && !finished; ++rounds) {
      EXPECT_TRUE(runner->Pump([&] { return finished.load(); },
                               [&] { return runner->num_timed() > 0 && stand_in().in_flight() == 0; }));
      if (!finished) runner->FireNext();
    }
    EXPECT_TRUE(finished.load());
    out.reports = *reports_;
    out.pauses = runner->delays();
    for (const auto& r : stand_in().Log()) {
      if (r.target.find("oauth2") == std::string::npos) out.requests.push_back(r.method + " " + r.target);
    }
    out.logins = stand_in().token_requests() - logins_before;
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

  GcpTestEnv env_;
  std::shared_ptr<PumpedRunner> runner_;
  std::shared_ptr<std::vector<std::string>> reports_;
  std::shared_ptr<GcpConnectorContext> context_;
  double saved_scale_ = 1;
};

}  // namespace velantra::kavix::cloud::gcp::testing
