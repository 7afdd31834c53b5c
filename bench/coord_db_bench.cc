// Coordination database: Update and Lookup rates at 10^3 to 10^5 keys (with
// every consistency check on, over a log whose store completes at once), the
// cost of doubling the shard vector, the longest runner turn of a checkpoint
// (the pause updates can see), and resident memory per key at 10^6 keys of
// 100-byte values.
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {
namespace {

using storage::WriteAheadLog;

// Keeps nothing and completes every batch at once.
class NullRecordStore : public WriteAheadLog::RecordStore {
 public:
  void Queue(const std::shared_ptr<const WriteAheadLog::OpDeque>& ops,
             std::function<void()> done) override {
    done();
  }
};

// A serial runner driven by the benchmark thread; it times every closure.
class TimedRunner : public thread::ClosureRunner {
 public:
  TimedRunner() : ClosureRunner("bench") {}
  using ClosureRunner::Add;
  using ClosureRunner::AddUnique;
  void Add(std::function<void()> closure) override { AddUnique(std::move(closure)); }
  void AddUnique(folly::Function<void()> closure) override { ready_.push_back(std::move(closure)); }
  int64_t AddUnique(folly::Function<void()> closure, int) override {
    ready_.push_back(std::move(closure));
    return 0;
  }
  std::pair<int32_t, bool> MaxConcurrency() const override { return {1, false}; }

  // Runs everything queued; returns the longest closure in microseconds.
  double RunAll() {
    double longest = 0;
    while (!ready_.empty()) {
      auto c = std::move(ready_.front());
      ready_.pop_front();
      const auto start = std::chrono::steady_clock::now();
      c();
      const double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
      longest = std::max(longest, us);
    }
    return longest;
  }

 private:
  std::deque<folly::Function<void()>> ready_;
};

struct Bench {
  Bench() {
    runner = std::make_shared<TimedRunner>();
    wal = std::make_shared<WriteAheadLog>(std::make_shared<NullRecordStore>(),
                                          WriteAheadLog::Params());
    db = std::make_shared<Db>(nullptr, runner, wal, nullptr);
    runner->RunAll();
  }
  ~Bench() {
    db.reset();
    runner->RunAll();
  }
  void Put(int64_t i, const std::string& data) {
    const std::string name = "key" + std::to_string(i);
    DbValue v;
    v.mutable_key_record()->set_key(name);
    v.mutable_key_record()->set_version(0);
    v.mutable_key_record()->set_value(data);
    db->Update({{DbUtils::GetDbKeyForKeyRecord(name), std::make_shared<const DbValue>(v)}}, {},
               nullptr);
  }
  void Fill(int64_t n, const std::string& data) {
    for (int64_t i = 0; i < n; ++i) Put(i, data);
    runner->RunAll();
  }

  std::shared_ptr<TimedRunner> runner;
  std::shared_ptr<WriteAheadLog> wal;
  std::shared_ptr<Db> db;
};

struct ThresholdSaver {
  ThresholdSaver() : count(FLAGS_delta_record_count_threshold) {
    FLAGS_delta_record_count_threshold = 1 << 30;  // no checkpoints unless asked
  }
  ~ThresholdSaver() { FLAGS_delta_record_count_threshold = count; }
  int32_t count;
};

void BM_Update(benchmark::State& state) {
  ThresholdSaver saver;
  Bench b;
  const std::string data(100, 'v');
  const int64_t n = state.range(0);
  b.Fill(n, data);
  int64_t i = 0;
  for (auto _ : state) {
    b.Put(i++ % n, data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Update)->Arg(1000)->Arg(100000);

void BM_Lookup(benchmark::State& state) {
  ThresholdSaver saver;
  Bench b;
  const int64_t n = state.range(0);
  b.Fill(n, std::string(100, 'v'));
  std::vector<std::string> keys;
  for (int64_t i = 0; i < n; ++i) keys.push_back("Key:key" + std::to_string(i));
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b.db->Lookup(keys[i++ % n]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->Arg(1000)->Arg(100000);

// Doubling the shard vector of a database of n keys (then halving it back,
// untimed).
void BM_ReorganizeShards(benchmark::State& state) {
  ThresholdSaver saver;
  Bench b;
  b.Fill(state.range(0), std::string(100, 'v'));
  for (auto _ : state) {
    const int32_t s = static_cast<int32_t>(b.db->num_shards());
    b.db->ReorganizeShards(s);
    state.PauseTiming();
    b.db->ReorganizeShards(-s);
    state.ResumeTiming();
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReorganizeShards)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One whole checkpoint of n keys: its time, and the longest runner turn.
void BM_Checkpoint(benchmark::State& state) {
  ThresholdSaver saver;
  Bench b;
  b.Fill(state.range(0), std::string(100, 'v'));
  double longest_us = 0;
  for (auto _ : state) {
    FLAGS_delta_record_count_threshold = 0;
    b.Put(0, std::string(100, 'w'));
    FLAGS_delta_record_count_threshold = 1 << 30;
    longest_us = std::max(longest_us, b.runner->RunAll());
  }
  state.counters["pause_us"] = longest_us;
  state.counters["shards"] = static_cast<double>(b.db->num_shards());
}
BENCHMARK(BM_Checkpoint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

int64_t RssBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_ResidentBytesPerKey(benchmark::State& state) {
  ThresholdSaver saver;
  const int64_t n = state.range(0);
  for (auto _ : state) {
    const int64_t before = RssBytes();
    Bench b;
    b.Fill(n, std::string(100, 'v'));
    state.counters["rss_bytes_per_key"] = static_cast<double>(RssBytes() - before) / n;
  }
}
BENCHMARK(BM_ResidentBytesPerKey)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velantra::tolvane::server
