// Failover of our 3-node cluster beside a 3-member etcd cluster, both
// started here on loopback with their data on the same disk: a writer loop
// of CAS writes through a node that is not the master (a member that is not
// the leader), SIGKILL of the master (leader), and the time from the kill to
// the first write that succeeds. The killed node (member) is restarted and
// the cluster made whole again before the next trial. Trials alternate ours
// and etcd (A B A B ...); the medians and the median ratio are printed.
//
// Then (--rows), beside etcd and a 3-member ZooKeeper ensemble started here
// too: one counter incremented by several clients (ours: AtomicIncrement;
// etcd: read and a txn on the mod revision; ZooKeeper: read and a set with
// the version), lock cycles of several clients on one exclusive lock (etcd:
// its lock service; ZooKeeper: ephemeral sequential children, the lowest
// holds), and the time to set up a session (ours, ZooKeeper) against a lease
// grant (etcd). The sides take turns, A B C, B C A, ...; medians and median
// ratios ours/etcd and ours/zk are printed, and for our session set-up the
// median share of the client's construction (each client logs the stages of
// its set-up: master lookup, reserve, establish). Without etcd only our
// session row runs, and says so. What each side pays there: etcd's lease
// grant is one request on a new plain-HTTP connection and one commit; ours
// is a new client, whose TLS connection to the master is the one the
// process's earlier clients opened (they are kept), its lookup call and two
// commits (reserve, establish).
//
// Ours runs with the lease of a deployment unless the flags say otherwise;
// etcd with its defaults (100 ms heartbeat, 1000 ms election time-out);
// ZooKeeper with a 2 s tick and every transaction synced (forceSync).
// Run bare (as scripts/bench does) it does nothing; --run starts it.
#include <curl/curl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>
#include <unistd.h>

#ifdef COORD_FAILOVER_HAVE_ZOOKEEPER
#include <zookeeper/zookeeper.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coord_bench_common.h"
#include "coord_session.h"
#include "etcd_cluster.h"
#include "latch.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/storage/storage_testing.h"
#include "paired.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/qa/server_process.h"
#include "tolvane/qa/tolvane_rig.h"
#include "util/misc/base64_escape.h"
#include "zk_ensemble.h"

DEFINE_bool(run, false, "Start the clusters and measure (needs etcd and the tolvane_server build)");
DEFINE_int32(trials, 3, "Failovers per side (at least 3)");
DEFINE_int64(restart_time_ms, 5000, "Our nodes' restart time; the lease is it plus the rtt");
DEFINE_int64(network_rtt_ms, 2000, "Our nodes' network round trip allowance");
DEFINE_int32(give_up_secs, 60, "A trial without a successful write for this long fails");
DEFINE_bool(failover, true, "The failover trials");
DEFINE_bool(rows, true, "After the failovers: the counter, lock and session rows");
DEFINE_double(row_seconds, 2, "Length of one counter turn");
DEFINE_int32(row_threads, 4, "Concurrent incrementers of the one counter");
DEFINE_int32(sessions, 10, "Sessions (ours, ZooKeeper) and leases (etcd) made per turn");
DEFINE_int32(row_turns, 3, "Turns per side of each row (at least 3), the order rotating");
DEFINE_bool(zookeeper, true, "ZooKeeper's sides of the rows (a 3-member ensemble started here)");

DECLARE_bool(tolvane_client_disable_crash_signal);
DECLARE_bool(tolvane_client_disable_hung_ops);

namespace velantra::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace qa = tolvane::qa;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// ms from `killed` to the first `write()` that succeeds; -1 after
// --give_up_secs.
double TimeToFirstWrite(Clock::time_point killed, const std::function<bool()> &write) {
  while (MsSince(killed) < FLAGS_give_up_secs * 1000.0) {
    if (write()) return MsSince(killed);
  }
  return -1;
}

// ---- etcd ----

// A txn putting `value` if the key (base64) still has `revision` as its
// mod revision (0: absent); the answer in `out`, false on a transport error.
bool EtcdCasPut(const std::string &endpoint, const std::string &key_b64, int64_t revision,
                const std::string &value, long timeout_ms, Json::Value *out) {
  Json::Value body;
  Json::Value compare;
  compare["target"] = "MOD";
  compare["key"] = key_b64;
  compare["result"] = "EQUAL";
  compare["mod_revision"] = std::to_string(revision);
  body["compare"].append(compare);
  Json::Value put;
  put["request_put"]["key"] = key_b64;
  put["request_put"]["value"] = Base64(value);
  body["success"].append(put);
  return PostJson(endpoint, "/v3/kv/txn", JsonText(body), timeout_ms, out);
}

