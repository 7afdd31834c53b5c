/*
 * Routes encryption for one key to a CBC or a GCM encryptor and sends decryption through a single
 * path for both modes. Construction looks at the marker file once and builds both encryptors from
 * the same key, so switching modes needs no new key setup. Calls that take a selector ask it for
 * the mode and dispatch through EncryptorFor, while the calls with CBC or GCM in their name bypass
 * the selector.
 */
#include "open_util/base/aes_encryptor_interface.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <openssl/crypto.h>

DEFINE_string(gcm_encryption_marker_file_path,
              "/home/velantra/data/kavix/aes_gcm_encryption_mode",
              "Path to the encryption marker file.");

namespace velantra {

// --- MarkerFileBasedEncryptionModeSelector ---

MarkerFileBasedEncryptionModeSelector::MarkerFileBasedEncryptionModeSelector()
    : marker_file_path_(FLAGS_gcm_encryption_marker_file_path),
      mode_(ComputeEncryptionMode(marker_file_path_)) {}

// Only the existence of the path counts: stat succeeds on a directory or an empty file as well,
// and the content is not read. An empty path ends the process.
AESEncryptorMode MarkerFileBasedEncryptionModeSelector::ComputeEncryptionMode(
    const std::string& marker_file_path) {
  CHECK(!marker_file_path.empty());
  struct stat st;
  if (stat(marker_file_path.c_str(), &st) == 0) {
    LOG(INFO) << "GCM marker file " << marker_file_path << " present. Using GCM.";
    return kGCM;
  }
  // errno is saved first because the logging below may overwrite it. ENOENT and ENOTDIR both prove
  // that nothing exists at the path; other errors, such as EACCES, leave that open.
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) {
    LOG(INFO) << "GCM marker file " << marker_file_path
              << " not present. Falling back to CBC.";
    return kCBC;
  }
  // The marker's state is unknown: choose the authenticated mode rather
  // than let a file-system fault downgrade new data to CBC.
  LOG(WARNING) << "Exception " << strerror(err) << " encountered "
               << "while checking for existence of gcm marker file: "
               << marker_file_path << " Using GCM encryption.";
  return kGCM;
}

// --- AESEncryptorInterface ---

std::shared_ptr<AESEncryptorInterface> AESEncryptorInterface::CreatePtr(
    std::string key) {
  // The constructor is private, so make_shared cannot reach it. Both encryptors copy the key while
  // being built, which is why the local copy can be wiped on the next line; a string the caller
  // still holds is not touched.
  std::shared_ptr<AESEncryptorInterface> encryptor(new AESEncryptorInterface(key));
  OPENSSL_cleanse(key.data(), key.size());
  return encryptor;
}

AESEncryptorInterface::AESEncryptorInterface(const std::string& key)
    : mode_selector_(std::make_shared<MarkerFileBasedEncryptionModeSelector>()) {
  cbc_encryptor_ = std::make_shared<AESEncryptorOpenSSLCBC>(key);
  gcm_encryptor_ = std::make_shared<AESEncryptorOpenSSLGCM>(key);
}

const AESEncryptorInterface::EncryptionModeSelectorInterface&
AESEncryptorInterface::mode_selector() const {
  return *mode_selector_;
}

// The reference points into an encryptor owned by this object, so it must not outlive it.
const AESEncryptorOpenSSLInterface& AESEncryptorInterface::EncryptorFor(
    const EncryptionModeSelectorInterface& selector) const {
  switch (selector.GetEncryptionMode()) {
    case kCBC:
      return *cbc_encryptor_;
    case kGCM:
      return *gcm_encryptor_;
    default:
      LOG(FATAL) << "Control should not reach here.";
  }
}

// The result matches what Encrypt produces only if both calls see the same mode, since prefix and
// padding differ between CBC and GCM.
int64_t AESEncryptorInterface::GetEncryptedBufferSize(
    int64_t plain_text_bytes,
    const EncryptionModeSelectorInterface& selector) const {
  return EncryptorFor(selector).GetEncryptedBufferSize(plain_text_bytes);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorInterface::Encrypt(
    const std::vector<iovec>& plain_text,
    const EncryptionModeSelectorInterface& selector) const {
  const AESEncryptorOpenSSLInterface& encryptor = EncryptorFor(selector);
  VLOG(100) << (&encryptor == cbc_encryptor_.get() ? "Using CBC encryption."
                                                   : "Using GCM encryption.");
  return encryptor.Encrypt(plain_text);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorInterface::EncryptCBC(
    const std::vector<iovec>& plain_text) const {
  return cbc_encryptor_->Encrypt(plain_text);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorInterface::EncryptGCM(
    const std::vector<iovec>& plain_text) const {
  return gcm_encryptor_->Encrypt(plain_text);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorInterface::EncryptBasedOnMarkerFile(
    const std::vector<iovec>& plain_text) const {
  return Encrypt(plain_text, *mode_selector_);
}

std::shared_ptr<ZeroCopyBuffer> AESEncryptorInterface::EncryptGCMWithAAD(
    const std::vector<iovec>& plain_text, const std::string* aad) const {
  return gcm_encryptor_->Encrypt(plain_text, aad);
}

// The GCM encryptor serves CBC buffers too: the decryption code sits in the shared base class and
// picks the cipher from the mode in the header.
std::shared_ptr<ZeroCopyBuffer> AESEncryptorInterface::Decrypt(
    const std::vector<iovec>& encrypted,
    std::optional<AESEncryptorMode> expected_mode) const {
  return gcm_encryptor_->Decrypt(encrypted, expected_mode).second;
}

AESEncryptorOpenSSLInterface::DecryptResult
AESEncryptorInterface::DecryptAndReturnMode(
    const std::vector<iovec>& encrypted) const {
  return gcm_encryptor_->Decrypt(encrypted, std::nullopt);
}

// A non-null 'aad' makes a CBC buffer fail here, giving null.
std::shared_ptr<ZeroCopyBuffer> AESEncryptorInterface::DecryptGCMWithAAD(
    const std::vector<iovec>& encrypted, const std::string* aad) const {
  return gcm_encryptor_->Decrypt(encrypted, aad).second;
}

std::string AESEncryptorInterface::GenerateCryptoRandomKey(int key_size) const {
  return gcm_encryptor_->GenerateCryptoRandomKey(key_size);
}

}  // namespace velantra
