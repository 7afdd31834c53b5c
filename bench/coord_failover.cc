// Failover of our 3-node cluster beside a 3-member etcd cluster, both
// started here on loopback with their data on the same disk: a writer loop
// of CAS writes through a node that is not the master (a member that is not
// the leader), SIGKILL of the master (leader), and the time from the kill to
// the first write that succeeds. The killed node (member) is restarted and
// the cluster made whole again before the next trial. Trials alternate ours
// and etcd (A B A B ...); the medians and the median ratio are printed.
//
// Then (--rows) one counter incremented by several clients (ours:
// AtomicIncrement; etcd: read and a txn on the mod revision), lock cycles
// of several clients on one exclusive lock (etcd: its lock service), and the time
// to set up a session (ours) against a lease grant (etcd).
//
// Ours runs with the lease of a deployment unless the flags say otherwise;
// etcd with its defaults (100 ms heartbeat, 1000 ms election time-out).
// Run bare (as scripts/bench does) it does nothing; --run starts it.
#include <curl/curl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "latch.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/storage/storage_testing.h"
#include "paired.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/qa/server_process.h"
#include "tolvane/qa/tolvane_rig.h"
#include "util/misc/base64_escape.h"

DEFINE_bool(run, false, "Start the clusters and measure (needs etcd and the tolvane_server build)");
DEFINE_int32(trials, 3, "Failovers per side (at least 3)");
DEFINE_int64(restart_time_ms, 5000, "Our nodes' restart time; the lease is it plus the rtt");
DEFINE_int64(network_rtt_ms, 2000, "Our nodes' network round trip allowance");
DEFINE_int32(give_up_secs, 60, "A trial without a successful write for this long fails");
DEFINE_bool(failover, true, "The failover trials");
DEFINE_bool(rows, true, "After the failovers: the counter and session rows");
DEFINE_double(row_seconds, 2, "Length of one counter turn");
DEFINE_int32(row_threads, 4, "Concurrent incrementers of the one counter");
DEFINE_int32(sessions, 10, "Sessions (ours) and leases (etcd) made per turn");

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

std::string Base64(const std::string &s) {
  std::string out;
  googleapis::strings::Base64Escape(reinterpret_cast<const unsigned char *>(s.data()),
                                    static_cast<int>(s.size()), &out, true);
  return out;
}

size_t Collect(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

// One POST of a JSON body; false on a transport error, a status other than
// 200 or a body that does not parse.
bool PostJson(const std::string &endpoint, const std::string &path, const std::string &body,
              long timeout_ms, Json::Value *out) {
  CURL *e = curl_easy_init();
  std::string response;
  curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string url = "http://" + endpoint + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK || status != 200) return false;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  return reader->parse(response.data(), response.data() + response.size(), out, &errors);
}

int64_t JsonInt(const Json::Value &v) {
  if (v.isString()) return std::strtoll(v.asCString(), nullptr, 10);
  return v.isIntegral() ? v.asInt64() : 0;
}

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
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return PostJson(endpoint, "/v3/kv/txn", Json::writeString(b, body), timeout_ms, out);
}

class EtcdCluster {
 public:
  explicit EtcdCluster(const std::string &dir) : dir_(dir) {
    std::vector<int> used;
    for (int i = 0; i < 6; ++i) {
      used.push_back(qa::FreePortOnAll({"127.0.0.1"}, used));
    }
    std::string cluster;
    for (int i = 0; i < 3; ++i) {
      cluster += (i ? "," : "") + std::string("e") + std::to_string(i) +
                 "=http://127.0.0.1:" + std::to_string(used[3 + i]);
    }
    for (int i = 0; i < 3; ++i) {
      const std::string cp = "http://127.0.0.1:" + std::to_string(used[i]);
      const std::string pp = "http://127.0.0.1:" + std::to_string(used[3 + i]);
      const std::string name = "e" + std::to_string(i);
      args_.push_back({"/usr/bin/etcd",
                       "--name",
                       name,
                       "--data-dir",
                       dir_ + "/" + name,
                       "--listen-client-urls",
                       cp,
                       "--advertise-client-urls",
                       cp,
                       "--listen-peer-urls",
                       pp,
                       "--initial-advertise-peer-urls",
                       pp,
                       "--initial-cluster",
                       cluster,
                       "--initial-cluster-state",
                       "new",
                       "--initial-cluster-token",
                       "coord-failover",
                       "--logger",
                       "zap",
                       "--log-outputs",
                       "stderr"});
      endpoints_.push_back("127.0.0.1:" + std::to_string(used[i]));
      members_.push_back(nullptr);
      Start(i);
    }
  }

  const std::string &endpoint(int i) const { return endpoints_[i]; }
  void Start(int i) {
    members_[i] = std::make_unique<qa::Process>(args_[i], dir_ + "/e" + std::to_string(i) + ".log");
  }
  void Kill(int i) { members_[i]->Kill(); }

