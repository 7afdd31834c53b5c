// Write-ahead log over its file store: appends per second and latency to
// durable, side by side with sqlite3 (WAL mode, synchronous=FULL, the same
// records in transactions of 100) and the device's sync rate (fio), and
// recovery throughput against dd over the same files.
//
// Runs in --wal_bench_dir (default: the current directory); tmpfs figures
// mean nothing, so the file system is printed first. Peers that are not
// installed are skipped with a message.
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "open_util/base/walltime.h"
#include "open_util/storage/storage_testing.h"

// Runs four measurements in turn and prints each as it finishes: an append table over size,
// encryption and writer count, then ratios against sqlite3, fio and dd. Append runs get a fresh
// directory through InFreshDir and reduce their latencies to an AppendResult. Each comparison
// measures both sides within one round, keeps that round's ratio and prints the median, so slow
// drift of the device touches both sides alike. Recovery instead writes one set of files up front
// and replays it in a forked child per round, which yields peak memory as well as time.
DEFINE_string(wal_bench_dir, ".", "Where the benchmark files go.");
// Counts the records of all writers of a run together, not per thread; the sqlite3 load always
// writes exactly this many rows.
DEFINE_int32(wal_bench_max_records, 2000, "Records per measurement at most.");
DEFINE_double(wal_bench_max_secs, 1.5, "Seconds per measurement at most.");
DEFINE_int32(wal_bench_recovery_mib, 1024, "MiB of deltas for the recovery measurement.");
DEFINE_int32(wal_bench_rounds, 3, "Rounds of each side-by-side comparison (A B A B ...).");

