// Sliced decryption of a peer's body with the peer's SlicedEncryptionInfo:
// 4 bytes of slice count, 8 of slice size, then the body.
#include <cstdint>
#include <cstring>
#include <memory>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_encryption_slicer.h"
#include "open_util/net/protorpc_testing.h"

// Builds a request whose slice header and body both come from the input, decrypts it, and checks
// that the callback ran once with a consistent result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velantra;
  using namespace velantra::net;
  static auto* slicer = new ProtoRPCEncryptionSlicer(nullptr);
  // The two fields take 4 + 8 = 12 bytes; an input of exactly 12 gives an empty body.
  if (size < 12) return 0;
  int32_t count;
  int64_t slice_size;
  // Copied raw, so count and slice size can be negative, zero or huge.
  std::memcpy(&count, data, 4);
  std::memcpy(&slice_size, data + 4, 8);
  auto rpc = ProtoRpc::CreatePtr(true);
  rpc->mutable_request()->EnableEncryption(testing::TestEncryptor(), testing::kTestKeyLocator);
  auto* info = rpc->mutable_request()->mutable_header()->mutable_sliced_enc_info();
  info->set_sliced_enc_ver(1);
  info->set_num_enc_slices(count);
  info->set_slice_size(slice_size);
  auto body = std::make_shared<ZeroCopyBuffer>();
  body->Append(reinterpret_cast<const char*>(data + 12), static_cast<int64_t>(size - 12));
  int calls = 0;
  slicer->Decrypt(rpc, body, true, [&](int mode, std::shared_ptr<ZeroCopyBuffer> plain) {
    ++calls;
    // A negative mode must come with a null buffer, any other mode with a buffer.
    if ((mode < 0) != (plain == nullptr)) __builtin_trap();
  });
  // Read right after Decrypt, so the callback has to run before that call returns.
  if (calls != 1) __builtin_trap();
  return 0;
}
