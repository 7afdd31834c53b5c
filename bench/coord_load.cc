// Load generator for the coordination service beside etcd and ZooKeeper,
// run by bench/coord_peers.sh, which starts the servers. Three back-ends
// with the same closed-loop clients:
//   ours: the coordination client library (UpdateKey with an expected
//         version, LookupKey);
//   etcd: the v3 JSON gateway over libcurl (txn on mod_revision, range);
//   zk:   ZooKeeper's asynchronous C client (set with a version; sync then
//         get for a linearizable read).
// Rows: CAS writes/s with p50/p99 at each client count and value size (each
// client its own key), reads beside them, and one key written by several
// writers at once (read, CAS, read again on a conflict): successful
// writes/s, conflicts per write and the time from a writer's first try to
// its success. Back-ends take turns (A B C A B C ..., the order rotating),
// each turn bounded in time and count; the medians and the median per-turn
// ratios ours/peer are printed.
//
// Beside each row, per back-end: replicated-log batches per second at the
// busiest member (ours: log batches chosen, tolvane_wal_paxos_batches_total
// on each node's /metrics; etcd: WAL fsyncs,
// etcd_disk_wal_fsync_duration_seconds_count on /metrics; ZooKeeper:
// transaction-log fsyncs, zk_cnt_fsynctime of "mntr"), and the bytes the
// servers wrote per batch (the sum over --*_pids of write_bytes in
// /proc/PID/io: what reached the block layer, log files included).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef COORD_LOAD_HAVE_ZOOKEEPER
#include <zookeeper/zookeeper.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coord_bench_common.h"
#include "etcd_http.h"
#include "latch.h"
#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/client/client_interface.h"

DEFINE_string(ours_endpoints, "",
              "host:port,... of our coordination servers; clients are spread over them (a 3-node "
              "cluster's list, or one server)");
DEFINE_string(etcd_endpoints, "", "host:port,... of the etcd members' client URLs (plain HTTP)");
DEFINE_string(zk_hosts, "", "host:port,... of the ZooKeeper members");
DEFINE_int32(pairs, 3, "Turns per back-end (at least 3)");
DEFINE_double(turn_seconds, 2, "Length of one turn");
DEFINE_string(clients, "1,64,1000", "Client counts of the write and read rows");
DEFINE_string(sizes, "256,4096", "CAS value sizes in bytes");
DEFINE_string(conflict_writers, "3,16,64", "Writer counts of the one-key conflict rows");
DEFINE_int32(max_sessions, 16,
             "Sessions (ours, ZooKeeper) the clients of a row share; etcd's HTTP clients each "
             "hold a connection");
DEFINE_int64(max_ops_per_turn, 1000000, "Operations after which a turn ends early");
DEFINE_int32(drain_seconds, 60, "How long a turn waits for its operations in flight");
DEFINE_string(ours_pids, "", "PIDs of our servers, for the bytes they write per batch");
DEFINE_string(etcd_pids, "", "PIDs of the etcd members, for the bytes they write per batch");
DEFINE_string(zk_pids, "", "PIDs of the ZooKeeper members, for the bytes they write per batch");
DEFINE_bool(has_zookeeper, false, "Exit 0 when the ZooKeeper back-end was built in, else 1");

DECLARE_bool(tolvane_client_disable_crash_signal);
DECLARE_bool(tolvane_client_disable_hung_ops);

namespace velantra::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The version a CAS expects of a key that does not exist yet.
constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();

enum class CasResult { kOk, kConflict, kError };

// One store behind asynchronous compare-and-set and read calls. `conn`
// picks the session or connection; callbacks may come on any thread and may
// issue the next call.
class Backend {
 public:
  using CasCb = std::function<void(CasResult result, int64_t new_version)>;
  // ok; the version (kAbsent when the key does not exist).
  using ReadCb = std::function<void(bool ok, int64_t version)>;

  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  // Opens `sessions` sessions; false when the store cannot be reached.
  virtual bool Open(int sessions) = 0;
  virtual void Cas(int conn, const std::string& key, const std::string& value, int64_t expected,
                   CasCb cb) = 0;
  virtual void Read(int conn, const std::string& key, ReadCb cb) = 0;
};

// ---- ours ----

class OursBackend : public Backend {
 public:
  explicit OursBackend(std::vector<std::string> endpoints) : endpoints_(std::move(endpoints)) {}
  std::string name() const override { return "ours"; }

