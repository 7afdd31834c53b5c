// REST requests through the process-wide AWS throttle, against the stand-in.

#include "kavix/cloud/connectors/aws/ops/curl_rpc_retry_helper.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_sigv4_signer.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "kavix/cloud/connectors/testing/waiter.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/event_driver.h"
#include "util/net/curl/curl_new_http_client.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using cloud::testing::Waiter;
using testing::AwsTestEnv;
using util::net::CurlHttpRpc;

constexpr char kHost[] = "ec2.us-east-1.amazonaws.com";

bool WaitFor(const std::function<bool()>& pred, int secs = 30) {
  for (int i = 0; i < secs * 100 && !pred(); ++i) usleep(10000);
  return pred();
}

class CurlRpcRetryHelperTest : public ::testing::Test {
 protected:
  CurlRpcRetryHelperTest() {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    util::net::CurlHttpClientInterface::Params params;
    params.max_concurrent_requests = 64;
    http_ = std::make_shared<util::net::CurlNewHttpClient>(http_driver_, params);
  }
  ~CurlRpcRetryHelperTest() override {
    env_.stand_in().HoldRequests("*", false);
    http_.reset();
  }

  // A helper whose every send is a freshly signed DescribeInstanceStatus
  // GET; `order` gets `tag` at each send.
  std::unique_ptr<CurlRPCRetryHelper> NewHelper(int max_sends,
                                                std::vector<std::string>* lines = nullptr,
                                                std::vector<int>* order = nullptr, int tag = 0,
                                                std::function<void(const std::string&)> on_line =
                                                    nullptr) {
    auto helper = std::make_unique<CurlRPCRetryHelper>(
        [this, lines, on_line](std::string line) {
          if (on_line) on_line(line);
          std::lock_guard<std::mutex> l(mu_);
          if (lines) lines->push_back(std::move(line));
        },
        runner_, max_sends);
    CurlRPCRetryHelper* raw = helper.get();
    raw->SetCurlRpcSetupCb([this, raw, order, tag] {
      if (order) {
        std::lock_guard<std::mutex> l(mu_);
        order->push_back(tag);
      }
      Aws::Http::HttpRequest r;
      r.host = kHost;
      r.query = {{"Action", "DescribeInstanceStatus"}, {"Version", "2016-11-15"}};
      const auto& key = env_.stand_in().key();
      Aws::Client::AWSAuthV4Signer("ec2", "us-east-1")
          .SignRequest(r, Aws::Auth::AWSCredentials(key.access_key_id, key.secret_access_key),
                       Aws::Utils::DateTime::Now());
      auto rpc = http_->CreateCurlHttpRpc(nullptr);
      rpc->set_type(util::net::kGet);
      rpc->request()->set_url(r.Url());
      for (const auto& [name, value] : r.headers()) {
        if (name != "Host") rpc->request()->SetHeaderField(name, value);
      }
      raw->SetCurlHttpRpc(std::move(rpc));
    });
    return helper;
  }

  static void Send(CurlRPCRetryHelper* helper, Waiter<CurlHttpRpc::Ptr>* w) {
    helper->Send([w](CurlHttpRpc::Ptr rpc) { w->Set(std::move(rpc)); }, 10000);
  }

  gflags::FlagSaver saver_;
  AwsTestEnv env_;
  std::shared_ptr<thread::EventDriver> http_driver_ =
      std::make_shared<thread::EventDriver>(64, "aws_http_test", 1);
  std::shared_ptr<util::net::CurlNewHttpClient> http_;
  std::shared_ptr<thread::EventDriver> runner_ =
      std::make_shared<thread::EventDriver>(1, "aws_op_test", 1);
  std::mutex mu_;
};

