// A 3-member etcd cluster on loopback for the coordination benchmarks: free
// ports on 127.0.0.1, each member's data and log under `dir` (which belongs
// to the caller), etcd's defaults otherwise (fsync of every committed
// entry, 100 ms heartbeat, 1000 ms election time-out). Members are killed
// when the cluster is destroyed. Needs /usr/bin/etcd (etcd-server).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "etcd_http.h"
#include "tolvane/qa/server_process.h"

namespace velantra::bench {

class EtcdCluster {
 public:
  static constexpr char kEtcd[] = "/usr/bin/etcd";
  static constexpr int kMembers = 3;

  // `token` keeps clusters of different programs apart.
  EtcdCluster(const std::string& dir, const std::string& token) : dir_(dir) {
    std::vector<int> used;
    for (int i = 0; i < 2 * kMembers; ++i) {
      used.push_back(tolvane::qa::FreePortOnAll({"127.0.0.1"}, used));
    }
    std::string cluster;
    for (int i = 0; i < kMembers; ++i) {
      cluster += (i ? ",e" : "e") + std::to_string(i) +
                 "=http://127.0.0.1:" + std::to_string(used[kMembers + i]);
    }
    for (int i = 0; i < kMembers; ++i) {
      const std::string cp = "http://127.0.0.1:" + std::to_string(used[i]);
      const std::string pp = "http://127.0.0.1:" + std::to_string(used[kMembers + i]);
      const std::string name = "e" + std::to_string(i);
      args_.push_back({kEtcd,
                       "--name",
                       name,
                       "--data-dir",
                       dir_ + "/" + name,
                       "--listen-client-urls",
                       cp,
                       "--advertise-client-urls",
                       cp,
                       "--listen-peer-urls",
                       pp,
                       "--initial-advertise-peer-urls",
                       pp,
                       "--initial-cluster",
                       cluster,
                       "--initial-cluster-state",
                       "new",
                       "--initial-cluster-token",
                       token,
                       "--logger",
                       "zap",
                       "--log-outputs",
                       "stderr"});
      endpoints_.push_back("127.0.0.1:" + std::to_string(used[i]));
      members_.push_back(nullptr);
      Start(i);
    }
  }
  EtcdCluster(const EtcdCluster&) = delete;
  EtcdCluster& operator=(const EtcdCluster&) = delete;

  // host:port of member `i`'s client URL.
  const std::string& endpoint(int i) const { return endpoints_[i]; }
  const std::vector<std::string>& endpoints() const { return endpoints_; }
  pid_t pid(int i) const { return members_[i]->pid(); }

  void Start(int i) {
    members_[i] = std::make_unique<tolvane::qa::Process>(
        args_[i], dir_ + "/e" + std::to_string(i) + ".log");
  }
  void Kill(int i) { members_[i]->Kill(); }

  // Every member reports itself healthy, within `timeout_secs`.
  bool WaitHealthy(int timeout_secs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
    while (std::chrono::steady_clock::now() < end) {
      bool all = true;
      for (const auto& e : endpoints_) {
        std::string r;
        all = all && HttpPost("http://" + e + "/health", "", 1000, &r) &&
              r.find("\"health\":\"true\"") != std::string::npos;
      }
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Every member answers its status and they agree on one leader: its
  // index, or -1 within `timeout_secs`.
  int WaitForLeader(int timeout_secs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
    while (std::chrono::steady_clock::now() < end) {
      int leader = -1;
      bool all = true;
      uint64_t leader_id = 0;
      for (int i = 0; i < kMembers && all; ++i) {
        Json::Value r;
        if (!PostJson(endpoints_[i], "/v3/maintenance/status", "{}", 1000, &r)) {
          all = false;
          break;
        }
        const uint64_t id = std::strtoull(r["header"]["member_id"].asCString(), nullptr, 10);
        const uint64_t lid = std::strtoull(r["leader"].asCString(), nullptr, 10);
        if (lid == 0 || (leader_id != 0 && lid != leader_id)) all = false;
        leader_id = lid;
        if (id == lid) leader = i;
      }
      if (all && leader >= 0) return leader;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

 private:
  const std::string dir_;
  std::vector<std::vector<std::string>> args_;
  std::vector<std::string> endpoints_;
  std::vector<std::unique_ptr<tolvane::qa::Process>> members_;
};

}  // namespace velantra::bench
