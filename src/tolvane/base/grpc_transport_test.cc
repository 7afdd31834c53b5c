// The coordination tunnel's transports over loopback mutual TLS.
#include "tolvane/base/grpc_transport.h"

#include <gflags/gflags.h>
#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "open_util/net/protorpc_testing.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/tunnel_peer_testing.h"

namespace velantra::tolvane {
namespace {

using net::ProtoRpcStatus;
using testing::ClientCredentials;
using testing::ScriptedTunnelServer;
using testing::ServerCredentials;
using testing::TargetNameArgs;
using testing::TlsFiles;
using testing::TunnelServer;
using util::net::grpclib::ProtoRpcOverGrpcTransportArg;
using util::net::grpclib::ProtoRpcOverGrpcTransportResult;
using util::net::grpclib::ProtoRpcOverGrpcTransportService;

// The "node" certificate is issued for this name and clients expect it by default, so changing it
// moves both sides together; "wrong_node" carries another name to make the check fail.
constexpr char kNodeCn[] = "node1.tolvane.test";

// One call's outcome as the done callback saw it.
struct Outcome {
  // The default equals success, so a Wait that runs out of time also returns kNoError; only its
  // own EXPECT_TRUE and a `calls` of 0 tell the two apart.
  ProtoRpcStatus::Type status = ProtoRpcStatus::kNoError;
  std::string text;
  // Kept apart from `response` because a success with an empty reply frame still hands over a
  // buffer, while a failure hands over a null one.
  bool has_response = false;
  std::string response;
  int calls = 0;
};

// Catches the result of one SendRequest on whichever thread completes it. The callback holds
// `this`, so a Waiter has to outlive every call it was given to.
class Waiter {
 public:
  net::ProtoRpcClient::Transport::DoneCallback Callback() {
    return [this](ProtoRpcStatus::Type status, const std::string& text,
                  std::shared_ptr<const net::TcpConnectionHandle> conn,
                  std::shared_ptr<ZeroCopyBuffer> response) {
      std::lock_guard<std::mutex> l(mu_);
      // The client transport reports no connection with any outcome, success or failure.
      EXPECT_EQ(conn, nullptr);
      out_.status = status;
      out_.text = text;
      out_.has_response = response != nullptr;
      if (response) out_.response = response->MakeAccessor()->FetchString(-1);
      // A count rather than a flag, so that a test can notice a call completed twice; a second
      // completion would also overwrite the fields above.
      ++out_.calls;
      cv_.notify_all();
    };
  }
  Outcome Wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate looks at the count, so a callback that ran before Wait began is not missed.
    // Waiting ends at the first completion; later ones show only through calls().
    EXPECT_TRUE(cv_.wait_for(l, std::chrono::seconds(30), [this] { return out_.calls > 0; }));
    return out_;
  }
  int calls() {
    std::lock_guard<std::mutex> l(mu_);
    return out_.calls;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Outcome out_;
};

// The transport stores its flags after the done callback returns, so a
// waiter may look before the store: give it a moment to land.
bool Settles(const std::atomic<bool>& flag, bool want) {
  // Polls for up to 1000 x 5 ms, about five seconds, and leaves as soon as the value matches. A
  // flag that already holds the wanted value returns at once.
  for (int i = 0; i < 1000 && flag.load() != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return flag.load() == want;
}

// Issues the certificates once per suite and offers a TLS client and a blocking send to the tests.
// GoogleTest runs the inherited static set-up again for each derived suite, so each of those gets
// its own directory and certificates.
class GrpcTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new storage::TempDir();
    files_ = new TlsFiles(dir_->path());
    files_->Issue("node", kNodeCn);
    files_->Issue("client", "client.tolvane.test");
    files_->Issue("wrong_node", "other.tolvane.test");
    // Has the same name as "client", so a refusal of this certificate can only come from its
    // issuer, not from the name.
    files_->Issue("foreign_client", "client.tolvane.test", /*foreign=*/true);
    // The last argument adds alternative names, one DNS and one URI;
    // PeerIdentityTravelsWithTheConnection expects exactly these back, and empty lists for
    // "client", which is issued without any.
    files_->Issue("tenant_client", "tenant.tolvane.test", false,
                  "DNS:tenant.tolvane.test,URI:urn:tolvane:tenant:t1");
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the certificate files live in the directory that `dir_` owns.
    delete files_;
    delete dir_;
  }

