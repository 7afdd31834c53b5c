#include "kavix/cloud/connectors/gcp/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/ops/pumped_runner_testing.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/pumped_runner_testing.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/thread/closure_runner.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;
using testing::GcpTestEnv;
using testing::PumpedRunner;
using Step = GcpStandIn::OperationStep;

struct Outcome {
  int32_t type = -1;
  std::string detail;
  int32_t retry_count = -1;
  std::vector<std::string> reports;
  std::vector<int> pauses;
  int polls = 0;
};

class GetOperationStatusOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    // The pumped runner's clock stands in for real time: waits are not
    // scaled down, so the pauses show as the operation asks for them.
    saved_scale_ = FLAGS_kavix_gcp_connector_wait_scale;
    FLAGS_kavix_gcp_connector_wait_scale = 1;
  }
  void TearDown() override { FLAGS_kavix_gcp_connector_wait_scale = saved_scale_; }

  Outcome Run(const std::string& name, std::vector<Step> steps, bool known = true) {
    if (known) env_.stand_in().SetOperation(GcpTestEnv::kProject, "us-east1-b", name, steps);
    auto runner = std::make_shared<PumpedRunner>();
    auto op_context = env_.NewOpContext(runner);
    op_context->now_usecs_getter = [runner] { return runner->now_msecs() * 1000; };
    auto ctx = env_.NewContext(env_.NewRunner());
    Login(ctx);
    auto reports = std::make_shared<std::vector<std::string>>();
    GetOperationStatusOp::Params p;
    p.op_context = op_context;
    p.connector_context = ctx;
    p.progress_reporter = [reports](std::string t) { reports->push_back(std::move(t)); };
    p.zone = "us-east1-b";
    p.project_id = GcpTestEnv::kProject;
    p.operation_id = name;
    auto op = std::make_shared<GetOperationStatusOp>(std::move(p));
    std::atomic<bool> finished{false};
    GetOperationStatusOp* raw = op.get();
    Outcome out;
    runner->Add([&, op] {
      op->Start([&] {
        out.type = raw->error();
        out.detail = raw->error_detail();
        out.retry_count = raw->retry_count();
        finished = true;
      }, true, op);
    });
    op.reset();
    for (int rounds = 0; rounds < 100 && !finished; ++rounds) {
      EXPECT_TRUE(runner->Pump([&] { return finished.load(); },
                               [&] { return runner->num_timed() > 0 && env_.stand_in().in_flight() == 0; }));
      if (!finished) runner->FireNext();
    }
    EXPECT_TRUE(finished.load()) << name;
    out.reports = *reports;
    out.pauses = runner->delays();
    out.polls = env_.stand_in().OperationPolls(name);
    return out;
  }

  void Login(const std::shared_ptr<GcpConnectorContext>& ctx) {
    // A context with a token the stand-in issued, as after the facade's
    // login.
    auto runner = env_.NewRunner();
    auto op = std::make_shared<LoginOp>(env_.NewOpContext(runner), ctx);
    testing::Waiter<bool> done;
    runner->Add([&, op] { op->Start([&] { done.Set(true); }, true, op); });
    bool ok = false;
    ASSERT_TRUE(done.Wait(&ok));
    ASSERT_FALSE(ctx->access_token().empty());
  }

  GcpTestEnv env_;
  double saved_scale_ = 1;
};

std::vector<Step> Running(int n, Step last) {
  std::vector<Step> steps(n, Step{"RUNNING", {}, ""});
  steps.push_back(std::move(last));
  return steps;
}

TEST_F(GetOperationStatusOpTest, SixRunningThenDoneWithThePauseSequence) {
  const Outcome out = Run("op-six", Running(6, Step{"DONE", {}, ""}));
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.retry_count, 0);
  EXPECT_EQ(out.polls, 7);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 8000, 16000, 30000, 30000, 30000}));
  int retrying = 0;
  for (const auto& r : out.reports) {
    if (r == "Retrying GetOperationStatus. Operation: op-six is not in Done state.") ++retrying;
  }
  EXPECT_EQ(retrying, 6);
}

