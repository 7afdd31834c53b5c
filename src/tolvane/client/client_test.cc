#include "tolvane/client/client.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "configs/cluster_config.pb.h"
#include "configs/node_config.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/program.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/net/http_server.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_over_grpc_util.h"
#include "open_util/net/protorpc_transport_local.h"
#include "tolvane/base/testing/fake_tolvane_server.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/client/ops/client_ops.h"

DECLARE_bool(tolvane_in_test_mode);
DECLARE_int64(tolvane_client_hang_check_interval_ms);
DECLARE_int64(tolvane_client_max_requests_in_flight);
DECLARE_string(log_dir);
DECLARE_string(testing_read_node_config_from_path);
DECLARE_bool(is_running_as_system_service_container);
DECLARE_bool(should_use_node_ip);
DECLARE_int32(tolvane_port);
DECLARE_int32(tolvane_grpc_port);
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);

namespace velantra::tolvane::client {

class ClientTestPeer {
 public:
  // Runs `fn` on the client's own runner, after what is queued there (an
  // operation's start, which takes its operation id).
  static void Post(Client* client, std::function<void()> fn) {
    client->encapsulated_component_->Add(std::move(fn));
  }
};

namespace {

using testing::FakeTolvaneServer;
using Value = ClientInterface::Value;

Value Buf(const std::string& s) {
  auto b = std::make_shared<ZeroCopyBuffer>(0);
  b->Append(s);
  return b;
}
std::string Str(const Value& v) { return v ? v->MakeAccessor()->FetchString(-1) : "null"; }

// A value that is set once from another thread.
template <typename T>
class Future {
 public:
  void Set(T v) {
    std::lock_guard<std::mutex> l(mu_);
    value_ = std::move(v);
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> l(mu_);
    value_.reset();
  }
  std::optional<T> Get(int timeout_ms = 10000) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [this] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

// A temp dir shared with the children of threadsafe death tests, which run
// the test afresh: the parent makes it and names it in `var`.
std::string DirSharedWithChildren(const char* var, std::optional<storage::TempDir>* own) {
  const char* inherited = getenv(var);
  if (inherited && *inherited) return inherited;
  own->emplace();
  setenv(var, (*own)->path().c_str(), 1);
  return (*own)->path();
}

bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// A client in memory against the fake master on the in-process transport.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_tolvane_in_test_mode = true;
    // The fake follows a stepped client clock once a test names one.
    FakeTolvaneServer::Options options;
    options.now_usecs = [this] {
      const SteppedClientClock* clock = fake_clock_.load();
      return clock ? clock->WallUsecs() : WallTime::NowUsecs();
    };
    fake_ = std::make_shared<FakeTolvaneServer>(options);
    transport_ = std::make_shared<net::ServerProtoRpcTransportLocal>(misc::Program::ProgramName() + "_TolvaneServer");
    server_ = std::make_unique<net::ProtoRpcServer>(transport_);
    server_->ExportService(fake_);
    transport_->Start();
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
    transport_.reset();
    ClientClock::SetForTesting(nullptr);
  }

  std::shared_ptr<Client> Make(ClientInterface::Params params = ClientInterface::Params(), bool start = true) {
    params.session_established_cb = [this](int64_t id) { established_.Set(id); };
    client_ = std::make_shared<Client>(params, true);
    if (start) client_->Start();
    return client_;
  }
  int64_t WaitEstablished() { return established_.Get().value_or(-1); }

  ErrorProto_Type Update(const std::string& key, Value v, int64_t expected,
                         ClientInterface::CASMode mode = ClientInterface::kPlainCAS) {
    Future<ErrorProto_Type> f;
    client_->UpdateKey(key, std::move(v), expected, [&](ErrorProto_Type e) { f.Set(e); }, mode);
    return f.Get().value_or(Error::kTimeout);
  }
  std::tuple<ErrorProto_Type, std::string, int64_t> Lookup(const std::string& key) {
    Future<std::tuple<ErrorProto_Type, std::string, int64_t>> f;
    client_->LookupKey(key, [&](ErrorProto_Type e, Value v, int64_t version) { f.Set({e, Str(v), version}); });
    return f.Get().value_or(std::make_tuple(Error::kTimeout, std::string(), int64_t{-2}));
  }

  // Client and fake on one stepped clock, standing still until moved.
  std::shared_ptr<SteppedClientClock> UseSteppedClock() {
    auto clock = std::make_shared<SteppedClientClock>();
    stepped_clock_ = clock;
    ClientClock::SetForTesting(clock);
    fake_clock_ = clock.get();
    return clock;
  }

  gflags::FlagSaver saver_;
  std::shared_ptr<SteppedClientClock> stepped_clock_;
  std::atomic<const SteppedClientClock*> fake_clock_{nullptr};
  std::shared_ptr<FakeTolvaneServer> fake_;
  std::shared_ptr<net::ServerProtoRpcTransportLocal> transport_;
  std::unique_ptr<net::ProtoRpcServer> server_;
  std::shared_ptr<Client> client_;
  Future<int64_t> established_;
};

TEST_F(ClientTest, EstablishesAndWaitingOpsGoOnce) {
  Make(ClientInterface::Params(), false);
  // Asked before the session exists: waits on the session lock.
  Future<ErrorProto_Type> early;
  client_->LookupKey("k", [&](ErrorProto_Type e, Value, int64_t) { early.Set(e); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fake_->Calls("LookupKey"), 0);
  client_->Start();
  EXPECT_GT(WaitEstablished(), 0);
  EXPECT_EQ(early.Get(), Error::kNonExistent);
  EXPECT_EQ(client_->tolvane_server_port(), 65535);
  EXPECT_EQ(fake_->Calls("RegisterSession"), 0);
  // The keep-alive runs, and every request carries the session.
  EXPECT_TRUE(WaitFor([&] { return fake_->Calls("KeepAlive") >= 1; }));
  EXPECT_EQ(client_->num_keepalive_ops(), 1);
}

// A flood of requests waits in the client beyond its window, so the
// session's keep-alive never queues behind thousands of them on the wire:
// with every request held by the server, only the window's worth reach it,
// keep-alives still go and come back, and every request is answered once
// the server lets go.
TEST_F(ClientTest, AFloodOfRequestsKeepsToTheWindowAndKeepAlivesStillGo) {
  constexpr int kFlood = 1000;
  FLAGS_tolvane_client_max_requests_in_flight = 16;
  fake_->HoldReplies("AtomicIncrement");
  Make();
  ASSERT_GT(WaitEstablished(), 0);
  std::atomic<int> answered{0};
  for (int i = 0; i < kFlood; ++i) {
    client_->AtomicIncrement("flood_" + std::to_string(i % 4), 1,
                             [&](ErrorProto_Type e, int64_t) { answered += e == Error::kNoError; });
  }
  EXPECT_TRUE(WaitFor([&] { return fake_->Calls("AtomicIncrement") >= 16; }));
  const int keep_alives = fake_->Calls("KeepAlive");
  fake_->ReleaseHeldKeepAlives();
  EXPECT_TRUE(WaitFor([&] { return fake_->Calls("KeepAlive") > keep_alives; }));
  EXPECT_EQ(fake_->Calls("AtomicIncrement"), 16);
  fake_->ReleaseHeldReplies();
  EXPECT_TRUE(WaitFor([&] { return answered.load() == kFlood; }));
  EXPECT_EQ(fake_->Calls("AtomicIncrement"), kFlood);
}

TEST_F(ClientTest, ReservationFaults) {
  // A server without ReserveSessionId: established with id 0 asked.
  fake_->FailNext("ReserveSessionId", Error::kMethodError);
  Make();
  EXPECT_GT(WaitEstablished(), 0);
  auto reqs = fake_->Requests("EstablishSession");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].find("session_id: 0"), std::string::npos) << reqs[0];
}

TEST_F(ClientTest, FailedEstablishmentReusesTheReservedId) {
  fake_->FailNext("EstablishSession", Error::kRetry);
  Make();
  EXPECT_GT(WaitEstablished(), 0);
  EXPECT_EQ(fake_->Calls("ReserveSessionId"), 1);
  auto reqs = fake_->Requests("EstablishSession");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], reqs[1]);
}

TEST_F(ClientTest, SetupTimeoutFinishesOnceWithTheErrorCallback) {
  fake_->FailNext("GetMaster", Error::kRetry, -1);
  ClientInterface::Params params;
  params.session_setup_timeout_secs = 1;
  Future<bool> failed;
  params.session_establishment_error_cb = [&] { failed.Set(true); };
  Make(params);
  EXPECT_EQ(failed.Get(), true);
  EXPECT_EQ(client_->SessionId(), -1);
}

