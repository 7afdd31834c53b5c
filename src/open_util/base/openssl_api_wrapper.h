// Table of OpenSSL entry points. Cryptographic code calls OpenSSL only
// through this table, which forwards either to the OpenSSL the program is
// linked against or to a copy opened at run time from a configured path.
//
// The entries are the OpenSSL 3.0 names. Names that older releases exported
// and 3.0 no longer does are mapped as follows (see openssl_api_wrapper.cc):
//   SSLeay                          -> OpenSSL_version_num
//   SSLeay_version                  -> OpenSSL_version
//   EVP_CIPHER_block_size/iv_length/key_length
//                                   -> EVP_CIPHER_get_block_size/...
//   EVP_CIPHER_CTX_init/cleanup     -> EVP_CIPHER_CTX_new/free (heap context)
//   HMAC_CTX_init/cleanup           -> HMAC_CTX_new/free
//   SSL_load_error_strings, SSL_library_init
//                                   -> OPENSSL_init_ssl
//   OPENSSL_add_all_algorithms_*, OPENSSL_config
//                                   -> OPENSSL_init_crypto
//   FIPS_mode_set                   -> EVP_default_properties_enable_fips
//   CRYPTO_num_locks, CRYPTO_set_*_callback
//                                   -> nothing: 3.0 locks internally
//   RAND_load_file of /dev/urandom  -> nothing: 3.0 seeds from the OS

#ifndef OPEN_UTIL_BASE_OPENSSL_API_WRAPPER_H_
#define OPEN_UTIL_BASE_OPENSSL_API_WRAPPER_H_

#include <openssl/cmac.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <string>
#include <utility>

#include <gflags/gflags_declare.h>

DECLARE_string(libssl_path);
DECLARE_string(libssl_non_fips_path);
DECLARE_bool(libssl_fast_locking);

// Entry points in load order. A library that lacks any of them is refused.
#define VELANTRA_OPENSSL_ENTRY_POINTS(X)                                   \
  X(EVP_aes_128_cbc)                                                       \
  X(EVP_aes_256_cbc)                                                       \
  X(EVP_md5)                                                               \
  X(EVP_sha256)                                                            \
  X(EVP_aes_128_ccm)                                                       \
  X(EVP_aes_128_gcm)                                                       \
  X(EVP_aes_256_gcm)                                                       \
  X(EVP_CIPHER_get_block_size)                                             \
  X(EVP_CIPHER_CTX_new)                                                    \
  X(EVP_CIPHER_CTX_free)                                                   \
  X(EVP_CIPHER_get_iv_length)                                              \
  X(EVP_CIPHER_get_key_length)                                             \
  X(EVP_CipherFinal_ex)                                                    \
  X(EVP_CipherInit_ex)                                                     \
  X(EVP_CipherUpdate)                                                      \
  X(EVP_DecryptFinal_ex)                                                   \
  X(EVP_DecryptInit_ex)                                                    \
  X(EVP_DecryptUpdate)                                                     \
  X(EVP_EncryptFinal_ex)                                                   \
  X(EVP_EncryptInit_ex)                                                    \
  X(EVP_EncryptUpdate)                                                     \
  X(EVP_CIPHER_CTX_ctrl)                                                   \
  X(SHA1_Init)                                                             \
  X(SHA1_Update)                                                           \
  X(SHA1_Final)                                                            \
  X(SHA256_Init)                                                           \
  X(SHA256_Update)                                                         \
  X(SHA256_Final)                                                          \
  X(MD5_Init)                                                              \
  X(MD5_Update)                                                            \
  X(MD5_Final)                                                             \
  X(CMAC_CTX_new)                                                          \
  X(CMAC_Init)                                                             \
  X(CMAC_Update)                                                           \
  X(CMAC_Final)                                                            \
  X(CMAC_CTX_cleanup)                                                      \
  X(CMAC_CTX_free)                                                         \
  X(HMAC_CTX_new)                                                          \
  X(HMAC_Init_ex)                                                          \
  X(HMAC_Update)                                                           \
  X(HMAC_Final)                                                            \
  X(HMAC_CTX_free)                                                         \
  X(RAND_bytes)                                                            \
  X(OpenSSL_version)                                                       \
  X(OpenSSL_version_num)                                                   \
  X(OPENSSL_init_ssl)                                                      \
  X(OPENSSL_init_crypto)                                                   \
  X(EVP_default_properties_enable_fips)                                    \
  X(EVP_default_properties_is_fips_enabled)                                \
  X(EVP_CIPHER_fetch)                                                      \
  X(EVP_CIPHER_free)                                                       \
  X(ERR_get_error)                                                         \
  X(ERR_error_string_n)                                                    \
  X(RC4_set_key)                                                           \
  X(RC4)

