// Watch fan-out of our coordination service beside etcd and ZooKeeper, all
// started here on loopback with their data on the same disk: W watchers of
// one key (ours and zk: spread over at most --max_sessions sessions; etcd:
// one watch stream each), one writer (a session or connection of its own)
// writing a value of each size, and per write the time from the write's
// invoke to the first and to the last watcher notified, with the
// notifications delivered per second. Writes go one at a time: the next
// starts once every watcher saw the last one (or --notify_timeout_secs
// passed, which counts the missing ones as lost).
//   ours: a 3-node cluster of tolvane_servers (TolvaneRig, a deployment's
//         lease unless the flags say otherwise); each watcher a WatchKey of
//         the client library, the value in the notification;
//   etcd: 3 members; the JSON gateway's /v3/watch streams over libcurl, one
//         stream (HTTP connection) per watcher, the value in the event;
//   zk:   3 members; a data watch per watcher (zoo_awget), re-armed on each
//         event. ZooKeeper's watches are one-shot and carry no data, so the
//         re-arming get reads the value: a zk watcher counts as notified when
//         that read is back.
// Every value starts with the write's number, so each delivery is matched
// to its write: a second delivery of one write to one watcher is counted as
// a duplicate, one that never came as lost.
// Sides take turns A B C A B C (--pairs each, at least 3); the medians and
// the median per-turn ratios are printed. Run bare (as scripts/bench does)
// it does nothing; --run starts the clusters.
#include <curl/curl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <unistd.h>

#ifdef COORD_WATCH_HAVE_ZOOKEEPER
#include <zookeeper/zookeeper.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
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

DEFINE_bool(run, false,
            "Start the clusters and measure (needs etcd, ZooKeeper and the tolvane_server build)");
DEFINE_string(watchers, "1,100,1000", "Watcher counts of the rows");
DEFINE_string(sizes, "32768,262144,1048576", "Value sizes in bytes");
DEFINE_string(sides, "ours,etcd,zk", "Sides measured, in turn order");
DEFINE_int32(max_sessions, 16,
             "Sessions (ours, zk) a row's watchers are spread over (etcd: one stream per "
             "watcher); the writer has one more of its own");
DEFINE_int32(pairs, 3, "Turns per side (at least 3)");
DEFINE_int32(writes, 5, "Timed writes per turn (after one warm-up write per row)");
DEFINE_int32(notify_timeout_secs, 30, "How long one write waits for all its watchers");
DEFINE_int32(row_budget_secs, 600, "A row's turns stop after this long");
DEFINE_bool(ours_watch_per_watcher, false,
            "Ours: every watcher its own server watch (the client otherwise shares one server "
            "watch among a session's watchers of a key)");
DEFINE_int64(restart_time_ms, 5000, "Our nodes' restart time; the lease is it plus the rtt");
DEFINE_int64(network_rtt_ms, 2000, "Our nodes' network round trip allowance");
DEFINE_int64(zk_jute_maxbuffer, 4194304,
             "ZooKeeper members' jute.maxbuffer (its default, 1 MiB less one byte, refuses a "
             "1 MiB value)");

DECLARE_bool(tolvane_client_disable_crash_signal);
DECLARE_bool(tolvane_client_disable_hung_ops);
DECLARE_bool(tolvane_client_disable_cache_watch);

namespace velantra::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace qa = tolvane::qa;

// ---- values and what watchers saw ----

// A value begins with its write's number: 20 digits and a bar (21 bytes,
// 28 base64 characters without padding).
constexpr int kTagBytes = 21;

std::string MakeValue(int64_t tag, int size) {
  std::string v(std::max(size, kTagBytes), 'v');
  char head[kTagBytes + 1];
  std::snprintf(head, sizeof(head), "%020lld|", static_cast<long long>(tag));
  std::memcpy(v.data(), head, kTagBytes);
  return v;
}

// -1 when the bytes do not start with a tag.
int64_t TagOf(const char* data, size_t size) {
  if (size < static_cast<size_t>(kTagBytes) || data[kTagBytes - 1] != '|') return -1;
  return std::strtoll(std::string(data, kTagBytes - 1).c_str(), nullptr, 10);
}

// Per row and side: which write each watcher saw last, and when the
// current write's first and last deliveries came.
class Tracker {
 public:
  explicit Tracker(int watchers) : seen_(watchers, 0) {}

