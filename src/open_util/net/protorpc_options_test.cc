// How a call's settings come from the call, the method and the service.
#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"

namespace velantra::net {
namespace {

using testing::EchoArg;
using testing::EchoResult;

// Records what it is given and answers nothing.
class RecordingTransport : public ProtoRpcClient::Transport {
 public:
  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override { return "recording"; }
  bool IsTransportSecure(const std::string&, const std::string&) override { return secure_; }
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs, bool retry,
                   DoneCallback done, TraceCallback, const std::string&,
                   const std::string&) override {
    timeout_ = timeout_msecs;
    retry_ = retry;
    // Keeps the call open: nothing completes until the test itself runs done_, which a second
    // request overwrites.
    done_ = std::move(done);
  }
  bool secure_ = false;
  // Starts at a value no test expects, so a call that never reaches SendRequest cannot pass for
  // one sent with 0, 1234 or 3000.
  int32_t timeout_ = -2;
  bool retry_ = false;
  DoneCallback done_;
};

// What is left to look at after a call: the rpc has the resolved settings and the request header,
// the transport has the timeout and retry flag as they were sent.
struct Sent {
  ProtoRpc::Ptr rpc;
  std::shared_ptr<RecordingTransport> transport;
};

// Sends one call to the named OptionService method and ends it with a transport error. setup runs
// before CallMethod, so its values are already on the rpc when the client works out the settings;
// null means the call sets nothing itself.
Sent Call(const char* method, const std::function<void(ProtoRpc*)>& setup) {
  auto transport = std::make_shared<RecordingTransport>();
  auto client = std::make_shared<ProtoRpcClient>(transport);
  testing::OptionService::Stub stub(client.get());
  auto rpc = ProtoRpc::CreatePtr(false);
  if (setup) setup(rpc.get());
  // Static, so both still exist after Call returns and the caller looks at the rpc.
  static EchoArg arg;
  static EchoResult result;
  const auto* m = testing::OptionService::descriptor()->FindMethodByName(method);
  client->CallMethod(m, rpc.get(), &arg, &result, google::protobuf::NewCallback([] {}));
  // Complete it so the done closure is not left behind.
  transport->done_(ProtoRpcStatus::kTransportError, "", nullptr, nullptr);
  return {rpc, transport};
}

TEST(ProtoRpcOptions, Precedence) {
  // Service options only.
  auto s = Call("ServiceDefaults", nullptr);
  EXPECT_EQ(s.transport->timeout_, 3000);
  EXPECT_EQ(s.rpc->request()->timeout_max_retries(), 4);
  EXPECT_EQ(s.rpc->request()->timeout_exponential_backoff(), true);
  EXPECT_FALSE(s.transport->retry_);
  EXPECT_EQ(s.rpc->request()->header().compression_type(), CompressionProto::kSnappy);
  EXPECT_TRUE(s.rpc->request()->header().has_compression_type());

  // Method options win, also at 0 and false.
  auto m = Call("MethodZeros", nullptr);
  // The service's own timeout is 3000, so the 0 here shows that an option counts when it is
  // present, whatever its value.
  EXPECT_EQ(m.transport->timeout_, 0);
  EXPECT_EQ(m.rpc->request()->timeout_max_retries(), 0);
  EXPECT_EQ(m.rpc->request()->timeout_exponential_backoff(), false);
  EXPECT_TRUE(m.transport->retry_);
  EXPECT_EQ(m.rpc->request()->header().compression_type(), CompressionProto::kZSTD);

  // The call's own settings win over both.
  auto c = Call("MethodZeros", [](ProtoRpc* rpc) {
    rpc->mutable_request()->SetTimeoutMsecs(1234);
    rpc->mutable_request()->set_timeout_max_retries(9);
    rpc->mutable_request()->set_timeout_exponential_backoff(true);
    rpc->mutable_request()->set_enable_retry_on_connection_termination(false);
    rpc->mutable_request()->EnableCompression(CompressionProto::kGZip);
  });
  EXPECT_EQ(c.transport->timeout_, 1234);
  EXPECT_EQ(c.rpc->request()->timeout_max_retries(), 9);
  // MethodZeros alone sends true, as seen above, so false here comes from the call's own setting.
  EXPECT_FALSE(c.transport->retry_);
  EXPECT_EQ(c.rpc->request()->header().compression_type(), CompressionProto::kGZip);
}

// Follows the ids in the request header over two calls of one client, and what a secure transport
// does to a client that was given an encryption pair getter.
TEST(ProtoRpcOptions, IdentityAndSecureTransport) {
  auto transport = std::make_shared<RecordingTransport>();
  transport->secure_ = true;
  ProtoRpcClient client(transport, -1, -1, nullptr, -1, testing::FakeEncryptionPairGetter());
  EXPECT_GE(client.incarnation_id(), 0);
  testing::EchoService::Stub stub(&client);
  auto rpc = ProtoRpc::CreatePtr(false);
  EchoArg arg;
  EchoResult result;
  stub.Echo(rpc.get(), &arg, &result, google::protobuf::NewCallback([] {}));
  // A reference into the header of rpc, which therefore has to stay alive until the comparison
  // with rpc2 below.
  const auto& id = rpc->request()->header().protorpc_id();
  EXPECT_FALSE(id.has_cluster_id());
  EXPECT_FALSE(id.has_constituent_id());
  EXPECT_EQ(id.incarnation_id(), client.incarnation_id());
  // A secure transport drops RPC-level encryption.
  EXPECT_FALSE(rpc->request()->header().has_encryption_key_locator());
  transport->done_(ProtoRpcStatus::kTransportError, "", nullptr, nullptr);

  auto rpc2 = ProtoRpc::CreatePtr(false);
  stub.Echo(rpc2.get(), &arg, &result, google::protobuf::NewCallback([] {}));
  // Ids rise by one from call to call on the same client: after a first id of 7 the second is 8.
  EXPECT_EQ(rpc2->request()->header().protorpc_id().request_id(), id.request_id() + 1);
  transport->done_(ProtoRpcStatus::kTransportError, "", nullptr, nullptr);
}

// EXPECT_DEATH runs the block in a child process, so the crash does not end the test run, and
// looks for the text in what the child writes to stderr.
TEST(ProtoRpcOptionsDeathTest, ServiceWithoutTimeout) {
  EXPECT_DEATH(
      {
        auto transport = std::make_shared<RecordingTransport>();
        ProtoRpcClient client(transport);
        testing::NoTimeoutService::Stub stub(&client);
        auto rpc = ProtoRpc::CreatePtr(false);
        EchoArg arg;
        EchoResult result;
        stub.Call(rpc.get(), &arg, &result, google::protobuf::NewCallback([] {}));
      },
      "Default value for timeout is expected in the service definition in the proto file");
}

}  // namespace
}  // namespace velantra::net
