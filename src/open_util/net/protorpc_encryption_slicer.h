// Encryption of RPC message bodies, whole or in slices. A large body is cut
// into pieces that are encrypted independently on a closure runner and
// joined; the receiver cuts at the same places (given by the
// SlicedEncryptionInfo record in the RPC header) and decrypts in parallel.
// Slicing is negotiated: a request is sliced only after this peer answered
// with the record at version 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "open_util/base/aes_encryptor.pb.h"
#include "open_util/net/protorpc.h"
#include "open_util/thread/callback_muter.h"

namespace velantra::thread {
class ClosureRunner;
}  // namespace velantra::thread

namespace velantra::net {

class ProtoRPCEncryptionSlicer {
 public:
  using Ptr = std::shared_ptr<ProtoRPCEncryptionSlicer>;
  using EncryptDone = std::function<void(std::shared_ptr<ZeroCopyBuffer>)>;
  // (mode found in the first unit or -1 on failure, plain text or null).
  using DecryptDone = std::function<void(int, std::shared_ptr<ZeroCopyBuffer>)>;

  explicit ProtoRPCEncryptionSlicer(std::shared_ptr<thread::ClosureRunner> runner);
  ~ProtoRPCEncryptionSlicer();
  ProtoRPCEncryptionSlicer(const ProtoRPCEncryptionSlicer&) = delete;
  ProtoRPCEncryptionSlicer& operator=(const ProtoRPCEncryptionSlicer&) = delete;

  // Consumes 'buffer'. 'done' runs exactly once unless the slicer is
  // destroyed first.
  void Encrypt(const ProtoRpc::Ptr& rpc, std::shared_ptr<ZeroCopyBuffer> buffer, bool is_request,
               std::optional<AESEncryptorMode> mode, EncryptDone done);
  void Decrypt(const ProtoRpc::Ptr& rpc, std::shared_ptr<ZeroCopyBuffer> buffer, bool is_request,
               DecryptDone done);

  int32_t sliced_enc_ver() const { return sliced_enc_ver_.load(std::memory_order_relaxed); }
  void set_sliced_enc_ver(int32_t ver) { sliced_enc_ver_.store(ver, std::memory_order_relaxed); }

  // (count, size of the plain pieces) for a body of 'total' bytes.
  std::pair<int32_t, int64_t> ComputeSliceCountAndSize(int64_t total) const;
  // Largest slice count a peer may ask us to decrypt.
  int32_t MaxAcceptedSlices() const;

 private:
  static void SetSlicedEncryptionHeader(SlicedEncryptionInfo* info, int32_t count,
                                        int64_t size);
  // False when the peer's record cannot describe a cut of 'length' bytes.
  bool GetSlicedEncryptionHeader(const SlicedEncryptionInfo& info, int64_t length,
                                 int32_t* count, int64_t* size);
  static void PrepareSliceZcbufs(ZeroCopyBuffer* buffer, int32_t count, int64_t size,
                                 std::vector<std::shared_ptr<ZeroCopyBuffer>>* pieces,
                                 std::vector<std::shared_ptr<ZeroCopyBuffer>>* results);
  static std::shared_ptr<ZeroCopyBuffer> EncryptSlice(const ProtoRpc& rpc,
                                                      std::optional<AESEncryptorMode> mode,
                                                      const ZeroCopyBuffer& piece);
  static std::shared_ptr<ZeroCopyBuffer> MergeSlicedZcbufs(
      std::vector<std::shared_ptr<ZeroCopyBuffer>>* results);

  const std::shared_ptr<thread::ClosureRunner> runner_;
  std::atomic<int32_t> sliced_enc_ver_{0};
  thread::CallbackMuter muter_;
};

}  // namespace velantra::net