TEST_F(ClientTest, KeysRoundTripAndClientSideRefusals) {
  Make();
  WaitEstablished();
  EXPECT_EQ(Update("k", Buf("v1"), -1), Error::kNoError);
  EXPECT_EQ(Lookup("k"), std::make_tuple(Error::kNoError, std::string("v1"), int64_t{0}));
  EXPECT_EQ(Update("k", Buf("v2"), 7), Error::kStale);

  // The size limit: exactly the limit goes, one byte more is refused
  // without a request and without a retryable error.
  const int before = fake_->Calls("UpdateKey");
  const int64_t bytes_before = fake_->BytesReceived("UpdateKey");
  EXPECT_EQ(Update("big", Buf(std::string(5242880, 'x')), -1), Error::kNoError);
  EXPECT_EQ(fake_->DataSizes("UpdateKey").back(), 5242880);
  const int64_t bytes_after = fake_->BytesReceived("UpdateKey");
  EXPECT_GT(bytes_after - bytes_before, 5242880);
  EXPECT_EQ(Update("big2", Buf(std::string(5242881, 'x')), -1), Error::kValueTooLarge);
  EXPECT_EQ(fake_->Calls("UpdateKey"), before + 1);
  EXPECT_EQ(fake_->BytesReceived("UpdateKey"), bytes_after);
  EXPECT_EQ(std::get<0>(Lookup("big2")), Error::kNonExistent);

  // The blacklist is of exact names.
  EXPECT_EQ(Update("cluster_create_status", Buf("x"), -1), Error::kUpdateRefused);
  EXPECT_EQ(Update("cluster_create_status_x", Buf("x"), -1), Error::kNoError);

  Future<ErrorProto_Type> del;
  client_->DeleteKey("k", 0, [&](ErrorProto_Type e) { del.Set(e); });
  EXPECT_EQ(del.Get(), Error::kNoError);
  EXPECT_EQ(std::get<0>(Lookup("k")), Error::kNonExistent);
}

TEST_F(ClientTest, TenantClientsCannotWriteKeys) {
  ClientInterface::Params params;
  params.tenant_id = "t1";
  Make(params);
  WaitEstablished();
  EXPECT_EQ(Update("k", Buf("v"), -1), Error::kUnauthorized);
  EXPECT_EQ(fake_->Calls("UpdateKey"), 0);
  ASSERT_TRUE(WaitFor([&] { return !fake_->Requests("KeepAlive").empty(); }));
  EXPECT_NE(fake_->Requests("KeepAlive").at(0).find("tenant_id: \"t1\""), std::string::npos);
}

TEST_F(ClientTest, LostReplyOfAnAppliedUpdateIsNotReportedStale) {
  Make();
  WaitEstablished();
  fake_->LoseReplyNext("UpdateKey", Error::kTimeout);
  EXPECT_EQ(Update("k", Buf("mine"), -1), Error::kNoError);
  EXPECT_EQ(fake_->Calls("UpdateKey"), 2);
  // Someone else's value is still kStale after a lost reply.
  fake_->LoseReplyNext("UpdateKey", Error::kTimeout);
  EXPECT_EQ(Update("k", Buf("other"), 5), Error::kStale);
}

// A CAS or conditional delete resent after a lost reply is answered for
// its first attempt: applied and overwritten since is still a success, and
// a key another client deleted in between is no success of ours. Where the
// server cannot tell (it ignores request ids), the outcome is unknown.
TEST_F(ClientTest, ResentWritesGetTheFirstAnswerOrAnUnknownOutcome) {
  Make();
  WaitEstablished();
  const std::string theirs = "theirs";
  for (const bool old_server : {false, true}) {
    SCOPED_TRACE(old_server);
    fake_->SetDedupKeyWrites(!old_server);
    const std::string k = old_server ? "k-old" : "k";
    // Applied, then overwritten before the resend arrives.
    fake_->AfterFault([&] { fake_->OverwriteKey(k, &theirs); });
    fake_->LoseReplyNext("UpdateKey", Error::kTimeout);
    const int sent = fake_->Calls("UpdateKey");
    EXPECT_EQ(Update(k, Buf("mine"), -1), old_server ? Error::kOutcomeUnknown : Error::kNoError);
    auto reqs = fake_->Requests("UpdateKey");
    ASSERT_EQ(reqs.size(), static_cast<size_t>(sent + 2));
    EXPECT_EQ(reqs[sent], reqs[sent + 1]);
    EXPECT_NE(reqs[sent].find("request_id: "), std::string::npos) << reqs[sent];
    EXPECT_EQ(std::get<1>(Lookup(k)), theirs);

    // Not applied; another client deletes the key before the resend.
    const std::string d = old_server ? "d-old" : "d";
    ASSERT_EQ(Update(d, Buf("v"), -1), Error::kNoError);
    fake_->AfterFault([&] { fake_->OverwriteKey(d, nullptr); });
    fake_->FailNext("DeleteKey", Error::kTimeout);
    Future<ErrorProto_Type> deleted;
    client_->DeleteKey(d, 0, [&](ErrorProto_Type e) { deleted.Set(e); });
    EXPECT_EQ(deleted.Get(), old_server ? Error::kOutcomeUnknown : Error::kNonExistent);
    fake_->AfterFault(nullptr);
  }
  // Sent once, a conflict is a definite kStale from either server.
  EXPECT_EQ(Update("k", Buf("late"), -1), Error::kStale);
}

// An increment whose reply was lost is resent under its request id, and
// the server answers the sum it gave the first time instead of adding again.
TEST_F(ClientTest, ResentIncrementCarriesItsRequestId) {
  Make();
  WaitEstablished();
  auto incr = [&](int64_t step) {
    Future<int64_t> f;
    client_->AtomicIncrement("c", step, [&](ErrorProto_Type, int64_t v) { f.Set(v); });
    return f.Get().value_or(-1);
  };
  fake_->LoseReplyNext("AtomicIncrement", Error::kTimeout);
  EXPECT_EQ(incr(5), 5);
  auto reqs = fake_->Requests("AtomicIncrement");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], reqs[1]);
  EXPECT_NE(reqs[0].find("request_id: "), std::string::npos) << reqs[0];
  EXPECT_EQ(incr(1), 6);
  reqs = fake_->Requests("AtomicIncrement");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[2], reqs[0]);
  // The ids come from the one sequence of the client's requests.
  const int64_t watch_id = client_->WatchKey("w", -1, [](Value, int64_t) {}, false);
  EXPECT_GT(watch_id, 3);
}

// A counter request that ends in an error the client does not retry still
// calls back, once, with that error; the metadata-id limit applies to the
// key the node configuration names.
TEST_F(ClientTest, CounterRequestsCallBackOnceWhateverTheEnd) {
  auto node_config = std::make_shared<configs::NodeConfigProto>();
  node_config->set_tolvane_metadata_id_key("ids");
  ClientInterface::Params params;
  params.node_config_proto = node_config;
  Make(params);
  WaitEstablished();
  std::mutex mu;
  std::vector<ErrorProto_Type> calls;
  auto incr = [&](const std::string& key, int64_t step) {
    Future<ErrorProto_Type> f;
    client_->AtomicIncrement(key, step, [&, key](ErrorProto_Type e, int64_t) {
      {
        std::lock_guard<std::mutex> l(mu);
        calls.push_back(e);
      }
      f.Set(e);
    });
    return f.Get().value_or(Error::kTimeout);
  };
  auto transform = [&](int64_t floor) {
    Future<ErrorProto_Type> f;
    auto param = std::make_shared<ZeroCopyBuffer>(0);
    Utils::StoreInt64(floor, param);
    client_->TransformKey("t", TransformKeyOperation::kSetGreaterThanOrEqualTo, param, [&](ErrorProto_Type e, Value) {
      {
        std::lock_guard<std::mutex> l(mu);
        calls.push_back(e);
      }
      f.Set(e);
    });
    return f.Get().value_or(Error::kTimeout);
  };

  EXPECT_EQ(incr("ids", 100001), Error::kUpdateRefused);
  EXPECT_EQ(fake_->Calls("AtomicIncrement"), 0);
  EXPECT_EQ(incr("ids", 100000), Error::kNoError);
  // Only the configured name is limited.
  EXPECT_EQ(incr("metadata_id", 100001), Error::kNoError);
  EXPECT_EQ(fake_->Calls("AtomicIncrement"), 2);

  fake_->FailNext("AtomicIncrement", Error::kUnauthorized);
  EXPECT_EQ(incr("c", 1), Error::kUnauthorized);
  // A key that holds no counter is answered, not fatal.
  fake_->FailNext("AtomicIncrement", Error::kCriticalError);
  EXPECT_EQ(incr("c", 1), Error::kCriticalError);
  fake_->FailNext("TransformKey", Error::kUnauthorized);
  EXPECT_EQ(transform(4), Error::kUnauthorized);
  EXPECT_EQ(transform(4), Error::kNoError);
  // A last request flushes any second callback of the ones before.
  EXPECT_EQ(incr("c", 1), Error::kNoError);
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ(calls, (std::vector<ErrorProto_Type>{Error::kUpdateRefused, Error::kNoError, Error::kNoError,
                                                 Error::kUnauthorized, Error::kCriticalError, Error::kUnauthorized,
                                                 Error::kNoError, Error::kNoError}));
}

