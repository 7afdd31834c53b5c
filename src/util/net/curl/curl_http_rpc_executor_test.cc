/*
 * Runs real HTTP calls through the executor against local test servers, and checks both the
 * outcome stored in the call object and the request that reached the server. The fixture builds a
 * call, executes it on the test's own thread and hands it back finished; the server's handler
 * supplies the reply, and its request log shows the other side. Calls within a test share one
 * executor and so one curl handle, which lets several tests check that nothing of an earlier call
 * leaks into a later one. One test skips the transfer and passes result codes straight to
 * Finalize.
 */
#include "util/net/curl/curl_http_rpc_executor.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

DECLARE_bool(curl_http_verbose);

#include "open_util/base/log_capture_testing.h"
#include "util/net/curl/curl_test_server.h"

namespace velantra::util::net {
namespace {

using testing::ReceivedRequest;
using testing::TestHttpServer;

class ExecutorTest : public ::testing::Test {
 protected:
  // The executor is created on the first call, so a test can still fill in params_ before it.
  // Execute blocks until the transfer ends, so the returned rpc can be inspected at once.
  CurlHttpRpc::Ptr Run(CurlHttpRpc::Ptr rpc) {
    if (!executor_) {
      executor_ = std::make_unique<CurlHttpRpcExecutor>(&params_, 0);
    }
    executor_->Execute(rpc);
    return rpc;
  }
  // The five-second limit bounds a call that hangs; tests about time-outs set a shorter one
  // afterwards.
  CurlHttpRpc::Ptr NewRpc(TypeProto type, const std::string& url) {
    auto rpc = std::make_shared<CurlHttpRpc>(next_id_++);
    rpc->set_type(type);
    rpc->request()->set_url(url);
    rpc->request()->set_timeout_msecs(5000);
    return rpc;
  }

  // Declared before executor_, which holds a pointer to it: members are destroyed in reverse
  // order, so the parameters outlive the executor.
  CurlHttpClientInterface::Params params_;
  std::unique_ptr<CurlHttpRpcExecutor> executor_;
  int64_t next_id_ = 0;
};

TEST_F(ExecutorTest, GetDeliversStatusHeadersAndBody) {
  TestHttpServer server([](const ReceivedRequest&) {
    // The fields probe the header parser. X-Time has colons in its value, so only the first colon
    // may split name from value, and X-Pad has blanks before the colon and around the value that
    // must go, while those inside "a : b" stay.
    return TestHttpServer::Response(
        200, "OK", "hello",
        "X-Time: 12:30:00\r\nX-Pad :  a : b \r\nX-Empty:\r\nX-Multi: 1\r\n"
        "X-Multi: 2\r\n");
  });
  auto rpc = Run(NewRpc(kGet, server.Url("/path?q=1")));
  EXPECT_EQ(rpc->status(), kResponseParsed);
  const auto& resp = *rpc->response();
  EXPECT_EQ(resp.http_status(), 200);
  EXPECT_EQ(resp.status_code(), kOk);
  ASSERT_TRUE(resp.body_zcbuf());
  EXPECT_EQ(resp.body_zcbuf()->ToString(), "hello");
  std::string v;
  EXPECT_TRUE(resp.GetHeaderField("x-time", &v));
  EXPECT_EQ(v, "12:30:00");
  EXPECT_TRUE(resp.GetHeaderField("X-Pad", &v));
  EXPECT_EQ(v, "a : b");
  // A field sent with an empty value is reported as absent.
  EXPECT_FALSE(resp.GetHeaderField("X-Empty", nullptr));
  EXPECT_EQ(*resp.GetHeaderFields("X-Multi"),
            (std::vector<std::string>{"1", "2"}));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].request_line, "GET /path?q=1 HTTP/1.1");
  // The call set no User-Agent of its own, so the default goes out.
  EXPECT_EQ(reqs[0].Header("user-agent"), "libcurl-agent/1.0");
}