TEST_F(GetOperationStatusOpTest, Outcomes) {
  const int saved_deadline = FLAGS_kavix_cloud_gcp_operation_status_deadline_secs;
  FLAGS_kavix_cloud_gcp_operation_status_deadline_secs = 60;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<GcpStandIn::Fault> fault;
    ErrorProto::Type type;
    std::string detail_part;
    int polls;
  };
  auto fault = [](int status, int count, std::string body = "") {
    GcpStandIn::Fault f;
    f.method = "GET";
    f.path_prefix = "/compute/v1/projects/";
    f.status = status;
    f.count = count;
    f.body = std::move(body);
    return f;
  };
  const Case cases[] = {
      {"op-pending", {{"PENDING", {}, ""}, {"RUNNING", {}, ""}, {"DONE", {}, ""}}, std::nullopt,
       ErrorProto::kNoError, "", 3},
      // Pauses 5, 8, 16, 30 s: the answer after 59 s is still in time, the
      // one after 89 s is not.
      {"op-deadline", {{"RUNNING", {}, ""}}, std::nullopt, ErrorProto::kTimeout,
       "Operation: op-deadline did not finish within 60 secs.", 6},
      {"op-ip",
       {{"DONE", {{"QUOTA_EXCEEDED", "Quota 'CPUS' exceeded."}, {"IP_SPACE_EXHAUSTED", "No room in subnet s1."}}, ""}},
       std::nullopt, ErrorProto::kGCPSubnetIPExhausted, "No room in subnet s1.", 1},
      {"op-quota", {{"DONE", {{"QUOTA_EXCEEDED", "Quota 'CPUS' exceeded."}}, ""}}, std::nullopt,
       ErrorProto::kCloudInternalError, "QUOTA_EXCEEDED: Quota 'CPUS' exceeded.", 1},
      {"op-odd", {{"ABORTING", {}, ""}}, std::nullopt, ErrorProto::kInvalidState,
       "Get Operation Status failed for operation ID: op-odd.", 1},
      {"op-html", {{"DONE", {}, "<html>not json</html>"}}, std::nullopt,
       ErrorProto::kCloudInternalError, "Unable to parse GetOperationStatusResult response.", 1},
      {"op-503-once", {{"DONE", {}, ""}}, fault(503, 1), ErrorProto::kNoError, "", 1},
      {"op-503", {{"DONE", {}, ""}}, fault(503, -1), ErrorProto::kRetry,
       "Get Operation Status failed for operation ID: op-503.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.stand_in().ClearFaults();
    if (c.fault) env_.stand_in().AddFault(*c.fault);
    const Outcome out = Run(c.name, c.steps);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_NE(out.detail.find(c.detail_part), std::string::npos) << out.detail;
    EXPECT_EQ(out.polls, c.polls);
    if (std::string(c.name) == "op-ip") EXPECT_TRUE(out.detail.ends_with("No room in subnet s1."));
    if (std::string(c.name) == "op-503") {
      // Seven resends after the first refusal.
      EXPECT_EQ(out.pauses.size(), 7U);
    }
  }
  FLAGS_kavix_cloud_gcp_operation_status_deadline_secs = saved_deadline;
}

TEST_F(GetOperationStatusOpTest, UnknownOperationIsNotResent) {
  const Outcome out = Run("op-missing", {}, /*known=*/false);
  EXPECT_EQ(out.type, ErrorProto::kNonExistent);
  EXPECT_TRUE(out.pauses.empty());
  int gets = 0;
  for (const auto& r : env_.stand_in().Log()) gets += r.method == "GET";
  EXPECT_EQ(gets, 1);
}

TEST_F(GetOperationStatusOpTest, ExpiredTokenIsRefreshedAndThePollGoesOn) {
  env_.stand_in().SetOperation(GcpTestEnv::kProject, "us-east1-b", "op-exp", {Step{"DONE", {}, ""}});
  GcpStandIn::Fault expired;
  expired.method = "GET";
  expired.status = 401;
  expired.count = 1;
  expired.code = "expired";
  env_.stand_in().AddFault(expired);
  const int logins_before = env_.stand_in().token_requests();
  const Outcome out = Run("op-exp", {Step{"DONE", {}, ""}});
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  // The context's login, then the refresh.
  EXPECT_EQ(env_.stand_in().token_requests() - logins_before, 2);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