// A CAS write on the key's mod revision (re-read on a conflict); true once
// one succeeded.
class EtcdWriter {
 public:
  EtcdWriter(std::string endpoint, std::string key)
      : endpoint_(std::move(endpoint)), key_(Base64(key)) {}
  bool WriteOnce(long timeout_ms) {
    Json::Value r;
    if (!EtcdCasPut(endpoint_, key_, revision_, std::string(256, 'v'), timeout_ms, &r)) {
      return false;
    }
    if (r.get("succeeded", false).asBool()) {
      revision_ = JsonInt(r["header"]["revision"]);
      return true;
    }
    Json::Value range;
    if (PostJson(endpoint_, "/v3/kv/range", R"({"key":")" + key_ + R"("})", timeout_ms, &range)) {
      revision_ = range["kvs"].empty() ? 0 : JsonInt(range["kvs"][0]["mod_revision"]);
    }
    return false;
  }

 private:
  const std::string endpoint_;
  const std::string key_;
  int64_t revision_ = 0;
};

// ms from the kill to the first successful write; < 0 on failure.
double EtcdTrial(EtcdCluster *etcd, int trial) {
  const int leader = etcd->WaitForLeader(60);
  if (leader < 0) return -1;
  const int via = (leader + 1) % 3;
  EtcdWriter writer(etcd->endpoint(via), "failover_" + std::to_string(trial));
  for (int i = 0; i < 5; ++i) {
    if (!writer.WriteOnce(5000)) writer.WriteOnce(5000);
  }
  const auto killed = Clock::now();
  etcd->Kill(leader);
  const double ms = TimeToFirstWrite(killed, [&] { return writer.WriteOnce(500); });
  etcd->Start(leader);
  if (etcd->WaitForLeader(60) < 0) return -1;
  return ms;
}

// ---- ours ----

// Synchronous CAS writes through one client; the version is learnt again
// after a stale answer.
class OursWriter {
 public:
  OursWriter(const std::string &endpoint, std::string key, double *construct_ms = nullptr)
      : key_(std::move(key)) {
    client_ = OpenSession(endpoint, "coord_failover", &up_, [this] { NoteLookup(); }, construct_ms);
  }
  bool up() const { return up_; }
  // When the client first learnt another master than the one it had when
  // `MarkKill` ran; the time point's epoch when it has not.
  void MarkKill() {
    std::lock_guard<std::mutex> l(mu_);
    master_at_kill_ = client_ ? client_->GetKnownMaster().incarnation_id : -1;
    switched_ = Clock::time_point();
  }
  Clock::time_point switched() {
    std::lock_guard<std::mutex> l(mu_);
    return switched_;
  }
  const tolvane::client::ClientInterface::Ptr &client() const { return client_; }

  bool WriteOnce(int timeout_ms) {
    auto buffer = std::make_shared<ZeroCopyBuffer>(0);
    buffer->Append(std::string(256, 'v'));
    auto done = std::make_shared<std::promise<tolvane::ErrorProto_Type>>();
    auto result = done->get_future();
    client_->UpdateKey(key_, buffer, version_,
                       [done](tolvane::ErrorProto_Type e) { done->set_value(e); });
    if (result.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
      // The call stays with the client, which answers it later; a new one
      // goes out meanwhile.
      return false;
    }
    const auto e = result.get();
    if (e == tolvane::Error::kNoError) {
      ++version_;
      return true;
    }
    if (e == tolvane::Error::kStale) Refresh(timeout_ms);
    return false;
  }

