/*
 * Drives the HTTP server over real loopback sockets and checks routing, framing, pipelining order,
 * limits, timeouts and built-in pages, then runs the HTTP client against that server and against
 * peers that refuse or hang up. The fixture's Start builds a server on a driver shared by the
 * whole binary, and an acceptor thread hands it each accepted socket, so handlers can be
 * registered only after Start. Raw tests write request bytes and take answers off with
 * ReadResponse, whose carry string keeps the bytes of later pipelined answers. Client tests go
 * through Send and Wait. One table of framing cases feeds both the socket tests and ReadVerdict,
 * which calls the connection's reader directly.
 */
#include "open_util/net/http_server.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/base/malloc_wrapper.h"
#include "open_util/base/program_info.h"
#include "open_util/base/string_util.h"
#include "open_util/net/http_client.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/http_test_util.h"
#include "open_util/thread/event_driver.h"

// Each type must match the flag's own definition, because gflags puts the variable in a namespace
// chosen by type and a mismatch fails to link. Tests change these values at will; flag_saver_ in
// the fixture puts them back.
DECLARE_int32(http_server_request_read_timeout_secs);
DECLARE_int32(http_server_handler_timeout_secs);
DECLARE_int32(http_server_max_connections);
DECLARE_int32(v);
DECLARE_int64(http_connection_max_body_bytes);
DECLARE_int64(http_server_max_buffered_body_bytes);
DECLARE_string(http_default_handlers_allowed_hosts);
DECLARE_int32(http_cpu_profile_max_seconds);

namespace velantra::net {
namespace {

using std::chrono::milliseconds;

// One driver for the whole binary: servers and clients come and go on it.
// It is shut down once at the end and never destroyed.
std::shared_ptr<thread::EventDriver>* shared_driver = nullptr;

// GoogleTest runs this TearDown after the last test, so the driver outlives every fixture that
// used it.
class SharedDriverEnvironment : public ::testing::Environment {
 public:
  // Shutdown comes before the delete, which only drops this holder's reference; the driver itself
  // goes when no other shared_ptr to it is left.
  void TearDown() override {
    // The pointer is null when none of the tests that ran asked for the driver, for instance under
    // a narrow test filter.
    if (!shared_driver) return;
    (*shared_driver)->Shutdown();
    // A worker that leaves Listen can still be signalling the shutdown
    // trigger when Shutdown returns; give it a moment before the driver
    // (and the trigger) go away.
    usleep(50000);
    delete shared_driver;
    // With the pointer cleared, a later SharedDriver call builds a new driver instead of reading a
    // deleted holder.
    shared_driver = nullptr;
  }
};
// The initializer runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of it, which is why nothing deletes it.
const auto* const shared_driver_environment =
    ::testing::AddGlobalTestEnvironment(new SharedDriverEnvironment);

// Creates the driver on first use and returns another owner of it. The null check takes no lock,
// so calls must come from the thread that runs the tests, as they do here.
std::shared_ptr<thread::EventDriver> SharedDriver() {
  if (!shared_driver) {
    shared_driver = new std::shared_ptr<thread::EventDriver>(
        std::make_shared<thread::EventDriver>(4, "http_server_test"));
  }
  return *shared_driver;
}

// A server fed by a loopback listener of the test's own: every accepted
// socket is handed over with AddConnection, as the port multiplexer does.
// Requests on one path that the handler keeps unanswered until the test
// answers them.
class HeldRequests {
 public:
  // The handler captures this and parks each exchange in arrival order, so no request for the path
  // may reach the server once this object is gone.
  HeldRequests(HttpServer* server, const std::string& path) {
    server->RegisterHandler(path, [this](HttpRpc::Ptr rpc) {
      // The handler runs on a server thread while the test thread counts and answers, so both
      // sides take the lock.
      std::lock_guard<std::mutex> l(mu_);
      held_.push_back(std::move(rpc));
    }, "", false);
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu_);
    return held_.size();
  }
  // Waits up to 5 s for n held requests; returns how many there are.
  size_t WaitFor(size_t n) {
    // Counts with the lock released between polls, so the handler can add to the list. A result
    // below n means that 500 polls of 10 ms ran out; a result above n is possible too.
    for (int i = 0; i < 500 && count() < n; ++i) usleep(10000);
    return count();
  }
  // i is the position in arrival order. The entry stays in the list after its answer, so later
  // positions do not shift. SendResponse runs with mu_ held, and since std::mutex is not recursive
  // it must not lead back into the handler on the same thread.
  void Answer(size_t i, ZeroCopyBuffer::Ptr body) {
    std::lock_guard<std::mutex> l(mu_);
    held_.at(i)->SendResponse(std::move(body));
  }

 private:
  std::mutex mu_;
  std::vector<HttpRpc::Ptr> held_;
};

// Holds the server, its listener and the acceptor thread of one test. A test calls Start itself,
// after setting the flags and Params it needs; one that is skipped before Start still tears down,
// because TearDown checks what exists.
class HttpServerTest : public ::testing::Test {
 protected:
  // The server exists before the acceptor thread starts, since that thread uses server_ without a
  // check. The tests connect to the port that ListenLoopback stores in port_.
  void Start(HttpServer::Params params = HttpServer::Params(), int shards = 2) {
    ed_ = SharedDriver();
    server_ = std::make_unique<HttpServer>(ed_, 0, shards, params);
    listener_ = testing::ListenLoopback(&port_);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        // The 50 ms limit bounds how long the thread can miss stop_, and so how long the join in
        // TearDown waits.
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        // The descriptor must be non-blocking, since the server works it from event driver threads
        // that a blocking read would stall. A failed accept is skipped and the loop polls again.
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) server_->AddConnection(fd);
      }
    });
  }
  // Order matters: the acceptor uses both listener_ and server_, so it is joined before either
  // goes away. The client is dropped while the server is still there to serve its connections.
  void TearDown() override {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) close(listener_);
    client_.reset();
    server_.reset();
  }
  int Connect() { return testing::ConnectLoopback(port_); }

  // Reads one response (head and Content-Length body) from a blocking socket.
  // Two requests held and a third still in the socket: answering the first
  // lets the third in. Answers all three.
  static void ExpectFirstAnswerLetsTheThirdIn(HeldRequests* held, int fd) {
    held->Answer(0, ZeroCopyBuffer::FromString("one"));
    EXPECT_EQ(held->WaitFor(3), 3u);
    std::string carry;
    EXPECT_NE(ReadResponse(fd, &carry).find("\r\n\r\none"), std::string::npos);
    // These two answers are sent so that no exchange is left open; they are not read back.
    held->Answer(1, nullptr);
    held->Answer(2, nullptr);
  }

  // Reads up to the blank line, takes the length from the head, then reads until the body is
  // complete. For "HTTP/1.1 200 OK", "Content-Length: 4" and "slow" the head ends at offset 34, so
  // the response is 34 + 4 + 4 = 42 bytes. Returns an empty string if no full head arrives, and a
  // short response if the body breaks off. Without a Content-Length only the head is returned.
  static std::string ReadResponse(int fd, std::string* carry) {
    std::string& buf = *carry;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      std::string more = testing::ReadSome(fd, buf.size() + 1);
      if (more.empty()) return std::string();
      buf += more;
    }
    size_t length = 0;
    const size_t cl = buf.find("Content-Length: ");
    // The first match may lie in the body or in a later pipelined response, so it counts only when
    // it is before the end of this head. The 16 skips "Content-Length: ", and stoul stops at the
    // CR.
    if (cl != std::string::npos && cl < end) length = std::stoul(buf.substr(cl + 16));
    while (buf.size() < end + 4 + length) {
      std::string more = testing::ReadSome(fd, 1);
      if (more.empty()) break;
      buf += more;
    }
    std::string response = buf.substr(0, end + 4 + length);
    // Cutting off just this response leaves the start of the next one in carry, so all reads on
    // one connection must pass the same string.
    buf.erase(0, response.size());
    return response;
  }
  // Uses a fresh connection for each request and needs no "Connection: close", because
  // ReadResponse knows from the length where the answer ends. The result is empty if the server
  // sent no complete head.
  std::string Exchange(const std::string& request) {
    const int fd = Connect();
    testing::WriteAll(fd, request);
    std::string carry;
    std::string response = ReadResponse(fd, &carry);
    close(fd);
    return response;
  }
  // True once the server closed the connection (within 5 s).
  static bool PeerClosed(int fd) {
    // Bytes that are still waiting are read and thrown away, so a test must take the responses it
    // wants before asking. Each chunk received starts a new wait.
    char buf[4096];
    while (testing::WaitReadable(fd)) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n == 0) return true;
      // A reset counts as closed too: TCP sends one when a socket is closed with input still
      // unread, which is common after a refused request.
      if (n < 0) return errno == ECONNRESET;
    }
    return false;
  }

  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<HttpClient> client_;
  // Stays -1 until Start has run, which tells TearDown that there is nothing to close.
  int listener_ = -1;
  uint16_t port_ = 0;
  // Atomic because the test thread sets it while the acceptor thread reads it.
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  // Flags changed by a test are restored after TearDown has stopped the
  // threads that read them.
  gflags::FlagSaver flag_saver_;
};

