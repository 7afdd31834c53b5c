/*
 * Pins the bytes HttpRpc messages put on the wire, the rules for header fields, and how an
 * exchange behaves when sent and destroyed. Most tests build an exchange with CreatePtr, change
 * its request or response, and compare the full text from Wire with a literal, so a changed blank,
 * field or line break fails them. No socket is opened: connection handles are built from literal
 * addresses, and sending goes to a lambda installed with set_send_func.
 */
#include "open_util/net/http_rpc.h"

#include <gtest/gtest.h>

#include "open_util/base/walltime.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::net {
namespace {

std::string Wire(const HttpRpc::Message& m) { return m.Serialize()->ToString(); }

// With no connection handle the Host value falls back to "www". Setting a body, even an empty one,
// is what brings in Content-Length: the GET without a body has no such line, the POST with an
// empty buffer has "Content-Length: 0".
TEST(HttpRpc, RequestWireForm) {
  auto rpc = HttpRpc::CreatePtr(false, 7);
  rpc->request()->set_uri("/tracez");
  EXPECT_EQ(Wire(*rpc->request()), "GET /tracez HTTP/1.1\r\nHost: www\r\n\r\n");

  rpc->set_type(HttpRpc::kPost);
  rpc->request()->SetBodyZCBuf(std::make_shared<ZeroCopyBuffer>());
  EXPECT_EQ(Wire(*rpc->request()),
            "POST /tracez HTTP/1.1\r\nContent-Length: 0\r\nHost: www\r\n\r\n");

  // A Host field in any case is kept and not doubled; 1.0 gets none.
  rpc->request()->SetHeaderField("host", "h:1");
  EXPECT_EQ(Wire(*rpc->request()),
            "POST /tracez HTTP/1.1\r\nContent-Length: 0\r\nhost: h:1\r\n\r\n");
  auto old = HttpRpc::CreatePtr(false, 0);
  old->request()->set_version("1.0");
  old->request()->set_uri("/");
  // The value 9 is outside the enum, so the method text falls back to "UNKNOWN" instead of
  // failing.
  old->set_type(static_cast<HttpRpc::Type>(9));
  EXPECT_EQ(Wire(*old->request()), "UNKNOWN / HTTP/1.0\r\n\r\n");
}

TEST(HttpRpc, HostNamesTheConnectedServer) {
  auto rpc = HttpRpc::CreatePtr(false, 0);
  rpc->request()->set_uri("/");
  rpc->set_conn_handle(std::make_shared<TcpConnectionHandle>(
      1, std::make_shared<const TcpEndpoint>(Ip6Address("10.0.0.5"), 4000),
      std::make_shared<const TcpEndpoint>(Ip6Address("10.0.0.5"), 8080)));
  // Host takes the second endpoint of the handle, the remote one for a client. DebugString shows
  // the same direction: from local port 4000 to remote port 8080.
  EXPECT_EQ(Wire(*rpc->request()), "GET / HTTP/1.1\r\nHost: 10.0.0.5:8080\r\n\r\n");
  EXPECT_TRUE(rpc->request()->IsLocal());
  EXPECT_EQ(rpc->request()->RemoteEndpointIpString(), "10.0.0.5");
  EXPECT_EQ(rpc->request()->DebugString(),
            "HTTP request / from 10.0.0.5:4000 to 10.0.0.5:8080. body_zcbuf_size=0");
  // Any loopback peer is on this node, whichever loopback address it used.
  rpc->set_conn_handle(std::make_shared<TcpConnectionHandle>(
      2, std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), 80),
      std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.2"), 4000)));
  EXPECT_TRUE(rpc->request()->IsLocal());
  rpc->set_conn_handle(std::make_shared<TcpConnectionHandle>(
      3, std::make_shared<const TcpEndpoint>(Ip6Address("10.0.0.5"), 80),
      std::make_shared<const TcpEndpoint>(Ip6Address("10.0.0.6"), 4000)));
  EXPECT_FALSE(rpc->request()->IsLocal());
}

TEST(HttpRpc, ResponseWireForm) {
  auto rpc = HttpRpc::CreatePtr(true, 0);
  auto body = ZeroCopyBuffer::FromString("hello");
  rpc->response()->SetBodyZCBuf(body);
  EXPECT_EQ(Wire(*rpc->response()), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  // For HEAD the length of the body, 5, is still announced while the body itself is left out. The
  // 204 below behaves the same way even though its type is GET.
  rpc->set_type(HttpRpc::kHead);
  EXPECT_EQ(Wire(*rpc->response()), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  rpc->set_type(HttpRpc::kGet);
  rpc->response()->set_status_code(204);
  EXPECT_EQ(Wire(*rpc->response()),
            "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n");
  // A code without a known reason text still gives a well-formed status line. A null body, unlike
  // an empty one, writes no Content-Length at all.
  rpc->response()->set_status_code(302);
  rpc->response()->SetBodyZCBuf(nullptr);
  EXPECT_EQ(Wire(*rpc->response()), "HTTP/1.1 302 Unknown Reason\r\n\r\n");
}

// The caller's length of 99 and the chunked coding both vanish because the message has a body; its
// real size, 2, is the only framing left.
TEST(HttpRpc, FramingFieldsOfTheCallerAreNotWrittenBesideTheOwn) {
  auto rpc = HttpRpc::CreatePtr(true, 0);
  rpc->response()->SetHeaderField("Content-Length", "99");
  rpc->response()->SetHeaderField("transfer-encoding", "chunked");
  rpc->response()->SetBodyZCBuf(ZeroCopyBuffer::FromString("ab"));
  EXPECT_EQ(Wire(*rpc->response()), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab");
}

TEST(HttpRpc, HeaderFieldsIgnoreCaseAndRefuseLineBreaks) {
  auto rpc = HttpRpc::CreatePtr(false, 0);
  auto& req = *rpc->request();
  EXPECT_TRUE(req.SetHeaderField("content-type", "a"));
  EXPECT_TRUE(req.SetHeaderField("Content-Type", "b"));
  ASSERT_EQ(req.header_fields().size(), 1u);
  // The second call replaces the value but keeps the spelling of the name stored first.
  EXPECT_EQ(req.header_fields().begin()->first, "content-type");
  std::string value;
  EXPECT_TRUE(req.GetHeaderField("CONTENT-TYPE", &value));
  EXPECT_EQ(value, "b");
  EXPECT_TRUE(req.GetHeaderField("content-type", nullptr));
  EXPECT_FALSE(req.GetHeaderField("x", nullptr));

  for (const char* bad : {"a\r\nInjected: 1", "a\nb", "a\rb"}) {
    EXPECT_FALSE(req.SetHeaderField("X", bad));
    EXPECT_FALSE(req.SetHeaderField(bad, "v"));
  }
  // The explicit length 3 matters: built from the bare literal, the string would stop at the NUL
  // and hold just "a", a valid value.
  EXPECT_FALSE(req.SetHeaderField("X", std::string("a\0b", 3)));
  // What the server refuses to read is not written either: names are tokens,
  // values visible text with blanks inside.
  for (const char* bad_name : {"Content Length", "Fo@", "X:", ""}) {
    EXPECT_FALSE(req.SetHeaderField(bad_name, "v"));
  }
  EXPECT_FALSE(req.SetHeaderField("X", "a\x7f"));
  EXPECT_FALSE(req.SetHeaderField("X", "a\x0b"));
  // Still the one field from the start: a refused call leaves nothing behind.
  EXPECT_EQ(req.header_fields().size(), 1u);
  EXPECT_TRUE(req.SetHeaderField("X-Y_z.1~", "caf\xc3\xa9 au\tlait"));

  // A target cannot end the request line early either.
  req.set_uri("/a b\r\nX: 1");
  // Blank, CR and LF become %20, %0D and %0A while the colon stays. The first 30 characters reach
  // just into the version, which shows that the request line was not cut short.
  EXPECT_EQ(Wire(req).substr(0, 30), "GET /a%20b%0D%0AX:%201 HTTP/1.");
}

TEST(HttpRpc, SendPathsAndDeadline) {
  auto rpc = HttpRpc::CreatePtr(true, 0);
  HttpRpc::Ptr sent;
  rpc->response()->set_send_func([&sent](HttpRpc::Ptr r) { sent = std::move(r); });
  rpc->response()->set_extra_text("de");
  rpc->response()->Send(HttpRpc::Response::kNotFound, "abc");
  ASSERT_EQ(sent, rpc);
  EXPECT_EQ(rpc->response()->status_code(), 404);
  // The extra text is put after the text given to Send: "abc" and then "de".
  EXPECT_EQ(rpc->response()->body_zcbuf()->ToString(), "abcde");
  // Sending uses up the send function, which is how a second Send is caught; see
  // SendingTwiceIsFatal.
  EXPECT_FALSE(rpc->response()->has_send_func());

  auto client = HttpRpc::CreatePtr(false, 1);
  int calls = 0;
  client->request()->set_send_func(
      [&calls](HttpRpc::Ptr, std::function<void()> done) {
        ++calls;
        done();
      });
  const int64_t before = WallTime::NowUsecs();
  client->SendRequest([] {}, 1500);
  EXPECT_EQ(calls, 1);
  // 1500 ms are 1500000 microseconds. Clock readings before and after the call bound the deadline
  // from both sides, so the test needs no exact time.
  EXPECT_GE(client->request()->deadline_usecs(), before + 1500000);
  EXPECT_LE(client->request()->deadline_usecs(), WallTime::NowUsecs() + 1500000);

  auto no_deadline = HttpRpc::CreatePtr(false, 2);
  no_deadline->request()->set_send_func([](HttpRpc::Ptr, std::function<void()>) {});
  no_deadline->SendRequest([] {}, 0);
  // A timeout of 0 leaves the deadline at 0 instead of setting one that has already passed.
  EXPECT_EQ(no_deadline->request()->deadline_usecs(), 0);
  EXPECT_EQ(no_deadline->request()->DebugString(),
            "HTTP request  from unknown_endpoint to unknown_endpoint. body_zcbuf_size=0");
  // Without a connection handle the request counts as local.
  EXPECT_TRUE(no_deadline->request()->IsLocal());
}

TEST(HttpRpcDeathTest, SendingTwiceIsFatal) {
  auto rpc = HttpRpc::CreatePtr(true, 0);
  rpc->response()->set_send_func([](HttpRpc::Ptr) {});
  rpc->SendResponse(nullptr);
  EXPECT_DEATH(rpc->SendResponse(nullptr), "send_func_");
}

}  // namespace
}  // namespace velantra::net

namespace velantra::net {
namespace {

// The inner scope holds the sole strong reference to the exchange, so leaving it runs the runners.
// The second of three is disarmed, which leaves 1 and 3 in the order added. The weak pointer shows
// that the request still exists while they run and is gone afterwards.
TEST(HttpRpcScopedRunners, RunInOrderSkippingDisarmedWhileRequestIsHeld) {
  std::vector<int> ran;
  std::weak_ptr<HttpRpc::Request> request;
  bool request_alive_in_runner = false;
  {
    HttpRpc::Ptr rpc = HttpRpc::CreatePtr(true, 1);
    request = rpc->request();
    for (int i = 1; i <= 3; ++i) {
      auto runner = std::make_shared<FastScopedRunner<>>();
      runner->Reset([&ran, &request, &request_alive_in_runner, i] {
        ran.push_back(i);
        request_alive_in_runner = !request.expired();
      });
      if (i == 2) runner->Disarm();
      rpc->AddScopedRunner(std::move(runner));
    }
  }
  EXPECT_EQ((std::vector<int>{1, 3}), ran);
  EXPECT_TRUE(request_alive_in_runner);
  EXPECT_TRUE(request.expired());
}

TEST(HttpRpcScopedRunners, HeaderHelpers) {
  HttpRpc::Ptr rpc = HttpRpc::CreatePtr(true, 1);
  EXPECT_STREQ("UNKNOWN", HttpRpc::RequestTypeToString(99));
  auto out = std::make_shared<ZeroCopyBuffer>();
  rpc->request()->AppendHeaderFields(out);
  // With no fields set nothing is appended, not even an empty line.
  EXPECT_EQ(0, out->size());
  rpc->request()->SetBodyZCBuf(ZeroCopyBuffer::FromString("a"));
  rpc->request()->SetBodyZCBuf(nullptr);
  EXPECT_FALSE(rpc->request()->body_zcbuf());
}

}  // namespace
}  // namespace velantra::net