 private:
  void Refresh(int timeout_ms) {
    auto done = std::make_shared<std::promise<int64_t>>();
    auto result = done->get_future();
    client_->LookupKey(key_, [done](tolvane::ErrorProto_Type e, auto, int64_t version) {
      done->set_value(e == tolvane::Error::kNoError       ? version
                      : e == tolvane::Error::kNonExistent ? -1
                                                          : -2);
    });
    if (result.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return;
    const int64_t v = result.get();
    if (v >= -1) version_ = v;
  }

  void NoteLookup() {
    std::lock_guard<std::mutex> l(mu_);
    if (!client_ || master_at_kill_ < 0 || switched_ != Clock::time_point()) return;
    if (client_->GetKnownMaster().incarnation_id != master_at_kill_) switched_ = Clock::now();
  }

  const std::string key_;
  tolvane::client::ClientInterface::Ptr client_;
  bool up_ = false;
  int64_t version_ = -1;  // -1: create
  std::mutex mu_;
  int64_t master_at_kill_ = -1;
  Clock::time_point switched_;
};

// Where a failover's time went, in ms from the kill: the new master's first
// lease (the old lease's expiry and the election round), the client's
// lookup that found it, the first acknowledged write.
struct Stages {
  double mastership_ms = -1;
  double lookup_ms = -1;
  double write_ms = -1;
};
std::vector<Stages> &OurStages() {
  static std::vector<Stages> stages;
  return stages;
}

// The start of the first mastership period of `node` the rig recorded after
// `after` (steady clock, as the nodes record it), in ms from `after`.
double MastershipStartMs(const qa::TolvaneRig &rig, int node, Clock::time_point after) {
  const int64_t after_us =
      std::chrono::duration_cast<std::chrono::microseconds>(after.time_since_epoch()).count();
  std::ifstream in(rig.dir() + "/master_leases");
  int64_t n = 0, from = 0, until = 0, first = -1;
  while (in >> n >> from >> until) {
    if (n == node && from >= after_us && (first < 0 || from < first)) first = from;
  }
  return first < 0 ? -1 : (first - after_us) / 1000.0;
}

double OursTrial(qa::TolvaneRig *rig, int trial) {
  qa::MasterAnswer answer;
  const int master = rig->WaitForOneMaster(60, 0, &answer);
  if (master < 0) return -1;
  const int via = master % rig->num_nodes() + 1;
  if (!rig->WaitForViewSize(master, rig->num_nodes(), 60)) return -1;
  // Kept for the run: late answers of timed-out calls still reach it.
  OursWriter &writer = *new OursWriter(rig->Address(via) + ":" + std::to_string(rig->port()),
                                       "failover_" + std::to_string(trial));
  if (!writer.up()) return -1;
  int warm = 0;
  for (int i = 0; i < 20 && warm < 5; ++i) warm += writer.WriteOnce(5000);
  if (warm < 5) return -1;
  writer.MarkKill();
  const auto killed = Clock::now();
  rig->Kill(master);
  const double ms = TimeToFirstWrite(killed, [&] { return writer.WriteOnce(1000); });
  const auto switched = writer.switched();
  rig->Start(master);
  if (!rig->WaitForServing(master, 60)) return -1;
  const int next = rig->WaitForOneMaster(60, answer.incarnation_id);
  if (next < 0 || !rig->WaitForViewSize(next, rig->num_nodes(), 60)) return -1;
  Stages stages;
  stages.mastership_ms = MastershipStartMs(*rig, next, killed);
  if (switched != Clock::time_point()) {
    stages.lookup_ms = std::chrono::duration<double, std::milli>(switched - killed).count();
  }
  stages.write_ms = ms;
  OurStages().push_back(stages);
  std::printf("  ours: new master %d leased from +%.0f ms, client found it +%.0f ms, "
              "first write +%.0f ms\n",
              next, stages.mastership_ms, stages.lookup_ms, stages.write_ms);
  return ms;
}

// ---- ZooKeeper ----

#ifdef COORD_FAILOVER_HAVE_ZOOKEEPER
// One ZooKeeper session through the C client's synchronous calls, used by
// one thread at a time. Session events and watches wake `WaitForEvent`.
class ZkSession {
 public:
  explicit ZkSession(const std::string &host) {
    h_ = zookeeper_init(host.c_str(), &ZkSession::SessionEvent, 30000, nullptr, this, 0);
    std::unique_lock<std::mutex> l(mu_);
    up_ = h_ && cv_.wait_for(l, std::chrono::seconds(60), [this] { return connected_; });
  }
  ~ZkSession() {
    if (h_) zookeeper_close(h_);
  }
  ZkSession(const ZkSession &) = delete;
  ZkSession &operator=(const ZkSession &) = delete;

  bool up() const { return up_; }
  zhandle_t *h() const { return h_; }

