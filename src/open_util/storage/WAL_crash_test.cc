// Crash and damage trials of the write-ahead log over its file store.
//
// WAL_CRASH_TRIALS (default 8) children append records, acknowledging each
// durable one through a pipe, and are killed at a random moment (some by the
// log's own crash sites, some right after a checkpoint, whose empty delta
// file is then removed, some with a torn flush added to the newest delta);
// every recovery must return a gap-free prefix that holds every acknowledged
// record byte for byte. WAL_DAMAGE_TRIALS (default 24) damaged copies of a
// log must recover to a prefix (truncation) or report an error; a flipped
// byte never yields a shorter log.
//
// Trial t draws its choices from seed + t; each trial prints its seed, and
// WAL_CRASH_SEED (WAL_DAMAGE_SEED) makes a run start from a given one, so
// WAL_CRASH_TRIALS=1 WAL_CRASH_SEED=S repeats the choices of the trial that
// printed S (on a fresh log; when a child is killed still depends on timing).
#include <fcntl.h>
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "open_util/base/walltime.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/fault_site_registry.h"

VELANTRA_DECLARE_MODULE_INITIALIZER(crash_site_write_ahead_log_crash_before_add_delta_record);
VELANTRA_DECLARE_MODULE_INITIALIZER(crash_site_write_ahead_log_crash_before_add_checkpoint_record);