  // The server is dialled by its loopback address, so the name that its certificate must carry is
  // given separately through the channel arguments.
  static std::shared_ptr<TolvaneGrpcClientTransport> Client(const std::string& address,
                                                            const std::string& client_name =
                                                                "client",
                                                            const std::string& cn = kNodeCn) {
    return std::make_shared<TolvaneGrpcClientTransport>(
        address, 1, ClientCredentials(*files_, client_name), TargetNameArgs(cn));
  }

  // Turns the asynchronous SendRequest into a blocking call. The Waiter is on this stack frame, so
  // the done callback must have run before the function returns. A `timeout_msecs` of zero or less
  // means no deadline.
  static Outcome Send(TolvaneGrpcClientTransport* t, const std::string& frame,
                      int timeout_msecs = 10000) {
    Waiter w;
    t->SendRequest(ZeroCopyBuffer::FromString(frame), timeout_msecs, false, w.Callback(), {}, "s",
                   "m");
    return w.Wait();
  }

  static storage::TempDir* dir_;
  static TlsFiles* files_;
};

storage::TempDir* GrpcTransportTest::dir_ = nullptr;
TlsFiles* GrpcTransportTest::files_ = nullptr;

// Pins the bytes on the wire, which peers built from other copies of the schema depend on.
TEST(GrpcTransportProtoTest, WireForm) {
  ProtoRpcOverGrpcTransportArg arg;
  // An unset field writes nothing, whereas one explicitly set to an empty string writes its tag
  // and a zero length: the field tracks presence.
  EXPECT_EQ(arg.SerializeAsString(), "");
  EXPECT_EQ(arg.arg_str(), "");
  arg.set_arg_str("");
  // 0x0a is field 1 with the length-delimited wire type (1 << 3 | 2). The explicit length 2 is
  // needed because the literal contains a NUL, at which the string would otherwise end.
  EXPECT_EQ(arg.SerializeAsString(), std::string("\x0a\x00", 2));

  // 300 needs a two-byte length: 300 = 2 * 128 + 44, so the low seven bits go out as 44 | 0x80 =
  // 0xac, followed by 0x02.
  const std::string frame(300, 'f');
  arg.set_arg_str(frame);
  EXPECT_EQ(arg.SerializeAsString(), std::string("\x0a\xac\x02") + frame);

  // A field a peer adds survives a round trip, after field 1.
  ProtoRpcOverGrpcTransportResult result;
  // After field 1 holding "z" comes 0x10, field 2 as a varint (2 << 3 | 0), with value 5. The
  // schema does not know it, yet it must be written back unchanged.
  ASSERT_TRUE(result.ParseFromString(std::string("\x0a\x01z\x10\x05", 5)));
  EXPECT_EQ(result.result_str(), "z");
  EXPECT_EQ(result.SerializeAsString(), std::string("\x0a\x01z\x10\x05", 5));
  // This full name is the request path on the wire, so renaming the package or the service would
  // cut off existing peers.
  EXPECT_EQ(std::string(ProtoRpcOverGrpcTransportService::service_full_name()) + "/Rpc",
            "velantra.util.net.grpclib.ProtoRpcOverGrpcTransportService/Rpc");
}

// A server with the plain service answers UNIMPLEMENTED with no text.
TEST(GrpcTransportProtoTest, PlainServiceIsUnimplemented) {
  ProtoRpcOverGrpcTransportService::Service plain;
  grpc::ServerBuilder builder;
  int port = 0;
  // Port 0 lets the system choose a free one; `port` is filled in by BuildAndStart, hence the
  // check after it.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&plain);
  auto server = builder.BuildAndStart();
  ASSERT_GT(port, 0);
  auto stub = ProtoRpcOverGrpcTransportService::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ProtoRpcOverGrpcTransportArg arg;
  ProtoRpcOverGrpcTransportResult result;
  const grpc::Status status = stub->Rpc(&ctx, arg, &result);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "");
  server->Shutdown();
}

