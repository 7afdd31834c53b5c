// Request sending through the process-wide throttle, against the stand-in.

#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"

#include <atomic>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "open_util/base/log_capture_testing.h"
#include "util/net/curl/curl_new_http_client.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using testing::AzureStandIn;
using testing::AzureTestEnv;
using testing::Waiter;
using util::net::CurlHttpRpc;

class RetryHelperTest : public ::testing::Test {
 protected:
  RetryHelperTest() : saved_executors_(FLAGS_curl_http_client_max_request_executors) {
    FLAGS_curl_http_client_max_request_executors = 64;
    env_ = std::make_unique<AzureTestEnv>(0.0005);
    context_ = env_->NewContext(kAzureCommercial, env_->NewRunner());
    // A token the stand-in knows: its own login.
    token_ = Login();
  }
  ~RetryHelperTest() override {
    context_.reset();
    env_.reset();
    FLAGS_curl_http_client_max_request_executors = saved_executors_;
  }

  std::string Login() {
    const auto& o = env_->stand_in().options();
    auto rpc = context_->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(util::net::kPost);
    rpc->request()->set_url("https://login.microsoftonline.com/" + o.tenant_id + "/oauth2/token");
    rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(
        "grant_type=client_credentials&client_id=" + o.client_id +
        "&resource=" + googleapis_escape("https://management.azure.com/") +
        "&client_secret=" + googleapis_escape(o.client_secret)));
    Waiter<bool> w;
    rpc->request()->Send([&w] { w.Set(true); }, 10000);
    bool ok;
    EXPECT_TRUE(w.Wait(&ok));
    const std::string body = rpc->response()->body_zcbuf()->ToString();
    const size_t at = body.find("\"access_token\":\"") + 16;
    return body.substr(at, body.find('"', at) - at);
  }
  static std::string googleapis_escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      char buf[4];
      snprintf(buf, sizeof(buf), "%%%02X", c);
      out += isalnum(c) ? std::string(1, c) : std::string(buf);
    }
    return out;
  }

  std::string PingUrl() {
    return "https://management.azure.com/subscriptions/" +
           env_->stand_in().options().subscription_id +
           "/providers/Standin.Test/ping?api-version=2020-01-01&sig=HIDDEN";
  }

  // A helper whose attempts GET `url`; the final request lands in *out.
  std::unique_ptr<CurlRPCRetryHelper> NewHelper(std::shared_ptr<thread::ClosureRunner> runner,
                                                const std::string& url, int max_retries,
                                                std::vector<std::string>* lines = nullptr) {
    auto helper = std::make_unique<CurlRPCRetryHelper>(
        nullptr, [lines](std::string line) { if (lines) lines->push_back(line); }, runner,
        max_retries);
    CurlRPCRetryHelper* raw = helper.get();
    raw->SetCurlRpcSetupCb([this, raw, url] {
      auto rpc = context_->rest_client()->CreateCurlHttpRpc(nullptr);
      rpc->set_type(util::net::kGet);
      rpc->request()->set_url(url);
      rpc->request()->SetHeaderField("Authorization", "Bearer " + token_);
      raw->SetCurlHttpRpc(std::move(rpc));
    });
    return helper;
  }

  bool WaitFor(const std::function<bool()>& pred, int secs = 20) {
    for (int i = 0; i < secs * 100; ++i) {
      if (pred()) return true;
      usleep(10000);
    }
    return pred();
  }

  const int saved_executors_;
  std::unique_ptr<AzureTestEnv> env_;
  std::shared_ptr<AzureConnectorContext> context_;
  std::string token_;
};

TEST_F(RetryHelperTest, SuccessReportsThreeLines) {
  auto runner = env_->NewRunner();
  std::vector<std::string> lines;
  auto helper = NewHelper(runner, PingUrl(), 10, &lines);
  Waiter<CurlHttpRpc::Ptr> w;
  helper->Send([&w](CurlHttpRpc::Ptr rpc) { w.Set(rpc); }, 10000);
  CurlHttpRpc::Ptr rpc;
  ASSERT_TRUE(w.Wait(&rpc));
  EXPECT_EQ(rpc->response()->http_status(), 200);
  EXPECT_EQ(lines, (std::vector<std::string>{"Sending Throttled Curl Rpc",
                                             "Got response for the Curl Rpc",
                                             "Got final response for the Curl Rpc"}));
}