namespace velantra {

// Several entry points (SHA1_*, MD5_*, CMAC_*, HMAC_CTX_*, RC4) are
// deprecated in 3.0 but still exported; the table names them on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

class OpenSSLApiWrapperBase {
 public:
  // An empty path forwards every entry to the linked OpenSSL. Otherwise the
  // library at 'libssl_path' is opened and every entry point resolved from
  // it; a library that does not open or lacks a name ends the process.
  explicit OpenSSLApiWrapperBase(const std::string& libssl_path);
  virtual ~OpenSSLApiWrapperBase();

  OpenSSLApiWrapperBase(const OpenSSLApiWrapperBase&) = delete;
  OpenSSLApiWrapperBase& operator=(const OpenSSLApiWrapperBase&) = delete;

  // One accessor per entry point, with the name of the OpenSSL function it
  // stands for; each is a single indirect call.
#define VELANTRA_OPENSSL_ACCESSOR(name)                            \
  template <typename... Args>                                     \
  decltype(auto) name(Args&&... args) const {                     \
    return name##_(std::forward<Args>(args)...);                  \
  }
  VELANTRA_OPENSSL_ENTRY_POINTS(VELANTRA_OPENSSL_ACCESSOR)
#undef VELANTRA_OPENSSL_ACCESSOR

  // The library's version text (OpenSSL_version(OPENSSL_VERSION)).
  const char* VersionText() const { return OpenSSL_version_(OPENSSL_VERSION); }

  // True when the table forwards to a library opened at run time.
  bool loaded() const { return libssl_handle_ != nullptr; }
  const std::string& libssl_path() const { return libssl_path_; }

 protected:
  // Library initialisation: error strings, ciphers, digests and the
  // default configuration.
  void OpenSSLInitBase();

 private:
  void ResolveEntryPoints();

  const std::string libssl_path_;
  void* libssl_handle_ = nullptr;

#define VELANTRA_OPENSSL_POINTER(name) decltype(&::name) name##_ = nullptr;
  VELANTRA_OPENSSL_ENTRY_POINTS(VELANTRA_OPENSSL_POINTER)
#undef VELANTRA_OPENSSL_POINTER
};

#pragma GCC diagnostic pop

// The ordinary table: AES-GCM, all decryption, SHA-1, SHA-256 and MD5.
// Loaded from flag --libssl_non_fips_path.
class OpenSSLApiWrapper : public OpenSSLApiWrapperBase {
 public:
  // The process-wide table, built on first use and never freed.
  static OpenSSLApiWrapper* Singleton();

  explicit OpenSSLApiWrapper(const std::string& libssl_path);
};

// The FIPS table: AES-CBC while --encryptor_use_fips is set. Loaded from flag
// --libssl_path; a library opened here is switched into FIPS mode, and the
// process ends when no FIPS provider is available.
class FIPSOpenSSLApiWrapper : public OpenSSLApiWrapperBase {
 public:
  static FIPSOpenSSLApiWrapper* Singleton();

  explicit FIPSOpenSSLApiWrapper(const std::string& libssl_path);
};

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_OPENSSL_API_WRAPPER_H_
