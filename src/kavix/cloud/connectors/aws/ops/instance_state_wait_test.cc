#include "kavix/cloud/connectors/aws/ops/instance_state_wait.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "open_util/base/log_capture_testing.h"
#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "kavix/cloud/connectors/testing/waiter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::aws {
namespace {

using Aws::EC2::DescribeInstanceStatusOutcome;
using Aws::EC2::DescribeInstanceStatusRequest;
using Aws::EC2::Model::InstanceStateName;
using base::ErrorProto;

constexpr char kId[] = "i-0abc";
// Must equal the pause between two polls, because the fixture leaves the interval flag alone. The
// request counts and "Waited" seconds in the tests below all rest on these 5 s.
constexpr int64_t kPollMsecs = 5000;

// One DescribeInstanceStatus answer.
DescribeInstanceStatusOutcome Status(const std::string& state, const std::string& instance = "",
                                     const std::string& system = "",
                                     const std::string& instance_detail = "",
                                     const std::string& system_detail = "") {
  Aws::EC2::InstanceStatus s;
  s.InstanceId = kId;
  s.InstanceStateName = state;
  s.InstanceStatusChecks.Status = instance;
  s.SystemStatus.Status = system;
  // An empty detail adds no entry, which is how a row gets a status word without a reason. The row
  // "one details list empty" depends on it: "impaired" with the system details still missing is
  // not yet a final failure.
  if (!instance_detail.empty()) s.InstanceStatusChecks.Details.push_back({"reachability", instance_detail});
  if (!system_detail.empty()) s.SystemStatus.Details.push_back({"reachability", system_detail});
  Aws::EC2::DescribeInstanceStatusResult r;
  r.InstanceStatuses.push_back(s);
  return r;
}
// A successful answer that lists no instance, as opposed to Failure(). The wait goes on polling on
// it until the overall limit.
DescribeInstanceStatusOutcome NoStatus() { return Aws::EC2::DescribeInstanceStatusResult(); }
// The code string picks the EC2 error through EC2ErrorForCode, and the wait puts that error's
// number into its detail text: the table expects 1 for InternalError, 16 for UnauthorizedOperation
// and 17 for InvalidInstanceID.NotFound.
DescribeInstanceStatusOutcome Failure(const std::string& code, const std::string& message) {
  return Aws::Client::MakeError(code, message, 500, Aws::EC2::EC2ErrorForCode);
}

// Answers from a script (its last entry repeats), at once or, held, when
// the test lets them go.
class ScriptedEc2Client : public Aws::EC2::EC2Client {
 public:
  // The base class needs some credentials and a configuration to be built. Polls do not use them,
  // since the override below answers each one itself.
  ScriptedEc2Client()
      : EC2Client(Aws::Auth::AWSCredentials("AKIDTEST", "not-a-secret"),
                  Aws::Client::ClientConfiguration()) {}

  // The signature is const, so the counters, the held answers and the last request are mutable
  // members.
  void DescribeInstanceStatusAsync(
      const DescribeInstanceStatusRequest& request,
      const Aws::EC2::DescribeInstanceStatusResponseReceivedHandler& handler) const override {
    ++calls;
    last_request = request;
    // The index stops at the last entry: with three entries, calls 1, 2, 3, 4 read entries 0, 1,
    // 2, 2. A one-entry script thus gives the same answer for ever. The script must hold at least
    // one entry before the first poll.
    const DescribeInstanceStatusOutcome outcome =
        script[std::min<size_t>(next, script.size() - 1)];
    ++next;
    if (hold) {
      // The closure copies the handler, the request and the outcome, because the references passed
      // in need not outlive this call. The client itself is captured by pointer and must still
      // exist when the test runs the closure.
      held.push_back([this, handler, request, outcome] { handler(this, request, outcome); });
      return;
    }
    // Without hold the handler runs inside the caller's own request call, so the wait has to cope
    // with an answer that arrives before that call returns.
    handler(this, request, outcome);
  }

  std::vector<DescribeInstanceStatusOutcome> script;
  bool hold = false;
  mutable std::vector<std::function<void()>> held;
  mutable int calls = 0;
  mutable size_t next = 0;
  mutable DescribeInstanceStatusRequest last_request;
};

// The operation side of a wait: the members the wait reads and changes.
class WaitingOp : public misc::BaseOp {
 public:
  explicit WaitingOp(std::shared_ptr<const Context> context) : BaseOp(std::move(context)) {}
  void StartImpl() override {}