  void Begin(int64_t tag) {
    std::lock_guard<std::mutex> l(mu_);
    tag_ = tag;
    count_ = 0;
    invoked_ = Clock::now();
  }

  void Notified(int watcher, int64_t tag) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> l(mu_);
    if (watcher < 0 || watcher >= static_cast<int>(seen_.size()) || tag < 0) {
      ++malformed_;
      return;
    }
    if (tag == 0) return;  // the value the key was created with
    if (tag == seen_[watcher]) {
      ++duplicates_;
      return;
    }
    if (tag < seen_[watcher]) {
      ++out_of_order_;
      return;
    }
    seen_[watcher] = tag;
    if (tag != tag_) {
      ++late_;  // a write already given up on
      return;
    }
    if (count_ == 0) first_ = now;
    last_ = now;
    if (++count_ == static_cast<int64_t>(seen_.size())) cv_.notify_all();
  }

  void Error() {
    std::lock_guard<std::mutex> l(mu_);
    ++errors_;
  }

  struct Result {
    bool all = false;
    int64_t delivered = 0;
    double first_ms = 0, last_ms = 0;
  };
  Result Wait(int timeout_secs) {
    std::unique_lock<std::mutex> l(mu_);
    Result r;
    r.all = cv_.wait_for(l, std::chrono::seconds(timeout_secs),
                         [this] { return count_ == static_cast<int64_t>(seen_.size()); });
    r.delivered = count_;
    if (count_ > 0) {
      r.first_ms = std::chrono::duration<double, std::milli>(first_ - invoked_).count();
      r.last_ms = std::chrono::duration<double, std::milli>(last_ - invoked_).count();
    }
    return r;
  }

  std::string Faults() {
    std::lock_guard<std::mutex> l(mu_);
    std::string out;
    auto add = [&](const char* what, int64_t n) {
      if (n) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add("duplicate", duplicates_);
    add("out of order", out_of_order_);
    add("late", late_);
    add("malformed", malformed_);
    add("errors", errors_);
    return out;
  }
  int64_t duplicates() {
    std::lock_guard<std::mutex> l(mu_);
    return duplicates_ + out_of_order_ + malformed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int64_t> seen_;
  int64_t tag_ = 0;
  int64_t count_ = 0;
  Clock::time_point invoked_, first_, last_;
  int64_t duplicates_ = 0, out_of_order_ = 0, late_ = 0, malformed_ = 0, errors_ = 0;
};

// One store's watchers and writer.
class Side {
 public:
  virtual ~Side() = default;
  virtual std::string name() const = 0;
  // Sets up `n` watchers of `key` over `sessions` sessions (connections),
  // reporting to `t`. The key exists.
  virtual bool Watch(const std::string& key, int n, int sessions, Tracker* t,
                     std::string* error) = 0;
  // Ends the watchers of the last Watch.
  virtual void Unwatch() = 0;
  // Writes (or creates) the key; false on failure.
  virtual bool Write(const std::string& key, const std::string& value) = 0;
  // pids of the store's servers, for their memory.
  virtual std::vector<pid_t> Pids() = 0;
};

// Processes whose command line names `program` and `dir`.
std::vector<pid_t> PidsOf(const std::string& program, const std::string& dir) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(program) != std::string::npos && cmd.find(dir) != std::string::npos) {
      out.push_back(std::atoi(pid.c_str()));
    }
  }
  return out;
}

// ---- ours ----

class OursSide : public Side {
 public:
  explicit OursSide(qa::TolvaneRig* rig) : rig_(rig) {}
  std::string name() const override { return "ours"; }

  bool Open(int sessions, std::string* error) {
    // Sessions spread over the nodes; the writer on the first.
    for (int i = static_cast<int>(clients_.size()); i < sessions + 1; ++i) {
      auto c = Connect(i);
      if (!c) {
        *error = "session " + std::to_string(i) + " was not established";
        return false;
      }
      clients_.push_back(std::move(c));
    }
    return true;
  }

  bool Watch(const std::string& key, int n, int sessions, Tracker* t, std::string* error) override {
    if (!Open(sessions, error)) return false;
    const int64_t known = versions_[key];
    for (int i = 0; i < n; ++i) {
      auto& c = clients_[1 + i % sessions];
      const int64_t id = c->WatchKey(
          key, known,
          [t, i](tolvane::client::ClientInterface::Value v, int64_t) {
            if (!v || v->size() < kTagBytes) {
              t->Notified(i, -1);
              return;
            }
            char head[kTagBytes];
            v->CopyToBuffer(head, 0, kTagBytes);
            t->Notified(i, TagOf(head, kTagBytes));
          },
          false);
      if (id <= 0) {
        *error = "WatchKey refused watcher " + std::to_string(i);
        return false;
      }
      watches_.emplace_back(c, id);
    }
    return true;
  }

