// A memory-mode server with every task registered, in process: a real
// client's session is established and kept alive, its key writes and reads
// are served, and processes on the node register their sessions.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/client/client.h"
#include "tolvane/server/server.h"
#include "tolvane/server/session_tracker.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/tasks/register_all_tasks.h"
#include "tolvane/server/tasks/task_executor.h"

// DECLARE_string only names flags defined elsewhere; SetUp overwrites both, and the fixture's
// FlagSaver puts the old values back.
DECLARE_string(tolvane_bind_address);
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);

namespace velantra::tolvane::server {
namespace {

using Value = client::ClientInterface::Value;

// Takes the future by value, so a named future has to be moved in. After ten seconds without an
// answer it returns `otherwise`, turning a lost callback into a failed expectation instead of a
// hang; pass a value the test would reject. If the promise was destroyed unset, the future is
// ready and get() throws instead.
template <typename T>
T Await(std::future<T> future, T otherwise) {
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get()
                                                                              : otherwise;
}

// Fixture that runs a server and its clients in the test process. A test calls StartServer first,
// because server_ is null until then and OnRunner dereferences it. Controller state is read
// through OnRunner, while client answers arrive in callbacks that fulfil promises. Those promises
// are held by shared_ptr, so a callback arriving after Await has given up still finds its promise
// alive.
class ServedServerTest : public ::testing::Test {
 protected:
  // The certificate is issued before the client credentials are pointed at the same directory, and
  // the flags are set before any test builds a server.
  void SetUp() override {
    FLAGS_tolvane_in_test_mode = true;
    files_ = std::make_unique<tolvane::testing::TlsFiles>(dir_.path());
    files_->Issue("node", "node.tolvane.test");
    tolvane::testing::UseClientCredentials(dir_.path(), "node");
    FLAGS_tolvane_bind_address = "127.0.0.1";
    // Names a path in the fresh temporary directory at which nothing here creates a file.
    FLAGS_tolvane_node_ip_cn_map_json_file_name = dir_.File("none");
    ed_ = std::make_shared<thread::EventDriver>(2, "served_server_test");
  }
  // Goes from user to used: the client talks to the server, and the server was built on ed_, so
  // the driver is shut down only once both references are dropped.
  void TearDown() override {
    client_.reset();
    server_.reset();
    ed_->Shutdown();
  }

  // `components` may preset hooks the defaults then leave alone.
  void StartServer(Controller::Components components = Controller::Components()) {
    auto config = std::make_shared<configs::NodeConfigProto>();
    config->set_tolvane_grpc_port(0);
    TolvaneServer::Options options;
    // The presets go in before the defaults are filled; assigning them afterwards would overwrite
    // the whole struct and lose the defaults.
    options.components = std::move(components);
    SetDefaultTaskComponents(&options.components);
    options.tasks = MakeAllTasksRegistry();
    server_ = std::make_unique<TolvaneServer>(ed_, config, nullptr, true, std::move(options));
  }

  // Runs fn on the controller's runner and waits for its answer.
  template <typename T>
  T OnRunner(std::function<T()> fn) {
    // std::function needs a copyable closure and std::promise is move-only, hence the shared_ptr.
    // T cannot be void, since set_value takes fn's result. The wait has no time limit, so a call
    // made while the runner is stalled blocks until it is released; in return, fn may capture the
    // caller's locals by reference.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    server_->controller()->encapsulated_component()->Add(
        [promise, fn] { promise->set_value(fn()); });
    return future.get();
  }

  // Returns the established session id, or -1 after ten seconds. Without an argument the client is
  // kept in client_; a test wanting a second one passes its own pointer.
  int64_t StartClient(std::shared_ptr<client::Client>* client = nullptr) {
    if (!client) client = &client_;
    auto established = std::make_shared<std::promise<int64_t>>();
    // A second set_value on a promise throws, so only the first callback, for which exchange
    // returns false, may deliver the id.
    auto once = std::make_shared<std::atomic<bool>>(false);
    client::ClientInterface::Params params;
    params.session_established_cb = [established, once](int64_t id) {
      if (!once->exchange(true)) established->set_value(id);
    };
    *client = std::make_shared<client::Client>(params, true);
    (*client)->Start();
    return Await(established->get_future(), int64_t{-1});
  }