TEST_F(ExecutorTest, HeadersUserAgentAndCredentials) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return TestHttpServer::Response(204, "No Content", ""); });
  auto rpc = NewRpc(kDelete, server.Url("/x"));
  rpc->request()->SetHeaderField("User-Agent", "mine/2");
  // The message keeps both values of a repeated name, but only the last one set is sent, as the
  // checks on X-Twice below show.
  rpc->request()->SetHeaderField("X-Twice", "first");
  rpc->request()->SetHeaderField("X-Twice", "second");
  rpc->request()->SetAccessCredentials("user", "pw");
  Run(rpc);
  EXPECT_EQ(rpc->response()->status_code(), kNoContent);
  // A reply without a body leaves the buffer pointer null instead of pointing to an empty buffer.
  EXPECT_FALSE(rpc->response()->body_zcbuf());
  // The handle is reused: the next call carries none of the earlier fields.
  auto plain = Run(NewRpc(kGet, server.Url("/y")));
  EXPECT_EQ(plain->response()->http_status(), 204);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].request_line, "DELETE /x HTTP/1.1");
  EXPECT_EQ(reqs[0].Header("user-agent"), "mine/2");
  EXPECT_TRUE(reqs[0].HasHeaderLine("X-Twice: second"));
  EXPECT_FALSE(reqs[0].HasHeaderLine("X-Twice: first"));
  // Basic authentication sends the user name and password joined by a colon, in Base64.
  EXPECT_EQ(reqs[0].Header("authorization"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(reqs[1].request_line, "GET /y HTTP/1.1");
  EXPECT_EQ(reqs[1].Header("user-agent"), "libcurl-agent/1.0");
  EXPECT_EQ(reqs[1].Header("x-twice"), "");
  EXPECT_EQ(reqs[1].Header("authorization"), "");
}

TEST_F(ExecutorTest, VerboseOutputHasCredentialsMasked) {
  TestHttpServer server([](const ReceivedRequest&) {
    return TestHttpServer::Response(403, "Forbidden",
                                    "<Error>see /c/b?sv=1&sig=EchoedS1g</Error>");
  });
  // Restores all flags when the test ends, also after a failed assertion.
  gflags::FlagSaver saver;
  FLAGS_curl_http_verbose = true;
  LogCapture logs;
  ::testing::internal::CaptureStderr();
  auto rpc = NewRpc(kGet, server.Url("/c/b?sv=1&sig=UrlS1g"));
  rpc->request()->SetHeaderField("Authorization", "Bearer eyJBearer");
  rpc->request()->SetHeaderField("Cookie", "session=C00kie");
  Run(rpc);
  auto basic = NewRpc(kGet, server.Url("/basic"));
  basic->request()->SetAccessCredentials("user", "Pa55word");  // "dXRcrhpIEWG2r84bYY=="
  Run(basic);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rpc->response()->http_status(), 403);
  // Verbose output was on and went through the log.
  EXPECT_NE(logs.text().find("> GET /basic HTTP/1.1"), std::string::npos) << logs.text();
  // The list covers header fields, the query of the request URL, the same kind of parameter echoed
  // in an error body, and the Basic credentials in both encoded and plain form.
  for (const char* secret :
       {"eyJBearer", "C00kie", "UrlS1g", "EchoedS1g", "dXNlcjpQYTU1d29yZA", "Pa55word"}) {
    EXPECT_EQ(logs.text().find(secret), std::string::npos) << secret << "\n" << logs.text();
    // libcurl writes verbose output to stderr unless a debug callback takes it, so stderr is
    // searched as well as the log.
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << "\n" << err;
  }
}

