// Runs against Debian's sshd, started by the test as its own user on a
// loopback port with throwaway host and user keys.
#include "util/utils/net/ssh_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/misc/subprocess.h"
#include "util/utils/net/cluster_ssh_util.h"

namespace velantra::utils::net {
namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

bool Shell(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

class SshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh-keygen", X_OK) != 0) return;
    std::string tmpl = ::testing::TempDir() + "/sshd_XXXXXX";
    dir_ = new std::string(::mkdtemp(tmpl.data()));
    const std::string& d = *dir_;
    if (!Shell("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host_key") ||
        !Shell("ssh-keygen -q -t ed25519 -N '' -f " + d + "/other_host_key") ||
        !Shell("ssh-keygen -q -t ed25519 -N '' -f " + d + "/user_key")) {
      return;
    }
    Shell("cp " + d + "/user_key.pub " + d + "/authorized_keys");
    port_ = FreePort();
    std::ofstream(d + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nListenAddress ::1\n"
        << "HostKey " << d << "/host_key\nPidFile " << d << "/sshd.pid\n"
        << "AuthorizedKeysFile " << d << "/authorized_keys\n"
        << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
        << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
        << "MaxStartups 100\nMaxSessions 50\nLogLevel ERROR\n";
    std::string pub = ReadAll(d + "/host_key.pub");
    std::string key = pub.substr(0, pub.rfind(' '));
    std::ofstream(d + "/known_hosts") << "[127.0.0.1]:" << port_ << " " << key << "\n"
                                      << "[::1]:" << port_ << " " << key << "\n";
    std::string other = ReadAll(d + "/other_host_key.pub");
    std::ofstream(d + "/changed_known_hosts")
        << "[127.0.0.1]:" << port_ << " " << other.substr(0, other.rfind(' ')) << "\n";
    std::ofstream(d + "/empty_known_hosts");
    // A root sshd needs its privilege separation directory.
    if (::geteuid() == 0) ::mkdir("/run/sshd", 0755);
    sshd_ = new Subprocess(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f",
                                                    d + "/sshd_config"},
                           Subprocess::Options().stdin_fd(Subprocess::CLOSE_FD).deathSignal(SIGKILL));
    for (int i = 0; i < 100 && !Accepts(port_); ++i) std::this_thread::sleep_for(50ms);
  }
  static void TearDownTestSuite() {
    if (sshd_) {
      sshd_->terminate();
      sshd_->wait();
      delete sshd_;
      sshd_ = nullptr;
    }
    if (dir_) Shell("rm -rf '" + *dir_ + "'");
  }
  void SetUp() override {
    if (sshd_ == nullptr || !Accepts(port_)) GTEST_SKIP() << "no local sshd";
    FLAGS_ssh_known_hosts_file = *dir_ + "/known_hosts";
    user_ = ::getpwuid(::geteuid())->pw_name;
    config_ = Config(user_, "", *dir_ + "/user_key");
  }
  void TearDown() override {
    FLAGS_default_ssh_connection_timeout_secs = 5;
    FLAGS_max_num_concurrent_ssh_cmds = 8;
  }

  static inline std::string* dir_ = nullptr;
  static inline int port_ = 0;
  static inline Subprocess* sshd_ = nullptr;
  std::string user_;
  SshClientConfig config_;
};

TEST_F(SshTest, ExitStatusAndOutputsOnIpv4AndIpv6) {
  Result r = ExecCommandDualIpStack("echo out; echo err >&2; exit 3", "127.0.0.1", config_, 10,
                                    false, {port_});
  EXPECT_TRUE(r.CommandCompleted) << r.err.text();
  EXPECT_EQ(r.Rv, 3);
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Stdout, "out\n");
  EXPECT_EQ(r.Stderr, "err\n");
  LogCapture log;
  for (std::string ip : {"::1", "0:0::1"}) {
    Result ok = ExecCommandDualIpStack("echo hi", ip, config_, 10, false, {port_});
    EXPECT_TRUE(ok.Success()) << ip << ": " << ok.err.text();
    EXPECT_EQ(ok.Stdout, "hi\n");
  }
  EXPECT_EQ(log.Count("SSH destination: [::1]:" + std::to_string(port_)), 2);
}

TEST_F(SshTest, HostKeysMustBeKnownAndUnchanged) {
  for (const char* file : {"/changed_known_hosts", "/empty_known_hosts", "/missing_known_hosts"}) {
    FLAGS_ssh_known_hosts_file = *dir_ + file;
    SshClientConfig c = Config(user_, "", *dir_ + "/user_key");
    Result r = ExecCommandDualIpStack("echo hi", "127.0.0.1", c, 10, false, {port_});
    EXPECT_FALSE(r.CommandCompleted) << file;
    EXPECT_TRUE(r.err.text().starts_with("host key verification failed")) << r.err.text();
  }
}