// Answers "target:body", with "-" for a request that has no body at all, so "/echo:hi" and
// "/echo:-" show at once whether a body was seen.
void Echo(HttpRpc::Ptr rpc) {
  auto body = rpc->request()->body_zcbuf();
  rpc->SendResponse(ZeroCopyBuffer::FromString(
      rpc->request()->uri() + ":" + (body ? body->ToString() : std::string("-"))));
}

// Three requests go out in one write and finish out of order, and the answers must still come back
// as slow, fast, echo.
TEST_F(HttpServerTest, KeepAlivePipeliningAndOrder) {
  Start();
  // The first request is answered only after the second: responses still
  // leave in request order.
  std::promise<HttpRpc::Ptr> first;
  // Parks the exchange in the promise without answering it; the /fast handler picks it up from
  // there.
  server_->RegisterHandler("/slow", [&first](HttpRpc::Ptr rpc) { first.set_value(rpc); },
                           "", false);
  // A shared_future can be copied into the handler, and its get is const, so it can be called from
  // a lambda that is not mutable. A plain future allows neither.
  std::shared_future<HttpRpc::Ptr> first_rpc = first.get_future().share();
  // Answers its own request first and only then the earlier one. The get blocks until /slow has
  // been delivered, so the outcome does not depend on which handler starts first.
  server_->RegisterHandler("/fast", [first_rpc](HttpRpc::Ptr rpc) {
    Echo(rpc);
    HttpRpc::Ptr slow = first_rpc.get();
    slow->SendResponse(ZeroCopyBuffer::FromString("slow"));
  }, "", false);
  server_->RegisterHandler("/echo", Echo, "", false);

  const int fd = Connect();
  // The chunks of 3 and 2 bytes join to "abcde", so the echo is "/echo:abcde", 11 bytes long, as
  // the third expected answer says.
  testing::WriteAll(fd,
                    "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"
                    "GET /fast HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                    "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  std::string carry;
  EXPECT_EQ(ReadResponse(fd, &carry), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow");
  EXPECT_EQ(ReadResponse(fd, &carry), "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n/fast:-");
  EXPECT_EQ(ReadResponse(fd, &carry),
            "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n/echo:abcde");
  // The same connection serves on.
  testing::WriteAll(fd, "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nhi");
  EXPECT_EQ(ReadResponse(fd, &carry), "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n/echo:hi");
  close(fd);
}

// Each answer repeats the number in its request's target, so a lost, doubled or swapped answer
// shows at the first mismatch.
TEST_F(HttpServerTest, ManyPipelinedRequestsAreAnsweredInOrder) {
  Start();
  server_->RegisterHandler("*", Echo, "", false);
  constexpr int kRequests = 20000;
  const int fd = Connect();
  // Writing needs a thread of its own. If one thread wrote all 20000 requests before reading, the
  // socket buffers of both directions could fill and leave each side waiting for the other.
  std::thread writer([fd] {
    std::string batch;
    for (int i = 0; i < kRequests; ++i) {
      batch += StringPrintf("GET /%d HTTP/1.1\r\nHost: a\r\n\r\n", i);
      // The second condition sends the last batch, which is normally below 64 KiB and would
      // otherwise never leave.
      if (batch.size() > 64 * 1024 || i + 1 == kRequests) {
        testing::WriteAll(fd, batch);
        batch.clear();
      }
    }
  });
  std::string carry;
  int in_order = 0;
  for (int i = 0; i < kRequests; ++i) {
    const std::string response = ReadResponse(fd, &carry);
    // The size check must come first. ReadResponse returns an empty string when the connection
    // ends; find then gives npos, npos + 4 wraps to 3, and substr(3) on an empty string throws.
    if (response.size() < 4 ||
        response.substr(response.find("\r\n\r\n") + 4) != StringPrintf("/%d:-", i)) {
      break;
    }
    ++in_order;
  }
  // The writer still uses fd, so it is joined before the socket is closed.
  writer.join();
  EXPECT_EQ(in_order, kRequests);
  close(fd);
}

// Covers which registration a target reaches and what the built-in pages answer. A handler
// registered for a bare path takes any query, while one registered with a query takes just that
// query: /exact?x=1 is echoed and /exact?x=2 gets 404.
TEST_F(HttpServerTest, RoutingAndBuiltinPages) {
  Start();
  server_->RegisterHandler("/varz", Echo, "", false);
  server_->RegisterHandler("/exact?x=1", Echo, "", false);
  // Each pair holds a request and a text its answer must contain. A leading blank line in the
  // text, as in the /healthz case, ties the match to the start of the body. The JSON case needs
  // the connection limit to have its default of 4096.
  const std::pair<const char*, const char*> cases[] = {
      {"GET /varz?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/varz?x=1:-"},
      {"GET /exact?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/exact?x=1:-"},
      {"GET /exact?x=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"},
      {"GET /vars HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"},
      {"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "\r\n\r\nOk"},
      {"GET /initializedz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "503 Service Unavailable"},
      {"GET /tracez HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "No traces found"},
      {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"},
      {"GET /helpz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "<a href=\"/flagz\">/flagz</a>"},
      {"GET /flagz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "--http_server_max_connections="},
      {"GET /flagz?v=3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "405 Method Not Allowed"},
      {"GET /terminatez HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "405 Method Not Allowed"},
      {"GET /pprof/profile HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "405 Method Not Allowed"},
      {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"},
      {"GET /flagz?json=1&regex=^http_server_max_conn HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "[\n{\"gflag_name\": \"http_server_max_connections\", \"current_value\": \"4096\""},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request);
    EXPECT_NE(Exchange(request).find(expected), std::string::npos);
  }
  // Until this call /initializedz answers 503, which the table above has just checked; afterwards
  // the same request gets 200.
  server_->RegisterInitializedzHandler();
  EXPECT_NE(Exchange("GET /initializedz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("200 OK"), std::string::npos);
}

TEST_F(HttpServerTest, FlagzSetsAllowedFlagsByPostAndHidesSecrets) {
  Start();
  // One POST names two flags. Each is judged by itself: v changes to 2, while the connection limit
  // is refused, stays at 4096 and is named as not settable.
  const std::string set = Exchange("POST /flagz?v=2&http_server_max_connections=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                   "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(FLAGS_v, 2);
  EXPECT_EQ(FLAGS_http_server_max_connections, 4096);
  EXPECT_NE(set.find("not settable"), std::string::npos);
  EXPECT_TRUE(HttpServer::HttpDefaultHandlers::IsSecretFlag("ivra_password"));
  EXPECT_TRUE(HttpServer::HttpDefaultHandlers::IsSecretFlag("kavix_cloud_azure_application_key"));
  EXPECT_FALSE(HttpServer::HttpDefaultHandlers::IsSecretFlag("v"));
  // A value is hidden both when it follows as its own argument and when it is joined with "=",
  // after one dash or two. "--api_token" is followed by "--v", which is a flag and not its value,
  // so both stay as they are.
  EXPECT_EQ(HttpServer::HttpDefaultHandlers::RedactCmdline(
                {"prog", "--ivra_password", "hunter2", "-client_key_password=pw", "--v=1",
                 "--api_token", "--v", "2", "arg"}),
            (std::vector<std::string>{"prog", "--ivra_password", "<redacted>",
                                      "-client_key_password=<redacted>", "--v=1",
                                      "--api_token", "--v", "2", "arg"}));
}

// The hooks are set after Start and take effect at once, so the pages look them up when a request
// comes.
TEST_F(HttpServerTest, PageHooksAnswer) {
  Start();
  HttpServer::HttpDefaultHandlers::g_metricsz_handler = [](HttpRpc::Ptr rpc) {
    rpc->SendResponse(ZeroCopyBuffer::FromString("metric 1\n"));
  };
  HttpServer::HttpDefaultHandlers::g_varz_handler =
      [](HttpRpc::Ptr rpc, std::shared_ptr<thread::ClosureRunner> runner) {
        // The varz hook answers from a closure it gives to the runner, not before it returns.
        // Capturing rpc by value keeps the exchange alive until then.
        runner->Add([rpc] { rpc->SendResponse(ZeroCopyBuffer::FromString("vars")); });
      };
  EXPECT_NE(Exchange("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("metric 1\n"), std::string::npos);
  EXPECT_NE(Exchange("GET /varz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("\r\n\r\nvars"), std::string::npos);
  // The hooks are static and outlive this server. Left set, they would change later tests, such as
  // the one that expects an empty /metrics page.
  HttpServer::HttpDefaultHandlers::g_metricsz_handler = nullptr;
  HttpServer::HttpDefaultHandlers::g_varz_handler = nullptr;
}

TEST_F(HttpServerTest, MalformedInputGetsAnErrorAndAClose) {
  Start();
  // Each pair holds the raw bytes and the start of the expected answer: 501 for an unknown method,
  // 431 for a 70000 byte field, 505 for HTTP/1.0 and 400 for the malformed rest.
  const std::pair<std::string, const char*> cases[] = {
      {"BREW / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 501 "},
      {"GET /\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 505 HTTP version not supported\r\n"},
  };
  for (const auto& [request, expected] : cases) {
    // Cut to 40 characters, or a failure in the 431 case would print 70000 bytes.
    SCOPED_TRACE(request.substr(0, 40));
    const int fd = Connect();
    testing::WriteAll(fd, request);
    std::string carry;
    const std::string response = ReadResponse(fd, &carry);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test; the
    // same form is used in other tests below.
    EXPECT_EQ(response.rfind(expected, 0), 0u) << response;
    EXPECT_NE(response.find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_TRUE(PeerClosed(fd));
    close(fd);
  }
}

TEST_F(HttpServerTest, RequestFilter) {
  Start();
  server_->RegisterHandler("/p", Echo, "", false);
  // The filter returns whether to drop the request and the text to send. "/p" gives false and is
  // served, "/x" gives true with "go away" as the 403 body, and "/y" gives true with no text, so
  // the server puts in its own message.
  server_->RegisterRequestFilter([](const HttpRpc& rpc) {
    return std::make_pair(rpc.request()->uri() != "/p", std::string(
        rpc.request()->uri() == "/x" ? "go away" : ""));
  });
  EXPECT_NE(Exchange("GET /p HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("/p:-"), std::string::npos);
  EXPECT_NE(Exchange("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("403 Forbidden\r\nContent-Length: 7\r\n\r\ngo away"),
            std::string::npos);
  EXPECT_NE(Exchange("GET /y HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("\r\n\r\nRequest dropped from server:"),
            std::string::npos);
  // A request that waits for a go-ahead before its body is turned away at once.
  const int fd = Connect();
  // The 5 promised body bytes are never sent. The whole answer is compared, so an interim 100
  // before the 403 would fail the test, and the close is needed because the request was never
  // completed.
  testing::WriteAll(fd, "POST /x HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
                        "Content-Length: 5\r\n\r\n");
  std::string carry;
  EXPECT_EQ(ReadResponse(fd, &carry),
            "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\nConnection: close\r\n\r\ngo away");
  EXPECT_TRUE(PeerClosed(fd));
  close(fd);
}

// Three peers stall in different ways: one sends nothing, one stops inside a header field and one
// sends 3 of 9 body bytes. The last two have begun a request and get a 408; for the silent one
// only the close is checked.
TEST_F(HttpServerTest, SlowAndIdleClientsAreClosed) {
  FLAGS_http_server_request_read_timeout_secs = 1;
  HttpServer::Params params;
  params.idle_timeout_secs = 1;
  Start(params, 1);
  const int idle = Connect();
  const int slow = Connect();
  const int slow_body = Connect();
  testing::WriteAll(slow, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Partial: ");
  testing::WriteAll(slow_body, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\nabc");
  // All are closed within a few check periods; the slow ones are told 408.
  for (const int fd : {slow, slow_body}) {
    std::string carry;
    const std::string response = ReadResponse(fd, &carry);
    EXPECT_EQ(response.rfind("HTTP/1.1 408 ", 0), 0u) << response;
  }
  close(slow_body);
  EXPECT_TRUE(PeerClosed(idle));
  // The server drops its count only after closing the socket the peer saw close.
  for (int i = 0; i < 500 && server_->num_connections() != 0; ++i) usleep(10000);
  EXPECT_EQ(server_->num_connections(), 0);
  close(idle);
  close(slow);
}

// The server answers 503 by itself for a handler that stays silent for 1 s. That frees the
// pipelined /echo behind it, and the connection lives on.
TEST_F(HttpServerTest, UnansweredRequestsTimeOutAndKeepTheConnection) {
  FLAGS_http_server_handler_timeout_secs = 1;
  HttpServer::Params params;
  params.idle_timeout_secs = 1;
  Start(params, 1);
  HeldRequests held(server_.get(), "/never");
  server_->RegisterHandler("/echo", Echo, "", false);
  const int fd = Connect();
  testing::WriteAll(fd, "GET /never HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string carry;
  EXPECT_EQ(ReadResponse(fd, &carry).rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_NE(ReadResponse(fd, &carry).find("/echo:-"), std::string::npos);
  // The late answer is dropped.
  ASSERT_EQ(held.count(), 1u);
  // The exchange was already answered with 503. If this answer were written as well, the next read
  // would return "late" in place of the echo.
  held.Answer(0, ZeroCopyBuffer::FromString("late"));
  testing::WriteAll(fd, "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(ReadResponse(fd, &carry).find("/echo:-"), std::string::npos);
  close(fd);
}

TEST_F(HttpServerTest, UnansweredLimitStopsReading) {
  HttpServer::Params params;
  // With room for two unanswered requests, the server must stop reading the connection once both
  // are held.
  params.max_unresponded_requests_per_connection = 2;
  Start(params, 1);
  HeldRequests held(server_.get(), "/hold");
  const int fd = Connect();
  testing::WriteAll(fd, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(held.WaitFor(2), 2u);
  // Written only after the first two are held, so the bytes stay in the kernel's socket buffer and
  // are not picked up in the same read as the others.
  testing::WriteAll(fd, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Gives the server time to take the third request if it were going to. A slow machine can make
  // this check miss an error, but cannot make it fail wrongly.
  usleep(200000);
  EXPECT_EQ(held.count(), 2u);  // the third waits in the socket
  ExpectFirstAnswerLetsTheThirdIn(&held, fd);
  close(fd);
}

// The read deadline counts the peer's delay, not the time in which the server itself holds off
// reading. The second half checks that this pause does not keep a connection open for a peer that
// never reads.
TEST_F(HttpServerTest, ReadDeadlineWaitsWhileTheServerHoldsOffReading) {
  FLAGS_http_server_request_read_timeout_secs = 1;
  HttpServer::Params params;
  // One unanswered request is enough to stop reading, so "GET /echo HT" stays incomplete while
  // /hold waits.
  params.max_unresponded_requests_per_connection = 1;
  params.idle_timeout_secs = 1;
  Start(params, 1);
  std::mutex mu;
  HttpRpc::Ptr held;
  server_->RegisterHandler("/hold", [&](HttpRpc::Ptr rpc) {
    std::lock_guard<std::mutex> l(mu);
    held = rpc;
  }, "", false);
  server_->RegisterHandler("/echo", Echo, "", false);
  const int fd = Connect();
  // The second request is cut short while the server, at its limit, does
  // not read: the time it waits is not the peer's delay.
  testing::WriteAll(fd, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /echo HT");
  // 2.5 s is well past both the read limit and the idle limit of 1 s, so either one applied
  // wrongly would have ended the connection by now.
  usleep(2500000);
  {
    std::lock_guard<std::mutex> l(mu);
    ASSERT_TRUE(held);
    held->SendResponse(ZeroCopyBuffer::FromString("held"));
  }
  // Completes the "HT" sent earlier. The request must be served as a whole, which shows that
  // neither the bytes nor the connection were dropped during the wait.
  testing::WriteAll(fd, "TP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string carry;
  EXPECT_NE(ReadResponse(fd, &carry).find("\r\n\r\nheld"), std::string::npos);
  EXPECT_NE(ReadResponse(fd, &carry).find("/echo:-"), std::string::npos);
  close(fd);

  // A peer that does not take its answers still has its connection closed
  // when idle, although a request of its is cut short.
  server_->RegisterHandler("/big", [](HttpRpc::Ptr rpc) {
    // 32 << 20 is 32 MiB, more than the socket buffers normally take, so the answer stays partly
    // unsent while the peer does not read.
    rpc->SendResponse(ZeroCopyBuffer::FromString(std::string(32 << 20, 'x')));
  }, "", false);
  // Waits for the first connection to leave the count, so that the 1 expected below can only be
  // the stuck one.
  for (int i = 0; i < 500 && server_->num_connections() != 0; ++i) usleep(10000);
  const int stuck = Connect();
  testing::WriteAll(stuck, "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /big HT");
  // Accepting and registering happen on other threads, so the count gets up to 1 s to rise before
  // it is checked.
  for (int i = 0; i < 100 && server_->num_connections() == 0; ++i) usleep(10000);
  EXPECT_EQ(server_->num_connections(), 1);
  // Now the count must fall again, within 5 s, although the peer neither reads nor closes.
  for (int i = 0; i < 500 && server_->num_connections() != 0; ++i) usleep(10000);
  EXPECT_EQ(server_->num_connections(), 0);
  close(stuck);
}

TEST_F(HttpServerTest, ConnectionCap) {
  FLAGS_http_server_max_connections = 1;
  Start();
  server_->RegisterHandler("/echo", Echo, "", false);
  const int first = Connect();
  // A complete exchange proves that the first connection is registered. Without it the second one
  // could arrive while the count is still 0.
  testing::WriteAll(first, "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string carry;
  EXPECT_NE(ReadResponse(first, &carry).find("/echo:-"), std::string::npos);
  const int second = Connect();
  // The connection over the limit was accepted by the kernel, so the peer connects normally and
  // then sees the close, without any request having been sent.
  EXPECT_TRUE(PeerClosed(second));
  close(second);
  close(first);
}

// POST /flagz changes state, so a request that the browser marks as coming from another site is
// refused. Origin must match Host, and a Sec-Fetch-Site other than same-origin refuses even when
// Origin matches. A request with neither field passes, as command line tools send it.
TEST_F(HttpServerTest, ActionsRefuseCrossSiteBrowserRequests) {
  Start();
  const std::string host = StringPrintf("127.0.0.1:%d", port_);
  const std::string own = "Host: " + host + "\r\n";
  // (extra header lines, whether the flag is set)
  const std::pair<std::string, bool> cases[] = {
      {own + "Origin: http://evil.example\r\n", false},
      {own + "Origin: null\r\n", false},
      {own + "Origin: http://" + host + "\r\nSec-Fetch-Site: cross-site\r\n", false},
      {own + "Sec-Fetch-Site: same-site\r\n", false},
      {own + "Origin: http://" + host + "\r\n", true},
      {own + "Sec-Fetch-Site: same-origin\r\n", true},
      {own, true},
  };
  // Each case posts a value of its own, 11 to 17, and the level is set back to 0 first, so a value
  // left from an earlier case cannot pass for a change.
  int value = 10;
  for (const auto& [headers, allowed] : cases) {
    SCOPED_TRACE(headers);
    SetVerboseLogLevelForTesting(0);
    ++value;
    const std::string response = Exchange(StringPrintf("POST /flagz?v=%d HTTP/1.1\r\n", value) +
                                          "Content-Length: 0\r\n" + headers + "\r\n");
    // Checks the flag itself besides the status, since a 403 alone would not prove that nothing
    // changed.
    EXPECT_EQ(FLAGS_v, allowed ? value : 0);
    EXPECT_EQ(response.rfind(allowed ? "HTTP/1.1 200 " : "HTTP/1.1 403 ", 0), 0u) << response;
  }
}

// What the catch-all handler of the framing tests answers: method, target,
// number of header fields and body length (-1: no body).
void Describe(HttpRpc::Ptr rpc) {
  // A missing body is a null pointer and gives b=-1, while an empty body gives b=0. A GET with
  // only a Host field thus reads "GET /a h=1 b=-1".
  const auto& body = rpc->request()->body_zcbuf();
  rpc->SendResponse(ZeroCopyBuffer::FromString(StringPrintf(
      "%s %s h=%zu b=%ld", HttpRpc::RequestTypeToString(rpc->type()),
      rpc->request()->uri().c_str(), rpc->request()->header_fields().size(),
      static_cast<long>(body ? body->size() : -1))));  // NOLINT
}

// "HTTP/1.1 " is 9 characters long, so the code starts at offset 9, and atoi stops at the space
// after it. Anything else, an empty string included, gives -1, which equals no expected status.
int StatusOf(const std::string& response) {
  return response.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(response.c_str() + 9) : -1;
}

// An empty result means either an empty body or no end of head, so check the status too where the
// two must be told apart.
std::string BodyOf(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

struct FramingCase {
  // All the bytes sent on the connection; they may go on past the first request.
  std::string input;
  // Status of the first answer.
  int status;
  // For 200: what the handler saw.
  std::string seen;
};

// Requests whose framing other HTTP/1.1 readers judge differently, or that
// are malformed, are refused; sound ones are served as before.
const std::vector<FramingCase>& FramingCases() {
  // In the folded case the 30 bytes of "GET /bye" match the folded Content-Length, so readers that
  // disagree about the fold would see either a body or a second request. 18446744073709551621 is
  // 2^64 + 5 and would wrap to 5 in 64 bits. The literal after \x0b is split because the C of
  // "Content" would count as a hex digit, and the NUL is added as a char because a C string would
  // end there.
  static const std::vector<FramingCase> cases = {
      // Sound framing.
      {"GET /a HTTP/1.1\r\nHost: a\r\n\r\n", 200, "GET /a h=1 b=-1"},
      {"POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello",
       200, "POST /p h=2 b=5"},
      {"POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 005\r\n\r\nhello", 200, "POST /p h=2 b=5"},
      {"POST /p HTTP/1.1\r\nHost: a\r\nContent-Length:5\r\n\r\nhello", 200, "POST /p h=2 b=5"},
      {"POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;a=b;c=\"d \\\" e\"\r\nhello\r\n0\r\nT: x\r\n\r\n",
       200, "POST /p h=2 b=5"},
      {"GET /a HTTP/1.1\r\nHost: a\r\nX: caf\xc3\xa9 au\tlait \r\n\r\n", 200, "GET /a h=2 b=-1"},
      {"GET /a HTTP/1.1\r\nHost: a\r\nX: 1\r\nx: 2\r\n\r\n", 200, "GET /a h=2 b=-1"},
      {"DELETE /a HTTP/1.1\r\nHost: a\r\n\r\n", 200, "DELETE /a h=1 b=-1"},
      // Obs-fold and leading white space.
      {"POST / HTTP/1.1\r\nHost: a\r\nX: a\r\n Content-Length: 30\r\n\r\n"
       "GET /bye HTTP/1.1\r\nHost: b\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nX: a\r\n\tTransfer-Encoding: chunked\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\n Host: a\r\n\r\n", 400, ""},
      // White space before the colon.
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length : 5\r\n\r\nhello", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length\t: 5\r\n\r\nhello", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\n\r\n", 400, ""},
      // Line ends other than CR LF, and control characters at line edges.
      {"GET / HTTP/1.1\r\nHost: a\r\n\nContent-Length: 5\r\n\r\nhello", 400, ""},
      {"GET / HTTP/1.1\nHost: a\n\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\n\x0b"
       "Content-Length: 5\r\n\r\nhello",
       400, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nX:\rTransfer-Encoding: chunked\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x0c\r\n\r\n", 400, ""},
      // Content-Length values.
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: \r\n\r\n", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 5\r\n\r\nhello", 400,
       ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\nhello", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -5\r\n\r\nhello", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0x5\r\n\r\nhello", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\nhello", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551621\r\n\r\n", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9999999999\r\n\r\n", 413, ""},
      // Chunk-size lines.
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5 junk\r\nhello\r\n0\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;\r\nhello\r\n0\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5 \r\nhello\r\n0\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;a\nb\r\nhello\r\n0\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;a\rb\r\nhello\r\n0\r\n\r\n",
       400, ""},
      {std::string("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;a") +
           '\0' + "b\r\nhello\r\n0\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n5;a=\"b\r\nhello\r\n0\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
       "fffffffffffffffffff\r\n",
       413, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT : x\r\n\r\n", 400,
       ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n T: x\r\n\r\n", 400,
       ""},
      // Field names and values.
      {"GET / HTTP/1.1\r\nHost: a\r\nFo@ \x01: a\x7f\x01\r\n\r\n", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent Length: 5\r\n\r\nhello", 400, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nHost: a\r\n: a\r\n\r\n", 400, ""},
      // Request lines.
      {"GET / XXXXX1.1 extra\r\nHost: a\r\n\r\n", 400, ""},
      {"GET / HTTX/1.1\r\nHost: a\r\n\r\n", 400, ""},
      {"GET / http/1.1\r\nHost: a\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1 \r\nHost: a\r\n\r\n", 400, ""},
      {"GET / HTTP/1.x\r\nHost: a\r\n\r\n", 400, ""},
      {"GET  / HTTP/1.1\r\nHost: a\r\n\r\n", 400, ""},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400, ""},
      {"BREW / HTTP/1.1\r\nHost: a\r\n\r\n", 501, ""},
      {"GET / HTTP/1.0\r\n\r\n", 505, ""},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505, ""},
      // Repeated and missing fields.
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\n\r\n", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       501, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"
       "\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       400, ""},
      {"POST / HTTP/1.1\r\nHost: a\r\nExpect: 200-ok\r\nContent-Length: 5\r\n\r\nhello", 417, ""},
      // Huge heads.
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431, ""},
      {"GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 431, ""},
  };
  // The static table is built once and never changed, so callers may keep references to its
  // elements.
  return cases;
}

// Every case gets a connection of its own, since a refusal ends the connection.
TEST_F(HttpServerTest, FramingIsStrict) {
  Start();
  server_->RegisterHandler("*", Describe, "", false);
  for (const auto& c : FramingCases()) {
    SCOPED_TRACE(c.input.substr(0, 120));
    const int fd = Connect();
    testing::WriteAll(fd, c.input);
    std::string carry;
    const std::string response = ReadResponse(fd, &carry);
    EXPECT_EQ(StatusOf(response), c.status) << response;
    if (c.status == 200) {
      EXPECT_EQ(BodyOf(response), c.seen);
    } else {
      // A refusal ends the connection: nothing after it is read as a request.
      EXPECT_NE(response.find("Content-Length: 0\r\n"), std::string::npos) << response;
      EXPECT_TRUE(PeerClosed(fd));
      // Bytes that came along with the refusal would be left in carry. None may be there, so a
      // second request hidden in the input was not answered.
      EXPECT_EQ(carry, "");
    }
    close(fd);
  }
  // A hundred thousand tiny fields are a huge head too.
  std::string many = "GET / HTTP/1.1\r\nHost: a\r\n";
  // Each field is 4 bytes, so the head grows to about 400000 bytes although no single field is
  // long. A limit on field length alone would let it through.
  for (int i = 0; i < 100000; ++i) many += "a:\r\n";
  EXPECT_EQ(StatusOf(Exchange(many + "\r\n")), 431);
}

TEST_F(HttpServerTest, FramingVerdictDoesNotDependOnHowBytesArrive) {
  Start();
  server_->RegisterHandler("*", Describe, "", false);
  // Split once at every byte boundary, the halves a little apart, so the
  // reader sees them in separate reads.
  const std::vector<size_t> picked = {0, 4, 8, 10, 14, 15, 17, 27, 29, 31, 57};
  // The numbers are positions in FramingCases, so adding or removing an entry in that table shifts
  // what is tested here. They pick two served requests (0 and 4) and nine refusals: folds, stray
  // CR or LF, odd chunk-size lines, and both kinds of length at once (57).
  for (const size_t i : picked) {
    const FramingCase& c = FramingCases().at(i);
    // Runs from 1 to size - 1, so both parts hold at least one byte and each boundary is tried,
    // also the one between a CR and its LF.
    for (size_t split = 1; split < c.input.size(); ++split) {
      SCOPED_TRACE(StringPrintf("case %zu split at %zu", i, split));
      const int fd = Connect();
      testing::WriteAll(fd, c.input.substr(0, split));
      usleep(300);
      testing::WriteAll(fd, c.input.substr(split));
      std::string carry;
      const std::string response = ReadResponse(fd, &carry);
      ASSERT_EQ(StatusOf(response), c.status) << response;
      if (c.status == 200) ASSERT_EQ(BodyOf(response), c.seen);
      close(fd);
    }
  }
}

// What a server-side reader made of some bytes: each request's method,
// target and body length, then the status it refused with (0: none).
std::string ReadVerdict(const std::string& input, size_t piece) {
  // Works without a server or driver: this thread writes a piece and then runs the reader itself,
  // so the piece size sets how much each read can see. Only peer is closed here; fd is passed to
  // the connection.
  auto [peer, fd] = testing::TcpPair();
  HttpConnection conn(fd, nullptr, true);
  std::string verdict;
  // substr shortens the last piece, so 20 bytes in pieces of 7 go out as 7, 7 and 6. piece must
  // not be 0, or the loop would not advance.
  for (size_t off = 0; off < input.size(); off += piece) {
    testing::WriteAll(peer, input.substr(off, piece));
    // The write may not have reached the other end yet; reading too early would find nothing and
    // mix this piece with the next.
    EXPECT_TRUE(testing::WaitReadable(fd));
    for (const auto& rpc : conn.read_state()->HandleEpollIn()) {
      // Each request adds "method target size|", with the target cut to 20 characters, and the
      // error status follows the last bar. Input refused at once gives just the number, for
      // example "501".
      verdict += StringPrintf("%s %s %ld|", HttpRpc::RequestTypeToString(rpc->type()),
                              rpc->request()->uri().substr(0, 20).c_str(),
                              static_cast<long>(rpc->request()->body_size()));  // NOLINT
    }
    // Once the reader has given up, further bytes are not its concern, and feeding them could
    // alter the verdict.
    if (conn.terminate_reason() != HttpConnection::TerminateReason::kLive) break;
  }
  close(peer);
  return verdict + std::to_string(conn.read_state()->error_status());
}

// The one-piece reading is the reference. Pieces of 1 byte stop the parser in every possible
// state, and pieces of 7 cut tokens at uneven places.
TEST(HttpReaderFraming, ByteAtATimeGivesTheSameVerdict) {
  for (const auto& c : FramingCases()) {
    if (c.input.size() > 4096) continue;  // the huge heads: one byte a read is slow
    SCOPED_TRACE(c.input.substr(0, 120));
    const std::string whole = ReadVerdict(c.input, c.input.size());
    EXPECT_EQ(ReadVerdict(c.input, 1), whole);
    EXPECT_EQ(ReadVerdict(c.input, 7), whole);
    // HTTP/1.0 reaches the server, which answers 505 itself.
    if (c.status != 200 && c.status != 505) {
      // The status follows the last bar. With no bar rfind gives npos, and npos + 1 is 0, so the
      // whole string is compared.
      EXPECT_EQ(whole.substr(whole.rfind('|') + 1), std::to_string(c.status));
    }
  }
}

// A malformed request must not cost the sound ones before it their answers, and its error goes out
// last.
TEST_F(HttpServerTest, PipelinedRequestsBeforeAMalformedOneAreAnswered) {
  Start();
  server_->RegisterHandler("*", Describe, "", false);
  HeldRequests held(server_.get(), "/late");
  // Complete and without a body, so it can be repeated or put before any malformed request.
  const std::string ok = "GET /a HTTP/1.1\r\nHost: a\r\n\r\n";
  // (bytes in one write, statuses in order)
  const std::pair<std::string, std::vector<int>> cases[] = {
      {ok + "BAD / HTTP/1.1\r\n\r\n", {200, 501}},
      {ok + ok + ok + "BAD / HTTP/1.1\r\n\r\n", {200, 200, 200, 501}},
      {ok + "GET /b HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n", {200, 400}},
      {ok + "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"
            "\r\n0\r\n\r\n",
       {200, 400}},
      {ok + "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\nBAD / HTTP/1.1\r\n\r\n",
       {200, 200}},
  };
  for (const auto& [bytes, statuses] : cases) {
    SCOPED_TRACE(bytes);
    const int fd = Connect();
    testing::WriteAll(fd, bytes);
    std::string carry;
    // Reads as many answers as there are statuses; the check after the loop then wants the
    // connection closed. In the last case the "BAD" line follows a request with "Connection:
    // close", so it is not read and gets no 501.
    for (const int status : statuses) EXPECT_EQ(StatusOf(ReadResponse(fd, &carry)), status);
    EXPECT_TRUE(PeerClosed(fd));
    close(fd);
  }
  // A handler that answers later still gets its answer out before the error.
  const int fd = Connect();
  testing::WriteAll(fd, "GET /late HTTP/1.1\r\nHost: a\r\n\r\n" + ok + "BAD / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(held.WaitFor(1), 1u);
  // Lets the server reach the malformed request while /late is still open, so that the error
  // really has to wait behind two answers.
  usleep(100000);
  held.Answer(0, ZeroCopyBuffer::FromString("late"));
  std::string carry;
  EXPECT_EQ(BodyOf(ReadResponse(fd, &carry)), "late");
  EXPECT_EQ(BodyOf(ReadResponse(fd, &carry)), "GET /a h=1 b=-1");
  EXPECT_EQ(StatusOf(ReadResponse(fd, &carry)), 501);
  EXPECT_TRUE(PeerClosed(fd));
  close(fd);
  // A peer that ends its sending after its requests still gets the answers.
  const int half = Connect();
  testing::WriteAll(half, ok + ok);
  // Ends only the sending direction. The server sees the end of input, yet must still write both
  // answers before it closes.
  shutdown(half, SHUT_WR);
  // Carry was last used with another connection, and leftovers from it would be read as part of
  // this one's first answer.
  carry.clear();
  EXPECT_EQ(StatusOf(ReadResponse(half, &carry)), 200);
  EXPECT_EQ(StatusOf(ReadResponse(half, &carry)), 200);
  EXPECT_TRUE(PeerClosed(half));
  close(half);
}

// Counts on at most one refusal line in about a second. Six refusals in a row give one line, and
// the first refusal after a pause reports the 6 - 1 = 5 that were left out.
TEST_F(HttpServerTest, RefusalsAreLoggedSparinglyWithTheirReason) {
  Start();
  const std::string conflict =
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n";
  LogCapture log;
  usleep(1100000);  // past the line of any refusal before
  // The six must all fall within that second, or another line would appear and the count of 1
  // would fail.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(StatusOf(Exchange(conflict)), 400);
  EXPECT_EQ(log.Count("Refusing HTTP request from "), 1) << log.text();
  EXPECT_EQ(log.Count("with 400: the request has both Content-Length and Transfer-Encoding"), 1);
  usleep(1100000);
  EXPECT_EQ(StatusOf(Exchange("GET / HTTP/1.1\r\nHost: a\r\n Folded: x\r\n\r\n")), 400);
  EXPECT_EQ(log.Count("a field line begins with white space (obs-fold) (5 more refused"), 1)
      << log.text();
  EXPECT_EQ(log.Count("chunked Transfer-Encoding"), 0);
}

TEST_F(HttpServerTest, RepeatedConnectionFieldsAreOneList) {
  Start();
  server_->RegisterHandler("*", Describe, "", false);
  const int fd = Connect();
  // Two Connection fields mean the same as one list, "close, keep-alive", so the close must count
  // although the later field says otherwise.
  testing::WriteAll(fd, "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                        "Connection: keep-alive\r\n\r\n");
  std::string carry;
  const std::string response = ReadResponse(fd, &carry);
  EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos) << response;
  EXPECT_TRUE(PeerClosed(fd));
  close(fd);
  // A token that merely holds the word does not close.
  const int kept = Connect();
  // Options are compared as whole words: "x-close-later" contains "close" but is another option.
  // The answer to the second request proves that the connection stayed open.
  testing::WriteAll(kept, "GET / HTTP/1.1\r\nHost: a\r\nConnection: x-close-later\r\n\r\n"
                          "GET /2 HTTP/1.1\r\nHost: a\r\n\r\n");
  carry.clear();
  EXPECT_EQ(StatusOf(ReadResponse(kept, &carry)), 200);
  EXPECT_EQ(BodyOf(ReadResponse(kept, &carry)), "GET /2 h=1 b=-1");
  close(kept);
}

TEST_F(HttpServerTest, ExpectContinueAndOptions) {
  FLAGS_http_connection_max_body_bytes = 1000;
  Start();
  server_->RegisterHandler("*", Describe, "", false);
  const int fd = Connect();
  testing::WriteAll(fd, "POST /up HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
                        "Content-Length: 5\r\n\r\n");
  // 25 is the full length of the interim response with its blank line. Reading it before sending
  // the body shows that the server asked for the body first.
  EXPECT_EQ(testing::ReadSome(fd, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  testing::WriteAll(fd, "hello");
  std::string carry;
  // The three fields are Host, Expect and Content-Length. The body is complete with 5 bytes.
  EXPECT_EQ(BodyOf(ReadResponse(fd, &carry)), "POST /up h=3 b=5");
  // A body the server will not take gets the final status at once.
  testing::WriteAll(fd, "POST /up HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
                        "Content-Length: 5000\r\n\r\n");
  // 5000 is above the limit of 1000, so the first thing to arrive must be the final status and not
  // a 100. The close follows because the body was never sent.
  EXPECT_EQ(StatusOf(ReadResponse(fd, &carry)), 413);
  EXPECT_TRUE(PeerClosed(fd));
  close(fd);
  // No body, no go-ahead.
  EXPECT_EQ(BodyOf(Exchange("POST /up HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
                            "Content-Length: 0\r\n\r\n")),
            "POST /up h=3 b=0");
  // The target "*" stands for the server as a whole. Describe sets no Allow field, so the list has
  // to come from the server and not from the catch-all handler.
  const std::string options = Exchange("OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(StatusOf(options), 200) << options;
  EXPECT_NE(options.find("\r\nAllow: GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS\r\n"),
            std::string::npos)
      << options;
}

// The budget of 1000 bytes is shared by all connections. The held body takes 600, so another 600
// would make 1200 and gets 503, although each body alone would fit.
TEST_F(HttpServerTest, BufferedBodiesHaveAServerWideBudget) {
  FLAGS_http_server_max_buffered_body_bytes = 1000;
  Start();
  HeldRequests held(server_.get(), "/hold");
  server_->RegisterHandler("/echo", Echo, "", false);
  const std::string post =
      "POST /hold HTTP/1.1\r\nHost: a\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b');
  const int first = Connect();
  testing::WriteAll(first, post);
  ASSERT_EQ(held.WaitFor(1), 1u);
  // Another connection's body would take the server beyond its budget.
  const int second = Connect();
  testing::WriteAll(second, "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 600\r\n\r\n" +
                                std::string(600, 'c'));
  std::string carry;
  EXPECT_EQ(StatusOf(ReadResponse(second, &carry)), 503);
  EXPECT_TRUE(PeerClosed(second));
  close(second);
  // Small requests still pass, and once the held body is answered there is
  // room again.
  EXPECT_NE(Exchange("GET /echo HTTP/1.1\r\nHost: a\r\n\r\n").find("/echo:-"), std::string::npos);
  // Answering releases the 600 bytes. A null body is enough, since only the status is checked.
  held.Answer(0, nullptr);
  carry.clear();
  EXPECT_EQ(StatusOf(ReadResponse(first, &carry)), 200);
  close(first);
  // The peer can see its answer before the server has given the bytes back, so the counter is
  // polled before the next large body is sent.
  for (int i = 0; i < 500 && server_->buffered_body_bytes() != 0; ++i) usleep(10000);
  EXPECT_EQ(server_->buffered_body_bytes(), 0);
  EXPECT_NE(Exchange("POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: 600\r\n\r\n" +
                     std::string(600, 'd'))
                .find("200 OK"),
            std::string::npos);
}

// Measures the deadline itself: with a limit of 4 s, an unfinished head must be answered with 408
// no sooner than about 4 s and at most 1.5 s later.
TEST_F(HttpServerTest, ReadDeadlineHoldsWithinASecond) {
  FLAGS_http_server_request_read_timeout_secs = 4;
  Start(HttpServer::Params(), 1);
  const int slow = Connect();
  const auto start = std::chrono::steady_clock::now();
  testing::WriteAll(slow, "GET / HTTP/1.1\r\nX-Partial: ");
  std::string response;
  // A single read may give up before the deadline and return nothing, so up to three are made.
  // Bytes end the loop at once, which keeps the measured time close to the arrival.
  for (int i = 0; i < 3 && response.empty(); ++i) response = testing::ReadSome(slow, 1);
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(response.rfind("HTTP/1.1 408 ", 0), 0u) << response;
  // Slightly below 4 because the test's clock starts after connecting and need not agree with the
  // moment the server counts from.
  EXPECT_GE(secs, 3.9);
  EXPECT_LT(secs, 5.5);
  close(slow);
}

TEST_F(HttpServerTest, LocalPagesRefuseForeignHostNames) {
  Start();
  const std::string evil = StringPrintf("evil.example:%d", port_);
  // Pages that change state or show the inside of the process. The /flagz entry carries v=9, so a
  // request that slipped through would show in FLAGS_v.
  const char* const pages[] = {"/flagz?v=9", "/terminatez", "/threadz", "/pprof/profile",
                               "/pprof/heap", "/pprof/growth", "/pprof/heapstats",
                               "/pprof/symbol", "/pprof/cmdline"};
  // A page of evil.example whose name now points at this node: same origin
  // as far as the browser knows.
  for (const char* page : pages) {
    // Origin and Host agree and the browser says same-origin, so the cross-site check has nothing
    // to object to. Only the comparison of Host with the node's own names can refuse these.
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(StringPrintf("%s %s", method, page));
      SetVerboseLogLevelForTesting(0);
      const std::string response = Exchange(
          StringPrintf("%s %s HTTP/1.1\r\nHost: %s\r\nOrigin: http://%s\r\n"
                       "Sec-Fetch-Site: same-origin\r\nContent-Length: 0\r\n\r\n",
                       method, page, evil.c_str(), evil.c_str()));
      EXPECT_EQ(StatusOf(response), 403) << response;
      EXPECT_EQ(FLAGS_v, 0);
    }
  }
  // This node's own names pass, and so does any loopback peer.
  FLAGS_http_default_handlers_allowed_hosts = "node.example";
  // Names match without regard to case, with or without a port, with a trailing dot, and as a
  // bracketed IPv6 address. "node.example" passes only because the flag above lists it.
  for (const std::string host :
       {StringPrintf("127.0.0.1:%d", port_), std::string("localhost"),
        StringPrintf("LocalHost.:%d", port_), StringPrintf("[::1]:%d", port_),
        std::string("node.example")}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(StatusOf(Exchange("GET /pprof/cmdline HTTP/1.1\r\nHost: " + host + "\r\n\r\n")),
              200);
  }
  // Binds the client end to a second loopback address, to show that a loopback peer need not have
  // the usual one. The port is left at 0, so the kernel picks one.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = inet_addr("127.0.0.2");
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  // The same struct is reused as the destination, so both address and port are replaced before
  // connect.
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port_);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  testing::WriteAll(fd, "GET /pprof/cmdline HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string carry;
  EXPECT_EQ(StatusOf(ReadResponse(fd, &carry)), 200);
  close(fd);
}

// Limits reading by the bytes that unanswered bodies hold. With a limit of 1000, one body of 600
// still lets the server read on, while two make 1200 and stop it.
TEST_F(HttpServerTest, PipelinedBodiesHeldByHandlersBoundReading) {
  FLAGS_http_connection_max_body_bytes = 1000;
  Start(HttpServer::Params(), 1);
  HeldRequests held(server_.get(), "/hold");
  const std::string post =
      "POST /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 600\r\n\r\n" + std::string(600, 'b');
  const int fd = Connect();
  testing::WriteAll(fd, post);
  EXPECT_EQ(held.WaitFor(1), 1u);
  // Sent only after the first body is held, so the server decides on each body separately.
  testing::WriteAll(fd, post);
  EXPECT_EQ(held.WaitFor(2), 2u);
  // Two unanswered bodies hold more than one largest body: the third waits
  // in the socket until an answer has gone out.
  testing::WriteAll(fd, post);
  usleep(200000);
  EXPECT_EQ(held.count(), 2u);
  ExpectFirstAnswerLetsTheThirdIn(&held, fd);
  close(fd);
}

TEST_F(HttpServerTest, ThreadzShowsEveryThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "signal-based stack capture runs in the plain build";
#endif
  Start();
  const std::string page = Exchange("GET /threadz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The page states how many threads there are and then prints a section for each. The two numbers
  // must agree, or a thread was left out.
  const size_t count_at = page.find("Number of threads: ");
  ASSERT_NE(count_at, std::string::npos) << page.substr(0, 300);
  // 19 is the length of "Number of threads: ", and stoi stops at the first character that is not a
  // digit.
  const int threads = std::stoi(page.substr(count_at + 19));
  int sections = 0;
  // The ++at steps past the start of the current match; without it find would return the same
  // place for ever.
  for (size_t at = 0; (at = page.find("Stacktrace for pid: ", at)) != std::string::npos; ++at) {
    ++sections;
  }
  EXPECT_GT(threads, 4);
  EXPECT_EQ(sections, threads);
}

TEST_F(HttpServerTest, ProfilerPages) {
  Start();
  // "1a++2b" holds an empty address between the plus signs, hence the two spaces in "Incorrect
  // address  sent", which is 23 bytes as the other case says. 524288 is 2 to the power of 19, so
  // the table calls the allocator directly with 19 while it is being built and expects "Ok" only
  // if that call returned 0.
  const std::pair<std::string, const char*> cases[] = {
      {"GET /pprof/symbol HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "\r\n\r\nnum_symbols: 1"},
      {"POST /pprof/symbol HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\n1a++2b",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 23\r\n"},
      {"POST /pprof/symbol HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\n1a++2b",
       "\r\n\r\nIncorrect address  sent"},
      {"POST /pprof/symbol HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\n1a+2b", "0x1a\t"},
      {"GET /pprof/heap?TCMALLOC_SAMPLE_PARAMETER=abc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "Invalid value abc"},
      {"GET /pprof/heap?TCMALLOC_SAMPLE_PARAMETER=-5 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "Invalid value -5"},
      // The allocator's answer is passed on, a failure too.
      {"GET /pprof/heap?TCMALLOC_SAMPLE_PARAMETER=524288 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       MallocWrapper::HeapProfile::SetMallocSampleParameter(19) == 0
           ? "\r\n\r\nOk"
           : "Failed to set the heap sample interval: "},
      {"GET /pprof/cmdline HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "open_util_net_test"},
      {"GET /connectionz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "SunRPC Connection Stats: 0 connections"},
      {"GET /edz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "Stats tracking is disabled."},
      {"GET /faultz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: "},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request);
    const std::string response = Exchange(request);
    EXPECT_NE(response.find(expected), std::string::npos) << response.substr(0, 200);
  }
}

TEST_F(HttpServerTest, EchoedInputIsPlainTextToBrowsers) {
  Start();
  // A page elsewhere can send a browser here with markup in the input; the
  // answer that repeats it must not be taken for HTML.
  const std::string requests[] = {
      "GET /pprof/heap?TCMALLOC_SAMPLE_PARAMETER=%3Cscript%3Ex%3C/script%3E HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /pprof/symbol HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 18\r\n\r\n<script>x</script>",
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    const std::string response = Exchange(request);
    const size_t head_end = response.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << response;
    // Keeps the CR LF of the last field, so a search for a whole field between two line ends also
    // finds the one that stands last.
    const std::string head = response.substr(0, head_end + 2);
    EXPECT_NE(head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
        << head;
    // "nosniff" tells the browser to keep to the declared type and not to guess HTML from the
    // content.
    EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    // The markup comes back unescaped, and in the first request also decoded from %3C and %3E, so
    // it is the content type that keeps a browser from running it.
    EXPECT_NE(response.find("<script>x</script>", head_end), std::string::npos) << response;
  }
}

// Starts a profile and asks for /threadz while it runs. The page must be refused with 503 during
// the profile and work again after it.
TEST_F(HttpServerTest, CpuProfileAndThreadzExcludeEachOther) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "profiling signals run in the plain build";
#endif
  // A long profile is cut to the flag's length.
  FLAGS_http_cpu_profile_max_seconds = 1;
  // Collects just the names with the profile prefix, so other entries in /tmp that come and go do
  // not matter.
  auto profile_dirs = [] {
    std::set<std::string> dirs;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("pprof_cpuprofile-", 0) == 0) dirs.insert(name);
    }
    return dirs;
  };
  // Taken before the profile starts, so directories left by earlier runs appear in both sets and
  // cancel out.
  const std::set<std::string> dirs_before = profile_dirs();
  Start();
  const int fd = Connect();
  testing::WriteAll(fd, "POST /pprof/profile?seconds=3600 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Length: 0\r\n\r\n");
  // Puts the next request inside the profile, which lasts 1 s because the flag cuts down the 3600
  // s asked for.
  usleep(200000);
  EXPECT_EQ(Exchange("GET /threadz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").rfind("HTTP/1.1 503 ", 0), 0u);
  std::string carry;
  EXPECT_EQ(ReadResponse(fd, &carry).rfind("HTTP/1.1 200 OK", 0), 0u);
  close(fd);
  // The profile's private directory went with its answer.
  EXPECT_EQ(profile_dirs(), dirs_before);
  EXPECT_NE(Exchange("GET /threadz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("Number of threads"),
            std::string::npos);
}

// The installer lambda captures nothing and reaches the test's list through this pointer. The list
// is a local of that test, so the installer must be unset before the test ends.
std::vector<std::string>* installed_functors = nullptr;

TEST_F(HttpServerTest, PagesAreDumpedOnFailurePrivately) {
  std::vector<std::string> names;
  installed_functors = &names;
  // Must be set before Start, because the names are collected while the server is being set up.
  HttpServer::HttpDefaultHandlers::g_failure_functor_installer =
      [](const char* name, std::function<void()>) { installed_functors->push_back(name); };
  Start();
  // Static like the other hooks, so it is cleared as soon as Start has used it.
  HttpServer::HttpDefaultHandlers::g_failure_functor_installer = nullptr;
  EXPECT_NE(std::find(names.begin(), names.end(), "threadz_handler"), names.end());

  char dir[] = "/tmp/http_dump_test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Must equal the name the dump builds: directory, program name, page name without its slash,
  // process id. Otherwise the link below would lie beside the dump and test nothing.
  const std::string file = StringPrintf("%s/%s.edz.%d.html", dir,
                                        ProgramInfo::GetInstance()->ProgramName().c_str(),
                                        getpid());
  // A link planted under the dump's name is replaced, not followed.
  const std::string target = std::string(dir) + "/target";
  { std::ofstream(target) << "keep"; }
  // Gives the target a mode other than the 0600 checked below, so a dump written through the link
  // would show in the mode as well as in the text.
  chmod(target.c_str(), 0644);
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
  // Tells the dump which directory to write to; it is unset right after the call so that later
  // tests do not write there.
  setenv("TEST_OUTPUT_DIR", dir, 1);
  HttpServer::HttpDefaultHandlers::DumpHandlerHtml("/edz", [](HttpRpc::Ptr rpc) {
    HttpServer::HttpDefaultHandlers(nullptr, nullptr).EventDriverzHandler(rpc);
  });
  unsetenv("TEST_OUTPUT_DIR");
  {
    std::ifstream kept(target);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep");
  }
  unlink(target.c_str());
  struct stat lst {};
  // lstat looks at the name itself and does not follow links, so a regular file proves that the
  // link was replaced.
  ASSERT_EQ(lstat(file.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISREG(lst.st_mode));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
  // Only the owner may read or write the dump, whatever umask the test runs under.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Stats tracking is disabled."), std::string::npos);
  // rmdir removes only an empty directory, so both files have to go first.
  unlink(file.c_str());
  rmdir(dir);
}

TEST_F(HttpServerTest, AllRespondedNotifierFires) {
  Start();
  std::promise<void> fired;
  // No request has been sent, so nothing is outstanding and the notifier must fire without any
  // traffic. A second call would throw from set_value, so the test also relies on a single one.
  server_->RegisterAllRespondedNotifier([&fired] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// --- The client against the server ----------------------------------------

struct Outcome {
  // Set by the completion callback. Wait takes the future from it, which a promise allows only
  // once, so Wait may be called once for each Outcome.
  std::promise<void> done;
  HttpRpc::Ptr rpc;
};

// Sends one request and returns at once. The callback holds a reference to the outcome, so the
// promise is still there even if the test has already given up on it. An empty body string means
// that no body is set, and Echo then answers "-".
std::shared_ptr<Outcome> Send(HttpClient* client, const std::string& uri,
                              HttpRpc::Type type = HttpRpc::kGet, int timeout_msecs = 0,
                              std::string body = std::string()) {
  auto outcome = std::make_shared<Outcome>();
  outcome->rpc = client->CreateHttpRpc();
  outcome->rpc->set_type(type);
  outcome->rpc->request()->set_uri(uri);
  if (!body.empty()) outcome->rpc->request()->SetBodyZCBuf(ZeroCopyBuffer::FromString(body));
  outcome->rpc->SendRequest([outcome] { outcome->done.set_value(); }, timeout_msecs);
  return outcome;
}

// Read status and response only after this has returned true; before that the exchange is still in
// the client's hands. False means that 10 s passed without completion.
bool Wait(const std::shared_ptr<Outcome>& o) {
  return o->done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_F(HttpServerTest, ClientPipelinesAndReconnects) {
  Start();
  server_->RegisterHandler("/echo", Echo, "", false);
  client_ = std::make_unique<HttpClient>(ed_, Ip6Address("127.0.0.1"), port_,
                                         HttpClient::Params());
  std::vector<std::shared_ptr<Outcome>> outcomes;
  for (int i = 0; i < 3; ++i) {
    // All three are sent before any is waited for, and each body is its own number, so an answer
    // given to the wrong request would show.
    outcomes.push_back(Send(client_.get(), "/echo", HttpRpc::kPost, 0, std::to_string(i)));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Wait(outcomes[i]));
    EXPECT_EQ(outcomes[i]->rpc->rpc_status(), HttpRpc::kResponseParsed);
    EXPECT_EQ(outcomes[i]->rpc->response()->body_zcbuf()->ToString(),
              "/echo:" + std::to_string(i));
  }
  // /healthz through the client, then a fresh connection after a close.
  auto health = Send(client_.get(), "/healthz");
  ASSERT_TRUE(Wait(health));
  EXPECT_EQ(health->rpc->response()->body_zcbuf()->ToString(), "Ok");
  // The server ends the connection after this answer; the client connects
  // anew for the next request.
  auto closing = client_->CreateHttpRpc();
  // Built by hand because Send has no way to add a header field.
  closing->request()->set_uri("/echo");
  closing->request()->SetHeaderField("Connection", "close");
  auto closed = std::make_shared<Outcome>();
  closed->rpc = closing;
  closing->SendRequest([closed] { closed->done.set_value(); }, 0);
  ASSERT_TRUE(Wait(closed));
  EXPECT_EQ(closing->response()->body_zcbuf()->ToString(), "/echo:-");
  // That an answer comes at all, here a 404, shows that the client opened a new connection after
  // the server closed the old one.
  auto after = Send(client_.get(), "/missing");
  ASSERT_TRUE(Wait(after));
  EXPECT_EQ(after->rpc->response()->status_code(), 404);
}

TEST_F(HttpServerTest, AnswersWithoutBodyStillEndOnAKeptConnection) {
  Start();
  // Sets status and header but passes a null body. The server has to add "Content-Length: 0", or a
  // client on a kept connection could not tell where the answer ends.
  server_->RegisterHandler("/null", [](HttpRpc::Ptr rpc) {
    rpc->response()->set_status_code(302);
    rpc->response()->SetHeaderField("Location", "/elsewhere");
    rpc->SendResponse(nullptr);
  }, "", false);
  // A kept-open connection is the only end the peer could otherwise wait for.
  client_ = std::make_unique<HttpClient>(ed_, Ip6Address("127.0.0.1"), port_,
                                         HttpClient::Params());
  auto answer = Send(client_.get(), "/null");
  ASSERT_TRUE(Wait(answer));
  EXPECT_EQ(answer->rpc->rpc_status(), HttpRpc::kResponseParsed);
  EXPECT_EQ(answer->rpc->response()->status_code(), 302);
  EXPECT_NE(Exchange("GET /null HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("\r\nContent-Length: 0\r\n"),
            std::string::npos);
  // A HEAD answer claims no length it does not know.
  EXPECT_EQ(Exchange("HEAD /null HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").find("Content-Length"), std::string::npos);
}

// An exchange must complete exactly once in both endings: its own timeout, and the client being
// destroyed under it.
TEST_F(HttpServerTest, ClientTimeoutsAndShutdown) {
  Start();
  HeldRequests held(server_.get(), "/never");
  client_ = std::make_unique<HttpClient>(ed_, Ip6Address("127.0.0.1"), port_,
                                         HttpClient::Params());
  auto timed = Send(client_.get(), "/never", HttpRpc::kGet, 200);
  ASSERT_TRUE(Wait(timed));
  EXPECT_EQ(timed->rpc->rpc_status(), HttpRpc::kTimeout);
  auto pending = Send(client_.get(), "/never");
  // The request that timed out was held too, so the second one makes two. Waiting for it ensures
  // that it is in flight when the client goes.
  held.WaitFor(2);
  // Destroying the client must complete the open request with an error; otherwise the Wait below
  // would run out.
  client_.reset();
  ASSERT_TRUE(Wait(pending));
  EXPECT_EQ(pending->rpc->rpc_status(), HttpRpc::kConnectionError);
}

// The answer to a request that has timed out still arrives on the connection. It must be taken off
// the stream without being written into the old exchange or given to the next one.
TEST_F(HttpServerTest, LateResponseLeavesATimedOutExchangeAlone) {
  Start();
  std::promise<HttpRpc::Ptr> held;
  server_->RegisterHandler("/late", [&](HttpRpc::Ptr rpc) { held.set_value(rpc); }, "",
                           false);
  server_->RegisterHandler("/echo", Echo, "", false);
  client_ = std::make_unique<HttpClient>(ed_, Ip6Address("127.0.0.1"), port_,
                                         HttpClient::Params());
  auto timed = Send(client_.get(), "/late", HttpRpc::kGet, 200);
  auto held_future = held.get_future();
  // Makes sure the handler really has the request, since 200 ms could otherwise pass before it was
  // delivered.
  ASSERT_EQ(held_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(Wait(timed));
  EXPECT_EQ(timed->rpc->rpc_status(), HttpRpc::kTimeout);
  // The caller owns its exchange again: the answer that comes after is
  // consumed without touching it.
  auto late = held_future.get();
  // Marks the late answer, so the last check can tell whether its header reached the exchange that
  // had timed out.
  late->response()->SetHeaderField("X-Late", "1");
  late->SendResponse(ZeroCopyBuffer::FromString("late"));
  auto next = Send(client_.get(), "/echo");
  ASSERT_TRUE(Wait(next));
  // The late answer comes first on the connection. Had it been matched to this request, the body
  // would be "late" and not "/echo:-".
  EXPECT_EQ(next->rpc->rpc_status(), HttpRpc::kResponseParsed);
  EXPECT_EQ(next->rpc->response()->body_zcbuf()->ToString(), "/echo:-");
  EXPECT_EQ(timed->rpc->response()->body_zcbuf(), nullptr);
  EXPECT_FALSE(timed->rpc->response()->GetHeaderField("X-Late", nullptr));
}

TEST_F(HttpServerTest, ClientRefusedConnection) {
  Start();
  uint16_t dead_port = 0;
  // Opening and closing a listener yields a port that was just free, so connecting to it is
  // refused.
  close(testing::ListenLoopback(&dead_port));
  HttpClient client(ed_, Ip6Address("127.0.0.1"), dead_port, HttpClient::Params());
  auto a = Send(&client, "/");
  // Two requests are sent, so that the refusal has to complete every waiting request and not just
  // the first.
  auto b = Send(&client, "/");
  ASSERT_TRUE(Wait(a));
  ASSERT_TRUE(Wait(b));
  EXPECT_EQ(a->rpc->rpc_status(), HttpRpc::kConnectionError);
  EXPECT_EQ(b->rpc->rpc_status(), HttpRpc::kConnectionError);
}

}  // namespace
}  // namespace velantra::net

namespace velantra::net {
namespace {

// A peer that reads each request and hangs up without answering.
class HangUpPeer {
 public:
  // The listener is open before the constructor returns, so a client can connect at once even if
  // the thread has not yet started to accept.
  HangUpPeer() {
    listener_ = testing::ListenLoopback(&port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        // The 50 ms limit lets the loop notice stop_, so the destructor does not wait long.
        if (!testing::WaitReadable(listener_, 50)) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before the close, so a client that has seen the hang-up finds its connection
        // already in the count.
        ++connections_;
        // Waits for request bytes first. Closing straight away could end the connection before the
        // client had written anything, which is a different case.
        testing::ReadSome(fd, 1);
        close(fd);
      }
    });
  }
  // The thread uses listener_, so it is joined before the descriptor is closed.
  ~HangUpPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int listener_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  // Written by the peer's thread and read by the test thread, hence atomic.
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(HttpClientShutdown, RequestsWaitingForARetryCompleteWhenTheClientGoes) {
  uint16_t dead_port = 0;
  close(testing::ListenLoopback(&dead_port));
  HttpClient::Params params;
  params.ignore_connection_errors = true;  // keep requests across refusals
  auto client = std::make_unique<HttpClient>(SharedDriver(), Ip6Address("127.0.0.1"),
                                             dead_port, params);
  auto pending = Send(client.get(), "/");
  usleep(50000);  // refused; the next attempt is 250 ms away
  // No attempt is running at this moment, so the request is only queued. Destroying the client
  // must complete it as well, with a connection error.
  client.reset();
  ASSERT_TRUE(Wait(pending));
  EXPECT_EQ(pending->rpc->rpc_status(), HttpRpc::kConnectionError);
}

TEST(HttpClientReplay, StateChangingRequestsAreNotReplayedAndRetriesAreBounded) {
  auto ed = SharedDriver();
  {
    // Declared before the client, so it is destroyed after it and keeps accepting for as long as
    // the client may connect.
    HangUpPeer peer;
    HttpClient client(ed, Ip6Address("127.0.0.1"), peer.port(), HttpClient::Params());
    auto post = Send(&client, "/p", HttpRpc::kPost, 0, "body");
    ASSERT_TRUE(Wait(post));
    EXPECT_EQ(post->rpc->rpc_status(), HttpRpc::kConnectionError);
    // The POST reached the peer, which may have acted on it, so it must not be sent twice: one
    // connection in all.
    EXPECT_EQ(peer.connections(), 1);

    // A GET is written again on new connections, but not for ever.
    auto get = Send(&client, "/g");
    ASSERT_TRUE(Wait(get));
    EXPECT_EQ(get->rpc->rpc_status(), HttpRpc::kConnectionError);
    // The 1 is the POST's connection. The GET uses three more, the first try and two repeats, and
    // then fails.
    EXPECT_EQ(peer.connections(), 1 + 3);
  }
}

}  // namespace
}  // namespace velantra::net