namespace velantra::storage {
namespace {

using Error = WriteAheadLog::Error;
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

int EnvCount(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? std::max(atoi(v), 1) : fallback;
}

// The seed a run starts from: `name` from the environment, else a fresh one.
uint64_t EnvSeed(const char* name) {
  const char* v = getenv(name);
  if (v && *v) return std::strtoull(v, nullptr, 10);
  return std::random_device()() & 0x7fffffff;
}

// Names a trial's seed as the setting that repeats it.
void PrintSeed(const char* var, int trial, uint64_t seed) {
  std::printf("trial %d: %s=%llu\n", trial, var, static_cast<unsigned long long>(seed));
  std::fflush(stdout);
}

// The payload of sequence number n: 0 B to 64 KiB, derived from n alone.
std::string DeltaPayload(int64_t n) {
  std::mt19937_64 rng(n * 7919 + 1);
  const int64_t size = rng() % 4 == 0 ? rng() % (64 * 1024 + 1) : rng() % 300;
  std::string out(size, '\0');
  for (int64_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (n + i * 31) % 26);
  if (size >= 8) memcpy(&out[0], &n, 8);
  return out;
}

// Checkpoint part k of the image "everything up to n"; n is -1 for a
// checkpoint taken before the first delta.
std::string CheckpointPayload(int64_t n, int k) {
  return "checkpoint upto " + std::to_string(n) + " part " + std::to_string(k) +
         std::string(static_cast<size_t>(((n * 13 + k) % 2000 + 2000) % 2000), 'c');
}

struct LogState {
  Error error = WriteAheadLog::kNoError;
  int64_t last_seq = -1;  // state after recovery
  std::string problem;    // empty when the records were consistent
  std::vector<std::tuple<std::string, bool, int64_t>> records;
};

// Recovers `dir` and checks that it holds a consistent, gap-free history.
LogState RecoverAndCheck(const std::string& dir, bool encrypted) {
  WriteAheadLog::Params wp = SyncWal::NoCrash();
  if (encrypted) wp.encryption_key = kKey;
  SyncWal wal(dir, WALFilesystem::Params(), wp);
  const auto got = wal.Recover();
  LogState state;
  state.error = got.error;
  state.records = got.records;
  int64_t expected_part = 0;
  for (const auto& [payload, is_checkpoint, ts] : got.records) {
    if (is_checkpoint) {
      int64_t n = -1;
      int k = -1;
      if (sscanf(payload.c_str(), "checkpoint upto %ld part %d", &n, &k) != 2 ||
          payload != CheckpointPayload(n, k) || k != expected_part) {
        state.problem = "bad checkpoint record " + payload.substr(0, 40);
        return state;
      }
      ++expected_part;
      state.last_seq = n;
      continue;
    }
    expected_part = 0;
    const int64_t n = state.last_seq + 1;
    if (payload != DeltaPayload(n)) {
      state.problem = "delta " + std::to_string(n) + " missing or wrong";
      return state;
    }
    state.last_seq = n;
  }
  return state;
}

// The child's workload; never returns.
// With `kill_after_checkpoint` the child ends itself with SIGKILL right after
// its first checkpoint is finalized, before any delta reaches that episode.
[[noreturn]] void RunChild(const std::string& dir, bool encrypted, int write_fd, uint64_t seed,
                           int arm_after_acks, bool kill_after_checkpoint) {
  std::mt19937_64 rng(seed);
  if (arm_after_acks >= 0) {
    FLAGS_crash_injector_enabled = true;
    FLAGS_crash_injector_min_crash_delay_secs = 0;
    FLAGS_crash_injector_max_crash_delay_secs = 0;
    ModuleInitializer_crash_site_write_ahead_log_crash_before_add_delta_record();
    ModuleInitializer_crash_site_write_ahead_log_crash_before_add_checkpoint_record();
    thread::FaultSiteRegistry::AllowCrashSitesWithoutDestroyFunc(true);
  }
  WriteAheadLog::Params wp;  // crash_on_error: any store error ends the child
  if (encrypted) wp.encryption_key = kKey;
  SyncWal wal(dir, WALFilesystem::Params(), wp);
  int64_t seq = -1;
  const auto got = wal.Recover();
  CHECK_EQ(got.error, WriteAheadLog::kNoError);
  for (const auto& [payload, is_checkpoint, ts] : got.records) {
    if (is_checkpoint) {
      sscanf(payload.c_str(), "checkpoint upto %ld", &seq);
    } else {
      ++seq;
    }
  }
  std::atomic<int> in_flight{0};
  std::atomic<int> acks{0};
  for (;;) {
    while (in_flight.load() > 64) usleep(100);
    if (arm_after_acks >= 0 && acks.load() >= arm_after_acks) {
      for (const char* site : {"crash_before_add_delta_record", "crash_before_add_checkpoint_record"}) {
        thread::FaultSiteRegistry::SetFaultSiteProperties(thread::FaultSiteType::kCrashSite,
                                                          "write_ahead_log", site, 1.0, 0, 0, 0);
      }
    }
    if (kill_after_checkpoint && rng() % 50 == 0) {
      while (in_flight.load() > 0) usleep(100);
      CHECK_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
      CHECK_EQ(wal.AddCheckpoint(CheckpointPayload(seq, 0)), WriteAheadLog::kNoError);
      CHECK_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
      kill(getpid(), SIGKILL);
    }
    if (rng() % 200 == 0) {
      // Checkpoint of everything queued so far.
      if (wal.wal()->StartCheckpoint(true, nullptr)) {
        const int parts = 1 + rng() % 3;
        for (int k = 0; k < parts; ++k) {
          wal.wal()->AddCheckpointRecord(ZeroCopyBuffer::FromString(CheckpointPayload(seq, k)),
                                         nullptr);
        }
        wal.wal()->FinalizeCheckpoint(nullptr, true);
      }
      continue;
    }
    ++seq;
    const bool durable = rng() % 4 != 0;
    ++in_flight;
    wal.wal()->AddDeltaRecord(
        ZeroCopyBuffer::FromString(DeltaPayload(seq)),
        [seq, durable, write_fd, &in_flight, &acks](Error e) {
          CHECK_EQ(e, WriteAheadLog::kNoError);
          if (durable) {
            CHECK_EQ(write(write_fd, &seq, sizeof(seq)), static_cast<ssize_t>(sizeof(seq)));
            ++acks;
          }
          --in_flight;
        },
        durable);
  }
}

// Where the intact frames of a WAL file end; false when the file does not
// end cleanly there (it already has a torn tail).
bool CleanDataEnd(const std::string& path, size_t* end) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  CHECK_GE(fd, 0) << path;
  int64_t offset = 0;
  const auto outcome = WALFilesystem::ReadFrames(fd, path, nullptr, &offset);
  close(fd);
  *end = offset;
  return outcome == WALFilesystem::FrameOutcome::kEndOfData;
}

// Newest file of a kind ("wal_delta_" or "wal_checkpoint_"), -1 if none.
int64_t NewestEpisode(const std::string& dir, const std::string& prefix) {
  int64_t newest = -1;
  for (const auto& name : ListDir(dir)) {
    if (name.rfind(prefix, 0) == 0) newest = std::max<int64_t>(newest, std::stoll(name.substr(prefix.size())));
  }
  return newest;
}

// The state a kill during a flush leaves: the first bytes of a new frame over
// the end marker, zeros after them.
bool AddTornFlush(const std::string& dir, std::mt19937_64& rng) {
  const int64_t episode = NewestEpisode(dir, "wal_delta_");
  if (episode < 0) return false;
  const std::string path = dir + "/wal_delta_" + std::to_string(episode);
  size_t end;
  if (!CleanDataEnd(path, &end)) return false;
  std::string data = ReadFileOrDie(path);
  const std::string frame =
      WALFilesystem::MakeFrame(ZeroCopyBuffer::FromString(DeltaPayload(rng() % 100000)), path)->ToString();
  const size_t n = 1 + rng() % (frame.size() - 1);
  if (data.size() < end + frame.size() + 4) data.resize(end + frame.size() + 4, '\0');
  std::fill(data.begin() + end, data.begin() + end + frame.size() + 4, '\0');
  data.replace(end, n, frame.substr(0, n));
  WriteFileOrDie(path, data);
  return true;
}

// The state a kill between a checkpoint's rename and the creation of its own
// delta file leaves: that delta, still empty, is absent.
bool RemoveEmptyCheckpointDelta(const std::string& dir) {
  const int64_t episode = NewestEpisode(dir, "wal_checkpoint_");
  if (episode < 0) return false;
  const std::string path = dir + "/wal_delta_" + std::to_string(episode);
  size_t end;
  if (!FileExists(path) || !CleanDataEnd(path, &end) || end != 0) return false;
  return unlink(path.c_str()) == 0;
}

TEST(WALCrashTest, KilledWritersLoseNothingAcknowledged) {
  const int trials = EnvCount("WAL_CRASH_TRIALS", 8);
  const uint64_t first_seed = EnvSeed("WAL_CRASH_SEED");
  TempDir dirs[2];  // plain and encrypted logs
  int64_t site_crashes = 0;
  int64_t checkpoint_kills = 0;
  int64_t missing_deltas = 0;
  int64_t torn_flushes = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const uint64_t trial_seed = first_seed + trial;
    PrintSeed("WAL_CRASH_SEED", trial, trial_seed);
    SCOPED_TRACE("WAL_CRASH_SEED=" + std::to_string(trial_seed));
    std::mt19937_64 rng(trial_seed);
    // Plain and encrypted logs alternate.
    const bool encrypted = trial_seed % 2 == 1;
    const std::string& dir = dirs[encrypted ? 1 : 0].path();
    // One trial in four arms the log's crash sites after some progress.
    const int arm_after = rng() % 4 == 0 ? static_cast<int>(rng() % 200) : -1;
    // The two kill points of the file store, emulated one trial in four each.
    const int kind = static_cast<int>(rng() % 4);
    const bool kill_after_checkpoint = arm_after < 0 && kind == 0;
    const bool torn_flush = kind == 1;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint64_t seed = rng();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      // Never back into the test: its clean-up would remove the parent's
      // directories.
      try {
        RunChild(dir, encrypted, fds[1], seed, arm_after, kill_after_checkpoint);
      } catch (...) {
        _exit(3);
      }
    }
    close(fds[1]);
    int64_t max_acked = -1;
    auto drain = [&](int timeout_msecs) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, timeout_msecs) <= 0) return false;
      int64_t buf[512];
      const ssize_t n = read(fds[0], buf, sizeof(buf));
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n / 8; ++i) max_acked = std::max(max_acked, buf[i]);
      return true;
    };
    const int64_t deadline = WallTime::NowUsecs() + 20000 + rng() % 150000;
    bool exited = false;
    while (!exited && WallTime::NowUsecs() < deadline) {
      drain(5);
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Only the armed crash sites and the kill after a checkpoint may
        // end the child by themselves.
        ASSERT_TRUE((arm_after >= 0 || kill_after_checkpoint) && WIFSIGNALED(status) &&
                    WTERMSIG(status) == SIGKILL)
            << "child ended by itself, status " << status;
        ++(arm_after >= 0 ? site_crashes : checkpoint_kills);
        exited = true;
      }
    }
    if (!exited) {
      kill(pid, SIGKILL);
      int status;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
    }
    while (drain(0)) {
    }
    close(fds[0]);
    if (kill_after_checkpoint && RemoveEmptyCheckpointDelta(dir)) ++missing_deltas;
    if (torn_flush && AddTornFlush(dir, rng)) ++torn_flushes;
    const LogState first = RecoverAndCheck(dir, encrypted);
    ASSERT_EQ(first.error, WriteAheadLog::kNoError) << "trial " << trial;
    ASSERT_EQ(first.problem, "") << "trial " << trial;
    ASSERT_GE(first.last_seq, max_acked) << "trial " << trial;
    const LogState second = RecoverAndCheck(dir, encrypted);
    ASSERT_EQ(second.records, first.records) << "trial " << trial;
  }
  LOG(INFO) << trials << " crash trials, " << site_crashes << " ended by crash sites, "
            << checkpoint_kills << " killed after a checkpoint (" << missing_deltas
            << " with its delta file removed), " << torn_flushes << " with a torn flush";
  // The logs continue: one more record links to the recovered history.
  for (int d = 0; d < 2; ++d) {
    const LogState before = RecoverAndCheck(dirs[d].path(), d == 1);
    {
      WriteAheadLog::Params wp = SyncWal::NoCrash();
      if (d == 1) wp.encryption_key = kKey;
      SyncWal wal(dirs[d].path(), WALFilesystem::Params(), wp);
      ASSERT_EQ(wal.Recover().error, WriteAheadLog::kNoError);
      ASSERT_EQ(wal.AddDelta(DeltaPayload(before.last_seq + 1)), WriteAheadLog::kNoError);
    }
    const LogState after = RecoverAndCheck(dirs[d].path(), d == 1);
    EXPECT_EQ(after.problem, "");
    EXPECT_EQ(after.last_seq, before.last_seq + 1);
  }
}