  int64_t events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  // False when no event came after the `seen`th by `deadline`.
  bool WaitForEvent(int64_t seen, Clock::time_point deadline) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_until(l, deadline, [&] { return events_ > seen; });
  }
  // A watch that wakes `WaitForEvent`; the session outlives every watch it
  // set, so `this` is a safe context.
  static void Watch(zhandle_t *, int type, int state, const char *, void *context) {
    static_cast<ZkSession *>(context)->Note(type, state);
  }

 private:
  static void SessionEvent(zhandle_t *h, int type, int state, const char *, void *) {
    static_cast<ZkSession *>(const_cast<void *>(zoo_get_context(h)))->Note(type, state);
  }
  void Note(int type, int state) {
    std::lock_guard<std::mutex> l(mu_);
    if (type == ZOO_SESSION_EVENT) connected_ = state == ZOO_CONNECTED_STATE;
    ++events_;
    cv_.notify_all();
  }

  zhandle_t *h_ = nullptr;
  bool up_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
  int64_t events_ = 0;
};

// A persistent node with `value`; true when it is there afterwards.
bool ZkEnsureNode(zhandle_t *h, const std::string &path, const std::string &value) {
  const int rc = zoo_create(h, path.c_str(), value.data(), static_cast<int>(value.size()),
                            &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
  return rc == ZOK || rc == ZNODEEXISTS;
}

// ZooKeeper has no increment either: read the value and its version, set
// with that version, again on a conflict (bounded).
bool ZkIncrement(zhandle_t *h, const std::string &path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char buf[32];
    int len = sizeof(buf) - 1;
    Stat stat;
    if (zoo_get(h, path.c_str(), 0, buf, &len, &stat) != ZOK) return false;
    buf[std::max(0, len)] = '\0';
    const std::string next = std::to_string(std::strtoll(buf, nullptr, 10) + 1);
    const int rc =
        zoo_set(h, path.c_str(), next.data(), static_cast<int>(next.size()), stat.version);
    if (rc == ZOK) return true;
    if (rc != ZBADVERSION) return false;
  }
  return false;
}

void ZkIgnoreDone(int, const void *) {}

// One cycle of the usual lock recipe under `dir`: an ephemeral sequential
// child, held once no child sorts before it, else a watch on the one just
// before it and a look again when that changes. The release is sent
// without waiting for its answer, as our client's is; the session's next
// call queues behind it.
bool ZkLockCycle(ZkSession *s, const std::string &dir) {
  char created[512];
  if (zoo_create(s->h(), (dir + "/lock-").c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE,
                 ZOO_EPHEMERAL_SEQUENTIAL, created, sizeof(created)) != ZOK) {
    return false;
  }
  const std::string mine = std::filesystem::path(created).filename().string();
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  bool held = false;
  while (Clock::now() < deadline) {
    String_vector children{};
    if (zoo_get_children(s->h(), dir.c_str(), 0, &children) != ZOK) break;
    std::string before;  // the greatest child below ours (names are zero-padded)
    for (int i = 0; i < children.count; ++i) {
      const std::string c = children.data[i];
      if (c < mine && c > before) before = c;
    }
    deallocate_String_vector(&children);
    if (before.empty()) {
      held = true;
      break;
    }
    const int64_t seen = s->events();
    Stat stat;
    const int rc = zoo_wexists(s->h(), (dir + "/" + before).c_str(), &ZkSession::Watch, s, &stat);
    if (rc == ZNONODE) continue;
    if (rc != ZOK) break;
    s->WaitForEvent(seen, deadline);
  }
  zoo_adelete(s->h(), created, -1, &ZkIgnoreDone, nullptr);
  return held;
}
#endif

// ---- counters, lock cycles and sessions ----

// `threads` loops of `one` for `seconds` each; successful calls per second.
double RunLoops(int threads, double seconds, const std::function<bool(int)> &one) {
  std::atomic<int64_t> done{0};
  std::vector<std::thread> loops;
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (int t = 0; t < threads; ++t) {
    loops.emplace_back([&, t] {
      // Bounded in count as well as time.
      for (int i = 0; i < 100000 && Clock::now() < end; ++i) {
        if (one(t)) ++done;
      }
    });
  }
  for (auto &l : loops) l.join();
  return done / std::chrono::duration<double>(Clock::now() - start).count();
}