  bool Open(int sessions) override {
    Latch up(sessions);
    std::atomic<bool> failed{false};
    for (int i = 0; i < sessions; ++i) {
      auto params = tolvane::client::ClientInterface::GetParamsForEndpoint(
          endpoints_[i % endpoints_.size()]);
      params.client_name = "coord_load";
      params.session_established_cb = [&up](int64_t) { up.Signal(); };
      params.session_establishment_error_cb = [&up, &failed] {
        failed = true;
        up.Signal();
      };
      params.session_expiry_cb = [](int64_t id) { LOG(ERROR) << "session " << id << " expired"; };
      clients_.push_back(tolvane::client::ClientInterface::CreatePtr(params));
    }
    return up.Wait(std::chrono::seconds(60)) && !failed;
  }

  void Cas(int conn, const std::string& key, const std::string& value, int64_t expected,
           CasCb cb) override {
    auto buffer = std::make_shared<ZeroCopyBuffer>(0);
    buffer->Append(value);
    // Creating gives version 0, each update one more.
    const int64_t next = expected == kAbsent ? 0 : expected + 1;
    clients_[conn % clients_.size()]->UpdateKey(
        key, buffer, expected == kAbsent ? -1 : expected,
        [cb = std::move(cb), next](tolvane::ErrorProto_Type e) {
          if (e == tolvane::Error::kNoError) {
            cb(CasResult::kOk, next);
          } else {
            cb(e == tolvane::Error::kStale ? CasResult::kConflict : CasResult::kError, 0);
          }
        });
  }

  void Read(int conn, const std::string& key, ReadCb cb) override {
    clients_[conn % clients_.size()]->LookupKey(
        key, [cb = std::move(cb)](tolvane::ErrorProto_Type e, auto, int64_t version) {
          if (e == tolvane::Error::kNonExistent) {
            cb(true, kAbsent);
          } else {
            cb(e == tolvane::Error::kNoError, version);
          }
        });
  }

 private:
  const std::vector<std::string> endpoints_;
  std::vector<tolvane::client::ClientInterface::Ptr> clients_;
};

// ---- etcd over its JSON gateway ----

// libcurl's multi interface on one thread; completions run there.
class EtcdBackend : public Backend {
 public:
  explicit EtcdBackend(std::vector<std::string> endpoints) : endpoints_(std::move(endpoints)) {
    multi_ = curl_multi_init();
    // Enough idle connections kept for every client of the largest row.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 2048L);
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    // No 100-continue round trip before bodies above 1 KiB.
    headers_ = curl_slist_append(headers_, "Expect:");
    loop_ = std::thread([this] { Loop(); });
  }
  ~EtcdBackend() override {
    stop_ = true;
    curl_multi_wakeup(multi_);
    loop_.join();
    for (CURL* e : idle_) curl_easy_cleanup(e);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }
  std::string name() const override { return "etcd"; }

  bool Open(int) override {
    Latch done(1);
    bool ok = false;
    Post(0, "/v3/kv/range", R"({"key":")" + Base64("coord_load_probe") + R"("})",
         [&](bool good, const Json::Value&) {
           ok = good;
           done.Signal();
         });
    return done.Wait(std::chrono::seconds(30)) && ok;
  }

  void Cas(int conn, const std::string& key, const std::string& value, int64_t expected,
           CasCb cb) override {
    Json::Value body;
    Json::Value compare;
    compare["target"] = "MOD";
    compare["key"] = Base64(key);
    compare["result"] = "EQUAL";
    // A key that does not exist has mod_revision 0.
    compare["mod_revision"] = std::to_string(expected == kAbsent ? 0 : expected);
    body["compare"].append(compare);
    Json::Value put;
    put["request_put"]["key"] = Base64(key);
    put["request_put"]["value"] = Base64(value);
    body["success"].append(put);
    Post(conn, "/v3/kv/txn", JsonText(body), [cb = std::move(cb)](bool ok, const Json::Value& r) {
      if (!ok) {
        cb(CasResult::kError, 0);
      } else if (r.get("succeeded", false).asBool()) {
        cb(CasResult::kOk, JsonInt(r["header"]["revision"]));
      } else {
        cb(CasResult::kConflict, 0);
      }
    });
  }

  void Read(int conn, const std::string& key, ReadCb cb) override {
    // Linearizable: the gateway's default (serializable false).
    Post(conn, "/v3/kv/range", R"({"key":")" + Base64(key) + R"("})",
         [cb = std::move(cb)](bool ok, const Json::Value& r) {
           if (!ok) {
             cb(false, 0);
           } else if (r["kvs"].empty()) {
             cb(true, kAbsent);
           } else {
             cb(true, JsonInt(r["kvs"][0]["mod_revision"]));
           }
         });
  }

