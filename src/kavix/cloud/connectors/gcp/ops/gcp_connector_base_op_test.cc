/*
 * Checks the retry rule, error-body tests, reply parsing, headers and names that every GCP
 * operation inherits, using a ProbeOp in place of a real one. The fixture hands one manually
 * driven runner to both the operation context and the connector context, so no test waits in real
 * time. The retry tests follow the order an operation uses: SetError stores the failure,
 * ShouldRetryOp judges it together with a canned reply body, and ScheduleRetry queues the next
 * step, which runs once the runner's time is advanced far enough and no refresh is pending.
 */
#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_ops_testing.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::ProbeOp;

const char kExpiredFirst[] =
    R"({"error":{"code":401,"details":[{"reason":"ACCESS_TOKEN_EXPIRED"}]}})";
// The expiry stands in the second entry, behind another reason, so a check that read just the
// first detail would miss it.
const char kExpiredSecond[] =
    R"({"error":{"code":401,"details":[{"@type":"x","reason":"OTHER"},)"
    R"({"reason":"ACCESS_TOKEN_EXPIRED"}]}})";
// Not a printf format: UsageBody swaps the two characters of the placeholder for a reason code.
const char kUsage[] =
    R"({"error":{"errors":[{"domain":"usageLimits","reason":"%s"}]}})";
const char kPlain[] = R"({"error":{"code":404,"errors":[{"domain":"global","reason":"notFound"}]}})";

std::string UsageBody(const std::string& reason) {
  std::string text = kUsage;
  text.replace(text.find("%s"), 2, reason);
  return text;
}

class GcpConnectorBaseOpTest : public ::testing::Test {
 protected:
  GcpConnectorBaseOpTest() {
    runner_ = std::make_shared<thread::ManualRunner>();
    auto ctx = std::make_shared<misc::BaseOp::Context>();
    ctx->runner = runner_;
    ctx->mem_tracer_component = "KavixCloudConnector";
    op_context_ = ctx;
    auto creds = std::make_shared<GcpCredentials>();
    creds->set_project_id("cred-project");
    connector_ = std::make_shared<GcpConnectorContext>("", -1, 0, runner_, creds, "", -1, "", "");
  }

  // The reporter appends to the fixture's reports_ through a captured this, so an operation must
  // not report after its fixture is gone.
  std::shared_ptr<ProbeOp> NewOp() {
    return std::make_shared<ProbeOp>(op_context_, connector_,
                                     [this](std::string t) { reports_.push_back(std::move(t)); });
  }

  // A request that already carries `body` as its reply; nothing is sent, so a test can pair any
  // body with any stored error type.
  std::shared_ptr<util::net::CurlHttpRpc> Rpc(const std::string& body) {
    return testing::RpcWithReply(*connector_, body);
  }

  std::shared_ptr<thread::ManualRunner> runner_;
  // Held as const, so a test that needs another runner copies the context and changes the copy.
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  std::shared_ptr<GcpConnectorContext> connector_;
  std::vector<std::string> reports_;
};

TEST_F(GcpConnectorBaseOpTest, ErrorBodyTests) {
  struct Case {
    std::string body;
    bool expiry;
    bool usage;
  };
  // Besides the plain hits, the rows cover bodies of the wrong shape: "details" as an object
  // instead of an array, a numeric reason, "error" as a string, an array at the top, an empty
  // body, HTML, and bare text holding both key words. Each must answer false for both tests, since
  // a proxy or front end can reply with something that is not the API's JSON.
  const Case cases[] = {
      {kExpiredFirst, true, false},
      {kExpiredSecond, true, false},
      {UsageBody("rateLimitExceeded"), false, true},
      {UsageBody("userRateLimitExceeded"), false, true},
      {UsageBody("sharingRateLimitExceeded"), false, true},
      {UsageBody("quotaExceeded"), false, false},
      {R"({"error":{"errors":[{"domain":"global","reason":"rateLimitExceeded"}]}})", false, false},
      // Only the first entry of "errors" counts.
      {R"({"error":{"errors":[{"domain":"global","reason":"x"},)"
       R"({"domain":"usageLimits","reason":"rateLimitExceeded"}]}})",
       false, false},
      {R"({"error":{"details":{"reason":"ACCESS_TOKEN_EXPIRED"}}})", false, false},
      {R"({"error":{"details":[{"reason":7}]}})", false, false},
      {R"({"error":"ACCESS_TOKEN_EXPIRED"})", false, false},
      {R"([{"error":{"details":[{"reason":"ACCESS_TOKEN_EXPIRED"}]}}])", false, false},
      {"", false, false},
      {"<html>Bad Gateway</html>", false, false},
      {"ACCESS_TOKEN_EXPIRED usageLimits", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GcpConnectorBaseOp::IsTokenExpiryError(c.body), c.expiry) << c.body;
    EXPECT_EQ(GcpConnectorBaseOp::IsUsageLimitError(c.body), c.usage) << c.body;
  }
}

