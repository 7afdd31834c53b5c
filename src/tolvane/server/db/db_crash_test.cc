// Crash trials of the database over a log directory: a child process
// applies random consistent batches, reporting each acknowledged one through
// a pipe, and is killed at a random moment, often in the middle of a
// checkpoint. The next recovery must hold every acknowledged batch and
// equal the oracle's state after some batch the child had issued: nothing
// acknowledged is lost and no value is wrong.
//
// DB_CRASH_TRIALS (default 6) sets the number of kills; DB_CRASH_SEED
// repeats a run; DB_CRASH_KEEP_DIR names where a log that fails to
// recover is copied.
#include <gflags/gflags.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "open_util/storage/storage_testing.h"
#include "tolvane/server/db/db_testing.h"

namespace velantra::tolvane::server {
namespace {

using google::protobuf::util::MessageDifferencer;
using testing::ConsistentModel;
using testing::DbOnDisk;

constexpr int64_t kMaxOutstanding = 16;

int EnvInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v && *v ? std::max(atoi(v), 1) : fallback;
}

bool SameState(const std::map<std::string, DbValue>& a, const std::map<std::string, DbValue>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    auto it = b.find(key);
    if (it == b.end() || !MessageDifferencer::Equals(value, it->second)) return false;
  }
  return true;
}

// Runs in the child: continues the stream after `base` batches until killed.
[[noreturn]] void RunChild(const std::string& dir, uint32_t seed, int64_t base, int fd) {
  ConsistentModel model(seed);
  for (int64_t ii = 0; ii < base; ++ii) model.Next();
  DbOnDisk db(dir);
  db.set_on_ack([fd, base](int64_t n) {
    const int64_t total = base + n;
    CHECK_EQ(write(fd, &total, sizeof(total)), static_cast<ssize_t>(sizeof(total)));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int64_t issued = 0; issued < 200000 && std::chrono::steady_clock::now() < deadline;) {
    if (issued - db.acked() >= kMaxOutstanding) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      continue;
    }
    db.UpdateAsync(model.Next());
    ++issued;
  }
  _exit(0);
}

TEST(DbCrashTest, AcknowledgedUpdatesSurviveKills) {
  const int32_t saved_shard = FLAGS_desired_shard_elements;
  const int32_t saved_count = FLAGS_delta_record_count_threshold;
  FLAGS_desired_shard_elements = 4;
  FLAGS_delta_record_count_threshold = 60;
  const int trials = EnvInt("DB_CRASH_TRIALS", 6);
  const uint32_t seed = static_cast<uint32_t>(
      EnvInt("DB_CRASH_SEED", static_cast<int>(std::random_device()() & 0x7fffffff)));
  std::mt19937 rng(seed);
  LOG(INFO) << "DB_CRASH_SEED=" << seed;
  storage::TempDir dir;
  int64_t base = 0;  // batches the log is known to hold
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial) + " seed " + std::to_string(seed));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      RunChild(dir.path(), seed, base, fds[1]);
    }
    close(fds[1]);
    const auto kill_at =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(50 + rng() % 400);
    int64_t acked = base;
    bool open = true;
    while (open && std::chrono::steady_clock::now() < kill_at) {
      pollfd pfd{fds[0], POLLIN, 0};
      if (poll(&pfd, 1, 5) <= 0) continue;
      int64_t n;
      const ssize_t got = read(fds[0], &n, sizeof(n));
      if (got == sizeof(n)) {
        acked = n;
      } else {
        open = false;
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (int64_t n; read(fds[0], &n, sizeof(n)) == sizeof(n);) acked = n;
    close(fds[0]);

    // A failed check during recovery ends the process: try it in a child
    // first, so the trial fails instead of the whole test binary.
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
      { DbOnDisk db(dir.path()); }
      _exit(0);
    }
    ASSERT_EQ(waitpid(probe, &status, 0), probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (const char* keep = getenv("DB_CRASH_KEEP_DIR")) {
        const std::string cmd = "cp -r " + dir.path() + " " + keep;
        EXPECT_EQ(system(cmd.c_str()), 0);
      }
      FAIL() << "recovery failed after " << acked << " acknowledged batches";
    }
    DbOnDisk db(dir.path());
    const auto recovered = db.Contents();
    ConsistentModel model(seed);
    for (int64_t ii = 0; ii < acked; ++ii) model.Next();
    int64_t matched = -1;
    for (int64_t k = acked; k <= acked + kMaxOutstanding; ++k) {
      if (SameState(recovered, model.state())) {
        matched = k;
        break;
      }
      model.Next();
    }
    ASSERT_GE(matched, 0) << "recovered state after " << acked
                          << " acknowledged batches matches no issued prefix";
    ASSERT_EQ(db.recovered_sessions().size(), model.Sessions().size());
    base = matched;
  }
  LOG(INFO) << "batches held after the last trial: " << base;
  EXPECT_GT(base, 0);
  FLAGS_desired_shard_elements = saved_shard;
  FLAGS_delta_record_count_threshold = saved_count;
}

}  // namespace
}  // namespace velantra::tolvane::server
