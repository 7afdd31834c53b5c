// Clients of the client library run a stream of CAS updates, conditional
// deletes, increments, lock cycles and reads against a cluster of three or
// five nodes while faults hit at seeded random points: the master killed, killed and
// quickly restarted, or paused past its lease, and a follower wiped (it
// does not vote again, and the others must serve on). The recorded history
// must be linearizable per key and per lock, keep every acknowledged
// write, and no two nodes may have held the master lease at once.
//
// Longer trials: TOLVANE_RIG_CHURN_KILLS (master kills 7 s apart),
// TOLVANE_RIG_WORKLOAD_SECS (workload time),
// TOLVANE_RIG_WORKLOAD_FAULTS (master faults) and
// TOLVANE_RIG_WORKLOAD_WIPES (wiped followers), whose defaults each test
// sets; TOLVANE_RIG_WORKLOAD_OPS (ops per client over the workload time,
// default 20 a second: the pace, not a cap, so the stream goes on through
// the faults and the tail after them), TOLVANE_RIG_WORKLOAD_SEED.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/base/error.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/qa/history/history.h"
#include "tolvane/qa/tolvane_rig.h"

namespace velantra::tolvane::qa {
namespace {

using client::ClientInterface;

constexpr char kLock[] = "workload_lock";
constexpr char kCounter[] = "workload_counter";
const std::vector<std::string> kKeys = {"workload_a", "workload_b", "workload_c"};
// How long a client waits for one answer before it leaves the op unknown.
constexpr auto kOpWait = std::chrono::seconds(8);
constexpr auto kGrantWait = std::chrono::seconds(4);

int64_t EnvOr(const char* name, int64_t fallback) {
  const char* text = getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoll(text, nullptr, 10);
}

ClientInterface::Value Buffer(const std::string& s) {
  auto b = std::make_shared<ZeroCopyBuffer>(0);
  b->Append(s);
  return b;
}

std::string Text(const ClientInterface::Value& v) { return v ? v->MakeAccessor()->FetchString(-1) : std::string(); }

// One answer handed from the client's callback thread to a waiting worker;
// shared, so that an answer arriving after the worker gave up is harmless.
template <typename T>
class Answer {
 public:
  void Set(T value) {
    std::lock_guard<std::mutex> l(mu_);
    if (value_) return;
    value_ = std::move(value);
    cv_.notify_all();
  }
  std::optional<T> Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, timeout, [this] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

struct ReadAnswer {
  ErrorProto_Type error;
  std::string value;
  bool has_value;
  int64_t version;
};

// The times at which faults hit, so that a refusal that may follow an
// attempt lost in a fault counts as unknown.
class FaultLog {
 public:
  void Begin() {
    std::lock_guard<std::mutex> l(mu_);
    windows_.push_back({MonotonicNowNs(), kNoTime});
  }
  void End() {
    std::lock_guard<std::mutex> l(mu_);
    windows_.back().second = MonotonicNowNs();
  }
  // Whether a fault window, with some seconds after it for clients that
  // still talk to the old master, overlaps [from, to].
  bool Overlaps(int64_t from, int64_t to) const {
    constexpr int64_t kAfterNs = int64_t{5'000'000'000};
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& [begin, end] : windows_) {
      if (begin <= to && (end == kNoTime || from <= end + kAfterNs)) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<int64_t, int64_t>> windows_;
};

// One workload client: its own session, its own seeded stream of ops.
class Worker {
 public:
  Worker(int64_t id, ClientInterface::Ptr client, std::shared_ptr<std::atomic<bool>> expired, HistoryRecorder* rec,
         const FaultLog* faults, uint64_t seed)
      : id_(id),
        client_(std::move(client)),
        expired_(std::move(expired)),
        rec_(rec),
        faults_(faults),
        random_(seed) {}

  // Runs until stopped, at most one op cycle each `pace` after the start: a
  // fast cluster must not use up its ops before the faults have run.
  void Run(std::chrono::nanoseconds pace, const std::atomic<bool>& stop) {
    const auto start = std::chrono::steady_clock::now();
    for (int64_t n = 0; !stop.load() && !expired_->load(); ++n) {
      const auto due = start + pace * n;
      while (!stop.load() && std::chrono::steady_clock::now() < due) {
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
            due - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
      }
      if (stop.load()) break;
      const int pick = std::uniform_int_distribution<int>(0, 9)(random_);
      if (pick < 3) {
        CasCycle();
      } else if (pick < 4) {
        DeleteCycle();
      } else if (pick < 6) {
        Increment();
      } else if (pick < 8) {
        Read(kKeys[random_() % kKeys.size()]);
      } else if (lock_usable_) {
        LockCycle();
      }
    }
    // A session lost while holding the lock (with no release sent)
    // released it at some point.
    if (expired_->load() && holding_) rec_->Invoke(Op::Release(id_, kLock));
  }

  int64_t done_ops() const { return done_; }

  // A read recorded as such; the answer when it came.
  std::optional<ReadAnswer> Read(const std::string& key) {
    const uint64_t id = rec_->Invoke(Op::Read(id_, key));
    auto answer = std::make_shared<Answer<ReadAnswer>>();
    client_->LookupKey(key, [answer](ErrorProto_Type e, ClientInterface::Value v, int64_t version) {
      answer->Set({e, Text(v), v != nullptr, version});
    });
    std::optional<ReadAnswer> got = answer->Wait(kOpWait);
    // A read changes nothing: any error can stay unknown.
    if (!got) return got;
    if (got->error == Error::kNoError) {
      rec_->Complete(id, OpResult::ReadOk(got->version, got->value));
      ++done_;
    } else if (got->error == Error::kNonExistent) {
      OpResult r = OpResult::Fail(OpError::kNotFound);
      r.version = got->version;
      rec_->Complete(id, r);
      ++done_;
    }
    return got;
  }

 private:
  // Read a key, then write it at the version read.
  void CasCycle() {
    const std::string& key = kKeys[random_() % kKeys.size()];
    std::optional<ReadAnswer> read = Read(key);
    if (!read) return;
    // A deleted key keeps its version, and a write at it brings the key
    // back; one never written is created at -1.
    if (read->error != Error::kNoError && read->error != Error::kNonExistent) return;
    const int64_t expected = std::max<int64_t>(read->version, -1);
    // Unique data: a retried write that finds its own value knows it won.
    const std::string value = "c" + std::to_string(id_) + "-" + std::to_string(++writes_);
    const uint64_t id = rec_->Invoke(Op::Cas(id_, key, expected, value));
    auto answer = std::make_shared<Answer<ErrorProto_Type>>();
    client_->UpdateKey(key, Buffer(value), expected, [answer](ErrorProto_Type e) { answer->Set(e); });
    std::optional<ErrorProto_Type> got = answer->Wait(kOpWait);
    if (!got) return;
    if (*got == Error::kNoError) {
      rec_->Complete(id, OpResult::Ok());
      ++done_;
    } else if (*got == Error::kStale) {
      // Definite also across faults: a resend is answered for its first
      // attempt, and one the server cannot settle is kOutcomeUnknown.
      rec_->Complete(id, OpResult::Fail(OpError::kStale));
      ++done_;
    }
    // Anything else (a lost session, a refusal after a resend) is unknown.
  }

  // Read a key, then delete it at the version read.
  void DeleteCycle() {
    const std::string& key = kKeys[random_() % kKeys.size()];
    std::optional<ReadAnswer> read = Read(key);
    if (!read || read->error != Error::kNoError) return;
    const uint64_t id = rec_->Invoke(Op::Delete(id_, key, read->version));
    auto answer = std::make_shared<Answer<ErrorProto_Type>>();
    client_->DeleteKey(key, read->version, [answer](ErrorProto_Type e) { answer->Set(e); });
    std::optional<ErrorProto_Type> got = answer->Wait(kOpWait);
    if (!got) return;
    // Definite across faults as a CAS is; anything else stays unknown.
    if (*got == Error::kNoError) {
      rec_->Complete(id, OpResult::Ok());
    } else if (*got == Error::kStale) {
      rec_->Complete(id, OpResult::Fail(OpError::kStale));
    } else if (*got == Error::kNonExistent) {
      rec_->Complete(id, OpResult::Fail(OpError::kNotFound));
    } else {
      return;
    }
    ++done_;
  }

  void Increment() {
    const uint64_t id = rec_->Invoke(Op::Increment(id_, kCounter, 1));
    auto answer = std::make_shared<Answer<int64_t>>();
    // A failure leaves the op unknown.
    client_->AtomicIncrement(kCounter, 1, [answer](ErrorProto_Type e, int64_t v) {
      if (e == Error::kNoError) answer->Set(v);
    });
    if (std::optional<int64_t> got = answer->Wait(kOpWait)) {
      rec_->Complete(id, OpResult::Counter(*got));
      ++done_;
    }
  }

  // Acquire exclusively, hold a moment, release, and see the release land.
  void LockCycle() {
    const uint64_t acquire = rec_->Invoke(Op::Acquire(id_, kLock, true));
    auto granted = std::make_shared<Answer<int64_t>>();
    const int64_t request = client_->AcquireLock(
        0, true, kLock, false, [granted](int64_t, int64_t sequencer) { granted->Set(sequencer); },
        [](int64_t) {}, nullptr, false, ClientInterface::LockPriorityParam());
    if (request < 0) {
      rec_->Complete(acquire, OpResult::Fail(OpError::kOther));
      return;
    }
    std::optional<int64_t> sequencer = granted->Wait(kGrantWait);
    if (sequencer) {
      rec_->Complete(acquire, OpResult::Granted(*sequencer));
      holding_ = true;
      ++done_;
      std::this_thread::sleep_for(std::chrono::milliseconds(random_() % 50));
    }
    const uint64_t release = rec_->Invoke(Op::Release(id_, kLock));
    // From here this release ends the hold, whatever becomes of it.
    holding_ = false;
    client_->ReleaseLock(request);
    // ReleaseLock does not answer: the release has landed once the
    // session no longer holds the lock. A request still waiting cannot be
    // seen that way, so it stays unknown.
    if (!sequencer || !WaitUntilNotHolder()) {
      // One request per lock and client: after an unknown end this client
      // leaves the lock alone.
      lock_usable_ = false;
      return;
    }
    rec_->Complete(release, OpResult::Ok());
    ++done_;
  }

  bool WaitUntilNotHolder() {
    const auto end = std::chrono::steady_clock::now() + kOpWait;
    const int64_t session = client_->SessionId();
    while (std::chrono::steady_clock::now() < end && !expired_->load()) {
      auto answer = std::make_shared<Answer<bool>>();
      client_->FetchLockHolders(kLock, [answer, session](std::shared_ptr<ClientInterface::LockHolderList> holders,
                                                         bool) {
        bool held = false;
        for (const auto& holder : *holders) held = held || std::get<1>(holder) == session;
        answer->Set(held);
      });
      std::optional<bool> held = answer->Wait(kOpWait);
      if (held && !*held) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  const int64_t id_;
  ClientInterface::Ptr client_;
  const std::shared_ptr<std::atomic<bool>> expired_;
  HistoryRecorder* rec_;
  const FaultLog* faults_;
  std::mt19937_64 random_;
  int64_t writes_ = 0;
  int64_t done_ = 0;
  bool holding_ = false;
  bool lock_usable_ = true;
};

class RigWorkloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FLAGS_minloglevel = 2;
    // Several clients in one process, none of which may end it.
    Set("tolvane_client_disable_crash_signal", "true");
    Set("tolvane_client_disable_hung_ops", "true");
    Set("tolvane_in_test_mode", "true");
  }
  static void Set(const char* flag, const std::string& value) {
    ASSERT_FALSE(gflags::SetCommandLineOption(flag, value.c_str()).empty()) << flag;
  }
  // The flags a client needs for the rig, as tolvane_cli gets them.
  void PointClientsAt(const TolvaneRig& rig) {
    const std::string tls = rig.dir() + "/tls";
    Set("tolvane_port", std::to_string(rig.port()));
    Set("tolvane_grpc_port", std::to_string(rig.grpc_port()));
    Set("tolvane_grpc_credentials_dir", tls);
    Set("tolvane_node_cert_file_name", "client.crt");
    Set("tolvane_node_key_file_name", "client.key");
    Set("tolvane_node_ip_cn_map_json_file_name", tls + "/none");
    Set("tolvane_enforce_secure_grpc_marker_file", tls + "/none");
    Set("grpc_server_default_cn", "node.tolvane.test");
  }
  // A client with its own session, first asking `node`; null when the
  // session is not set up in time.
  ClientInterface::Ptr MakeClient(const TolvaneRig& rig, int node, std::shared_ptr<std::atomic<bool>> expired) {
    ClientInterface::Params params =
        ClientInterface::GetParamsForEndpoint(rig.Address(node) + ":" + std::to_string(rig.port()));
    params.cached_cluster_config_path = rig.dir() + "/cluster_config.bin";
    auto session = std::make_shared<Answer<bool>>();
    params.session_established_cb = [session](int64_t) { session->Set(true); };
    params.session_establishment_error_cb = [session] { session->Set(false); };
    params.session_expiry_cb = [expired](int64_t) { expired->store(true); };
    auto client = ClientInterface::CreatePtr(params);
    std::optional<bool> ok = session->Wait(std::chrono::seconds(30));
    if (!ok || !*ok) return nullptr;
    return client;
  }

  // Forms the rig's cluster and sets up `sessions` clients, spread over
  // the nodes, all marking `expired`; the master, or -1 after a failure.
  int FormWithClients(TolvaneRig* rig, int64_t sessions, std::shared_ptr<std::atomic<bool>> expired,
                      std::vector<ClientInterface::Ptr>* clients, MasterAnswer* answer) {
    std::string error;
    if (!rig->StartCluster(&error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    const int master = rig->WaitForOneMaster(60, 0, answer);
    if (master < 0) {
      ADD_FAILURE() << "no master after formation\n" << rig->Logs();
      return -1;
    }
    PointClientsAt(*rig);
    for (int64_t i = 0; i < sessions; ++i) {
      clients->push_back(MakeClient(*rig, 1 + static_cast<int>(i) % rig->num_nodes(), expired));
      if (!clients->back()) {
        ADD_FAILURE() << "no session for client " << i << "\n" << rig->Logs();
        return -1;
      }
    }
    return master;
  }

  // A master continued after its lease ran out may stop itself (it must
  // not act on the lost lease); it comes back like a killed one. Any other
  // node that ended itself is counted by the rig and fails the run.
  static void Revive(TolvaneRig* rig, std::ostringstream* text) {
    for (int node = 1; node <= rig->num_nodes(); ++node) {
      if (rig->Running(node)) continue;
      *text << "node " << node << " had stopped (" << rig->LastFatal(node) << "), restarted; ";
      rig->Start(node);
      rig->WaitForServing(node, 30);
    }
  }

  // What a test runs unless the env knobs say otherwise.
  struct Defaults {
    int nodes;
    int64_t secs;
    int64_t master_faults;
    int64_t wipes;
  };
  // The stream of the workers through the planned faults, then every
  // check.
  void RunWorkload(const Defaults& defaults);

  gflags::FlagSaver saver_;
};

enum class FaultKind { kKillUntilTakeOver, kPause, kKillAndRestart, kWipeFollower };

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kKillUntilTakeOver:
      return "kill until take-over";
    case FaultKind::kPause:
      return "pause";
    case FaultKind::kKillAndRestart:
      return "kill and restart";
    case FaultKind::kWipeFollower:
      return "wipe follower";
  }
  return "?";
}

// The faults of one run, in order. Master faults: a kill with the restart
// after another node took over and a pause past the lease, in a seeded
// order, then a kill with a quick restart (in which the same node may win
// again), and round again. A wiped follower never votes again, so a wipe
// must leave a majority of voters. Where a master fault after it still
// leaves one (five nodes, one wiped and one down: three voters of five) the
// wipe goes at a seeded place before a master fault, the case that
// majority must carry; where it would leave none (on three nodes one wiped
// node and one node down leave a single voter) it comes after every master
// fault. Wipes beyond what a majority allows are dropped.
std::vector<FaultKind> PlanFaults(int nodes, int64_t master_faults, int64_t wipes,
                                  std::mt19937_64* random) {
  std::vector<FaultKind> kinds = {FaultKind::kKillUntilTakeOver, FaultKind::kPause};
  if ((*random)() % 2) std::swap(kinds[0], kinds[1]);
  kinds.push_back(FaultKind::kKillAndRestart);
  std::vector<FaultKind> plan;
  for (int64_t f = 0; f < master_faults; ++f) plan.push_back(kinds[f % kinds.size()]);
  const int majority = nodes / 2 + 1;
  int voters = nodes;
  int64_t at_end = 0;
  for (int64_t w = 0; w < wipes && voters - 1 >= majority; ++w, --voters) {
    if (voters - 2 >= majority) {
      const uint64_t places = std::max<uint64_t>(plan.size(), 1);
      plan.insert(plan.begin() + static_cast<int64_t>((*random)() % places),
                  FaultKind::kWipeFollower);
    } else {
      ++at_end;
    }
  }
  plan.insert(plan.end(), at_end, FaultKind::kWipeFollower);
  return plan;
}

// Every plan keeps a majority of voters through each fault: a wipe leaves
// one, and a master fault leaves one with its node down.
TEST(RigWorkloadPlanTest, EveryFaultLeavesAMajorityOfVoters) {
  for (const int nodes : {3, 5}) {
    const int majority = nodes / 2 + 1;
    for (int64_t master_faults = 0; master_faults <= 4; ++master_faults) {
      for (int64_t wipes = 0; wipes <= 3; ++wipes) {
        for (uint64_t seed = 0; seed < 20; ++seed) {
          std::mt19937_64 random(seed);
          const std::vector<FaultKind> plan = PlanFaults(nodes, master_faults, wipes, &random);
          SCOPED_TRACE(std::to_string(nodes) + " nodes, " + std::to_string(master_faults) +
                       " master faults, " + std::to_string(wipes) + " wipes, seed " +
                       std::to_string(seed));
          int voters = nodes;
          int64_t planned_wipes = 0;
          for (const FaultKind kind : plan) {
            if (kind == FaultKind::kWipeFollower) {
              ++planned_wipes;
              EXPECT_GE(--voters, majority);
            } else {
              EXPECT_GE(voters - 1, majority);
            }
          }
          EXPECT_EQ(static_cast<int64_t>(plan.size()), master_faults + planned_wipes);
          EXPECT_EQ(planned_wipes, std::min<int64_t>(wipes, nodes - majority));
        }
      }
    }
  }
  // On five nodes the first wipe has a master fault after it, on three
  // nodes none.
  for (uint64_t seed = 0; seed < 20; ++seed) {
    std::mt19937_64 random(seed);
    std::vector<FaultKind> plan = PlanFaults(5, 2, 2, &random);
    EXPECT_NE(plan[plan.size() - 2], FaultKind::kWipeFollower) << seed;
    EXPECT_EQ(plan.back(), FaultKind::kWipeFollower) << seed;
    plan = PlanFaults(5, 1, 1, &random);
    EXPECT_EQ(plan.front(), FaultKind::kWipeFollower) << seed;
    plan = PlanFaults(3, 2, 1, &random);
    EXPECT_EQ(plan.back(), FaultKind::kWipeFollower) << seed;
  }
}

void RigWorkloadTest::RunWorkload(const Defaults& defaults) {
  const int nodes = defaults.nodes;
  const uint64_t seed = static_cast<uint64_t>(
      EnvOr("TOLVANE_RIG_WORKLOAD_SEED", std::chrono::steady_clock::now().time_since_epoch().count()));
  const int64_t seconds = EnvOr("TOLVANE_RIG_WORKLOAD_SECS", defaults.secs);
  const int64_t ops = std::max<int64_t>(EnvOr("TOLVANE_RIG_WORKLOAD_OPS", 20 * seconds), 1);
  const auto pace = std::chrono::nanoseconds(seconds * 1'000'000'000 / ops);
  const int64_t master_faults = EnvOr("TOLVANE_RIG_WORKLOAD_FAULTS", defaults.master_faults);
  const int64_t wipes = EnvOr("TOLVANE_RIG_WORKLOAD_WIPES", defaults.wipes);
  // After the last fault the stream goes on this long: the cluster serves
  // again.
  constexpr auto kTail = std::chrono::seconds(4);
  constexpr int kClients = 4;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const std::vector<FaultKind> plan = PlanFaults(nodes, master_faults, wipes, &random);

  RigOptions options;
  options.num_nodes = nodes;
  const auto formed_from = std::chrono::steady_clock::now();
  TolvaneRig rig(options);
  std::string error;
  ASSERT_TRUE(rig.StartCluster(&error)) << error;
  MasterAnswer master_answer;
  ASSERT_GT(rig.WaitForOneMaster(60, 0, &master_answer), 0) << rig.Logs();
  PointClientsAt(rig);

  HistoryRecorder rec;
  FaultLog faults;
  std::vector<ClientInterface::Ptr> clients;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kClients; ++i) {
    auto expired = std::make_shared<std::atomic<bool>>(false);
    auto client = MakeClient(rig, 1 + i % rig.num_nodes(), expired);
    ASSERT_TRUE(client) << "no session for client " << i << "\n" << rig.Logs();
    clients.push_back(client);
    workers.push_back(std::make_unique<Worker>(i + 1, client, expired, &rec, &faults, random()));
  }

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& worker : workers) {
    threads.emplace_back([&worker, pace, &stop] { worker->Run(pace, stop); });
  }

  // Each planned fault at a seeded point of its slot of the run, always of
  // the master of the moment or, for a wipe, of one of its followers that
  // still votes. A fault runs late when the one before took long; the
  // stream goes on until every fault is done.
  std::ostringstream fault_text;
  std::set<int> wiped;
  int64_t last_wipe_ns = 0;  // when the last wiped node served again
  int64_t master_faults_run = 0;
  int64_t incarnation = master_answer.incarnation_id;
  const auto slot =
      std::chrono::milliseconds(seconds * 1000 / static_cast<int64_t>(plan.size() + 1));
  for (size_t f = 0; f < plan.size(); ++f) {
    const FaultKind kind = plan[f];
    const auto at =
        start + slot * static_cast<int64_t>(f + 1) - slot / 2 +
        std::chrono::milliseconds(random() % static_cast<uint64_t>(std::max<int64_t>(slot.count(), 1)));
    std::this_thread::sleep_until(at);
    Revive(&rig, &fault_text);
    MasterAnswer now;
    const int master = rig.WaitForNewMaster(0, incarnation - 1, &now);
    if (master < 0) {
      ADD_FAILURE() << "no master before fault " << f + 1 << " (" << FaultName(kind)
                    << "); faults so far: " << fault_text.str() << "\n"
                    << rig.Logs();
      break;
    }
    incarnation = now.incarnation_id;
    faults.Begin();
    switch (kind) {
      case FaultKind::kKillUntilTakeOver:
        fault_text << "kill node " << master << " until take-over ";
        rig.Kill(master);
        rig.WaitForNewMaster(master, incarnation);
        rig.Start(master);
        rig.WaitForServing(master, 30);
        break;
      case FaultKind::kKillAndRestart:
        fault_text << "kill and restart node " << master << " ";
        rig.Kill(master);
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 1500));
        rig.Start(master);
        rig.WaitForServing(master, 30);
        break;
      case FaultKind::kPause:
        fault_text << "pause node " << master << " ";
        rig.Pause(master);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(rig.lease_ms() + 1000 + random() % 1000));
        rig.MayEndItself(master);
        rig.Resume(master);
        // Time to notice the lost lease before the next fault.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Revive(&rig, &fault_text);
        break;
      case FaultKind::kWipeFollower: {
        std::vector<int> followers;
        for (int node = 1; node <= nodes; ++node) {
          if (node != master && !wiped.count(node) && rig.Running(node)) followers.push_back(node);
        }
        if (followers.empty()) {
          fault_text << "no follower to wipe ";
          break;
        }
        const int victim = followers[random() % followers.size()];
        // A node started within a lease grants none yet, and the majority
        // left may need every other voter.
        const auto settled = std::chrono::milliseconds(rig.lease_ms() + 1000);
        for (int node = 1; node <= nodes; ++node) {
          if (node != victim && rig.Running(node) && rig.SinceStart(node) < settled) {
            std::this_thread::sleep_for(settled - rig.SinceStart(node));
          }
        }
        fault_text << "wipe follower " << victim << " of master " << master << " ";
        rig.Wipe(victim);
        wiped.insert(victim);
        rig.Start(victim);
        rig.WaitForServing(victim, 30);
        last_wipe_ns = MonotonicNowNs();
        break;
      }
    }
    const bool master_fault = kind != FaultKind::kWipeFollower;
    if (master_fault) ++master_faults_run;
    MasterAnswer after;
    // A wipe leaves the master as it was.
    const int next =
        rig.WaitForNewMaster(0, master_fault ? incarnation : incarnation - 1, &after);
    faults.End();
    fault_text << "(incarnation " << incarnation << ") -> node " << next << " (incarnation "
               << after.incarnation_id << "); ";
    if (after.ok) incarnation = after.incarnation_id;
  }
  std::this_thread::sleep_until(std::max(end, std::chrono::steady_clock::now() + kTail));
  stop.store(true);
  for (auto& thread : threads) thread.join();
  const auto stopped = std::chrono::steady_clock::now();
  Revive(&rig, &fault_text);

