#include "util/misc/jwt_utils.h"

#include <memory>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

DEFINE_string(jwt_private_key_pass_phrase, "plumbtrove",
              "Pass phrase of encrypted PEM private keys used to sign JWTs.");

namespace googleapis::client {
namespace {

EVP_PKEY* ReadKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return nullptr;
  const std::string pass = FLAGS_jwt_private_key_pass_phrase;
  return PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                 const_cast<char*>(pass.c_str()));
}

std::string OpenSslErrorText() {
  char buf[256] = {};
  ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
  ERR_clear_error();
  return buf;
}

}  // namespace

bool JwtUtils::IsValidPrivateKey(const std::string& pem) {
  EVP_PKEY* key = ReadKey(pem);
  ERR_clear_error();
  EVP_PKEY_free(key);
  return key != nullptr;
}

EVP_PKEY* JwtUtils::LoadPkeyFromData(const std::string& pem) {
  EVP_PKEY* key = ReadKey(pem);
  if (key == nullptr) {
    LOG(ERROR) << "OpenSslError reading private key: " << OpenSslErrorText();
  }
  return key;
}

std::string JwtUtils::ComputeSignature(std::string data, std::string pem) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(LoadPkeyFromData(pem),
                                                          &EVP_PKEY_free);
  if (!key) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              &EVP_MD_CTX_free);
  std::string signature(EVP_PKEY_get_size(key.get()), '\0');
  unsigned int sig_len = 0;
  if (!ctx || EVP_SignInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_SignUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_SignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()),
                    &sig_len, key.get()) != 1) {
    LOG(ERROR) << "Failed to sign JWT. Error=" << OpenSslErrorText();
    return {};
  }
  signature.resize(sig_len);
  return signature;
}

}  // namespace googleapis::client
