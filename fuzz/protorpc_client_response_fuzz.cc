// A response buffer from the network through the client's reading,
// decryption and decompression. The first byte picks the request's
// transforms; the call must end once with some status.
#include <cstdint>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_testing.h"

namespace {

using namespace velantra;
using namespace velantra::net;

// Answers every request at once with the buffer it holds.
class ReplayTransport : public ProtoRpcClient::Transport {
 public:
  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override { return "fuzz"; }
  bool IsTransportSecure(const std::string&, const std::string&) override { return false; }
  void SendRequest(std::shared_ptr<ZeroCopyBuffer>, int32_t, bool, DoneCallback done,
                   TraceCallback, const std::string&, const std::string&) override {
    done(ProtoRpcStatus::kNoError, "", nullptr, response_);
  }
  std::shared_ptr<ZeroCopyBuffer> response_;
};

void Count(int* calls) { ++*calls; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* transport = new std::shared_ptr<ReplayTransport>(std::make_shared<ReplayTransport>());
  static auto* client = new ProtoRpcClient(*transport);
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  auto response = std::make_shared<ZeroCopyBuffer>();
  response->Append(reinterpret_cast<const char*>(data + 1), static_cast<int64_t>(size - 1));
  (*transport)->response_ = response;
  testing::EchoService::Stub stub(client);
  auto rpc = ProtoRpc::CreatePtr(false);
  if (mode & 4) rpc->mutable_request()->EnableCompression(static_cast<CompressionProto::Type>(mode & 3));
  if (mode & 8) {
    rpc->mutable_request()->EnableEncryption(testing::TestEncryptor(), testing::kTestKeyLocator);
  }
  testing::EchoArg arg;
  testing::EchoResult result;
  int done = 0;
  stub.Echo(rpc.get(), &arg, &result, google::protobuf::NewCallback(&Count, &done));
  if (done != 1) __builtin_trap();
  return 0;
}