  // The final state, read by a fresh client once one master rules.
  ASSERT_GT(rig.WaitForOneMaster(60, 0), 0) << rig.Logs();
  auto reader_expired = std::make_shared<std::atomic<bool>>(false);
  auto reader_client = MakeClient(rig, 1, reader_expired);
  ASSERT_TRUE(reader_client) << rig.Logs();
  Worker reader(kClients + 1, reader_client, reader_expired, &rec, &faults, seed);
  std::map<std::string, KeyState> final_state;
  std::vector<std::string> all_keys = kKeys;
  all_keys.push_back(kCounter);
  for (const std::string& key : all_keys) {
    std::optional<ReadAnswer> got = reader.Read(key);
    ASSERT_TRUE(got && (got->error == Error::kNoError || got->error == Error::kNonExistent))
        << "final read of " << key << "\n" << rig.Logs();
    KeyState state;
    state.version = got->version;
    if (got->error == Error::kNoError) state.value = got->value;
    final_state[key] = state;
  }

  const History history = rec.Snapshot();
  int64_t done = 0;
  for (const auto& worker : workers) done += worker->done_ops();
  CheckReport report = CheckLinearizable(history);
  report.Merge(CheckNoLostWrites(history, final_state));
  int periods = 0;
  const std::string two_masters = rig.CheckNoTwoMasters(&periods);
  // What the run exercised: completed ops per kind and outcome, and the
  // writes acknowledged after the last wiped node came back.
  std::map<std::string, int> kinds;
  int64_t writes_after_wipe = 0;
  for (const Op& op : history) {
    const char* outcome = op.result.outcome == Outcome::kOk     ? "ok"
                          : op.result.outcome == Outcome::kFail ? "fail"
                                                                : "unknown";
    ++kinds[std::string(OpKindName(op.kind)) + " " + outcome];
    if ((op.kind == OpKind::kCas || op.kind == OpKind::kIncrement) &&
        op.result.outcome == Outcome::kOk && op.invoke_ns > last_wipe_ns) {
      ++writes_after_wipe;
    }
  }
  std::ostringstream summary;
  summary << "workload seed " << seed << ", " << nodes << " nodes: " << history.size()
          << " ops (";
  for (const auto& [kind, count] : kinds) summary << kind << " " << count << ", ";
  const auto secs = [](auto d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
  summary << "), formed in " << secs(start - formed_from) << " s, stream " << secs(stopped - start)
          << " s, faults: " << fault_text.str() << periods << " mastership periods";
  if (!wiped.empty()) summary << ", " << writes_after_wipe << " writes after the last wipe";
  std::cerr << summary.str() << "\n";
  if (!report.ok()) {
    std::ostringstream out;
    WriteHistory(out, history);
    ADD_FAILURE() << report.ToString() << "\nseed " << seed << ", faults: " << fault_text.str()
                  << "\nhistory (JSON lines):\n"
                  << out.str() << rig.Logs();
  }
  EXPECT_EQ(two_masters, "") << rig.Logs();
  EXPECT_EQ(rig.SelfEnds(), "") << "faults: " << fault_text.str() << "\n" << rig.Logs();
  EXPECT_GE(periods, 1 + std::min<int64_t>(master_faults_run, 1));
  // The run did real work, locks included, and the nodes that still vote
  // served on after a follower was wiped.
  EXPECT_GT(done, 20);
  EXPECT_GT(kinds["acquire ok"], 0) << summary.str();
  EXPECT_GT(kinds["cas ok"], 0) << summary.str();
  EXPECT_GT(kinds["increment ok"], 0) << summary.str();
  EXPECT_GT(kinds["delete ok"], 0) << summary.str();
  if (!wiped.empty()) {
    EXPECT_GT(writes_after_wipe, 0) << summary.str() << "\n" << rig.Logs();
  }

  reader_client.reset();
  clients.clear();
  workers.clear();
}

// Sessions outlive master churn: with a deployment's lease (7 s) the
// master is killed every 7 s (a killed node comes back once another is
// master), and clients that keep writing keep their sessions, each writing
// again after the last kill. TOLVANE_RIG_CHURN_KILLS kills (4: each new
// master is killed as soon as all agree on it, so the sessions ride out
// about 30 s of back-to-back failovers; 8 make the 60 s run).
TEST_F(RigWorkloadTest, SessionsOutliveAMasterKilledEverySevenSeconds) {
  const int64_t kills = EnvOr("TOLVANE_RIG_CHURN_KILLS", 4);
  constexpr int kClients = 3;
  RigOptions options;
  options.restart_time_ms = 5000;
  options.network_rtt_ms = 2000;
  TolvaneRig rig(options);
  std::string error;
  ASSERT_TRUE(rig.StartCluster(&error)) << error;
  MasterAnswer current;
  ASSERT_GT(rig.WaitForOneMaster(60, 0, &current), 0) << rig.Logs();
  PointClientsAt(rig);
  std::vector<ClientInterface::Ptr> clients;
  std::vector<std::shared_ptr<std::atomic<bool>>> expired;
  for (int i = 0; i < kClients; ++i) {
    expired.push_back(std::make_shared<std::atomic<bool>>(false));
    clients.push_back(MakeClient(rig, 1 + i % rig.num_nodes(), expired.back()));
    ASSERT_TRUE(clients.back()) << "no session for client " << i << "\n" << rig.Logs();
  }
  // Each client increments its own counter, one at a time; the time of
  // its last acknowledged increment.
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int64_t>> last_ok_ns(kClients);
  std::vector<std::thread> writers;
  for (int i = 0; i < kClients; ++i) {
    last_ok_ns[i] = 0;
    writers.emplace_back([&, i] {
      while (!stop.load()) {
        auto answer = std::make_shared<Answer<int64_t>>();
        clients[i]->AtomicIncrement("churn_" + std::to_string(i), 1,
                                    [answer](ErrorProto_Type e, int64_t v) {
                                      answer->Set(e == Error::kNoError ? v : -1);
                                    });
        std::optional<int64_t> got = answer->Wait(kOpWait);
        if (got && *got > 0) last_ok_ns[i] = MonotonicNowNs();
      }
    });
  }
  std::ostringstream kill_text;
  auto next_kill = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  int64_t last_kill_ns = 0;
  for (int64_t k = 0; k < kills; ++k) {
    std::this_thread::sleep_until(next_kill);
    next_kill += std::chrono::seconds(7);
    const int master = rig.WaitForNewMaster(0, current.incarnation_id - 1, &current);
    ASSERT_GT(master, 0) << "no master before kill " << k + 1 << ": " << kill_text.str()
                         << rig.SelfEnds() << "\n" << rig.Logs();
    rig.Kill(master);
    last_kill_ns = MonotonicNowNs();
    kill_text << "kill node " << master;
    MasterAnswer next;
    ASSERT_GT(rig.WaitForNewMaster(master, current.incarnation_id, &next), 0)
        << "no master after " << kill_text.str() << rig.SelfEnds() << "\n" << rig.Logs();
    current = next;
    kill_text << " (node " << next.node_id << " master " << (MonotonicNowNs() - last_kill_ns) / 1'000'000
              << " ms later); ";
    rig.Start(master);
  }
  // Every client writes again after the last kill, in a bounded time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto all_wrote = [&] {
    for (int i = 0; i < kClients; ++i) {
      if (last_ok_ns[i].load() <= last_kill_ns) return false;
    }
    return true;
  };
  while (!all_wrote() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop.store(true);
  for (auto& w : writers) w.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_FALSE(expired[i]->load()) << "session of client " << i << " expired; " << kill_text.str()
                                     << "\n" << rig.Logs();
    EXPECT_GT(last_ok_ns[i].load(), last_kill_ns)
        << "client " << i << " wrote nothing after the last kill; " << kill_text.str();
  }
  EXPECT_EQ(rig.SelfEnds(), "") << kill_text.str() << "\n" << rig.Logs();
  EXPECT_EQ(rig.CheckNoTwoMasters(), "") << rig.Logs();
  clients.clear();
}

// A session whose master stops (SIGSTOP) moves to the new master once it
// has heard nothing for about a lease: its write in flight to the stopped
// master is answered within the failover target (lease + 2 s; three times
// that under the sanitizers), not after whole RPC time-outs.
TEST_F(RigWorkloadTest, AnExistingSessionWritesSoonAfterItsMasterIsPaused) {
  TolvaneRig rig;
  std::string error;
  ASSERT_TRUE(rig.StartCluster(&error)) << error;
  MasterAnswer first;
  const int master = rig.WaitForOneMaster(60, 0, &first);
  ASSERT_GT(master, 0) << rig.Logs();
  PointClientsAt(rig);
  Set("tolvane_client_master_silence_ms", std::to_string(rig.lease_ms()));
  auto expired = std::make_shared<std::atomic<bool>>(false);
  ClientInterface::Ptr client = MakeClient(rig, master, expired);
  ASSERT_TRUE(client) << rig.Logs();
  const auto increment = [&client] {
    auto answer = std::make_shared<Answer<int64_t>>();
    client->AtomicIncrement("paused_master_counter", 1, [answer](ErrorProto_Type e, int64_t v) {
      answer->Set(e == Error::kNoError ? v : -1);
    });
    return answer;
  };
  std::optional<int64_t> before = increment()->Wait(kOpWait);
  ASSERT_TRUE(before && *before > 0) << rig.Logs();
  const auto target = std::chrono::milliseconds(rig.lease_ms() + 2000);
  rig.MayEndItself(master);
  const auto paused = std::chrono::steady_clock::now();
  rig.Pause(master);
  std::optional<int64_t> after = increment()->Wait(3 * target);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - paused);
  rig.Resume(master);
  std::cerr << "first write " << took.count() << " ms after the pause of the master (lease " << rig.lease_ms()
            << " ms)\n";
  ASSERT_TRUE(after) << "no answer " << took.count() << " ms after the pause\n" << rig.Logs();
  EXPECT_EQ(*after, *before + 1);
  EXPECT_LE(took, 3 * target);
  EXPECT_FALSE(expired->load());
  client.reset();
  EXPECT_EQ(rig.SelfEnds(), "") << rig.Logs();
  EXPECT_EQ(rig.CheckNoTwoMasters(), "") << rig.Logs();
}