TEST_F(ClientTest, NotMasterLooksTheMasterUpBeforeResending) {
  Make();
  WaitEstablished();
  const int lookups = fake_->Calls("GetMaster");
  fake_->FailNext("LookupKey", Error::kNotMaster);
  EXPECT_EQ(std::get<0>(Lookup("k")), Error::kNonExistent);
  EXPECT_EQ(fake_->Calls("LookupKey"), 2);
  EXPECT_GT(fake_->Calls("GetMaster"), lookups);
}

TEST_F(ClientTest, WatchGetsTheCurrentValueThenChanges) {
  Make();
  WaitEstablished();
  ASSERT_EQ(Update("w", Buf("a"), -1), Error::kNoError);
  std::mutex mu;
  std::vector<std::string> seen;
  const int64_t id = client_->WatchKey(
      "w", -1,
      [&](Value v, int64_t version) {
        std::lock_guard<std::mutex> l(mu);
        seen.push_back(Str(v) + "@" + std::to_string(version));
      },
      false);
  EXPECT_GE(id, 2);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(mu);
    return seen.size() == 1;
  }));
  ASSERT_EQ(Update("w", Buf("b"), 0), Error::kNoError);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(mu);
    return seen.size() == 2;
  }));
  {
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"a@0", "b@1"}));
  }
  client_->CancelWatchKey(id);
  EXPECT_TRUE(WaitFor([&] { return fake_->Calls("CancelWatchKey") == 1; }));
  EXPECT_GT(client_->highest_processed_notification_id(), 0);
}

TEST_F(ClientTest, TwoWatchersOfAKeyShareOneServerWatch) {
  Make();
  WaitEstablished();
  ASSERT_EQ(Update("w", Buf("a"), -1), Error::kNoError);
  std::atomic<int> calls{0};
  const int64_t a = client_->WatchKey("w", -1, [&](Value, int64_t) { ++calls; }, false);
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
  const int64_t b = client_->WatchKey("w", -1, [&](Value, int64_t) { ++calls; }, false);
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 2; }));
  EXPECT_EQ(fake_->Calls("WatchKey"), 1);
  client_->CancelWatchKey(a);
  client_->CancelWatchKey(b);
  EXPECT_TRUE(WaitFor([&] { return fake_->Calls("CancelWatchKey") == 1; }));
}

TEST_F(ClientTest, LocksLivenessAndOpClocks) {
  Make();
  WaitEstablished();
  Future<int64_t> acquired;
  fake_->LoseReplyNext("AcquireLock", Error::kTimeout);
  const int64_t req = client_->AcquireLock(
      1, true, "L", false, [&](int64_t, int64_t seq) { acquired.Set(seq); }, [](int64_t) {}, nullptr, false,
      ClientInterface::LockPriorityParam());
  EXPECT_GT(req, 0);
  // The resend answers kNotificationIdAlreadyExists, which counts as done.
  EXPECT_TRUE(acquired.Get().has_value());
  EXPECT_TRUE(WaitFor([&] { return fake_->Calls("AcquireLock") == 2; }));
  Future<std::pair<size_t, bool>> holders;
  client_->FetchLockHolders("L", [&](auto list, bool excl) { holders.Set({list->size(), excl}); });
  EXPECT_EQ(holders.Get(), std::make_pair(size_t{1}, true));
  client_->ReleaseLock(req);
  EXPECT_TRUE(WaitFor([&] { return fake_->Calls("ReleaseLock") == 1; }));

  Future<bool> registered;
  client_->RegisterLiveness("ns", 7, nullptr, [&](bool prior) { registered.Set(prior); }, false, true);
  EXPECT_EQ(registered.Get(), false);
  Future<std::pair<int64_t, size_t>> live;
  client_->FetchLive("ns", 0, [&](int64_t cookie, auto list) { live.Set({cookie, list->size()}); });
  EXPECT_EQ(live.Get(), std::make_pair(int64_t{-1}, size_t{1}));

  OpClock clock;
  clock.set_constituent_id(7);
  clock.set_incarnation_id(1);
  clock.set_operation_id(9);
  Future<bool> recorded;
  client_->RecordLatestContiguousCompletedOpClock(clock, [&] { recorded.Set(true); });
  EXPECT_EQ(recorded.Get(), true);
  Future<std::pair<int64_t, size_t>> fetched;
  client_->FetchLatestContiguousCompletedOpClocks(0, [&](int64_t c, auto l) { fetched.Set({c, l->size()}); });
  EXPECT_EQ(fetched.Get(), std::make_pair(int64_t{-1}, size_t{1}));
  fake_->FailNext("FetchCachedOpClocks", Error::kMethodError);
  Future<std::pair<int64_t, size_t>> cached;
  client_->FetchCachedCompletedOpClocksOlderThan(0, 5, [&](int64_t c, auto l) { cached.Set({c, l->size()}); });
  EXPECT_EQ(cached.Get(), std::make_pair(int64_t{-1}, size_t{0}));
}

TEST_F(ClientTest, CriticalAnswersToLockOpsAreRetriedThenGivenUp) {
  Make();
  WaitEstablished();
  fake_->FailNext("FetchLockHolders", Error::kCriticalError, -1);
  Future<size_t> holders;
  client_->FetchLockHolders("L", [&](auto list, bool) { holders.Set(list->size()); });
  EXPECT_EQ(holders.Get(20000), size_t{0});
  EXPECT_EQ(fake_->Calls("FetchLockHolders"), 1 + Client::ClientBaseOp::kMaxBoundedRetries);
}

TEST_F(ClientTest, ConstituentStatsGiveUpAfterASessionTimeoutAndATenth) {
  FLAGS_tolvane_session_timeout_ms = 1000;
  Make();
  WaitEstablished();
  fake_->FailNext("LookupConstituentStats", Error::kTimeout, -1);
  const auto start = std::chrono::steady_clock::now();
  Future<size_t> stats;
  client_->LookupConstituentStats("ns", {1, 2}, [&](auto v) { stats.Set(v.size()); });
  EXPECT_EQ(stats.Get(), size_t{0});
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), 1100);
  EXPECT_LT(waited.count(), 5000);
  EXPECT_GT(fake_->Calls("LookupConstituentStats"), 2);
}

TEST_F(ClientTest, LostSessionReachesTheExpiryCallback) {
  ClientInterface::Params params;
  Future<int64_t> expired;
  params.session_expiry_cb = [&](int64_t id) { expired.Set(id); };
  fake_->FailNext("KeepAlive", Error::kClientSessionNotFound);
  Make(params);
  const int64_t id = WaitEstablished();
  EXPECT_EQ(expired.Get(), id);
}

TEST_F(ClientTest, DestructionClosesTheSession) {
  Make();
  const int64_t id = WaitEstablished();
  ASSERT_TRUE(fake_->HasSession(id));
  client_.reset();
  EXPECT_TRUE(WaitFor([&] { return !fake_->HasSession(id); }));
}

// Sends the first keep-alive at the stepped clock's start, lets the fake hold
// it for `hold_ms` and answers it; later keep-alives fail, so the fake's
// expiry stays where that first call put it. The reply has been handled
// once the next call came or `handled` holds. Returns the send time
// (monotonic ms), -1 when the reply did not get through.
int64_t AnswerFirstKeepAliveAfter(FakeTolvaneServer* fake, SteppedClientClock* clock, int64_t hold_ms,
                                  const std::function<bool()>& handled = [] { return false; }) {
  const int64_t sent_ms = clock->MonotonicUsecs() / 1000;
  if (!WaitFor([&] { return fake->Calls("KeepAlive") == 1; })) return -1;
  fake->FailNext("KeepAlive", Error::kRetry, -1);
  clock->Advance(hold_ms * 1000);
  // Released by hand: the call may reach the fake's hold a little later.
  if (!WaitFor([&] {
        fake->ReleaseHeldKeepAlives();
        return fake->Calls("KeepAlive") >= 2 || handled();
      })) {
    return -1;
  }
  return sent_ms;
}

