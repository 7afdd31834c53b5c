/*
 * Exercises the client end to end against a local HTTPS server that answers under AWS host names,
 * so signing, curl, resends and slots all take part. Serve starts that server and points both the
 * curl flag and config_ at it; Client then builds a client from config_ as it stands, so a test
 * sets its options between the two calls. Test handlers script the replies, and the server's
 * record of requests shows what was really sent. ConnectProxy sits between client and server for
 * the proxy test. The endpoint test only constructs clients and sends nothing.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_client.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "kavix/cloud/connectors/aws/sdk/aws_retry_strategy.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "open_util/base/bounded_wait_testing.h"
#include "open_util/base/log_capture_testing.h"
#include "util/misc/hash_util.h"
#include "util/net/curl/curl_http_client_interface.h"

namespace Aws::Client {
namespace {

using Testing::HttpsTestServer;
using Testing::ServedReply;
using Testing::ServedRequest;
using velantra::kavix::cloud::aws::AwsRetryStrategy;
using velantra::testing::ExpectHoldsWithin;

constexpr char kEc2Host[] = "ec2.us-east-1.amazonaws.com";

// A new key id for every request signed: shows that each send is signed
// anew.
class CountingProvider : public Auth::AWSCredentialsProvider {
 public:
  Auth::AWSCredentials GetAWSCredentials() override {
    // The first id is "AKID1". The counter is atomic because calls on pool threads sign at the
    // same time.
    return Auth::AWSCredentials("AKID" + std::to_string(++calls), "secret");
  }
  std::atomic<int> calls{0};
};

std::string KeyIdOf(const ServedRequest& r) {
  const std::string auth = r.Header("authorization");
  // 11 is the length of "Credential=". The key id runs up to the first slash of the credential
  // scope, so "Credential=AKID2/..." gives "AKID2".
  const size_t start = auth.find("Credential=") + 11;
  return auth.substr(start, auth.find('/', start) - start);
}

AWSClient::Service Ec2() {
  return {"ec2", "ec2", Protocol::kEc2Query, false, nullptr};
}

std::string Ec2Error(const std::string& code) {
  return "<Response><Errors><Error><Code>" + code + "</Code><Message>m</Message>"
         "</Error></Errors><RequestID>r</RequestID></Response>";
}

class AwsClientTest : public ::testing::Test {
 protected:
  // Must run before Client, which needs the CA file set here. The flag makes curl connect to the
  // local server while URL, Host header and certificate check keep the AWS name.
  void Serve(HttpsTestServer::Handler handler) {
    server_ = std::make_unique<HttpsTestServer>(
        std::vector<std::string>{kEc2Host, "iam.amazonaws.com"}, std::move(handler));
    FLAGS_curl_http_default_connect_to = server_->ConnectTo();
    config_.caFile = server_->ca_file();
  }
  // The client copies config_, so later changes to config_ do not reach it.
  std::shared_ptr<AWSClient> Client(std::shared_ptr<Auth::AWSCredentialsProvider> p) {
    return std::make_shared<AWSClient>(config_, Ec2(), std::move(p));
  }

  // Puts the flags back when the test ends, so the connect-to setting does not leak into the next
  // one. Declared first, it is destroyed after server_.
  gflags::FlagSaver flags_;
  ClientConfiguration config_;
  std::unique_ptr<HttpsTestServer> server_;
};

TEST_F(AwsClientTest, ResendsWhatTheStrategyAllowsSigningEachSendAnew) {
  std::atomic<int> replies{0};
  Serve([&](const ServedRequest&) {
    // The first two requests are throttled and the third succeeds, which uses up exactly the two
    // resends allowed below.
    return ++replies <= 2 ? ServedReply{503, Ec2Error("RequestLimitExceeded")}
                          : ServedReply{200, "<DescribeInstanceStatusResponse/>"};
  });
  config_.retryStrategy = std::make_shared<AwsRetryStrategy>(2, 1);
  std::vector<long> delays;
  // Records the pause the strategy chose and returns 0, so the test checks the delays without
  // sleeping.
  config_.scaleRetryDelayMsecs = [&](long d) {
    delays.push_back(d);
    return 0L;
  };
  config_.userAgent = "APN/1.0 Velantra/1.0 Standard/1.0";
  auto provider = std::make_shared<CountingProvider>();
  const auto outcome = Client(provider)->MakeQueryRequest("Action=DescribeInstanceStatus");
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().ToString();
  EXPECT_EQ(outcome.GetResult().body, "<DescribeInstanceStatusResponse/>");
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < seen.size(); ++i) {
    // Request 0 carries AKID1, request 1 AKID2 and request 2 AKID3. A signature reused for a
    // resend would repeat an id.
    EXPECT_EQ(KeyIdOf(seen[i]), "AKID" + std::to_string(i + 1));
    EXPECT_EQ(seen[i].Header("host"), kEc2Host);
    EXPECT_EQ(seen[i].Header("user-agent"), "APN/1.0 Velantra/1.0 Standard/1.0");
    EXPECT_EQ(seen[i].body, "Action=DescribeInstanceStatus");
  }
  // Pauses from [1, 1] and [1, 2] ms.
  ASSERT_EQ(delays.size(), 2u);
  EXPECT_EQ(delays[0], 1);
  EXPECT_GE(delays[1], 1);
  EXPECT_LE(delays[1], 2);
}

TEST_F(AwsClientTest, FailuresEndWithTheirErrorAfterTheAllowedResends) {
  struct Case {
    const char* what;
    ServedReply reply;
    bool idempotent;
    size_t sends;
    const char* exception;
    int status;
    bool retryable;
  };
  // `sends` is the first send plus resends, and with one resend allowed it is at most 2.
  // `retryable` is the flag on the final error, which stays true when the resends merely ran out.
  // Where no HTTP reply came, the exception name is empty and the status 0.
  const Case kCases[] = {
      {"throttled for ever: one resend", {503, Ec2Error("RequestLimitExceeded")}, true, 2,
       "RequestLimitExceeded", 503, true},
      {"access denied: no resend", {403, Ec2Error("UnauthorizedOperation")}, true, 1,
       "UnauthorizedOperation", 403, false},
      {"a dropped connection is resent when harmless", {0, "", "", true}, true, 2, "", 0, true},
      {"a dropped connection of a non-idempotent call is not", {0, "", "", true}, false, 1,
       "", 0, false},
      {"garbage with a 500", {500, "<html>oops</html>"}, true, 2, "", 500, true},
  };
  for (const Case& c : kCases) {
    Serve([&](const ServedRequest&) { return c.reply; });
    config_.retryStrategy = std::make_shared<AwsRetryStrategy>(1, 1);
    config_.scaleRetryDelayMsecs = [](long) { return 0L; };
    Http::HttpRequest r;
    r.method = Http::HttpMethod::HTTP_POST;
    r.body = "Action=RunInstances";
    // Decides the two dropped-connection rows: the same failure gives two sends when true and one
    // when false.
    r.idempotent = c.idempotent;
    const auto outcome = Client(std::make_shared<CountingProvider>())->MakeRequest(r);
    ASSERT_FALSE(outcome.IsSuccess()) << c.what;
    EXPECT_EQ(server_->requests().size(), c.sends) << c.what;
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.exception) << c.what;
    EXPECT_EQ(outcome.GetError().GetResponseCode(), c.status) << c.what;
    EXPECT_EQ(outcome.GetError().ShouldRetry(), c.retryable) << c.what;
    // Even an unparsable body or a dropped connection must leave a message for the log.
    EXPECT_FALSE(outcome.GetError().GetMessage().empty()) << c.what;
    // Stops the server while kCases, which its handler reads through `c`, still exists. The next
    // case starts with an empty list of requests.
    server_.reset();
  }
}

TEST_F(AwsClientTest, UntrustedCertificateOrNoCredentialsSendNothing) {
  Serve([](const ServedRequest&) { return ServedReply{200, "<ok/>"}; });
  {
    // Trusting another certificate: verification refuses the server's.
    HttpsTestServer other({"sts.us-east-1.amazonaws.com"},
                          [](const ServedRequest&) { return ServedReply{}; });
    // The connection still goes to server_, because the flag is unchanged; only the trusted CA
    // belongs to the other server.
    config_.caFile = other.ca_file();
    const auto outcome = Client(std::make_shared<CountingProvider>())
                             ->MakeQueryRequest("Action=DescribeInstanceStatus");
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetErrorType(),
              static_cast<int>(CoreErrors::NETWORK_CONNECTION));
    EXPECT_FALSE(outcome.GetError().ShouldRetry()) << outcome.GetError().ToString();
  }
  // With the right CA back in place, the next failure can only come from the missing credentials,
  // not from TLS.
  config_.caFile = server_->ca_file();
  const auto unsigned_outcome =
      Client(std::make_shared<Auth::SimpleAWSCredentialsProvider>(Auth::AWSCredentials()))
          ->MakeQueryRequest("Action=DescribeInstanceStatus");
  ASSERT_FALSE(unsigned_outcome.IsSuccess());
  EXPECT_EQ(unsigned_outcome.GetError().GetErrorType(),
            static_cast<int>(CoreErrors::MISSING_AUTHENTICATION_TOKEN));
  // Covers both halves: neither the refused handshake nor the unsigned call brought a request to
  // the server.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(AwsClientTest, AtMostMaxConnectionsInFlight) {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  Serve([&](const ServedRequest&) {
    std::unique_lock<std::mutex> l(mu);
    // Holds each request at the server until the gate opens, so the calls pile up and the peak can
    // be measured.
    cv.wait(l, [&] { return open; });
    return ServedReply{200, "<ok/>"};
  });
  config_.maxConnections = 3;
  // Also lengthens the wait for a slot, to 20000 + 1000 + 1000 = 22000 ms, so the five calls in
  // the queue do not give up while the gate is shut.
  config_.requestTimeoutMs = 20000;
  // One thread per call: all eight run at once, so it is the client's slots and not the pool that
  // hold them to three.
  config_.executor = std::make_shared<Utils::Threading::PooledThreadExecutor>(8);
  auto client = Client(std::make_shared<CountingProvider>());
  std::atomic<int> ok{0}, done{0};
  for (int i = 0; i < 8; ++i) {
    client->SubmitAsync([&, client = client.get()] {
      // Adds 1 for a success and 0 for a failure. `done` is raised afterwards, so `ok` is final
      // once `done` reads 8.
      ok += client->MakeQueryRequest("Action=DescribeInstanceStatus").IsSuccess();
      ++done;
    });
  }
  // Opening the gate earlier could let requests finish before three overlap, and the peak would
  // fall short.
  ExpectHoldsWithin(std::chrono::milliseconds(10000), "three requests at the server",
                    [&] { return server_->requests().size() >= 3; });
  {
    std::lock_guard<std::mutex> l(mu);
    open = true;
  }
  cv.notify_all();
  ExpectHoldsWithin(std::chrono::milliseconds(20000), "all eight calls done",
                    [&] { return done.load() == 8; });
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(server_->peak_in_flight(), 3);
  // config_ holds the pool as well as the client does, so both are dropped here, while the locals
  // used by the calls still exist.
  config_.executor.reset();
  client.reset();
}

// Tells when the client that holds it is gone.
class DestructionProbe : public CountingProvider {
 public:
  explicit DestructionProbe(std::atomic<bool>* gone) : gone_(gone) {}
  // The client is the provider's only owner, since the test passes in a temporary, so this runs
  // when the client is destroyed.
  ~DestructionProbe() override { *gone_ = true; }

 private:
  std::atomic<bool>* const gone_;
};

TEST_F(AwsClientTest, LastReferenceEndingInsideItsOwnCallOnEitherExecutor) {
  Serve([](const ServedRequest&) { return ServedReply{200, "<ok/>"}; });
  for (bool pooled : {false, true}) {
    config_.executor.reset();
    if (pooled) config_.executor = std::make_shared<Utils::Threading::PooledThreadExecutor>(2);
    std::atomic<bool> gone{false};
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::atomic<bool> ok{false};
    auto client = Client(std::make_shared<DestructionProbe>(&gone));
    // Captures a raw pointer on purpose: a shared one would itself keep the client alive and hide
    // whether SubmitAsync does. The call waits for `go`, so the test's reference is gone before
    // the request starts.
    ASSERT_TRUE(client->SubmitAsync([&, raw = client.get()] {
      {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return go; });
      }
      ok = raw->MakeQueryRequest("Action=DescribeInstanceStatus").IsSuccess();
    }));
    // Only the call holds the client (and, through it, its executor) now.
    client.reset();
    // The fixture's reference to the pool must go too, or the client would not be its last owner.
    config_.executor.reset();
    {
      std::lock_guard<std::mutex> l(mu);
      go = true;
    }
    cv.notify_all();
    // Waiting for this also keeps the locals captured by reference alive until the call has
    // finished with them.
    ExpectHoldsWithin(std::chrono::milliseconds(20000), "the client destroyed by its call",
                      [&] { return gone.load(); });
    EXPECT_TRUE(ok.load()) << (pooled ? "pooled" : "default");
  }
  // A client on the stack has no asynchronous calls, and says so.
  const AWSClient on_stack(config_, Ec2(), nullptr);
  EXPECT_FALSE(on_stack.SubmitAsync([] { ADD_FAILURE() << "ran"; }));
}

// An HTTP CONNECT proxy on 127.0.0.1 that tunnels every CONNECT to one
// port, asking for Basic credentials first when it has some.
class ConnectProxy {
 public:
  ConnectProxy(int target_port, std::string credentials)
      : target_port_(target_port), credentials_(std::move(credentials)) {
    uint16_t port = 0;
    fd_ = velantra::net::testing::ListenLoopback(&port);
    port_ = port;
    // Started last, in the body, when the socket is ready and the members declared after thread_
    // have been built. Connections are handled on this one thread, so a second waits until the
    // first tunnel closes.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short poll makes the loop look at stop_ about every 20 ms; a blocking accept could
        // keep the destructor's join waiting.
        if (poll(&p, 1, 20) <= 0) continue;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) Handle(c);
      }
    });
  }
  ~ConnectProxy() {
    stop_ = true;
    // The thread polls and accepts on fd_, so it must end before the descriptor is closed.
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> connects() const {
    std::lock_guard<std::mutex> l(mu_);
    return connects_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard<std::mutex> l(mu_);
    return authorizations_;
  }

 private:
  // Reads byte by byte so as to take nothing past the blank line: what follows a CONNECT head
  // belongs to the tunnel. Returns false on stop, five seconds of silence, end of stream or a read
  // error.
  bool ReadHead(int c, std::string* head) {
    head->clear();
    while (head->find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (stop_ || poll(&p, 1, 5000) <= 0) return false;
      char ch;
      if (read(c, &ch, 1) != 1) return false;
      *head += ch;
    }
    return true;
  }

  void Handle(int c) {
    std::string head;
    // Loops because a client answered with 407 may repeat its CONNECT with credentials on the same
    // connection.
    while (ReadHead(c, &head)) {
      std::string auth;
      const size_t at = head.find("Proxy-Authorization: ");
      // 21 is the length of "Proxy-Authorization: ". Without the header `auth` stays empty and is
      // recorded all the same, so connects_ and authorizations_ stay in step.
      if (at != std::string::npos) auth = head.substr(at + 21, head.find("\r\n", at) - at - 21);
      {
        std::lock_guard<std::mutex> l(mu_);
        connects_.push_back(head.substr(0, head.find("\r\n")));
        authorizations_.push_back(auth);
      }
      if (!credentials_.empty() &&
          auth != "Basic " + velantra::util::misc::EncodeBase64(credentials_)) {
        velantra::net::testing::WriteAll(
            c, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
               "realm=\"t\"\r\nContent-Length: 0\r\n\r\n");
        // The reply above declares an empty body, so the connection can carry the next attempt.
        continue;
      }
      velantra::net::testing::WriteAll(c, "HTTP/1.1 200 Connection established\r\n\r\n");
      Tunnel(c);
      break;
    }
    close(c);
  }

  // Connects to the target port on loopback whatever host the CONNECT named, then copies bytes
  // both ways until either side closes or the proxy stops.
  void Tunnel(int c) {
    const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(target_port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(t, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
      pollfd p[2] = {{c, POLLIN, 0}, {t, POLLIN, 0}};
      char buf[16384];
      while (!stop_) {
        if (poll(p, 2, 20) < 0) break;
        bool closed = false;
        for (int i = 0; i < 2; ++i) {
          // A hang-up is read as well, so that the end of the stream shows up as n <= 0 and closes
          // the tunnel.
          if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
          const ssize_t n = read(p[i].fd, buf, sizeof(buf));
          if (n <= 0) {
            closed = true;
            break;
          }
          // p[1 - i] is the other end: bytes from the client (0) go to the target (1) and the
          // reverse.
          velantra::net::testing::WriteAll(p[1 - i].fd, std::string(buf, n));
        }
        if (closed) break;
      }
    }
    close(t);
  }

  const int target_port_;
  const std::string credentials_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> connects_;
  std::vector<std::string> authorizations_;
};

TEST_F(AwsClientTest, ThroughAProxyWithAndWithoutUser) {
  Serve([](const ServedRequest&) { return ServedReply{200, "<ok/>"}; });
  // Through the proxy, not the connect-to list.
  FLAGS_curl_http_default_connect_to = "";
  for (const std::string user : {"", "proxy-user"}) {
    const std::string password = user.empty() ? "" : "proxy-pa55word";
    ConnectProxy proxy(server_->port(), user.empty() ? "" : user + ":" + password);
    config_.proxyHost = "127.0.0.1";
    config_.proxyPort = static_cast<unsigned>(proxy.port());
    config_.proxyUserName = user;
    config_.proxyPassword = password;
    // In place before the client is built, so that messages from its construction are captured
    // too.
    velantra::LogCapture log;
    const auto outcome = Client(std::make_shared<CountingProvider>())
                             ->MakeQueryRequest("Action=DescribeInstanceStatus");
    ASSERT_TRUE(outcome.IsSuccess()) << user << ": " << outcome.GetError().ToString();
    const auto connects = proxy.connects();
    ASSERT_FALSE(connects.empty());
    // The last CONNECT is the one that was let through; one refused with 407 may come before it.
    EXPECT_EQ(connects.back(), "CONNECT ec2.us-east-1.amazonaws.com:443 HTTP/1.1");
    // Without a user the HTTP client sends empty credentials at most.
    const std::string sent = proxy.authorizations().back();
    if (user.empty()) {
      EXPECT_TRUE(sent.empty() || sent == "Basic " + velantra::util::misc::EncodeBase64(":"))
          << sent;
    } else {
      EXPECT_EQ(sent, "Basic " + velantra::util::misc::EncodeBase64(user + ":" + password));
    }
    // Searching for an empty string matches at position 0, so the check would fail in the round
    // without a user.
    if (!password.empty()) {
      EXPECT_EQ(log.text().find(password), std::string::npos);
    }
  }
}

TEST(AwsClientEndpointTest, HostsPerPartitionAndGlobalServices) {
  struct Case {
    const char* region;
    bool global;
    const char* endpoint;
    const char* signing_region;
  };
  // The global rows show the region leaving the host name: eu-west-1 signs as us-east-1, and
  // us-gov-east-1 as us-gov-west-1 under its own us-gov host. The other rows keep their region in
  // both places.
  const Case kCases[] = {
      {"us-east-1", false, "ec2.us-east-1.amazonaws.com", "us-east-1"},
      {"us-gov-west-1", false, "ec2.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
      {"cn-north-1", false, "ec2.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {"us-iso-east-1", false, "ec2.us-iso-east-1.c2s.ic.gov", "us-iso-east-1"},
      {"us-isob-east-1", false, "ec2.us-isob-east-1.sc2s.sgov.gov", "us-isob-east-1"},
      {"eu-west-1", true, "ec2.amazonaws.com", "us-east-1"},
      {"us-gov-east-1", true, "ec2.us-gov.amazonaws.com", "us-gov-west-1"},
  };
  for (const Case& c : kCases) {
    ClientConfiguration config;
    config.region = c.region;
    AWSClient::Service s = Ec2();
    s.global = c.global;
    // The constructor works out both values, so null credentials do no harm: nothing is signed or
    // sent.
    const AWSClient client(config, s, nullptr);
    EXPECT_EQ(client.endpoint(), c.endpoint) << c.region;
    EXPECT_EQ(client.signing_region(), c.signing_region) << c.region;
  }
}

}  // namespace
}  // namespace Aws::Client