// What a flood of increments got: answers by kind and acknowledged writes a
// second over the flood's time.
struct FloodResult {
  int64_t acked = 0;
  int64_t refused = 0;
  int64_t unanswered = 0;  // still without an answer 60 s after the flood
  double writes_per_sec = 0;
};

// Each client keeps `in_flight` increments outstanding (on four keys of its
// own) for `seconds`, sending the next as each is answered; `sample` runs
// about every 200 ms meanwhile. Then it waits for the answers.
FloodResult RunFlood(const std::vector<ClientInterface::Ptr>& clients, int64_t in_flight,
                     int64_t seconds, const std::function<void()>& sample = nullptr) {
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> acked{0};
    std::atomic<int64_t> refused{0};
    std::atomic<int64_t> outstanding{0};
    std::function<void(ClientInterface*, const std::string&)> send;
  };
  auto state = std::make_shared<State>();
  // A weak self-reference: an answer that comes after the flood ended
  // finds the state gone.
  state->send = [weak = std::weak_ptr<State>(state)](ClientInterface* client,
                                                      const std::string& key) {
    auto s = weak.lock();
    if (!s || s->stop.load()) return;
    ++s->outstanding;
    client->AtomicIncrement(key, 1, [weak, client, key](ErrorProto_Type e, int64_t) {
      auto s = weak.lock();
      if (!s) return;
      ++(e == Error::kNoError ? s->acked : s->refused);
      s->send(client, key);
      --s->outstanding;
    });
  };
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < clients.size(); ++i) {
    for (int64_t j = 0; j < in_flight; ++j) {
      state->send(clients[i].get(), "flood_" + std::to_string(i) + "_" + std::to_string(j % 4));
    }
  }
  const auto end = start + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (sample) sample();
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
        end - std::chrono::steady_clock::now(), std::chrono::milliseconds(200)));
  }
  state->stop.store(true);
  const int64_t acked_at_end = state->acked.load();
  const auto drain_end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (state->outstanding.load() > 0 && std::chrono::steady_clock::now() < drain_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FloodResult result;
  result.acked = state->acked.load();
  result.refused = state->refused.load();
  result.unanswered = state->outstanding.load();
  result.writes_per_sec = static_cast<double>(acked_at_end) / static_cast<double>(seconds);
  return result;
}

