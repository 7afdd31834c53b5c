/*
 * Frames and parses ProtoRPC messages, builds OpenSSL certificate objects from PEM text, and hands
 * out event bases for TLS sockets. On the way out, a message becomes a 17-byte header chained to
 * its payload. On the way in, PayloadExtractor collects whatever pieces the socket delivers and
 * gives back one complete message per call, remembering a parsed header until its payload has
 * arrived. Event bases come from thread pools keyed by EventDriver; pools whose driver has gone
 * are removed whenever an event base is requested.
 */
#include "open_util/net/fizz_transport_utils.h"

#include <climits>
#include <unordered_set>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include "open_util/base/machine_info.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/folly_tpool.h"

DECLARE_int32(sunrpc_max_message_size);

DEFINE_string(fizz_transport_thread_count_policy, "numcores",
              "Policy that decides the number of threads to use for fizz transport. Possible "
              "values are {equal,numcores}. equal means equal to the number of event driver "
              "threads.");
DEFINE_int32(fizz_transport_thread_count_num_cores_multiplier, 1,
             "Multiplier to use when using the numcores policy above.");

namespace velantra::net {

// The raw pointers are owned, so the source is emptied; otherwise both destructors would free the
// same certificates and key.
SelfCert::SelfCert(SelfCert&& other) noexcept : chain(std::move(other.chain)), key(other.key) {
  other.chain.clear();
  other.key = nullptr;
}

SelfCert& SelfCert::operator=(SelfCert&& other) noexcept {
  // Without this check, self-assignment would free the certificates and then move from the
  // destroyed object.
  if (this != &other) {
    this->~SelfCert();
    new (this) SelfCert(std::move(other));
  }
  return *this;
}

SelfCert::~SelfCert() {
  for (X509* c : chain) X509_free(c);
  chain.clear();
  EVP_PKEY_free(key);
  key = nullptr;
}

void FizzTransportCommon::RunCallbackInEventBase(std::function<void()> cb, folly::EventBase* evb,
                                                 thread::CallbackMuter* muter,
                                                 bool allow_shortcut) {
  // Wrapped before either path is chosen, so the muter covers the callback however it is run.
  muter->Wrap(&cb);
  // With the shortcut, folly runs the callback inside this call when already on evb's thread. A
  // caller holding a lock that the callback also takes must therefore pass false, which always
  // queues it.
  if (allow_shortcut) {
    evb->runInEventBaseThread(std::move(cb));
  } else {
    evb->runInEventBaseThreadAlwaysEnqueue(std::move(cb));
  }
}

std::unique_ptr<folly::IOBuf> FizzTransportCommon::ConstructIOBufForWritingToWire(
    int64_t rpc_id, const std::shared_ptr<ZeroCopyBuffer>& zcbuf) {
  CHECK(zcbuf);
  CHECK_LT(FLAGS_sunrpc_max_message_size, INT_MAX) << "FLAGS_sunrpc_max_message_size < kint32max";
  // The size field has 32 bits; a larger payload cannot be framed.
  CHECK_LE(zcbuf->size(), static_cast<int64_t>(UINT32_MAX)) << "payload too large to frame";
  auto header = folly::IOBuf::createCombined(kFizzFrameHeaderBytes);
  uint8_t* p = header->writableData();
  p[0] = kFizzFrameVersion;
  const uint64_t id = static_cast<uint64_t>(rpc_id);
  // Most significant byte first: id 258 ends in the bytes 01 02. The size is written the same way,
  // so 300 becomes 00 00 01 2C, while the magic goes out lowest byte first.
  for (int i = 0; i < 8; ++i) p[1 + i] = static_cast<uint8_t>(id >> (56 - 8 * i));
  const uint32_t size = static_cast<uint32_t>(zcbuf->size());
  for (int i = 0; i < 4; ++i) p[9 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) p[13 + i] = static_cast<uint8_t>(kFizzFrameMagic >> (8 * i));
  // createCombined returns an empty buffer with room to write; append is what makes the 17 bytes
  // written above count as data.
  header->append(kFizzFrameHeaderBytes);
  // An IOBuf chain is circular, so prepending to its head places the payload at the end, after the
  // header.
  header->prependChain(zcbuf->CopyToIOBuf());
  return header;
}

std::optional<SelfCert> FizzTransportCommon::ParseSelfCert(const std::string& cert_chain_pem,
                                                           const std::string& private_key_pem) {
  SelfCert out;
  // The BIO reads directly from the string's memory without copying it, so the string must stay
  // alive until BIO_free.
  BIO* bio = BIO_new_mem_buf(cert_chain_pem.data(), static_cast<int>(cert_chain_pem.size()));
  if (bio == nullptr) return std::nullopt;
  // Ends at the first read that yields no certificate, be it the end of the text or a block that
  // does not parse. Certificates read so far belong to 'out', whose destructor frees them on each
  // early return.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    out.chain.push_back(cert);
  }
  BIO_free(bio);
  bio = BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size()));
  if (bio == nullptr) return std::nullopt;
  out.key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The key is compared with the first certificate only, so the leaf must come first in the PEM
  // text.
  if (out.chain.empty() || out.key == nullptr ||
      X509_check_private_key(out.chain.front(), out.key) != 1) {
    return std::nullopt;
  }
  return out;
}

