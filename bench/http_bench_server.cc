// Serves one fixed page from a file on a loopback port, for the request-rate
// comparison in bench/http_wrk.sh. Prints the port on standard output.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/net/http_server.h"
#include "open_util/thread/event_driver.h"

// Reads the page into memory once and answers requests for / from that one buffer, so no file
// access falls into the measured path. main opens a loopback listener itself; an event-driver
// callback accepts connections there and passes each descriptor to the HttpServer, which then
// serves it. With --print_free_port the program reports a port and exits before any of this is set
// up.
DEFINE_string(page_file, "", "File whose bytes are served at /.");
DEFINE_int32(threads, 4, "Event-driver worker threads.");
DEFINE_int32(shards, 4, "Server shards.");
DEFINE_bool(print_free_port, false,
            "Print a loopback port that is free now and exit (for the reference "
            "server of the benchmark script).");

int main(int argc, char** argv) {
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);
  FLAGS_minloglevel = 1;
  if (FLAGS_print_free_port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero from the initialiser, so the kernel picks an unused port, and
    // getsockname then writes the chosen number back into sa.
    PCHECK(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0);
    socklen_t len = sizeof(sa);
    PCHECK(getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0);
    printf("%d\n", ntohs(sa.sin_port));
    // Closing gives the port back, so that the reference server can bind it.
    close(fd);
    return 0;
  }
  std::ifstream in(FLAGS_page_file, std::ios::binary);
  CHECK(in) << "cannot read " << FLAGS_page_file;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string page = text.str();

  auto ed = std::make_shared<velantra::thread::EventDriver>(FLAGS_threads, "bench");
  velantra::net::HttpServer::Params params;
  velantra::net::HttpServer server(ed, 0, FLAGS_shards, params);
  auto body = velantra::ZeroCopyBuffer::FromString(page);
  // The handler holds its own copy of body, so it does not depend on the local variable.
  server.RegisterHandler(
      "/",
      [body](velantra::net::HttpRpc::Ptr rpc) {
        rpc->response()->SetHeaderField("Content-Type", "text/html");
        rpc->SendResponse(body);
      },
      "the page", false);

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  PCHECK(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0);
  PCHECK(listen(listener, 1024) == 0);
  socklen_t len = sizeof(sa);
  PCHECK(getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) == 0);
  ed->RegisterDescriptor(listener, EPOLLIN, [&server, listener](uint32_t) {
    // One wake-up may stand for several queued connections, so accept until the call fails. This
    // relies on SOCK_NONBLOCK on the listener: a blocking one would hold the worker thread in
    // accept4 once the queue is empty.
    for (;;) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      server.AddConnection(fd);
    }
  });
  // Printed after listen, so a script that has read the port can connect at once. The flush is
  // needed because stdout is fully buffered when it is a pipe.
  printf("%d\n", ntohs(sa.sin_port));
  fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  int sig;
  sigwait(&set, &sig);
  // _exit skips destructors, so the server and driver are not torn down while worker threads may
  // still be using them.
  _exit(0);
}