// The least time left on a node's lease whenever its deadline moved, in
// ms, from the rig's lease records; -1 without two records of the node.
int64_t LeastLeaseSlackMs(const TolvaneRig& rig, int node) {
  std::ifstream in(rig.dir() + "/master_leases");
  int64_t id, from, until, last_until = -1, least = -1;
  while (in >> id >> from >> until) {
    if (id != node) continue;
    if (last_until >= 0 && (least < 0 || last_until - from < least)) least = last_until - from;
    last_until = until;
  }
  return least < 0 ? -1 : least / 1000;
}

// Resident memory of a process in MiB, -1 when it cannot be read.
int64_t RssMib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == "VmRSS:") {
      int64_t kib = -1;
      in >> kib;
      return kib < 0 ? -1 : kib / 1024;
    }
  }
  return -1;
}

// A node that forms the cluster and is its only voter keeps its lease while
// sessions flood it with writes, each keeping many in flight: its renewal
// rounds must not wait behind the client work. TOLVANE_RIG_FLOOD_SESSIONS
// (default 8), TOLVANE_RIG_FLOOD_IN_FLIGHT (per session, default 64),
// TOLVANE_RIG_FLOOD_SECS (default 10).
TEST_F(RigWorkloadTest, AFormingNodeKeepsItsLeaseThroughAFloodOfWrites) {
  const int64_t sessions = EnvOr("TOLVANE_RIG_FLOOD_SESSIONS", 8);
  const int64_t in_flight = EnvOr("TOLVANE_RIG_FLOOD_IN_FLIGHT", 64);
  const int64_t seconds = EnvOr("TOLVANE_RIG_FLOOD_SECS", 10);
  RigOptions options;
  options.num_nodes = 1;
  TolvaneRig rig(options);
  MasterAnswer first;
  std::vector<ClientInterface::Ptr> clients;
  auto expired = std::make_shared<std::atomic<bool>>(false);
  ASSERT_EQ(FormWithClients(&rig, sessions, expired, &clients, &first), 1);
  const FloodResult flood = RunFlood(clients, in_flight, seconds);
  const int64_t slack_ms = LeastLeaseSlackMs(rig, 1);
  std::cerr << sessions << " sessions x " << in_flight << " increments in flight for " << seconds
            << " s: " << flood.acked << " acknowledged, " << flood.refused
            << " refused; least lease time left at a renewal " << slack_ms << " ms of "
            << rig.lease_ms() << "\n";
  EXPECT_EQ(flood.unanswered, 0) << "answers missing after the flood";
  EXPECT_GT(flood.acked, 0);
  EXPECT_EQ(rig.SelfEnds(), "") << rig.Logs();
  MasterAnswer last;
  EXPECT_EQ(rig.WaitForOneMaster(10, 0, &last), 1) << rig.Logs();
  EXPECT_EQ(last.incarnation_id, first.incarnation_id) << "the forming node lost its mastership";
  EXPECT_FALSE(expired->load());
  clients.clear();
}