  // Every member answers its status and they agree on one leader: its
  // index, or -1 within `timeout_secs`.
  int WaitForLeader(int timeout_secs) {
    const auto end = Clock::now() + std::chrono::seconds(timeout_secs);
    while (Clock::now() < end) {
      int leader = -1;
      bool all = true;
      uint64_t leader_id = 0;
      for (int i = 0; i < 3 && all; ++i) {
        Json::Value r;
        if (!PostJson(endpoints_[i], "/v3/maintenance/status", "{}", 1000, &r)) {
          all = false;
          break;
        }
        const uint64_t id = std::strtoull(r["header"]["member_id"].asCString(), nullptr, 10);
        const uint64_t lid = std::strtoull(r["leader"].asCString(), nullptr, 10);
        if (lid == 0 || (leader_id != 0 && lid != leader_id)) all = false;
        leader_id = lid;
        if (id == lid) leader = i;
      }
      if (all && leader >= 0) return leader;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

 private:
  const std::string dir_;
  std::vector<std::vector<std::string>> args_;
  std::vector<std::string> endpoints_;
  std::vector<std::unique_ptr<qa::Process>> members_;
};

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
  OursWriter(const std::string &endpoint, std::string key) : key_(std::move(key)) {
    auto params = tolvane::client::ClientInterface::GetParamsForEndpoint(endpoint);
    params.client_name = "coord_failover";
    auto up = std::make_shared<Latch>();
    up->Reset(1);
    params.session_established_cb = [up](int64_t) { up->Signal(); };
    params.session_establishment_error_cb = [up] { up->Signal(); };
    params.session_expiry_cb = [](int64_t id) { LOG(ERROR) << "session " << id << " expired"; };
    client_ = tolvane::client::ClientInterface::CreatePtr(params);
    up_ = up->Wait(std::chrono::seconds(60)) && client_->SessionId() >= 0;
  }
  bool up() const { return up_; }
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

  const std::string key_;
  tolvane::client::ClientInterface::Ptr client_;
  bool up_ = false;
  int64_t version_ = -1;  // -1: create
};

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
  const auto killed = Clock::now();
  rig->Kill(master);
  const double ms = TimeToFirstWrite(killed, [&] { return writer.WriteOnce(1000); });
  rig->Start(master);
  if (!rig->WaitForServing(master, 60)) return -1;
  const int next = rig->WaitForOneMaster(60, answer.incarnation_id);
  if (next < 0 || !rig->WaitForViewSize(next, rig->num_nodes(), 60)) return -1;
  return ms;
}

// ---- counters and sessions ----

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

void PrintRow(const char *row, const char *unit, const std::vector<double> &ours,
              const std::vector<double> &peer, bool higher_is_better) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
    ratios.push_back(peer[i] > 0 ? ours[i] / peer[i] : 0);
  }
  std::printf(
      "%-40s ours %10.1f  etcd %10.1f %s  ratio ours/etcd %.2f "
      "[%.2f-%.2f] x%zu (%s)\n",
      row, Median(ours), Median(peer), unit, Median(ratios),
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), ratios.size(),
      higher_is_better ? "higher is better" : "lower is better");
  std::fflush(stdout);
}

bool RunRows(qa::TolvaneRig *rig, EtcdCluster *etcd) {
  const int master = rig->WaitForOneMaster(60);
  const int leader = etcd->WaitForLeader(60);
  if (master < 0 || leader < 0) return false;
  const std::string ours_endpoint = rig->Address(master) + ":" + std::to_string(rig->port());
  const std::string etcd_endpoint = etcd->endpoint(leader);
  const int threads = std::max(1, FLAGS_row_threads);
  std::vector<tolvane::client::ClientInterface::Ptr> incrementers;
  for (int t = 0; t < threads; ++t) {
    OursWriter *w = new OursWriter(ours_endpoint, "unused");  // kept, as above
    if (!w->up()) return false;
    incrementers.push_back(w->client());
  }
  const std::string tag = std::to_string(getpid());
  std::vector<double> ours, peer;
  for (int turn = 0; turn < 3; ++turn) {
    ours.push_back(RunLoops(threads, FLAGS_row_seconds, [&](int t) {
      auto done = std::make_shared<std::promise<int64_t>>();
      auto result = done->get_future();
      incrementers[t]->AtomicIncrement("counter_" + tag, 1,
                                       [done](int64_t v) { done->set_value(v); });
      return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
             result.get() > 0;
    }));
    peer.push_back(RunLoops(threads, FLAGS_row_seconds,
                            [&](int) { return EtcdIncrement(etcd_endpoint, "counter_" + tag); }));
  }
  PrintRow(("counter, " + std::to_string(threads) + " incrementers").c_str(), "incr/s", ours, peer,
           true);

  // Lock cycles: every client acquires the one exclusive lock, and
  // releases it once granted. etcd: its lock service under one lease per
  // client.
  ours.clear();
  peer.clear();
  std::vector<int64_t> leases;
  for (int t = 0; t < threads; ++t) {
    Json::Value r;
    if (!PostJson(etcd_endpoint, "/v3/lease/grant", R"({"TTL":60})", 5000, &r)) return false;
    leases.push_back(JsonInt(r["ID"]));
  }
  const std::string lock_name = "lock_" + tag;
  for (int turn = 0; turn < 3; ++turn) {
    ours.push_back(RunLoops(threads, FLAGS_row_seconds, [&](int t) {
      auto granted = std::make_shared<std::promise<int64_t>>();
      auto result = granted->get_future();
      incrementers[t]->AcquireLock(
          t + 1, true, lock_name, false, [granted](int64_t id, int64_t) { granted->set_value(id); },
          [](int64_t) {}, nullptr, false, {});
      if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
      incrementers[t]->ReleaseLock(result.get());
      return true;
    }));
    peer.push_back(RunLoops(threads, FLAGS_row_seconds, [&](int t) {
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
    }));
  }
  PrintRow(("lock cycles, one lock, " + std::to_string(threads) + " clients").c_str(), "cycles/s",
           ours, peer, true);

  // Sessions against leases: the time to set up N, one after another.
  const int n = std::max(1, FLAGS_sessions);
  ours.clear();
  peer.clear();
  for (int turn = 0; turn < 3; ++turn) {
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      OursWriter *w = new OursWriter(ours_endpoint, "unused");  // kept, as above
      if (!w->up()) return false;
    }
    ours.push_back(MsSince(start) / n);
    start = Clock::now();
    for (int i = 0; i < n; ++i) {
      Json::Value r;
      if (!PostJson(etcd_endpoint, "/v3/lease/grant", R"({"TTL":30})", 5000, &r) ||
          JsonInt(r["ID"]) == 0) {
        return false;
      }
    }
    peer.push_back(MsSince(start) / n);
  }
  PrintRow(("session vs lease set-up, " + std::to_string(n) + " per turn").c_str(), "ms each", ours,
           peer, false);
  return true;
}

