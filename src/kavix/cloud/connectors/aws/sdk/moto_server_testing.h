#pragma once

// moto_server on 127.0.0.1, serving a given certificate and key, for the
// client layer's conformance test and benchmark.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/sigv4_oracle_testing.h"
#include "open_util/net/http_test_util.h"
#include "open_util/qa/test_port_allocator.h"

extern char** environ;

namespace Aws::Testing {

// The start of a boto3 peer script: its argv[1] is moto's port; `out`
// prints the script's one JSON result, `guarded` a call's rows or its
// error code. Exits 3 when boto3 is missing.
inline constexpr char kBoto3Prelude[] = R"PY(
import json, re, sys
try:
    import boto3, urllib3
    from botocore.exceptions import ClientError
except ImportError:
    sys.exit(3)
urllib3.disable_warnings()
kw = dict(endpoint_url="https://127.0.0.1:" + sys.argv[1], region_name="us-east-1",
          verify=False, aws_access_key_id="testing", aws_secret_access_key="testing")
def client(name):
    return boto3.client(name, **kw)
def ts(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S")
def out(v):
    print(json.dumps(v))
def guarded(call, rows):
    try:
        return rows(call())
    except ClientError as e:
        return {"error": e.response["Error"]["Code"]}
)PY";

class MotoServer {
 public:
  // Empty `why_not` when it runs.
  MotoServer(const std::string& cert_file, const std::string& key_file, std::string* why_not) {
    int status = 0;
    RunCommand("command -v moto_server >/dev/null 2>&1", &status);
    if (status != 0) {
      *why_not = "moto_server is not installed";
      return;
    }
    // Not a port the kernel handed out and took back: another test's
    // outgoing connection may take that one before moto binds it.
    port_ = velantra::qa::TestPortAllocator::NextPort();
    log_ = TempPath("moto_server.log");
    const std::string port_text = std::to_string(port_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = {"moto_server", "-H", "127.0.0.1", "-p", port_text,
                                     "-c", cert_file, "-k", key_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "moto_server", &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      *why_not = "moto_server did not start";
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  ~MotoServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > until) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!log_.empty()) unlink(log_.c_str());
  }

  // Waits, at most 60 s, until it takes connections. A connection alone does
  // not show that moto took the port (another program on this machine may
  // have it, and then moto ends): its log must also say it is running.
  bool WaitReady() const {
    const std::string running = "Running on https://127.0.0.1:" + std::to_string(port_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) return false;
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port_));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      close(fd);
      if (up && LogHolds(running)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The log's last line, for a failure message.
  std::string LastLogLine() const {
    std::ifstream in(log_);
    std::string line, last;
    while (std::getline(in, line)) {
      if (!line.empty()) last = line;
    }
    return last;
  }

  int port() const { return port_; }

 private:
  bool LogHolds(const std::string& text) const {
    std::ifstream in(log_);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;
};

}  // namespace Aws::Testing