// Overload is shed, never fatal: many clients over a few sessions (the
// issue's row: 50 000 over 16 for 60 s) keep every request of theirs in
// flight against three nodes. No server ends, the master keeps its lease
// (one incarnation throughout), every request is answered (a refusal is a
// retryable error), and writes/s under the flood stay at least half of
// what the same sessions write one request at a time. The servers' memory
// is printed beside it. TOLVANE_RIG_OVERLOAD_CLIENTS (default 1024),
// TOLVANE_RIG_OVERLOAD_SESSIONS (16), TOLVANE_RIG_OVERLOAD_SECS (8).
TEST_F(RigWorkloadTest, AnOverloadedClusterShedsLoadAndKeepsItsMaster) {
  const int64_t sessions = std::max<int64_t>(EnvOr("TOLVANE_RIG_OVERLOAD_SESSIONS", 16), 1);
  const int64_t total = EnvOr("TOLVANE_RIG_OVERLOAD_CLIENTS", 1024);
  const int64_t seconds = EnvOr("TOLVANE_RIG_OVERLOAD_SECS", 8);
  const int64_t in_flight = std::max<int64_t>(total / sessions, 1);
  TolvaneRig rig;
  MasterAnswer first;
  std::vector<ClientInterface::Ptr> clients;
  auto expired = std::make_shared<std::atomic<bool>>(false);
  const int master = FormWithClients(&rig, sessions, expired, &clients, &first);
  ASSERT_GT(master, 0);
  const FloodResult unloaded = RunFlood(clients, 1, 4);
  std::vector<int64_t> rss_before, rss_peak;
  for (int node = 1; node <= rig.num_nodes(); ++node) {
    rss_before.push_back(RssMib(rig.Pid(node)));
    rss_peak.push_back(rss_before.back());
  }
  const FloodResult loaded = RunFlood(clients, in_flight, seconds, [&] {
    for (int node = 1; node <= rig.num_nodes(); ++node) {
      rss_peak[node - 1] = std::max(rss_peak[node - 1], RssMib(rig.Pid(node)));
    }
  });
  std::ostringstream text;
  text << sessions * in_flight << " clients over " << sessions << " sessions for " << seconds
       << " s: " << loaded.acked << " acknowledged, " << loaded.refused << " refused, "
       << loaded.unanswered << " unanswered; " << static_cast<int64_t>(loaded.writes_per_sec)
       << " writes/s against " << static_cast<int64_t>(unloaded.writes_per_sec)
       << " one at a time per session; server RSS MiB before/peak:";
  for (size_t i = 0; i < rss_before.size(); ++i) {
    text << " " << rss_before[i] << "/" << rss_peak[i];
  }
  std::cerr << text.str() << "\n";
  for (int node = 1; node <= rig.num_nodes(); ++node) {
    EXPECT_TRUE(rig.Running(node)) << "node " << node << " ended under the flood\n" << rig.Logs();
  }
  EXPECT_EQ(rig.SelfEnds(), "") << rig.Logs();
  MasterAnswer last;
  EXPECT_EQ(rig.WaitForOneMaster(10, 0, &last), master) << rig.Logs();
  EXPECT_EQ(last.incarnation_id, first.incarnation_id) << "the master lost its lease under the flood";
  EXPECT_EQ(loaded.unanswered, 0) << text.str();
  EXPECT_GT(unloaded.acked, 0);
  EXPECT_GE(loaded.writes_per_sec, unloaded.writes_per_sec / 2) << text.str();
  EXPECT_FALSE(expired->load());
  EXPECT_EQ(rig.CheckNoTwoMasters(), "") << rig.Logs();
  clients.clear();
}

