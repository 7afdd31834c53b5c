// The hang check ends the process, after saving the trace page when there
// is a log directory; the periodic alarms re-arm and queue as they should.
#include "tolvane/server/health_alarms.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/test_runner.h"

DECLARE_int64(tolvane_server_hang_check_interval_ms);

namespace velantra::tolvane::server {
namespace {

// Answers one HTTP request on 127.0.0.1 with a fixed status and body.
class OneShotHttp {
 public:
  // Binds and listens before the thread starts, so a client that connects as soon as the
  // constructor returns waits in the backlog even if accept has not been reached.
  OneShotHttp(int status, std::string body) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port stays 0 and the kernel picks a free one; getsockname below
    // reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CHECK_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    CHECK_EQ(listen(fd_, 1), 0);
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, status, body = std::move(body)] {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      std::string request;
      // Reads up to the blank line that ends the headers. That is the whole request for a GET,
      // which carries no body here, and the marker may arrive split over several reads.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(conn, buf, sizeof(buf));
        if (n <= 0) break;
        request.append(buf, n);
      }
      // Content-Length tells the client where the body ends while the connection stays open; for
      // the page used below it is 19.
      const std::string reply = "HTTP/1.1 " + std::to_string(status) +
                                " X\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
      (void)!write(conn, reply.data(), reply.size());
      sleep(5);
      close(conn);
    });
  }
  ~OneShotHttp() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.detach();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// An issuer with one operation that already counts as hung. The operation is allocated at 1 s and
// the clock then moves to 39 s, an age of 38 s against a limit of 37. The clock callback captures
// this, so the object must stay where it was built.
struct HungIssuer {
  HungIssuer() : issuer([this] { return now_usecs.load(); }, [] { return 37; }) {
    issuer.Allocate();
    now_usecs += 38'000'000;  // one second past the hang time
  }
  // Declared before issuer, so the clock has its value before the issuer that reads it is
  // constructed. Atomic because the hang check's thread reads it too.
  std::atomic<int64_t> now_usecs{1'000'000};
  OperationIdIssuer issuer;
  thread::SpinLock lock;
};

TEST(HangCheckTest, NoHangNoCrash) {
  // Puts the changed flags back when the test ends, so later tests see the earlier values.
  gflags::FlagSaver saver;
  std::atomic<int64_t> now{1'000'000};
  OperationIdIssuer issuer([&] { return now.load(); }, [] { return 37; });
  const int64_t id = issuer.Allocate();
  // The operation is now 30 s old, short of the 37 s limit, so the direct check below must return.
  now += 30'000'000;
  thread::SpinLock lock;
  FLAGS_tolvane_server_hang_check_interval_ms = 1;
  // Port 0 and no event driver: there is no page to fetch. Declared after the issuer and the lock,
  // so its destructor joins the thread before they are destroyed.
  HangCheck check({&issuer, &lock, 37, 0, nullptr});
  check.CheckOnce();
  now += 30'000'000;
  issuer.Release(id);  // released before it counted as hung
  check.CheckOnce();
  // At a 1 ms interval this leaves time for the background thread to make checks of its own, now
  // with no operation outstanding.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(HangCheckDeathTest, HangEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gflags::FlagSaver saver;
  FLAGS_log_dir = "";
  FLAGS_tolvane_server_hang_check_interval_ms = 5;
  EXPECT_DEATH(
      {
        HungIssuer hung;
        HangCheck check({&hung.issuer, &hung.lock, 37, 0, nullptr});
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      "An op appears to be hung in the tolvane server.  Hung op id: 0 hang timeout \\(sec\\) 37");
}

// The parent's directory for one case; the death test's child, a fresh
// run of this binary, finds it through its parent's pid.
std::string DumpDir(pid_t parent, int status) {
  return ::testing::TempDir() + "/hang_traces_" + std::to_string(parent) + "_" +
         std::to_string(status);
}

// With a log directory the trace page is saved first; a failed fetch
// leaves no file and the process ends all the same.
TEST(HangCheckDeathTest, TracesSavedBeforeTheCrash) {
  // The child starts the binary afresh rather than continuing from a fork, which matters because
  // the statement below starts several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gflags::FlagSaver saver;
  // 200 exercises the saved page; 500 exercises a server that answers but refuses, where the
  // process must still die without a file.
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    const std::string dir = DumpDir(getpid(), status);
    std::filesystem::create_directories(dir);
    FLAGS_tolvane_server_hang_check_interval_ms = 5;
    EXPECT_DEATH(
        {
          FLAGS_log_dir = DumpDir(getppid(), status);
          OneShotHttp http(status, "<html>traces</html>");
          auto ed = std::make_shared<thread::EventDriver>(2, "hang_test");
          HungIssuer hung;
          HangCheck check({&hung.issuer, &hung.lock, 37, http.port(), ed});
          std::this_thread::sleep_for(std::chrono::seconds(20));
        },
        status == 200 ? "Hung op id: 0"
                      : "Unable to fetch traces. Got http status code Internal Server Error");
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      // The directory is also the child's glog directory and can hold ordinary log files, so only
      // names with the dump's marker count.
      if (entry.path().filename().string().find(".mem_traces.") == std::string::npos) continue;
      found = true;
      std::ifstream in(entry.path());
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content, "<html>traces</html>");
    }
    // Checked in both directions: with 500, a file of any content would mean the error reply had
    // been stored as traces.
    EXPECT_EQ(found, status == 200);
    std::filesystem::remove_all(dir);
  }
}

TEST(PeriodicAlarmsTest, DataFormatAlarmQueuesOnlyOutsideUpgrades) {
  auto runner = std::make_shared<thread::ManualRunner>();
  auto ed = std::make_shared<thread::EventDriver>(1, "alarms_test");
  bool upgrading = true;
  int queued = 0;
  {
    PeriodicAlarms::Params params;
    params.ed = ed;
    params.runner = runner;
    params.has_client = [] { return true; };
    params.is_master = [] { return true; };
    params.cluster_upgrade_in_progress = [&]() -> std::optional<bool> { return upgrading; };
    params.queue_data_format_task = [&] { ++queued; };
    PeriodicAlarms alarms(params);
    // Called directly instead of through StartDataFormatAlarm, so each call is one decision: true
    // leaves queued at 0, and after the switch to false the next call raises it to 1.
    alarms.DataFormatAlarm();
    EXPECT_EQ(queued, 0);
    upgrading = false;
    alarms.DataFormatAlarm();
    EXPECT_EQ(queued, 1);
  }
  {
    // In memory there is no client: the alarm stops after its first run.
    PeriodicAlarms::Params params;
    params.ed = ed;
    params.runner = runner;
    // Needed because has_client is left empty: without in_memory the alarm would hit its CHECK and
    // abort.
    params.in_memory = true;
    PeriodicAlarms alarms(params);
    alarms.DataFormatAlarm();
    EXPECT_EQ(alarms.data_format_tasks_queued(), 0);
  }
  // Both alarm objects have gone out of scope by now, so their callbacks are muted before the
  // driver they hold is shut down.
  ed->Shutdown();
}

}  // namespace
}  // namespace velantra::tolvane::server