TEST_F(CurlRpcRetryHelperTest, ResendsOnlyRetryableOutcomesUpToTheLimit) {
  const struct {
    int status;  // 0: no fault
    int max_sends;
    int sends;
  } kCases[] = {{0, 3, 1}, {503, 1, 1}, {503, 0, 1}, {404, 10, 1}, {400, 10, 1},
                {500, 2, 2}, {429, 2, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    env_.stand_in().ClearFaults();
    if (c.status != 0) env_.stand_in().AddFault({.status = c.status, .count = -1});
    const int64_t before = env_.stand_in().requests();
    std::vector<std::string> lines;
    auto helper = NewHelper(c.max_sends, &lines);
    Waiter<CurlHttpRpc::Ptr> w;
    Send(helper.get(), &w);
    CurlHttpRpc::Ptr rpc;
    ASSERT_TRUE(w.Wait(&rpc));
    EXPECT_EQ(rpc->response()->http_status(), c.status == 0 ? 200 : c.status);
    EXPECT_EQ(env_.stand_in().requests() - before, c.sends);
    EXPECT_EQ(helper->num_sends(), c.sends);
    if (c.sends == 1) {
      std::lock_guard<std::mutex> l(mu_);
      EXPECT_EQ(lines, (std::vector<std::string>{"Sending Throttled Curl Rpc",
                                                 "Got response for the Curl Rpc",
                                                 "Got final response for the Curl Rpc"}));
    }
  }
  EXPECT_EQ(CurlRPCRetryHelper::GlobalThrottler()->used_count(), 0);
}

TEST_F(CurlRpcRetryHelperTest, PausesGrowWithTheSendsAndStopAtTheCap) {
  LogCapture log;
  env_.stand_in().AddFault({.status = 503, .count = -1});
  // Slots taken while the helper waits for its resend.
  std::vector<int64_t> held_in_pause;
  auto helper = NewHelper(3, nullptr, nullptr, 0, [&held_in_pause](const std::string& line) {
    if (line.starts_with("Will retry")) {
      held_in_pause.push_back(CurlRPCRetryHelper::GlobalThrottler()->used_count());
    }
  });
  Waiter<CurlHttpRpc::Ptr> w;
  const auto start = std::chrono::steady_clock::now();
  Send(helper.get(), &w);
  CurlHttpRpc::Ptr rpc;
  ASSERT_TRUE(w.Wait(&rpc));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(rpc->response()->http_status(), 503);
  EXPECT_EQ(helper->num_sends(), 3);
  const std::string prefix =
      "Will retry curl rpc error 503 with url: https://ec2.us-east-1.amazonaws.com/, after msecs ";
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, prefix + "30000")) << log.text();
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, prefix + "60000"));
  EXPECT_EQ(log.Count("Will retry curl rpc error"), 2);
  EXPECT_EQ(held_in_pause, (std::vector<int64_t>{0, 0}));
  // 30 + 60 ms at a scale of 0.001; the query (and its signature) stays
  // out of the log.
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_EQ(log.Count("X-Amz"), 0);
}

// With every slot held, later requests wait, in the order they came; a
// helper that goes, waiting or sending, gives back what it held.
TEST_F(CurlRpcRetryHelperTest, FullThrottleQueuesInOrderAndDestroyedHelpersGiveBackTheirSlots) {
  const auto& throttle = CurlRPCRetryHelper::GlobalThrottler();
  ASSERT_EQ(FLAGS_kavix_aws_connector_max_aws_requests_limit, 50);
  env_.stand_in().HoldRequests("DescribeInstanceStatus", true);
  std::vector<int> order;
  std::vector<std::unique_ptr<CurlRPCRetryHelper>> helpers;
  std::vector<std::unique_ptr<Waiter<CurlHttpRpc::Ptr>>> waiters;
  auto start = [&](int tag) {
    helpers.push_back(NewHelper(1, nullptr, &order, tag));
    waiters.push_back(std::make_unique<Waiter<CurlHttpRpc::Ptr>>());
    Send(helpers.back().get(), waiters.back().get());
  };
  for (int i = 0; i < 50; ++i) start(i);
  ASSERT_TRUE(WaitFor([&] { return env_.stand_in().held() == 50; }));
  EXPECT_EQ(throttle->used_count(), 50);
  // The 51st, 52nd and 53rd wait for a slot.
  start(50);
  start(51);
  start(52);
  ASSERT_TRUE(WaitFor([&] { return throttle->num_waiters() == 3; }));
  usleep(200000);
  EXPECT_EQ(env_.stand_in().held(), 50);
  {
    std::lock_guard<std::mutex> l(mu_);
    EXPECT_EQ(order.size(), 50u);
  }

  // The 52nd goes while it waits: its place in the queue with it.
  helpers[51].reset();
  EXPECT_EQ(throttle->num_waiters(), 2);
  // The first goes while its request is held: its slot passes to the 51st.
  helpers[0].reset();
  ASSERT_TRUE(WaitFor([&] { return env_.stand_in().held() == 51; }));
  EXPECT_EQ(throttle->num_waiters(), 1);
  EXPECT_EQ(throttle->used_count(), 50);

  env_.stand_in().HoldRequests("DescribeInstanceStatus", false);
  for (int i : {1, 2, 49, 50, 52}) {
    CurlHttpRpc::Ptr rpc;
    ASSERT_TRUE(waiters[i]->Wait(&rpc)) << i;
    EXPECT_EQ(rpc->response()->http_status(), 200) << i;
  }
  for (size_t i = 1; i < waiters.size(); ++i) {
    if (i == 51) continue;
    CurlHttpRpc::Ptr rpc;
    ASSERT_TRUE(waiters[i]->Wait(&rpc)) << i;
  }
  EXPECT_FALSE(waiters[0]->done());
  EXPECT_FALSE(waiters[51]->done());
  ASSERT_TRUE(WaitFor([&] { return throttle->used_count() == 0; }));
  EXPECT_EQ(throttle->num_waiters(), 0);
  std::lock_guard<std::mutex> l(mu_);
  ASSERT_EQ(order.size(), 52u);
  EXPECT_EQ(order[50], 50);
  EXPECT_EQ(order[51], 52);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
