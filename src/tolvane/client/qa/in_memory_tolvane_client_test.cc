// In-memory clients against the one in-process server: what they share,
// what DeleteAllData clears, how a session expires, and which client each
// factory builds.
#include "tolvane/client/qa/in_memory_tolvane_client.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fstream>

#include <unistd.h>

#include "open_util/net/ip6_address.h"
#include "open_util/net/sunrpc_testing.h"
#include "tolvane/client/client.h"
#include "tolvane/client/qa/in_memory_tolvane_testing.h"
#include "tolvane/server/server.h"

DECLARE_int64(tolvane_session_timeout_ms);
DECLARE_bool(tolvane_client_disable_hung_ops);
DECLARE_string(tolvane_endpt);
DECLARE_string(testing_read_node_config_from_path);

namespace velantra::tolvane::qa {
namespace {

using client::Client;
using client::ClientInterface;
using Value = ClientInterface::Value;

std::string Str(const Value& v) { return v ? v->ToString() : "null"; }

// Values handed over by callbacks on other threads, taken in order. Held
// by shared pointer in the callbacks: a client's callbacks may still run
// until the client is gone, after the test's own locals.
template <typename T>
class Inbox {
 public:
  void Push(T v) {
    std::lock_guard<std::mutex> l(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  std::optional<T> Take(int timeout_ms = 10000) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return !items_.empty(); })) {
      return std::nullopt;
    }
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

class InMemoryTolvaneTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    a_.reset();
    b_.reset();
    scope_.reset();
  }

  ErrorProto_Type Update(ClientInterface* c, const std::string& key, const std::string& data, int64_t expected) {
    auto done = std::make_shared<Inbox<ErrorProto_Type>>();
    c->UpdateKey(key, ZeroCopyBuffer::FromString(data), expected, [done](ErrorProto_Type e) { done->Push(e); });
    return done->Take().value_or(ErrorProto::kTimeout);
  }
  std::tuple<ErrorProto_Type, std::string, int64_t> Lookup(ClientInterface* c, const std::string& key) {
    auto done = std::make_shared<Inbox<std::tuple<ErrorProto_Type, std::string, int64_t>>>();
    c->LookupKey(key, [done](ErrorProto_Type e, Value v, int64_t version) { done->Push({e, Str(v), version}); });
    return done->Take().value_or(std::make_tuple(ErrorProto::kTimeout, std::string(), int64_t{-2}));
  }
  // An exclusive lock request whose grants land in `granted`.
  int64_t Lock(ClientInterface* c, const std::string& name, int64_t constituent,
               std::shared_ptr<Inbox<int64_t>> granted) {
    return c->AcquireLock(
        constituent, true, name, false, [granted](int64_t request_id, int64_t) { granted->Push(request_id); },
        [](int64_t) {}, nullptr, false, ClientInterface::LockPriorityParam());
  }

  std::unique_ptr<InMemoryTolvaneScope> scope_ = std::make_unique<InMemoryTolvaneScope>();
  ClientInterface::Ptr a_;
  ClientInterface::Ptr b_;
};

TEST_F(InMemoryTolvaneTest, ClientsShareOneServerWithItsKeysWatchesAndLocks) {
  EXPECT_EQ(InMemoryTolvaneClient::server_for_testing(), nullptr);
  a_ = ClientInterface::CreateTolvaneClient();
  server::TolvaneServer* server = InMemoryTolvaneClient::server_for_testing();
  ASSERT_NE(server, nullptr);
  // A second client in the process is allowed in memory and starts no
  // second server.
  b_ = ClientInterface::CreateTolvaneClient();
  EXPECT_EQ(InMemoryTolvaneClient::server_for_testing(), server);
  EXPECT_EQ(Client::InstanceCount(), 2);
  ASSERT_GE(a_->SessionId(), 0);
  ASSERT_GE(b_->SessionId(), 0);
  EXPECT_NE(a_->SessionId(), b_->SessionId());

  // Keys: one writes, the other reads and is refused a stale write.
  ASSERT_EQ(Update(a_.get(), "k", "v1", -1), ErrorProto::kNoError);
  auto [error, data, version] = Lookup(b_.get(), "k");
  EXPECT_EQ(error, ErrorProto::kNoError);
  EXPECT_EQ(data, "v1");
  EXPECT_EQ(Update(b_.get(), "k", "stale", version - 1), ErrorProto::kStale);

  // Watches: b hears of a's next write.
  auto seen = std::make_shared<Inbox<std::pair<std::string, int64_t>>>();
  b_->WatchKey("k", version, [seen](Value v, int64_t ver) { seen->Push({Str(v), ver}); }, false);
  ASSERT_EQ(Update(a_.get(), "k", "v2", version), ErrorProto::kNoError);
  EXPECT_EQ(seen->Take(), std::make_pair(std::string("v2"), version + 1));

  // Locks: b's exclusive request waits until a lets go, and a lock watch
  // of b's sees a's grant.
  auto lock_events = std::make_shared<Inbox<std::tuple<int64_t, bool>>>();
  auto watching = std::make_shared<Inbox<bool>>();
  b_->WatchLock(
      "L",
      [lock_events](int64_t, int64_t session_id, int64_t, Value, bool, bool acquired) {
        lock_events->Push({session_id, acquired});
      },
      [watching] { watching->Push(true); });
  // Registered at the server before a asks for the lock.
  ASSERT_EQ(watching->Take(), true);
  auto a_granted = std::make_shared<Inbox<int64_t>>();
  auto b_granted = std::make_shared<Inbox<int64_t>>();
  const int64_t a_request = Lock(a_.get(), "L", 1, a_granted);
  EXPECT_EQ(a_granted->Take(), a_request);
  EXPECT_EQ(lock_events->Take(), std::make_tuple(a_->SessionId(), true));
  const int64_t b_request = Lock(b_.get(), "L", 2, b_granted);
  EXPECT_EQ(b_granted->Take(300), std::nullopt);
  a_->ReleaseLock(a_request);
  EXPECT_EQ(b_granted->Take(), b_request);
}