namespace velantra::storage {
namespace {

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

std::string FileSystemName(const std::string& dir) {
  struct statfs st;
  if (statfs(dir.c_str(), &st) != 0) return "unknown";
  switch (static_cast<uint64_t>(st.f_type)) {
    // ext2 and ext3 carry the same magic number, so they are reported as ext4 too.
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794c7630:
      return "overlayfs";
    // An unlisted file system is shown by its magic number in hex, so the output still identifies
    // it.
    default: {
      char buf[32];
      snprintf(buf, sizeof(buf), "0x%lx", static_cast<unsigned long>(st.f_type));
      return buf;
    }
  }
}

bool HaveProgram(const std::string& name) {
  return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Takes a copy, so the caller's order survives the sort. v must not be empty; with an even count
// the upper middle value is returned, for example 3 for {1, 2, 3, 4}.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The rate covers all writers together. The latencies run from just before AddDeltaRecord until
// the waiting thread has woken up, so they include the thread switch.
struct AppendResult {
  double records_per_sec = 0;
  int64_t p50_usecs = 0;
  int64_t p99_usecs = 0;
};

// `writers` threads each add a record and wait for it to be durable.
AppendResult MeasureAppends(const std::string& dir, int64_t size, bool encrypted, int writers) {
  WriteAheadLog::Params wp = SyncWal::NoCrash();
  if (encrypted) wp.encryption_key = kKey;
  auto store = std::make_shared<WALFilesystem>(dir);
  WriteAheadLog wal(store, wp);
  {
    std::promise<void> done;
    // The wait ends only after recovery has called back, so no append starts earlier and the
    // promise captured by reference is still alive when it is set.
    wal.InitiateRecovery([](ZeroCopyBuffer::PtrConst, bool) {}, [&](WriteAheadLog::Error) { done.set_value(); });
    done.get_future().wait();
  }
  const auto payload = ZeroCopyBuffer::FromString(std::string(size, 'p'));
  // Shared by all writers, so 64 threads split one budget of records. It counts attempts: a thread
  // that stops has taken a number without appending.
  std::atomic<int64_t> issued{0};
  std::mutex mu;
  std::vector<int64_t> latencies;
  const int64_t start = WallTime::NowUsecs();
  const int64_t deadline = start + static_cast<int64_t>(FLAGS_wal_bench_max_secs * 1e6);
  auto writer = [&] {
    std::vector<int64_t> mine;
    // The deadline is checked only before an append. One already started is waited for, so a run
    // can last slightly longer than the limit.
    while (issued.fetch_add(1) < FLAGS_wal_bench_max_records && WallTime::NowUsecs() < deadline) {
      std::promise<void> durable;
      const int64_t t0 = WallTime::NowUsecs();
      wal.AddDeltaRecord(payload, [&](WriteAheadLog::Error) { durable.set_value(); }, true);
      durable.get_future().wait();
      mine.push_back(WallTime::NowUsecs() - t0);
    }
    // Each thread collects its latencies privately and takes the lock once at its end, which keeps
    // contention on mu out of the measured appends.
    std::lock_guard<std::mutex> lock(mu);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) threads.emplace_back(writer);
  for (auto& t : threads) t.join();
  // Taken after all joins, so the rate includes starting the threads and the last outstanding
  // appends.
  const double secs = (WallTime::NowUsecs() - start) / 1e6;
  std::sort(latencies.begin(), latencies.end());
  AppendResult r;
  r.records_per_sec = latencies.size() / secs;
  r.p50_usecs = latencies[latencies.size() / 2];
  // With 2000 sorted latencies this is index 1980, and the median above is index 1000.
  r.p99_usecs = latencies[latencies.size() * 99 / 100];
  return r;
}

// Fresh directory per measurement, removed afterwards.
template <typename F>
auto InFreshDir(F f) {
  // The directory outlives the call to f, so whatever f opened inside it is destroyed before the
  // directory goes.
  TempDir dir(FLAGS_wal_bench_dir);
  return f(dir.path());
}

// sqlite3 in WAL mode with synchronous=FULL: `records` rows of `size`
// bytes in transactions of 100; records per second.
double MeasureSqlite(const std::string& dir, int64_t size, int records) {
  const std::string script = dir + "/load.sql";
  {
    std::string sql = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"
                      "CREATE TABLE r(id INTEGER PRIMARY KEY, v BLOB);\n";
    for (int i = 0; i < records; i += 100) {
      sql += "BEGIN;\n";
      // The last transaction may be short: 250 records give transactions of 100, 100 and 50.
      for (int j = i; j < std::min(records, i + 100); ++j) {
        sql += "INSERT INTO r(v) VALUES(zeroblob(" + std::to_string(size) + "));\n";
      }
      sql += "COMMIT;\n";
    }
    WriteFileOrDie(script, sql);
  }
  // The script is already written, so only the sqlite3 process is timed, including its start and
  // the creation of the table.
  const int64_t start = WallTime::NowUsecs();
  const int rc = system(("sqlite3 " + dir + "/db.sqlite < " + script + " > /dev/null").c_str());
  const double secs = (WallTime::NowUsecs() - start) / 1e6;
  CHECK_EQ(rc, 0);
  return records / secs;
}

// The device's sync rate: fio writes 4 KiB blocks with fdatasync after each.
double MeasureFioSyncsPerSec(const std::string& dir) {
  const std::string out = dir + "/fio.json";
  // Stops after 4 MiB, which is 1024 blocks, or at the time limit if that comes first. The limit
  // is cut to whole seconds but is at least 1, so 1.5 becomes 1.
  const std::string cmd = "fio --name=sync --directory=" + dir +
                          " --rw=write --bs=4k --fdatasync=1 --size=4m --runtime=" +
                          std::to_string(static_cast<int>(std::max(1.0, FLAGS_wal_bench_max_secs))) +
                          " --time_based=0 --output-format=json --output=" + out + " > /dev/null 2>&1";
  CHECK_EQ(system(cmd.c_str()), 0) << cmd;
  Json::Value root;
  Json::Reader reader;
  CHECK(reader.parse(ReadFileOrDie(out), root));
  // With one fdatasync per write, the write rate of the single job stands for the sync rate.
  return root["jobs"][0]["write"]["iops"].asDouble();
}

void PrintAppendTable() {
  printf("%-8s %-10s %-8s %14s %12s %12s\n", "size", "encrypted", "writers", "appends/s", "p50 usecs",
         "p99 usecs");
  for (int64_t size : {64, 4096, 65536}) {
    for (bool enc : {false, true}) {
      for (int writers : {1, 64}) {
        const auto r = InFreshDir([&](const std::string& d) { return MeasureAppends(d, size, enc, writers); });
        printf("%-8ld %-10s %-8d %14.0f %12ld %12ld\n", size, enc ? "yes" : "no", writers,
               r.records_per_sec, r.p50_usecs, r.p99_usecs);
        fflush(stdout);
      }
    }
  }
}

void CompareWithSqlite() {
  if (!HaveProgram("sqlite3")) {
    printf("sqlite3 not installed: WAL/sqlite3 comparison skipped\n");
    return;
  }
  std::vector<double> ratios;
  for (int round = 0; round < FLAGS_wal_bench_rounds; ++round) {
    const double wal = InFreshDir([](const std::string& d) { return MeasureAppends(d, 4096, false, 64); })
                           .records_per_sec;
    const double lite = InFreshDir([](const std::string& d) {
      return MeasureSqlite(d, 4096, FLAGS_wal_bench_max_records);
    });
    printf("round %d: WAL %.0f records/s (64 writers), sqlite3 %.0f records/s (transactions of 100)\n",
           round, wal, lite);
    // Above 1 means the log was faster in this round.
    ratios.push_back(wal / lite);
  }
  printf("median ratio WAL/sqlite3 (4 KiB records): %.2f\n", Median(ratios));
}

void CompareWithFio() {
  if (!HaveProgram("fio")) {
    printf("fio not installed: WAL batches/s against the device's sync rate skipped\n");
    return;
  }
  std::vector<double> ratios;
  for (int round = 0; round < FLAGS_wal_bench_rounds; ++round) {
    // One writer: every record is a batch of its own, one fdatasync each.
    const double batches = InFreshDir([](const std::string& d) { return MeasureAppends(d, 4096, false, 1); })
                               .records_per_sec;
    const double syncs = InFreshDir([](const std::string& d) { return MeasureFioSyncsPerSec(d); });
    printf("round %d: WAL %.0f batches/s, fio %.0f syncs/s\n", round, batches, syncs);
    ratios.push_back(batches / syncs);
  }
  printf("median ratio WAL batches/s / fio syncs/s: %.2f\n", Median(ratios));
}

// Runs `f` in a child process; its result and the child's peak RSS.
std::pair<double, int64_t> InChild(const std::function<double()>& f) {
  int fds[2];
  CHECK_EQ(pipe(fds), 0);
  // Only the calling thread exists in the child, so f has to build whatever it needs itself, as
  // the recovery run does with its SyncWal.
  const pid_t pid = fork();
  CHECK_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    double out[2];
    out[0] = f();
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    out[1] = static_cast<double>(ru.ru_maxrss);
    CHECK_EQ(write(fds[1], out, sizeof(out)), static_cast<ssize_t>(sizeof(out)));
    // Leaves without returning into the caller, where the child's copy of the TempDir would be
    // destroyed while the parent still uses the files. It also skips flushing stdio buffers
    // inherited from the parent, which would print their text twice.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0 and
  // the check fail, instead of blocking forever.
  close(fds[1]);
  double in[2] = {0, 0};
  CHECK_EQ(read(fds[0], in, sizeof(in)), static_cast<ssize_t>(sizeof(in)));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return {in[0], static_cast<int64_t>(in[1])};
}

void CompareRecoveryWithDd() {
  TempDir dir(FLAGS_wal_bench_dir);
  const int64_t record_bytes = 64 * 1024;
  // Widened to 64 bits before multiplying, since 2048 MiB would already overflow an int. The
  // default of 1024 MiB gives 16384 records.
  const int64_t records = int64_t{FLAGS_wal_bench_recovery_mib} * 1024 * 1024 / record_bytes;
  {
    // A checkpoint early on, then the deltas over several episodes.
    WALFilesystem::Params sp;
    sp.max_records_per_delta_file = 2000;
    SyncWal wal(dir.path(), sp);
    CHECK_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    const auto payload = ZeroCopyBuffer::FromString(std::string(record_bytes, 'r'));
    // Raised from the callbacks and read by the loop below, which sleeps while more than 1000
    // records are still outstanding.
    std::atomic<int64_t> done{0};
    for (int64_t i = 0; i < records; ++i) {
      // Needs more than 100 records, so a recovery size below 7 MiB writes no checkpoint.
      if (i == 100) {
        wal.wal()->StartCheckpoint(false, nullptr);
        for (int k = 0; k < 64; ++k) wal.wal()->AddCheckpointRecord(payload, nullptr);
        wal.wal()->FinalizeCheckpoint(nullptr);
      }
      while (i - done.load() > 1000) usleep(100);
      wal.wal()->AddDeltaRecord(payload, [&done](WriteAheadLog::Error) { ++done; }, i % 100 == 99);
    }
    CHECK_EQ(wal.AddDelta("end"), WriteAheadLog::kNoError);
  }
  gflags::FlagSaver saver;
  int64_t bytes = 0;
  std::string files;
  for (const auto& name : ListDir(dir.path())) {
    // Reading the contents, not just the size, also brings the files into the page cache before
    // the first round.
    bytes += static_cast<int64_t>(ReadFileOrDie(dir.File(name)).size());
    files += " " + dir.File(name);
  }
  printf("recovery over %ld MiB in %zu files\n", bytes >> 20, ListDir(dir.path()).size());
  std::vector<double> ratios;
  for (int round = 0; round < FLAGS_wal_bench_rounds; ++round) {
    const auto [wal_secs, wal_rss_kib] = InChild([&] {
      const int64_t start = WallTime::NowUsecs();
      SyncWal wal(dir.path());
      int64_t n = 0;
      std::promise<void> finished;
      // The callback only counts, so the time is that of the log's own reading and not of applying
      // records.
      wal.wal()->InitiateRecovery([&n](ZeroCopyBuffer::PtrConst, bool) { ++n; },
                                  [&](WriteAheadLog::Error e) {
                                    CHECK_EQ(e, WriteAheadLog::kNoError);
                                    finished.set_value();
                                  });
      finished.get_future().wait();
      // Computed before wal is destroyed, so its construction is timed but its teardown is not.
      return (WallTime::NowUsecs() - start) / 1e6;
    });
    const int64_t dd_start = WallTime::NowUsecs();
    CHECK_EQ(system(("for f in" + files + "; do dd if=$f of=/dev/null bs=1M status=none; done").c_str()), 0);
    const double dd_secs = (WallTime::NowUsecs() - dd_start) / 1e6;
    // Decimal megabytes, unlike the MiB printed above: 1 GiB in 0.5 seconds is about 2147 MB/s.
    const double wal_mbs = bytes / 1e6 / wal_secs, dd_mbs = bytes / 1e6 / dd_secs;
    printf("round %d: recovery %.0f MB/s (peak RSS %ld MiB), dd %.0f MB/s\n", round, wal_mbs,
           wal_rss_kib >> 10, dd_mbs);
    ratios.push_back(wal_mbs / dd_mbs);
  }
  printf("median ratio recovery/dd: %.2f (page cache warm for both)\n", Median(ratios));
}

}  // namespace
}  // namespace velantra::storage

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  // Drops INFO messages so they do not mix with the tables. Set after parsing, it overrides a
  // value from the command line.
  FLAGS_minloglevel = 1;
  using namespace velantra::storage;
  printf("file system of %s: %s%s\n", FLAGS_wal_bench_dir.c_str(),
         FileSystemName(FLAGS_wal_bench_dir).c_str(),
         FileSystemName(FLAGS_wal_bench_dir) == "tmpfs" ? " (tmpfs figures mean nothing)" : "");
  PrintAppendTable();
  CompareWithSqlite();
  CompareWithFio();
  CompareRecoveryWithDd();
  return 0;
}