TEST_F(ExecutorTest, LargeBodiesBothWays) {
  // Declared before the server, whose handler refers to it, so it is still alive while the server
  // shuts down.
  const std::string big_response(6 << 20, 'r');
  TestHttpServer server([&](const ReceivedRequest& req) {
    return TestHttpServer::Response(201, "Created", big_response,
                                    "X-Got: " + std::to_string(req.body.size()) +
                                        "\r\n");
  });
  std::string body(3 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two block sizes.
  // A lost or repeated 16384-byte block would therefore show: 16384 % 251 is 69, not 0.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  // The three methods follow each other on one handle, so each call must also undo the method
  // chosen by the one before.
  for (TypeProto type : {kPost, kPut, kPatch}) {
    auto rpc = NewRpc(type, server.Url("/upload"));
    rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
    Run(rpc);
    // An upload this size asks for 100 Continue first; the final status wins.
    EXPECT_EQ(rpc->response()->http_status(), 201);
    EXPECT_EQ(rpc->response()->status_code(), kCreated);
    ASSERT_TRUE(rpc->response()->body_zcbuf());
    EXPECT_EQ(rpc->response()->body_zcbuf()->size(), big_response.size());
  }
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].request_line, "POST /upload HTTP/1.1");
  EXPECT_EQ(reqs[1].request_line, "PUT /upload HTTP/1.1");
  EXPECT_EQ(reqs[2].request_line, "PATCH /upload HTTP/1.1");
  for (const auto& r : reqs) EXPECT_EQ(r.body, body);
}

// A body of announced length lands in one block that the reader takes over
// without a copy; one without a length (chunked) lands in pages and is
// copied out. Both give the bytes sent.
TEST_F(ExecutorTest, AnnouncedBodyIsOneBlockTakenWithoutCopy) {
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 253);
  TestHttpServer server([&](const ReceivedRequest& req) {
    if (req.request_line.find("/chunked") == std::string::npos) {
      return TestHttpServer::Response(200, "OK", body);
    }
    // The chunked reply is written by hand: each chunk is its size in hex, the data and a line
    // break, and a chunk of size zero ends the body. The 3145728 bytes make 31 chunks of 100000
    // (size line "186a0") and a last one of 45728.
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 100000) {
      const size_t n = std::min<size_t>(100000, body.size() - at);
      char size_line[32];
      snprintf(size_line, sizeof(size_line), "%zx\r\n", n);
      out += size_line + body.substr(at, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
  });
  // The announced form comes again after the chunked one, to show that the way a body is gathered
  // is chosen afresh for each call.
  for (const char* path : {"/announced", "/chunked", "/announced"}) {
    auto rpc = Run(NewRpc(kGet, server.Url(path)));
    ASSERT_EQ(rpc->status(), kResponseParsed) << path;
    auto& response = *rpc->response();
    ASSERT_TRUE(response.body_zcbuf()) << path;
    const bool announced = std::string(path) == "/announced";
    EXPECT_EQ(response.body_zcbuf()->num_buckets() == 1, announced) << path;
    // The address is noted before the body is taken. If the string later has the same address, its
    // storage was moved; a string this long lives on the heap, so a move keeps the address.
    const char* first = response.body_zcbuf()->bucket_list().front().cbuf_region.first;
    const std::string got = response.TakeBodyString();
    // Comparing to a bool keeps gtest from printing megabytes of data when the bodies differ.
    EXPECT_EQ(got == body, true) << path;
    EXPECT_EQ(got.data() == first, announced) << path;
    // Taking the body empties the response, so a second take yields an empty string and not the
    // same bytes again.
    EXPECT_FALSE(response.body_zcbuf()) << path;
    EXPECT_EQ(response.TakeBodyString(), "") << path;
  }
  // A body some other holder still refers to is copied, and stays intact.
  auto rpc = Run(NewRpc(kGet, server.Url("/announced")));
  // The second owner is what forces the copy: moving the bytes out would empty the buffer under
  // it.
  const std::shared_ptr<const ZeroCopyBuffer> held = rpc->response()->body_zcbuf();
  EXPECT_EQ(rpc->response()->TakeBodyString() == body, true);
  EXPECT_EQ(held->ToString() == body, true);
}

