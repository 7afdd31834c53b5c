/*
 * Exercises ProtoRpcServer end to end, without a socket: a test builds a request frame by hand,
 * hands it to a DirectServerTransport and inspects the response frame that Deliver returns. The
 * frame is a 4-byte header length in network order, the serialized request header, the argument
 * and an optional payload. One table walks through the refusals of the request pipeline; the other
 * tests cover token checks, service registration, server destruction during a call, memory
 * counters, progress notifications and binary log records. Tests that need a call to stay open
 * send an argument with outcome 5, which makes the service keep the call until ReleaseHeld().
 */
#include "open_util/net/protorpc_server.h"

#include <arpa/inet.h>

#include <filesystem>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/storage/binary_log.h"
#include "open_util/storage/storage_testing.h"

DECLARE_int32(binary_log_protorpc_verbosity);

namespace velantra::net {
namespace {

using testing::DirectServerTransport;
using testing::EchoArg;
using testing::EchoResult;
using testing::TestEchoService;

// Requests address the service by this name. ExportService is given no name, so this has to match
// the one that TestEchoService carries itself, or calls end in "not found".
constexpr char kEcho[] = "velantra.net.testing.EchoService";

// Stores arg_size unchecked, so that a test can declare a size that differs from the body it
// sends. The id is fixed at incarnation 1, request 2, and the progress notifier test relies on
// that request id. No arg_payload_size is set, which the server takes as no payload.
ProtoRpcRequestHeader Header(const std::string& service, const std::string& method,
                             int32_t arg_size) {
  ProtoRpcRequestHeader h;
  h.set_service_name(service);
  h.set_method_name(method);
  h.mutable_protorpc_id()->set_incarnation_id(1);
  h.mutable_protorpc_id()->set_request_id(2);
  h.set_client_send_time_usecs(WallTime::NowUsecs());
  h.set_arg_proto_size(arg_size);
  return h;
}

// Joins the framed header and the body without comparing the body with the sizes in the header.
// The size cases of the failure table depend on being able to send such a mismatch.
std::shared_ptr<ZeroCopyBuffer> Request(const ProtoRpcRequestHeader& h, const std::string& body) {
  auto frame = FrameProtoRpcHeader(h);
  frame->Append(std::string(body));
  return frame;
}

// Sends the bytes as they are, without a length prefix, for frames that break before a header can
// be read.
std::shared_ptr<ZeroCopyBuffer> Raw(const std::string& bytes) {
  auto b = std::make_shared<ZeroCopyBuffer>();
  b->Append(std::string(bytes));
  return b;
}

// Parsing removes the length prefix and the header from the buffer it reads, so it works on a
// clone: the caller's frame stays whole and what is left of the clone is the body. A caller can
// thus find where the body starts as frame size minus body_size.
ProtoRpcResponseHeader ParseResponse(const std::shared_ptr<ZeroCopyBuffer>& frame,
                                     int64_t* body_size = nullptr) {
  auto rpc = ProtoRpc::CreatePtr(false);
  auto copy = frame->MakeClone();
  ProtoRpcClient::ParseResponseHeader(rpc.get(), copy.get());
  if (body_size) *body_size = copy->size();
  return rpc->response()->header();
}

// Passed along with a single Deliver call to refuse an otherwise valid request, which shows that
// the filter alone causes the refusal.
class RefuseAll : public ProtoRpcServer::RpcFilterInterface {
 public:
  bool IsApiAllowed(const std::string&, const std::string&) const override { return false; }
};

// A server with one exported service on one direct transport. locator_calls is declared first and
// so destroyed last, which keeps it alive for the key locator in the server that was given its
// address.
struct ServerFixture {
  explicit ServerFixture(bool local = false, bool encryption_required = false) {
    transport = std::make_shared<DirectServerTransport>(local);
    server = std::make_unique<ProtoRpcServer>(transport, nullptr, nullptr,
                                              testing::FakeKeyLocator(&locator_calls),
                                              encryption_required);
    service = std::make_shared<TestEchoService>();
    server->ExportService(service);
  }
  std::atomic<int> locator_calls{0};
  std::shared_ptr<DirectServerTransport> transport;
  std::unique_ptr<ProtoRpcServer> server;
  std::shared_ptr<TestEchoService> service;
};

// Every refusal of the pipeline with its status, reason and text.
TEST(ProtoRpcServerPipeline, FailureTable) {
  EchoArg arg;
  arg.set_data("x");
  const std::string good = arg.SerializeAsString();
  testing::Strict strict_missing;
  auto h = [&](const std::string& method = "Echo") { return Header(kEcho, method, good.size()); };
  // Applies one change to a valid header, so that a case fails for that change and not for some
  // other reason.
  auto with = [&](auto fn) {
    auto hh = h();
    fn(&hh);
    return hh;
  };
  // The length prefix is read as a signed 32-bit number in network order. 0x80000000 has the top
  // bit set and so comes out negative, while 100 is a legal length that exceeds the 3 bytes
  // following it in case F3.
  const uint32_t negative = htonl(0x80000000u);
  const uint32_t big = htonl(100);
  RefuseAll refuse;
  // An empty reason is itself an expectation: the response must then carry no method_error_reason
  // at all. The trailing defaults describe a remote transport with no filter and with encryption
  // optional.
  struct Case {
    const char* code;
    std::shared_ptr<ZeroCopyBuffer> frame;
    ProtoRpcStatus::Type status;
    std::optional<ProtoRpcStatus::MethodErrorReason> reason;
    std::string text;
    const ProtoRpcServer::RpcFilterInterface* filter = nullptr;
    bool local = false;
    bool encryption_required = false;
  };
  // Strings with zero bytes are given an explicit length, since a plain literal would end at the
  // first zero. "\0\0\0\2\xff\xff" announces a 2-byte header that does not parse; "\0\0\0\0"
  // announces an empty one, which lacks required fields. In the F13 cases the same extra byte "z"
  // is wrong twice: once because no payload is declared, once because 5 bytes are declared and 1
  // arrives.
  std::vector<Case> cases = {
      {"F1", Raw("abc"), ProtoRpcStatus::kTransportError, {}, "Request buffer is smaller than 4 bytes."},
      {"F2", Raw(std::string(reinterpret_cast<const char*>(&negative), 4)),
       ProtoRpcStatus::kTransportError, {}, "Request header size is negative."},
      {"F3", Raw(std::string(reinterpret_cast<const char*>(&big), 4) + "abc"),
       ProtoRpcStatus::kTransportError, {}, "Request header size is larger than request buffer."},
      {"F4 garbage", Raw(std::string("\0\0\0\2\xff\xff", 6)), ProtoRpcStatus::kTransportError, {},
       "Parsing of request header failed."},
      {"F4 missing field", Raw(std::string("\0\0\0\0", 4)), ProtoRpcStatus::kTransportError, {},
       "Parsing of request header failed."},
      {"F5", Request(h(), good), ProtoRpcStatus::kTransportError, {}, "Unexpected api on transport.",
       &refuse},
      {"F6 at key lookup",
       Request(with([&](ProtoRpcRequestHeader* x) {
                 // The request names both an unknown service and a key. The service has to be
                 // looked up first, so the answer is "not found" and the key locator is not asked,
                 // which the end of the loop checks through locator_calls.
                 x->set_service_name("no.Such");
                 x->set_encryption_key_locator(testing::kTestKeyLocator);
               }),
               good),
       ProtoRpcStatus::kServiceError, {}, "Service no.Such not found."},
      {"F6 at routing", Request(with([](ProtoRpcRequestHeader* x) { x->set_service_name("no.Such"); }), good),
       ProtoRpcStatus::kServiceError, {}, "Service no.Such not found."},
      {"F7 required", Request(h(), good), ProtoRpcStatus::kMethodError,
       ProtoRpcStatus::kEncryptionKeyNotFound, "Encryption key not found", nullptr, false, true},
      {"F7 unknown key",
       Request(with([](ProtoRpcRequestHeader* x) { x->set_encryption_key_locator("other"); }), good),
       ProtoRpcStatus::kMethodError, ProtoRpcStatus::kEncryptionKeyNotFound,
       "Encryption key not found"},
      {"F8", Request(with([](ProtoRpcRequestHeader* x) {
                       // This locator is known, so the key is found, but the argument was sent in
                       // plain form and decryption fails. An unknown locator stops one step
                       // earlier, with kEncryptionKeyNotFound.
                       x->set_encryption_key_locator(testing::kTestKeyLocator);
                     }),
                     good),
       ProtoRpcStatus::kTransportError, {}, "Unable to decrypt request"},
      {"F8 huge slice count",
       Request(with([](ProtoRpcRequestHeader* x) {
                 x->set_encryption_key_locator(testing::kTestKeyLocator);
                 x->mutable_sliced_enc_info()->set_sliced_enc_ver(1);
                 // 1 << 30 claims 1073741824 slices for a body of a few bytes. The count comes
                 // from the sender, so it must end in the ordinary decryption error and not in
                 // work or memory of that scale.
                 x->mutable_sliced_enc_info()->set_num_enc_slices(1 << 30);
                 x->mutable_sliced_enc_info()->set_slice_size(0);
               }),
               good),
       ProtoRpcStatus::kTransportError, {}, "Unable to decrypt request"},
      {"F9", Request(with([](ProtoRpcRequestHeader* x) { x->set_compression_type(CompressionProto::kZSTD); }),
                     good),
       ProtoRpcStatus::kTransportError, {}, "Unable to uncompress request"},
      {"F10", Request(h("NoSuchMethod"), good), ProtoRpcStatus::kMethodError,
       ProtoRpcStatus::kMethodNotFound, "Method NoSuchMethod not found."},
      {"F11 negative", Request(with([](ProtoRpcRequestHeader* x) { x->set_arg_proto_size(-1); }), good),
       ProtoRpcStatus::kTransportError, {}, "Argument protobuf size is incorrect."},
      {"F11 too large", Request(with([](ProtoRpcRequestHeader* x) { x->set_arg_proto_size(1000); }), good),
       ProtoRpcStatus::kTransportError, {}, "Argument protobuf size is incorrect."},
      {"F12 garbage", Request(h(), std::string(good.size(), '\xff')), ProtoRpcStatus::kTransportError,
       {}, "Parsing of argument protobuf failed."},
      {"F12 required field", Request(Header(kEcho, "StrictEcho", 0), ""),
       ProtoRpcStatus::kTransportError, {}, "Parsing of argument protobuf failed."},
      {"F12 zero tag", Request(Header(kEcho, "Echo", 2), std::string("\0\0", 2)),
       ProtoRpcStatus::kTransportError, {}, "Parsing of argument protobuf failed."},
      {"F13 extra byte", Request(h(), good + "z"), ProtoRpcStatus::kTransportError, {},
       "Incorrect payload size."},
      {"F13 short payload",
       Request(with([](ProtoRpcRequestHeader* x) { x->set_arg_payload_size(5); }), good + "z"),
       ProtoRpcStatus::kTransportError, {}, "Incorrect payload size."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A new fixture for each case starts both call counters at 0, so one case cannot hide or cause
    // a failure in the next.
    ServerFixture f(c.local, c.encryption_required);
    auto response = f.transport->Deliver(c.frame, nullptr, c.filter);
    ASSERT_TRUE(response);
    // Starts at -1 so that the expected 0 below can only come from ParseResponse having measured
    // an empty body.
    int64_t body = -1;
    auto header = ParseResponse(response, &body);
    EXPECT_EQ(header.status(), c.status);
    EXPECT_EQ(header.has_method_error_reason(), c.reason.has_value());
    if (c.reason) {
      EXPECT_EQ(header.method_error_reason(), *c.reason);
    }
    EXPECT_EQ(header.error_detail(), c.text);
    // A refusal is a bare header: no result size, no bytes after it, and the service method was
    // not entered.
    EXPECT_FALSE(header.has_result_proto_size());
    EXPECT_EQ(body, 0);
    EXPECT_EQ(f.service->calls(), 0);
    // code is a const char*, so it is turned into a std::string to compare the text and not the
    // addresses.
    if (std::string(c.code) == "F6 at key lookup") {
      EXPECT_EQ(f.locator_calls.load(), 0);
    }
  }
}

TEST(ProtoRpcServerPipeline, PayloadsAndPlainRequests) {
  EchoArg arg;
  arg.set_data("x");
  const std::string good = arg.SerializeAsString();
  ServerFixture f;
  // No arg_payload_size: no payload.
  auto r = f.transport->Deliver(Request(Header(kEcho, "Echo", good.size()), good));
  EchoResult result;
  int64_t body = 0;
  auto header = ParseResponse(r, &body);
  ASSERT_EQ(header.status(), ProtoRpcStatus::kNoError);
  auto copy = r->MakeClone();
  // Drops the prefix and the header from a clone and leaves the serialized result. With a frame of
  // 40 bytes and a body of 6, the first 34 bytes go.
  copy->Erase(0, r->size() - body);
  ASSERT_TRUE(result.ParseFromString(copy->MakeClone()->MakeAccessor()->FetchString(-1)));
  EXPECT_FALSE(result.has_arg_payload_size());
  // One byte of payload with its size.
  auto h = Header(kEcho, "Echo", good.size());
  // The same trailing "z" that fails as F13 when undeclared is accepted once the header accounts
  // for it.
  h.set_arg_payload_size(1);
  r = f.transport->Deliver(Request(h, good + "z"));
  EXPECT_EQ(ParseResponse(r).status(), ProtoRpcStatus::kNoError);

  // encryption_required serves plain requests of local transports.
  ServerFixture local(true, true);
  r = local.transport->Deliver(Request(Header(kEcho, "Echo", good.size()), good));
  EXPECT_EQ(ParseResponse(r).status(), ProtoRpcStatus::kNoError);
}

TEST(ProtoRpcServerPipeline, RejectedTokensReachTheMethodAndAreLoggedSparingly) {
  auto transport = std::make_shared<DirectServerTransport>();
  ProtoRpcServer server(transport, nullptr, nullptr, {}, false, testing::FakeAuthTokenValidator());
  auto service = std::make_shared<TestEchoService>();
  server.ExportService(service);
  EchoArg arg;
  const std::string good = arg.SerializeAsString();
  // The count of rejected tokens is kept by the class and not by this server, so tokens rejected
  // earlier in the process would otherwise shift which calls are logged.
  ProtoRpcServer::ResetInvalidTokenCountForTesting();
  LogCapture capture;
  // Without require_authentication a bad token does not stop the call: all 25 reach the service,
  // yet only 3 log lines appear.
  for (int i = 0; i < 25; ++i) {
    auto h = Header(kEcho, "Echo", good.size());
    h.set_auth_token("secret-bad-token");
    auto r = transport->Deliver(Request(h, good));
    ASSERT_EQ(ParseResponse(r).status(), ProtoRpcStatus::kNoError);
  }
  EXPECT_EQ(service->calls(), 25);
  const std::string text = capture.text();
  size_t count = 0;
  // Searching on from pos + 1 steps past the match just found; starting at pos again would find
  // the same one forever.
  for (size_t pos = text.find("Invalid request auth token"); pos != std::string::npos;
       pos = text.find("Invalid request auth token", pos + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(text.find("secret-bad-token"), std::string::npos);

  // The export option refuses unauthenticated calls.
  server.ExportService(service, nullptr, {}, {.require_authentication = true});
  // Exporting the same service again replaces its options. The bad token now gives a method error
  // and the call count stays at 25, while the good token still gets through.
  auto h = Header(kEcho, "Echo", good.size());
  h.set_auth_token("secret-bad-token");
  auto header = ParseResponse(transport->Deliver(Request(h, good)));
  EXPECT_EQ(header.status(), ProtoRpcStatus::kMethodError);
  EXPECT_EQ(service->calls(), 25);
  h.set_auth_token("good-token");
  EXPECT_EQ(ParseResponse(transport->Deliver(Request(h, good))).status(), ProtoRpcStatus::kNoError);
}

TEST(ProtoRpcServer, RegistryAndListenPorts) {
  auto a = std::make_shared<DirectServerTransport>(false, 11111);
  auto b = std::make_shared<DirectServerTransport>(true, 0);
  auto c = std::make_shared<DirectServerTransport>(false, 10201);
  ProtoRpcServer server(std::vector<ProtoRpcServer::Transport::Ptr>{a, b, c});
  // The ports keep the order in which the transports were passed, and the local transport with
  // port 0 does not appear.
  EXPECT_EQ(server.GetListenPorts(), (std::vector<uint16_t>{11111, 10201}));
  ProtoRpcServer empty(std::vector<ProtoRpcServer::Transport::Ptr>{});
  EXPECT_TRUE(empty.GetListenPorts().empty());

  EchoArg arg;
  const std::string good = arg.SerializeAsString();
  auto first = std::make_shared<TestEchoService>();
  auto second = std::make_shared<TestEchoService>();
  server.ExportService(first);
  // Both objects export the same service name. The later one takes over, so the call below reaches
  // second and leaves first at 0.
  server.ExportService(second);
  a->Deliver(Request(Header(kEcho, "Echo", good.size()), good));
  EXPECT_EQ(first->calls(), 0);
  EXPECT_EQ(second->calls(), 1);

  // A muted exporter: answered as not found, the service is not entered.
  thread::CallbackMuter muter;
  server.ExportService(first, &muter);
  // The export above has already put first in the place of second, so muting leaves no service to
  // answer and the caller sees the same error as for an unknown name.
  muter.MuteCallbacks();
  auto header = ParseResponse(a->Deliver(Request(Header(kEcho, "Echo", good.size()), good)));
  EXPECT_EQ(header.status(), ProtoRpcStatus::kServiceError);
  EXPECT_EQ(header.error_detail(), std::string("Service ") + kEcho + " not found.");
  EXPECT_EQ(first->calls(), 0);

  server.UnexportService(kEcho);
  // Removing a name that was not exported must do nothing.
  server.UnexportService("never.Exported");
  header = ParseResponse(a->Deliver(Request(Header(kEcho, "Echo", good.size()), good)));
  EXPECT_EQ(header.status(), ProtoRpcStatus::kServiceError);
}

TEST(ProtoRpcServer, DestroyedWhileMethodRunsSendsNothing) {
  auto transport = std::make_shared<DirectServerTransport>();
  auto server = std::make_unique<ProtoRpcServer>(transport);
  auto service = std::make_shared<TestEchoService>();
  server->ExportService(service);
  EchoArg arg;
  arg.set_outcome(5);
  const std::string body = arg.SerializeAsString();
  // Outcome 5 makes the method return without running its done closure, so there is no response
  // yet and Deliver returns null.
  EXPECT_FALSE(transport->Deliver(Request(Header(kEcho, "Echo", body.size()), body)));
  // The server goes first, while the service still holds the closure. Running it afterwards must
  // not touch the destroyed server, although transport and service are still alive here.
  server.reset();
  service->ReleaseHeld();  // runs the done closure: nothing happens
}

TEST(ProtoRpcServer, MemoryAccounting) {
  FLAGS_protorpc_server_track_memory_usage = true;
  for (bool local : {true, false}) {
    SCOPED_TRACE(local);
    auto transport = std::make_shared<DirectServerTransport>(local);
    ProtoRpcServer server(transport);
    auto service = std::make_shared<TestEchoService>();
    server.ExportService(service);
    EchoArg arg;
    arg.set_outcome(5);
    const std::string body = arg.SerializeAsString();
    auto h = Header(kEcho, "Echo", body.size());
    h.set_arg_payload_size(1000);
    std::shared_ptr<ZeroCopyBuffer> response;
    std::function<void()> sent_cb;
    // The call is held open by outcome 5, so the counters can be read while it is active. Only the
    // 1000 payload bytes count as request bytes; the argument itself is not included.
    transport->Deliver(Request(h, body + std::string(1000, 'p')));
    const std::string method = std::string(kEcho) + ".Echo";
    auto counts = server.active_rpc_count_map();
    EXPECT_EQ(counts["local_transport"][method], 1);
    EXPECT_EQ(server.method_to_usage_bytes_map()[method].request_bytes, 1000);
    service->ReleaseHeld();
    // The maps are copied into local variables, so they have to be fetched again to see the effect
    // of ReleaseHeld().
    counts = server.active_rpc_count_map();
    EXPECT_EQ(counts["local_transport"][method], 0);
    auto usage = server.method_to_usage_bytes_map()[method];
    // The current figure falls back to 0 when the call ends, while the maximum keeps the peak of
    // 1000.
    EXPECT_EQ(usage.request_bytes, 0);
    EXPECT_EQ(usage.max_request_bytes, 1000);
    // Response bytes are counted for remote transports only; the direct
    // transport reports the frame sent at once.
    EXPECT_EQ(usage.response_bytes, 0);
    // Compares two truth values: a local transport must leave the maximum at 0, a remote one must
    // have raised it.
    EXPECT_EQ(usage.max_response_bytes > 0, !local);
  }
  FLAGS_protorpc_server_track_memory_usage = false;
}

TEST(ProtoRpcServer, ProgressNotifier) {
  using notification_service::NotificationServiceSingleton;
  EchoArg arg;
  arg.set_outcome(5);
  const std::string body = arg.SerializeAsString();
  auto conn = std::make_shared<const TcpConnectionHandle>(
      1, std::make_shared<const TcpEndpoint>(Ip6Address("127.0.0.1"), 2000),
      std::make_shared<const TcpEndpoint>(Ip6Address("10.0.0.5"), 40000));
  {
    // No service: no notifier.
    NotificationServiceSingleton::Reset();
    ServerFixture f;
    auto h = Header(kEcho, "Echo", body.size());
    h.set_notification_listen_port(7000);
    f.transport->Deliver(Request(h, body), conn);
    ASSERT_TRUE(f.service->last_rpc());
    EXPECT_FALSE(f.service->last_rpc()->progress_notification_cb());
  }
  testing::FakeNotificationService* fake = nullptr;
  NotificationServiceSingleton::Init([&]() {
    // The raw pointer is kept to read what was sent. It is used only before the final Reset() of
    // the singleton.
    fake = new testing::FakeNotificationService(7001);
    return fake;
  });
  {
    ServerFixture f;
    // No port in the header: no notifier.
    f.transport->Deliver(Request(Header(kEcho, "Echo", body.size()), body), conn);
    EXPECT_FALSE(f.service->last_rpc()->progress_notification_cb());
    auto h = Header(kEcho, "Echo", body.size());
    h.set_notification_listen_port(7000);
    h.set_min_progress_notification_interval_secs(1);
    f.transport->Deliver(Request(h, body), conn);
    auto cb = f.service->last_rpc()->progress_notification_cb();
    ASSERT_TRUE(cb);
    cb();  // within the first interval after arrival
    EXPECT_TRUE(fake->sent().empty());
    // 1100 ms is just past the interval of 1 second. Of the two calls that follow, the first sends
    // and starts a new interval, so the second is dropped and one notification results.
    WallTime::SleepMsecs(1100);
    cb();
    cb();
    ASSERT_EQ(fake->sent().size(), 1u);
    EXPECT_EQ(fake->sent()[0].destination, "10.0.0.5:7000");
    EXPECT_EQ(fake->sent()[0].entity.protorpc_id().request_id(), 2);
    // A huge interval is clamped, not wrapped into a negative one.
    h.set_min_progress_notification_interval_secs(100000);
    f.transport->Deliver(Request(h, body), conn);
    f.service->last_rpc()->progress_notification_cb()();
    EXPECT_EQ(fake->sent().size(), 1u);
    f.service->ReleaseHeld();
  }
  NotificationServiceSingleton::Reset();
}

TEST(ProtoRpcServer, BinaryLogRecords) {
  testing::ScopedRpcBinaryLog log;
  {
    // The inner block destroys the server before Finish() collects the records.
    ServerFixture f;
    EchoArg arg;
    arg.set_data("logged");
    const std::string body = arg.SerializeAsString();
    auto h = Header(kEcho, "Echo", body.size());
    h.set_auth_token("must-not-be-logged");
    f.transport->Deliver(Request(h, body));
    // Two bytes are too few for the length prefix, so there is no request to log, only the error
    // response. Together with the request and response of the first call that makes three records.
    f.transport->Deliver(Raw("ab"));
  }
  const auto records = log.Finish();
  ASSERT_EQ(records.size(), 3u);
  // The elements of a record lie back to back in one payload, so an element starts at the sum of
  // the sizes before it. With sizes 4, 30 and 8, element 2 starts at offset 34.
  auto element = [](const storage::BinaryLog::Record& r, size_t i) {
    int64_t offset = 0;
    for (size_t k = 0; k < i; ++k) offset += r.elements[k].size;
    return r.payload->MakeClone(offset, r.elements[i].size)->MakeAccessor()->FetchString(-1);
  };
  // Request: header, request header without the token, argument.
  ASSERT_EQ(records[0]->elements.size(), 3u);
  ProtoRpcBinaryLogHeader log_header;
  ASSERT_TRUE(log_header.ParseFromString(element(*records[0], 0)));
  EXPECT_EQ(log_header.server_sequence_id(), 1);
  ProtoRpcRequestHeader req;
  ASSERT_TRUE(req.ParseFromString(element(*records[0], 1)));
  EXPECT_EQ(req.method_name(), "Echo");
  EXPECT_FALSE(req.has_auth_token());
  EchoArg logged;
  ASSERT_TRUE(logged.ParseFromString(element(*records[0], 2)));
  EXPECT_EQ(logged.data(), "logged");
  // Response with the same sequence id, then the error response.
  ASSERT_EQ(records[1]->elements.size(), 3u);
  ASSERT_TRUE(log_header.ParseFromString(element(*records[1], 0)));
  EXPECT_EQ(log_header.server_sequence_id(), 1);
  // An error response has no result, so only the log header and the response header are written.
  ASSERT_EQ(records[2]->elements.size(), 2u);
  ProtoRpcResponseHeader err;
  ASSERT_TRUE(err.ParseFromString(element(*records[2], 1)));
  EXPECT_EQ(err.status(), ProtoRpcStatus::kTransportError);
}

}  // namespace
}  // namespace velantra::net
