// The coordination client against the fake master served over SunRPC on
// 127.0.0.1: LookupKey and UpdateKey calls per second with p50/p99 latency
// at 100 B, 64 KiB and 5 MiB values; the latency from an update to the last
// of 1, 100 or 1000 watchers of the key hearing it, with the local watch
// sharing on and off; and session set-up time. Side by side (A B A B): the
// fan-out to 100 watchers with the sharing on against off.
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "configs/node_config.pb.h"
#include "open_util/net/ip6_address.h"
#include "latch.h"
#include "paired.h"
#include "tolvane/base/testing/fake_tolvane_server_loopback.h"
#include "tolvane/client/client.h"

DECLARE_bool(tolvane_stub_use_grpc);
DECLARE_bool(tolvane_client_disable_hung_ops);

namespace velantra::bench {
namespace {

using tolvane::ErrorProto;
using tolvane::client::Client;
using tolvane::client::ClientInterface;
using Clock = std::chrono::steady_clock;

// The fake master on a loopback port, for the whole run.
class Master {
 public:
  static Master& Get() {
    static Master* master = new Master();
    return *master;
  }
  uint16_t port() const { return server_->port(); }

 private:
  Master() {
    // The client's set-up notes (no TLS credentials here) would drown the table.
    FLAGS_minloglevel = 3;
    FLAGS_tolvane_stub_use_grpc = false;
    // Several clients in one process, none killed by a slow run.
    FLAGS_tolvane_client_disable_crash_signal = true;
    FLAGS_tolvane_client_disable_hung_ops = true;
    tolvane::testing::FakeTolvaneServerOptions options;
    options.record_requests = false;
    server_ = std::make_unique<tolvane::testing::LoopbackFakeTolvaneServer>(options);
  }

  std::unique_ptr<tolvane::testing::LoopbackFakeTolvaneServer> server_;
};


// A client of the fake master with an established session.
std::shared_ptr<Client> MakeClient() {
  ClientInterface::Params params;
  auto node = std::make_shared<configs::NodeConfigProto>();
  node->set_tolvane_port(Master::Get().port());
  params.node_config_proto = node;
  params.server_ip = std::make_shared<net::Ip6Address>("127.0.0.1");
  params.check_cluster_config_membership = false;
  auto latch = std::make_shared<Latch>();
  latch->Reset(1);
  params.session_established_cb = [latch](int64_t) { latch->Signal(); };
  auto client = std::make_shared<Client>(params, false);
  client->Start();
  if (!latch->Wait()) return nullptr;
  return client;
}

ClientInterface::Value Bytes(size_t n, char c) {
  auto b = std::make_shared<ZeroCopyBuffer>(0);
  b->Append(std::string(n, c));
  return b;
}

// p50 and p99 of the call latencies, in microseconds.
void ReportLatencies(benchmark::State& state, std::vector<double> usecs) {
  if (usecs.empty()) return;
  std::sort(usecs.begin(), usecs.end());
  state.counters["p50_us"] = usecs[usecs.size() / 2];
  state.counters["p99_us"] = usecs[std::min(usecs.size() - 1, usecs.size() * 99 / 100)];
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::shared_ptr<Client>& SharedClient() {
  static std::shared_ptr<Client> client = MakeClient();
  return client;
}

ErrorProto::Type Update(Client* client, const std::string& key, ClientInterface::Value v, int64_t expected) {
  Latch latch;
  latch.Reset(1);
  ErrorProto::Type result = ErrorProto::kTimeout;
  client->UpdateKeyInl(
      key, std::move(v), expected,
      [&](ErrorProto::Type e) {
        result = e;
        latch.Signal();
      },
      ClientInterface::kPlainCAS);
  latch.Wait();
  return result;
}

void BM_UpdateKey(benchmark::State& state) {
  auto client = SharedClient();
  if (!client) return state.SkipWithError("no session");
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string key = "update_" + std::to_string(size);
  auto value = Bytes(size, 'u');
  // Each update moves the key one version on.
  int64_t version = -1;
  if (Update(client.get(), key, value, -1) != ErrorProto::kNoError) {
    // Left from an earlier run of this case: start from its version.
    Latch latch;
    latch.Reset(1);
    client->LookupKey(key, [&](ErrorProto::Type, ClientInterface::Value, int64_t v) {
      version = v;
      latch.Signal();
    });
    latch.Wait();
  } else {
    version = 0;
  }
  std::vector<double> usecs;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (Update(client.get(), key, value, version) != ErrorProto::kNoError) {
      return state.SkipWithError("update failed");
    }
    usecs.push_back(Since(start));
    ++version;
  }
  ReportLatencies(state, std::move(usecs));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_UpdateKey)->Arg(100)->Arg(64 << 10)->Arg(5 << 20)->UseRealTime();

void BM_LookupKey(benchmark::State& state) {
  auto client = SharedClient();
  if (!client) return state.SkipWithError("no session");
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string key = "lookup_" + std::to_string(size);
  Update(client.get(), key, Bytes(size, 'l'), -1);
  std::vector<double> usecs;
  for (auto _ : state) {
    Latch latch;
    latch.Reset(1);
    size_t got = 0;
    const auto start = Clock::now();
    client->LookupKey(key, [&](ErrorProto::Type, ClientInterface::Value v, int64_t) {
      got = v ? v->size() : 0;
      latch.Signal();
    });
    latch.Wait();
    usecs.push_back(Since(start));
    if (got != size) return state.SkipWithError("short value");
  }
  ReportLatencies(state, std::move(usecs));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_LookupKey)->Arg(100)->Arg(64 << 10)->Arg(5 << 20)->UseRealTime();

// `watchers` local watchers of one key on a client of its own, with the
// sharing of one server watch on or off.
class WatchedKey {
 public:
  WatchedKey(int watchers, bool dedup) : key_("watch_" + std::to_string(NextKeyNumber())) {
    gflags::FlagSaver saver;
    FLAGS_tolvane_client_disable_cache_watch = !dedup;
    client_ = MakeClient();
    if (!client_) return;
    Update(client_.get(), key_, Bytes(8, 'w'), -1);
    Latch first;
    first.Reset(watchers);
    auto* latch = &latch_;
    initial_.store(&first);
    for (int i = 0; i < watchers; ++i) {
      client_->WatchKey(
          key_, -1,
          [this, latch](ClientInterface::Value, int64_t version) {
            if (version > version_.load()) {
              latch->Signal();
            } else if (Latch* initial = initial_.load()) {
              initial->Signal();
            }
          },
          true);
    }
    ok_ = first.Wait();
    initial_.store(nullptr);
    watchers_ = watchers;
  }
  bool ok() const { return client_ && ok_; }