  ErrorProto_Type Update(const std::string& key, const std::string& data, int64_t expected) {
    return Await(UpdateAsync(client_, key, data, expected), ErrorProto::kTimeout);
  }
  // Compare-and-swap write: `expected` is the version the key must have, and the tests pass -1 for
  // a key not yet written. The client is a parameter so that a second session can write too.
  static std::future<ErrorProto_Type> UpdateAsync(const std::shared_ptr<client::Client>& client,
                                                  const std::string& key, const std::string& data,
                                                  int64_t expected) {
    auto done = std::make_shared<std::promise<ErrorProto_Type>>();
    auto value = std::make_shared<ZeroCopyBuffer>(0);
    value->Append(data);
    client->UpdateKey(key, value, expected, [done](ErrorProto_Type e) { done->set_value(e); },
                      client::ClientInterface::kPlainCAS);
    return done->get_future();
  }
  // Polls a condition for up to ten seconds.
  static bool WaitUntil(const std::function<bool()>& condition) {
    // The condition runs on the calling thread and is tested before the deadline, so one that
    // already holds returns true without sleeping.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // A null value comes back as an empty string, so only the error tells a missing value from an
  // empty one. The timeout version is -2, distinct from the -1 used for unwritten keys.
  std::tuple<ErrorProto_Type, std::string, int64_t> Lookup(const std::string& key) {
    using Answer = std::tuple<ErrorProto_Type, std::string, int64_t>;
    auto done = std::make_shared<std::promise<Answer>>();
    client_->LookupKey(key, [done](ErrorProto_Type e, Value v, int64_t version) {
      done->set_value({e, v ? v->MakeAccessor()->FetchString(-1) : std::string(), version});
    });
    return Await(done->get_future(), Answer{ErrorProto::kTimeout, std::string(), -2});
  }

  // Declared first and so destroyed last: the flags are restored after all the other members are
  // gone.
  gflags::FlagSaver saver_;
  storage::TempDir dir_;
  std::unique_ptr<tolvane::testing::TlsFiles> files_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<TolvaneServer> server_;
  std::shared_ptr<client::Client> client_;
};

TEST_F(ServedServerTest, ClientSessionKeepsAliveAndServesKeys) {
  StartServer();
  const int64_t session_id = StartClient();
  ASSERT_GT(session_id, 0);
  // The tracker knows the session and holds its keep-alive.
  auto held = [&] {
    return OnRunner<bool>([&] {
      const auto* state = server_->controller()->session_tracker()->Find(session_id);
      return state && state->outstanding_keep_alive != nullptr;
    });
  };
  // The client can learn its session id before its keep-alive has reached the server, so the state
  // is polled instead of checked once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!held() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(held());

  EXPECT_EQ(Update("k", "v1", -1), ErrorProto::kNoError);
  auto [error, data, version] = Lookup("k");
  EXPECT_EQ(error, ErrorProto::kNoError);
  EXPECT_EQ(data, "v1");
  EXPECT_EQ(Update("k", "v2", version), ErrorProto::kNoError);
  // If the lookup gave version n, writing v2 moved the key to n + 1, so a second write expecting n
  // is stale. The lookups that follow show that the refused write changed neither data nor
  // version.
  EXPECT_EQ(Update("k", "v3", version), ErrorProto::kStale);
  EXPECT_EQ(std::get<1>(Lookup("k")), "v2");
  EXPECT_EQ(std::get<2>(Lookup("k")), version + 1);
}

// One session floods a stalled server: past the queue limit its requests
// are answered kRetry, which the client library resends until each is
// written, while a light session (as a server's own client is) gets its
// write through and both sessions live on.
TEST_F(ServedServerTest, FloodIsShedWhileALightSessionIsServed) {
  // Set before the server is built, so the small limits are in place from its start.
  FLAGS_tolvane_task_executor_max_pending_tasks = 8;
  FLAGS_tolvane_task_executor_session_fair_share_tasks = 2;
  StartServer();
  const int64_t light_session = StartClient();
  ASSERT_GT(light_session, 0);
  std::shared_ptr<client::Client> flood;
  const int64_t flood_session = StartClient(&flood);
  ASSERT_GT(flood_session, 0);
  // static_cast checks nothing at run time, so this relies on the default components supplying a
  // TaskExecutor.
  auto* executor = static_cast<TaskExecutor*>(server_->controller()->task_executor().get());

  // Stall the runner so that every request arrives before any is queued.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> stalled;
  // The closure waits on its own copy of the shared future, and the test goes on only after
  // `stalled` is set, when the runner is certainly blocked.
  server_->controller()->encapsulated_component()->Add([&stalled, released] {
    stalled.set_value();
    released.wait();
  });
  stalled.get_future().wait();
  // Establishing the two sessions may already have been counted, so arrivals are measured from
  // this baseline.
  const int64_t received_before = executor->num_received();
  constexpr int kFloodWrites = 40;
  std::vector<std::future<ErrorProto_Type>> flood_writes;
  for (int ii = 0; ii < kFloodWrites; ++ii) {
    // Each write has its own key, so expecting -1 is right for all of them in any order; on a
    // single key only the first could match.
    flood_writes.push_back(UpdateAsync(flood, "flood/" + std::to_string(ii), "f", -1));
  }
  // The light write is sent only after the whole flood has been counted, so it meets an already
  // overfull server. The counter is read directly, as OnRunner would block here.
  const bool flood_arrived =
      WaitUntil([&] { return executor->num_received() >= received_before + kFloodWrites; });
  auto light_write = UpdateAsync(client_, "light", "l", -1);
  const bool light_arrived =
      WaitUntil([&] { return executor->num_received() >= received_before + kFloodWrites + 1; });
  // Both waits are only recorded and judged after the release, so even a timeout lets the runner
  // go on before the ASSERT leaves the test.
  release.set_value();
  ASSERT_TRUE(flood_arrived && light_arrived) << executor->num_received() - received_before;

  EXPECT_EQ(Await(std::move(light_write), ErrorProto::kTimeout), ErrorProto::kNoError);
  for (auto& write : flood_writes) {
    EXPECT_EQ(Await(std::move(write), ErrorProto::kTimeout), ErrorProto::kNoError);
  }
  // With room for 8 pending tasks, at least 40 - 8 = 32 of the writes are refused; resent ones may
  // be refused again, hence a lower bound.
  EXPECT_GE(executor->num_refused_for_load(), kFloodWrites - 8);
  // Unchanged ids show that neither client had to open a new session.
  EXPECT_EQ(client_->SessionId(), light_session);
  EXPECT_EQ(flood->SessionId(), flood_session);
  flood.reset();
}

// Each case registers its ids in order under its own name, so the cases share one controller
// without mixing. From 0, the ids 5 then 3 leave 5, 5 then 9 leave 9, and 0 or -4 leave 0.
TEST_F(ServedServerTest, RegisteredSessionOnlyRises) {
  StartServer();
  Controller* controller = server_->controller();
  struct Case {
    const char* name;
    std::vector<int64_t> ids;
    int64_t expected;
  };
  const Case cases[] = {
      {"lower_later", {5, 3}, 5}, {"higher_later", {5, 9}, 9}, {"zero", {0}, 0}, {"negative", {-4}, 0}};
  for (const Case& c : cases) {
    for (int64_t id : c.ids) {
      // From a thread that is not the runner's: answered only once it ran there.
      auto done = std::make_shared<std::promise<bool>>();
      // The answer is whether the callback ran on the runner's thread; the fallback is false too,
      // so a wrong thread and a missing callback both fail. Waiting here also fixes the order of
      // the ids.
      controller->RegisterSession(c.name, id, [done, controller] {
        done->set_value(controller->encapsulated_component()->IsWorkerThread(
            thread::ThreadId::Self()));
      });
      EXPECT_TRUE(Await(done->get_future(), false)) << c.name;
    }
    EXPECT_EQ(OnRunner<int64_t>([&] { return controller->RegisteredSessionId(c.name); }),
              c.expected)
        << c.name;
  }
}

// Every coordination RPC reaches a task, but GetMaster (the front door's
// own).
TEST(AllTasksTest, EveryRpcButGetMasterIsRegistered) {
  const auto registry = MakeAllTasksRegistry();
  const auto* service = stub::RpcService::descriptor();
  // Pins the size of the service, so adding or removing an RPC fails here until the count is
  // updated.
  ASSERT_EQ(service->method_count(), 29);
  for (int ii = 0; ii < service->method_count(); ++ii) {
    const std::string& name = service->method(ii)->name();
    const bool expected = name != "GetMaster";
    // Compares both ways: an RPC without a task fails, and so does a task registered for
    // GetMaster.
    EXPECT_EQ(registry->Find(name) != nullptr, expected) << name;
  }
}

// A session that sends no keep-alive is handed to the expiry hook by the
// tracker's alarm.
TEST_F(ServedServerTest, SilentSessionReachesTheExpiryHook) {
  auto expired = std::make_shared<std::promise<int64_t>>();
  auto once = std::make_shared<std::atomic<bool>>(false);
  Controller::Components components;
  // This hook only reports the id and does not end the session, so `once` guards the promise
  // against a repeated call.
  components.expire_session = [expired, once](Controller*, int64_t session_id) {
    if (!once->exchange(true)) expired->set_value(session_id);
  };
  StartServer(std::move(components));
  SessionRecord record;
  record.set_session_id(999);
  // 200 ms is far below Await's ten seconds, leaving the alarm ample time to fire.
  record.set_client_session_timeout_msecs(200);
  // The record goes straight into the tracker with no client behind it, so no keep-alive can
  // arrive. The returned true merely gives OnRunner a value to pass.
  OnRunner<bool>([&] {
    server_->controller()->session_tracker()->AddNewSession(record);
    return true;
  });
  EXPECT_EQ(Await(expired->get_future(), int64_t{-1}), 999);
}

// The default expiry ends a real client's session: closed by the client
// or expired, the tracker forgets it once the batch is durable.
TEST_F(ServedServerTest, EndedSessionIsForgotten) {
  StartServer();
  const int64_t session_id = StartClient();
  ASSERT_GT(session_id, 0);
  // Drops the fixture's client while the server keeps running; TearDown's later reset of the empty
  // pointer does nothing.
  client_.reset();
  auto known = [&] {
    return OnRunner<bool>(
        [&] { return server_->controller()->session_tracker()->Find(session_id) != nullptr; });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (known() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asks the tracker afresh, so running out of time in the loop fails here.
  EXPECT_FALSE(known());
}

}  // namespace
}  // namespace velantra::tolvane::server