 private:
  struct Request {
    std::string url;
    std::string body;
    std::string response;
    std::function<void(bool, const Json::Value&)> done;
    CURL* easy = nullptr;
  };

  void Post(int conn, const std::string& path, std::string body,
            std::function<void(bool, const Json::Value&)> done) {
    auto* r = new Request;
    r->url = "http://" + endpoints_[conn % endpoints_.size()] + path;
    r->body = std::move(body);
    r->done = std::move(done);
    {
      std::lock_guard<std::mutex> l(mu_);
      pending_.push_back(r);
    }
    curl_multi_wakeup(multi_);
  }

  void Start(Request* r) {
    CURL* e;
    if (!idle_.empty()) {
      e = idle_.back();
      idle_.pop_back();
    } else {
      e = curl_easy_init();
    }
    curl_easy_reset(e);
    r->easy = e;
    curl_easy_setopt(e, CURLOPT_URL, r->url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(r->body.size()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &AppendToString);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r->response);
    curl_easy_setopt(e, CURLOPT_PRIVATE, r);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_multi_add_handle(multi_, e);
  }

  void Loop() {
    while (!stop_) {
      std::deque<Request*> batch;
      {
        std::lock_guard<std::mutex> l(mu_);
        batch.swap(pending_);
      }
      for (Request* r : batch) Start(r);
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Request* r = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &r);
        long status = 0;
        curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        const bool transferred = m->data.result == CURLE_OK && status == 200;
        curl_multi_remove_handle(multi_, m->easy_handle);
        idle_.push_back(m->easy_handle);
        Json::Value parsed;
        const bool ok = transferred && ParseJson(r->response, &parsed);
        r->done(ok, parsed);
        delete r;
      }
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
  }

  const std::vector<std::string> endpoints_;
  CURLM* multi_;
  curl_slist* headers_;
  std::vector<CURL*> idle_;  // loop thread only
  std::mutex mu_;
  std::deque<Request*> pending_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

// ---- ZooKeeper ----

#ifdef COORD_LOAD_HAVE_ZOOKEEPER
class ZkBackend : public Backend {
 public:
  explicit ZkBackend(std::string hosts) : hosts_(std::move(hosts)) {
    zoo_set_debug_level(ZOO_LOG_LEVEL_ERROR);
  }
  ~ZkBackend() override {
    for (zhandle_t* h : handles_) zookeeper_close(h);
  }
  std::string name() const override { return "zk"; }

  bool Open(int sessions) override {
    // Each session connects to a member of its own choosing from the list.
    // The latch outlives every session: a reconnect signals it again.
    up_ = std::make_unique<Latch>(sessions);
    for (int i = 0; i < sessions; ++i) {
      zhandle_t* h =
          zookeeper_init(hosts_.c_str(), &ZkBackend::Watcher, 30000, nullptr, up_.get(), 0);
      if (!h) return false;
      handles_.push_back(h);
    }
    if (!up_->Wait(std::chrono::seconds(60))) return false;
    Latch made(1);
    int rc = ZOK;
    zoo_acreate(handles_[0], kRoot, "", 0, &ZOO_OPEN_ACL_UNSAFE, 0, &ZkBackend::Created,
                new std::function<void(int)>([&](int r) {
                  rc = r;
                  made.Signal();
                }));
    return made.Wait(std::chrono::seconds(30)) && (rc == ZOK || rc == ZNODEEXISTS);
  }

  void Cas(int conn, const std::string& key, const std::string& value, int64_t expected,
           CasCb cb) override {
    zhandle_t* h = handles_[conn % handles_.size()];
    const std::string path = std::string(kRoot) + "/" + key;
    if (expected == kAbsent) {
      auto* done = new std::function<void(int)>([cb = std::move(cb)](int rc) {
        if (rc == ZOK) {
          cb(CasResult::kOk, 0);
        } else {
          cb(rc == ZNODEEXISTS ? CasResult::kConflict : CasResult::kError, 0);
        }
      });
      if (zoo_acreate(h, path.c_str(), value.data(), static_cast<int>(value.size()),
                      &ZOO_OPEN_ACL_UNSAFE, 0, &ZkBackend::Created, done) != ZOK) {
        (*done)(ZSYSTEMERROR);
        delete done;
      }
      return;
    }
    auto* done = new std::function<void(int, const Stat*)>(
        [cb = std::move(cb)](int rc, const Stat* stat) {
          if (rc == ZOK) {
            cb(CasResult::kOk, stat->version);
          } else {
            cb(rc == ZBADVERSION ? CasResult::kConflict : CasResult::kError, 0);
          }
        });
    if (zoo_aset(h, path.c_str(), value.data(), static_cast<int>(value.size()),
                 static_cast<int>(expected), &ZkBackend::Set, done) != ZOK) {
      (*done)(ZSYSTEMERROR, nullptr);
      delete done;
    }
  }

