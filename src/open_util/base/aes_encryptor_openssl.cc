/*
 * Encrypts and decrypts scattered memory regions with AES through an OpenSSL function table,
 * producing one contiguous block that starts with a length prefix and a serialized EncryptHeader.
 * A CBC block is one length byte, header and padded cipher text; a GCM block is a zero byte, a
 * length byte, header and cipher text, with the tag inside the header. Both Encrypt methods size
 * the block and set up the context in BeginEncryption, and rely on header_size_, which InitCipher
 * fixes at construction. DecryptInl serves both modes, taking mode, IV and tag from the header and
 * checking them before any cipher call.
 */
#include "open_util/base/aes_encryptor_openssl.h"

#include <climits>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <openssl/crypto.h>

#include "open_util/base/contiguous_buffer.h"
#include "open_util/base/openssl_api_wrapper.h"

// Copied into each encryptor at construction, so its header size stays fixed afterwards.
// Decryption compares the length only when the header carries one, so buffers written under either
// setting can be read.
DEFINE_bool(encryptor_store_metadata_for_validation, true,
            "For validation, store some metadata in the header.");
// Read only by the CBC constructor; the GCM encryptor uses OpenSSLApiWrapper whatever the value.
DEFINE_bool(encryptor_use_fips, true,
            "If enabled, the FIPS OpenSSL wrapper is used. The OpenSSL library "
            "must be built with fips configuration.");

