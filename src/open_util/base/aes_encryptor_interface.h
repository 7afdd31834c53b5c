// What the rest of the system holds for one AES key: one CBC and one GCM
// encryptor, and the mode chosen for new data by a marker file. Decryption
// needs no mode: the header carries it. CBC has no integrity of its own, so
// callers that know the peer writes GCM should decrypt with kGCM expected.

#ifndef OPEN_UTIL_BASE_AES_ENCRYPTOR_INTERFACE_H_
#define OPEN_UTIL_BASE_AES_ENCRYPTOR_INTERFACE_H_

#include <sys/uio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/base/aes_encryptor.pb.h"
#include "open_util/base/aes_encryptor_openssl.h"
#include "open_util/base/zero_copy_buffer.h"

DECLARE_string(gcm_encryption_marker_file_path);

namespace velantra {

class MarkerFileBasedEncryptionModeSelector;

class AESEncryptorInterface {
 public:
  class EncryptionModeSelectorInterface {
   public:
    virtual ~EncryptionModeSelectorInterface() = default;
    virtual AESEncryptorMode GetEncryptionMode() const = 0;
  };

  // A key of other than 16 or 32 bytes ends the process.
  static std::shared_ptr<AESEncryptorInterface> CreatePtr(std::string key);

  int64_t GetEncryptedBufferSize(
      int64_t plain_text_bytes,
      const EncryptionModeSelectorInterface& selector) const;

  std::shared_ptr<ZeroCopyBuffer> Encrypt(
      const std::vector<iovec>& plain_text,
      const EncryptionModeSelectorInterface& selector) const;
  std::shared_ptr<ZeroCopyBuffer> EncryptCBC(
      const std::vector<iovec>& plain_text) const;
  std::shared_ptr<ZeroCopyBuffer> EncryptGCM(
      const std::vector<iovec>& plain_text) const;
  // In the mode the marker file chose when this object was built.
  std::shared_ptr<ZeroCopyBuffer> EncryptBasedOnMarkerFile(
      const std::vector<iovec>& plain_text) const;
  std::shared_ptr<ZeroCopyBuffer> EncryptGCMWithAAD(
      const std::vector<iovec>& plain_text, const std::string* aad) const;

  // The plain text, or null when the data does not decrypt (or is not of
  // 'expected_mode' when one is given).
  std::shared_ptr<ZeroCopyBuffer> Decrypt(
      const std::vector<iovec>& encrypted,
      std::optional<AESEncryptorMode> expected_mode = std::nullopt) const;
  // The mode found in the header (-1 on failure) and the plain text.
  AESEncryptorOpenSSLInterface::DecryptResult DecryptAndReturnMode(
      const std::vector<iovec>& encrypted) const;
  std::shared_ptr<ZeroCopyBuffer> DecryptGCMWithAAD(
      const std::vector<iovec>& encrypted, const std::string* aad) const;

  std::string GenerateCryptoRandomKey(int key_size) const;

  const EncryptionModeSelectorInterface& mode_selector() const;

 private:
  explicit AESEncryptorInterface(const std::string& key);

  const AESEncryptorOpenSSLInterface& EncryptorFor(
      const EncryptionModeSelectorInterface& selector) const;

  std::shared_ptr<AESEncryptorOpenSSLCBC> cbc_encryptor_;
  std::shared_ptr<AESEncryptorOpenSSLGCM> gcm_encryptor_;
  std::shared_ptr<MarkerFileBasedEncryptionModeSelector> mode_selector_;
};

// GCM when anything exists at --gcm_encryption_marker_file_path, CBC when
// nothing does; decided once, at construction. When the path cannot be
// checked the selector fails closed to GCM. The marker's directory must be
// writable only by the service: whoever can create or delete the marker
// chooses the mode of new data.
class MarkerFileBasedEncryptionModeSelector
    : public AESEncryptorInterface::EncryptionModeSelectorInterface {
 public:
  MarkerFileBasedEncryptionModeSelector();

  AESEncryptorMode GetEncryptionMode() const override { return mode_; }

  static AESEncryptorMode ComputeEncryptionMode(
      const std::string& marker_file_path);

 private:
  const std::string marker_file_path_;
  const AESEncryptorMode mode_;
};

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_AES_ENCRYPTOR_INTERFACE_H_