TEST_F(RetryHelperTest, RetriesOnlyRetryableOutcomes) {
  const std::string prefix =
      "/subscriptions/" + env_->stand_in().options().subscription_id + "/providers/standin.test/ping";
  struct Case {
    int status;
    int max_retries;
    int attempts;
  } cases[] = {{404, 10, 1}, {409, 10, 1}, {503, 1, 1}, {500, 3, 3}};
  for (const auto& c : cases) {
    env_->stand_in().ClearFaults();
    env_->stand_in().AddFault({"GET", prefix, "", c.status, -1});
    const int64_t before = env_->stand_in().requests();
    auto runner = env_->NewRunner();
    auto helper = NewHelper(runner, PingUrl(), c.max_retries);
    Waiter<CurlHttpRpc::Ptr> w;
    helper->Send([&w](CurlHttpRpc::Ptr rpc) { w.Set(rpc); }, 10000);
    CurlHttpRpc::Ptr rpc;
    ASSERT_TRUE(w.Wait(&rpc));
    EXPECT_EQ(rpc->response()->http_status(), c.status);
    EXPECT_EQ(env_->stand_in().requests() - before, c.attempts) << c.status;
  }
  env_->stand_in().ClearFaults();
  // A certificate problem is not sent again.
  FLAGS_curl_http_default_ssl_ca_cert_file = "";
  auto bad_context = env_->NewContext(kAzureCommercial, env_->NewRunner());
  FLAGS_curl_http_default_ssl_ca_cert_file = env_->stand_in().ca_file();
  auto runner = env_->NewRunner();
  CurlRPCRetryHelper helper(nullptr, nullptr, runner, 10);
  int attempts = 0;
  helper.SetCurlRpcSetupCb([&] {
    ++attempts;
    auto rpc = bad_context->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->request()->set_url(PingUrl());
    helper.SetCurlHttpRpc(rpc);
  });
  Waiter<CurlHttpRpc::Ptr> w;
  helper.Send([&w](CurlHttpRpc::Ptr rpc) { w.Set(rpc); }, 10000);
  CurlHttpRpc::Ptr rpc;
  ASSERT_TRUE(w.Wait(&rpc));
  EXPECT_EQ(base::Error::FromCurlHttpRpc(rpc), ErrorProto::kSSLCertificateError);
  EXPECT_EQ(attempts, 1);
}

TEST_F(RetryHelperTest, ServiceUnavailableTenTimes) {
  LogCapture log;
  env_->stand_in().AddFault({"GET", "", "", 503, -1});
  auto runner = env_->NewRunner();
  auto helper = NewHelper(runner, PingUrl(), 10);
  Waiter<CurlHttpRpc::Ptr> w;
  const int64_t start = WallTime::NowUsecs();
  helper->Send([&w](CurlHttpRpc::Ptr rpc) { w.Set(rpc); }, 10000);
  CurlHttpRpc::Ptr rpc;
  ASSERT_TRUE(w.Wait(&rpc));
  EXPECT_EQ(rpc->response()->http_status(), 503);
  EXPECT_EQ(helper->retry_count(), 10);
  EXPECT_EQ(log.Count("Will retry curl rpc error: 1"), 9);
  const int64_t delays[] = {60000, 120000, 180000, 240000, 240000, 240000, 240000, 240000, 240000};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(log.Count("retry count: " + std::to_string(i + 1) +
                        ", max retry count: 10, with url: https://management.azure.com/subscriptions/" +
                        env_->stand_in().options().subscription_id +
                        "/providers/Standin.Test/ping, after msecs " + std::to_string(delays[i])),
              1)
        << i;
  }
  EXPECT_EQ(log.Count("HIDDEN"), 0);
  // 1800000 ms at a scale of 0.0005.
  EXPECT_GE(WallTime::NowUsecs() - start, 850000);
}