// Builds a log of deltas, a checkpoint and more deltas (clean-up off, so the
// replaced files stay too).
void BuildDamageFixture(const std::string& dir) {
  gflags::FlagSaver saver;
  FLAGS_wal_filesystem_gc_old_files = false;
  int64_t seq = -1;
  for (int round = 0; round < 4; ++round) {
    SyncWal wal(dir);
    CHECK_EQ(wal.Recover().error, WriteAheadLog::kNoError);
    for (int i = 0; i < 12; ++i) CHECK_EQ(wal.AddDelta(DeltaPayload(++seq)), WriteAheadLog::kNoError);
    if (round == 1) {
      CHECK_EQ(wal.StartCheckpoint(), WriteAheadLog::kNoError);
      for (int k = 0; k < 3; ++k) CHECK_EQ(wal.AddCheckpoint(CheckpointPayload(seq, k)), WriteAheadLog::kNoError);
      for (int i = 0; i < 5; ++i) CHECK_EQ(wal.AddDelta(DeltaPayload(++seq)), WriteAheadLog::kNoError);
      CHECK_EQ(wal.FinalizeCheckpoint(), WriteAheadLog::kNoError);
    }
  }
}

void CopyDir(const std::string& from, const std::string& to) {
  for (const auto& name : ListDir(from)) {
    WriteFileOrDie(to + "/" + name, ReadFileOrDie(from + "/" + name));
  }
}