// Each row pairs a stored error type with a reply body. `counted` says whether the attempt uses up
// one retry, and `login` whether the operation ends up waiting for a token refresh.
TEST_F(GcpConnectorBaseOpTest, RetryDecisionTable) {
  struct Case {
    ErrorProto::Type type;
    std::string body;
    bool retry_all;
    bool retried;
    bool counted;
    bool login;
  };
  // kRetry and kTimeout are resent whatever the body says, while kPermissionDenied is resent just
  // for a usage limit or an expired token. kNonExistent appears twice with the same body to show
  // that retry_all alone turns the refusal into a resend. An expired token starts a login under
  // kRetry too, because the body is looked at as well as the type.
  const Case cases[] = {
      {ErrorProto::kRetry, kPlain, false, true, true, false},
      {ErrorProto::kTimeout, "", false, true, true, false},
      {ErrorProto::kPermissionDenied, UsageBody("rateLimitExceeded"), false, true, true, false},
      {ErrorProto::kPermissionDenied, UsageBody("userRateLimitExceeded"), false, true, true, false},
      {ErrorProto::kPermissionDenied, UsageBody("sharingRateLimitExceeded"), false, true, true,
       false},
      {ErrorProto::kPermissionDenied, UsageBody("dailyLimitExceeded"), false, false, false, false},
      {ErrorProto::kPermissionDenied, kExpiredFirst, false, true, true, true},
      {ErrorProto::kPermissionDenied, kExpiredSecond, false, true, true, true},
      {ErrorProto::kNonExistent, kPlain, false, false, false, false},
      {ErrorProto::kNonExistent, kPlain, true, true, true, false},
      {ErrorProto::kRetry, kExpiredFirst, false, true, true, true},
      {ErrorProto::kInvalidRequest, "not json", false, false, false, false},
  };
  for (const Case& c : cases) {
    auto op = NewOp();
    op->SetError(c.type, "the detail");
    const bool retried = op->ShouldRetryOp(Rpc(c.body), c.retry_all);
    const std::string what = base::Error::ToString(c.type) + " " + c.body;
    EXPECT_EQ(retried, c.retried) << what;
    EXPECT_EQ(op->num_retries(), c.counted ? 1 : 0) << what;
    EXPECT_EQ(op->refresh_in_progress(), c.login) << what;
    // A granted retry clears the stored error, so the next attempt starts with a blank outcome; a
    // refused one must leave type and detail untouched, as they become the operation's result.
    if (retried) {
      EXPECT_EQ(op->error(), ErrorProto::kNoError) << what;
      EXPECT_EQ(op->error_detail(), "") << what;
    } else {
      EXPECT_EQ(op->error(), c.type) << what;
      EXPECT_EQ(op->error_detail(), "the detail") << what;
    }
    // Let a login that was started fail against nothing and end.
    op.reset();
    // All rows share connector_, so a refresh left open here would be joined by the next expiry
    // row, which would then not start a login of its own.
    connector_->EndRefresh();
  }
}

// An operation waiting for the context's refresh may be gone, with its
// runner, before the login ends; the end still reaches the others.
TEST_F(GcpConnectorBaseOpTest, ARefreshEndsAfterAWaiterAndItsRunnerAreGone) {
  // Another operation's login is in flight.
  ASSERT_TRUE(connector_->JoinRefresh(nullptr));
  // This operation joins the refresh already in flight instead of starting a second login, and
  // lives on to see it end.
  auto first = NewOp();
  first->SetError(ErrorProto::kPermissionDenied, "expired");
  ASSERT_TRUE(first->ShouldRetryOp(Rpc(kExpiredFirst), false));
  int first_retries = 0;
  first->ScheduleRetry([&] { ++first_retries; });
  // 60000 ms is well past the longest delay of 30000, so the refresh is the one thing still
  // holding the retry back.
  runner_->Advance(60000);
  EXPECT_EQ(first_retries, 0) << "the retry follows the refresh";

  // Watches the second runner without owning it, to tell at the end whether the ended refresh kept
  // a reference.
  std::weak_ptr<thread::ClosureRunner> gone_runner;
  {
    auto runner = std::make_shared<thread::ManualRunner>();
    gone_runner = runner;
    auto ctx = std::make_shared<misc::BaseOp::Context>(*op_context_);
    // The context takes over the local pointer, so when the block closes the operation, its
    // context and this runner have no owner left in the test.
    ctx->runner = std::move(runner);
    auto gone = std::make_shared<ProbeOp>(ctx, connector_, [](std::string) {});
    gone->SetError(ErrorProto::kPermissionDenied, "expired");
    ASSERT_TRUE(gone->ShouldRetryOp(Rpc(kExpiredSecond), false));
    EXPECT_TRUE(gone->refresh_in_progress());
  }

  // The login ends.
  connector_->EndRefresh();
  // No time is advanced here: the retry's own delay ran out during the Advance above, so the end
  // of the refresh is enough to release it.
  runner_->RunReady();
  EXPECT_FALSE(first->refresh_in_progress());
  EXPECT_EQ(first_retries, 1);
  EXPECT_TRUE(gone_runner.expired()) << "the ended refresh still holds the runner";
}

