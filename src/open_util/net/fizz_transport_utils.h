// What the TLS 1.3 sockets and transports share: the frame that carries one
// ProtoRPC message each way, its incremental parser, the event-base pools
// that serve the sockets of each EventDriver, and the OpenSSL objects built
// from the service identity.
//
// Frame: version (1 byte, 1), rpc id (8 bytes, big-endian), payload size
// (4 bytes, big-endian), magic 0xFFAABCDD (4 bytes, little-endian: DD BC AA
// FF), then the payload.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "open_util/base/folly_iobuf.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/folly_event_base.h"
#include "open_util/thread/spin_lock.h"
#include "util/misc/cert/cert_util.h"

DECLARE_string(fizz_transport_thread_count_policy);
DECLARE_int32(fizz_transport_thread_count_num_cores_multiplier);

namespace velantra::thread {
class EventDriver;
class FollyThreadPool;
}  // namespace velantra::thread

namespace velantra::net {

constexpr int kFizzFrameHeaderBytes = 17;
constexpr uint8_t kFizzFrameVersion = 1;
constexpr uint32_t kFizzFrameMagic = 0xFFAABCDD;

struct X509StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

// This process's certificate chain and its private key.
struct SelfCert {
  SelfCert() = default;
  SelfCert(SelfCert&& other) noexcept;
  SelfCert& operator=(SelfCert&& other) noexcept;
  SelfCert(const SelfCert&) = delete;
  ~SelfCert();
  std::vector<X509*> chain;  // leaf first
  EVP_PKEY* key = nullptr;
};

class FizzTransportCommon {
 public:
  FizzTransportCommon() = delete;

  static void RunCallbackInEventBase(std::function<void()> cb, folly::EventBase* evb,
                                     thread::CallbackMuter* muter, bool allow_shortcut);
  static std::unique_ptr<folly::IOBuf> ConstructIOBufForWritingToWire(
      int64_t rpc_id, const std::shared_ptr<ZeroCopyBuffer>& zcbuf);
  // One per key and certificate pair; a pair that does not load ends the
  // process.
  static std::vector<SelfCert> ConstructCertForSelf(
      const std::shared_ptr<const Identity::CertificateTrustChain>& chain);
  // Nullopt when the texts do not hold a certificate and a key that belongs
  // to it.
  static std::optional<SelfCert> ParseSelfCert(const std::string& cert_chain_pem,
                                               const std::string& private_key_pem);
  // Every certificate of the PEM text, or null when there is none.
  static X509StorePtr ConstructX509CertStore(const std::string& pem);
};

class PayloadExtractor {
 public:
  struct ExtractedRpc {
    int64_t rpc_id = -1;
    std::shared_ptr<ZeroCopyBuffer> payload;
    bool error = false;
  };

  PayloadExtractor() = default;
  PayloadExtractor(const PayloadExtractor&) = delete;
  PayloadExtractor& operator=(const PayloadExtractor&) = delete;

  void Append(std::unique_ptr<folly::IOBuf> iobuf);
  ExtractedRpc ExtractNextRpc();
  bool failed() const { return error_; }
  int64_t accumulated_bytes() const { return accumulated_zcbuf_.size(); }

 private:
  void ProcessAccumulatedZcbuf();

  ZeroCopyBuffer accumulated_zcbuf_{0};
  int64_t pending_rpc_id_ = -1;
  uint32_t pending_payload_size_ = 0xFFFFFFFF;
  bool error_ = false;
};

// A pool of event-base threads per EventDriver, on which that driver's TLS
// sockets live.
class FollyThreadPoolRegistry {
 public:
  static FollyThreadPoolRegistry* Singleton();
  static folly::EventBase* PickRandomEventBase(thread::EventDriver* ed);

  // The thread count a new pool for an event driver with 'ed_threads' gets.
  static int32_t PoolThreads(int32_t ed_threads, int32_t num_cores);

  void ClearUnused();
  // Pools currently kept; for tests.
  int NumPools();

  FollyThreadPoolRegistry() = default;
  ~FollyThreadPoolRegistry();

 private:
  folly::EventBase* PickRandomEventBaseImpl(thread::EventDriver* ed);

  thread::SpinLock lock_{""};
  std::unordered_map<const thread::EventDriver*, std::unique_ptr<thread::FollyThreadPool>> pools_;
};

}  // namespace velantra::net