TEST_F(ExecutorTest, EmptyPostBodyIsSent) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return TestHttpServer::Response(200, "OK", ""); });
  auto rpc = NewRpc(kPost, server.Url("/token"));
  // The buffer exists but holds nothing, unlike the null buffer in
  // MissingBodyIsSentEmptyAfterAnEarlierBody. Both must announce a length of zero.
  rpc->request()->set_body_zcbuf(std::make_shared<ZeroCopyBuffer>());
  Run(rpc);
  EXPECT_EQ(rpc->response()->http_status(), 200);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("content-length"), "0");
}

// A POST or PATCH without a body buffer sends an empty body: the handle must
// never fall back to reading the process's stdin (or a stale reader).
TEST_F(ExecutorTest, MissingBodyIsSentEmptyAfterAnEarlierBody) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return TestHttpServer::Response(200, "OK", ""); });
  auto with_body = NewRpc(kPost, server.Url("/first"));
  with_body->request()->set_body_zcbuf(ZeroCopyBuffer::FromString("abc"));
  Run(with_body);
  for (const TypeProto type : {kPost, kPatch}) {
    auto rpc = Run(NewRpc(type, server.Url("/bare")));
    EXPECT_EQ(rpc->status(), kResponseParsed) << type;
    EXPECT_EQ(rpc->response()->http_status(), 200) << type;
  }
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Starts at 1 because request 0 is the one that carried "abc".
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].Header("content-length"), "0") << i;
    EXPECT_EQ(reqs[i].body, "") << i;
  }
}

TEST_F(ExecutorTest, ErrorStatusKeepsWholeBodyAsMessage) {
  const std::string json = "{\"error\":{\"code\":\"NotFound\"}}";
  TestHttpServer server([&](const ReceivedRequest&) {
    return TestHttpServer::Response(404, "Not Found", json);
  });
  auto rpc = Run(NewRpc(kGet, server.Url("/missing")));
  // The status tells how the transfer went, not what the server answered: a 404 that arrived whole
  // still counts as parsed.
  EXPECT_EQ(rpc->status(), kResponseParsed);
  EXPECT_EQ(rpc->response()->http_status(), 404);
  EXPECT_EQ(rpc->response()->status_code(), kNotFound);
  EXPECT_EQ(rpc->response()->status_message(), json);
}