// Timeouts of the service and usage limits alternate to show that both draw on one counter: seven
// failures are granted in total, not seven of each kind. The eighth is refused and its type and
// detail stay as the outcome.
TEST_F(GcpConnectorBaseOpTest, SevenRetriesThenTheFailureStands) {
  auto op = NewOp();
  for (int i = 1; i <= 7; ++i) {
    op->SetError(i % 2 ? ErrorProto::kRetry : ErrorProto::kPermissionDenied, "d");
    EXPECT_TRUE(op->ShouldRetryOp(Rpc(i % 2 ? "" : UsageBody("rateLimitExceeded")), false)) << i;
  }
  op->SetError(ErrorProto::kRetry, "eighth");
  EXPECT_FALSE(op->ShouldRetryOp(Rpc(""), false));
  EXPECT_EQ(op->error(), ErrorProto::kRetry);
  EXPECT_EQ(op->error_detail(), "eighth");
}

TEST_F(GcpConnectorBaseOpTest, RetryDelays) {
  // The doubling value is held between a floor of 5000 and a cap of 30000. Starting from 2000,
  // attempts 0 and 1 give 2000 and 4000, both lifted to 5000; attempts 2 and 3 give 8000 and 16000
  // as they are; attempt 4 gives 32000, cut to 30000.
  const int64_t expected[] = {5000, 5000, 8000, 16000, 30000, 30000, 30000};
  for (int attempt = 0; attempt < 7; ++attempt) {
    EXPECT_EQ(GcpConnectorBaseOp::GetRetryDelayMsecs(attempt), expected[attempt]) << attempt;
  }
  // 2^1000 does not fit in 64 bits, so the delay must reach the cap without overflowing; a
  // negative attempt falls to the floor.
  EXPECT_EQ(GcpConnectorBaseOp::GetRetryDelayMsecs(1000), 30000);
  EXPECT_EQ(GcpConnectorBaseOp::GetRetryDelayMsecs(-3), 5000);
}

TEST_F(GcpConnectorBaseOpTest, ScheduledRetryWaitsTheScaledDelay) {
  const double saved = FLAGS_kavix_gcp_connector_wait_scale;
  FLAGS_kavix_gcp_connector_wait_scale = 0.5;
  auto op = NewOp();
  int runs = 0;
  // After the first counted failure 5000 ms, after the second 8000, halved.
  for (int expected : {2500, 4000}) {
    op->SetError(ErrorProto::kRetry, "");
    ASSERT_TRUE(op->ShouldRetryOp(Rpc(""), false));
    const int before = runs;
    op->ScheduleRetry([&] { ++runs; });
    // Stopping one millisecond short and then stepping one more pins the delay exactly, so a retry
    // that came early or late would fail.
    runner_->Advance(expected - 1);
    EXPECT_EQ(runs, before) << expected;
    runner_->Advance(1);
    EXPECT_EQ(runs, before + 1) << expected;
  }
  // A pending retry of a destroyed operation does nothing.
  op->ScheduleRetry([&] { ++runs; });
  // The step is still queued when the operation goes; advancing past its delay shows that it is
  // dropped, and `runs` stays at 2.
  op.reset();
  runner_->Advance(60000);
  EXPECT_EQ(runs, 2);
  FLAGS_kavix_gcp_connector_wait_scale = saved;
}

