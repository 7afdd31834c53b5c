// A 3-member ZooKeeper ensemble on loopback for benchmarks: free ports on
// 127.0.0.1, a config, myid file and data directory per member under `dir`,
// every transaction synced before it is acknowledged (forceSync). Members
// are killed when the ensemble is destroyed; `dir` belongs to the caller.
// Needs the server's jars (Debian package zookeeperd) and a Java runtime.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/qa/server_process.h"

namespace velantra::bench {

class ZkEnsemble {
 public:
  static constexpr char kJava[] = "/usr/bin/java";
  static constexpr char kServerJar[] = "/usr/share/java/zookeeper.jar";
  static constexpr int kMembers = 3;

  // Empty when the server can be started here, else what is missing.
  static std::string Missing() {
    if (access(kJava, X_OK) != 0) return "a Java runtime (/usr/bin/java)";
    if (access(kServerJar, R_OK) != 0) return "the ZooKeeper server (Debian package zookeeperd)";
    return "";
  }

  explicit ZkEnsemble(const std::string& dir, int heap_mb = 512) {
    std::vector<int> used;
    for (int i = 0; i < 9; ++i) used.push_back(tolvane::qa::FreePortOnAll({"127.0.0.1"}, used));
    std::string servers;
    for (int i = 0; i < kMembers; ++i) {
      servers += "server." + std::to_string(i + 1) + "=127.0.0.1:" + std::to_string(used[3 + i]) +
                 ":" + std::to_string(used[6 + i]) + "\n";
    }
    for (int i = 0; i < kMembers; ++i) {
      const std::string d = dir + "/z" + std::to_string(i);
      std::filesystem::create_directories(d + "/data");
      std::ofstream(d + "/data/myid") << i + 1 << "\n";
      std::ofstream(d + "/zoo.cfg") << "tickTime=2000\n"
                                    << "initLimit=10\n"
                                    << "syncLimit=5\n"
                                    << "dataDir=" << d << "/data\n"
                                    << "clientPort=" << used[i] << "\n"
                                    << "clientPortAddress=127.0.0.1\n"
                                    << "forceSync=yes\n"
                                    << "maxClientCnxns=0\n"
                                    << "admin.enableServer=false\n"
                                    << "4lw.commands.whitelist=srvr\n"
                                    << servers;
      ports_.push_back(used[i]);
      // No perf-data files in the system's temp dir; the JVM's own temp
      // files stay in the member's directory.
      members_.push_back(std::make_unique<tolvane::qa::Process>(
          std::vector<std::string>{
              kJava, "-Xms64m", "-Xmx" + std::to_string(heap_mb) + "m", "-XX:-UsePerfData",
              "-Djava.io.tmpdir=" + d, "-Dzookeeper.jmx.log4j.disable=true", "-cp",
              std::string(kServerJar) + ":/usr/share/java/slf4j-simple.jar",
              "org.apache.zookeeper.server.quorum.QuorumPeerMain", d + "/zoo.cfg"},
          d + "/out.log"));
    }
  }
  ZkEnsemble(const ZkEnsemble&) = delete;
  ZkEnsemble& operator=(const ZkEnsemble&) = delete;

  std::string endpoint(int i) const { return "127.0.0.1:" + std::to_string(ports_[i]); }
  std::string Log(int i) const { return members_[i]->Log(); }

  // Every member answers and one of them leads: its index, or -1 within
  // `timeout_secs`.
  int WaitForLeader(int timeout_secs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
    while (std::chrono::steady_clock::now() < end) {
      int leader = -1, followers = 0;
      for (int i = 0; i < kMembers; ++i) {
        const std::string mode = Mode(ports_[i]);
        if (mode == "leader") leader = leader < 0 ? i : kMembers;
        if (mode == "follower") ++followers;
      }
      if (leader >= 0 && leader < kMembers && followers == kMembers - 1) return leader;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return -1;
  }

 private:
  // The member's "Mode:" line of its srvr answer ("leader", "follower"),
  // empty when it does not answer.
  static std::string Mode(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        write(fd, "srvr", 4) == 4) {
      char buf[1024];
      ssize_t n;
      while (answer.size() < 16384 && (n = read(fd, buf, sizeof(buf))) > 0) answer.append(buf, n);
    }
    close(fd);
    const size_t at = answer.find("Mode: ");
    if (at == std::string::npos) return "";
    const size_t from = at + 6;
    return answer.substr(from, answer.find_first_of("\r\n", from) - from);
  }

  std::vector<int> ports_;
  std::vector<std::unique_ptr<tolvane::qa::Process>> members_;
};

}  // namespace velantra::bench
