#pragma once

// What the tests of the disk, snapshot, disk access and VM update
// operations share: a logged-in connector context against the stand-in,
// params records filled with it, and calls through the facade that wait for
// their done callback.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"

namespace velantra::kavix::cloud::azure::testing {

class ComputeOpsTest : public ::testing::Test {
 protected:
  ComputeOpsTest() : env_(0.001) { context_ = Login(kAzureCommercial); }

  std::shared_ptr<ConnectorContext> Login(SubscriptionType type) {
    AzureConnectorInterface::NewConnectorContextParams params;
    params.azure_credentials = env_.Credentials(type);
    params.runner = env_.NewRunner();
    params.op_context = env_.NewOpContext(nullptr);
    Waiter<std::pair<std::shared_ptr<ConnectorContext>, base::Error>> w;
    connector_->NewConnectorContext(std::move(params),
                                    [&w](std::shared_ptr<ConnectorContext> c, base::Error e) {
                                      w.Set({c, e});
                                    });
    std::pair<std::shared_ptr<ConnectorContext>, base::Error> out;
    EXPECT_TRUE(w.Wait(&out));
    EXPECT_EQ(out.second.type(), base::ErrorProto::kNoError) << out.second.ToString();
    return out.first;
  }

  template <typename P>
  P Params(std::shared_ptr<ConnectorContext> context = nullptr) {
    if (!context) context = context_;
    P p;
    p.op_context = env_.NewOpContext(context->runner());
    p.connector_context = context;
    p.progress_reporter = [this](std::string line) {
      std::lock_guard<std::mutex> l(mu_);
      progress_.push_back(std::move(line));
    };
    return p;
  }

  // Params whose operation reads a fake time that moves only with the
  // stand-in's requests, `usecs_per_request` each: a poll that never ends
  // meets its deadline after a known number of requests.
  template <typename P>
  P ParamsOnRequestTime(int64_t usecs_per_request) {
    P p = Params<P>();
    auto context = env_.NewOpContext(context_->runner());
    context->now_usecs_getter = [this, usecs_per_request] {
      return env_.stand_in().requests() * usecs_per_request;
    };
    p.op_context = std::move(context);
    return p;
  }

  template <typename P, typename R>
  std::pair<base::Error, std::shared_ptr<R>> Call(
      void (AzureConnector::*method)(P, AzureConnectorInterface::ResultCallback<R>), P params) {
    Waiter<std::pair<base::Error, std::shared_ptr<R>>> w;
    (connector_.get()->*method)(std::move(params), [&w](base::Error e, std::shared_ptr<R> r) {
      w.Set({std::move(e), std::move(r)});
    });
    std::pair<base::Error, std::shared_ptr<R>> out;
    EXPECT_TRUE(w.Wait(&out));
    return out;
  }

  template <typename P>
  base::Error Call(void (AzureConnector::*method)(P, AzureConnectorInterface::ErrorCallback),
                   P params) {
    Waiter<base::Error> w;
    (connector_.get()->*method)(std::move(params), [&w](base::Error e) { w.Set(std::move(e)); });
    base::Error out;
    EXPECT_TRUE(w.Wait(&out));
    return out;
  }

  // Starts `op` and waits for it; its error.
  template <typename Op>
  int Run(const std::shared_ptr<Op>& op) {
    Waiter<bool> w;
    op->Start([&w] { w.Set(true); }, true, nullptr);
    bool done = false;
    EXPECT_TRUE(w.Wait(&done));
    return op->error();
  }

  // Both texts parse as JSON and hold the same value (map members in any
  // order); else a failure naming them.
  static ::testing::AssertionResult SameJson(const std::string& actual,
                                             const std::string& expected) {
    Json::Value a, b;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (reader->parse(actual.data(), actual.data() + actual.size(), &a, &errors) &&
        reader->parse(expected.data(), expected.data() + expected.size(), &b, &errors) &&
        a == b) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\n  actual: " << actual
                                         << "\nexpected: " << expected;
  }

  static std::string Path(const std::string& collection, const std::string& name,
                          const std::string& rg = "rg1") {
    return "/resourceGroups/" + rg + "/providers/Microsoft.Compute/" + collection + "/" + name;
  }

  // The compute requests of one method, in order.
  std::vector<AzureStandIn::ComputeCall> Calls(const std::string& method) {
    std::vector<AzureStandIn::ComputeCall> out;
    for (auto& c : env_.stand_in().ComputeCalls()) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }

  std::vector<std::string> progress() {
    std::lock_guard<std::mutex> l(mu_);
    return progress_;
  }

  AzureTestEnv env_;
  std::shared_ptr<AzureConnector> connector_ = std::make_shared<AzureConnector>();
  std::shared_ptr<ConnectorContext> context_;
  std::mutex mu_;
  std::vector<std::string> progress_;
};

}  // namespace velantra::kavix::cloud::azure::testing
