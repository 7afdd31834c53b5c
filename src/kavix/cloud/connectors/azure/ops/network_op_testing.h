#pragma once

// The network operations' test fixture: a stand-in, a logged-in connector
// context, Params records filled for it, and a bounded wait for an
// operation's end.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/login_op.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "util/net/curl/curl_new_http_client.h"

namespace velantra::kavix::cloud::azure {

class NetworkOpTest : public ::testing::Test {
 protected:
  NetworkOpTest() : saved_executors_(FLAGS_curl_http_client_max_request_executors) {
    // The flag is global to the process, so the old value is put back in the destructor for the
    // tests that follow.
    FLAGS_curl_http_client_max_request_executors = 64;
    env_ = std::make_unique<testing::AzureTestEnv>(0.001);
    context_ = env_->NewContext(kAzureCommercial, env_->NewRunner());
    runner_ = env_->NewRunner();
    auto login = std::make_shared<LoginOp>(env_->NewOpContext(runner_), context_);
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed login is recorded
    // and the test body still runs.
    EXPECT_EQ(Run(login).type(), base::ErrorProto::kNoError);
  }
  ~NetworkOpTest() override {
    // The runner and the context go before the environment that made them.
    runner_.reset();
    context_.reset();
    env_.reset();
    FLAGS_curl_http_client_max_request_executors = saved_executors_;
  }

  template <typename Op>
  base::Error Run(const std::shared_ptr<Op>& op, int timeout_secs = 30) {
    testing::Waiter<bool> w;
    op->Start([&w] { w.Set(true); }, true, nullptr);
    bool done = false;
    EXPECT_TRUE(w.Wait(&done, timeout_secs)) << "operation did not finish";
    return base::Error(static_cast<base::ErrorProto::Type>(op->error()), op->error_detail());
  }

  template <typename P>
  P Params() {
    P p;
    p.op_context = env_->NewOpContext(runner_);
    p.connector_context = context_;
    // The reporter holds the fixture, so operations built from these params must not report after
    // it is gone.
    p.progress_reporter = [this](std::string line) {
      std::lock_guard<std::mutex> l(mu_);
      progress_.push_back(std::move(line));
    };
    return p;
  }

  std::vector<std::string> Progress() {
    std::lock_guard<std::mutex> l(mu_);
    return progress_;
  }
  int ProgressCount(const std::string& line) {
    int n = 0;
    // Only whole lines that match exactly are counted, not lines that contain the text.
    for (const auto& p : Progress()) n += p == line;
    return n;
  }

  testing::AzureStandIn& stand_in() { return env_->stand_in(); }
  std::string Sub() const { return env_->stand_in().options().subscription_id; }
  // The calls of one method to the network routes, in order.
  std::vector<testing::AzureStandIn::NetworkCall> Calls(const std::string& method) {
    std::vector<testing::AzureStandIn::NetworkCall> out;
    for (auto& c : env_->stand_in().NetworkCalls()) {
      // An empty method selects every call.
      if (method.empty() || c.method == method) out.push_back(c);
    }
    return out;
  }

  const int saved_executors_;
  std::unique_ptr<testing::AzureTestEnv> env_;
  std::shared_ptr<AzureConnectorContext> context_;
  std::shared_ptr<thread::ClosureRunner> runner_;
  std::mutex mu_;
  std::vector<std::string> progress_;
};

}  // namespace velantra::kavix::cloud::azure