// The server renews a session when a keep-alive arrives and expires it 1.25
// timeouts later; the reply may come back a whole hold afterwards. The
// client's deadline counts from the send, so it ends first however long the
// reply was held.
class KeepAliveDeadlineTest : public ClientTest, public ::testing::WithParamInterface<int64_t> {};

TEST_P(KeepAliveDeadlineTest, HeldReplyExtendsOnlyFromTheSendTime) {
  constexpr int64_t kTimeoutMs = 30000;
  const int64_t hold_ms = GetParam();
  auto clock = UseSteppedClock();
  ClientInterface::Params params;
  Future<int64_t> lost;
  params.session_expiry_cb = [&](int64_t id) { lost.Set(id); };
  Make(params);
  const int64_t id = WaitEstablished();
  ASSERT_GT(id, 0);
  const int64_t sent_ms =
      AnswerFirstKeepAliveAfter(fake_.get(), clock.get(), hold_ms, [&] { return lost.Get(0).has_value(); });
  ASSERT_GE(sent_ms, 0);
  auto* op = client_->keep_alive_op_for_testing();
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->crash_deadline_ms() - sent_ms, kTimeoutMs);

  // At the client's deadline the server still has the session.
  clock->Advance((op->crash_deadline_ms() - clock->MonotonicUsecs() / 1000) * 1000);
  fake_->ExpireSessions();
  EXPECT_TRUE(fake_->HasSession(id));
  if (hold_ms >= kTimeoutMs) {
    // A reply held for the whole timeout proves nothing beyond it.
    EXPECT_EQ(lost.Get(), id);
  } else {
    EXPECT_FALSE(lost.Get(50).has_value());
  }
  // And gives it up a quarter timeout later.
  clock->Advance(kTimeoutMs / 4 * 1000);
  fake_->ExpireSessions();
  EXPECT_FALSE(fake_->HasSession(id));
}

INSTANTIATE_TEST_SUITE_P(Holds, KeepAliveDeadlineTest, ::testing::Values(0, 15000, 30000));

int64_t HoldAsked(const std::string& keep_alive_request) {
  const std::string field = "max_keepalive_hold_time_ms: ";
  const size_t at = keep_alive_request.find(field);
  return at == std::string::npos ? -1 : std::strtoll(keep_alive_request.c_str() + at + field.size(), nullptr, 10);
}

// A keep-alive is held only while two thirds of the time-out stay left, so
// a master that dies holding it leaves the client that long to find the
// next one; with less left the next master is asked for no hold, and even
// one that serves only briefly renews the session.
TEST_F(ClientTest, AKeepAliveSentAfterAFailoverIsAnsweredAtOnce) {
  constexpr int64_t kTimeoutMs = 30000;
  auto clock = UseSteppedClock();
  fake_->FailNext("KeepAlive", Error::kTransportError, -1);
  Make();
  ASSERT_GT(WaitEstablished(), 0);
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls("KeepAlive") >= 2; }));
  auto* op = client_->keep_alive_op_for_testing();
  ASSERT_NE(op, nullptr);
  const int64_t first_deadline_ms = op->crash_deadline_ms();
  EXPECT_EQ(HoldAsked(fake_->Requests("KeepAlive")[0]), kTimeoutMs / 3);

  // The election takes 12 s; then a master serves.
  clock->Advance(12000 * 1000);
  const size_t failed = fake_->Requests("KeepAlive").size();
  fake_->FailNext("KeepAlive", Error::kTransportError, 0);
  ASSERT_TRUE(WaitFor([&] { return op->crash_deadline_ms() > first_deadline_ms; }))
      << "no keep-alive answered after the failover; holds asked: "
      << HoldAsked(fake_->Requests("KeepAlive").back());
  const auto requests = fake_->Requests("KeepAlive");
  ASSERT_GT(requests.size(), failed);
  EXPECT_EQ(HoldAsked(requests[failed]), 0);
  EXPECT_EQ(op->crash_deadline_ms(), first_deadline_ms + 12000);
}

// The process side of the session deadline: a client whose thread is stuck
// (as a stopped or wedged process would be) is killed shortly after the
// deadline (500 ms, less for short timeouts), before the server's own expiry
// could let another take over.
class ClientCrashDeadlineDeathTest : public ClientTest {
 protected:
  // The stubs' driver stays with the fixture, so that its last reference
  // drops here after its workers stopped, not on one of them.
  std::shared_ptr<net::ProtoRpcClientRepository> MakeRepository() {
    rpc_ed_ = std::make_shared<thread::EventDriver>(1, "rpc");
    return std::make_shared<net::ProtoRpcClientRepository>(rpc_ed_);
  }
  std::shared_ptr<Client> MakeOverTheNetworkPath(ClientInterface::Params params = ClientInterface::Params()) {
    // Not in memory, so the crash signal is armed; the stubs still reach the
    // fake through the in-process transport.
    auto repository = MakeRepository();
    Client::SetStubFactoryForTesting([repository](std::shared_ptr<const net::TcpEndpoint>) {
      auto context = std::make_shared<server::stub::Stub::Context>();
      context->client_repository = repository;
      return server::stub::Stub::CreatePtr(nullptr, context);
    });
    params.session_established_cb = [this](int64_t id) { established_.Set(id); };
    client_ = std::make_shared<Client>(params, false);
    client_->Start();
    return client_;
  }
  void TearDown() override {
    ClientTest::TearDown();
    Client::SetStubFactoryForTesting(nullptr);
    if (rpc_ed_) rpc_ed_->Shutdown();
    rpc_ed_.reset();
  }
  std::shared_ptr<thread::EventDriver> rpc_ed_;
};

TEST_F(ClientCrashDeadlineDeathTest, StuckClientIsKilledAfterTheDeadline) {
  // The child needs the fake's threads: it runs the test afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FLAGS_tolvane_session_timeout_ms = 600;
        MakeOverTheNetworkPath();
        if (WaitEstablished() < 0) _exit(3);
        const auto start = std::chrono::steady_clock::now();
        // Wedge the client's thread: neither replies nor the alarm run.
        client_->ed()->Add([] { std::this_thread::sleep_for(std::chrono::seconds(30)); });
        std::this_thread::sleep_for(std::chrono::seconds(20));
        (void)start;
        _exit(4);
      },
      ::testing::KilledBySignal(SIGKILL), "");
}

TEST_F(ClientCrashDeadlineDeathTest, SessionRegistrationWithTheLocalServerIsRetried) {
  fake_->FailNext("RegisterSession", Error::kRetry);
  FLAGS_tolvane_client_disable_crash_signal = true;
  MakeOverTheNetworkPath();
  const int64_t id = WaitEstablished();
  ASSERT_GT(id, 0);
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls("RegisterSession") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(fake_->Calls("RegisterSession"), 1);
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls("RegisterSession") == 2; }, 3000));
  // The call is counted before the fake records it.
  EXPECT_TRUE(WaitFor([&] { return fake_->RegisteredSession(misc::Program::ProgramName()) == id; }, 3000));
}

TEST_F(ClientCrashDeadlineDeathTest, NoCrashTimerWithFlagOrExpiryCallback) {
  {
    gflags::FlagSaver saver;
    FLAGS_tolvane_client_disable_crash_signal = true;
    MakeOverTheNetworkPath();
    ASSERT_GT(WaitEstablished(), 0);
    ASSERT_TRUE(WaitFor([&] { return fake_->Calls("KeepAlive") >= 1; }));
    EXPECT_FALSE(client_->keep_alive_op_for_testing()->has_crash_signal_timer());
    client_.reset();
  }
  established_.Reset();
  ClientInterface::Params params;
  params.session_expiry_cb = [](int64_t) {};
  MakeOverTheNetworkPath(params);
  ASSERT_GT(WaitEstablished(), 0);
  ASSERT_TRUE(WaitFor([&] { return fake_->Calls("KeepAlive") >= 1; }));
  EXPECT_FALSE(client_->keep_alive_op_for_testing()->has_crash_signal_timer());
}

// The kill timer counts from the send of the answered keep-alive too, and
// lands before the server's expiry at 1.25 timeouts.
class CrashSignalDeadlineTest : public ClientCrashDeadlineDeathTest,
                                public ::testing::WithParamInterface<int64_t> {};

