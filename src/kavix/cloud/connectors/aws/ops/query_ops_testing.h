#pragma once

// Rigs of the query operations' tests: one on fake time with scripted
// clients in the connection's cache, one against the stand-in with a
// threaded runner.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "kavix/cloud/connectors/testing/waiter.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::aws::testing {

inline std::shared_ptr<AwsCredentials> KeyCredentials(const std::string& id,
                                                      const std::string& secret,
                                                      const std::string& role_arn = "") {
  auto creds = std::make_shared<AwsCredentials>();
  creds->set_access_key_id(id);
  creds->set_secret_access_key(secret);
  creds->set_subscription_type(kAWSCommercial);
  if (!role_arn.empty()) creds->set_iam_role_arn(role_arn);
  return creds;
}

// A parameter record of the interface whose common head is `base`'s.
template <typename Params>
Params HeadedParams(const AwsConnectorBaseOp::BaseParams& base) {
  Params p;
  p.op_context = base.context;
  p.connector_context = base.connector_context;
  p.progress_reporter = base.progress_reporter;
  return p;
}

// Answers each call from its script (the last entry repeats) on the
// calling thread, recording the requests.
template <typename Request, typename Outcome>
struct Script {
  Outcome Next(const Request& request) {
    requests.push_back(request);
    return outcomes[std::min(requests.size() - 1, outcomes.size() - 1)];
  }
  std::vector<Outcome> outcomes;
  std::vector<Request> requests;
};

class ScriptedEc2Client : public Aws::EC2::EC2Client {
 public:
  ScriptedEc2Client()
      : EC2Client(Aws::Auth::AWSCredentials("AKIDSCRIPTED", "not-a-secret"),
                  Aws::Client::ClientConfiguration()) {}

  void DescribeSubnetsAsync(
      const Aws::EC2::DescribeSubnetsRequest& request,
      const Aws::EC2::DescribeSubnetsResponseReceivedHandler& handler) const override {
    handler(this, request, subnets.Next(request));
  }
  void DescribeSecurityGroupsAsync(
      const Aws::EC2::DescribeSecurityGroupsRequest& request,
      const Aws::EC2::DescribeSecurityGroupsResponseReceivedHandler& handler) const override {
    handler(this, request, groups.Next(request));
  }

  void DescribeVolumesAsync(
      const Aws::EC2::DescribeVolumesRequest& request,
      const Aws::EC2::DescribeVolumesResponseReceivedHandler& handler) const override {
    handler(this, request, volumes.Next(request));
  }
  void DescribeVolumeAttributeAsync(
      const Aws::EC2::DescribeVolumeAttributeRequest& request,
      const Aws::EC2::DescribeVolumeAttributeResponseReceivedHandler& handler) const override {
    handler(this, request, attributes.Next(request));
  }

  mutable Script<Aws::EC2::DescribeVolumesRequest, Aws::EC2::DescribeVolumesOutcome> volumes;
  mutable Script<Aws::EC2::DescribeVolumeAttributeRequest, Aws::EC2::DescribeVolumeAttributeOutcome>
      attributes;
  mutable Script<Aws::EC2::DescribeSubnetsRequest, Aws::EC2::DescribeSubnetsOutcome> subnets;
  mutable Script<Aws::EC2::DescribeSecurityGroupsRequest, Aws::EC2::DescribeSecurityGroupsOutcome>
      groups;
};

// An EC2 error reply of `code`.
inline Aws::Client::AWSError Ec2Error(const std::string& code, int status = 400) {
  return Aws::Client::MakeError(code, "Scripted " + code + ".", status, Aws::EC2::EC2ErrorForCode);
}

// Fake time: a ManualRunner runs every step; the test advances its clock.
struct ManualRig {
  ManualRig() {
    auto c = std::make_shared<misc::BaseOp::Context>();
    c->runner = runner;
    c->mem_tracer_component = "kavix";
    context = c;
    connector = std::make_shared<AwsConnectorContext>(
        "", -1, 1, runner, KeyCredentials("AKIDQUERYTEST", "query-test-secret"), "", 0, "", "",
        false, false);
  }

  AwsConnectorBaseOp::BaseParams Base() {
    return {context, connector, [this](std::string text) { progress.push_back(std::move(text)); }};
  }

  // Starts `op` and runs what is ready; true once it finished.
  bool Start(const std::shared_ptr<misc::BaseOp>& op) {
    op->Start([this] { ++done; }, true, op);
    runner->RunReady();
    return done > 0;
  }

  std::shared_ptr<thread::ManualRunner> runner = std::make_shared<thread::ManualRunner>();
  std::shared_ptr<const misc::BaseOp::Context> context;
  std::shared_ptr<AwsConnectorContext> connector;
  std::vector<std::string> progress;
  int done = 0;
};