TEST_F(RetryHelperTest, RetryAfterIsAFloorOnTheNextWaitCappedBySetting) {
  const int64_t saved_cap = FLAGS_kavix_azure_connector_max_retry_after_secs;
  FLAGS_kavix_azure_connector_max_retry_after_secs = 600;
  struct Case {
    int retry_after_secs;
    int64_t wait_msecs;
  } cases[] = {{-1, 60000}, {5, 60000}, {300, 300000}, {5000, 600000}};
  for (const auto& c : cases) {
    LogCapture log;
    env_->stand_in().ClearFaults();
    env_->stand_in().AddFault({"GET", "", "", 429, 1, c.retry_after_secs});
    const int64_t before = env_->stand_in().requests();
    auto runner = env_->NewRunner();
    auto helper = NewHelper(runner, PingUrl(), 10);
    Waiter<CurlHttpRpc::Ptr> w;
    helper->Send([&w](CurlHttpRpc::Ptr rpc) { w.Set(rpc); }, 10000);
    CurlHttpRpc::Ptr rpc;
    ASSERT_TRUE(w.Wait(&rpc));
    EXPECT_EQ(rpc->response()->http_status(), 200) << c.retry_after_secs;
    EXPECT_EQ(env_->stand_in().requests() - before, 2) << c.retry_after_secs;
    EXPECT_EQ(log.Count(", after msecs " + std::to_string(c.wait_msecs)), 1)
        << c.retry_after_secs;
  }
  env_->stand_in().ClearFaults();
  FLAGS_kavix_azure_connector_max_retry_after_secs = saved_cap;
}

TEST_F(RetryHelperTest, RefusedForEverEndsAtTheRetryDeadlineWithTheLastStatus) {
  LogCapture log;
  const int64_t saved_deadline = FLAGS_kavix_azure_connector_request_retry_deadline_secs;
  FLAGS_kavix_azure_connector_request_retry_deadline_secs = 1800;
  env_->stand_in().AddFault({"GET", "", "", 429, -1});
  const int64_t before = env_->stand_in().requests();
  auto runner = env_->NewRunner();
  auto helper = NewHelper(runner, PingUrl(), 10);
  // Each attempt with its wait takes 100 ms of (scaled) time: the 1800 s
  // deadline is 900 ms at this scale; the resend waits are 30..120 ms.
  std::atomic<int64_t> now_usecs{0};
  helper->set_now_usecs_getter([&now_usecs] { return now_usecs.load(); });
  CurlRPCRetryHelper* raw = helper.get();
  raw->SetCurlRpcSetupCb([this, raw, &now_usecs] {
    now_usecs += 100000;
    auto rpc = context_->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(util::net::kGet);
    rpc->request()->set_url(PingUrl());
    rpc->request()->SetHeaderField("Authorization", "Bearer " + token_);
    raw->SetCurlHttpRpc(std::move(rpc));
  });
  Waiter<CurlHttpRpc::Ptr> w;
  helper->Send([&w](CurlHttpRpc::Ptr rpc) { w.Set(rpc); }, 10000);
  CurlHttpRpc::Ptr rpc;
  ASSERT_TRUE(w.Wait(&rpc));
  EXPECT_EQ(rpc->response()->http_status(), 429);
  EXPECT_TRUE(helper->deadline_passed());
  // 800 ms spent + a 120 ms wait would end past 900 ms: 8 sends, not 10.
  EXPECT_EQ(env_->stand_in().requests() - before, 8);
  EXPECT_EQ(log.Count("Will retry curl rpc error"), 7);
  EXPECT_EQ(log.Count("retry deadline of 1800 seconds reached"), 1);
  env_->stand_in().ClearFaults();
  FLAGS_kavix_azure_connector_request_retry_deadline_secs = saved_deadline;
}