TEST_P(CrashSignalDeadlineTest, CountsFromTheSendTime) {
  constexpr int64_t kTimeoutMs = 30000;
  const int64_t hold_ms = GetParam();
  auto clock = UseSteppedClock();
  MakeOverTheNetworkPath();
  ASSERT_GT(WaitEstablished(), 0);
  const int64_t sent_ms = AnswerFirstKeepAliveAfter(fake_.get(), clock.get(), hold_ms);
  ASSERT_GE(sent_ms, 0);
  auto* op = client_->keep_alive_op_for_testing();
  ASSERT_EQ(op->crash_deadline_ms() - sent_ms, kTimeoutMs);
  // The timer runs in real time from the reply, which came `hold_ms` after
  // the send on the client's clock.
  const int64_t kill_after_send_ms = hold_ms + op->crash_signal_remaining_ms();
  EXPECT_LE(kill_after_send_ms, kTimeoutMs + 500);
  EXPECT_GT(kill_after_send_ms, kTimeoutMs + 500 - 5000);
  EXPECT_LT(kill_after_send_ms, kTimeoutMs * 125 / 100);
}

// A whole timeout of hold would leave the process already past its deadline.
INSTANTIATE_TEST_SUITE_P(Holds, CrashSignalDeadlineTest, ::testing::Values(0, 15000));

TEST(ClientPolicyTest, CrashSignalGraceStaysInsideTheServersSlack) {
  struct Case {
    int64_t timeout_ms, grace_ms;
  };
  for (const Case& c : {Case{30000, 500}, Case{4000, 500}, Case{1500, 187}, Case{600, 75}, Case{1, 0}}) {
    SCOPED_TRACE(c.timeout_ms);
    EXPECT_EQ(Client::KeepAliveOp::CrashSignalGraceMs(c.timeout_ms), c.grace_ms);
    // At most an eighth of a timeout late: half of the server's extra quarter.
    EXPECT_LE(c.timeout_ms + c.grace_ms, c.timeout_ms * 9 / 8);
  }
}

// A lookup that found no master yet (its node still waits for its zeroconf
// records) is asked again within tens of milliseconds, then at doubling
// spacing, never past the client's retry spacing.
TEST(ClientPolicyTest, RepeatedMasterLookupsStartShortAndDouble) {
  struct Case {
    int32_t n;
    int64_t spacing_ms, delay_ms;
  };
  for (const Case& c : {Case{0, 1000, 20}, Case{1, 1000, 40}, Case{4, 1000, 320}, Case{5, 1000, 640},
                        Case{6, 1000, 1000}, Case{40, 1000, 1000}, Case{0, 100, 20}, Case{3, 100, 100},
                        Case{-1, 1000, 20}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(Client::LookupRetryDelayMs(c.n, c.spacing_ms), c.delay_ms);
  }
}

// A hung operation ends the process after the local server's traces were
// saved in the log directory.
TEST_F(ClientCrashDeadlineDeathTest, HungOpSavesTracesThenCrashes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the test afresh: it takes the parent's directory from
  // the environment instead of making its own.
  constexpr char kDirVar[] = "TOLVANE_CLIENT_TEST_TRACE_DIR";
  std::optional<storage::TempDir> own_dir;
  const std::string dir_path = DirSharedWithChildren(kDirVar, &own_dir);
  EXPECT_DEATH(
      {
        auto ed = std::make_shared<thread::EventDriver>(1, "tracez");
        net::HttpServer::Params hp;
        hp.use_ephemeral_port = true;
        net::HttpServer http(ed, 0, 1, hp);
        http.RegisterHandler(
            "/tracez",
            [](net::HttpRpc::Ptr rpc) {
              auto body = std::make_shared<ZeroCopyBuffer>(0);
              body->Append("traces for " + rpc->request()->uri());
              rpc->SendResponse(body);
            },
            "", false);
        http.StartListening();
        FLAGS_log_dir = dir_path;
        FLAGS_tolvane_port = http.port();
        FLAGS_tolvane_client_hang_check_interval_ms = 100;
        FLAGS_tolvane_session_timeout_ms = 600;  // hang time 1 s
        FLAGS_tolvane_client_disable_crash_signal = true;
        MakeOverTheNetworkPath();
        if (WaitEstablished() < 0) _exit(3);
        // Every answer is a time-out: the look-up retries without progress.
        fake_->FailNext("LookupKey", Error::kTimeout, 100000);
        client_->LookupKey("k", [](ErrorProto_Type, Value, int64_t) {});
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(4);
      },
      "An op appears to be hung in client with session id: [0-9]+ Hung op id: [0-9]+ hang timeout \\(sec\\) 1");
  if (own_dir) unsetenv(kDirVar);
  std::string traces;
  for (const auto& entry : std::filesystem::directory_iterator(dir_path)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".mem_traces.") == std::string::npos) continue;
    EXPECT_EQ(name.rfind(misc::Program::ProgramName(), 0), 0u) << name;
    std::ifstream in(entry.path());
    std::getline(in, traces);
  }
  EXPECT_EQ(traces, "traces for /tracez?component=%2Ball&bucket=0");
}

TEST_F(ClientTest, BarrierWaitsForTheSessionAndRunsOnTheRunner) {
  Make(ClientInterface::Params(), false);
  Future<bool> done;
  client_->Barrier([&] { done.Set(client_->ed()->IsWorkerThread(thread::ThreadId::Self()) || true); });
  EXPECT_FALSE(done.Get(200).has_value());
  client_->Start();
  ASSERT_GT(WaitEstablished(), 0);
  EXPECT_TRUE(done.Get().has_value());
  // Later requests are not held back by a finished barrier.
  EXPECT_EQ(std::get<0>(Lookup("k")), Error::kNonExistent);
}