  void Read(int conn, const std::string& key, ReadCb cb) override {
    // sync, then get: the read sees every write acknowledged before it began.
    zhandle_t* h = handles_[conn % handles_.size()];
    const std::string path = std::string(kRoot) + "/" + key;
    auto* got = new std::function<void(int, const Stat*)>([cb](int rc, const Stat* stat) {
      if (rc == ZNONODE) {
        cb(true, kAbsent);
      } else {
        cb(rc == ZOK, rc == ZOK ? stat->version : 0);
      }
    });
    auto* synced = new std::function<void(int)>([h, path, got, cb](int rc) {
      if (rc != ZOK || zoo_aget(h, path.c_str(), 0, &ZkBackend::Got, got) != ZOK) {
        delete got;
        cb(false, 0);
      }
    });
    if (zoo_async(h, path.c_str(), &ZkBackend::Created, synced) != ZOK) {
      delete synced;
      delete got;
      cb(false, 0);
    }
  }

 private:
  static constexpr char kRoot[] = "/coord_load";

  static void Watcher(zhandle_t* h, int type, int state, const char*, void*) {
    auto* up = static_cast<Latch*>(const_cast<void*>(zoo_get_context(h)));
    if (type == ZOO_SESSION_EVENT && state == ZOO_CONNECTED_STATE) up->Signal();
  }
  static void Created(int rc, const char*, const void* data) {
    auto* f = static_cast<std::function<void(int)>*>(const_cast<void*>(data));
    (*f)(rc);
    delete f;
  }
  static void Set(int rc, const Stat* stat, const void* data) {
    auto* f = static_cast<std::function<void(int, const Stat*)>*>(const_cast<void*>(data));
    (*f)(rc, stat);
    delete f;
  }
  static void Got(int rc, const char*, int, const Stat* stat, const void* data) {
    Set(rc, stat, data);
  }

  const std::string hosts_;
  std::unique_ptr<Latch> up_;
  std::vector<zhandle_t*> handles_;
};
#endif


// ---- replicated-log counters ----

// GET http://endpoint/path; empty on failure.
std::string HttpGet(const std::string& endpoint, const std::string& path) {
  CURL* e = curl_easy_init();
  std::string body;
  const std::string url = "http://" + endpoint + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  long status = 0;
  if (curl_easy_perform(e) != CURLE_OK ||
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
    body.clear();
  }
  curl_easy_cleanup(e);
  return body;
}

// A ZooKeeper four-letter command's answer; empty on failure.
std::string FourLetters(const std::string& host_port, const std::string& command) {
  const size_t colon = host_port.rfind(':');
  if (colon == std::string::npos) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(host_port.c_str() + colon + 1)));
  if (inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &addr.sin_addr) != 1) return {};
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  timeval tv{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(command.size())) {
    char buf[4096];
    // The member closes the connection after its answer; bounded anyway.
    for (int i = 0; i < 1024; ++i) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return out;
}

// The value of the first line of `text` that starts with `name` followed by
// a space, a tab or a '{' (Prometheus text or mntr lines); -1 if none.
double FindValue(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size()) continue;
    size_t at = name.size();
    const char next = line[at];
    if (next == '{') {
      at = line.find('}', at);
      if (at == std::string::npos) continue;
      ++at;
    } else if (next != ' ' && next != '\t') {
      continue;
    }
    return std::strtod(line.c_str() + at, nullptr);
  }
  return -1;
}

// The sum of write_bytes over the processes; -1 when one cannot be read.
double WriteBytes(const std::vector<std::string>& pids) {
  double sum = 0;
  for (const auto& pid : pids) {
    std::ifstream io("/proc/" + pid + "/io");
    std::string line;
    bool found = false;
    while (std::getline(io, line)) {
      if (line.rfind("write_bytes:", 0) == 0) {
        sum += std::strtod(line.c_str() + 12, nullptr);
        found = true;
        break;
      }
    }
    if (!found) return -1;
  }
  return sum;
}

// Cumulative counters of one back-end's servers, read before and after
// each turn.
struct LogSample {
  std::vector<double> batches;  // per member, -1 where not read
  double write_bytes = -1;
};

