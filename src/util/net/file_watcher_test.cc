/*
 * Exercises FileWatcher with real inotify events in a fresh temporary directory per test.
 * Callbacks arrive on the event driver, so Recorder collects them under a mutex and the test
 * thread waits on its condition variable before going on to the next step. A Recorder has to
 * outlive the watcher that calls it, which is why it is declared first in the tests.
 */
#include "util/net/file_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/thread/event_driver.h"

namespace velantra::net {
namespace {

namespace fs = boost::filesystem;
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM;

// Collects (name, mask) events delivered on the event driver.
class Recorder {
 public:
  FileWatcher::Callback Callback() {
    // The callback captures `this` and does not keep the Recorder alive.
    return [this](const std::string& name, uint32_t mask) {
      std::lock_guard<std::mutex> l(mu_);
      events_.emplace_back(name, mask);
      cv_.notify_all();
    };
  }
  // Waits (bounded) until an event on 'name' with any bit of 'mask' arrived.
  bool WaitFor(const std::string& name, uint32_t mask) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] {
      // The scan covers the whole history, so an event that came before the call to WaitFor counts
      // as well.
      for (const auto& [n, m] : events_) {
        if (n == name && (m & mask)) return true;
      }
      return false;
    });
  }
  std::vector<std::pair<std::string, uint32_t>> events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, uint32_t>> events_;
};

class FileWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps parallel or aborted runs from sharing a directory.
    dir_ = fs::temp_directory_path() / fs::unique_path("file_watcher_test_%%%%%%%%");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) { return (dir_ / name).string(); }

  std::shared_ptr<thread::EventDriver> ed_ =
      std::make_shared<thread::EventDriver>(1, "file_watcher_test", 1);
  fs::path dir_;
};

TEST(FileWatcherNames, InotifyEventToString) {
  EXPECT_EQ(FileWatcher::InotifyEventToString(0), "");
  EXPECT_EQ(FileWatcher::InotifyEventToString(IN_MODIFY | IN_CREATE), "IN_CREATE IN_MODIFY ");
  EXPECT_EQ(FileWatcher::InotifyEventToString(IN_ISDIR | IN_DELETE), "IN_DELETE IN_ISDIR ");
}

TEST_F(FileWatcherTest, CreateModifyMoveDeleteReachEveryCallback) {
  Recorder first, second, other;
  FileWatcher w(ed_, dir_.string(), {"watched", "moved"}, kMask, first.Callback());
  w.AddWatchCallback(second.Callback());

  // The temporary stream is destroyed at the end of the statement, so the data is flushed and the
  // file closed before the wait starts.
  std::ofstream(P("watched")) << "x";
  ASSERT_TRUE(first.WaitFor("watched", IN_CREATE));
  std::ofstream(P("watched"), std::ios::app) << "more";
  ASSERT_TRUE(first.WaitFor("watched", IN_MODIFY));
  fs::rename(P("watched"), P("moved"));
  ASSERT_TRUE(first.WaitFor("moved", IN_MOVED_TO));
  ASSERT_TRUE(first.WaitFor("watched", IN_MOVED_FROM));
  std::ofstream(P("unwatched")) << "x";  // not in the name set
  fs::remove(P("moved"));
  // inotify keeps events in order, so once this deletion has arrived the earlier creation of
  // "unwatched" has already been through the name filter.
  ASSERT_TRUE(first.WaitFor("moved", IN_DELETE));
  ASSERT_TRUE(second.WaitFor("moved", IN_DELETE));
  for (const auto& [name, mask] : first.events()) EXPECT_NE(name, "unwatched");
  // The sizes can be compared because both recorders have by now seen the deletion, the last event
  // the test causes.
  EXPECT_EQ(first.events().size(), second.events().size());
}

TEST_F(FileWatcherTest, MissingDirectoryStaysDeaf) {
  Recorder r;
  const std::string missing = P("later");
  {
    FileWatcher w(ed_, missing, {"f"}, kMask, r.Callback());
    fs::create_directories(missing);
    std::ofstream(missing + "/f") << "x";
    // A watcher on the parent proves the write happened and was seen.
    Recorder parent;
    FileWatcher pw(ed_, dir_.string(), {"later"}, IN_CREATE | IN_ATTRIB | IN_MODIFY,
                   parent.Callback());
    std::ofstream(missing + "/f", std::ios::app) << "y";
    fs::remove_all(missing);
    fs::create_directories(missing);
    // "later" already existed when the parent watcher started, so IN_CREATE can only come from its
    // re-creation just above.
    ASSERT_TRUE(parent.WaitFor("later", IN_CREATE));
  }
  // Checked after the inner scope, when the watcher is destroyed and can no longer add to `r`.
  EXPECT_TRUE(r.events().empty());
}

TEST_F(FileWatcherTest, WaitForFileToExist) {
  gflags::FlagSaver saver;
  // Zero makes the wait loop poll without a real pause; the FlagSaver puts the old value back when
  // the test ends.
  FLAGS_sleep_for_file_to_exist_secs = 0;
  const std::string path = P("cert.pem");
  std::thread writer([&] {
    fs::create_directories(path);  // a directory never counts
    usleep(50000);
    fs::remove(path);
    std::ofstream(path) << "partial";
    usleep(50000);
    std::ofstream(path) << "-----END-----";
  });
  int checks = 0;
  FileWatcher::WaitForFileToExist(path, ed_, [&](const std::shared_ptr<ZeroCopyBuffer>& buf) {
    ++checks;
    // "partial" lacks the END text and is rejected, as is an empty file seen while the writer is
    // truncating it.
    return buf->ToString().find("END") != std::string::npos;
  });
  writer.join();
  // Only one check is certain: whether the poll catches the partial file first depends on timing.
  EXPECT_GE(checks, 1);
  FileWatcher::WaitForFileToExist(path, ed_, nullptr);  // exists: returns at once
}

}  // namespace
}  // namespace velantra::net
