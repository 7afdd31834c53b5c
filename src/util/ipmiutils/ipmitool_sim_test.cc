// The remote frame against a simulated BMC (ipmi_sim) over loopback in a
// network namespace of the test: the real ipmitool under the real sudo and
// timeout forms, the password only in its private file.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/ipmiutils/ipmitool_generic.h"
#include "util/ipmiutils/ipmitool_remote.h"
#include "util/ipmiutils/ipmi_sim_testing.h"
#include "util/utils/testing/fake_exec.h"
#include "util/utils/testing/netns_testing.h"

namespace velantra::ipmiutils {
namespace {

namespace fs = std::filesystem;

constexpr char kBmcIp[] = "127.0.0.5";
constexpr char kSilentIp[] = "127.0.0.6";  // takes the packets, never answers
constexpr char kPassword[] = "Sim-pw.7;q";  // its config file takes no blanks

std::string ReadFile(const std::string& path) { return testing::IpmiSim::Read(path); }

// What a watcher saw while commands ran: the command lines of every running
// ipmitool and the password files under the scratch /tmp.
struct Seen {
  std::mutex mu;
  std::vector<std::string> cmdlines;
  std::set<std::string> files;
  std::vector<std::string> bad_files;  // mode or content not as required
};

void WatchOnce(const std::string& tmp, Seen* seen) {
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::string c = ReadFile(std::string("/proc/") + e->d_name + "/cmdline");
      // Only this test's runs: other tests' runs share the process table.
      if (c.find("ipmitool") == std::string::npos || c.find(tmp) == std::string::npos) continue;
      for (char& ch : c) ch = ch == '\0' ? ' ' : ch;
      std::lock_guard<std::mutex> l(seen->mu);
      seen->cmdlines.push_back(c);
    }
    ::closedir(d);
  }
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(tmp, ec)) {
    struct stat st;
    if (::stat(f.path().c_str(), &st) != 0) continue;
    const std::string content = ReadFile(f.path());
    std::lock_guard<std::mutex> l(seen->mu);
    seen->files.insert(f.path());
    // A file caught while it is being written may still be short.
    if ((st.st_mode & 0777) != 0600 ||
        (content != kPassword && !std::string(kPassword).starts_with(content))) {
      seen->bad_files.push_back(f.path().string() + " mode " + std::to_string(st.st_mode & 0777) +
                                " holding \"" + content + "\"");
    }
  }
}

class IpmiSimTest : public ::testing::Test {
 protected:
  void TearDown() override {
    StopSim();
    FLAGS_ipmi_command_timeout_secs = 60;
  }

  // The simulator up, ipmitool passed through to its runner; returns what
  // is missing, or empty.
  std::string Start() {
    const std::string missing = sim_.Start(scope_.root() + "/sim", kBmcIp, kPassword);
    if (!missing.empty()) return missing;
    scope_.exec().PassThrough(kIpmitool, sim_.ipmitool());
    scope_.exec().ForbidSecret(kPassword);
    if (!bmc_.IsReachable().first) return "ipmi_sim did not answer power status";
    return "";
  }

  // Runs `body` with a watcher looking at processes and files meanwhile.
  void Watched(const std::function<void()>& body) {
    std::atomic<bool> stop{false};
    std::thread w([&] {
      while (!stop.load()) {
        WatchOnce(scope_.root() + "/tmp", &seen_);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    body();
    stop = true;
    w.join();
  }

  void StopSim() { sim_.Stop(); }

  bool TmpEmpty() { return fs::is_empty(scope_.root() + "/tmp"); }

  utils::testing::FakeExecScope scope_;
  testing::IpmiSim sim_;
  const RemoteIpmi bmc_ = NewRemoteIpmi(kBmcIp, "admin", kPassword);
  Seen seen_;
};

TEST_F(IpmiSimTest, RemoteCommandsAnsweredWithThePasswordOnlyInItsFile) {
  std::string skip = utils::testing::RunInNetns([&] {
    const std::string missing = Start();
    ASSERT_EQ(missing, "");
    Watched([&] {
      auto [power, perr] = bmc_.Run({"power", "status"});
      EXPECT_FALSE(perr) << perr.text();
      EXPECT_NE(power.find("Chassis Power is"), std::string::npos) << power;
      auto [chassis, cerr] = bmc_.GetChassisStatus();
      EXPECT_FALSE(cerr) << cerr.text();
      EXPECT_NE(chassis.find("System Power"), std::string::npos) << chassis;
      auto [users, uerr] = bmc_.GetIpmiUserList(1);
      EXPECT_FALSE(uerr) << uerr.text();
      EXPECT_EQ(users.Channel, 1);
      EXPECT_GE(users.MaxUserId, 3);
      auto [has_admin, admin_id] = users.HasUser("admin", true);
      EXPECT_TRUE(has_admin);
      EXPECT_EQ(admin_id, 2);
      bool found_operator = false;
      for (const auto& u : users.UserList) {
        if (u.Name == "admin") EXPECT_EQ(u.Priv, 4u);
        if (u.Name == "operator") found_operator = u.Priv == 3;
      }
      EXPECT_TRUE(found_operator);
      // Two at once: each its own file, both answered.
      std::thread t([&] { EXPECT_TRUE(bmc_.IsReachable().first); });
      EXPECT_TRUE(bmc_.IsReachable().first);
      t.join();
    });
    EXPECT_TRUE(TmpEmpty()) << "a password file was left behind";
    std::lock_guard<std::mutex> l(seen_.mu);
    EXPECT_FALSE(seen_.cmdlines.empty()) << "the watcher saw no running ipmitool";
    for (const auto& c : seen_.cmdlines) {
      EXPECT_EQ(c.find(kPassword), std::string::npos) << c;
      EXPECT_NE(c.find(" -f " + scope_.root() + "/tmp/ipmi"), std::string::npos) << c;
    }
    EXPECT_FALSE(seen_.files.empty()) << "the watcher saw no password file";
    EXPECT_EQ(seen_.bad_files, std::vector<std::string>{});
    StopSim();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST_F(IpmiSimTest, PasswordFileGoneAfterARefusalAndATimeOut) {
  std::string skip = utils::testing::RunInNetns([&] {
    const std::string missing = Start();
    ASSERT_EQ(missing, "");
    // A wrong password: the BMC refuses the session.
    auto [ok, err] = NewRemoteIpmi(kBmcIp, "admin", "not the password").IsReachable();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(err);
    EXPECT_TRUE(TmpEmpty()) << "file left after a refusal";
    // A BMC that takes the packets and never answers: the run is killed at
    // the time-out, and its file still goes.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(623);
    ::inet_pton(AF_INET, kSilentIp, &a.sin_addr);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    FLAGS_ipmi_command_timeout_secs = 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto [out, terr] = NewRemoteIpmi(kSilentIp, "admin", kPassword).Run({"power", "status"});
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(terr);
    EXPECT_LT(took, std::chrono::seconds(8)) << "not ended by the time-out";
    EXPECT_TRUE(TmpEmpty()) << "file left after a time-out";
    ::close(s);
    StopSim();
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace velantra::ipmiutils