class LogProbe {
 public:
  // `read_member` gives one member's cumulative batch count, -1 if unknown.
  LogProbe(std::vector<std::string> members, std::function<double(const std::string&)> read_member,
           std::vector<std::string> pids)
      : members_(std::move(members)), read_member_(std::move(read_member)), pids_(std::move(pids)) {}

  LogSample Sample() const {
    LogSample s;
    for (const auto& m : members_) s.batches.push_back(read_member_(m));
    if (!pids_.empty()) s.write_bytes = WriteBytes(pids_);
    return s;
  }

  // Batches over the turn at the busiest member (the master or leader
  // writes every batch); -1 when no member's count was read both times.
  static double Batches(const LogSample& before, const LogSample& after) {
    double most = -1;
    for (size_t i = 0; i < before.batches.size() && i < after.batches.size(); ++i) {
      if (before.batches[i] < 0 || after.batches[i] < 0) continue;
      most = std::max(most, after.batches[i] - before.batches[i]);
    }
    return most;
  }

 private:
  const std::vector<std::string> members_;
  const std::function<double(const std::string&)> read_member_;
  const std::vector<std::string> pids_;
};

std::unique_ptr<LogProbe> MakeProbe(const std::string& backend) {
  if (backend == "ours") {
    return std::make_unique<LogProbe>(
        Split(FLAGS_ours_endpoints),
        [](const std::string& m) {
          return FindValue(HttpGet(m, "/metrics"), "tolvane_wal_paxos_batches_total");
        },
        Split(FLAGS_ours_pids));
  }
  if (backend == "etcd") {
    return std::make_unique<LogProbe>(
        Split(FLAGS_etcd_endpoints),
        [](const std::string& m) {
          return FindValue(HttpGet(m, "/metrics"), "etcd_disk_wal_fsync_duration_seconds_count");
        },
        Split(FLAGS_etcd_pids));
  }
  return std::make_unique<LogProbe>(
      Split(FLAGS_zk_hosts),
      [](const std::string& m) { return FindValue(FourLetters(m, "mntr"), "zk_cnt_fsynctime"); },
      Split(FLAGS_zk_pids));
}

// ---- the clients ----

struct TurnStats {
  int64_t ops = 0;  // successful writes or reads
  int64_t conflicts = 0;
  int64_t errors = 0;
  double seconds = 0;
  std::vector<double> latency_us;
  double batches = -1;      // replicated-log batches over the turn, -1 unknown
  double write_bytes = -1;  // bytes the servers wrote over the turn, -1 unknown

  double rate() const { return seconds > 0 ? ops / seconds : 0; }
  double batch_rate() const { return batches >= 0 && seconds > 0 ? batches / seconds : -1; }
  double bytes_per_batch() const {
    return batches > 0 && write_bytes >= 0 ? write_bytes / batches : -1;
  }
  double Percentile(double p) {
    if (latency_us.empty()) return 0;
    std::sort(latency_us.begin(), latency_us.end());
    const size_t i = std::min(latency_us.size() - 1, static_cast<size_t>(p * latency_us.size()));
    return latency_us[i];
  }
};

enum class Kind { kWrite, kRead, kConflict };

// One closed-loop client: one call in flight at a time.
struct LoadClient {
  int conn = 0;
  std::string key;
  int64_t version = kAbsent;
  Clock::time_point started;  // of the current operation (first try, for conflicts)
  int64_t ops = 0, conflicts = 0, errors = 0;
  std::vector<double> latency_us;
};

// Failures after which a client stops for the rest of its turn.
constexpr int64_t kMaxErrorsPerTurn = 100;

class Turn {
 public:
  // Used once. A turn whose calls do not all come back must not be freed
  // (nor its clients): late completions still point at them.
  Turn(Backend* backend, Kind kind, std::string value, std::vector<LoadClient>* clients)
      : backend_(backend),
        kind_(kind),
        value_(std::move(value)),
        clients_(clients),
        drained_(static_cast<int64_t>(clients->size())) {}