TEST(GrpcTransportFlagsTest, PatternClassification) {
  // The rows pin how a flag is split: a trailing comma adds no pattern (an empty one would match
  // every detail), and blanks around a pattern are trimmed. In " a , b " the second piece becomes
  // "b" and is found in "..b..c"; "c" is found there too, so both kinds can hold at once.
  struct Case {
    std::string cn_flag, hs_flag, detail;
    bool cn, hs;
  } cases[] = {
      {"is not in peer certificate,", "Handshake failed,", "x is not in peer certificate y", true,
       false},
      {"is not in peer certificate,", "Handshake failed, security_handshaker.cc ,",
       "at security_handshaker.cc:42", false, true},
      {",", ",", "is not in peer certificate Handshake failed", false, false},
      {" a , b ", "c", "..b..c", true, true},
  };
  // Flags are global to the process and each client constructor checks them, so the old values are
  // put back for the tests that follow.
  const std::string saved_cn = FLAGS_protorpc_over_grpc_cn_mismatch_errors;
  const std::string saved_hs = FLAGS_protorpc_over_grpc_handshake_failed_errors;
  for (const auto& c : cases) {
    FLAGS_protorpc_over_grpc_cn_mismatch_errors = c.cn_flag;
    FLAGS_protorpc_over_grpc_handshake_failed_errors = c.hs_flag;
    // Called without building a transport: the function is static and has to follow the flag
    // values just assigned.
    const auto kind = TolvaneGrpcClientTransport::ClassifyDebugDetail(c.detail);
    EXPECT_EQ(kind.cn_mismatch, c.cn) << c.detail;
    EXPECT_EQ(kind.handshake_failed, c.hs) << c.detail;
  }
  FLAGS_protorpc_over_grpc_cn_mismatch_errors = saved_cn;
  FLAGS_protorpc_over_grpc_handshake_failed_errors = saved_hs;
}

TEST(GrpcTransportFlagsDeathTest, EmptyPatternFlagRefusedAtConstruction) {
  // The threadsafe style runs the statement in a freshly started process instead of a bare fork,
  // which matters because gRPC keeps threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag is assigned inside the statement, so only the child process sees the empty value and
  // the parent needs no restoring.
  EXPECT_DEATH(
      {
        FLAGS_protorpc_over_grpc_cn_mismatch_errors = "";
        TolvaneGrpcClientTransport t("127.0.0.1:1", 1, grpc::InsecureChannelCredentials(), {});
      },
      "Check failed: !cn_mismatch_errors.empty\\(\\)");
  // Here the common-name flag still has its usual value, so construction gets past the first check
  // and stops at the second.
  EXPECT_DEATH(
      {
        FLAGS_protorpc_over_grpc_handshake_failed_errors = "";
        TolvaneGrpcClientTransport t("127.0.0.1:1", 1, grpc::InsecureChannelCredentials(), {});
      },
      "Check failed: !grpc_handshake_failed_errors.empty\\(\\)");
}

TEST_F(GrpcTransportTest, DescriptionAndSecurity) {
  // Building a transport needs no listening server, so an address that nobody answers will do for
  // these checks.
  auto secure = Client("127.0.0.1:1");
  EXPECT_EQ(secure->ServerDescription(), "GrpcServer: 127.0.0.1:1");
  EXPECT_FALSE(secure->IsLocalServer());
  EXPECT_TRUE(secure->IsTransportSecure("s", "m"));
  TolvaneGrpcClientTransport insecure("127.0.0.1:1", 1, grpc::InsecureChannelCredentials(), {},
                                      /*secure=*/false);
  EXPECT_FALSE(insecure.IsTransportSecure("s", "m"));
  // Without credentials every call fails and nothing claims to be secure.
  TolvaneGrpcClientTransport none("127.0.0.1:1", 1, nullptr, {});
  EXPECT_FALSE(none.IsTransportSecure("s", "m"));
  // The failure comes back through the done callback like a network error, so callers need no
  // separate path for it.
  const Outcome out = Send(&none, "frame");
  EXPECT_EQ(out.status, ProtoRpcStatus::kTransportError);
  EXPECT_EQ(out.text, "Grpc channel credentials unavailable.");
}