int Main(const std::string &self_dir) {
  if (!FLAGS_run) {
    std::printf(
        "coord_failover: --run starts a 3-node cluster of ours and 3 "
        "etcd members\n");
    return 0;
  }
  if (!std::filesystem::exists("/usr/bin/etcd")) {
    std::printf("coord_failover: etcd missing (Debian package etcd-server)\n");
    return 1;
  }
  setenv("TOLVANE_QA_SRC_DIR", (self_dir + "/../src").c_str(), 1);
  storage::TempDir etcd_dir;
  EtcdCluster etcd(etcd_dir.path());
  qa::RigOptions options;
  options.restart_time_ms = FLAGS_restart_time_ms;
  options.network_rtt_ms = FLAGS_network_rtt_ms;
  qa::TolvaneRig rig(options);
  std::string error;
  if (!rig.StartCluster(&error)) {
    std::printf("coord_failover: our cluster did not form: %s\n", error.c_str());
    return 1;
  }
  // The client finds the cluster as tolvane_cli does.
  const std::string tls = rig.dir() + "/tls";
  gflags::SetCommandLineOption("tolvane_grpc_port", std::to_string(rig.grpc_port()).c_str());
  gflags::SetCommandLineOption("tolvane_grpc_credentials_dir", tls.c_str());
  gflags::SetCommandLineOption("tolvane_node_cert_file_name", "client.crt");
  gflags::SetCommandLineOption("tolvane_node_key_file_name", "client.key");
  gflags::SetCommandLineOption("tolvane_node_ip_cn_map_json_file_name", (tls + "/none").c_str());
  gflags::SetCommandLineOption("tolvane_enforce_secure_grpc_marker_file", (tls + "/none").c_str());
  gflags::SetCommandLineOption("grpc_server_default_cn", "node.tolvane.test");
  gflags::SetCommandLineOption("tolvane_port", std::to_string(rig.port()).c_str());
  if (etcd.WaitForLeader(60) < 0) {
    std::printf("coord_failover: etcd did not elect a leader\n");
    return 1;
  }
  std::printf(
      "failover: SIGKILL of the master (leader), time to the first "
      "successful CAS write "
      "through another node; ours with a %lld ms lease (%lld + %lld), "
      "etcd defaults\n",
      static_cast<long long>(rig.lease_ms()), static_cast<long long>(FLAGS_restart_time_ms),
      static_cast<long long>(FLAGS_network_rtt_ms));
  std::vector<double> ours, peer, ratios;
  const int trials = FLAGS_failover ? std::max(3, FLAGS_trials) : 0;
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
  int periods = 0;
  const std::string overlap = rig.CheckNoTwoMasters(&periods);
  std::printf("mastership periods: %d; two masters at once: %s\n", periods,
              overlap.empty() ? "never" : overlap.c_str());
  if (!overlap.empty()) return 1;
  if (FLAGS_rows && !RunRows(&rig, &etcd)) {
    std::printf("coord_failover: the counter or session rows failed\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velantra::bench

int main(int argc, char **argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = 2;
  FLAGS_tolvane_client_disable_crash_signal = true;
  FLAGS_tolvane_client_disable_hung_ops = true;
  google::InitGoogleLogging(argv[0]);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  const int rc = velantra::bench::Main(self);
  std::fflush(stdout);
  // The client's threads need not be wound down for a one-shot run.
  _exit(rc);
}