// etcd has no increment: read, then a txn on the mod revision, again on a
// conflict (bounded).
bool EtcdIncrement(const std::string &endpoint, const std::string &key) {
  const std::string k = Base64(key);
  for (int attempt = 0; attempt < 100; ++attempt) {
    Json::Value range;
    if (!PostJson(endpoint, "/v3/kv/range", R"({"key":")" + k + R"("})", 5000, &range)) {
      return false;
    }
    int64_t value = 0, revision = 0;
    if (!range["kvs"].empty()) {
      std::string raw;
      const std::string b64 = range["kvs"][0]["value"].asString();
      googleapis::strings::Base64Unescape(b64.data(), static_cast<int>(b64.size()), &raw);
      value = std::strtoll(raw.c_str(), nullptr, 10);
      revision = JsonInt(range["kvs"][0]["mod_revision"]);
    }
    Json::Value r;
    if (!EtcdCasPut(endpoint, k, revision, std::to_string(value + 1), 5000, &r)) return false;
    if (r.get("succeeded", false).asBool()) return true;
  }
  return false;
}

// One side of a row: a turn gives its figure, or < 0 when it failed.
struct RowSide {
  std::string name;
  std::function<double()> turn;
};

// --row_turns turns of every side, the order rotating (A B C, B C A, ...)
// so drift favours none; prints each side's median and the median per-turn
// ratio of ours (the first side) to each peer. False when a turn failed.
bool RunRow(const std::string &row, const char *unit, bool higher_is_better,
            const std::vector<RowSide> &sides) {
  const int turns = std::max(3, FLAGS_row_turns);
  std::vector<std::vector<double>> figures(sides.size());
  for (int t = 0; t < turns; ++t) {
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t s = (k + t) % sides.size();
      const double figure = sides[s].turn();
      if (figure < 0) {
        std::printf("%s: a turn of %s failed\n", row.c_str(), sides[s].name.c_str());
        return false;
      }
      figures[s].push_back(figure);
    }
  }
  std::string line;
  char part[160];
  for (size_t s = 0; s < sides.size(); ++s) {
    std::snprintf(part, sizeof(part), "  %s %9.1f", sides[s].name.c_str(), Median(figures[s]));
    line += part;
  }
  std::printf("%-40s%s %s (%s)\n", row.c_str(), line.c_str(), unit,
              higher_is_better ? "higher is better" : "lower is better");
  line.clear();
  for (size_t s = 1; s < sides.size(); ++s) {
    std::vector<double> ratios;
    for (int t = 0; t < turns; ++t) {
      ratios.push_back(figures[s][t] > 0 ? figures[0][t] / figures[s][t] : 0);
    }
    std::snprintf(part, sizeof(part), "  ratio %s/%s %.2f [%.2f-%.2f] x%d", sides[0].name.c_str(),
                  sides[s].name.c_str(), Median(ratios),
                  *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()), turns);
    line += part;
  }
  if (sides.size() > 1) std::printf("%-40s%s\n", "", line.c_str());
  std::fflush(stdout);
  return true;
}

// One turn of our session side: `n` clients of the server at `endpoint`
// set up one after another (kept: their threads may still call back), the
// time of one; each one's construction time is added to `construct_ms`.
double OursSessionTurn(const std::string &endpoint, int n, std::vector<double> *construct_ms) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    double made_ms = 0;
    OursWriter *w = new OursWriter(endpoint, "unused", &made_ms);
    if (!w->up()) return -1.0;
    construct_ms->push_back(made_ms);
  }
  return MsSince(start) / n;
}

void PrintSessionShares(const std::vector<double> &construct_ms) {
  if (construct_ms.empty()) return;
  std::printf(
      "ours, median client construction %.1f ms of each set-up; the rest is the lookup and the "
      "two logged calls (with --minloglevel=0 each client logs \"Session N set up in\" with its "
      "stages)\n",
      Median(construct_ms));
}