TEST_F(InMemoryTolvaneTest, DataOutlivesClientsUntilDeleteAllData) {
  a_ = ClientInterface::CreateTolvaneClient();
  ASSERT_EQ(Update(a_.get(), "kept", "x", -1), ErrorProto::kNoError);
  a_.reset();
  EXPECT_EQ(Client::InstanceCount(), 0);

  // The server stays when its last client goes: a later one sees the key.
  ASSERT_NE(InMemoryTolvaneClient::server_for_testing(), nullptr);
  b_ = ClientInterface::CreateTolvaneClient();
  EXPECT_EQ(std::get<1>(Lookup(b_.get(), "kept")), "x");
  b_.reset();

  InMemoryTolvaneClient::DeleteAllData();
  EXPECT_EQ(InMemoryTolvaneClient::server_for_testing(), nullptr);
  // Again with nothing running: nothing to do.
  InMemoryTolvaneClient::DeleteAllData();

  // The next client starts an empty server.
  a_ = ClientInterface::CreateTolvaneClient();
  EXPECT_NE(InMemoryTolvaneClient::server_for_testing(), nullptr);
  EXPECT_EQ(std::get<0>(Lookup(a_.get(), "kept")), ErrorProto::kNonExistent);
  ASSERT_EQ(Update(a_.get(), "kept", "y", -1), ErrorProto::kNoError);
}

TEST_F(InMemoryTolvaneTest, DeleteAllDataWithALiveClientIsFatal) {
  EXPECT_DEATH(
      {
        auto c = ClientInterface::CreateTolvaneClient();
        InMemoryTolvaneClient::DeleteAllData();
      },
      "client::Client::InstanceCount\\(\\) == 0");
}

// The node's gRPC port may be held already (by the node's own server, or
// another test process with an in-memory client): the in-process server,
// reached only in process, does not need it.
TEST_F(InMemoryTolvaneTest, ServerStartsWhenTheNodesGrpcPortIsTaken) {
  net::testing::LoopbackListener taken([](int fd) { close(fd); });
  const std::string config_path = scope_->dir().File("node_config.txt");
  std::ofstream(config_path) << "tolvane_grpc_port: " << taken.port() << "\n";
  FLAGS_testing_read_node_config_from_path = config_path;
  InMemoryTolvaneClient::StartSingletonServer();
  server::TolvaneServer* server = InMemoryTolvaneClient::server_for_testing();
  ASSERT_NE(server, nullptr);
  EXPECT_GT(server->grpc_port(), 0);
  EXPECT_NE(server->grpc_port(), taken.port());
  a_ = ClientInterface::CreateTolvaneClient();
  EXPECT_EQ(Update(a_.get(), "k", "v", -1), ErrorProto::kNoError);
}

// A session whose keep-alives stop expires at the in-process server like
// anywhere else: its locks pass on, and its owner hears of it instead of
// the process ending.
TEST_F(InMemoryTolvaneTest, SilentSessionExpires) {
  FLAGS_tolvane_session_timeout_ms = 3000;
  // The paused keep-alive is what this test is about, not a hang.
  FLAGS_tolvane_client_disable_hung_ops = true;
  auto established = std::make_shared<Inbox<int64_t>>();
  auto expired = std::make_shared<Inbox<int64_t>>();
  ClientInterface::Params params;
  params.session_established_cb = [established](int64_t id) { established->Push(id); };
  params.session_expiry_cb = [expired](int64_t id) { expired->Push(id); };
  a_ = ClientInterface::CreatePtr(params);
  const int64_t a_session = established->Take().value_or(-1);
  ASSERT_GE(a_session, 0);
  b_ = ClientInterface::CreateTolvaneClient();

  auto a_granted = std::make_shared<Inbox<int64_t>>();
  auto b_granted = std::make_shared<Inbox<int64_t>>();
  const int64_t a_request = Lock(a_.get(), "L", 1, a_granted);
  ASSERT_EQ(a_granted->Take(), a_request);
  const int64_t b_request = Lock(b_.get(), "L", 2, b_granted);

  auto paused = std::make_shared<Inbox<bool>>();
  auto pause = static_cast<Client*>(a_.get())->PauseKeepAlive([paused] { paused->Push(true); });
  ASSERT_EQ(paused->Take(), true);
  // The server ends a's session after its scaled time-out and hands the
  // lock to b.
  EXPECT_EQ(b_granted->Take(15000), b_request);
  // a hears of it once: from its own deadline, or from its next
  // keep-alive, which finds the session gone.
  pause.reset();
  EXPECT_EQ(expired->Take(), a_session);
  EXPECT_EQ(expired->Take(200), std::nullopt);
}