  void Unwatch() override {
    for (auto& [c, id] : watches_) c->CancelWatchKey(id);
    watches_.clear();
  }

  bool Write(const std::string& key, const std::string& value) override {
    auto buffer = std::make_shared<ZeroCopyBuffer>(0);
    buffer->Append(value);
    auto it = versions_.find(key);
    const int64_t expected = it == versions_.end() ? -1 : it->second;
    auto done = std::make_shared<std::promise<tolvane::ErrorProto_Type>>();
    auto result = done->get_future();
    clients_[0]->UpdateKey(key, buffer, expected,
                           [done](tolvane::ErrorProto_Type e) { done->set_value(e); });
    if (result.wait_for(std::chrono::seconds(FLAGS_notify_timeout_secs)) !=
        std::future_status::ready) {
      return false;
    }
    const auto e = result.get();
    if (e != tolvane::Error::kNoError) {
      LOG(ERROR) << "UpdateKey " << key << ": " << tolvane::Error::ToString(e, nullptr);
      return false;
    }
    versions_[key] = expected + 1;  // a create gives version 0
    return true;
  }

  std::vector<pid_t> Pids() override { return PidsOf("tolvane_server", rig_->dir()); }

 private:
  tolvane::client::ClientInterface::Ptr Connect(int i) {
    const int node = 1 + i % rig_->num_nodes();
    bool up = false;
    auto c = OpenSession(rig_->Address(node) + ":" + std::to_string(rig_->port()), "coord_watch",
                         &up);
    if (!up) {
      kept_.push_back(c);  // its threads may still call back
      return nullptr;
    }
    return c;
  }

  qa::TolvaneRig* const rig_;
  std::vector<tolvane::client::ClientInterface::Ptr> clients_;  // [0]: the writer
  std::vector<tolvane::client::ClientInterface::Ptr> kept_;
  std::vector<std::pair<tolvane::client::ClientInterface::Ptr, int64_t>> watches_;
  std::map<std::string, int64_t> versions_;
};

// ---- etcd ----

class EtcdSide : public Side {
 public:
  explicit EtcdSide(const std::string& dir)
      : cluster_(dir, "coord-watch"), endpoints_(cluster_.endpoints()) {
    multi_ = curl_multi_init();
    loop_ = std::thread([this] { Loop(); });
  }
  ~EtcdSide() override {
    stop_ = true;
    curl_multi_wakeup(multi_);
    loop_.join();
  }
  std::string name() const override { return "etcd"; }

  bool WaitHealthy(int timeout_secs) { return cluster_.WaitHealthy(timeout_secs); }