  // The values follow the field order of InstanceWaitOp. They are pointers into this op and dangle
  // once it is destroyed, so a wait may not read them after that; the test that destroys the op
  // mid-wait covers this.
  InstanceWaitOp Wait() {
    return {this,           &num_retries,  &wait_for_status_checks, &enforce_pending_wait_timeout,
            &progress,      &error_,       &error_detail_};
  }

  int32_t num_retries = 0;
  // With this on, "running" alone does not end a wait for running: the instance and system checks
  // have to be settled too.
  bool wait_for_status_checks = true;
  bool enforce_pending_wait_timeout = false;
  // Captures this, so the op must stay where it was built; the tests create it with make_shared
  // and do not copy it.
  std::function<void(std::string)> progress = [this](std::string text) {
    progress_texts.push_back(std::move(text));
  };
  std::vector<std::string> progress_texts;
};

// Holds one fake clock, one manual runner, one scripted client and one op per test. A test fills
// client_.script, sets flags and then starts a wait.
class InstanceStateWaitTest : public ::testing::Test {
 protected:
  InstanceStateWaitTest() {
    auto context = std::make_shared<misc::BaseOp::Context>();
    context->runner = runner_;
    // The op reads its time here instead of from the wall clock, so elapsed seconds come from
    // Advance() alone.
    context->now_usecs_getter = [this] { return now_usecs_; };
    context_ = context;
    op_ = std::make_shared<WaitingOp>(context_);
  }

  // Starts a wait for `target` and runs the fake clock, one poll interval
  // at a time, until it ends (or `max_polls` passed).
  std::optional<base::Error> Run(InstanceStateName target, int max_polls = 2000) {
    // The callback refers to these two locals, so a wait has to end within max_polls. The default
    // of 2000 polls covers 10000 s, well past the 1805 s that the longest row of the table takes.
    // An empty result means the callback did not come.
    std::optional<base::Error> result;
    int calls = 0;
    WaitForInstanceState(op_->Wait(), &client_, kId, target, [&](base::Error e) {
      ++calls;
      result = e;
    });
    // Runs what is ready at time zero before the clock moves, so a wait that ends on its first
    // answer takes no Advance() at all.
    runner_->RunReady();
    for (int i = 0; i < max_polls && !result; ++i) Advance(kPollMsecs);
    // Catches a second callback made in the same step as the first.
    EXPECT_LE(calls, 1);
    return result;
  }

  void Advance(int64_t msecs) {
    // The clock moves before the runner, so a poll that comes due sees the new time. In the other
    // order the second poll would read 0 s elapsed instead of 5 s, and the rows with limit 0 would
    // need a third request. The clock counts microseconds: 5000 msecs add 5,000,000.
    now_usecs_ += msecs * 1000;
    runner_->Advance(msecs);
  }