TEST_F(RetryHelperTest, ASkippedSendSendsNothing) {
  const int64_t before = env_->stand_in().requests();
  auto runner = env_->NewRunner();
  auto helper = NewHelper(runner, PingUrl(), 10);
  CurlRPCRetryHelper* raw = helper.get();
  raw->SetCurlRpcSetupCb([raw] { raw->SkipSend(); });
  Waiter<CurlHttpRpc::Ptr> w;
  helper->Send([&w](CurlHttpRpc::Ptr rpc) { w.Set(rpc); }, 10000);
  CurlHttpRpc::Ptr rpc;
  ASSERT_TRUE(w.Wait(&rpc));
  EXPECT_EQ(rpc, nullptr);
  EXPECT_EQ(env_->stand_in().requests(), before);
  EXPECT_EQ(CurlRPCRetryHelper::GlobalThrottler()->used_count(), 0);
}

TEST_F(RetryHelperTest, ThrottleHoldsFiftyAndGrantsTheNextAtTheFirstRelease) {
  const auto& throttler = CurlRPCRetryHelper::GlobalThrottler();
  ASSERT_EQ(throttler->used_count(), 0);
  // The capacity is the flag's value at the first use only.
  const int32_t saved_limit = FLAGS_kavix_azure_connector_max_azure_requests_limit;
  FLAGS_kavix_azure_connector_max_azure_requests_limit = 5;
  env_->stand_in().HoldPings(true);
  env_->stand_in().ResetPeak();
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners;
  std::vector<std::unique_ptr<CurlRPCRetryHelper>> helpers;
  std::vector<std::unique_ptr<Waiter<CurlHttpRpc::Ptr>>> waiters;
  for (int i = 0; i < 51; ++i) {
    runners.push_back(env_->NewRunner());
    helpers.push_back(NewHelper(runners.back(), PingUrl(), 10));
    waiters.push_back(std::make_unique<Waiter<CurlHttpRpc::Ptr>>());
    auto* waiter = waiters.back().get();
    helpers.back()->Send([waiter](CurlHttpRpc::Ptr rpc) { waiter->Set(rpc); }, 30000);
  }
  ASSERT_TRUE(WaitFor([&] { return env_->stand_in().held() == 50; }));
  EXPECT_EQ(throttler->used_count(), 50);
  EXPECT_EQ(throttler->num_waiters(), 1);
  EXPECT_EQ(env_->stand_in().peak_in_flight(), 50);
  env_->stand_in().HoldPings(false);
  for (auto& w : waiters) {
    CurlHttpRpc::Ptr rpc;
    ASSERT_TRUE(w->Wait(&rpc));
    EXPECT_EQ(rpc->response()->http_status(), 200);
  }
  EXPECT_EQ(env_->stand_in().peak_in_flight(), 50);
  EXPECT_TRUE(WaitFor([&] { return throttler->used_count() == 0; }));
  FLAGS_kavix_azure_connector_max_azure_requests_limit = saved_limit;
}

TEST_F(RetryHelperTest, SlotOfADestroyedHelperComesBack) {
  const auto& throttler = CurlRPCRetryHelper::GlobalThrottler();
  env_->stand_in().HoldPings(true);
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners;
  std::vector<std::unique_ptr<CurlRPCRetryHelper>> helpers;
  for (int i = 0; i < 51; ++i) {
    runners.push_back(env_->NewRunner());
    helpers.push_back(NewHelper(runners.back(), PingUrl(), 10));
    helpers.back()->Send([](CurlHttpRpc::Ptr) { ADD_FAILURE() << "muted callback ran"; }, 30000);
  }
  ASSERT_TRUE(WaitFor([&] { return env_->stand_in().held() == 50; }));
  ASSERT_EQ(throttler->num_waiters(), 1);
  // The one still waiting for a slot, then one whose request is out.
  helpers.pop_back();
  EXPECT_EQ(throttler->num_waiters(), 0);
  helpers.pop_back();
  EXPECT_EQ(throttler->used_count(), 49);
  helpers.clear();
  EXPECT_EQ(throttler->used_count(), 0);
  env_->stand_in().HoldPings(false);
  EXPECT_TRUE(WaitFor([&] { return env_->stand_in().held() == 0; }));
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
