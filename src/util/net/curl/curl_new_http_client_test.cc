/*
 * Drives the client against a loopback server to pin down its pool limit, executor reuse,
 * synchronous mode and shutdown. Asynchronous tests build calls with NewGet and count completions
 * in a DoneCounter, which callbacks bump from other threads and the test thread waits on.
 */
#include "util/net/curl/curl_new_http_client.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "util/net/curl/curl_test_server.h"

namespace velantra::util::net {
namespace {

using testing::ReceivedRequest;
using testing::TestHttpServer;

// Waits (bounded) until `n` done callbacks ran.
class DoneCounter {
 public:
  // The callback holds a raw pointer to the counter, which must therefore outlive every call it
  // was given to. Notifying under the lock keeps a waiter from returning and destroying the
  // counter while cv_ is still in use.
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> l(mu_);
      ++done_;
      cv_.notify_all();
    };
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> l(mu_);
    // A count already reached returns at once; false means that 30 seconds passed without it.
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return done_ >= n; });
  }
  int done() {
    std::lock_guard<std::mutex> l(mu_);
    return done_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int done_ = 0;
};

CurlHttpRpc::Ptr NewGet(CurlHttpClientInterface* client, const std::string& url) {
  auto rpc = client->CreateCurlHttpRpc(nullptr);
  rpc->set_type(kGet);
  rpc->request()->set_url(url);
  return rpc;
}

TEST(CurlNewHttpClientTest, PoolIsBoundedByTheLimit) {
  TestHttpServer server([](const ReceivedRequest&) {
    return TestHttpServer::Response(200, "OK", "ok");
  });
  auto ed = std::make_shared<thread::EventDriver>(4, "curl_test");
  CurlHttpClientInterface::Params params;
  params.max_concurrent_requests = 2;
  auto client = std::make_shared<CurlNewHttpClient>(ed, params);
  DoneCounter counter;
  std::vector<CurlHttpRpc::Ptr> rpcs;
  for (int i = 0; i < 5; ++i) {
    rpcs.push_back(NewGet(client.get(), server.Url("/" + std::to_string(i))));
    // Ids are handed out per client in order of creation, starting at 0.
    EXPECT_EQ(rpcs.back()->rpc_id(), i);
    rpcs.back()->SendRequest(counter.Callback(), 5000);
  }
  ASSERT_TRUE(counter.WaitFor(5));
  for (const auto& rpc : rpcs) {
    EXPECT_EQ(kavix::base::Error::FromCurlHttpRpc(rpc),
              kavix::base::ErrorProto::kNoError);
  }
  // An upper bound, not an exact count: if calls finish quickly enough, one executor may serve all
  // five.
  EXPECT_LE(client->num_executors_created(), 2);
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST(CurlNewHttpClientTest, SequentialCallsReuseOneExecutor) {
  TestHttpServer server([](const ReceivedRequest&) {
    return TestHttpServer::Response(200, "OK", "ok");
  });
  auto ed = std::make_shared<thread::EventDriver>(2, "curl_test");
  auto client =
      std::make_shared<CurlNewHttpClient>(ed, CurlHttpClientInterface::Params());
  // The limit is the flag's default and does not follow the driver's two threads.
  EXPECT_EQ(client->max_num_curl_rpc_executors(), 4);
  for (int i = 0; i < 3; ++i) {
    DoneCounter counter;
    NewGet(client.get(), server.Url())->SendRequest(counter.Callback(), 5000);
    ASSERT_TRUE(counter.WaitFor(1));
  }
  // The client releases the executor before it runs the done callback, so once WaitFor returns the
  // next call finds it idle.
  EXPECT_EQ(client->num_executors_created(), 1);
}

TEST(CurlNewHttpClientTest, SynchronousModeRunsOnTheSendingThread) {
  TestHttpServer server([](const ReceivedRequest&) {
    return TestHttpServer::Response(404, "Not Found", "{}");
  });
  CurlHttpClientInterface::Params params;
  // A negative limit makes the client ignore the driver passed below.
  params.max_concurrent_requests = -1;
  auto client = std::make_shared<CurlNewHttpClient>(
      std::make_shared<thread::EventDriver>(1, "unused"), params);
  bool done = false;
  const auto self = std::this_thread::get_id();
  auto rpc = NewGet(client.get(), server.Url());
  rpc->SendRequest(
      [&] {
        EXPECT_EQ(std::this_thread::get_id(), self);
        done = true;
      },
      5000);
  // No wait is needed and a plain bool will do, because the callback has run on this thread before
  // SendRequest returns.
  EXPECT_TRUE(done);
  EXPECT_EQ(kavix::base::Error::FromCurlHttpRpc(rpc),
            kavix::base::ErrorProto::kNonExistent);
}

TEST(CurlNewHttpClientTest, ShutdownCancelsQueuedAndLateCalls) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  TestHttpServer server([&](const ReceivedRequest&) {
    std::unique_lock<std::mutex> l(mu);
    // Holds the first answer back until the test releases it; the 10 second bound lets a failing
    // test end.
    cv.wait_for(l, std::chrono::seconds(10), [&] { return release; });
    return TestHttpServer::Response(200, "OK", "ok");
  });
  auto ed = std::make_shared<thread::EventDriver>(2, "curl_test");
  CurlHttpClientInterface::Params params;
  // With one slot the first call occupies it and the other two stay queued behind it.
  params.max_concurrent_requests = 1;
  auto client = std::make_shared<CurlNewHttpClient>(ed, params);
  DoneCounter counter;
  std::vector<CurlHttpRpc::Ptr> rpcs;
  for (int i = 0; i < 3; ++i) {
    rpcs.push_back(NewGet(client.get(), server.Url()));
    rpcs.back()->SendRequest(counter.Callback(), 10000);
  }
  // Created while the client lives but sent only after it is gone.
  auto late = NewGet(client.get(), server.Url());
  // Let the first call reach the server, then destroy the client while it
  // runs; the destructor waits for it.
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Needs its own thread, since client.reset() blocks until the first call finishes. The delay
  // gives the destructor time to mute the queued calls before the answer frees the slot.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> l(mu);
    release = true;
    cv.notify_all();
  });
  client.reset();
  releaser.join();
  // All three are counted because cancelled calls run their done callbacks too.
  ASSERT_TRUE(counter.WaitFor(3));
  EXPECT_EQ(rpcs[0]->status(), kResponseParsed);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(rpcs[i]->status(), kCancelled);
    EXPECT_EQ(rpcs[i]->response()->status_code(), kUnknown);
    EXPECT_EQ(kavix::base::Error::FromCurlHttpRpc(rpcs[i]),
              kavix::base::ErrorProto::kCancel);
  }
  bool late_done = false;
  // With the client gone the call is cancelled inside SendRequest, so the callback has run by the
  // time it returns.
  late->SendRequest([&] { late_done = true; }, 1000);
  EXPECT_TRUE(late_done);
  EXPECT_EQ(late->status(), kCancelled);
}

TEST(CurlHttpClientInterfaceTest, PopOfUnknownIdIsEmpty) {
  auto client = std::make_shared<CurlNewHttpClient>(
      nullptr, CurlHttpClientInterface::Params());
  EXPECT_FALSE(client->PopCb(42));
  // The lookup above does not use up an id: numbering still starts at 0.
  EXPECT_EQ(client->GetNewRpcId(), 0);
  EXPECT_EQ(client->GetNewRpcId(), 1);
}

}  // namespace
}  // namespace velantra::util::net