  // Puts the flags back after each test, so a changed timeout does not leak into the next one.
  gflags::FlagSaver saver_;
  std::shared_ptr<thread::ManualRunner> runner_ = std::make_shared<thread::ManualRunner>();
  int64_t now_usecs_ = 1'700'000'000'000'000;
  std::shared_ptr<const misc::BaseOp::Context> context_;
  std::unique_ptr<ScriptedEc2Client> owned_client_ = std::make_unique<ScriptedEc2Client>();
  ScriptedEc2Client& client_ = *owned_client_;
  // Declared last and therefore destroyed first, while the runner, the clock and the client it
  // uses still exist.
  std::shared_ptr<WaitingOp> op_;
};

// The outcome of every kind of answer: error type, detail and how many
// requests it took. Polls are 5 s apart.
TEST_F(InstanceStateWaitTest, OutcomeTable) {
  const auto R = InstanceStateName::running;
  const auto S = InstanceStateName::stopped;
  // Request n goes out 5 * (n - 1) s after the start, and a limit has to be exceeded, not just
  // reached. With 1800 s, request 361 at 1800 s still waits and request 362 at 1805 s ends it;
  // with 300 s of pending it is request 62 at 305 s; with 0 s it is request 2. A count of 8 is the
  // first request plus seven retries.
  const struct Case {
    const char* name;
    InstanceStateName target;
    std::vector<DescribeInstanceStatusOutcome> script;
    bool keep_failed = false;
    bool enforce_pending = false;
    int64_t timeout_secs = 1800;
    ErrorProto::Type want;
    std::string detail;
    int requests;
  } kCases[] = {
      {"already running, checks ok", R, {Status("running", "ok", "ok")}, false, false, 1800,
       ErrorProto::kNoError, "", 1},
      {"already stopped", S, {Status("stopped", "not-applicable", "not-applicable")}, false, false,
       1800, ErrorProto::kNoError, "", 1},
      {"pending, then running with checks initializing, then ok", R,
       {Status("pending"), Status("running", "initializing", "initializing", "initializing",
                                  "initializing"),
        Status("running", "ok", "ok")},
       false, false, 1800, ErrorProto::kNoError, "", 3},
      {"instance check failed", R,
       {Status("running", "impaired", "ok", "failed", "passed")}, false, false, 1800,
       ErrorProto::kInvalidState,
       "Status check failed for instance: i-0abc, can't achieve the ok state, since its instance "
       "reachability is failed, and system reachability is passed.",
       1},
      {"instance check failed, kept", R,
       {Status("running", "impaired", "ok", "failed", "passed")}, true, false, 1800,
       ErrorProto::kNoError, "", 1},
      {"one details list empty: keeps waiting", R,
       {Status("running", "impaired", "initializing", "failed", ""), Status("running", "ok", "ok")},
       false, false, 1800, ErrorProto::kNoError, "", 2},
      // 1800 s is passed at the poll 1805 s after the start, the 362nd.
      {"stopped while running is the target", R, {Status("stopped")}, false, false, 1800,
       ErrorProto::kInvalidState,
       "Instance: i-0abc can't achieve the running state, since it is in stopped state.", 362},
      {"terminated: seven re-checks", R, {Status("terminated")}, false, false, 1800,
       ErrorProto::kInvalidState,
       "Instance: i-0abc can't achieve the running state, since it is in terminated state.", 8},
      {"no status for the instance", R, {NoStatus()}, false, false, 1800, ErrorProto::kTimeout,
       "Instance state did not change for instance i-0abc. Waited 1805 sec", 362},
      {"overall limit 0", S, {Status("stopping")}, false, false, 0, ErrorProto::kTimeout,
       "Instance state did not change for instance i-0abc. Waited 5 sec", 2},
      {"limit 0 and running while stopped is the target", S, {Status("running")}, false, false, 0,
       ErrorProto::kTimeout, "Instance state did not change for instance i-0abc. Waited 5 sec", 2},
      {"pending past 300 s, enforced", R, {Status("pending")}, false, true, 1800,
       ErrorProto::kRetry, "Instance is still at Pending state for i-0abc. Waited 305 sec", 62},
      {"pending past 300 s, not enforced", R, {Status("pending")}, false, false, 1800,
       ErrorProto::kTimeout, "Instance state did not change for instance i-0abc. Waited 1805 sec",
       362},
      {"retried errors", R, {Failure("InternalError", "try later")}, false, false, 1800,
       ErrorProto::kRetry, "Failed to fetch instance state. Error: 1 msg: try later", 8},
      {"not found", R, {Failure("InvalidInstanceID.NotFound", "no such")}, false, false, 1800,
       ErrorProto::kNonExistent, "Failed to fetch instance state. Error: 17 msg: no such", 8},
      {"refused", R, {Failure("UnauthorizedOperation", "no")}, false, false, 1800,
       ErrorProto::kPermissionDenied, "Failed to fetch instance state. Error: 16 msg: no", 1},
      {"errors then not-found, then there", R,
       {Failure("InternalError", "a"), Failure("InvalidInstanceID.NotFound", "b"),
        Status("running", "ok", "ok")},
       false, false, 1800, ErrorProto::kNoError, "", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    client_.script = c.script;
    client_.calls = 0;
    client_.next = 0;
    // A new op gives each row a zero retry count and an empty error record. The clock and the
    // runner carry on from the row before, which is fine because elapsed time is counted from the
    // start of each wait.
    op_ = std::make_shared<WaitingOp>(context_);
    op_->enforce_pending_wait_timeout = c.enforce_pending;
    FLAGS_kavix_aws_connector_keep_failed_status_instance = c.keep_failed;
    FLAGS_aws_connector_instance_wait_timeout_secs = c.timeout_secs;
    const auto result = Run(c.target);
    // Has to be an ASSERT, since the lines below read the result.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->type(), c.want) << result->ToString();
    EXPECT_EQ(result->error_detail(), c.detail);
    EXPECT_EQ(client_.calls, c.requests);
    // The record keeps the failure after the callback.
    EXPECT_EQ(op_->error(), c.want);
    // A failed check that is kept ends as kNoError, so the warning in the log is the trace of it
    // that this row can look for.
    if (c.keep_failed) {
      EXPECT_TRUE(log.Logged(google::GLOG_WARNING,
                             "Status check failed for instance: i-0abc, can't achieve the ok "
                             "state, since its instance reachability is failed, and system "
                             "reachability is passed."));
    }
    // A wait that has ended leaves no further poll on the timer.
    EXPECT_EQ(runner_->num_timed(), 0u);
  }
}

TEST_F(InstanceStateWaitTest, AsksForTheOneInstanceIncludingStoppedOnesAndReportsProgress) {
  // The first three answers all keep the wait going, terminated included, as that state is checked
  // again before it counts. Each of them reports one text; the fourth ends the wait without one,
  // so three texts are expected for four polls.
  client_.script = {Status("running", "initializing", "initializing"), Status("pending"),
                    Status("terminated"), Status("running", "ok", "ok")};
  const auto result = Run(InstanceStateName::running);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->type(), ErrorProto::kNoError);
  EXPECT_EQ(client_.last_request.InstanceIds, std::vector<std::string>{kId});
  // EC2 reports only running instances by default, so without this a pending or stopped one would
  // look like an instance with no status.
  EXPECT_TRUE(client_.last_request.IncludeAllInstances);
  EXPECT_EQ(op_->progress_texts,
            (std::vector<std::string>{
                "Waiting on the instance i-0abc to be reachable",
                "Waiting on instance i-0abc. Current state pending Target state running,",
                "Instance i-0abc is in unexpected terminated state. Retrying to confirm the "
                "instance state."}));
}

TEST_F(InstanceStateWaitTest, LimitMinusOneNeverTimesOutAndKeepingOnResetsTheRetries) {
  FLAGS_aws_connector_instance_wait_timeout_secs = -1;
  // Failures and keep-waiting answers alternate: the budget never runs out
  // because every answer that keeps waiting starts it again.
  client_.script.clear();
  // Even entries fail and odd ones are pending, which makes 1500 failures against a budget of
  // seven retries. The 3000 polls also span 15000 s, far beyond the usual limit of 1800 s.
  for (int i = 0; i < 3000; ++i) {
    client_.script.push_back(i % 2 ? Status("pending") : Failure("InternalError", "x"));
  }
  client_.script.push_back(Status("running", "ok", "ok"));
  // The wait needs 3000 steps, more than the default of 2000 that Run() allows.
  const auto result = Run(InstanceStateName::running, 5000);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->type(), ErrorProto::kNoError);
  EXPECT_EQ(client_.calls, 3001);
  // Entry 2999, the last before the final answer, is pending and so has set the count back to
  // zero.
  EXPECT_EQ(op_->num_retries, 0);
}