TEST_F(RigWorkloadTest, ClientHistoriesStayLinearizableThroughMasterKillsAndPauses) {
  RunWorkload({.nodes = 3, .secs = 20, .master_faults = 2, .wipes = 0});
}

// Every fault kind in one run: a master killed until another takes over,
// one paused past its lease, one killed and restarted at once, and a wiped
// follower (on three nodes the wipe comes last), with CAS writes,
// conditional deletes and increments resent across them.
TEST_F(RigWorkloadTest, ThreeNodesStayLinearizableThroughKillsPausesAndAWipedFollower) {
  RunWorkload({.nodes = 3, .secs = 30, .master_faults = 3, .wipes = 1});
}

// One master fault, then the wipe (on three nodes it comes last).
TEST_F(RigWorkloadTest, ThreeNodesServeOnLinearizablyAfterAFollowerIsWiped) {
  RunWorkload({.nodes = 3, .secs = 20, .master_faults = 1, .wipes = 1});
}

// A follower wiped, then a master fault that the three voters left must
// carry. Forming five nodes takes about 25 s, so the stream is shorter.
TEST_F(RigWorkloadTest, FiveNodesStayLinearizableThroughAWipedFollowerAndAMasterFault) {
  RunWorkload({.nodes = 5, .secs = 12, .master_faults = 1, .wipes = 1});
}

}  // namespace
}  // namespace velantra::tolvane::qa