// The client's outcomes against a scripted server, as a table.
TEST_F(GrpcTransportTest, ClientStatusTable) {
  std::atomic<int> step{0};
  // Written on a server thread and read by the test, hence atomic.
  std::atomic<bool> infinite_deadline{false};
  ScriptedTunnelServer server(
      ServerCredentials(*files_, "node"),
      [&](grpc::ServerContext* ctx, const ProtoRpcOverGrpcTransportArg* arg,
          ProtoRpcOverGrpcTransportResult* result) -> grpc::Status {
        const std::string& a = arg->arg_str();
        // The frame text selects the scripted answer, so each row of the table below names its own
        // server behaviour.
        if (a == "ok") {
          result->set_result_str("reply:" + a);
          return grpc::Status::OK;
        }
        // Leaves result_str unset; the client must still deliver a non-null, empty response.
        if (a == "empty") return grpc::Status::OK;
        if (a == "cancel") return grpc::Status(grpc::StatusCode::CANCELLED, "server cancelled");
        if (a == "unauth") return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "who are you");
        if (a == "mismatch") {
          // Contains the default common-name pattern although the handshake succeeded, to show
          // what the pattern does when it arrives in an ordinary status text.
          return grpc::Status(grpc::StatusCode::INTERNAL, "x is not in peer certificate, y");
        }
        if (a == "other") return grpc::Status(grpc::StatusCode::INTERNAL, "plain failure");
        if (a == "slow") {
          // Well past the 100 ms that the "slow" row allows, so the client's own deadline ends the
          // call first.
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
          return grpc::Status::OK;
        }
        if (a == "deadline?") {
          // gRPC shows a call without a deadline as the clock's largest time point.
          infinite_deadline = ctx->deadline() == std::chrono::system_clock::time_point::max();
          return grpc::Status::OK;
        }
        ++step;
        return grpc::Status::OK;
      });
  auto client = Client(server.address());

  // All rows run in order on one client, so the last two columns include state left by earlier
  // rows. "unauth" sets the authentication flag; it is still set after "mismatch" and "other",
  // which do not touch it, and the final "ok" clears it. "other" turns the mismatch flag off again
  // because it is a newer failure without the pattern. CANCELLED and an expired deadline both
  // become kTimeout.
  struct Case {
    std::string frame;
    int timeout_msecs;
    ProtoRpcStatus::Type status;
    std::string text;
    bool auth_failed_after, cn_mismatch_after;
  } cases[] = {
      {"ok", 10000, ProtoRpcStatus::kNoError, "", false, false},
      {"empty", 10000, ProtoRpcStatus::kNoError, "", false, false},
      {"cancel", 10000, ProtoRpcStatus::kTimeout, "server cancelled", false, false},
      {"slow", 100, ProtoRpcStatus::kTimeout, "Deadline Exceeded", false, false},
      {"unauth", 10000, ProtoRpcStatus::kTransportError, "who are you", true, false},
      // The peer is authenticated, so a mismatch pattern alone is an
      // ordinary failure and leaves the authentication flag alone.
      {"mismatch", 10000, ProtoRpcStatus::kTransportError, "x is not in peer certificate, y", true,
       true},
      {"other", 10000, ProtoRpcStatus::kTransportError, "plain failure", true, false},
      {"ok", 10000, ProtoRpcStatus::kNoError, "", false, false},
  };
  for (const auto& c : cases) {
    const Outcome out = Send(client.get(), c.frame, c.timeout_msecs);
    EXPECT_EQ(out.status, c.status) << c.frame;
    EXPECT_EQ(out.text, c.text) << c.frame;
    // A response buffer is present exactly when the status is kNoError.
    EXPECT_EQ(out.has_response, c.status == ProtoRpcStatus::kNoError) << c.frame;
    if (c.frame == "ok") EXPECT_EQ(out.response, "reply:ok");
    if (c.frame == "empty") EXPECT_EQ(out.response, "");
    EXPECT_TRUE(Settles(client->authentication_failed_, c.auth_failed_after)) << c.frame;
    EXPECT_TRUE(Settles(client->cn_mismatch_, c.cn_mismatch_after)) << c.frame;
  }
  // Zero and negative time-outs both mean no deadline. The flag is reset each round so that a true
  // left by the first cannot pass the second.
  for (int timeout : {0, -1}) {
    infinite_deadline = false;
    EXPECT_EQ(Send(client.get(), "deadline?", timeout).status, ProtoRpcStatus::kNoError);
    EXPECT_TRUE(infinite_deadline) << timeout;
  }
  // A large frame goes in one call (within gRPC's default 4 MiB limit).
  const std::string big(3 << 20, 'b');
  // The frame is 3 << 20 = 3145728 bytes, below the limit of 4194304. This is also the one call
  // that asks for retry on connection termination, which must not change the outcome.
  Waiter w;
  client->SendRequest(ZeroCopyBuffer::FromString(big), 10000, true, w.Callback(), {}, "s", "m");
  EXPECT_EQ(w.Wait().status, ProtoRpcStatus::kNoError);
}