// Which client each factory builds, and the parameters an endpoint gives.
TEST_F(InMemoryTolvaneTest, FactoryChoices) {
  struct Case {
    const char* name;
    bool in_memory_flag;
    bool wait_for_session;
    bool expect_in_memory;
    uint16_t expect_server_port;
  };
  const Case cases[] = {
      // Without the flag the client is the network one and no server starts.
      {"network", false, false, false, 1},
      {"in memory, returned at once", true, false, true, 65535},
      {"in memory, returned once established", true, true, true, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gflags::FlagSaver saver;
    FLAGS_tolvane_use_in_memory_impl = c.in_memory_flag;
    ClientInterface::Ptr client;
    if (c.wait_for_session) {
      client = ClientInterface::CreateTolvaneClient("ignored:1");
      EXPECT_GE(client->SessionId(), 0);
    } else {
      // Port 1 on loopback for both transports: refused, never someone's
      // server.
      ClientInterface::Params params = ClientInterface::GetParamsForEndpoint("127.0.0.1:1");
      auto config = std::make_shared<configs::NodeConfigProto>(*params.node_config_proto);
      config->set_tolvane_grpc_port(1);
      params.node_config_proto = config;
      params.session_establishment_error_cb = [] {};
      client = ClientInterface::CreatePtr(params);
    }
    auto* impl = static_cast<Client*>(client.get());
    EXPECT_EQ(impl->in_memory(), c.expect_in_memory);
    EXPECT_EQ(impl->tolvane_server_port(), c.expect_server_port);
    EXPECT_EQ(InMemoryTolvaneClient::server_for_testing() != nullptr, c.expect_in_memory);
    client.reset();
    InMemoryTolvaneClient::DeleteAllData();
  }
}

TEST(InMemoryTolvaneFactoryTest, ParamsForEndpoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct EndpointCase {
    const char* endpoint;
    const char* flag;
    const char* expect_ip;  // null: no address set
    int32_t expect_port;
  };
  const EndpointCase endpoints[] = {
      {"", "127.0.0.1", "127.0.0.1", 22222},
      {"", "", nullptr, 22222},
      {"", "10.0.0.9:4000", "10.0.0.9", 4000},
      {"10.1.2.3:3000", "127.0.0.1", "10.1.2.3", 3000},
      {"10.1.2.3", "127.0.0.1", "10.1.2.3", 22222},
      {"[::1]:3002", "127.0.0.1", "::1", 3002},
  };
  for (const EndpointCase& e : endpoints) {
    SCOPED_TRACE(std::string(e.endpoint) + " / " + e.flag);
    gflags::FlagSaver saver;
    FLAGS_tolvane_endpt = e.flag;
    const auto params = ClientInterface::GetParamsForEndpoint(e.endpoint);
    if (e.expect_ip) {
      ASSERT_TRUE(params.server_ip);
      EXPECT_EQ(*params.server_ip, net::Ip6Address(e.expect_ip));
    } else {
      EXPECT_FALSE(params.server_ip);
    }
    EXPECT_EQ(params.node_config_proto->tolvane_port(), e.expect_port);
    EXPECT_EQ(params.node_config_proto->tolvane_grpc_port(), 22223);
  }
  // A host name goes through the resolver.
  const auto named = ClientInterface::GetParamsForEndpoint("localhost:3003");
  ASSERT_TRUE(named.server_ip);
  EXPECT_TRUE(named.server_ip->IsLoopbackAddress()) << named.server_ip->ToString();
  EXPECT_EQ(named.node_config_proto->tolvane_port(), 3003);

  EXPECT_DEATH(ClientInterface::GetParamsForEndpoint("10.1.2.3:x"), "Invalid input x");
  EXPECT_DEATH(ClientInterface::GetParamsForEndpoint("10.1.2.3:70000"), "Invalid input 70000");
  EXPECT_DEATH(ClientInterface::GetParamsForEndpoint(":3000"), "Unable to resolve  for endpoint :3000");
}

}  // namespace
}  // namespace velantra::tolvane::qa
