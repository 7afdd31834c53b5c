// AES encryptors over the OpenSSL table. An encrypted buffer is a length
// prefix, an EncryptHeader and the cipher text:
//   CBC: [H][header: H bytes][cipher text with PKCS#7 padding]
//   GCM: [0][H][header: H bytes][cipher text, as long as the plain text]
// A plain text of zero bytes encrypts to an empty buffer.

#ifndef OPEN_UTIL_BASE_AES_ENCRYPTOR_OPENSSL_H_
#define OPEN_UTIL_BASE_AES_ENCRYPTOR_OPENSSL_H_

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gflags/gflags_declare.h>
#include <openssl/evp.h>

#include "open_util/base/aes_encryptor.pb.h"
#include "open_util/base/zero_copy_buffer.h"

DECLARE_bool(encryptor_store_metadata_for_validation);
DECLARE_bool(encryptor_use_fips);

namespace velantra {

class OpenSSLApiWrapperBase;

// Common base of the CBC and GCM encryptors: the key, the cipher, key
// generation and the decryption of buffers of either mode.
class AESEncryptorOpenSSLInterface {
 public:
  // Mode found in the header (-1 on failure) and the plain text (null on
  // failure).
  using DecryptResult = std::pair<int, std::shared_ptr<ZeroCopyBuffer>>;

  virtual ~AESEncryptorOpenSSLInterface();

  AESEncryptorOpenSSLInterface(const AESEncryptorOpenSSLInterface&) = delete;
  AESEncryptorOpenSSLInterface& operator=(const AESEncryptorOpenSSLInterface&) =
      delete;

  // Length of the encrypted buffer for 'plain_text_bytes' of plain text.
  virtual int64_t GetEncryptedBufferSize(int64_t plain_text_bytes) const = 0;

  virtual std::shared_ptr<ZeroCopyBuffer> Encrypt(
      const std::vector<iovec>& plain_text) const = 0;

  // 'aad': additional authenticated data, null for none (GCM only).
  virtual std::shared_ptr<ZeroCopyBuffer> Encrypt(
      const std::vector<iovec>& plain_text, const std::string* aad) const = 0;

  virtual std::string GenerateCryptoRandomIV(int iv_size) const = 0;

  // The cipher for a key length (16 or 32 bytes) and mode.
  const EVP_CIPHER* GetEncryptionCipher(int key_size,
                                        AESEncryptorMode mode) const;

  // 'key_size' random bytes (16 or 32).
  std::string GenerateCryptoRandomKey(int key_size) const;

  // Decrypts a buffer of either mode. With 'expected_mode' a buffer of the
  // other mode is refused. Faults in the data give (-1, null); no regions
  // give (0, an empty buffer).
  DecryptResult Decrypt(
      const std::vector<iovec>& encrypted,
      std::optional<AESEncryptorMode> expected_mode = std::nullopt) const;

  // Decrypts a GCM buffer authenticated together with 'aad'.
  DecryptResult Decrypt(const std::vector<iovec>& encrypted,
                        const std::string* aad) const;

  int32_t header_size() const { return header_size_; }

 protected:
  AESEncryptorOpenSSLInterface(std::string key,
                               const OpenSSLApiWrapperBase* openssl_wrapper);

  // Sets the cipher, the block size and the header size for 'mode' and logs
  // the cipher parameters.
  void InitCipher(AESEncryptorMode mode);

  // A fresh context; freed with the returned holder.
  struct CipherCtxDeleter {
    const OpenSSLApiWrapperBase* wrapper;
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
  CipherCtx NewCipherCtx() const;

  std::string RandomBytes(int size) const;

  // What both modes set up before encrypting: the output block sized for
  // `plain_bytes`, a fresh IV in the header, and a context keyed with it.
  struct EncryptionTarget {
    int64_t encrypted_bytes = 0;
    std::shared_ptr<ContiguousBuffer> block;
    unsigned char* data = nullptr;
    EncryptHeader header;
    CipherCtx ctx;
  };
  EncryptionTarget BeginEncryption(int64_t plain_bytes, int iv_bytes,
                                   AESEncryptorMode mode) const;

  const EVP_CIPHER* cipher_ = nullptr;
  std::string key_;
  int32_t header_size_ = 0;
  int32_t block_size_ = 0;
  // Read once at construction: the header length H depends on it, so it must
  // not change while the encryptor exists.
  const bool store_metadata_;
  const OpenSSLApiWrapperBase* const openssl_wrapper_;

 private:
  DecryptResult DecryptInl(const std::vector<iovec>& encrypted,
                           const std::string* aad,
                           std::optional<AESEncryptorMode> expected_mode) const;
};

// AES-GCM: 12-byte IV, 16-byte tag, optional additional data. Always on the
// ordinary OpenSSL table.
class AESEncryptorOpenSSLGCM : public AESEncryptorOpenSSLInterface {
 public:
  explicit AESEncryptorOpenSSLGCM(std::string key);

  int64_t GetEncryptedBufferSize(int64_t plain_text_bytes) const override;
  std::shared_ptr<ZeroCopyBuffer> Encrypt(
      const std::vector<iovec>& plain_text) const override;
  std::shared_ptr<ZeroCopyBuffer> Encrypt(
      const std::vector<iovec>& plain_text,
      const std::string* aad) const override;
  std::string GenerateCryptoRandomIV(int iv_size) const override;
};

// AES-CBC with PKCS#7 padding and a 16-byte IV; no integrity of its own. On
// the FIPS table while --encryptor_use_fips is set.
class AESEncryptorOpenSSLCBC : public AESEncryptorOpenSSLInterface {
 public:
  explicit AESEncryptorOpenSSLCBC(std::string key);

  int64_t GetEncryptedBufferSize(int64_t plain_text_bytes) const override;
  std::shared_ptr<ZeroCopyBuffer> Encrypt(
      const std::vector<iovec>& plain_text) const override;
  // 'aad' must be null: CBC cannot authenticate.
  std::shared_ptr<ZeroCopyBuffer> Encrypt(
      const std::vector<iovec>& plain_text,
      const std::string* aad) const override;
  std::string GenerateCryptoRandomIV(int iv_size) const override;
};

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_AES_ENCRYPTOR_OPENSSL_H_