// The certificate names other.tolvane.test while the client expects node1.tolvane.test, so the
// handshake fails and the scripted handler is not reached. Unlike the "mismatch" row of the status
// table, this sets both flags and replaces gRPC's message with a fixed text.
TEST_F(GrpcTransportTest, WrongServerNameIsAServerAuthenticationFailure) {
  ScriptedTunnelServer server(ServerCredentials(*files_, "wrong_node"),
                              [](auto*, auto*, auto*) { return grpc::Status::OK; });
  auto client = Client(server.address());
  const Outcome out = Send(client.get(), "x");
  EXPECT_EQ(out.status, ProtoRpcStatus::kTransportError);
  EXPECT_EQ(out.text, "Grpc server authentication failure.");
  EXPECT_TRUE(Settles(client->authentication_failed_, true));
  EXPECT_TRUE(Settles(client->cn_mismatch_, true));
}

// A ProtoRPC echo through both transports; a client without a certificate,
// or with one from another CA, never reaches the service.
TEST_F(GrpcTransportTest, EchoAndClientAuthentication) {
  TunnelServer server(ServerCredentials(*files_, "node"));
  auto service = std::make_shared<net::testing::TestEchoService>();
  server.Export(service);
  EXPECT_EQ(server.transport()->ListenPort(), 0);
  EXPECT_FALSE(server.transport()->IsLocalClient());

  auto transport = Client(server.address());
  net::ProtoRpcClient rpc_client(transport);
  net::testing::EchoService::Stub stub(&rpc_client);
  // Covers an empty payload, a small one and one of 64 KiB through the whole path: stub, client
  // transport, server transport, service and back.
  for (int size : {0, 128, 65536}) {
    net::testing::EchoArg arg;
    arg.set_data(std::string(size, 'e'));
    net::testing::EchoResult result;
    auto rpc = net::ProtoRpc::CreatePtr(false);
    net::testing::CallWaiter waiter;
    stub.Echo(rpc.get(), &arg, &result, waiter.closure());
    waiter.Wait();
    EXPECT_EQ(rpc->response()->Status(), ProtoRpcStatus::kNoError) << size;
    EXPECT_EQ(result.data(), arg.data());
  }
  // Taken after the good calls, so the comparison at the end shows that neither refused client
  // added one.
  const int served = service->calls();

  for (const std::string name : {"", "foreign_client"}) {
    auto anonymous = Client(server.address(), name);
    const Outcome out = Send(anonymous.get(), "frame");
    EXPECT_EQ(out.status, ProtoRpcStatus::kTransportError) << name;
    if (name.empty()) {
      EXPECT_EQ(out.text, "Unauthenticated client request recieved.");
      EXPECT_TRUE(Settles(anonymous->authentication_failed_, true));
    }
  }
  EXPECT_EQ(service->calls(), served);
}

// Raw handler tests of the server transport.
class ServerTransportTest : public GrpcTransportTest {
 protected:
  // What the handler received for a call it left open. Keeping `respond` lets a test answer later
  // from its own thread, or after the transport is gone.
  struct Held {
    std::shared_ptr<ZeroCopyBuffer> request;
    std::shared_ptr<const net::TcpConnectionHandle> conn;
    net::ProtoRpcServer::ResponseCallback respond;
  };

  // Starts a server whose handler acts on the frame text: "hold" stores the call unanswered and
  // returns, "block" keeps the polling thread until `block_` is cleared, and anything else is
  // echoed at once. Calling it again replaces the server.
  void Start() {
    server_ = std::make_unique<TunnelServer>(ServerCredentials(*files_, "node"));
    server_->transport()->RegisterRequestHandler(
        [this](std::shared_ptr<ZeroCopyBuffer> request,
               std::shared_ptr<const net::TcpConnectionHandle> conn,
               net::ProtoRpcServer::ResponseCallback respond,
               const net::ProtoRpcServer::RpcFilterInterface* filter) {
          EXPECT_EQ(filter, nullptr);
          const std::string text = request->MakeAccessor()->FetchString(-1);
          std::unique_lock<std::mutex> l(mu_);
          // Counted before the text is examined, so held and blocked calls are included.
          ++handled_;
          if (text == "hold") {
            held_.push_back({request, conn, respond});
            cv_.notify_all();
            return;
          }
          if (text == "block") {
            ++blocked_;
            cv_.notify_all();
            // Waiting gives up `mu_`, so a second polling thread can enter the handler and block
            // here as well.
            cv_.wait(l, [this] { return !block_; });
            --blocked_;
          }
          // The answer is sent without `mu_`, so the transport's work does not run under the
          // test's lock.
          l.unlock();
          respond(ZeroCopyBuffer::FromString("echo:" + text), nullptr);
        });
  }
  // Sends two calls that the handler keeps unanswered.
  void HoldTwo(TolvaneGrpcClientTransport* client, Waiter* a, Waiter* b) {
    // Time-out 0 gives these calls no deadline, so they end only by an answer or by the
    // destruction of one side.
    for (Waiter* w : {a, b}) {
      client->SendRequest(ZeroCopyBuffer::FromString("hold"), 0, false, w->Callback(), {}, "s",
                          "m");
    }
    // Returns once both calls are in the handler. The exact count means `held_` has to be empty
    // beforehand.
    WaitFor([this] { return held_.size() == 2; });
  }
  void WaitFor(const std::function<bool()>& pred) {
    // `pred` runs with `mu_` held and must not lock it again. A failed ASSERT here leaves only
    // this helper, not the calling test.
    std::unique_lock<std::mutex> l(mu_);
    ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(30), pred));
  }

  std::unique_ptr<TunnelServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  int handled_ = 0;
  int blocked_ = 0;
  bool block_ = true;
  std::vector<Held> held_;
};