TEST_F(SshTest, NoKeyAndAnEmptyPasswordOfferNoLogin) {
  SshClientConfig c = Config(user_, "", *dir_ + "/no_such_key");
  EXPECT_EQ(c.key, nullptr);
  EXPECT_FALSE(c.password_auth);
  Result r = ExecCommandDualIpStack("echo hi", "127.0.0.1", c, 10, false, {port_});
  EXPECT_FALSE(r.CommandCompleted);
  EXPECT_TRUE(r.err.text().starts_with("ssh: unable to authenticate")) << r.err.text();
  EXPECT_TRUE(Config(user_, "pw", "").password_auth);
}

TEST_F(SshTest, ASilentListenerTimesOutTheLogin) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  ::listen(fd, 8);
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  FLAGS_default_ssh_connection_timeout_secs = 1;
  auto start = std::chrono::steady_clock::now();
  std::vector<Result> rs = ExecuteDualIpStack("echo hi", {"127.0.0.1", "127.0.0.1"}, config_, 10,
                                              false, {ntohs(a.sin_port)});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  for (const auto& r : rs) {
    EXPECT_FALSE(r.CommandCompleted);
    EXPECT_EQ(r.err.text(), "Login Timed Out.");
  }
  ::close(fd);
}

TEST_F(SshTest, ACommandPastItsTimeOutIsEnded) {
  std::string pidfile = *dir_ + "/remote.pid";
  std::string cmd =
      "echo started; echo $$ > " + pidfile + "; while :; do sleep 0.1; echo tick; done";
  Result r = ExecCommandDualIpStack(cmd, "127.0.0.1", config_, 1, false, {port_});
  EXPECT_TRUE(r.CommandCompleted);
  EXPECT_EQ(r.Rv, 0);
  EXPECT_EQ(r.err.text(), "Timeout 1 secs executing " + cmd + " on 127.0.0.1");
  EXPECT_TRUE(r.Stdout.starts_with("started\n")) << r.Stdout;
  pid_t pid = std::atoi(ReadAll(pidfile).c_str());
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0 || ReadAll("/proc/" + std::to_string(pid) + "/stat").find(") Z") !=
                                      std::string::npos;
    if (!gone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "remote command " << pid << " still runs";
}

TEST_F(SshTest, FanOutKeepsOrderAndItsConcurrencyBound) {
  LogCapture log;
  std::vector<Result> mismatch = ExecuteMixedDualIpStack({"true", "true"},
                                                         {"127.0.0.1", "127.0.0.1", "::1"},
                                                         config_, 10, false, {port_});
  ASSERT_EQ(mismatch.size(), 3u);
  for (const auto& r : mismatch) {
    EXPECT_FALSE(r.CommandCompleted);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.Stdout, "");
  }
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "Number of commands 2 and number of IPs 3 does not match."));

  FLAGS_max_num_concurrent_ssh_cmds = 2;
  ResetPeakConcurrentSessionsForTesting();
  std::vector<std::string> cmds, ips;
  for (int i = 0; i < 6; ++i) {
    cmds.push_back("sleep 0.2; echo " + std::to_string(i));
    ips.push_back(i % 2 ? "::1" : "127.0.0.1");
  }
  std::vector<Result> rs = ExecuteMixedDualIpStack(cmds, ips, config_, 20, false, {port_});
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(rs[i].Success()) << rs[i].err.text();
    EXPECT_EQ(rs[i].Stdout, std::to_string(i) + "\n");
  }
  EXPECT_LE(PeakConcurrentSessionsForTesting(), 2);
  EXPECT_GE(PeakConcurrentSessionsForTesting(), 1);
}

TEST(GetSshPortTest, Table) {
  struct Case {
    const char* config;
    int32_t port;
  } cases[] = {
      {"Port 2222\nPort 22\n", 22},
      {"Port 2222\nPort 2200\n", 2200},
      {"#Port 22\n", 22},
      {"  Port 2222\n", 22},
      {"Port   2022\nListenAddress ::\n", 2022},
      {"Port 99999999999999\n", 22},
      {"", 22},
  };
  // Per process: runs of this test in other trees share the temp dir.
  std::string path = ::testing::TempDir() + "/sshd_config_test." + std::to_string(::getpid());
  std::string saved = FLAGS_sshd_config_path;
  FLAGS_sshd_config_path = path;
  for (const auto& c : cases) {
    std::ofstream(path) << c.config;
    EXPECT_EQ(GetSshPort(), c.port) << c.config;
  }
  ::unlink(path.c_str());
  LogCapture log;
  EXPECT_EQ(GetSshPort(), 22);
  EXPECT_EQ(log.Count("ssh config read failed "), 1);
  FLAGS_sshd_config_path = saved;
}

}  // namespace
}  // namespace velantra::utils::net
