// The exporters' pages as a client sees them through a real server on
// loopback.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "open_util/misc/mem_tracer.h"
#include "open_util/misc/metrics_exporter.h"
#include "open_util/misc/var_exporter.h"
#include "open_util/net/http_server.h"
#include "open_util/net/http_test_util.h"
#include "open_util/thread/event_driver.h"

namespace velantra::misc {
namespace {

// Kept for the whole binary: servers come and go on it.
std::shared_ptr<thread::EventDriver>* g_driver = nullptr;

// Gives each test its own server and a listener on a free loopback port, with a thread that
// accepts connections and passes them to the server.
class DiagnosticPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_driver) {
      g_driver = new std::shared_ptr<thread::EventDriver>(
          std::make_shared<thread::EventDriver>(2, "diagnostic_pages_test"));
    }
    // The server is made before the acceptor thread starts, since that thread uses it as soon as a
    // client connects.
    server_ = std::make_unique<net::HttpServer>(*g_driver, 0, 1,
                                                net::HttpServer::Params());
    listener_ = net::testing::ListenLoopback(&port_);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // Waits at most 50 ms at a time so that the loop soon sees stop_; a blocking accept would
        // leave TearDown stuck in join.
        if (poll(&p, 1, 50) != 1) continue;
        const int fd =
            accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) server_->AddConnection(fd);
      }
    });
  }

  // The thread is joined first because it uses both the listener and the server; closing either
  // earlier would pull it away under a running accept.
  void TearDown() override {
    stop_ = true;
    acceptor_.join();
    close(listener_);
    server_.reset();
  }

  // One GET on its own connection; the whole response.
  std::string Get(const std::string& target) {
    const int fd = net::testing::ConnectLoopback(port_);
    net::testing::WriteAll(fd, "GET " + target +
                                   " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Asking the server to close the connection marks where the response ends; the read is capped
    // at 1 << 20 bytes.
    const std::string response = net::testing::ReadSome(fd, 1 << 20);
    close(fd);
    return response;
  }

  std::unique_ptr<net::HttpServer> server_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

TEST_F(DiagnosticPagesTest, VarzMetricsAndTracezAnswer) {
  // Keeps the id because the exporter stays registered for the whole process until it is passed to
  // Unregister.
  const int64_t id = VarExporter::Register(
      "pages", [](VarExporter::Ptr e) { e->Export("answer", int64_t{42}); },
      nullptr);
  MetricsExporter metrics("pages");
  metrics.CreateOrGetCounter("hits", "Page hits").Increment(5);
  // The trace has to be finished to leave the active list; the page is then searched for its
  // component's name.
  auto t = MemTracer::CreatePtr("pages_component");
  t->Start("page op");
  t->Finish(false);

  const std::string varz = Get("/varz?prefix=pages&json");
  // A find result of 0 means that the response begins with this status line, not just that it
  // contains it.
  EXPECT_EQ(0u, varz.find("HTTP/1.1 200")) << varz;
  EXPECT_NE(std::string::npos, varz.find("\"pages/answer\":{\"valInt64\":\"42\"}"))
      << varz;

  const std::string page = Get("/metrics");
  EXPECT_EQ(0u, page.find("HTTP/1.1 200")) << page;
  EXPECT_NE(std::string::npos, page.find("pages_hits{component=\"pages\"} 5"))
      << page;

  const std::string tracez = Get("/tracez");
  EXPECT_EQ(0u, tracez.find("HTTP/1.1 200")) << tracez;
  EXPECT_NE(std::string::npos, tracez.find("pages_component"));
  VarExporter::Unregister(id);
}

}  // namespace
}  // namespace velantra::misc