// The counter, lock and session rows; ZooKeeper's sides when `zk` is set.
bool RunRows(qa::TolvaneRig *rig, EtcdCluster *etcd, ZkEnsemble *zk) {
  const int master = rig->WaitForOneMaster(60);
  const int leader = etcd->WaitForLeader(60);
  if (master < 0 || leader < 0) return false;
  const std::string ours_endpoint = rig->Address(master) + ":" + std::to_string(rig->port());
  const std::string etcd_endpoint = etcd->endpoint(leader);
  const int threads = std::max(1, FLAGS_row_threads);
  const int n = std::max(1, FLAGS_sessions);
  const std::string tag = std::to_string(getpid());
  std::vector<tolvane::client::ClientInterface::Ptr> clients;
  for (int t = 0; t < threads; ++t) {
    OursWriter *w = new OursWriter(ours_endpoint, "unused");  // kept, as above
    if (!w->up()) return false;
    clients.push_back(w->client());
  }
  // etcd's lock service holds a lock under a lease: one per client.
  std::vector<int64_t> leases;
  for (int t = 0; t < threads; ++t) {
    Json::Value r;
    if (!PostJson(etcd_endpoint, "/v3/lease/grant", R"({"TTL":60})", 5000, &r)) return false;
    leases.push_back(JsonInt(r["ID"]));
  }
  const std::string counter = "counter_" + tag;
  const std::string lock_name = "lock_" + tag;

  // A side's turn of the counter or lock row: every client's loop of `one`.
  const auto loops = [threads](std::function<bool(int)> one) {
    return [threads, one = std::move(one)] { return RunLoops(threads, FLAGS_row_seconds, one); };
  };
  std::vector<RowSide> counters = {
      {"ours", loops([&](int t) {
         auto done = std::make_shared<std::promise<int64_t>>();
         auto result = done->get_future();
         clients[t]->AtomicIncrement(counter, 1, [done](tolvane::ErrorProto_Type error, int64_t v) {
           done->set_value(error == tolvane::ErrorProto::kNoError ? v : -1);
         });
         return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                result.get() > 0;
       })},
      {"etcd", loops([&](int) { return EtcdIncrement(etcd_endpoint, counter); })}};
  // Lock cycles: every client acquires the one exclusive lock, and
  // releases it once granted.
  std::vector<RowSide> locks = {
      {"ours", loops([&](int t) {
         auto granted = std::make_shared<std::promise<int64_t>>();
         auto result = granted->get_future();
         clients[t]->AcquireLock(
             t + 1, true, lock_name, false,
             [granted](int64_t id, int64_t) { granted->set_value(id); }, [](int64_t) {}, nullptr,
             false, {});
         if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
         clients[t]->ReleaseLock(result.get());
         return true;
       })},
      {"etcd", loops([&](int t) {
         Json::Value r;
         if (!PostJson(etcd_endpoint, "/v3/lock/lock",
                       R"({"name":")" + Base64(lock_name) + R"(","lease":")" +
                           std::to_string(leases[t]) + R"("})",
                       10000, &r)) {
           return false;
         }
         Json::Value u;
         return PostJson(etcd_endpoint, "/v3/lock/unlock",
                         R"({"key":")" + r["key"].asString() + R"("})", 10000, &u);
       })}};
  // Sessions against leases: N set up one after another, the time of one.
  std::vector<double> construct_ms;
  std::vector<RowSide> sessions = {
      {"ours", [&] { return OursSessionTurn(ours_endpoint, n, &construct_ms); }},
      {"etcd", [&] {
         const auto start = Clock::now();
         for (int i = 0; i < n; ++i) {
           Json::Value r;
           if (!PostJson(etcd_endpoint, "/v3/lease/grant", R"({"TTL":30})", 5000, &r) ||
               JsonInt(r["ID"]) == 0) {
             return -1.0;
           }
         }
         return MsSince(start) / n;
       }}};

#ifdef COORD_FAILOVER_HAVE_ZOOKEEPER
  // ZooKeeper's clients all connect to its leader, as ours to the master
  // and etcd's to its leader.
  std::vector<std::unique_ptr<ZkSession>> zk_sessions;
  std::string zk_host;
  const std::string zk_root = "/coord_failover_" + tag;
  if (zk) {
    const int zk_leader = zk->WaitForLeader(120);
    if (zk_leader < 0) {
      std::printf("coord_failover: ZooKeeper did not elect a leader; its first member's log:\n%s\n",
                  qa::Tail(zk->Log(0), 3000).c_str());
      return false;
    }
    zk_host = zk->endpoint(zk_leader);
    for (int t = 0; t < threads; ++t) {
      zk_sessions.push_back(std::make_unique<ZkSession>(zk_host));
      if (!zk_sessions.back()->up()) return false;
    }
    zhandle_t *h = zk_sessions[0]->h();
    if (!ZkEnsureNode(h, zk_root, "") || !ZkEnsureNode(h, zk_root + "/counter", "0") ||
        !ZkEnsureNode(h, zk_root + "/lock", "")) {
      return false;
    }
    counters.push_back({"zk", loops([&](int t) {
                          return ZkIncrement(zk_sessions[t]->h(), zk_root + "/counter");
                        })});
    locks.push_back(
        {"zk", loops([&](int t) { return ZkLockCycle(zk_sessions[t].get(), zk_root + "/lock"); })});
    sessions.push_back({"zk", [&] {
                          std::vector<std::unique_ptr<ZkSession>> made;
                          const auto start = Clock::now();
                          for (int i = 0; i < n; ++i) {
                            made.push_back(std::make_unique<ZkSession>(zk_host));
                            if (!made.back()->up()) return -1.0;
                          }
                          const double ms = MsSince(start) / n;
                          made.clear();  // closed outside the timing
                          return ms;
                        }});
  }