  bool Watch(const std::string& key, int n, int, Tracker* t, std::string* error) override {
    // One stream per watcher, spread over the members: the gateway serves a
    // stream over HTTP/1.1, where a request's body may no longer be read
    // once the first reply is flushed, so create requests past the first in
    // one stream are lost at random.
    const std::string create = R"({"create_request":{"key":")" + Base64(key) + R"("}})";
    std::vector<Stream*> made;
    for (int i = 0; i < n; ++i) {
      auto* st = new Stream;
      st->side = this;
      st->tracker = t;
      st->first = i;
      st->count = 1;
      st->body = create;
      st->url = "http://" + endpoints_[i % endpoints_.size()] + "/v3/watch";
      made.push_back(st);
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      for (Stream* st : made) adds_.push_back(st);
    }
    curl_multi_wakeup(multi_);
    const auto end = Clock::now() + std::chrono::seconds(60);
    for (Stream* st : made) {
      while (st->created < st->count && !st->ended && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (st->created < st->count) {
        *error = "the watch of watcher " + std::to_string(st->first) + " was not created";
        active_.insert(active_.end(), made.begin(), made.end());
        return false;
      }
    }
    active_.insert(active_.end(), made.begin(), made.end());
    return true;
  }

  void Unwatch() override {
    // Closing a stream's connection ends its watches. The streams stay
    // allocated: the loop may still be inside one's callback.
    {
      std::lock_guard<std::mutex> l(mu_);
      for (Stream* st : active_) removes_.push_back(st);
    }
    curl_multi_wakeup(multi_);
    active_.clear();
  }

  bool Write(const std::string& key, const std::string& value) override {
    const std::string body =
        R"({"key":")" + Base64(key) + R"(","value":")" + Base64(value) + R"("})";
    return HttpPost("http://" + endpoints_[0] + "/v3/kv/put", body,
                    FLAGS_notify_timeout_secs * 1000L);
  }

  std::vector<pid_t> Pids() override {
    std::vector<pid_t> out;
    for (int i = 0; i < EtcdCluster::kMembers; ++i) out.push_back(cluster_.pid(i));
    return out;
  }

 private:
  struct Stream {
    EtcdSide* side = nullptr;
    Tracker* tracker = nullptr;
    int first = 0, count = 0;  // the stream's watch ids 0..count-1: watchers first...
    std::string url, body, buffer;
    size_t scanned = 0;  // of `buffer`, no newline before it
    std::atomic<int> created{0};
    std::atomic<bool> ended{false};
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
  };

  // The gateway sends one JSON object per line.
  static size_t Receive(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<Stream*>(user);
    st->buffer.append(data, size * n);
    size_t start = 0;
    for (;;) {
      const size_t nl = st->buffer.find('\n', std::max(start, st->scanned));
      if (nl == std::string::npos) break;
      Line(st, std::string_view(st->buffer).substr(start, nl - start));
      start = nl + 1;
    }
    st->buffer.erase(0, start);
    st->scanned = st->buffer.size();
    return size * n;
  }

  static void Line(Stream* st, std::string_view line) {
    if (line.find("\"created\":true") != std::string_view::npos) {
      ++st->created;
      return;
    }
    const size_t events = line.find("\"events\":[");
    if (events == std::string_view::npos) {
      if (line.find("\"canceled\":true") != std::string_view::npos ||
          line.find("\"error\"") != std::string_view::npos) {
        st->tracker->Error();
      }
      return;
    }
    // Watch id 0 is left out of the JSON.
    int64_t id = 0;
    const size_t w = line.find("\"watch_id\":\"");
    if (w != std::string_view::npos && w < events) id = std::atoll(line.data() + w + 12);
    const int watcher = id < st->count ? st->first + static_cast<int>(id) : -1;
    for (size_t at = line.find("\"value\":\"", events); at != std::string_view::npos;
         at = line.find("\"value\":\"", at + 1)) {
      std::string raw;
      const size_t from = at + 9;
      if (from + 28 > line.size() ||
          !googleapis::strings::Base64Unescape(line.data() + from, 28, &raw)) {
        st->tracker->Notified(watcher, -1);
        continue;
      }
      st->tracker->Notified(watcher, TagOf(raw.data(), raw.size()));
    }
  }

  void Loop() {
    while (!stop_) {
      std::deque<Stream*> adds, removes;
      {
        std::lock_guard<std::mutex> l(mu_);
        adds.swap(adds_);
        removes.swap(removes_);
      }
      for (Stream* st : adds) {
        CURL* e = curl_easy_init();
        st->easy = e;
        st->headers = curl_slist_append(nullptr, "Content-Type: application/json");
        st->headers = curl_slist_append(st->headers, "Expect:");
        curl_easy_setopt(e, CURLOPT_URL, st->url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, st->headers);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, st->body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(st->body.size()));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &EtcdSide::Receive);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, st);
        curl_easy_setopt(e, CURLOPT_PRIVATE, st);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
        curl_multi_add_handle(multi_, e);
      }
      for (Stream* st : removes) {
        if (!st->easy) continue;
        curl_multi_remove_handle(multi_, st->easy);
        curl_easy_cleanup(st->easy);
        curl_slist_free_all(st->headers);
        st->easy = nullptr;
        st->ended = true;
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Stream* st = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &st);
        // A stream that ends on its own lost its watches.
        LOG(ERROR) << "etcd watch stream ended: " << curl_easy_strerror(m->data.result);
        st->tracker->Error();
        st->ended = true;
      }
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
  }

  EtcdCluster cluster_;
  const std::vector<std::string> endpoints_;
  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::deque<Stream*> adds_, removes_;
  std::vector<Stream*> active_;  // caller's thread
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

// ---- ZooKeeper ----