std::vector<SelfCert> FizzTransportCommon::ConstructCertForSelf(
    const std::shared_ptr<const Identity::CertificateTrustChain>& chain) {
  std::vector<SelfCert> certs;
  for (const auto& pair : chain->pem_key_cert_pairs) {
    auto cert = ParseSelfCert(pair.cert_chain, pair.private_key);
    if (!cert) LOG(FATAL) << "Error loading certs: no certificate with a matching private key";
    certs.push_back(std::move(*cert));
  }
  return certs;
}

X509StorePtr FizzTransportCommon::ConstructX509CertStore(const std::string& pem) {
  X509StorePtr store(X509_STORE_new());
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  if (store && bio) {
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      // The store takes its own reference, so the X509_free that follows releases only ours.
      X509_STORE_add_cert(store.get(), cert);
      X509_free(cert);
      ++count;
    }
  }
  BIO_free(bio);
  // Also reached when the store or the BIO could not be created, since nothing was counted then.
  if (count == 0) {
    LOG(INFO) << "Could not load certs.";
    return nullptr;
  }
  return store;
}

// ----------------------------------------------------------------------------

void PayloadExtractor::Append(std::unique_ptr<folly::IOBuf> iobuf) {
  accumulated_zcbuf_.Append(std::move(iobuf));
  ProcessAccumulatedZcbuf();
}

void PayloadExtractor::ProcessAccumulatedZcbuf() {
  // One flag per thread, not per extractor: while one extractor is parsing, entering another on
  // the same thread fails the check too.
  static thread_local bool ProcessAccumulatedZcbuf_reentry_preventer = false;
  CHECK(!ProcessAccumulatedZcbuf_reentry_preventer) << "Guard to prevent recursive call.";
  ProcessAccumulatedZcbuf_reentry_preventer = true;
  // Resets the flag on every return path, including the early ones below.
  struct Clear {
    ~Clear() { ProcessAccumulatedZcbuf_reentry_preventer = false; }
  } clear;
  // An error is final: once the stream is out of step there is no way to find the next frame
  // boundary.
  if (error_) return;
  // -1 means that no header is pending. Otherwise the bytes at the front are payload and must not
  // be read as a header.
  if (pending_rpc_id_ == -1) {
    if (accumulated_zcbuf_.size() < kFizzFrameHeaderBytes) return;
    std::string scratch;
    const auto* h = reinterpret_cast<const uint8_t*>(
        accumulated_zcbuf_.MakeAccessor()->FetchData(kFizzFrameHeaderBytes, &scratch));
    uint8_t header[kFizzFrameHeaderBytes];
    // Copied out before Erase, because h may point into the very bytes that Erase removes.
    memcpy(header, h, sizeof(header));
    accumulated_zcbuf_.Erase(0, kFizzFrameHeaderBytes);
    if (header[0] != kFizzFrameVersion) {
      LOG(INFO) << "Fizz wire format version mismatch.";
      error_ = true;
      return;
    }
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = (id << 8) | header[1 + i];
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | header[9 + i];
    uint32_t magic = 0;
    // The magic is little-endian, so the loop starts from the last byte, unlike the two fields
    // before it.
    for (int i = 3; i >= 0; --i) magic = (magic << 8) | header[13 + i];
    // This system never writes an empty payload or a negative id; either
    // means the stream is not ours or is out of step.
    if (size == 0 || static_cast<int64_t>(id) < 0) {
      LOG(INFO) << "Malformed frame header: rpc id " << static_cast<int64_t>(id) << " size "
                << size;
      error_ = true;
      return;
    }
    if (magic != kFizzFrameMagic) {
      LOG(INFO) << "Magic number mismatch.";
      error_ = true;
      return;
    }
    // Checked before any payload is awaited, so an oversized length fails at once instead of
    // making the buffer grow towards it.
    if (size > static_cast<uint32_t>(FLAGS_sunrpc_max_message_size)) {
      LOG(ERROR) << "Payload too large " << size;
      error_ = true;
      return;
    }
    pending_rpc_id_ = static_cast<int64_t>(id);
    pending_payload_size_ = size;
  }
  // Both branches only log; ExtractNextRpc makes the same comparison to decide whether the payload
  // is complete.
  if (pending_payload_size_ > accumulated_zcbuf_.size()) {
    VLOG(4) << "Socket did not read enough payload. Expected: " << pending_payload_size_
            << " zcbuf size " << accumulated_zcbuf_.size();
  } else {
    VLOG(4) << "Socket got enough payload. Expected: " << pending_payload_size_ << " zcbuf size "
            << accumulated_zcbuf_.size();
  }
}

