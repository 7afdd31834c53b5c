// Helper of bench/reachability_nc.sh.
//   reachability_bench serve PORT FIRST COUNT DOWN
//     listens on PORT of 127.0.0.FIRST .. FIRST+COUNT-1 except the last DOWN
//     addresses, prints "ready" and waits to be killed
//   reachability_bench wait PORT FIRST COUNT TIMEOUT_SECS POLL_SECS
//     waits for each address in turn as the cluster creator does and prints
//     the wall time in seconds (scale waits with VELANTRA_WAIT_TIME_SCALE)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "util/utils/misc/reachability.h"

namespace {

std::string Address(int first, int i) { return "127.0.0." + std::to_string(first + i); }

int Serve(int port, int first, int count, int down) {
  std::vector<int> fds;
  for (int i = 0; i < count - down; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, Address(first, i).c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 1024) != 0) {
      std::perror("listen");
      return 1;
    }
    fds.push_back(fd);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  // Accept and drop, so the backlog never fills.
  while (true) {
    for (int fd : fds) {
      sockaddr_storage ss;
      socklen_t len = sizeof(ss);
      int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK);
      if (c >= 0) ::close(c);
    }
    ::usleep(1000);
  }
}

int Wait(int port, int first, int count, int timeout_secs, int poll_secs) {
  FLAGS_minloglevel = 2;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    (void)velantra::utils::misc::WaitForIpReachableOnPort(Address(first, i), port, timeout_secs,
                                                          poll_secs);
  }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "serve") {
    return Serve(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (argc == 7 && std::string(argv[1]) == "wait") {
    return Wait(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                std::atoi(argv[6]));
  }
  std::fprintf(stderr, "usage: %s serve PORT FIRST COUNT DOWN | wait PORT FIRST COUNT TIMEOUT POLL\n",
               argv[0]);
  return 2;
}