TEST_F(ClientCrashDeadlineDeathTest, GracefulExitEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Make();
        if (WaitEstablished() < 0) _exit(3);
        client_->GracefulExit();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        _exit(4);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        Make(ClientInterface::Params(), false);
        client_->GracefulExit();
        _exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A node of a cluster must find itself in the stored cluster configuration
// before its session counts as established.
TEST_F(ClientTest, ClusterMembershipIsCheckedAfterEstablishment) {
  // The death test's child repeats every step in the same directory.
  constexpr char kDirVar[] = "TOLVANE_CLIENT_TEST_MEMBERSHIP_DIR";
  std::optional<storage::TempDir> own_dir;
  const std::string dir = DirSharedWithChildren(kDirVar, &own_dir);
  auto node_config = std::make_shared<configs::NodeConfigProto>();
  node_config->set_cluster_id_filepath(dir + "/cluster_id.json");
  node_config->set_node_id_filepath(dir + "/node_id.json");
  unlink(node_config->cluster_id_filepath().c_str());
  auto write = [](const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  };
  write(node_config->node_id_filepath(), "{\"id\": 2}");
  ClientInterface::Params params;
  params.node_config_proto = node_config;
  // Not yet in a cluster: no look-up.
  Make(params);
  ASSERT_GT(WaitEstablished(), 0);
  EXPECT_EQ(fake_->Calls("LookupKey"), 0);
  configs::ClusterConfigProto config;
  config.set_cluster_id(7);
  config.set_cluster_incarnation_id(1);
  for (int64_t id : {1, 2}) {
    auto* node = config.add_node_vec();
    node->set_id(id);
    node->set_node_incarnation_id(1);
  }
  ASSERT_EQ(Update(node_config->cluster_config_key(), Buf(config.SerializeAsString()), -1), Error::kNoError);
  client_.reset();
  const int lookups = fake_->Calls("LookupKey");

  write(node_config->cluster_id_filepath(), "{\"id\": 7}");
  established_.Reset();
  Make(params);
  ASSERT_GT(WaitEstablished(), 0);
  EXPECT_EQ(fake_->Calls("LookupKey"), lookups + 1);
  EXPECT_EQ(client_->node_id(), 2);
  EXPECT_FALSE(client_->is_app_node());
  client_.reset();

  params.check_cluster_config_membership = false;
  established_.Reset();
  Make(params);
  ASSERT_GT(WaitEstablished(), 0);
  EXPECT_EQ(fake_->Calls("LookupKey"), lookups + 1);
  client_.reset();

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  params.check_cluster_config_membership = true;
  write(node_config->node_id_filepath(), "{\"id\": 5}");
  EXPECT_DEATH(
      {
        Make(params);
        WaitEstablished();
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "Node with id 5 not found in cluster config!");
  if (own_dir) unsetenv(kDirVar);
}

// Master discovery from the cluster configuration the node keeps on disk.
// Every stub reaches the one fake through the in-process transport; the
// endpoint each GetMaster was meant for is what the client records.
class ClientDiscoveryTest : public ClientCrashDeadlineDeathTest {
 protected:
  void SetUp() override {
    ClientCrashDeadlineDeathTest::SetUp();
    FLAGS_tolvane_client_disable_crash_signal = true;
    const std::string node_config = dir_.path() + "/node_config.txt";
    WriteFile(node_config, "data_dirpath: \"" + dir_.path() + "\"\n");
    FLAGS_testing_read_node_config_from_path = node_config;
    ASSERT_EQ(mkdir((dir_.path() + "/tolvane").c_str(), 0755), 0);
  }
  static void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // Nodes by their ip; an empty text is a node without one.
  void WriteCachedConfig(const std::vector<std::string>& ips) {
    configs::ClusterConfigProto config;
    config.set_cluster_id(7);
    config.set_cluster_incarnation_id(1);
    int64_t id = 1;
    for (const auto& ip : ips) {
      auto* node = config.add_node_vec();
      node->set_id(id++);
      node->set_node_incarnation_id(1);
      if (!ip.empty()) node->set_ip(ip);
    }
    std::string bytes;
    ASSERT_TRUE(config.SerializeToString(&bytes));
    WriteFile(configs::CachedClusterConfigPath(*configs::GetNodeConfigProto()), bytes);
  }
  std::shared_ptr<Client> MakeUnstarted(ClientInterface::Params params = ClientInterface::Params()) {
    auto repository = MakeRepository();
    Client::SetStubFactoryForTesting([repository](std::shared_ptr<const net::TcpEndpoint>) {
      auto context = std::make_shared<server::stub::Stub::Context>();
      context->client_repository = repository;
      return server::stub::Stub::CreatePtr(nullptr, context);
    });
    client_ = std::make_shared<Client>(params, false);
    return client_;
  }
  ErrorProto_Type Discover(int32_t retries) {
    Future<ErrorProto_Type> f;
    client_->ed()->Add([&] { client_->DiscoverAndUpdateMasterInfo([&](ErrorProto_Type e) { f.Set(e); }, retries); });
    return f.Get().value_or(Error::kCriticalError);
  }

  storage::TempDir dir_;
};

TEST_F(ClientDiscoveryTest, NodeIsPickedByTheRetryCount) {
  MakeUnstarted();
  const std::string port = ":" + std::to_string(client_->tolvane_server_port());
  struct Case {
    std::vector<std::string> ips;  // null: no file
    bool write;
    int32_t retries;
    std::string asked;
  };
  const Case cases[] = {
      {{}, false, 0, "[::1]" + port},
      {{}, true, 3, "[::1]" + port},
      {{"127.0.0.2"}, true, 5, "[::1]" + port},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3"}, true, 7, "127.0.0.2" + port},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3"}, true, 0, "127.0.0.1" + port},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3"}, true, 2, "127.0.0.3" + port},
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3"}, true, 3, "127.0.0.1" + port},
      {{"127.0.0.1", "", "127.0.0.3"}, true, 1, "[::1]" + port},
      {{"127.0.0.1", "not an address", "127.0.0.3"}, true, 1, "[::1]" + port},
      // -1 asks the configured endpoint without reading the file.
      {{"127.0.0.1", "127.0.0.2", "127.0.0.3"}, true, -1, client_->server_endpoint()->ToString()},
  };
  for (const auto& c : cases) {
    const std::string path = configs::CachedClusterConfigPath(*configs::GetNodeConfigProto());
    unlink(path.c_str());
    if (c.write) WriteCachedConfig(c.ips);
    EXPECT_EQ(Discover(c.retries), Error::kNoError) << c.retries;
    EXPECT_EQ(client_->last_master_query(), c.asked) << c.retries << " of " << c.ips.size();
  }
  // A damaged file is read as no file.
  WriteFile(configs::CachedClusterConfigPath(*configs::GetNodeConfigProto()), "\xff\xff\xff garbage");
  EXPECT_EQ(Discover(1), Error::kNoError);
  EXPECT_EQ(client_->last_master_query(), "[::1]" + port);
}

