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

// The stand-in on loopback and a runner of one thread; at the end no
// secret the stand-in knows reached the log and no connection went astray.
class StandInRig {
 public:
  explicit StandInRig(AwsStandIn::Options options = AwsStandIn::Options())
      : env_(std::move(options)) {
    auto c = std::make_shared<misc::BaseOp::Context>();
    c->runner = runner_;
    c->mem_tracer_component = "kavix";
    context_ = c;
  }
  ~StandInRig() {
    EXPECT_EQ(env_.guard_hits(), 0);
    const std::string text = log_.text();
    for (const std::string& secret : env_.stand_in().KnownSecrets()) {
      EXPECT_EQ(text.find(secret), std::string::npos) << "a secret reached the log";
    }
  }

  AwsStandIn& stand_in() { return env_.stand_in(); }
  LogCapture& log() { return log_; }

  // A connection with the stand-in's key (and a role ARN when given).
  std::shared_ptr<AwsConnectorContext> Connection(const std::string& role_arn = "") {
    const auto& key = env_.stand_in().key();
    return std::make_shared<AwsConnectorContext>(
        "", 1, 1, runner_, KeyCredentials(key.access_key_id, key.secret_access_key, role_arn), "",
        0, "", "", false, false);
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
    return done.Wait(&finished, 60) && finished;
  }

  std::vector<std::string> progress() {
    std::lock_guard<std::mutex> l(mu_);
    return progress_;
  }

 private:
  LogCapture log_;
  AwsTestEnv env_;
  std::shared_ptr<thread::EventDriver> runner_ =
      std::make_shared<thread::EventDriver>(1, "aws_query_test", 1);
  std::shared_ptr<const misc::BaseOp::Context> context_;
  std::mutex mu_;
  std::vector<std::string> progress_;
};

}  // namespace velantra::kavix::cloud::aws::testing