namespace velantra {

namespace {

constexpr int kGcmIvBytes = 12;
constexpr int kCbcIvBytes = 16;
constexpr int kGcmTagBytes = 16;
constexpr int kAesBlockBytes = 16;
// Anything shorter cannot hold a prefix, a header and one block.
constexpr int64_t kMinEncryptedBytes = 32;
// EVP update calls take an int length.
constexpr size_t kMaxUpdateBytes = 1 << 30;

const char* ModeName(AESEncryptorMode mode) {
  return mode == kGCM ? "kGCM" : "kCBC";
}

// The header as logged: everything but a key.
std::string HeaderForLog(const EncryptHeader& header) {
  EncryptHeader copy = header;
  copy.clear_key();
  return copy.ShortDebugString();
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

// CRYPTO_memcmp takes one length for both inputs, so the sizes must agree first. Its running time
// does not depend on where the bytes differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Reads a list of regions as one byte stream, skipping empty regions.
class RegionReader {
 public:
  // Keeps a reference to the vector, which must outlive the reader. After each step either idx_ is
  // past the end or offset_ lies inside a non-empty region, so Read can take at least one byte on
  // each pass.
  explicit RegionReader(const std::vector<iovec>& regions) : regions_(regions) {
    SkipEmpty();
  }

  bool ReadByte(uint8_t* byte) {
    std::string s;
    if (!Read(1, &s)) return false;
    *byte = static_cast<uint8_t>(s[0]);
    return true;
  }

  // Appends the next 'n' bytes to 'out'; false when the stream ends first.
  bool Read(size_t n, std::string* out) {
    // A read may span regions: with 3 bytes left in one region and n = 5, it takes 3, moves on and
    // takes 2. On failure, 'out' keeps the bytes gathered so far.
    while (n > 0) {
      if (idx_ == regions_.size()) return false;
      const iovec& iov = regions_[idx_];
      const size_t take = std::min(n, iov.iov_len - offset_);
      out->append(static_cast<const char*>(iov.iov_base) + offset_, take);
      n -= take;
      offset_ += take;
      SkipEmpty();
    }
    return true;
  }

  // Calls fn(pointer, length) for every remaining byte range in order.
  template <typename Fn>
  void ForEachRemaining(Fn fn) const {
    // Only the first region starts at offset_; the loop step resets 'off' to 0 for the later ones.
    // The reader's own position does not move.
    for (size_t i = idx_, off = offset_; i < regions_.size(); ++i, off = 0) {
      const iovec& iov = regions_[i];
      if (iov.iov_len > off) {
        fn(static_cast<const unsigned char*>(iov.iov_base) + off, iov.iov_len - off);
      }
    }
  }

 private:
  void SkipEmpty() {
    while (idx_ < regions_.size() && offset_ >= regions_[idx_].iov_len) {
      ++idx_;
      offset_ = 0;
    }
  }

  const std::vector<iovec>& regions_;
  size_t idx_ = 0;
  size_t offset_ = 0;
};

int64_t TotalBytes(const std::vector<iovec>& regions) {
  int64_t total = 0;
  for (const iovec& iov : regions) total += iov.iov_len;
  return total;
}

// Header bytes of a header of this shape; every field has a fixed width, so
// real headers are exactly this long.
int32_t ComputeHeaderSize(AESEncryptorMode mode, bool store_metadata) {
  // Builds a sample header and measures it; only field presence and lengths matter, not the
  // filler. The fields must match those set by BeginEncryption and, for GCM, the tag added in
  // Encrypt, or the size checks there end the process.
  EncryptHeader header;
  header.set_iv(std::string(mode == kGCM ? kGcmIvBytes : kCbcIvBytes, 'x'));
  if (store_metadata) header.set_morphed_data_length(0xffffffff);
  header.set_version(mode);
  if (mode == kGCM) header.set_tag(std::string(kGcmTagBytes, 'x'));
  return static_cast<int32_t>(header.ByteSizeLong());
}

}  // namespace

// --- AESEncryptorOpenSSLInterface ---

AESEncryptorOpenSSLInterface::AESEncryptorOpenSSLInterface(
    std::string key, const OpenSSLApiWrapperBase* openssl_wrapper)
    : key_(std::move(key)),
      store_metadata_(FLAGS_encryptor_store_metadata_for_validation),
      openssl_wrapper_(openssl_wrapper) {}

AESEncryptorOpenSSLInterface::~AESEncryptorOpenSSLInterface() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

// The context must go back to the same function table that allocated it, so the deleter carries
// the wrapper along.
void AESEncryptorOpenSSLInterface::CipherCtxDeleter::operator()(
    EVP_CIPHER_CTX* ctx) const {
  wrapper->EVP_CIPHER_CTX_free(ctx);
}

AESEncryptorOpenSSLInterface::CipherCtx
AESEncryptorOpenSSLInterface::NewCipherCtx() const {
  CipherCtx ctx(openssl_wrapper_->EVP_CIPHER_CTX_new(),
                CipherCtxDeleter{openssl_wrapper_});
  CHECK(ctx) << "EVP_CIPHER_CTX_new failed";
  return ctx;
}

// Called by the derived constructors, once key_ and the wrapper are in place. It must run before
// any sizing or encryption, since those use cipher_ and header_size_.
void AESEncryptorOpenSSLInterface::InitCipher(AESEncryptorMode mode) {
  cipher_ = GetEncryptionCipher(key_.size(), mode);
  CHECK(cipher_);
  block_size_ = openssl_wrapper_->EVP_CIPHER_get_block_size(cipher_);
  VLOG(1) << "Using OpenSSL version " << openssl_wrapper_->VersionText()
          << " Cipher parameters:" << " Key Size " << key_.size()
          << " Block size " << block_size_ << " Key length "
          << openssl_wrapper_->EVP_CIPHER_get_key_length(cipher_)
          << " iv length "
          << openssl_wrapper_->EVP_CIPHER_get_iv_length(cipher_)
          << " encryption version " << ModeName(mode);
  if (openssl_wrapper_->OpenSSL_version_num() < 0x1000104fUL) {
    const std::string bangs(59, '!');
    LOG(WARNING) << "\n"
                 << bangs << "\n"
                 << "AES hardware acceleration is not supported. \n"
                 << "Performance may suffer (2-3x slower). Use openssl v1.0.1d \n"
                 << "or newer version to get hardware acceleration support.\n"
                 << bangs << "\n";
  }
  header_size_ = ComputeHeaderSize(mode, store_metadata_);
}

// The mode is a parameter because decryption may need the cipher of the other mode. Any key length
// but 16 or 32 ends the process here, during construction.
const EVP_CIPHER* AESEncryptorOpenSSLInterface::GetEncryptionCipher(
    int key_size, AESEncryptorMode mode) const {
  if (key_size != 16 && key_size != 32) {
    LOG(FATAL) << "Invalid key size: " << key_.size()
               << ". Key should be of length 16 or 32 bytes.";
  }
  if (mode == kGCM) {
    return key_size == 16 ? openssl_wrapper_->EVP_aes_128_gcm()
                          : openssl_wrapper_->EVP_aes_256_gcm();
  }
  return key_size == 16 ? openssl_wrapper_->EVP_aes_128_cbc()
                        : openssl_wrapper_->EVP_aes_256_cbc();
}

std::string AESEncryptorOpenSSLInterface::RandomBytes(int size) const {
  std::string out(size, '\0');
  const int rc = openssl_wrapper_->RAND_bytes(
      reinterpret_cast<unsigned char*>(out.data()), size);
  // RAND_bytes reports success only as 1 and may return -1, so a plain truth test would accept a
  // failure.
  CHECK_EQ(rc, 1);
  return out;
}

AESEncryptorOpenSSLInterface::EncryptionTarget
AESEncryptorOpenSSLInterface::BeginEncryption(int64_t plain_bytes, int iv_bytes,
                                              AESEncryptorMode mode) const {
  // The total size comes first because the header records it and the block is allocated from it. A
  // fresh random IV is drawn per call: repeating one under the same key would break GCM. The GCM
  // tag is still absent from the header at this point.
  EncryptionTarget t;
  t.encrypted_bytes = GetEncryptedBufferSize(plain_bytes);
  t.block = std::make_shared<ContiguousBuffer>(t.encrypted_bytes);
  t.data = reinterpret_cast<unsigned char*>(t.block->data());
  const std::string iv = GenerateCryptoRandomIV(iv_bytes);
  CHECK_EQ(iv.size(), static_cast<size_t>(iv_bytes));
  t.header.set_iv(iv);
  if (store_metadata_) {
    t.header.set_morphed_data_length(static_cast<uint32_t>(t.encrypted_bytes));
  }
  t.header.set_version(mode);
  t.ctx = NewCipherCtx();
  CHECK(openssl_wrapper_->EVP_EncryptInit_ex(
      t.ctx.get(), cipher_, nullptr,
      reinterpret_cast<const unsigned char*>(key_.data()),
      reinterpret_cast<const unsigned char*>(iv.data())));
  return t;
}

std::string AESEncryptorOpenSSLInterface::GenerateCryptoRandomKey(
    int key_size) const {
  CHECK(key_size == 16 || key_size == 32);
  return RandomBytes(key_size);
}

AESEncryptorOpenSSLInterface::DecryptResult
AESEncryptorOpenSSLInterface::Decrypt(
    const std::vector<iovec>& encrypted,
    std::optional<AESEncryptorMode> expected_mode) const {
  return DecryptInl(encrypted, nullptr, expected_mode);
}

AESEncryptorOpenSSLInterface::DecryptResult
AESEncryptorOpenSSLInterface::Decrypt(const std::vector<iovec>& encrypted,
                                      const std::string* aad) const {
  return DecryptInl(encrypted, aad, std::nullopt);
}

AESEncryptorOpenSSLInterface::DecryptResult
AESEncryptorOpenSSLInterface::DecryptInl(
    const std::vector<iovec>& encrypted, const std::string* aad,
    std::optional<AESEncryptorMode> expected_mode) const {
  const DecryptResult kFailed(-1, nullptr);
  // No regions at all yields mode 0 and an empty, non-null buffer, mirroring Encrypt's empty
  // result for empty input. A list holding only zero-length regions does not get here; it fails
  // the minimum size test below.
  if (encrypted.empty()) {
    return {0, std::make_shared<ZeroCopyBuffer>()};
  }
  const int64_t total = TotalBytes(encrypted);
  if (total < kMinEncryptedBytes) {
    return kFailed;
  }

  RegionReader reader(encrypted);
  uint8_t header_size = 0;
  // Cannot run out of data, as at least 32 bytes were counted above.
  CHECK(reader.ReadByte(&header_size));
  // A leading zero marks the two-byte GCM prefix, with the header length in the second byte. A CBC
  // buffer has its non-zero length in the first byte. The mode itself is still taken from the
  // header.
  if (header_size == 0) {
    CHECK(reader.ReadByte(&header_size));
  }
  std::string header_bytes;
  EncryptHeader header;
  if (!reader.Read(header_size, &header_bytes) ||
      !header.ParseFromString(header_bytes)) {
    VLOG(2) << " header not found in encrypted buffer"
            << ", this indicates that we are decrypting invalid buffer.";
    return kFailed;
  }
  // Only the two modes are ever written; anything else (a negative value
  // would also read as the failure mode) is refused.
  if (header.version() != kCBC && header.version() != kGCM) {
    VLOG(2) << "Encryption mode not supported";
    return kFailed;
  }
  const AESEncryptorMode mode = static_cast<AESEncryptorMode>(header.version());
  // The encryption paths here leave the key field unset, so this applies only to headers that
  // carry one.
  if (header.has_key() && !ConstantTimeEquals(header.key(), key_)) {
    VLOG(2) << " the key used for decryption "
            << "is different from the key used for encryption.";
    return kFailed;
  }
  // The recorded length covers prefix, header and cipher text. For example, 100 bytes of GCM plain
  // text with header size h record 102 + h, and a buffer one byte short is refused before
  // decryption.
  if (header.has_morphed_data_length() &&
      header.morphed_data_length() != static_cast<uint64_t>(total)) {
    VLOG(2) << " Buffer size mismatch with header. "
            << "Possible truncation or data beyond buffer length provided.";
    return kFailed;
  }
  if (expected_mode && *expected_mode != mode) {
    VLOG(2) << "Decryption failed as the encrypted buffer is not using the "
               "expected mode.";
    return kFailed;
  }
  // CBC has no place for the additional data, so decrypting anyway would silently ignore it.
  if (aad && mode != kGCM) {
    VLOG(2) << "Additional authenticated data needs a GCM buffer.";
    return kFailed;
  }

  const EVP_CIPHER* cipher = GetEncryptionCipher(key_.size(), mode);
  if (!cipher) {
    VLOG(2) << " No cipher mode found. "
            << "Possible wrong key size or encryption version.";
    return kFailed;
  }
  // The cipher calls read exactly the cipher's IV length and 16 tag bytes.
  if (static_cast<int>(header.iv().size()) !=
      openssl_wrapper_->EVP_CIPHER_get_iv_length(cipher)) {
    VLOG(2) << "IV of " << header.iv().size() << " bytes does not fit the cipher.";
    return kFailed;
  }
  if (mode == kGCM && header.tag().size() != kGcmTagBytes) {
    VLOG(2) << "GCM tag of " << header.tag().size() << " bytes, expected "
            << kGcmTagBytes;
    return kFailed;
  }

  // The plain text is never longer than the whole input.
  const int64_t capacity = total;
  auto out = std::make_shared<ContiguousBuffer>(capacity);
  unsigned char* const out_data = reinterpret_cast<unsigned char*>(out->data());
  // For failures after decryption has begun; the earlier exits have no plain text to wipe and
  // return kFailed directly.
  auto fail = [&]() {
    // The block may hold unauthenticated plain text.
    OPENSSL_cleanse(out_data, capacity);
    return kFailed;
  };

  CipherCtx ctx = NewCipherCtx();
  CHECK(openssl_wrapper_->EVP_DecryptInit_ex(
      ctx.get(), cipher, nullptr,
      reinterpret_cast<const unsigned char*>(key_.data()),
      reinterpret_cast<const unsigned char*>(header.iv().data())));
  int outl = 0;
  // A null output pointer tells OpenSSL that the input is additional data. It must go in before
  // the cipher text, and its bytes are authenticated but produce no output.
  if (aad) {
    for (size_t off = 0; off < aad->size(); off += kMaxUpdateBytes) {
      const int n = std::min(kMaxUpdateBytes, aad->size() - off);
      CHECK(openssl_wrapper_->EVP_DecryptUpdate(
          ctx.get(), nullptr, &outl,
          reinterpret_cast<const unsigned char*>(aad->data()) + off, n));
    }
  }
  int64_t written = 0;
  // The reader now stands just past the header, so what remains is cipher text. 'written' advances
  // by what OpenSSL emitted, not by n, because CBC decryption can hold back a block until the
  // final call.
  reader.ForEachRemaining([&](const unsigned char* p, size_t len) {
    for (size_t off = 0; off < len; off += kMaxUpdateBytes) {
      const int n = std::min(kMaxUpdateBytes, len - off);
      CHECK(openssl_wrapper_->EVP_DecryptUpdate(ctx.get(), out_data + written,
                                                &outl, p + off, n));
      written += outl;
    }
  });
  if (mode == kGCM) {
    // Through the same table as the context: it may belong to an opened
    // library rather than the linked one.
    std::string tag = header.tag();
    if (!openssl_wrapper_->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG,
                                               kGcmTagBytes, tag.data())) {
      LOG(ERROR) << "EVP_CTRL_GCM_SET_TAG err: " << ToHex(tag);
    }
  }
  // In GCM this is where the tag is verified, so output produced so far must not be released
  // before it succeeds. In CBC it checks and strips the padding.
  if (!openssl_wrapper_->EVP_DecryptFinal_ex(ctx.get(), out_data + written,
                                             &outl)) {
    LOG(ERROR) << "Failed to decrypt the given buffer, input_stream_bytes: "
               << total << " header: " << HeaderForLog(header);
    return fail();
  }
  written += outl;
  CHECK_LE(written, capacity) << "input_stream_bytes " << total << " header "
                              << HeaderForLog(header);