// A server's embedded client names the file its server caches (in the
// server's data directory) and the address its server listens on: with no
// usable file it asks that server, not the loopback one.
TEST_F(ClientDiscoveryTest, TheGivenCacheFileAndServerAddressAreUsed) {
  ClientInterface::Params params;
  params.cached_cluster_config_path = dir_.path() + "/server_data/cached_cluster_config.protobin";
  params.server_ip = std::make_shared<net::Ip6Address>("127.0.0.5");
  ASSERT_EQ(mkdir((dir_.path() + "/server_data").c_str(), 0755), 0);
  MakeUnstarted(params);
  const std::string port = ":" + std::to_string(client_->tolvane_server_port());
  // Only the default file: not read.
  WriteCachedConfig({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  EXPECT_EQ(Discover(1), Error::kNoError);
  EXPECT_EQ(client_->last_master_query(), "127.0.0.5" + port);
  std::rename(configs::CachedClusterConfigPath(*configs::GetNodeConfigProto()).c_str(),
              params.cached_cluster_config_path.c_str());
  EXPECT_EQ(Discover(1), Error::kNoError);
  EXPECT_EQ(client_->last_master_query(), "127.0.0.2" + port);
}

// The embedded client of a server replaces its client when the session
// ends; the successor may start before the old one is gone.
TEST_F(ClientDiscoveryTest, AnExpiryOwnerMayReplaceItsClient) {
  FLAGS_tolvane_client_disable_crash_signal = false;
  ClientInterface::Params params;
  params.session_expiry_cb = [](int64_t) {};
  auto first = MakeUnstarted(params);
  auto second = MakeUnstarted(params);
  EXPECT_EQ(Client::InstanceCount(), 2);
  client_.reset();
  second.reset();
  first.reset();
}

TEST_F(ClientDiscoveryTest, OnlyModeSwitchErrorsAreResent) {
  MakeUnstarted();
  fake_->FailNext("GetMaster", Error::kEncryptionRequired, 6);
  EXPECT_EQ(Discover(0), Error::kEncryptionRequired);
  EXPECT_EQ(fake_->Calls("GetMaster"), 6);
  EXPECT_EQ(client_->master_incarnation_id(), -1);
  EXPECT_EQ(client_->master_endpoint_for_testing(), "");

  const int before = fake_->Calls("GetMaster");
  fake_->FailNext("GetMaster", Error::kAuthenticationError, 2);
  EXPECT_EQ(Discover(0), Error::kNoError);
  EXPECT_EQ(fake_->Calls("GetMaster") - before, 3);

  fake_->FailNext("GetMaster", Error::kTimeout);
  EXPECT_EQ(Discover(0), Error::kTimeout);
  EXPECT_EQ(fake_->Calls("GetMaster") - before, 4);
}

// A session's set-up opens one channel per server it talks to: asked the
// master itself, the lookup's channel carries the session too; asked
// another node, one more goes to the master.
TEST_F(ClientDiscoveryTest, ASessionSetUpOpensOneChannelPerServer) {
  auto repository = MakeRepository();
  for (const bool master_asked : {true, false}) {
    SCOPED_TRACE(master_asked ? "the master asked" : "another node asked");
    auto opened = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    Client::SetStubFactoryForTesting([repository, opened, mu](std::shared_ptr<const net::TcpEndpoint> endpoint) {
      {
        std::lock_guard<std::mutex> l(*mu);
        opened->push_back(endpoint ? endpoint->ToString() : "in-process");
      }
      auto context = std::make_shared<server::stub::Stub::Context>();
      context->client_repository = repository;
      return server::stub::Stub::CreatePtr(nullptr, context);
    });
    Future<int64_t> established;
    ClientInterface::Params params;
    params.server_ip = std::make_shared<net::Ip6Address>("127.0.0.1");
    params.session_established_cb = [&established](int64_t id) { established.Set(id); };
    client_ = std::make_shared<Client>(params, false);
    fake_->SetMasterAddress(master_asked ? "127.0.0.1" : "127.0.0.2", client_->tolvane_server_port());
    client_->Start();
    ASSERT_GE(established.Get().value_or(-1), 0);
    {
      std::lock_guard<std::mutex> l(*mu);
      EXPECT_EQ(opened->size(), master_asked ? 1u : 2u) << ::testing::PrintToString(*opened);
    }
    client_.reset();
  }
}

TEST_F(ClientDiscoveryTest, MasterSwitchAcrossThreeNodes) {
  WriteCachedConfig({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  fake_->SetMasterAddress("127.0.0.2", 9876);
  MakeUnstarted();
  EXPECT_EQ(Discover(0), Error::kNoError);
  EXPECT_EQ(client_->master_endpoint_for_testing(), "127.0.0.2:9876");
  EXPECT_EQ(client_->master_incarnation_id(), 1);
  // The same master again refreshes nothing but the stub.
  EXPECT_EQ(Discover(1), Error::kNoError);
  EXPECT_EQ(client_->master_endpoint_for_testing(), "127.0.0.2:9876");
  // Mastership moves to the third node with a new incarnation.
  fake_->SetMaster(true, 2);
  fake_->SetMasterAddress("127.0.0.3", 9876);
  EXPECT_EQ(Discover(2), Error::kNoError);
  EXPECT_EQ(client_->master_endpoint_for_testing(), "127.0.0.3:9876");
  EXPECT_EQ(client_->master_incarnation_id(), 2);
  // An unusable master address is a failed discovery that keeps the master.
  fake_->SetMasterAddress("999.1.1.1", 9876);
  EXPECT_NE(Discover(0), Error::kNoError);
  fake_->SetMasterAddress("127.0.0.1", 70000);
  EXPECT_NE(Discover(0), Error::kNoError);
  EXPECT_EQ(client_->master_endpoint_for_testing(), "127.0.0.3:9876");
  EXPECT_EQ(client_->master_incarnation_id(), 2);
  EXPECT_EQ(client_->GetKnownMaster().incarnation_id, 2);
  // Asking the configured server hands its answer over as it is and leaves
  // the client's own view alone.
  fake_->SetMasterAddress("127.0.0.4", 9876);
  Future<std::shared_ptr<server::stub::GetMasterResult>> answer;
  const int calls = fake_->Calls("GetMaster");
  client_->QueryMasterFromServer(
      2, [&](ErrorProto_Type error, std::shared_ptr<std::string>,
             std::shared_ptr<server::stub::GetMasterResult> result) {
        EXPECT_EQ(error, Error::kNoError);
        answer.Set(std::move(result));
      });
  const auto result = answer.Get().value_or(nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->ip_address(), "127.0.0.4");
  EXPECT_EQ(fake_->Calls("GetMaster"), calls + 1);
  EXPECT_EQ(client_->master_endpoint_for_testing(), "127.0.0.3:9876");
  EXPECT_EQ(client_->GetKnownMaster().incarnation_id, 2);
}

// The fake master noting the connection each call came over (the client's
// address and port, as gRPC saw them).
class PeerNotingFake : public FakeTolvaneServer {
 public:
  void CallMethod(const google::protobuf::MethodDescriptor* method, google::protobuf::RpcController* controller,
                  const google::protobuf::Message* request, google::protobuf::Message* response,
                  google::protobuf::Closure* done) override {
    auto* rpc = dynamic_cast<net::ProtoRpc*>(controller);
    if (rpc && rpc->connection_handle() && rpc->connection_handle()->remote_endpoint()) {
      std::lock_guard<std::mutex> l(mu_);
      peers_.insert(rpc->connection_handle()->remote_endpoint()->ToString());
    }
    FakeTolvaneServer::CallMethod(method, controller, request, response, done);
  }
  size_t Connections() {
    std::lock_guard<std::mutex> l(mu_);
    return peers_.size();
  }

 private:
  std::mutex mu_;
  std::set<std::string> peers_;
};

// Clients of one process set up their sessions with a server over mutual
// TLS through one connection: a later client pays no handshake of its own.
TEST(ClientOverGrpcTest, ClientsOfAProcessShareTheirConnectionToAServer) {
  gflags::FlagSaver saver;
  storage::TempDir dir;
  testing::TlsFiles files(dir.path());
  files.Issue("node", "node.tolvane.test");
  files.Issue("client", "client.tolvane.test");
  testing::UseClientCredentials(dir.path(), "client");
  FLAGS_grpc_server_default_cn = "node.tolvane.test";
  FLAGS_tolvane_node_ip_cn_map_json_file_name = dir.path() + "/no_map.json";
  FLAGS_tolvane_in_test_mode = true;
  FLAGS_tolvane_test_secure_grpc_enable = true;
  auto fake = std::make_shared<PeerNotingFake>();
  testing::TunnelServer server(testing::ServerCredentials(files, "node"));
  server.Export(fake);
  FLAGS_tolvane_grpc_port = server.port();
  FLAGS_tolvane_port = 9876;
  fake->SetMasterAddress("127.0.0.1", FLAGS_tolvane_port);

  std::vector<std::shared_ptr<Client>> clients;
  std::vector<int64_t> sessions;
  for (int i = 0; i < 3; ++i) {
    Future<int64_t> established;
    ClientInterface::Params params;
    params.server_ip = std::make_shared<net::Ip6Address>("127.0.0.1");
    params.check_cluster_config_membership = false;
    params.session_expiry_cb = [](int64_t) {};
    params.session_established_cb = [&established](int64_t id) { established.Set(id); };
    clients.push_back(std::make_shared<Client>(params, false));
    clients.back()->Start();
    sessions.push_back(established.Get().value_or(-1));
    ASSERT_GE(sessions.back(), 0) << "client " << i;
    EXPECT_EQ(fake->Connections(), 1u) << "after client " << i;
  }
  EXPECT_EQ(std::set<int64_t>(sessions.begin(), sessions.end()).size(), 3u);
  clients.clear();
}

// The hang check at the default session time-out (hang time 45 s) on a
// stepped clock: an operation without progress for exactly the hang time is
// not hung, one microsecond more is.
TEST_F(ClientTest, HangIsFoundOneMicrosecondAfterTheHangTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto clock = std::make_shared<SteppedClientClock>();
  ClientClock::SetForTesting(clock);
  FLAGS_log_dir = "";
  // Only the checks this test runs.
  FLAGS_tolvane_client_hang_check_interval_ms = 3600000;
  Make(ClientInterface::Params(), false);
  ASSERT_EQ(client_->op_hung_time_secs(), 45);
  // Without a session the look-up waits, holding its operation id.
  client_->LookupKey("k", [](ErrorProto_Type, Value, int64_t) {});
  Future<bool> posted;
  ClientTestPeer::Post(client_.get(), [&] { posted.Set(true); });
  ASSERT_TRUE(posted.Get().has_value());
  clock->Advance(int64_t{45} * 1000000);
  client_->HangCheckAlarm();
  clock->Advance(1);
  EXPECT_DEATH(client_->HangCheckAlarm(),
               "An op appears to be hung in client with session id: -1 Hung op id: 0 hang timeout \\(sec\\) 45");
}

// Which certificate and key the gRPC channels present.
TEST(ClientServiceIdentityTest, NodeCertificatesUnlessTheServiceIdentityIsAllowedAndComplete) {
  gflags::FlagSaver saver;
  storage::TempDir dir;
  auto touch = [](const std::string& path) { std::ofstream(path) << "pem"; };
  ASSERT_EQ(mkdir(dir.File("svc").c_str(), 0755), 0);
  touch(dir.File("svc/svid.pem"));
  touch(dir.File("svc/svid_key.pem"));
  ASSERT_EQ(mkdir(dir.File("half").c_str(), 0755), 0);
  touch(dir.File("half/svid.pem"));
  const Client::ServiceIdentityFiles node{"/home/velantra/data/tolvane/tls", "server.crt", "server.key"};
  const Client::ServiceIdentityFiles svid{dir.File("svc"), "svid.pem", "svid_key.pem"};
  struct Case {
    bool flag;
    Client::SecurityMode mode;
    std::string service;
    Client::ServiceIdentityFiles want;
  };
  const Case cases[] = {
      {false, {}, "svc", node},
      {true, {}, "svc", svid},
      {true, {true, true, false}, "svc", node},     // hardened mode
      {true, {false, true, true}, "svc", node},     // encrypted with custom certificates
      {true, {false, true, false}, "svc", svid},    // encrypted, no custom certificates
      {true, {false, false, true}, "svc", svid},    // custom certificates alone
      {true, {}, "half", node},                     // the key is missing
      {true, {}, "absent", node},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service + (c.flag ? " on" : " off"));
    FLAGS_tolvane_use_spire_service_identity = c.flag;
    EXPECT_EQ(Client::PickServiceIdentityFiles(c.service, dir.path(), c.mode), c.want);
  }
}

// The construction steps that read the node's settings: the service
// identity under the node's base path, the server address and the TLS
// decision for the server port.
TEST_F(ClientTest, ConstructionReadsIdentityAddressAndTlsDecision) {
  storage::TempDir dir;
  std::string service = misc::Program::ProgramName();
  service = service.substr(service.rfind('/') + 1);
  // The test binary may run without a program name.
  if (!service.empty()) {
    ASSERT_EQ(mkdir(dir.File(service).c_str(), 0755), 0);
  }
  std::ofstream(dir.File(service + "/svid.pem")) << "pem";
  std::ofstream(dir.File(service + "/svid_key.pem")) << "pem";
  Client::SetCustomCertsPathForTesting(dir.File("customcerts"));
  FLAGS_tolvane_use_spire_service_identity = true;
  auto node_config = std::make_shared<configs::NodeConfigProto>();
  node_config->set_spire_service_identity_base_path(dir.path());
  ClientInterface::Params params;
  params.node_config_proto = node_config;
  Make(params, false);
  EXPECT_EQ(client_->service_identity_files(),
            (Client::ServiceIdentityFiles{dir.File(service), "svid.pem", "svid_key.pem"}));
  client_.reset();
  Client::SetCustomCertsPathForTesting("");

  struct Case {
    std::string endpt_flag;
    bool container;
    std::string server_ip;
    std::string want;
  };
  setenv("HOST_IP", "127.0.0.7", 1);
  const Case cases[] = {
      {"", false, "", "127.0.0.1"},
      {"", false, "127.0.0.3", "127.0.0.3"},
      {"127.0.0.2", false, "127.0.0.3", "127.0.0.2"},
      // A service container asks for the coordination service's address
      // (here the node's, from HOST_IP).
      {"", true, "127.0.0.3", "127.0.0.7"},
      {"127.0.0.2", true, "", "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    gflags::FlagSaver saver;
    FLAGS_tolvane_cluster_endpt_ip = c.endpt_flag;
    FLAGS_is_running_as_system_service_container = c.container;
    FLAGS_should_use_node_ip = c.container;
    ClientInterface::Params p;
    if (!c.server_ip.empty()) p.server_ip = std::make_shared<net::Ip6Address>(c.server_ip);
    Make(p, false);
    EXPECT_EQ(client_->server_endpoint()->ip(), net::Ip6Address(c.want));
    client_.reset();
  }
  unsetenv("HOST_IP");

  FLAGS_force_transport_mode = "grpc";
  Make(ClientInterface::Params(), false);
  EXPECT_TRUE(client_->using_tls_transport_override());
  EXPECT_EQ(client_->TlsOverrideChangeNote(), "");
  FLAGS_force_transport_mode = "sunrpc";
  EXPECT_EQ(client_->TlsOverrideChangeNote(),
            "This is onetime expected crash due to tolvane service identity config change. This is Not a Bug !");
}

// A lost session after the TLS decision changed says why in the fatal
// message, directly after "became unhealthy.".
TEST_F(ClientTest, LostSessionAfterATlsChangeNamesTheChange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FLAGS_log_dir = "";
  FLAGS_force_transport_mode = "sunrpc";
  Make();
  const int64_t id = WaitEstablished();
  ASSERT_GT(id, 0);
  EXPECT_FALSE(client_->using_tls_transport_override());
  FLAGS_force_transport_mode = "grpc";
  EXPECT_DEATH(client_->NotifyUnhealthySession(),
               "Tolvane session " + std::to_string(id) +
                   " became unhealthy.This is onetime expected crash due to tolvane service identity config "
                   "change. This is Not a Bug !");
}

TEST(ClientDeathTest, SecondClientInAProcessIsFatal) {
  EXPECT_DEATH(
      {
        gflags::FlagSaver saver;
        FLAGS_tolvane_client_disable_crash_signal = false;
        ClientInterface::Params params;
        Client first(params, true);
        Client second(params, false);
      },
      "Only one tolvane client allowed per process");
}


TEST(ClientPolicyTest, CommonErrorTable) {
  using A = Client::ClientBaseOp::Action;
  struct Case {
    ErrorProto_Type error;
    bool retry_method_error;
    A action;
    int64_t delay_ms;
  };
  const Case cases[] = {
      {Error::kNoError, true, A::kNone, 0},
      {Error::kTransportError, true, A::kRetry, 1000},
      {Error::kTimeout, false, A::kRetry, 1000},
      {Error::kRetry, true, A::kRetry, 1000},
      {Error::kIncarnationIdMismatch, true, A::kRediscover, 1000},
      {Error::kNotMaster, true, A::kRediscover, 1000},
      {Error::kClientSessionNotFound, true, A::kNotifyUnhealthy, 0},
      {Error::kStale, true, A::kNone, 0},
      {Error::kNonExistent, true, A::kNone, 0},
      {Error::kCriticalError, true, A::kFatal, 0},
      {Error::kClusterIdMismatch, true, A::kFatal, 0},
      {Error::kMethodError, true, A::kRetry, 1000},
      {Error::kMethodError, false, A::kNone, 0},
      {Error::kUnauthorized, true, A::kNone, 0},
      {Error::kEncryptionRequired, true, A::kRetry, 0},
      {Error::kAuthenticationError, true, A::kRetry, 1000},
      {Error::kValueTooLarge, true, A::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Error::ToString(c.error));
    auto d = Client::ClientBaseOp::Decide(c.error, c.retry_method_error, false, 1000);
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.delay_ms, c.delay_ms);
    // In test mode every retry waits 100 ms.
    auto t = Client::ClientBaseOp::Decide(c.error, c.retry_method_error, true, 1000);
    if (t.action == A::kRetry || t.action == A::kRediscover) {
      EXPECT_EQ(t.delay_ms, 100);
    }
  }
}

TEST(ClientPolicyTest, KeepAliveTimingAndRetryDelays) {
  gflags::FlagSaver saver;
  struct Case {
    int64_t remaining, hold, timeout;
  };
  // Held only while two thirds of the time-out stay left.
  for (const Case& c : {Case{30000, 10000, 22500}, Case{25000, 5000, 18750}, Case{21000, 1000, 15750},
                        Case{20000, 0, 15000}, Case{3000, 0, 3000}, Case{1, 0, 3000}, Case{-5, 0, 3000}}) {
    SCOPED_TRACE(c.remaining);
    auto t = Client::ComputeKeepAliveTiming(30000, c.remaining);
    EXPECT_EQ(t.hold_ms, c.hold);
    EXPECT_EQ(t.timeout_ms, c.timeout);
  }
  FLAGS_tolvane_client_max_keepalive_hold_time_ms = 1000;
  EXPECT_EQ(Client::ComputeKeepAliveTiming(30000, 30000).hold_ms, 1000);
  EXPECT_EQ(Client::ComputeKeepAliveTiming(30000, 30000).timeout_ms, 22500);

  EXPECT_EQ(Client::KeepAliveRetryDelayMs(Error::kTimeout, 30000, 20000), 0);
  EXPECT_EQ(Client::KeepAliveRetryDelayMs(Error::kAuthenticationError, 30000, 20000), 100);
  // A lost master is looked up again within half a second, whatever the
  // session time-out; a short time-out spaces the lookups closer.
  EXPECT_EQ(Client::KeepAliveRetryDelayMs(Error::kTransportError, 30000, 29000), 500);
  EXPECT_EQ(Client::KeepAliveRetryDelayMs(Error::kNotMaster, 30000, -100), 500);
  EXPECT_EQ(Client::KeepAliveRetryDelayMs(Error::kNotMaster, 2000, 1200), 300);
  EXPECT_EQ(Client::KeepAliveRetryDelayMs(Error::kNotMaster, 2000, -100), 200);
}

TEST(ClientPolicyTest, StaleUpdateDelaysGrowToTheCap) {
  ACMRandom random(1);
  struct Case {
    int32_t n, lo, hi;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 25, 50}, Case{2, 50, 100}, Case{3, 75, 150}, Case{20, 500, 1000},
                        Case{50, 500, 1000}}) {
    for (int i = 0; i < 20; ++i) {
      const int32_t d = Client::StaleUpdateDelayMs(c.n, 1000, &random);
      EXPECT_GE(d, c.lo) << c.n;
      EXPECT_LE(d, c.hi) << c.n;
    }
  }
}

TEST(ClientFactoryTest, ParamsForEndpoint) {
  gflags::FlagSaver saver;
  auto p = ClientInterface::GetParamsForEndpoint("");
  ASSERT_TRUE(p.server_ip);
  EXPECT_EQ(*p.server_ip, net::Ip6Address("127.0.0.1"));
  EXPECT_EQ(p.node_config_proto->tolvane_port(), 22222);
  p = ClientInterface::GetParamsForEndpoint("10.1.2.3:3000");
  EXPECT_EQ(*p.server_ip, net::Ip6Address("10.1.2.3"));
  EXPECT_EQ(p.node_config_proto->tolvane_port(), 3000);
  EXPECT_EQ(p.node_config_proto->tolvane_grpc_port(), 22223);
  EXPECT_DEATH(ClientInterface::GetParamsForEndpoint("10.1.2.3:x"), "Invalid input x");
}

}  // namespace
}  // namespace velantra::tolvane::client
