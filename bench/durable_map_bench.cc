// Durable sharded hash map on its write-ahead log and file store: updates
// per second and latency to acknowledgement at 256 B, 4 KiB and 1 MiB
// values (one at a time and 32 in flight), and checkpoint time and pause at
// 10^3 to 10^5 entries (--durable_map_bench_max_entries).
//
// Runs in --durable_map_bench_dir (default: the current directory); tmpfs
// figures mean nothing, so the file system is printed first.
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <sys/statfs.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "open_util/base/walltime.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "util/storage/durable_sharded_hash_map.h"

// Every row of both tables builds its own TempDir and Rig under this directory, so no row starts
// with another row's log or files.
DEFINE_string(durable_map_bench_dir, ".", "Where the benchmark files go.");
// Workers look at the deadline only before they issue an update, so a row can overrun it by the
// updates still in flight. The default 1.5 gives a deadline 1500000 us after the start.
DEFINE_double(durable_map_bench_secs, 1.5, "Seconds per update measurement at most.");
// Whichever of this count and the time limit is reached first ends a row. The 1 MiB rows lower it
// to 300 at most.
DEFINE_int32(durable_map_bench_max_updates, 3000, "Updates per measurement at most.");
// Table sizes grow tenfold from 1000 up to this limit. A value of 50000 therefore measures 1000
// and 10000 only, and a value below 1000 prints no rows.
DEFINE_int64(durable_map_bench_max_entries, 100000, "Largest table for checkpoints.");

