// What the server's pages parse, from arbitrary bytes, through the real
// handler on a real HTTP server on loopback: the lock-holder query's body
// on a master, and the close-session request's query. Every request gets
// one well-formed reply; the lock reply parses and names only what was
// asked. The first byte picks the page, the rest is the body or query.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "open_util/net/http_server.h"
#include "open_util/net/http_test_util.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/db/db_testing.h"
#include "tolvane/server/http_handler_testing.h"

namespace {

using namespace velantra;                   // NOLINT
using namespace velantra::tolvane::server;  // NOLINT

struct Rig {
  Rig() {
    host = std::make_unique<testing::FakeHttpHandlerHost>(runner.runner());
    host->is_master = true;
    host->programs["prog"] = 5;
    auto wal = std::make_shared<storage::WriteAheadLog>(
        std::make_shared<storage::ScriptedRecordStore>(), storage::WriteAheadLog::Params());
    runner.Run([&] { host->db_ = std::make_shared<Db>(nullptr, runner.runner(), wal, nullptr); });
    ed = std::make_shared<thread::EventDriver>(1, "http_pages_fuzz");
    server = std::make_unique<net::HttpServer>(ed, 0, 1, net::HttpServer::Params());
    handler = std::make_unique<HttpHandler>(host.get(), server.get());
    listener = net::testing::ListenLoopback(&port);
  }
  testing::SerialRunner runner;
  std::unique_ptr<testing::FakeHttpHandlerHost> host;
  std::shared_ptr<thread::EventDriver> ed;
  std::unique_ptr<net::HttpServer> server;
  std::unique_ptr<HttpHandler> handler;
  int listener = -1;
  uint16_t port = 0;
};

// Kept for the process's life: the fuzzer ends with exit().
Rig* TheRig() {
  static Rig* rig = new Rig();
  return rig;
}

std::string PercentEncoded(const uint8_t* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if (c > 0x20 && c < 0x7f && c != '%' && c != '#') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      snprintf(buf, sizeof(buf), "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// One request on a fresh loopback connection; the whole reply.
std::string Fetch(Rig* rig, const std::string& target, const std::string& body) {
  const int fd = net::testing::ConnectLoopback(rig->port);
  pollfd p{rig->listener, POLLIN, 0};
  CHECK_EQ(poll(&p, 1, 5000), 1);
  const int conn = accept4(rig->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  CHECK_GE(conn, 0);
  rig->server->AddConnection(conn);
  const std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  net::testing::WriteAll(fd, head + body);
  std::string in;
  char buf[4096];
  while (net::testing::WaitReadable(fd, 5000)) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Rig* rig = TheRig();
  const bool locks = data[0] % 2 == 0;
  ++data;
  --size;
  if (locks) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string reply = Fetch(rig, "/master/locks", body);
    CHECK_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 80);
    const size_t split = reply.find("\r\n\r\n");
    CHECK_NE(split, std::string::npos);
    stub::TolvaneLockInfoReq req;
    (void)req.ParsePartialFromString(body);
    stub::TolvaneLockInfoResp resp;
    CHECK(resp.ParseFromString(reply.substr(split + 4)));
    CHECK_EQ(resp.lock_info_vec_size(), req.lock_names_size());
    for (int i = 0; i < req.lock_names_size(); ++i) {
      CHECK_EQ(resp.lock_info_vec(i).lock_name(), req.lock_names(i));
    }
  } else {
    const std::string reply = Fetch(rig, "/close_session?" + PercentEncoded(data, size), "");
    CHECK_EQ(reply.rfind("HTTP/1.1 ", 0), 0u) << reply.substr(0, 80);
    // Whatever answers (the page, or the server's routing for a query that
    // no longer names it), it is never a page a browser would run.
    CHECK_EQ(reply.find("text/html"), std::string::npos) << reply.substr(0, 200);
  }
  return 0;
}