TEST_F(InstanceStateWaitTest, DestroyedMidWaitSendsNothingMoreAndNeverCallsBack) {
  client_.script = {Status("pending")};
  bool called = false;
  WaitForInstanceState(op_->Wait(), &client_, kId, InstanceStateName::running,
                       [&](base::Error) { called = true; });
  runner_->RunReady();
  ASSERT_EQ(client_.calls, 1);
  // The one timer is the pause before the second poll, which shows that the op is destroyed
  // between two polls.
  ASSERT_EQ(runner_->num_timed(), 1u);
  // During the pause.
  op_.reset();
  Advance(kPollMsecs * 10);
  EXPECT_EQ(client_.calls, 1);
  EXPECT_FALSE(called);

  // With a request in flight: its late answer does nothing.
  op_ = std::make_shared<WaitingOp>(context_);
  client_.hold = true;
  WaitForInstanceState(op_->Wait(), &client_, kId, InstanceStateName::running,
                       [&](base::Error) { called = true; });
  // The first request goes out inside WaitForInstanceState itself, so it is already held here
  // without running the runner.
  ASSERT_EQ(client_.held.size(), 1u);
  op_.reset();
  // The answer arrives after the op is gone. It must be dropped before the wait touches the op's
  // members, as the pointers from Wait() no longer lead anywhere.
  client_.held.front()();
  runner_->RunReady();
  Advance(kPollMsecs * 10);
  // One request from each of the two waits.
  EXPECT_EQ(client_.calls, 2);
  EXPECT_FALSE(called);
}