  // One update, until every watcher heard it.
  bool Round() {
    latch_.Reset(watchers_);
    const int64_t expected = version_.load();
    if (Update(client_.get(), key_, Bytes(8, 'w'), expected) != ErrorProto::kNoError) return false;
    const bool heard = latch_.Wait();
    version_.store(expected + 1);
    return heard;
  }

 private:
  std::string key_;
  std::shared_ptr<Client> client_;
  static int64_t NextKeyNumber() {
    static std::atomic<int64_t> next{0};
    return next++;
  }

  Latch latch_;
  std::atomic<Latch*> initial_{nullptr};
  // Versions above it are new to the watchers.
  std::atomic<int64_t> version_{0};
  int watchers_ = 0;
  bool ok_ = false;
};

void BM_WatchLatency(benchmark::State& state) {
  WatchedKey watched(static_cast<int>(state.range(0)), state.range(1) != 0);
  if (!watched.ok()) return state.SkipWithError("watch set-up failed");
  std::vector<double> usecs;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!watched.Round()) return state.SkipWithError("a watcher missed the update");
    usecs.push_back(Since(start));
  }
  ReportLatencies(state, std::move(usecs));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WatchLatency)
    ->ArgNames({"watchers", "dedup"})
    ->ArgsProduct({{1, 100, 1000}, {1, 0}})
    ->UseRealTime();

void BM_SessionSetUp(benchmark::State& state) {
  std::vector<double> usecs;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto client = MakeClient();
    if (!client) return state.SkipWithError("no session");
    usecs.push_back(Since(start));
    state.PauseTiming();
    client.reset();
    state.ResumeTiming();
  }
  ReportLatencies(state, std::move(usecs));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionSetUp)->UseRealTime()->Iterations(20);

// Ours: 100 watchers sharing one server watch; peer: 100 server watches.
VELANTRA_PAIRING("watch fan-out, 100 watchers: sharing on vs off", "update", [] {
  auto on = std::make_shared<WatchedKey>(100, true);
  auto off = std::make_shared<WatchedKey>(100, false);
  Side ours = [on]() -> int64_t { return on->Round() ? 1 : 0; };
  Side peer = [off]() -> int64_t { return off->Round() ? 1 : 0; };
  return std::pair<Side, Side>{ours, peer};
});

}  // namespace
}  // namespace velantra::bench

VELANTRA_PAIRED_MAIN()