// A driver of one thread that records the delay of every timed closure
// and, when told to, runs it at once: waits are checked by what they asked
// for, not by a clock.
class DelayRecordingDriver : public thread::EventDriver {
 public:
  explicit DelayRecordingDriver(bool skip_delays)
      : EventDriver(1, "aws_query_test", 1), skip_delays_(skip_delays) {}

  using EventDriver::Add;
  using EventDriver::AddUnique;
  int64_t Add(std::function<void()> closure, int delay_msecs) override {
    return EventDriver::Add(std::move(closure), Note(delay_msecs));
  }
  int64_t AddUnique(folly::Function<void()> closure, int delay_msecs) override {
    return EventDriver::AddUnique(std::move(closure), Note(delay_msecs));
  }

  std::vector<int> delays() {
    std::lock_guard<std::mutex> l(mu_);
    return delays_;
  }

 private:
  int Note(int delay_msecs) {
    if (delay_msecs <= 0) return delay_msecs;
    std::lock_guard<std::mutex> l(mu_);
    delays_.push_back(delay_msecs);
    return skip_delays_ ? 0 : delay_msecs;
  }

  const bool skip_delays_;
  std::mutex mu_;
  std::vector<int> delays_;
};

// The stand-in on loopback and a runner of one thread; at the end no
// secret the stand-in knows reached the log and no connection went astray.
class StandInRig {
 public:
  // `skip_delays`: timed closures run at once (their delays recorded).
  explicit StandInRig(AwsStandIn::Options options = AwsStandIn::Options(),
                      bool skip_delays = false)
      : env_(std::move(options)), runner_(std::make_shared<DelayRecordingDriver>(skip_delays)) {
    auto c = std::make_shared<misc::BaseOp::Context>();
    c->runner = runner_;
    c->mem_tracer_component = "kavix";
    context_ = c;
  }
  ~StandInRig() {
    EXPECT_EQ(env_.guard_hits(), 0);
    EXPECT_EQ(env_.LeakIn(log_.text()), "") << "reached the log";
  }

  AwsStandIn& stand_in() { return env_.stand_in(); }
  AwsTestEnv& env() { return env_; }
  // The delays the operations asked of the runner, in order.
  std::vector<int> delays() { return runner_->delays(); }
  // The actions the stand-in was asked, in order.
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const auto& r : env_.stand_in().Log()) out.push_back(r.action);
    return out;
  }
  LogCapture& log() { return log_; }

  // A connection with the stand-in's key (and a role ARN when given).
  std::shared_ptr<AwsConnectorContext> Connection(const std::string& role_arn = "") {
    const auto& key = env_.stand_in().key();
    return Connection(KeyCredentials(key.access_key_id, key.secret_access_key, role_arn));
  }
  std::shared_ptr<AwsConnectorContext> Connection(std::shared_ptr<AwsCredentials> credentials) {
    return std::make_shared<AwsConnectorContext>("", 1, 1, runner_, std::move(credentials), "", 0,
                                                 "", "", false, false);
  }

  AwsConnectorBaseOp::BaseParams Base(std::shared_ptr<AwsConnectorContext> connection = nullptr) {
    if (!connection) connection = Connection();
    return {context_, connection, [this](std::string text) {
              std::lock_guard<std::mutex> l(mu_);
              progress_.push_back(std::move(text));
            }};
  }

  // Starts `op` on the runner and waits (bounded) for its end.
  bool Run(const std::shared_ptr<misc::BaseOp>& op) {
    cloud::testing::Waiter<bool> done;
    runner_->Add([&] { op->Start([&] { done.Set(true); }, true, op); });
    bool finished = false;
    if (!done.Wait(&finished, 60) || !finished) return false;
    // A child's Finish may still be on the runner's stack when the parent's
    // done runs: let it unwind before the test lets go of the runner.
    cloud::testing::Waiter<bool> idle;
    runner_->Add([&] { idle.Set(true); });
    bool drained = false;
    return idle.Wait(&drained, 60) && drained;
  }

  std::vector<std::string> progress() {
    std::lock_guard<std::mutex> l(mu_);
    return progress_;
  }

  // Drops `op` on the runner, as its owner would, and waits (bounded) for
  // that; true once done.
  template <typename Op>
  bool DestroyOnRunner(std::shared_ptr<Op>& op) {
    cloud::testing::Waiter<bool> gone;
    runner_->Add([&] {
      op.reset();
      gone.Set(true);
    });
    bool destroyed = false;
    return gone.Wait(&destroyed, 30) && destroyed;
  }

 private:
  LogCapture log_;
  AwsTestEnv env_;
  std::shared_ptr<DelayRecordingDriver> runner_;
  std::shared_ptr<const misc::BaseOp::Context> context_;
  std::mutex mu_;
  std::vector<std::string> progress_;
};

}  // namespace velantra::kavix::cloud::aws::testing
