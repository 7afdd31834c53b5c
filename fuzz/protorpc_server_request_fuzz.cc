// A request frame from the network through the server pipeline, from the
// first check to dispatch, delivered over the local transport. Every frame
// must be answered with a status, never crash the server or stay pending.
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_testing.h"

namespace {

using namespace velantra;
using namespace velantra::net;

// Always answers, whatever the argument asks for.
class AnsweringService : public testing::EchoService {
 public:
  void Echo(google::protobuf::RpcController*, const testing::EchoArg* arg,
            testing::EchoResult* result, google::protobuf::Closure* done) override {
    result->set_data(arg->data());
    done->Run();
  }
  void StrictEcho(google::protobuf::RpcController*, const testing::Strict*,
                  testing::EchoResult*, google::protobuf::Closure* done) override {
    done->Run();
  }
  // Runs done at once like the other methods, because the caller waits for the answer without a
  // time limit.
  void Hang(google::protobuf::RpcController*, const testing::EchoArg*, testing::EchoResult*,
            google::protobuf::Closure* done) override {
    done->Run();
  }
};

// Order matters here: the service is exported before the transport starts, so no frame can arrive
// ahead of it. The client transport is given the same name as the server's, "fuzz_server", and the
// event driver made first.
struct Setup {
  Setup() {
    ed = std::make_shared<thread::EventDriver>(1, "fuzz_server");
    server_transport = std::make_shared<ServerProtoRpcTransportLocal>("fuzz_server");
    server = std::make_unique<ProtoRpcServer>(server_transport, nullptr, nullptr,
                                              testing::FakeKeyLocator(), false,
                                              testing::FakeAuthTokenValidator());
    server->ExportService(std::make_shared<AnsweringService>());
    server_transport->Start();
    client = std::make_unique<ClientProtoRpcTransportLocal>("fuzz_server", ed);
  }
  std::shared_ptr<thread::EventDriver> ed;
  std::shared_ptr<ServerProtoRpcTransportLocal> server_transport;
  std::unique_ptr<ProtoRpcServer> server;
  std::unique_ptr<ClientProtoRpcTransportLocal> client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and never deleted, so the server and its driver are reused by later
  // inputs and no destructor runs at exit.
  static Setup* setup = new Setup();
  auto frame = std::make_shared<ZeroCopyBuffer>();
  frame->Append(reinterpret_cast<const char*>(data), static_cast<int64_t>(size));
  // The callback captures this promise by reference, so the function must not return before the
  // answer; get() below ensures that. A second set_value() would throw.
  std::promise<bool> answered;
  setup->client->SendRequest(
      frame, -1, false,
      [&](ProtoRpcStatus::Type status, const std::string&, std::shared_ptr<const TcpConnectionHandle>,
          std::shared_ptr<ZeroCopyBuffer> response) { answered.set_value(response != nullptr); },
      nullptr, "", "");
  // Any status is accepted as long as a response buffer comes with it; a null buffer traps. A
  // frame that is never answered blocks here and shows up as a hang.
  if (!answered.get_future().get()) __builtin_trap();
  return 0;
}