TEST_F(GcpConnectorBaseOpTest, ParseFailureLeavesTheMessageAlone) {
  auto op = NewOp();
  GcpCredentials message;
  message.set_project_id("kept");
  // Two bodies are not JSON, one gives a string field a number, and one is valid JSON of the wrong
  // shape. Each must leave "kept" in place, so a caller never sees a half-filled message.
  for (const char* body : {"<html>502</html>", "", R"({"projectId": 5})", "[1,2]"}) {
    // Clears the outcome of the previous body, so the error checked below comes from this parse.
    op->SetError(ErrorProto::kNoError, "");
    EXPECT_TRUE(op->IsCheckAndSetParseResponseError(Rpc(body), &message)) << body;
    EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError) << body;
    EXPECT_EQ(op->error_detail(), "Unable to parse GcpCredentials response.") << body;
    EXPECT_EQ(message.project_id(), "kept") << body;
  }
  op->SetError(ErrorProto::kNoError, "");
  EXPECT_FALSE(op->IsCheckAndSetParseResponseError(
      Rpc(R"({"projectId":"p2","unknownMember":1})"), &message));
  EXPECT_EQ(message.project_id(), "p2");
  EXPECT_EQ(op->error(), ErrorProto::kNoError);
}

TEST_F(GcpConnectorBaseOpTest, HeadersUrlsAndNames) {
  auto op = NewOp();
  auto rpc = Rpc("");
  op->SetCommonHeaders(rpc);
  std::string value;
  ASSERT_TRUE(rpc->request()->GetHeaderField("Authorization", &value));
  EXPECT_EQ(value, "Bearer ");
  connector_->SetAccessToken("tok");
  // Setting the headers again must replace the earlier value, since a resent request has to carry
  // the token of the latest login.
  op->SetCommonHeaders(rpc);
  ASSERT_TRUE(rpc->request()->GetHeaderField("Authorization", &value));
  EXPECT_EQ(value, "Bearer tok");
  ASSERT_TRUE(rpc->request()->GetHeaderField("Content-Type", &value));
  EXPECT_EQ(value, "application/json");

  EXPECT_EQ(op->GetURLPrefix(""), "https://compute.googleapis.com/compute/v1/projects/cred-project");
  EXPECT_EQ(op->GetURLPrefix("p1"), "https://compute.googleapis.com/compute/v1/projects/p1");

  EXPECT_EQ(GcpConnectorBaseOp::GetInstanceName("c1", 0), "c1-vm-0");
  EXPECT_EQ(GcpConnectorBaseOp::GetInstanceName("c1", 3), "c1-vm-3");
  EXPECT_EQ(GcpConnectorBaseOp::GetDiskName("c1-vm-0", 2, false), "c1-vm-0-hdd-2");
  EXPECT_EQ(GcpConnectorBaseOp::GetDiskName("c1-vm-0", 1, true), "c1-vm-0-ssd-1");
  // Trailing delimiters and blanks around the last piece are dropped: "a/b/" gives "b" and "a/ b /
  // " gives "b", while a name of delimiters alone gives an empty string.
  const std::pair<const char*, const char*> base_names[] = {
      {"a/b/c", "c"}, {"a/b/", "b"}, {"", ""}, {"///", ""}, {"abc", "abc"},
      {"a/ b /  ", "b"}, {"https://x/compute/v1/projects/p/zones/z", "z"}};
  for (const auto& [name, base] : base_names) {
    EXPECT_EQ(GcpConnectorBaseOp::GetBaseName(name, "/"), base) << name;
  }
}

// The fixture's context sets neither function, so AutoRefresh reports the problem once and leaves
// no timer behind.
TEST_F(GcpConnectorBaseOpTest, AutoRefreshNeedsTheIdAndClockFunctions) {
  auto op = NewOp();
  op->AutoRefresh("List virtual machines");
  ASSERT_EQ(reports_.size(), 1U);
  EXPECT_EQ(reports_[0],
            "Auto refresh won't work as operation_id_fun or approx_walltime_usecs_func or both "
            "are missing.");
  EXPECT_EQ(runner_->num_timed(), 0U);
}

// A proxy port above 65535 leaves the context without a client. Building the context still
// succeeds, and the fault surfaces as the outcome of the operation that first asks for a request.
TEST_F(GcpConnectorBaseOpTest, NoClientIsAnErrorNotACrash) {
  auto ctx = std::make_shared<GcpConnectorContext>("", -1, 0, runner_,
                                                   std::make_shared<GcpCredentials>(), "proxy",
                                                   70000, "", "");
  ProbeOp op(op_context_, ctx, [](std::string) {});
  EXPECT_EQ(op.CreateRpc(), nullptr);
  EXPECT_EQ(op.error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(op.error_detail(), "Invalid http proxy port: 70000 (1 to 65535)");
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
