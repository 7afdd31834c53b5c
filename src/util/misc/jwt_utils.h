#pragma once

#include <string>

#include <gflags/gflags_declare.h>
#include <openssl/evp.h>

DECLARE_string(jwt_private_key_pass_phrase);

namespace googleapis::client {

// RS256 signatures of JSON Web Tokens under a PEM private key. Encrypted
// keys are opened with --jwt_private_key_pass_phrase.
class JwtUtils {
 public:
  // Whether `pem` holds a private key that can be read.
  static bool IsValidPrivateKey(const std::string& pem);

  // The key read from `pem`, owned by the caller (free with EVP_PKEY_free);
  // null, with the OpenSSL error logged, when it cannot be read.
  static EVP_PKEY* LoadPkeyFromData(const std::string& pem);

  // The raw signature of `data` (SHA-256 with the key's signature scheme;
  // RSASSA-PKCS1-v1_5 for RSA). Empty, with an error logged, when the key
  // cannot be read or the signature fails. Keys once read are kept (a few,
  // by a digest of the key text and the pass phrase), so passing the same
  // PEM at every call costs one read.
  static std::string ComputeSignature(std::string data, std::string pem);
};

}  // namespace googleapis::client
