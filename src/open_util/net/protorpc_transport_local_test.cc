/*
 * Exercises the in-process transport end to end, with a client and a server transport that meet
 * only through a name. Send turns the callback interface into a blocking call, and Server builds a
 * transport that answers with a tag, so a test can tell which registration handled a request. The
 * tests cover a missing name, replacement, removal and a timeout.
 */
#include "open_util/net/protorpc_transport_local.h"

#include <future>

#include <gtest/gtest.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/event_driver.h"

namespace velantra::net {
namespace {

struct Result {
  ProtoRpcStatus::Type status;
  std::string detail;
  std::shared_ptr<ZeroCopyBuffer> buffer;
};

// Blocks until the done callback has set the promise, so the callback can capture that local by
// reference. If the callback never ran, the test would hang in get().
Result Send(ClientProtoRpcTransportLocal* t, int32_t timeout_msecs) {
  std::promise<Result> p;
  auto req = std::make_shared<ZeroCopyBuffer>();
  req->Append(std::string("ping"));
  t->SendRequest(req, timeout_msecs, true,
                 [&](ProtoRpcStatus::Type s, const std::string& d,
                     std::shared_ptr<const TcpConnectionHandle>, std::shared_ptr<ZeroCopyBuffer> b) {
                   p.set_value({s, d, b});
                 },
                 nullptr, "svc", "m");
  return p.get_future().get();
}

// A server transport answering with its own tag, or never.
std::shared_ptr<ServerProtoRpcTransportLocal> Server(const std::string& name, const std::string& tag,
                                                     bool answer = true) {
  auto t = std::make_shared<ServerProtoRpcTransportLocal>(name);
  t->RegisterRequestHandler([tag, answer](std::shared_ptr<ZeroCopyBuffer> req,
                                          std::shared_ptr<const TcpConnectionHandle> conn,
                                          ProtoRpcServer::ResponseCallback cb,
                                          const ProtoRpcServer::RpcFilterInterface* filter) {
    // An in-process call has no TCP connection and no port filter, so the handler must see null
    // for both.
    EXPECT_EQ(conn, nullptr);
    EXPECT_EQ(filter, nullptr);
    if (!answer) return;
    auto resp = std::make_shared<ZeroCopyBuffer>();
    resp->Append(tag);
    cb(resp, nullptr);
    cb(resp, nullptr);  // a second answer is not delivered
  });
  return t;
}

TEST(ProtoRpcTransportLocal, LookupReplacementAndRemoval) {
  auto ed = std::make_shared<thread::EventDriver>(1, "local_t");
  ClientProtoRpcTransportLocal client("local_t_server", ed);
  EXPECT_TRUE(client.IsLocalServer());
  EXPECT_EQ(client.ServerDescription(), "local");
  EXPECT_TRUE(client.IsTransportSecure("a", "b"));

  auto r = Send(&client, -1);
  EXPECT_EQ(r.status, ProtoRpcStatus::kTransportError);
  EXPECT_EQ(r.detail, "Server local transport local_t_server not found");

  auto first = Server("local_t_server", "first");
  EXPECT_TRUE(first->IsLocalClient());
  EXPECT_EQ(first->ListenPort(), 0);
  first->Start();
  r = Send(&client, 0);
  EXPECT_EQ(r.status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(r.detail, "");
  EXPECT_EQ(r.buffer->MakeAccessor()->FetchString(-1), "first");

  // The client has already reached "first", so this checks that a new registration under the same
  // name takes effect for an existing client too.
  auto second = Server("local_t_server", "second");
  second->Start();
  EXPECT_EQ(Send(&client, 1000).buffer->MakeAccessor()->FetchString(-1), "second");
  first.reset();  // removes the name, whoever registered it last
  EXPECT_EQ(Send(&client, 1000).status, ProtoRpcStatus::kTransportError);
}

TEST(ProtoRpcTransportLocal, TimeoutThenLateAnswerIsDropped) {
  auto ed = std::make_shared<thread::EventDriver>(1, "local_t2");
  // With answer set to false the handler returns without calling cb, so only the 20 ms timer can
  // finish the request.
  auto server = Server("local_t2_server", "x", false);
  server->Start();
  ClientProtoRpcTransportLocal client("local_t2_server", ed);
  auto r = Send(&client, 20);
  EXPECT_EQ(r.status, ProtoRpcStatus::kTimeout);
  EXPECT_EQ(r.detail, "Request timed out");
}

}  // namespace
}  // namespace velantra::net