TEST_F(ServerTransportTest, BadBodyThenServedAndConnectionShown) {
  Start();
  auto channel = grpc::CreateCustomChannel(server_->address(), ClientCredentials(*files_, "client"),
                                           TargetNameArgs(kNodeCn));
  // The generic stub sends raw bytes, which is the way to get a body past the client that the
  // typed stub could never serialize.
  grpc::GenericStub generic(channel);
  grpc::CompletionQueue cq;
  grpc::ClientContext ctx;
  // Each 0xff byte has the varint continuation bit set, so the first tag never ends and parsing
  // must fail. The slice takes 4 bytes to leave out the literal's closing NUL.
  const char bad[] = "\xff\xff\xff\xff";
  grpc::Slice slice(bad, 4);
  grpc::ByteBuffer request(&slice, 1), response;
  auto call = generic.PrepareUnaryCall(
      &ctx, "/velantra.util.net.grpclib.ProtoRpcOverGrpcTransportService/Rpc", request, &cq);
  call->StartCall();
  grpc::Status status;
  // `response` and `status` are written asynchronously and may be read only after Next returns.
  // With a single operation pending, the tag value does not matter.
  call->Finish(&response, &status, reinterpret_cast<void*>(1));
  void* tag;
  bool ok;
  ASSERT_TRUE(cq.Next(&tag, &ok));
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(status.error_message(), "Unable to parse request");
  // gRPC requires a completion queue to be shut down and drained before it is destroyed.
  cq.Shutdown();
  while (cq.Next(&tag, &ok)) {
  }

  auto client = Client(server_->address());
  // A good call after the bad one shows that the server went on listening after the parse failure.
  const Outcome out = Send(client.get(), "hello");
  EXPECT_EQ(out.status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(out.response, "echo:hello");
  Waiter w;
  client->SendRequest(ZeroCopyBuffer::FromString("hold"), 10000, false, w.Callback(), {}, "s",
                      "m");
  WaitFor([this] { return held_.size() == 1; });
  std::lock_guard<std::mutex> l(mu_);
  ASSERT_NE(held_[0].conn, nullptr);
  // The local endpoint is made up from loopback and the bound port, so it matches the address the
  // client dialled.
  EXPECT_EQ(held_[0].conn->local_endpoint()->ToString(),
            "127.0.0.1:" + std::to_string(server_->port()));
  EXPECT_TRUE(held_[0].conn->remote_endpoint()->ip().IsLoopbackAddress());
  held_[0].respond(ZeroCopyBuffer::FromString("late"), nullptr);
  // A second answer to the same call is dropped.
  held_[0].respond(ZeroCopyBuffer::FromString("again"), nullptr);
  EXPECT_EQ(w.Wait().response, "late");
}

// The verified client certificate's names reach the handler with the
// connection.
TEST_F(ServerTransportTest, PeerIdentityTravelsWithTheConnection) {
  Start();
  const struct {
    const char* cert;
    const char* cn;
    std::vector<std::string> dns;
    std::vector<std::string> uris;
  } kCases[] = {
      {"client", "client.tolvane.test", {}, {}},
      {"tenant_client", "tenant.tolvane.test", {"tenant.tolvane.test"}, {"urn:tolvane:tenant:t1"}},
  };
  // `held_` is never emptied, so round n waits for n + 1 entries and looks at index n: one entry
  // for "client", two for "tenant_client".
  size_t n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cert);
    auto client = Client(server_->address(), c.cert);
    Waiter w;
    client->SendRequest(ZeroCopyBuffer::FromString("hold"), 10000, false, w.Callback(), {}, "s",
                        "m");
    WaitFor([this, n] { return held_.size() == n + 1; });
    std::shared_ptr<const net::PeerIdentity> identity;
    net::ProtoRpcServer::ResponseCallback respond;
    {
      // Copies out what is needed under the lock and answers after releasing it; the shared
      // pointer keeps the identity valid meanwhile.
      std::lock_guard<std::mutex> l(mu_);
      ASSERT_NE(held_[n].conn, nullptr);
      identity = held_[n].conn->peer_identity();
      respond = held_[n].respond;
    }
    ++n;
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->common_name, c.cn);
    EXPECT_EQ(identity->dns_names, c.dns);
    EXPECT_EQ(identity->uris, c.uris);
    respond(ZeroCopyBuffer::FromString("ok"), nullptr);
    EXPECT_EQ(w.Wait().response, "ok");
  }
}