#else
  (void)zk;
#endif
  std::printf(
      "rows: %d turns per side of %.1f s (sessions: %d per turn), the order rotating; clients "
      "of ours to the master, of etcd%s to the leader\n",
      std::max(3, FLAGS_row_turns), FLAGS_row_seconds, n,
      counters.size() > 2 ? " and ZooKeeper" : "");
  if (!RunRow("counter, " + std::to_string(threads) + " incrementers", "incr/s", true,
              counters) ||
      !RunRow("lock cycles, one lock, " + std::to_string(threads) + " clients", "cycles/s", true,
              locks) ||
      !RunRow("session vs lease set-up, " + std::to_string(n) + " per turn", "ms each", false,
              sessions)) {
    return false;
  }
  PrintSessionShares(construct_ms);
  return true;
}

// Without etcd: our session set-up row alone, on the started cluster.
bool RunOursSessionRowAlone(qa::TolvaneRig *rig) {
  const int master = rig->WaitForOneMaster(60);
  if (master < 0) return false;
  const std::string endpoint = rig->Address(master) + ":" + std::to_string(rig->port());
  const int n = std::max(1, FLAGS_sessions);
  std::vector<double> construct_ms;
  std::printf("rows: etcd missing, so only our session set-up row runs, without a peer\n");
  if (!RunRow("session set-up (ours alone), " + std::to_string(n) + " per turn", "ms each", false,
              {{"ours", [&] { return OursSessionTurn(endpoint, n, &construct_ms); }}})) {
    return false;
  }
  PrintSessionShares(construct_ms);
  return true;
}

// What a run starts; stopped at the end of main(), ours first.
struct Clusters {
  std::unique_ptr<storage::TempDir> dir;  // the peers' data and logs
  std::unique_ptr<EtcdCluster> etcd;
  std::unique_ptr<ZkEnsemble> zk;  // only for ZooKeeper's sides of the rows
  std::unique_ptr<qa::TolvaneRig> ours;

  void Shutdown() {
    ours.reset();
    zk.reset();
    etcd.reset();
    dir.reset();
  }
};

// Why ZooKeeper's sides of the rows cannot run here; empty when they can.
std::string ZkLeftOutBecause() {
#ifndef COORD_FAILOVER_HAVE_ZOOKEEPER
  return "built without ZooKeeper's C client (libzookeeper-mt-dev)";
#else
  if (!FLAGS_zookeeper) return "--nozookeeper";
  const std::string missing = ZkEnsemble::Missing();
  return missing.empty() ? "" : "missing " + missing;
#endif
}

// Our cluster, formed, with this process's clients pointed at it.
bool StartOurs(Clusters *clusters) {
  qa::RigOptions options;
  options.restart_time_ms = FLAGS_restart_time_ms;
  options.network_rtt_ms = FLAGS_network_rtt_ms;
  clusters->ours = std::make_unique<qa::TolvaneRig>(options);
  std::string error;
  if (!clusters->ours->StartCluster(&error)) {
    std::printf("coord_failover: our cluster did not form: %s\n", error.c_str());
    return false;
  }
  PointClientsAtRig(*clusters->ours);
  return true;
}