// Call repeatedly after each Append, since one read can complete several messages. A result with
// rpc_id -1 and no error means that more bytes are needed.
PayloadExtractor::ExtractedRpc PayloadExtractor::ExtractNextRpc() {
  ExtractedRpc out;
  if (error_) {
    out.error = true;
    return out;
  }
  if (pending_rpc_id_ == -1 || pending_payload_size_ > accumulated_zcbuf_.size()) return out;
  out.rpc_id = pending_rpc_id_;
  out.payload = accumulated_zcbuf_.Extract(0, pending_payload_size_);
  pending_rpc_id_ = -1;
  pending_payload_size_ = 0xFFFFFFFF;
  // Parses the header that may already follow. If that one is bad, the message just extracted is
  // still returned and the error appears on the next call.
  ProcessAccumulatedZcbuf();
  return out;
}

// ----------------------------------------------------------------------------

FollyThreadPoolRegistry* FollyThreadPoolRegistry::Singleton() {
  static FollyThreadPoolRegistry registry;
  return &registry;
}

FollyThreadPoolRegistry::~FollyThreadPoolRegistry() = default;

folly::EventBase* FollyThreadPoolRegistry::PickRandomEventBase(thread::EventDriver* ed) {
  return Singleton()->PickRandomEventBaseImpl(ed);
}

// Under "numcores" the driver's thread count is capped, never raised: with 8 cores and multiplier
// 1, 16 driver threads give 8 and 4 give 4. A different policy or a multiplier of 0 or less leaves
// the count as it is, though a driver without threads still gets 1.
int32_t FollyThreadPoolRegistry::PoolThreads(int32_t ed_threads, int32_t num_cores) {
  int32_t n = ed_threads;
  if (n == 0) {
    LOG(INFO) << "Trying to fetch a folly ThreadPool when the original "
              << "event driver doesn't have any threads.";
    n = 1;
  }
  if (FLAGS_fizz_transport_thread_count_policy == "numcores" &&
      FLAGS_fizz_transport_thread_count_num_cores_multiplier > 0) {
    n = std::min(n, num_cores * FLAGS_fizz_transport_thread_count_num_cores_multiplier);
  }
  return n;
}

folly::EventBase* FollyThreadPoolRegistry::PickRandomEventBaseImpl(thread::EventDriver* ed) {
  // ClearUnused takes lock_ itself, so it has to finish before the locker below is created.
  ClearUnused();
  thread::ScopedSpinLocker locker(&lock_);
  // operator[] inserts an empty entry for a driver seen for the first time, which the next lines
  // fill.
  auto& pool = pools_[ed];
  if (!pool) {
    const int32_t m = ed->MaxConcurrency().first;
    const int32_t n = PoolThreads(m, MachineInfo::NumCPUCores());
    LOG(INFO) << "Creating a folly threadpool with " << n
              << " threads. The companion event driver has " << m << "threads.";
    pool = std::make_unique<thread::FollyThreadPool>(n);
  }
  const uint32_t draw = pool->random_.Next();
  return pool->event_base_vec_[draw % pool->event_base_vec_.size()].get();
}

void FollyThreadPoolRegistry::ClearUnused() {
  thread::ScopedSpinLocker locker(&lock_);
  // Drivers are compared by address only, so a pool whose driver is already destroyed can be found
  // without touching that driver.
  std::unordered_set<const thread::EventDriver*> live;
  thread::EventDriverRegistry::Singleton()->Visit(
      [&](const thread::EventDriver* ed) { live.insert(ed); });
  for (auto it = pools_.begin(); it != pools_.end();) {
    if (live.count(it->first) > 0) {
      ++it;
      continue;
    }
    LOG(INFO) << "Deleting an evb tpool because the companion event driver is no longer active.";
    // Shared because the release callback must be copyable, which a captured unique_ptr would
    // prevent. The callback holds the last reference, so the pool is destroyed once lock_ is
    // released and not while it is held.
    std::shared_ptr<thread::FollyThreadPool> doomed(std::move(it->second));
    locker.RegisterReleaseOrDestructionCallback([doomed]() mutable { doomed.reset(); });
    // erase returns the next valid iterator; incrementing the erased one would be undefined.
    it = pools_.erase(it);
  }
}

int FollyThreadPoolRegistry::NumPools() {
  thread::ScopedSpinLocker locker(&lock_);
  return static_cast<int>(pools_.size());
}

}  // namespace velantra::net
