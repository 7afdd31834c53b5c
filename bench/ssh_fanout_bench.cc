// Helper of bench/ssh_fanout_pssh.sh.
//   ssh_fanout_bench PORT SESSIONS KEY KNOWN_HOSTS USER
// runs "true" on SESSIONS loopback sessions through the SSH fan-out and
// prints the wall time in seconds, the most threads and the most open
// descriptors seen while it ran.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>

#include "util/utils/file_util.h"
#include "util/utils/net/ssh_util.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PORT SESSIONS KEY KNOWN_HOSTS USER\n", argv[0]);
    return 2;
  }
  FLAGS_minloglevel = 2;
  int port = std::atoi(argv[1]);
  int sessions = std::atoi(argv[2]);
  FLAGS_ssh_known_hosts_file = argv[4];
  auto config = velantra::utils::net::Config(argv[5], "", argv[3]);
  std::atomic<bool> done{false};
  std::atomic<int> threads{0}, fds{0};
  std::thread sampler([&] {
    while (!done) {
      threads = std::max(threads.load(), velantra::utils::CountDirectoryEntries("/proc/self/task"));
      fds = std::max(fds.load(), velantra::utils::CountDirectoryEntries("/proc/self/fd"));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto start = std::chrono::steady_clock::now();
  auto results = velantra::utils::net::ExecuteDualIpStack(
      "true", std::vector<std::string>(sessions, "127.0.0.1"), config, 30, false, {port});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  sampler.join();
  int failed = 0;
  for (const auto& r : results) failed += !r.Success();
  std::printf("%.6f %d %d %d\n", secs, threads.load() - 1, fds.load(), failed);
  return failed == 0 ? 0 : 1;
}
