#include "kavix/cloud/connectors/connector_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud {
namespace {

using util::net::CurlHttpRpc;

CurlHttpRpc::Ptr WithBody(const char* body) {
  auto rpc = std::make_shared<CurlHttpRpc>(0);
  if (body != nullptr) rpc->response()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  return rpc;
}

TEST(ConnectorContextTest, BaseNeedsNoRefresh) {
  ConnectorContext context("https://x/", -1, 3, nullptr);
  EXPECT_FALSE(context.NeedsRefresh());
  EXPECT_EQ(context.instance_id(), 3);
}

TEST(FetchResponseStrTest, BodyOrEmptyWithOneWarning) {
  EXPECT_EQ(FetchResponseStr(WithBody("abc")), "abc");
  LogCapture log;
  EXPECT_EQ(FetchResponseStr(WithBody(nullptr)), "");
  EXPECT_EQ(log.Count("Empty response inside RPC."), 1);
}

TEST(FetchOperationIdStrTest, Cases) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"selfLink":"https://x/projects/p/zones/z/operations/op-7"})", "op-7"},
      {R"({"selfLink":"https://x/projects/operations-p/operations/op-8"})", "p/operations/op-8"},
      {R"({"selfLink":"https://x/operations"})", ""},
      {R"({"name":"x"})", ""},
      {"not json", ""},
      {"[1,2]", ""},
  };
  for (const auto& [body, id] : cases) {
    EXPECT_EQ(FetchOperationIdStr(WithBody(body)), id) << body;
  }
}

// A context whose last reference goes with a closure on its own driver: the
// driver is stopped off its threads, not from the one it would have to join.
TEST(ReleaseOwnEventDriverTest, TheLastHoldMayGoOnTheDriversOwnThread) {
  auto driver = std::make_shared<thread::EventDriver>(1, "own", 1);
  std::weak_ptr<thread::EventDriver> watch = driver;
  thread::EventDriver* raw = driver.get();
  raw->Add([held = std::move(driver)]() mutable { ReleaseOwnEventDriver(std::move(held)); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!watch.expired() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(watch.expired()) << "the driver was not released within 30 s";
  // Off the driver's threads the hold goes at once.
  auto other = std::make_shared<thread::EventDriver>(1, "other", 1);
  std::weak_ptr<thread::EventDriver> other_watch = other;
  ReleaseOwnEventDriver(std::move(other));
  EXPECT_TRUE(other_watch.expired());
}

}  // namespace
}  // namespace velantra::kavix::cloud