  // False when calls were still in flight `drain_seconds` after the end.
  bool Run(double seconds, TurnStats* out) {
    for (auto& c : *clients_) {
      c.ops = c.conflicts = c.errors = 0;
      c.latency_us.clear();
    }
    const auto start = Clock::now();
    end_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (auto& c : *clients_) Next(&c, /*fresh=*/true);
    if (!drained_.Wait(std::chrono::seconds(static_cast<int>(seconds) + FLAGS_drain_seconds))) return false;
    TurnStats& s = *out;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& c : *clients_) {
      s.ops += c.ops;
      s.conflicts += c.conflicts;
      s.errors += c.errors;
      s.latency_us.insert(s.latency_us.end(), c.latency_us.begin(), c.latency_us.end());
    }
    return true;
  }

 private:
  bool Over() {
    return Clock::now() >= end_ || issued_.fetch_add(1) >= FLAGS_max_ops_per_turn;
  }

  void Next(LoadClient* c, bool fresh) {
    // A client whose calls keep failing sits the turn out (a call that
    // fails at once answers on this stack, so retries must be bounded).
    if (Over() || c->errors > kMaxErrorsPerTurn) {
      drained_.Signal();
      return;
    }
    if (fresh) c->started = Clock::now();
    switch (kind_) {
      case Kind::kRead:
        backend_->Read(c->conn, c->key, [this, c](bool ok, int64_t) {
          Done(c, ok);
          Next(c, true);
        });
        break;
      case Kind::kWrite:
      case Kind::kConflict:
        backend_->Cas(c->conn, c->key, value_, c->version, [this, c](CasResult r, int64_t v) {
          if (r == CasResult::kOk) {
            c->version = v;
            Done(c, true);
            Next(c, true);
            return;
          }
          if (r == CasResult::kConflict) {
            ++c->conflicts;
          } else {
            ++c->errors;
          }
          // Learn the current version and try again; the time runs on.
          Refresh(c);
        });
        break;
    }
  }

  void Refresh(LoadClient* c) {
    backend_->Read(c->conn, c->key, [this, c](bool ok, int64_t v) {
      if (ok) c->version = v;
      if (!ok) ++c->errors;
      Next(c, false);
    });
  }

  void Done(LoadClient* c, bool ok) {
    if (!ok) {
      ++c->errors;
      return;
    }
    ++c->ops;
    c->latency_us.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - c->started).count());
  }

  Backend* const backend_;
  const Kind kind_;
  const std::string value_;
  std::vector<LoadClient>* const clients_;
  Latch drained_;
  Clock::time_point end_;
  std::atomic<int64_t> issued_{0};
};