int Main(const std::string &self_dir, Clusters *clusters) {
  if (!FLAGS_run) {
    std::printf(
        "coord_failover: --run starts a 3-node cluster of ours, 3 etcd members and (for the "
        "rows) 3 ZooKeeper members\n");
    return 0;
  }
  UseRigSources(self_dir);
  if (!std::filesystem::exists(EtcdCluster::kEtcd)) {
    std::printf("coord_failover: etcd missing (Debian package etcd-server): no failover trials "
                "and no paired rows\n");
    if (!FLAGS_rows || !StartOurs(clusters)) return 1;
    return RunOursSessionRowAlone(clusters->ours.get()) ? 0 : 1;
  }
  clusters->dir = std::make_unique<storage::TempDir>();
  const std::string peers_dir = clusters->dir->path();
  std::filesystem::create_directories(peers_dir + "/etcd");
  clusters->etcd = std::make_unique<EtcdCluster>(peers_dir + "/etcd", "coord-failover");
  EtcdCluster &etcd = *clusters->etcd;
  if (FLAGS_rows) {
    const std::string why = ZkLeftOutBecause();
    if (why.empty()) {
      clusters->zk = std::make_unique<ZkEnsemble>(peers_dir + "/zk");
    } else {
      std::printf("coord_failover: ZooKeeper's sides of the rows are left out: %s\n", why.c_str());
    }
  }
  if (!StartOurs(clusters)) return 1;
  qa::TolvaneRig &rig = *clusters->ours;
  if (etcd.WaitForLeader(60) < 0) {
    std::printf("coord_failover: etcd did not elect a leader\n");
    return 1;
  }
  std::vector<double> ours, peer, ratios;
  const int trials = FLAGS_failover ? std::max(3, FLAGS_trials) : 0;
  if (trials > 0)
    std::printf(
        "failover: SIGKILL of the master (leader), time to the first "
        "successful CAS write "
        "through another node; ours with a %lld ms lease (%lld + %lld), "
        "etcd defaults\n",
        static_cast<long long>(rig.lease_ms()), static_cast<long long>(FLAGS_restart_time_ms),
        static_cast<long long>(FLAGS_network_rtt_ms));
  for (int t = 0; t < trials; ++t) {
    const double a = OursTrial(&rig, t);
    const double b = EtcdTrial(&etcd, t);
    std::printf("trial %d: ours %8.0f ms   etcd %8.0f ms\n", t + 1, a, b);
    std::fflush(stdout);
    if (a < 0 || b < 0) {
      std::printf("coord_failover: a trial failed; logs:\n%s\n", rig.Logs(1500).c_str());
      return 1;
    }
    ours.push_back(a);
    peer.push_back(b);
    ratios.push_back(b > 0 ? a / b : 0);
  }
  if (trials > 0)
    std::printf(
        "failover median: ours %.0f ms, etcd %.0f ms, ratio ours/etcd "
        "%.2f [%.2f-%.2f] x%d "
        "(lower is faster)\n",
        Median(ours), Median(peer), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), trials);
  if (!OurStages().empty()) {
    std::vector<double> master_ms, lookup_ms, write_ms;
    for (const Stages &s : OurStages()) {
      master_ms.push_back(s.mastership_ms);
      lookup_ms.push_back(s.lookup_ms);
      write_ms.push_back(s.write_ms);
    }
    std::printf(
        "ours, median stages from the kill: new master's lease +%.0f ms (the old lease runs "
        "%lld ms), client's lookup found it +%.0f ms, first acknowledged write +%.0f ms "
        "(target: lease + 2000 ms = %lld ms)\n",
        Median(master_ms), static_cast<long long>(rig.lease_ms()), Median(lookup_ms),
        Median(write_ms), static_cast<long long>(rig.lease_ms() + 2000));
  }
  int periods = 0;
  const std::string overlap = rig.CheckNoTwoMasters(&periods);
  std::printf("mastership periods: %d; two masters at once: %s\n", periods,
              overlap.empty() ? "never" : overlap.c_str());
  if (!overlap.empty()) return 1;
  if (FLAGS_rows && !RunRows(&rig, &etcd, clusters->zk.get())) {
    std::printf("coord_failover: the counter or session rows failed\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velantra::bench

int main(int argc, char **argv) {
  const std::string self = velantra::bench::InitCoordBench(&argc, &argv);
  FLAGS_tolvane_client_disable_crash_signal = true;
  FLAGS_tolvane_client_disable_hung_ops = true;
  curl_global_init(CURL_GLOBAL_DEFAULT);
#ifdef COORD_FAILOVER_HAVE_ZOOKEEPER
  zoo_set_debug_level(ZOO_LOG_LEVEL_ERROR);
#endif
  velantra::bench::Clusters clusters;
  const int rc = velantra::bench::Main(self, &clusters);
  velantra::bench::ShutDownAndExit(&clusters, rc);
}