// The same wait through the operation base and a real EC2 client, against
// the stand-in's instance model (waits scaled down).
class StandInWaitOp : public AwsConnectorBaseOp {
 public:
  StandInWaitOp(std::shared_ptr<const misc::BaseOp::Context> context,
                std::shared_ptr<ConnectorContext> connector_context,
                std::function<void(std::string)> progress)
      : AwsConnectorBaseOp(std::move(context), std::move(connector_context), std::move(progress)) {}
  // Empty because the test calls the wait directly; the using line below makes that method public
  // for it.
  void StartImpl() override {}
  using AwsConnectorBaseOp::WaitForInstanceState;
};

TEST(InstanceStateWaitStandInTest, PendingThenReachableThenDoneAndAnUnknownInstance) {
  gflags::FlagSaver saver;
  FLAGS_kavix_aws_connector_wait_scale = 0.001;
  testing::AwsTestEnv env;
  // Each poll moves the instance one entry on, so three entries account for the three describes
  // expected below. The region has to match the one in the client's configuration.
  env.stand_in().AddInstance("us-east-1", "i-0123abcd",
                             {{"pending"}, {"running", "initializing", "initializing"}, {"running"}});
  auto runner = std::make_shared<thread::EventDriver>(1, "aws_wait_test", 1);
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = runner;
  context->mem_tracer_component = "kavix";
  const auto& key = env.stand_in().key();
  auto credentials = std::make_shared<AwsCredentials>();
  credentials->set_access_key_id(key.access_key_id);
  credentials->set_secret_access_key(key.secret_access_key);
  credentials->set_subscription_type(kAWSCommercial);
  auto connector_context = std::make_shared<AwsConnectorContext>(
      "", 1, 1, runner, credentials, "", 0, "", "", false, false);
  Aws::Client::ClientConfiguration config;
  config.region = "us-east-1";
  auto client = std::make_shared<Aws::EC2::EC2Client>(
      Aws::Auth::AWSCredentials(key.access_key_id, key.secret_access_key), config);

  // Progress texts arrive on the runner's thread while the test reads them on its own.
  std::mutex mu;
  std::vector<std::string> progress;
  auto op = std::make_shared<StandInWaitOp>(context, connector_context, [&](std::string text) {
    std::lock_guard<std::mutex> l(mu);
    progress.push_back(std::move(text));
  });
  cloud::testing::Waiter<base::Error> done;
  // Posted to the runner because the state of a wait may be touched there only.
  runner->Add([&] {
    op->WaitForInstanceState(client.get(), "i-0123abcd", InstanceStateName::running,
                             [&](base::Error e) { done.Set(std::move(e)); });
  });
  base::Error result;
  ASSERT_TRUE(done.Wait(&result));
  EXPECT_EQ(result.type(), ErrorProto::kNoError) << result.ToString();
  EXPECT_EQ(env.stand_in().DescribeCount("i-0123abcd"), 3);
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "Waiting on instance i-0123abcd. Current state pending Target state "
                            "running,",
                            "Waiting on the instance i-0123abcd to be reachable"}));
  }

  // EC2 does not know the instance: retried, then the not-found error.
  cloud::testing::Waiter<base::Error> gone;
  auto op2 = std::make_shared<StandInWaitOp>(context, connector_context, [](std::string) {});
  // The counter also holds the requests of the first wait, so the second is measured as a
  // difference.
  const int64_t before = env.stand_in().requests();
  runner->Add([&] {
    op2->WaitForInstanceState(client.get(), "i-0dead001", InstanceStateName::running,
                              [&](base::Error e) { gone.Set(std::move(e)); });
  });
  ASSERT_TRUE(gone.Wait(&result));
  EXPECT_EQ(result.type(), ErrorProto::kNonExistent) << result.ToString();
  EXPECT_EQ(result.error_detail().rfind("Failed to fetch instance state. Error: 17 msg: ", 0), 0u)
      << result.error_detail();
  // Eight polls; the client itself resends none of them (not retryable).
  EXPECT_EQ(env.stand_in().requests() - before, 8);
  // Releases both ops while everything their callbacks refer to is still alive. Without this
  // `done`, declared after `op`, would be destroyed before it.
  op.reset();
  op2.reset();
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