TEST(WALDamageTest, DamagedFilesRecoverToAPrefixOrAnError) {
  const int trials = EnvCount("WAL_DAMAGE_TRIALS", 24);
  gflags::FlagSaver saver;
  FLAGS_wal_filesystem_gc_old_files = false;  // keep the fixture whole
  TempDir fixture;
  BuildDamageFixture(fixture.path());
  const LogState intact = RecoverAndCheck(fixture.path(), false);
  ASSERT_EQ(intact.error, WriteAheadLog::kNoError);
  ASSERT_EQ(intact.problem, "");
  ASSERT_EQ(intact.records.size(), 32u);  // 3 checkpoint parts, 29 deltas
  std::vector<std::string> files;
  for (const auto& name : ListDir(fixture.path())) {
    if (name.find("wal_") == 0) files.push_back(name);
  }
  const uint64_t first_seed = EnvSeed("WAL_DAMAGE_SEED");
  std::map<Error, int> outcomes;
  for (int trial = 0; trial < trials; ++trial) {
    const uint64_t trial_seed = first_seed + trial;
    PrintSeed("WAL_DAMAGE_SEED", trial, trial_seed);
    SCOPED_TRACE("WAL_DAMAGE_SEED=" + std::to_string(trial_seed));
    std::mt19937_64 rng(trial_seed);
    TempDir copy;
    CopyDir(fixture.path(), copy.path());
    const std::string name = files[rng() % files.size()];
    const std::string path = copy.File(name);
    std::string data = ReadFileOrDie(path);
    // Damage near the data's end or anywhere in it.
    size_t data_end = data.find("\xCE\xFA\xCE\xFA");
    data_end = data_end == std::string::npos ? data.size() : data_end + 4;
    if (data_end == 0) continue;
    const bool tail = rng() % 2 == 0;
    const size_t lo = tail && data_end > 200 ? data_end - 200 : 0;
    const size_t offset = lo + rng() % (data_end - lo);
    const bool truncated = rng() % 2 == 0;
    if (truncated) {
      data.resize(offset);
    } else {
      data[offset] ^= static_cast<char>(1 + rng() % 255);
    }
    WriteFileOrDie(path, data);
    const LogState got = RecoverAndCheck(copy.path(), false);
    ++outcomes[got.error];
    ASSERT_TRUE(got.error == WriteAheadLog::kNoError || got.error == WriteAheadLog::kCorrupt ||
                got.error == WriteAheadLog::kMissingData)
        << got.error;
    // A flipped byte lies in acknowledged data, the end marker or a file
    // that is not replayed: an error or the whole log, never less.
    if (!truncated && got.error == WriteAheadLog::kNoError) {
      ASSERT_EQ(got.records.size(), intact.records.size()) << name << " at " << offset;
    }
    // Never a wrong payload: what came back is the intact log's beginning.
    ASSERT_LE(got.records.size(), intact.records.size()) << name << " at " << offset;
    for (size_t i = 0; i < got.records.size(); ++i) {
      ASSERT_EQ(got.records[i], intact.records[i]) << name << " at " << offset << " record " << i;
    }
  }
  LOG(INFO) << trials << " damage trials: " << outcomes[WriteAheadLog::kNoError] << " prefix, "
            << outcomes[WriteAheadLog::kMissingData] << " kMissingData, "
            << outcomes[WriteAheadLog::kCorrupt] << " kCorrupt";
}

}  // namespace
}  // namespace velantra::storage