namespace velantra::storage {
namespace {

using Value = ZeroCopyBuffer::PtrConst;
using Map = DurableShardedHashMap<int64_t, Value>;

// Translates the type number that statfs reports. A failed call gives "unknown" and a number not
// listed here gives "other", so the two cases stay distinguishable in the output.
std::string FileSystemName(const std::string& dir) {
  struct statfs st;
  if (statfs(dir.c_str(), &st) != 0) return "unknown";
  switch (static_cast<uint64_t>(st.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794c7630: return "overlayfs";
    default: return "other";
  }
}

// Builds the stack from the bottom up, because each layer takes the one before it as an argument:
// disk worker, file store, log, then map.
struct Rig {
  explicit Rig(const std::string& dir) {
    ed = std::make_shared<thread::EventDriver>(4, "bench_ed");
    disk = std::make_shared<thread::EventDriver>(1, "bench_disk");
    WALFilesystem::Params p;
    p.disk_worker = disk;
    store = std::make_shared<WALFilesystem>(dir, p);
    wal = std::make_shared<WriteAheadLog>(store, WriteAheadLog::Params());
    // The two value conversions return the buffer pointer unchanged, as Value already is a buffer
    // pointer, so the figures contain no encoding work for values.
    map = std::make_unique<Map>(
        ed, wal, true, DurableMapInt64Serializer, DurableMapInt64DeSerializer,
        [](const Value& v) { return v; }, [](const ZeroCopyBuffer::PtrConst& b) { return b; },
        100);
  }
  // Lets go of the layers from the top down, the reverse of construction. The event drivers are
  // declared first among the members, so the Rig still holds them during these resets and drops
  // them last.
  ~Rig() {
    map.reset();
    wal.reset();
    store.reset();
  }
  std::shared_ptr<thread::EventDriver> ed, disk;
  std::shared_ptr<WALFilesystem> store;
  std::shared_ptr<WriteAheadLog> wal;
  std::unique_ptr<Map> map;
};

// Takes its samples by value, so sorting does not disturb the caller's vector. The index is q
// times the size, rounded down: 10 samples at 0.99 give 9.9 and so element 9, the largest. The
// clamp keeps q = 1 inside the vector, and no samples give 0.
int64_t Percentile(std::vector<int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min<size_t>(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

void UpdateTable() {
  printf("%-9s %-9s %12s %10s %10s %10s\n", "value", "in_flight", "updates/s", "MB/s",
         "p50_us", "p99_us");
  for (const int64_t size : {int64_t{256}, int64_t{4096}, int64_t{1} << 20}) {
    for (const int in_flight : {1, 32}) {
      TempDir dir(FLAGS_durable_map_bench_dir);
      // Declared after dir, so it is destroyed first and the directory object outlives the store
      // that writes into it.
      Rig rig(dir.path());
      const Value value = ZeroCopyBuffer::FromString(std::string(size, 'v'));
      const int max_updates =
          size >= (1 << 20) ? std::min(FLAGS_durable_map_bench_max_updates, 300)
                            : FLAGS_durable_map_bench_max_updates;
      std::mutex mu;
      std::vector<int64_t> latencies;
      // One ticket counter for all workers, so the limit applies to the row and not to each
      // thread. Every worker that stops on the limit draws one ticket too many, which is why the
      // rate is computed from latencies.size().
      std::atomic<int> issued{0};
      const int64_t start = WallTime::NowUsecs();
      const int64_t deadline = start + static_cast<int64_t>(FLAGS_durable_map_bench_secs * 1e6);
      // Closed loop: in_flight workers, each waiting for its own update.
      std::vector<std::thread> workers;
      for (int w = 0; w < in_flight; ++w) {
        // w is captured by value because the loop variable changes while the threads run.
        workers.emplace_back([&, w] {
          for (;;) {
            const int n = issued++;
            if (n >= max_updates || WallTime::NowUsecs() > deadline) return;
            const int64_t t0 = WallTime::NowUsecs();
            std::promise<void> done;
            // 7919 shares no factor with 1000, so 1000 consecutive tickets of a single worker
            // touch each key once: with w = 0, tickets 0, 1 and 2 give keys 0, 919 and 838. The
            // table never holds more than 1000 entries.
            rig.map->Update((n * 7919 + w) % 1000, value, [&] { done.set_value(); });
            // The callback refers to the promise on this stack frame, so the worker has to stay
            // here until the acknowledgement arrives.
            done.get_future().wait();
            std::lock_guard<std::mutex> l(mu);
            latencies.push_back(WallTime::NowUsecs() - t0);
          }
        });
      }
      // After the joins no thread writes latencies any more, so the code below reads it without
      // the mutex.
      for (auto& t : workers) t.join();
      const double secs = (WallTime::NowUsecs() - start) / 1e6;
      const double rate = latencies.size() / secs;
      // MB are decimal: 100 updates per second of 1 MiB print as 104.9.
      printf("%-9ld %-9d %12.0f %10.1f %10ld %10ld\n", static_cast<long>(size), in_flight, rate,
             rate * size / 1e6, static_cast<long>(Percentile(latencies, 0.5)),
             static_cast<long>(Percentile(latencies, 0.99)));
    }
  }
}

// pause_us is the time the StartCheckpoint call itself takes, while checkpoint_ms runs from the
// same start until the finalized count moves.
void CheckpointTable() {
  printf("\n%-10s %8s %14s %12s\n", "entries", "shards", "checkpoint_ms", "pause_us");
  for (int64_t n = 1000; n <= FLAGS_durable_map_bench_max_entries; n *= 10) {
    TempDir dir(FLAGS_durable_map_bench_dir);
    Rig rig(dir.path());
    const Value value = ZeroCopyBuffer::FromString(std::string(256, 'c'));
    // Fill with 256 in flight so filling does not dominate.
    std::atomic<int64_t> pending{0};
    std::promise<void> filled;
    std::atomic<int64_t> done_count{0};
    for (int64_t k = 0; k < n; ++k) {
      while (pending.load() > 256) std::this_thread::yield();
      // Counted before Update, since the callback that decrements it may run before Update
      // returns.
      ++pending;
      rig.map->Update(k, value, [&] {
        --pending;
        // The atomic increment hands each callback a different number, so exactly one sees n. A
        // second set_value on the promise would throw.
        if (++done_count == n) filled.set_value();
      });
    }
    filled.get_future().wait();
    // Let any checkpoint the fill started finish, finalization included.
    while (rig.map->num_active_checkpoints() != 0) usleep(100);
    std::promise<void> quiet;
    rig.wal->InvokeCallbackAfterPersistence([&] { quiet.set_value(); });
    quiet.get_future().wait();
    // Read before StartCheckpoint, so that even a checkpoint finalized at once is seen as a change
    // by the polling loop below.
    const int64_t finalized = rig.map->num_checkpoints_finalized();
    const int64_t t0 = WallTime::NowUsecs();
    // CHECK evaluates its argument in every build type, so the call with its side effect can stand
    // inside it.
    CHECK(rig.map->StartCheckpoint());
    const int64_t pause = WallTime::NowUsecs() - t0;
    while (rig.map->num_checkpoints_finalized() == finalized) usleep(100);
    const double ms = (WallTime::NowUsecs() - t0) / 1e3;
    int64_t shards;
    {
      // The inner block limits the lock's lifetime to this one read.
      auto [lock, table] = rig.map->LockedShardedHashMap();
      shards = table->num_shards();
    }
    printf("%-10ld %8ld %14.1f %12ld\n", static_cast<long>(n), static_cast<long>(shards), ms,
           static_cast<long>(pause));
  }
}

}  // namespace
}  // namespace velantra::storage

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  // Assigned after flag parsing, so it overrides a level given on the command line. Level 1 leaves
  // out INFO messages.
  FLAGS_minloglevel = 1;
  using namespace velantra::storage;
  printf("file system of %s: %s%s\n", FLAGS_durable_map_bench_dir.c_str(),
         FileSystemName(FLAGS_durable_map_bench_dir).c_str(),
         FileSystemName(FLAGS_durable_map_bench_dir) == "tmpfs" ? " (tmpfs figures mean nothing)"
                                                                 : "");
  UpdateTable();
  CheckpointTable();
  return 0;
}