TEST_F(ExecutorTest, ConnectionRefusedAndNothingReceived) {
  // A port nobody listens on: bound, then closed.
  int port;
  {
    // The inner scope ends the server before the call is made, which frees its port; only the
    // number is kept.
    TestHttpServer gone([](const ReceivedRequest&) { return std::string(); });
    port = gone.port();
  }
  auto refused =
      Run(NewRpc(kGet, "http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_EQ(refused->status(), kConnectionError);
  EXPECT_EQ(refused->response()->status_code(), kBadRequest);
  EXPECT_EQ(refused->response()->status_message(),
            curl_easy_strerror(CURLE_COULDNT_CONNECT));

  // An empty reply closes the connection without a byte sent. The connection itself succeeded, so
  // this is a fault of the response and not a connection error.
  TestHttpServer silent([](const ReceivedRequest&) { return std::string(); });
  auto nothing = Run(NewRpc(kGet, silent.Url()));
  EXPECT_EQ(nothing->status(), kResponseMalformed);
  EXPECT_EQ(nothing->response()->status_code(), kUnknown);
}

TEST_F(ExecutorTest, TimeoutOfTheWholeTransfer) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  TestHttpServer server([&](const ReceivedRequest&) {
    std::unique_lock<std::mutex> l(mu);
    // Holds the reply back well past the client's 200 ms limit. The ten-second bound lets the
    // handler finish even if it is never released.
    cv.wait_for(l, std::chrono::seconds(10), [&] { return release; });
    return TestHttpServer::Response(200, "OK", "late");
  });
  auto rpc = NewRpc(kGet, server.Url());
  rpc->request()->set_timeout_msecs(200);
  Run(rpc);
  {
    // Lets the handler return now instead of waiting out its ten seconds while the server is being
    // torn down.
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(rpc->status(), kTimeout);
  EXPECT_EQ(rpc->response()->status_code(), kRequestTimeout);
}

TEST_F(ExecutorTest, ProgressCallbackCanAbort) {
  TestHttpServer server([](const ReceivedRequest&) {
    return TestHttpServer::Response(200, "OK", std::string(1 << 20, 'x'));
  });
  auto rpc = NewRpc(kGet, server.Url());
  int calls = 0;
  // A non-zero return makes libcurl abort the transfer, so a single call of this callback is
  // enough.
  rpc->request()->set_progress_cb([&](int64_t, int64_t, int64_t, int64_t) {
    ++calls;
    return 1;
  });
  Run(rpc);
  EXPECT_GE(calls, 1);
  // An abort by the caller shares its status with a real time-out; the two differ in the status
  // code, kUnknown here and kRequestTimeout there.
  EXPECT_EQ(rpc->status(), kTimeout);
  EXPECT_EQ(rpc->response()->status_code(), kUnknown);
  // Later calls without a callback run to the end.
  auto next = Run(NewRpc(kGet, server.Url()));
  EXPECT_EQ(next->status(), kResponseParsed);
}

TEST_F(ExecutorTest, ResponseBodyCap) {
  TestHttpServer server([](const ReceivedRequest&) {
    return TestHttpServer::Response(200, "OK", std::string(100000, 'x'));
  });
  // Saved and restored by hand right around the call, with no assertion between that could return
  // early and leave the small cap in force for later tests.
  const int64_t saved = FLAGS_curl_http_max_response_body_bytes;
  FLAGS_curl_http_max_response_body_bytes = 1000;
  auto rpc = Run(NewRpc(kGet, server.Url()));
  FLAGS_curl_http_max_response_body_bytes = saved;
  // Going over the cap counts as a fault of the reply, whereas a bare CURLE_WRITE_ERROR maps to
  // kTimeout in the table of FailedTransfersMapToOutcomes. The part already received is dropped.
  EXPECT_EQ(rpc->status(), kResponseMalformed);
  EXPECT_FALSE(rpc->response()->body_zcbuf());
  EXPECT_NE(rpc->response()->status_message().find("exceeds 1000 bytes"),
            std::string::npos);
}

TEST_F(ExecutorTest, FailedTransfersMapToOutcomes) {
  struct Case {
    CURLcode code;
    RpcStatusProto status;
    HttpStatusCodeProto status_code;
  };
  // Status and status code are mapped separately. A refused connection and a failed send are both
  // kConnectionError, but the first has the code kBadRequest and the second kUnknown.
  const Case kCases[] = {
      {CURLE_UNSUPPORTED_PROTOCOL, kRequestMalformed, kHttpVersionNotSupported},
      {CURLE_URL_MALFORMAT, kRequestMalformed, kBadRequest},
      {CURLE_COULDNT_RESOLVE_HOST, kHostResolutionError, kUnknown},
      {CURLE_COULDNT_CONNECT, kConnectionError, kBadRequest},
      {CURLE_OPERATION_TIMEDOUT, kTimeout, kRequestTimeout},
      {CURLE_SSL_CONNECT_ERROR, kSSLHandshakeError, kUnknown},
      {CURLE_GOT_NOTHING, kResponseMalformed, kUnknown},
      {CURLE_SSL_CERTPROBLEM, kSSLCertificateError, kUnknown},
      {CURLE_SSL_CIPHER, kSSLCertificateError, kUnknown},
      {CURLE_PEER_FAILED_VERIFICATION, kSSLCertificateError, kUnknown},
      {CURLE_SEND_ERROR, kConnectionError, kUnknown},
      {CURLE_RECV_ERROR, kConnectionError, kUnknown},
      {CURLE_WEIRD_SERVER_REPLY, kResponseMalformed, kUnknown},
      {CURLE_PARTIAL_FILE, kResponseMalformed, kUnknown},
      {CURLE_HTTP2_STREAM, kConnectionError, kUnknown},
      {CURLE_WRITE_ERROR, kTimeout, kUnknown},
      {CURLE_ABORTED_BY_CALLBACK, kTimeout, kUnknown},
  };
  // Run is not used here, so the test has to create the executor itself.
  executor_ = std::make_unique<CurlHttpRpcExecutor>(&params_, 0);
  for (const auto& c : kCases) {
    auto rpc = NewRpc(kGet, "http://127.0.0.1:1/");
    // Configure makes this the current call and Finalize records the outcome in it. Nothing is
    // transferred in between, so the address in the URL is never contacted.
    executor_->Configure(rpc);
    executor_->Finalize(c.code);
    EXPECT_EQ(rpc->status(), c.status) << c.code;
    EXPECT_EQ(rpc->response()->status_code(), c.status_code) << c.code;
    EXPECT_EQ(rpc->response()->status_message(), curl_easy_strerror(c.code));
  }
}

// Faults of the server's reply are reported as such, not as time-outs or as
// the caller's malformed request.
TEST_F(ExecutorTest, BrokenRepliesAreResponseFaults) {
  // In order: a body that stops after 9 of 100 announced bytes, a negative length, a header line
  // of 4 MiB, far more than libcurl accepts, and a reply without a status line.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut short",
      "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n",
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(4 << 20, 'x') + "\r\n\r\n",
      "no status line at all\r\n\r\n",
  };
  for (const std::string& reply : replies) {
    // Only the first 40 characters go into the trace, which keeps the huge header out of failure
    // messages.
    SCOPED_TRACE(reply.substr(0, 40));
    TestHttpServer server([&](const ReceivedRequest&) { return reply; });
    const auto start = std::chrono::steady_clock::now();
    auto rpc = Run(NewRpc(kGet, server.Url()));
    EXPECT_EQ(rpc->status(), kResponseMalformed)
        << rpc->response()->status_message();
    // Four seconds is less than the five-second limit set by NewRpc, so a fault noticed only when
    // the call times out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
}

TEST_F(ExecutorTest, MalformedUrlIsNotATimeout) {
  auto rpc = Run(NewRpc(kGet, "htp:/bad url"));
  EXPECT_EQ(rpc->status(), kRequestMalformed);
}

TEST_F(ExecutorTest, HeaderWithLineBreakIsRefusedUnsent) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return TestHttpServer::Response(204, "No Content", ""); });
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Meta", "v\r\nX-Injected: 1"}, {"X-Meta", "v\nX-Injected: 1"},
           {"X-Bad\r\nX-Injected", "1"}, {"X-Meta", std::string("v\0w", 3)}}) {
    auto rpc = NewRpc(kGet, server.Url("/h"));
    rpc->request()->SetHeaderField(name, value);
    Run(rpc);
    EXPECT_EQ(rpc->status(), kRequestMalformed) << name;
  }
  // The refusal comes before anything is sent, so the server has not seen even a partial request.
  EXPECT_TRUE(server.requests().empty());
  // The handle still serves a sound call afterwards.
  EXPECT_EQ(Run(NewRpc(kGet, server.Url("/ok")))->response()->http_status(), 204);
}

