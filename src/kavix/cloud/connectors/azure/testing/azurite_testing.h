#pragma once

// The blob emulator installed by scripts/install-deps, started for one test
// over HTTPS with a certificate of the stand-in's CA for the given blob
// hosts, one account with its key, on a free loopback port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"
#include "open_util/net/http_test_util.h"

namespace velantra::kavix::cloud::azure::testing {

// This process's environment with the emulator's AZURITE_ACCOUNTS set, made
// before fork: the child of a threaded process must not allocate.
class AzuriteEnvironment {
 public:
  explicit AzuriteEnvironment(const std::string& accounts) {
    text_.push_back("AZURITE_ACCOUNTS=" + accounts);
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("AZURITE_ACCOUNTS=", 0) != 0) text_.emplace_back(*e);
    }
    for (auto& t : text_) ptrs_.push_back(t.data());
    ptrs_.push_back(nullptr);
  }
  char* const* envp() const { return ptrs_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> ptrs_;
};

class Azurite {
 public:
  // The emulator's entry point under the checkout that holds this binary;
  // "" when missing, with `why` set to what install-deps recorded.
  static std::string Find(std::string* why) {
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
      const auto main = dir / ".deps/azurite/node_modules/azurite/dist/src/blob/main.js";
      if (std::filesystem::exists(main)) return main.string();
      std::ifstream in(dir / ".deps/azurite.unavailable");
      if (in && why) std::getline(in, *why);
    }
    return "";
  }

  // False when it did not come up.
  bool Start(AzureStandIn* stand_in, const std::string& account, const std::string& key,
             const std::vector<std::string>& hosts) {
    const std::string main = Find(nullptr);
    if (main.empty()) return false;
    auto [cert, cert_key] = stand_in->IssueCertificateFiles(hosts, "azurite");
    uint16_t port = 0;
    const int probe = velantra::net::testing::ListenLoopback(&port);
    close(probe);
    port_ = port;
    const std::string location = stand_in->options().dir + "/azurite";
    std::filesystem::create_directories(location);
    // Made before fork.
    const std::string port_text = std::to_string(port_);
    const AzuriteEnvironment env(account + ":" + key);
    const char* const argv[] = {"node", main.c_str(), "--blobHost", "127.0.0.1", "--blobPort",
                                port_text.c_str(), "--cert", cert.c_str(), "--key", cert_key.c_str(),
                                "--location", location.c_str(), "--silent", "--loose",
                                "--skipApiVersionCheck", nullptr};
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      execvpe("node", const_cast<char* const*>(argv), env.envp());
      _exit(127);
    }
    for (const auto& h : hosts) connect_to_.push_back(h + ":443:127.0.0.1:" + std::to_string(port_));
    // Up when it takes connections (bounded: 20 s).
    for (int i = 0; i < 400; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sa.sin_port = htons(port_);
      const bool up = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
      close(fd);
      if (up) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != 0) return false;
      usleep(50000);
    }
    return false;
  }

  ~Azurite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // Entries to put before the stand-in's own in the connect-to list.
  const std::vector<std::string>& connect_to() const { return connect_to_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::vector<std::string> connect_to_;
};

}  // namespace velantra::kavix::cloud::azure::testing