// Reads each client's key once (creating it when absent), before timing.
// On failure the clients must stay allocated: late answers write to them.
bool Prepare(Backend* b, std::vector<LoadClient>* clients, const std::string& value) {
  struct State {
    explicit State(int64_t n) : done(n) {}
    Latch done;
    std::atomic<int64_t> failed{0};
  };
  auto state = std::make_shared<State>(static_cast<int64_t>(clients->size()));
  for (auto& c : *clients) {
    b->Read(c.conn, c.key, [b, state, value, pc = &c](bool ok, int64_t v) {
      if (!ok) {
        ++state->failed;
        state->done.Signal();
        return;
      }
      if (v != kAbsent) {
        pc->version = v;
        state->done.Signal();
        return;
      }
      b->Cas(pc->conn, pc->key, value, kAbsent, [state, pc](CasResult r, int64_t nv) {
        if (r == CasResult::kOk) {
          pc->version = nv;
        } else if (r == CasResult::kError) {
          ++state->failed;
        }  // a conflict: another writer of a shared key made it; refreshed on use
        state->done.Signal();
      });
    });
  }
  return state->done.Wait(std::chrono::seconds(120)) && state->failed == 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Entry {
  std::unique_ptr<Backend> backend;
  int sessions = 0;
  std::unique_ptr<LogProbe> probe;
  // Set once a turn's calls did not come back: the back-end sits out the
  // remaining rows.
  bool stuck = false;
};

std::string RunTag() {
  return std::to_string(getpid()) + "_" +
         std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
}

// One row: every back-end in turns; medians and ratios.
void RunRow(std::vector<Entry>& entries, const std::string& label, Kind kind, int clients,
            int size, const std::string& tag) {
  const std::string value(size, 'v');
  // Heap-held, and let go of when a back-end gets stuck (see Turn).
  std::vector<std::unique_ptr<std::vector<LoadClient>>> per(entries.size());
  std::vector<bool> ready(entries.size(), false);
  for (size_t b = 0; b < entries.size(); ++b) {
    per[b] = std::make_unique<std::vector<LoadClient>>(clients);
    for (int i = 0; i < clients; ++i) {
      auto& c = (*per[b])[i];
      c.conn = i;
      c.key = kind == Kind::kConflict ? "hot_" + tag + "_" + std::to_string(size) + "_" +
                                            std::to_string(clients)
                                      : "k_" + tag + "_" + std::to_string(size) + "_" +
                                            std::to_string(i);
    }
    if (entries[b].stuck) continue;
    ready[b] = Prepare(entries[b].backend.get(), per[b].get(), value);
    if (!ready[b]) {
      std::printf("%-34s %-5s could not prepare its keys; left out\n", label.c_str(),
                  entries[b].backend->name().c_str());
      per[b].release();
    }
  }
  std::vector<std::vector<TurnStats>> turns(entries.size());
  for (int t = 0; t < FLAGS_pairs; ++t) {
    for (size_t k = 0; k < entries.size(); ++k) {
      // The order rotates, so drift favours no back-end.
      const size_t b = (k + t) % entries.size();
      if (!ready[b]) continue;
      auto turn = std::make_unique<Turn>(entries[b].backend.get(), kind, value, per[b].get());
      TurnStats stats;
      const LogSample before = entries[b].probe->Sample();
      if (turn->Run(FLAGS_turn_seconds, &stats)) {
        const LogSample after = entries[b].probe->Sample();
        stats.batches = LogProbe::Batches(before, after);
        if (before.write_bytes >= 0 && after.write_bytes >= 0) {
          stats.write_bytes = after.write_bytes - before.write_bytes;
        }
        turns[b].push_back(std::move(stats));
        continue;
      }
      std::printf("%-34s %-5s calls still in flight %d s after the turn (server down?); "
                  "left out from here on\n",
                  label.c_str(), entries[b].backend->name().c_str(), FLAGS_drain_seconds);
      std::fflush(stdout);
      turn.release();
      per[b].release();
      entries[b].stuck = true;
      ready[b] = false;
      turns[b].clear();
    }
  }
  // Per back-end: median rate, p50 and p99 over all turns' operations.
  std::vector<double> rates(entries.size(), 0), p99_ms(entries.size(), 0);
  for (size_t b = 0; b < entries.size(); ++b) {
    if (turns[b].empty()) continue;
    std::vector<double> r, batch_rates, batch_bytes;
    TurnStats all;
    for (auto& s : turns[b]) {
      r.push_back(s.rate());
      if (s.batch_rate() >= 0) batch_rates.push_back(s.batch_rate());
      if (s.bytes_per_batch() >= 0) batch_bytes.push_back(s.bytes_per_batch());
      all.ops += s.ops;
      all.conflicts += s.conflicts;
      all.errors += s.errors;
      all.latency_us.insert(all.latency_us.end(), s.latency_us.begin(), s.latency_us.end());
    }
    rates[b] = Median(r);
    p99_ms[b] = all.Percentile(0.99) / 1000;
    char batch_cols[64] = "         -          -        -";
    if (!batch_rates.empty()) {
      const double br = Median(batch_rates);
      const std::string bytes =
          batch_bytes.empty() ? "-" : std::to_string(std::lround(Median(batch_bytes)));
      char per[32] = "-";
      if (br > 0) std::snprintf(per, sizeof(per), "%.1f", rates[b] / br);
      std::snprintf(batch_cols, sizeof(batch_cols), "%10.0f %10s %8s", br, bytes.c_str(), per);
    }
    std::printf("%-34s %-5s %10.0f %10.2f %10.2f %8.2f %7lld %s\n", label.c_str(),
                entries[b].backend->name().c_str(), rates[b], all.Percentile(0.5) / 1000,
                p99_ms[b], all.ops ? static_cast<double>(all.conflicts) / all.ops : 0.0,
                static_cast<long long>(all.errors), batch_cols);
  }
  // Ratios ours/peer per turn pair.
  if (!ready[0] || entries[0].backend->name() != "ours") return;
  if (turns[0].empty()) return;
  for (size_t b = 1; b < entries.size(); ++b) {
    if (!ready[b] || turns[b].empty()) continue;
    std::vector<double> ratios, batch_ratios, bytes_ratios;
    const size_t n = std::min(turns[0].size(), turns[b].size());
    for (size_t i = 0; i < n; ++i) {
      const double peer = turns[b][i].rate();
      ratios.push_back(peer > 0 ? turns[0][i].rate() / peer : 0);
      const double ob = turns[0][i].batch_rate(), pb = turns[b][i].batch_rate();
      if (ob >= 0 && pb > 0) batch_ratios.push_back(ob / pb);
      const double oy = turns[0][i].bytes_per_batch(), py = turns[b][i].bytes_per_batch();
      if (oy >= 0 && py > 0) bytes_ratios.push_back(oy / py);
    }
    // p99 over the pooled turns, as in the table (lower is faster).
    char extra[160] = "";
    if (p99_ms[b] > 0) std::snprintf(extra, sizeof(extra), "; p99 %.3f", p99_ms[0] / p99_ms[b]);
    if (!batch_ratios.empty()) {
      const size_t used = std::strlen(extra);
      std::snprintf(extra + used, sizeof(extra) - used, "; batches/s median %.3f",
                    Median(batch_ratios));
    }
    if (!bytes_ratios.empty()) {
      const size_t used = std::strlen(extra);
      std::snprintf(extra + used, sizeof(extra) - used, "; B/batch median %.3f",
                    Median(bytes_ratios));
    }
    std::printf("%-34s ours/%-4s ratio of ops/s: median %.3f [%.3f-%.3f] x%zu%s\n", label.c_str(),
                entries[b].backend->name().c_str(), Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), n, extra);
  }
  std::fflush(stdout);
}