TEST_F(ExecutorTest, ConfiguredProxyIsUsed) {
  TestHttpServer proxy([](const ReceivedRequest&) {
    return TestHttpServer::Response(200, "OK", "via proxy");
  });
  // Set before the first Run, which creates the executor from these parameters.
  params_.proxy_host = "127.0.0.1";
  params_.proxy_port = proxy.port();
  params_.proxy_username = "puser";
  params_.proxy_password = "ppass";
  // Names under .invalid never resolve, so the call can succeed only if the host name is left to
  // the proxy.
  auto rpc = Run(NewRpc(kGet, "http://backend.invalid/resource"));
  EXPECT_EQ(rpc->status(), kResponseParsed);
  EXPECT_EQ(rpc->response()->body_zcbuf()->ToString(), "via proxy");
  const auto reqs = proxy.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // A proxy gets the whole URL in the request line, not just the path.
  EXPECT_EQ(reqs[0].request_line,
            "GET http://backend.invalid/resource HTTP/1.1");
}

TEST_F(ExecutorTest, EnvironmentProxyIsIgnoredWithoutProxyHost) {
  TestHttpServer env_proxy([](const ReceivedRequest&) {
    return TestHttpServer::Response(200, "OK", "env proxy");
  });
  TestHttpServer server([](const ReceivedRequest&) {
    return TestHttpServer::Response(200, "OK", "direct");
  });
  // libcurl takes a proxy for http URLs from this variable by default, so the executor has to
  // switch that off.
  setenv("http_proxy", env_proxy.Url().c_str(), 1);
  setenv("no_proxy", "", 1);
  auto rpc = Run(NewRpc(kGet, server.Url()));
  // Cleared before the assertions, since a failed ASSERT returns at once and would leave the
  // variables set for later tests.
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  ASSERT_TRUE(rpc->response()->body_zcbuf());
  EXPECT_EQ(rpc->response()->body_zcbuf()->ToString(), "direct");
  EXPECT_TRUE(env_proxy.requests().empty());
}