  // The block is handed over without copying the plain text, then its unused tail is cut. For 100
  // bytes of GCM plain text, capacity is 102 + h for header size h, and the last 2 + h bytes are
  // dropped.
  auto plain = std::make_shared<ZeroCopyBuffer>();
  plain->Append(std::move(out));
  plain->Erase(written, capacity - written);
  return {mode, std::move(plain)};
}

// --- Encryption shared by both modes ---

namespace {

// Runs EVP_EncryptUpdate over every region into 'out'; returns the bytes
// written.
int64_t EncryptRegions(const OpenSSLApiWrapperBase* w, EVP_CIPHER_CTX* ctx,
                       const std::vector<iovec>& regions, unsigned char* out) {
  // The output position follows outl rather than the input length. In CBC, two regions of 10 bytes
  // emit 0 and then 16 bytes, and the remaining 4 come out padded to 16 in the final call.
  int64_t written = 0;
  for (const iovec& iov : regions) {
    const unsigned char* p = static_cast<const unsigned char*>(iov.iov_base);
    for (size_t off = 0; off < iov.iov_len; off += kMaxUpdateBytes) {
      const int n = std::min(kMaxUpdateBytes, iov.iov_len - off);
      int outl = 0;
      CHECK(w->EVP_EncryptUpdate(ctx, out + written, &outl, p + off, n));
      written += outl;
    }
  }
  return written;
}

}  // namespace

// --- GCM ---

AESEncryptorOpenSSLGCM::AESEncryptorOpenSSLGCM(std::string key)
    : AESEncryptorOpenSSLInterface(std::move(key), OpenSSLApiWrapper::Singleton()) {
  InitCipher(kGCM);
  // ComputeHeaderSize sets fields by hand, so a changed field count in the proto stops the process
  // until the size logic has been looked at again.
  if (EncryptHeader::descriptor()->field_count() != 6) {
    LOG(FATAL) << "Please redo the header size checks when modifying the "
                  "header proto";
  }
}

int64_t AESEncryptorOpenSSLGCM::GetEncryptedBufferSize(
    int64_t plain_text_bytes) const {
  // GCM cipher text is as long as the plain text and the tag lives in the header, so only the
  // header and the two prefix bytes are added. Empty input stays empty and gets no header.
  if (plain_text_bytes == 0) return 0;
  return plain_text_bytes + header_size_ + 2;
}

std::string AESEncryptorOpenSSLGCM::GenerateCryptoRandomIV(int iv_size) const {
  CHECK(iv_size == 12);
  return RandomBytes(iv_size);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorOpenSSLGCM::Encrypt(
    const std::vector<iovec>& plain_text) const {
  return Encrypt(plain_text, nullptr);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorOpenSSLGCM::Encrypt(
    const std::vector<iovec>& plain_text, const std::string* aad) const {
  const int64_t plain_bytes = TotalBytes(plain_text);
  auto result = std::make_shared<ZeroCopyBuffer>();
  if (plain_bytes == 0) {
    return result;
  }
  EncryptionTarget t = BeginEncryption(plain_bytes, kGcmIvBytes, kGCM);
  // The zero byte separates this layout from CBC, whose first byte is a non-zero header length.
  // The length has a single byte, so the header must stay under 256 bytes.
  t.data[0] = 0;
  t.data[1] = static_cast<unsigned char>(header_size_);
  if (aad) {
    for (size_t off = 0; off < aad->size(); off += kMaxUpdateBytes) {
      const int n = std::min(kMaxUpdateBytes, aad->size() - off);
      int outl = 0;
      CHECK(openssl_wrapper_->EVP_EncryptUpdate(
          t.ctx.get(), nullptr, &outl,
          reinterpret_cast<const unsigned char*>(aad->data()) + off, n));
    }
  }
  // Cipher text goes behind a gap for the header, which cannot be written yet because its tag
  // exists only after the final call.
  const int64_t start = 2 + header_size_;
  int64_t written =
      start + EncryptRegions(openssl_wrapper_, t.ctx.get(), plain_text, t.data + start);
  int outl = 0;
  CHECK(openssl_wrapper_->EVP_EncryptFinal_ex(t.ctx.get(), t.data + written, &outl));
  written += outl;
  // A tag that cannot be read would leave the buffer undecryptable.
  std::string tag(kGcmTagBytes, '\0');
  CHECK(openssl_wrapper_->EVP_CIPHER_CTX_ctrl(t.ctx.get(), EVP_CTRL_GCM_GET_TAG,
                                              kGcmTagBytes, tag.data()));
  CHECK_LE(written, t.encrypted_bytes);

  t.header.set_tag(tag);
  const std::string header_bytes = t.header.SerializeAsString();
  // The cipher text already sits at 2 + header_size_, so a header of another length would
  // overwrite it or leave a hole.
  CHECK_EQ(header_bytes.size(), static_cast<size_t>(header_size_));
  memcpy(t.data + 2, header_bytes.data(), header_size_);
  result->Append(std::move(t.block));
  return result;
}

// --- CBC ---

AESEncryptorOpenSSLCBC::AESEncryptorOpenSSLCBC(std::string key)
    : AESEncryptorOpenSSLInterface(
          std::move(key),
          FLAGS_encryptor_use_fips
              ? static_cast<const OpenSSLApiWrapperBase*>(
                    FIPSOpenSSLApiWrapper::Singleton())
              : OpenSSLApiWrapper::Singleton()) {
  // The FIPS choice was made just above from the flag; changing the flag later does not affect
  // this object.
  InitCipher(kCBC);
}

int64_t AESEncryptorOpenSSLCBC::GetEncryptedBufferSize(
    int64_t plain_text_bytes) const {
  if (plain_text_bytes == 0) return 0;
  // Padding always adds 1 to 16 bytes, and the 17 is one prefix byte plus the final block. For 20
  // bytes, 16 + 17 gives 33 plus the header: the prefix and 32 bytes of cipher text. Exactly 16
  // bytes also give 33, as a full padding block is added.
  return kAesBlockBytes * (plain_text_bytes / kAesBlockBytes) + header_size_ + 17;
}

std::string AESEncryptorOpenSSLCBC::GenerateCryptoRandomIV(int iv_size) const {
  CHECK(iv_size == 16);
  return RandomBytes(iv_size);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorOpenSSLCBC::Encrypt(
    const std::vector<iovec>& plain_text) const {
  return Encrypt(plain_text, nullptr);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorOpenSSLCBC::Encrypt(
    const std::vector<iovec>& plain_text, const std::string* aad) const {
  // Tests the pointer, so even an empty string ends the process.
  if (aad) {
    LOG(FATAL) << "AAD is not supported in CBC encryption versios.";
  }
  const int64_t plain_bytes = TotalBytes(plain_text);
  auto result = std::make_shared<ZeroCopyBuffer>();
  if (plain_bytes == 0) {
    return result;
  }
  EncryptionTarget t = BeginEncryption(plain_bytes, kCbcIvBytes, kCBC);
  // Unlike in GCM, the header is complete before encryption, since CBC yields no tag, and can be
  // written first.
  const std::string header_bytes = t.header.SerializeAsString();
  CHECK_EQ(header_bytes.size(), static_cast<size_t>(header_size_));
  t.data[0] = static_cast<unsigned char>(header_size_);
  memcpy(t.data + 1, header_bytes.data(), header_size_);

  const int64_t start = 1 + header_size_;
  int64_t written =
      start + EncryptRegions(openssl_wrapper_, t.ctx.get(), plain_text, t.data + start);
  int outl = 0;
  CHECK(openssl_wrapper_->EVP_EncryptFinal_ex(t.ctx.get(), t.data + written, &outl));
  written += outl;
  // The CBC size is exact, so the computed length, the one recorded in the header and the bytes
  // written must agree.
  CHECK_EQ(written, t.encrypted_bytes);
  result->Append(std::move(t.block));
  return result;
}

}  // namespace velantra