TEST(ServerTransportPeerTest, ConnectionFromPeerText) {
  auto v4 = ProtoRpcOverGrpcServerTransport::ConnectionFromPeer("ipv4:10.1.2.3:40000", 7000);
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->remote_endpoint()->ToString(), "10.1.2.3:40000");
  EXPECT_EQ(v4->local_endpoint()->ToString(), "127.0.0.1:7000");
  // These connections stand for a gRPC peer rather than a socket of the RPC server: the id is 0
  // and they count as live.
  EXPECT_EQ(v4->connection_id(), 0);
  EXPECT_TRUE(v4->live());
  EXPECT_EQ(v4->peer_identity(), nullptr);
  auto identity = std::make_shared<const net::PeerIdentity>();
  // Compares pointers, so the connection must carry the very object passed in, not a copy.
  EXPECT_EQ(ProtoRpcOverGrpcServerTransport::ConnectionFromPeer("ipv4:10.1.2.3:1", 7000, identity)
                ->peer_identity(),
            identity);
  auto v6 = ProtoRpcOverGrpcServerTransport::ConnectionFromPeer("ipv6:[fe80::1]:40001", 7000);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->remote_endpoint()->port(), 40001);
  // An IPv6 peer also gets the IPv4 loopback as its local endpoint.
  EXPECT_EQ(v6->local_endpoint()->ToString(), "127.0.0.1:7000");
  // A different scheme, an address that does not parse, an empty text and a bare scheme all give
  // null instead of a half-filled connection.
  for (const char* other : {"unix:/tmp/sock", "ipv4:garbage", "", "ipv6:"}) {
    EXPECT_EQ(ProtoRpcOverGrpcServerTransport::ConnectionFromPeer(other, 7000), nullptr) << other;
  }
}

// Late calls: handed to the handler by default, answered CANCELLED with the
// drop switch on. Two held handlers keep both polling threads busy while a
// third call's deadline passes.
TEST_F(ServerTransportTest, LateCalls) {
  for (bool drop : {false, true}) {
    // Set while no server of this test is running, since the previous round destroyed its own.
    FLAGS_protorpc_over_grpc_drop_timed_out_requests = drop;
    {
      std::lock_guard<std::mutex> l(mu_);
      handled_ = 0;
      block_ = true;
    }
    Start();
    auto client = Client(server_->address());
    Waiter a, b, c;
    client->SendRequest(ZeroCopyBuffer::FromString("block"), 0, false, a.Callback(), {}, "s", "m");
    client->SendRequest(ZeroCopyBuffer::FromString("block"), 0, false, b.Callback(), {}, "s", "m");
    WaitFor([this] { return blocked_ == 2; });
    client->SendRequest(ZeroCopyBuffer::FromString("late"), 300, false, c.Callback(), {}, "s",
                        "m");
    // The client gives up by its own deadline although the server, with both threads blocked, has
    // not yet handled the call.
    EXPECT_EQ(c.Wait().status, ProtoRpcStatus::kTimeout);
    // The server counts the deadline from when the call reached it, which
    // under load can be well after it was sent: let it pass there too.
    if (drop) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    {
      std::lock_guard<std::mutex> l(mu_);
      block_ = false;
      cv_.notify_all();
    }
    EXPECT_EQ(a.Wait().status, ProtoRpcStatus::kNoError);
    EXPECT_EQ(b.Wait().status, ProtoRpcStatus::kNoError);
    // The late call reaches the handler only without the drop switch.
    if (!drop) {
      // The caller is already gone, yet the handler still gets the call, at some point after the
      // blocked ones are released; hence a wait and not a direct check.
      WaitFor([this] { return handled_ == 3; });
    } else {
      // A later call that succeeds shows the server has moved on. The count of 3 then leaves no
      // room for the late call, which would have made it 4.
      EXPECT_EQ(Send(client.get(), "after").status, ProtoRpcStatus::kNoError);
      std::lock_guard<std::mutex> l(mu_);
      EXPECT_EQ(handled_, 3);  // block, block, after
    }
    // The client goes first, while the Waiters its callbacks point to still exist; the next round
    // starts with a new server.
    client.reset();
    server_.reset();
  }
  FLAGS_protorpc_over_grpc_drop_timed_out_requests = false;
}