#ifdef COORD_WATCH_HAVE_ZOOKEEPER
class ZkSide : public Side {
 public:
  explicit ZkSide(const std::string& dir) : dir_(dir) {
    zoo_set_debug_level(ZOO_LOG_LEVEL_ERROR);
    // The members' JVMs take the buffer limit from the environment.
    setenv("JAVA_TOOL_OPTIONS",
           ("-Djute.maxbuffer=" + std::to_string(FLAGS_zk_jute_maxbuffer)).c_str(), 1);
    ensemble_ = std::make_unique<ZkEnsemble>(dir_, 1024);
    unsetenv("JAVA_TOOL_OPTIONS");
    for (int i = 0; i < ZkEnsemble::kMembers; ++i) {
      hosts_ += (i ? "," : "") + ensemble_->endpoint(i);
    }
  }
  ~ZkSide() override {
    for (zhandle_t* h : handles_) zookeeper_close(h);
  }
  std::string name() const override { return "zk"; }

  // The ensemble has a leader, the writer's session is up and the ensemble
  // takes writes.
  bool WaitReady(int timeout_secs) {
    const auto end = Clock::now() + std::chrono::seconds(timeout_secs);
    if (ensemble_->WaitForLeader(timeout_secs) < 0 || !Open(1, timeout_secs)) return false;
    while (Clock::now() < end) {
      const int rc = zoo_create(handles_[0], kRoot, "", 0, &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
      if (rc == ZOK || rc == ZNODEEXISTS) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  bool Watch(const std::string& key, int n, int sessions, Tracker* t, std::string* error) override {
    if (!Open(sessions + 1, 60)) {
      *error = "ZooKeeper sessions did not connect";
      return false;
    }
    for (int i = 0; i < n; ++i) {
      auto* w = new Watcher{handles_[1 + i % sessions], i, t, std::string(kRoot) + "/" + key};
      watchers_.push_back(w);
      if (!Arm(w)) {
        *error = "zoo_awget refused watcher " + std::to_string(i);
        return false;
      }
    }
    return true;
  }

  void Unwatch() override {
    // A watch left on the server fires once more at most, into a watcher
    // that no longer re-arms; the watchers stay allocated for it.
    for (Watcher* w : watchers_) w->active = false;
    watchers_.clear();
  }

  bool Write(const std::string& key, const std::string& value) override {
    const std::string path = std::string(kRoot) + "/" + key;
    int rc = zoo_set(handles_[0], path.c_str(), value.data(), static_cast<int>(value.size()), -1);
    if (rc == ZNONODE) {
      rc = zoo_create(handles_[0], path.c_str(), value.data(), static_cast<int>(value.size()),
                      &ZOO_OPEN_ACL_UNSAFE, 0, nullptr, 0);
    }
    if (rc != ZOK) LOG(ERROR) << "zk write " << path << ": " << zerror(rc);
    return rc == ZOK;
  }

  std::vector<pid_t> Pids() override { return PidsOf("QuorumPeerMain", dir_); }

 private:
  static constexpr char kRoot[] = "/coord_watch";

  struct Watcher {
    zhandle_t* h;
    int index;
    Tracker* tracker;
    std::string path;
    std::atomic<bool> active{true};
  };

  // Sessions up to `n` in all, each connected within `timeout_secs`.
  bool Open(int n, int timeout_secs) {
    while (static_cast<int>(handles_.size()) < n) {
      zhandle_t* h =
          zookeeper_init(hosts_.c_str(), &ZkSide::SessionEvent, 30000, nullptr, nullptr, 0);
      if (!h) return false;
      handles_.push_back(h);
    }
    const auto end = Clock::now() + std::chrono::seconds(timeout_secs);
    for (zhandle_t* h : handles_) {
      while (zoo_state(h) != ZOO_CONNECTED_STATE) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }

  static void SessionEvent(zhandle_t*, int, int, const char*, void*) {}
  static bool Arm(Watcher* w) {
    return zoo_awget(w->h, w->path.c_str(), &ZkSide::Fired, w, &ZkSide::Got, w) == ZOK;
  }
  static void Fired(zhandle_t*, int type, int, const char*, void* ctx) {
    auto* w = static_cast<Watcher*>(ctx);
    if (type != ZOO_CHANGED_EVENT || !w->active) return;
    if (!Arm(w)) w->tracker->Error();
  }
  static void Got(int rc, const char* value, int len, const Stat*, const void* data) {
    auto* w = static_cast<Watcher*>(const_cast<void*>(data));
    if (rc != ZOK) {
      w->tracker->Error();
      return;
    }
    if (w->active) w->tracker->Notified(w->index, TagOf(value, std::max(len, 0)));
  }

  const std::string dir_;
  std::unique_ptr<ZkEnsemble> ensemble_;
  std::string hosts_;
  std::vector<zhandle_t*> handles_;  // [0]: the writer
  std::vector<Watcher*> watchers_;
};
#endif

// ---- the rows ----

int64_t RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

std::string RssText(const std::vector<pid_t>& pids) {
  std::string out;
  for (pid_t p : pids) {
    const int64_t kb = RssKb(p);
    out += (out.empty() ? "" : " ") + (kb < 0 ? std::string("gone") : std::to_string(kb / 1024));
  }
  return out + " MiB";
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

struct TurnResult {
  std::vector<double> first_ms, last_ms;
  int64_t delivered = 0;
  int64_t lost = 0;
  double busy_ms = 0;  // sum over writes of invoke to last delivery
  int failed_writes = 0;
  double rate() const { return busy_ms > 0 ? delivered * 1000.0 / busy_ms : 0; }
};

struct SideRow {
  Side* side = nullptr;
  Tracker* tracker = nullptr;  // never freed: late deliveries still reach it
  bool ready = false;
  int64_t next_tag = 1;
  std::vector<TurnResult> turns;
};

// One write and its deliveries; false when some watcher did not see it.
bool TimedWrite(SideRow* s, const std::string& key, int size, int watchers, TurnResult* out) {
  const int64_t tag = s->next_tag++;
  const std::string value = MakeValue(tag, size);
  s->tracker->Begin(tag);
  if (!s->side->Write(key, value)) {
    ++out->failed_writes;
    return false;
  }
  const auto r = s->tracker->Wait(FLAGS_notify_timeout_secs);
  if (!r.all) {
    out->lost += watchers - r.delivered;
    return false;
  }
  out->delivered += r.delivered;
  out->first_ms.push_back(r.first_ms);
  out->last_ms.push_back(r.last_ms);
  out->busy_ms += r.last_ms;
  return true;
}

// Returns false when a side showed a fault (lost or duplicated deliveries).
bool RunRow(std::vector<Side*>& sides, int watchers, int size, const std::string& tag) {
  const int sessions = std::min(watchers, std::max(1, FLAGS_max_sessions));
  const std::string label =
      std::to_string(size / 1024) + " KiB, " + std::to_string(watchers) + " watchers";
  const std::string key =
      "watch_" + tag + "_" + std::to_string(size) + "_" + std::to_string(watchers);
  std::vector<SideRow> rows(sides.size());
  for (size_t b = 0; b < sides.size(); ++b) {
    SideRow& s = rows[b];
    s.side = sides[b];
    s.tracker = new Tracker(watchers);
    std::string error;
    if (!s.side->Write(key, MakeValue(0, size))) {
      std::printf("%-26s %-5s could not create the key; left out\n", label.c_str(),
                  s.side->name().c_str());
      continue;
    }
    if (!s.side->Watch(key, watchers, sessions, s.tracker, &error)) {
      std::printf("%-26s %-5s watchers not set up (%s); left out\n", label.c_str(),
                  s.side->name().c_str(), error.c_str());
      s.side->Unwatch();
      continue;
    }
    // A warm-up write, untimed: every watcher armed.
    TurnResult warm;
    if (!TimedWrite(&s, key, size, watchers, &warm)) {
      std::printf("%-26s %-5s warm-up write reached %lld of %d watchers; left out\n", label.c_str(),
                  s.side->name().c_str(), static_cast<long long>(warm.delivered), watchers);
      s.side->Unwatch();
      continue;
    }
    s.ready = true;
  }
  const auto row_end = Clock::now() + std::chrono::seconds(FLAGS_row_budget_secs);
  for (int t = 0; t < FLAGS_pairs && Clock::now() < row_end; ++t) {
    for (auto& s : rows) {
      if (!s.ready) continue;
      TurnResult turn;
      for (int w = 0; w < FLAGS_writes && Clock::now() < row_end; ++w) {
        TimedWrite(&s, key, size, watchers, &turn);
      }
      s.turns.push_back(std::move(turn));
    }
  }
  bool sound = true;
  std::vector<double> medians_last(rows.size()), rates(rows.size());
  for (size_t b = 0; b < rows.size(); ++b) {
    SideRow& s = rows[b];
    if (!s.ready) continue;
    std::vector<double> first, last, rate;
    int64_t lost = 0, failed = 0;
    for (const auto& t : s.turns) {
      first.insert(first.end(), t.first_ms.begin(), t.first_ms.end());
      last.insert(last.end(), t.last_ms.begin(), t.last_ms.end());
      rate.push_back(t.rate());
      lost += t.lost;
      failed += t.failed_writes;
    }
    medians_last[b] = Percentile(last, 0.5);
    rates[b] = Median(rate);
    const std::string faults = s.tracker->Faults();
    std::printf("%-26s %-5s %9.1f %9.1f %9.1f %9.1f %10.0f %5lld %5lld  %s%s%s\n", label.c_str(),
                s.side->name().c_str(), Percentile(first, 0.5), Percentile(first, 0.99),
                Percentile(last, 0.5), Percentile(last, 0.99), rates[b],
                static_cast<long long>(lost), static_cast<long long>(failed),
                RssText(s.side->Pids()).c_str(), faults.empty() ? "" : "; ", faults.c_str());
    if (lost > 0 || s.tracker->duplicates() > 0) sound = false;
    s.side->Unwatch();
  }
  // Per-turn ratios, ours against each peer.
  if (!rows.empty() && rows[0].ready && rows[0].side->name() == "ours") {
    for (size_t b = 1; b < rows.size(); ++b) {
      if (!rows[b].ready) continue;
      std::vector<double> lat, rate;
      const size_t n = std::min(rows[0].turns.size(), rows[b].turns.size());
      for (size_t i = 0; i < n; ++i) {
        const auto& a = rows[0].turns[i];
        const auto& p = rows[b].turns[i];
        const double pa = Percentile(a.last_ms, 0.5), pp = Percentile(p.last_ms, 0.5);
        if (pp > 0 && pa > 0) lat.push_back(pa / pp);
        if (p.rate() > 0) rate.push_back(a.rate() / p.rate());
      }
      if (lat.empty() || rate.empty()) continue;
      std::printf(
          "%-26s ours/%-4s last-notified p50 ratio %.3f [%.3f-%.3f] (lower is faster); "
          "notifications/s ratio %.3f [%.3f-%.3f] (higher is better) x%zu\n",
          label.c_str(), rows[b].side->name().c_str(), Median(lat),
          *std::min_element(lat.begin(), lat.end()), *std::max_element(lat.begin(), lat.end()),
          Median(rate), *std::min_element(rate.begin(), rate.end()),
          *std::max_element(rate.begin(), rate.end()), n);
    }
  }
  std::fflush(stdout);
  return sound;
}

// What a run starts; stopped at the end of main(), ours first. Our
// clients are let go of, not destroyed: their threads may still call back.
struct Clusters {
  std::unique_ptr<storage::TempDir> dir;  // the peers' data and logs
  std::unique_ptr<EtcdSide> etcd;
#ifdef COORD_WATCH_HAVE_ZOOKEEPER
  std::unique_ptr<ZkSide> zk;
#endif
  std::unique_ptr<qa::TolvaneRig> rig;
  OursSide* ours = nullptr;

  void Shutdown() {
    rig.reset();
#ifdef COORD_WATCH_HAVE_ZOOKEEPER
    zk.reset();
#endif
    etcd.reset();
    dir.reset();
  }
};

int Main(const std::string& self_dir, Clusters* clusters) {
  if (!FLAGS_run) {
    std::printf(
        "coord_watch: --run starts a 3-node cluster of ours, 3 etcd members and 3 "
        "ZooKeeper members\n");
    return 0;
  }
  FLAGS_pairs = std::max(3, FLAGS_pairs);
  const std::string sides_text = "," + FLAGS_sides + ",";
  auto wanted = [&](const char* s) {
    return sides_text.find(std::string(",") + s + ",") != std::string::npos;
  };
  UseRigSources(self_dir);
  clusters->dir = std::make_unique<storage::TempDir>();
  const std::string dir = clusters->dir->path();
  std::vector<Side*> sides;
  auto& rig = clusters->rig;
  if (wanted("ours")) {
    qa::RigOptions options;
    options.restart_time_ms = FLAGS_restart_time_ms;
    options.network_rtt_ms = FLAGS_network_rtt_ms;
    rig = std::make_unique<qa::TolvaneRig>(options);
    std::string error;
    if (!rig->StartCluster(&error)) {
      std::printf("coord_watch: our cluster did not form: %s\n", error.c_str());
      return 1;
    }
    PointClientsAtRig(*rig);
    FLAGS_tolvane_client_disable_cache_watch = FLAGS_ours_watch_per_watcher;
    clusters->ours = new OursSide(rig.get());
    if (!clusters->ours->Open(1, &error)) {
      std::printf("coord_watch: ours: %s\n", error.c_str());
      return 1;
    }
    sides.push_back(clusters->ours);
  }
  if (wanted("etcd")) {
    if (!std::filesystem::exists(EtcdCluster::kEtcd)) {
      std::printf("coord_watch: etcd missing (Debian package etcd-server); left out\n");
    } else {
      std::filesystem::create_directories(dir + "/etcd");
      clusters->etcd = std::make_unique<EtcdSide>(dir + "/etcd");
      if (!clusters->etcd->WaitHealthy(60)) {
        std::printf("coord_watch: etcd did not come up\n");
        return 1;
      }
      sides.push_back(clusters->etcd.get());
    }
  }
#ifdef COORD_WATCH_HAVE_ZOOKEEPER
  if (wanted("zk")) {
    if (const std::string missing = ZkEnsemble::Missing(); !missing.empty()) {
      std::printf("coord_watch: %s missing; ZooKeeper left out\n", missing.c_str());
    } else {
      clusters->zk = std::make_unique<ZkSide>(dir + "/zk");
      if (!clusters->zk->WaitReady(120)) {
        std::printf("coord_watch: ZooKeeper did not come up\n");
        return 1;
      }
      sides.push_back(clusters->zk.get());
    }
  }
#else
  if (wanted("zk"))
    std::printf("zk: built without ZooKeeper's C client (libzookeeper-mt-dev); left out\n");
#endif
  if (sides.empty()) return 1;
  std::printf(
      "ours: 3-node cluster (TolvaneRig, %lld ms lease), %s; etcd 3 members, one /v3/watch stream "
      "of the JSON gateway per watcher; zk 3 members (forceSync, jute.maxbuffer %lld), one-shot "
      "data watch re-armed by a get that reads the value\n",
      static_cast<long long>(rig ? rig->lease_ms() : 0),
      FLAGS_ours_watch_per_watcher ? "a server watch per watcher"
                                   : "a session's watchers share one server watch",
      static_cast<long long>(FLAGS_zk_jute_maxbuffer));
  std::printf(
      "watchers over min(W, %d) sessions (ours, zk) or one stream each (etcd); the writer "
      "on a session (connection) of its own\n",
      std::max(1, FLAGS_max_sessions));
  std::printf(
      "turns A B C x%d, %d timed writes each (one warm-up per row); times from the "
      "write's invoke, ms\n",
      FLAGS_pairs, FLAGS_writes);
  std::printf("%-26s %-5s %9s %9s %9s %9s %10s %5s %5s  %s\n", "row", "side", "first p50",
              "first p99", "last p50", "last p99", "notif/s", "lost", "wfail", "server RSS");
  const std::string tag = std::to_string(getpid());
  bool sound = true;
  for (int size : SplitInts(FLAGS_sizes)) {
    for (int watchers : SplitInts(FLAGS_watchers)) {
      sound = RunRow(sides, watchers, size, tag) && sound;
    }
  }
  if (rig) {
    int periods = 0;
    const std::string overlap = rig->CheckNoTwoMasters(&periods);
    if (!overlap.empty()) {
      std::printf("coord_watch: two masters at once: %s\n", overlap.c_str());
      sound = false;
    }
    for (int n = 1; n <= rig->num_nodes(); ++n) {
      if (!rig->Running(n)) {
        std::printf("coord_watch: node %d ended during the run; logs:\n%s\n", n,
                    rig->Logs(1500).c_str());
        sound = false;
      }
    }
  }
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  const std::string self = velantra::bench::InitCoordBench(&argc, &argv);
  // Many sessions in one process; none killed by a slow write.
  FLAGS_tolvane_client_disable_crash_signal = true;
  FLAGS_tolvane_client_disable_hung_ops = true;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  velantra::bench::Clusters clusters;
  const int rc = velantra::bench::Main(self, &clusters);
  velantra::bench::ShutDownAndExit(&clusters, rc);
}