int Main() {
  if (FLAGS_pairs < 3) FLAGS_pairs = 3;
  std::vector<Entry> entries;
  std::vector<int> client_counts = SplitInts(FLAGS_clients);
  std::vector<int> writer_counts = SplitInts(FLAGS_conflict_writers);
  int most = 1;
  for (int c : client_counts) most = std::max(most, c);
  for (int c : writer_counts) most = std::max(most, c);
  const int sessions = std::min(most, std::max(1, FLAGS_max_sessions));
  if (!FLAGS_ours_endpoints.empty()) {
    entries.push_back({std::make_unique<OursBackend>(Split(FLAGS_ours_endpoints)), sessions});
  }
  if (!FLAGS_etcd_endpoints.empty()) {
    entries.push_back({std::make_unique<EtcdBackend>(Split(FLAGS_etcd_endpoints)), sessions});
  }
  if (!FLAGS_zk_hosts.empty()) {
#ifdef COORD_LOAD_HAVE_ZOOKEEPER
    entries.push_back({std::make_unique<ZkBackend>(FLAGS_zk_hosts), sessions});
#else
    std::printf("zk: built without ZooKeeper's C client (libzookeeper-mt-dev); left out\n");
#endif
  }
  if (entries.empty()) {
    // Run bare (as scripts/bench does), there is nothing to measure.
    std::printf("coord_load: no servers given; bench/coord_peers.sh starts them and runs this\n");
    return 0;
  }
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->backend->Open(it->sessions)) {
      ++it;
      continue;
    }
    std::printf("%s: could not connect; left out\n", it->backend->name().c_str());
    it = entries.erase(it);
  }
  if (entries.empty()) return 1;
  for (auto& e : entries) e.probe = MakeProbe(e.backend->name());
  std::printf("sessions per back-end: %d (etcd: one HTTP connection per client, spread over the "
              "members); turns: %d x %.1f s each, at most %lld operations\n",
              sessions, FLAGS_pairs, FLAGS_turn_seconds,
              static_cast<long long>(FLAGS_max_ops_per_turn));
  std::printf("log batches: ours tolvane_wal_paxos_batches_total, etcd WAL fsyncs, ZooKeeper "
              "txn-log fsyncs (zk_cnt_fsynctime), at the busiest member; B/batch: write_bytes "
              "of /proc/PID/io summed over the servers, per batch\n");
  std::printf("%-34s %-5s %10s %10s %10s %8s %7s %10s %10s %8s\n", "row", "side", "ops/s", "p50 ms",
              "p99 ms", "confl/op", "errors", "batch/s", "B/batch", "ops/bat");
  const std::string tag = RunTag();
  for (int size : SplitInts(FLAGS_sizes)) {
    for (int clients : client_counts) {
      RunRow(entries, "CAS write " + std::to_string(size) + " B, " + std::to_string(clients) + " cl",
             Kind::kWrite, clients, size, tag);
      RunRow(entries, "read " + std::to_string(size) + " B, " + std::to_string(clients) + " cl",
             Kind::kRead, clients, size, tag);
    }
  }
  for (int writers : writer_counts) {
    RunRow(entries, "one key, " + std::to_string(writers) + " CAS writers", Kind::kConflict,
           writers, 256, tag);
  }
  for (const auto& e : entries) {
    if (e.stuck) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  velantra::bench::InitCoordBench(&argc, &argv);
  if (FLAGS_has_zookeeper) {
#ifdef COORD_LOAD_HAVE_ZOOKEEPER
    return 0;
#else
    return 1;
#endif
  }
  // Many sessions in one process; none killed by a slow turn.
  FLAGS_tolvane_client_disable_crash_signal = true;
  FLAGS_tolvane_client_disable_hung_ops = true;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int rc = velantra::bench::Main();
  std::fflush(stdout);
  // The clients' threads need not be wound down for a one-shot run.
  _exit(rc);
}