// Destroying the server transport answers held calls CANCELLED; a respond
// after that does nothing.
TEST_F(ServerTransportTest, DestructionCancelsPendingCalls) {
  Start();
  auto client = Client(server_->address());
  Waiter a, b;
  HoldTwo(client.get(), &a, &b);
  server_->DestroyTransport();
  // The client maps the server's CANCELLED to kTimeout, as the "cancel" row of the status table
  // does.
  EXPECT_EQ(a.Wait().status, ProtoRpcStatus::kTimeout);
  EXPECT_EQ(b.Wait().status, ProtoRpcStatus::kTimeout);
  // The stored callback has outlived its transport, so it must notice that and not touch it.
  held_[0].respond(ZeroCopyBuffer::FromString("too late"), nullptr);
}

// Destroying the client completes each call in flight exactly once.
TEST_F(ServerTransportTest, ClientDestructionCompletesCallsInFlight) {
  Start();
  auto client = Client(server_->address());
  Waiter a, b;
  HoldTwo(client.get(), &a, &b);
  // With no deadline and no answer, only the destructor can complete these calls, and it has to do
  // so for both.
  client.reset();
  for (Waiter* w : {&a, &b}) {
    const Outcome out = w->Wait();
    EXPECT_EQ(out.status, ProtoRpcStatus::kTransportError);
    EXPECT_EQ(out.text, "Grpc transport destroyed.");
  }
  // The server's answers now have no receiver; the short sleep gives a wrong second completion
  // time to show up in the counts.
  for (auto& h : held_) h.respond(ZeroCopyBuffer::FromString("late"), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.calls(), 1);
  EXPECT_EQ(b.calls(), 1);
}

// The system's Python gRPC as a peer both ways.
class PythonPeerTest : public ServerTransportTest {
 protected:
  void SetUp() override {
    // Probes for the Python module first; skipping in SetUp also skips the test body, so machines
    // without it do not fail.
    if (std::system("/usr/bin/python3 -c 'import grpc' >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "python3-grpcio is not installed (scripts/install-deps installs it)";
    }
    script_ = files_->Path("tunnel_peer.py");
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before Python opens it.
    std::ofstream(script_) << testing::kTunnelPeerPy;
  }
  std::string script_;
};

TEST_F(PythonPeerTest, PythonClientCallsOurServer) {
  Start();
  const std::string cmd = "/usr/bin/python3 " + script_ + " client " + server_->address() + " " +
                          files_->dir() + " " + kNodeCn + " from-python";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  // Reads before pclose, which waits for the script to exit and returns its status. The comparison
  // is exact, so the script may print nothing but the reply, not even a newline.
  const size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf, n), "echo:from-python");
}

TEST_F(PythonPeerTest, OurClientCallsPythonServer) {
  const std::string port_file = files_->Path("py_port");
  // The port file doubles as the ready signal, so a leftover one would send the client to a dead
  // port.
  std::remove(port_file.c_str());
  // std::system blocks until the script exits, so the Python server needs a thread of its own.
  std::thread py([&] {
    EXPECT_EQ(std::system(("/usr/bin/python3 " + script_ + " server " + files_->dir() + " " + port_file)
                              .c_str()),
              0);
  });
  std::string port;
  // Polls for up to 300 x 50 ms, 15 seconds, for Python to start, bind and write its port.
  for (int i = 0; i < 300 && port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    port = testing::ReadWholeFile(port_file);
  }
  ASSERT_FALSE(port.empty());
  auto client = Client("127.0.0.1:" + port);
  const Outcome out = Send(client.get(), "from-cc");
  EXPECT_EQ(out.status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(out.response, "py:from-cc");
  // Closes the client before joining. Nothing here stops the Python server, so join returns only
  // when the script ends by itself.
  client.reset();
  py.join();
}

}  // namespace
}  // namespace velantra::tolvane