TEST_F(ExecutorTest, StreamedBodyResumesFromAnotherThread) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return TestHttpServer::Response(200, "OK", ""); });
  auto rpc = NewRpc(kPut, server.Url("/stream"));
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString("part1-"));
  int handed = 0;
  std::vector<std::thread> resumers;
  // Called when the current buffer is used up. The first call supplies "part2"; the second
  // supplies an empty buffer and its thread also clears the callback, which ends the body.
  rpc->request()->set_body_consumed_cb([&](std::function<void()> resume) {
    ++handed;
    const bool last = handed == 2;
    rpc->request()->set_body_zcbuf(
        last ? std::make_shared<ZeroCopyBuffer>()
             : ZeroCopyBuffer::FromString("part2"));
    // The transfer stays paused until the resume, so the callback may be
    // cleared from the resuming thread.
    resumers.emplace_back([&rpc, last, resume = std::move(resume)] {
      if (last) rpc->request()->set_body_consumed_cb(nullptr);
      resume();
    });
  });
  Run(rpc);
  // Joined before the results are read: the threads refer to rpc, and destroying a joinable
  // std::thread ends the process.
  for (auto& t : resumers) t.join();
  EXPECT_EQ(rpc->response()->http_status(), 200);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "part1-part2");
}

// The body's owner may resume late: after the call timed out and the
// executor itself is gone, or while the executor runs a later call.
TEST_F(ExecutorTest, LateResumeOfAStreamedBodyIsHarmless) {
  TestHttpServer server(
      [](const ReceivedRequest&) { return TestHttpServer::Response(200, "OK", ""); });
  std::function<void()> kept_resume;
  auto rpc = NewRpc(kPut, server.Url("/stream"));
  rpc->request()->set_timeout_msecs(300);
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString("part1-"));
  // Only stores the closure and supplies no further data, so the transfer stays paused until the
  // 300 ms run out.
  rpc->request()->set_body_consumed_cb(
      [&](std::function<void()> resume) { kept_resume = std::move(resume); });
  Run(rpc);
  EXPECT_EQ(rpc->status(), kTimeout);
  ASSERT_TRUE(kept_resume);
  // A later call on the same executor is not unpaused by the old closure.
  auto second = NewRpc(kGet, server.Url("/after"));
  // This closure belongs to the pause of the first call, so using it now must not affect the
  // second.
  kept_resume();
  Run(second);
  EXPECT_EQ(second->response()->http_status(), 200);
  executor_.reset();
  // The executor no longer exists. The closure shares ownership of the flag it sets, so it does
  // not need the executor to be alive.
  kept_resume();
}

}  // namespace
}  // namespace velantra::util::net
