/*
 * Signs data with SHA-256 under a PEM private key. ComputeSignature takes its key from CachedKey,
 * which looks it up by CacheDigest and, on a miss, reads it through LoadPkeyFromData and ReadKey.
 * The cache is shared between threads under a mutex. Its keys are reference counted, so a signer
 * can go on using one that has meanwhile left the map.
 */
#include "util/misc/jwt_utils.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

DEFINE_string(jwt_private_key_pass_phrase, "plumbtrove",
              "Pass phrase of encrypted PEM private keys used to sign JWTs.");

namespace googleapis::client {
namespace {

EVP_PKEY* ReadKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return nullptr;
  const std::string pass = FLAGS_jwt_private_key_pass_phrase;
  // With no callback given, OpenSSL takes the last argument as a NUL-terminated pass phrase; a PEM
  // that is not encrypted does not need it.
  return PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                 const_cast<char*>(pass.c_str()));
}

std::string OpenSslErrorText() {
  char buf[256] = {};
  // This takes the oldest queued error. The clear that follows drops the rest, which would
  // otherwise turn up in the message of a later, unrelated failure.
  ERR_error_string_n(ERR_get_error(), buf, sizeof(buf));
  ERR_clear_error();
  return buf;
}

using KeyPtr = std::shared_ptr<EVP_PKEY>;

// Reading a PEM key costs more than signing with it, and callers sign with
// the same few keys again and again: keys once read are kept, looked up by
// a digest of the key text and the pass phrase (no copy of either is kept).
// Keys that fail to read are not kept, so each attempt logs its error.
constexpr size_t kMaxCachedKeys = 16;

std::string CacheDigest(const std::string& pem, const std::string& pass) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              &EVP_MD_CTX_free);
  unsigned char out[SHA256_DIGEST_LENGTH];
  unsigned int len = 0;
  // The length goes in first to keep the two texts apart: without it, pass "ab" with PEM "c" and
  // pass "a" with PEM "bc" would hash the same bytes.
  const uint64_t pass_size = pass.size();
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), &pass_size, sizeof(pass_size)) != 1 ||
      EVP_DigestUpdate(ctx.get(), pass.data(), pass.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), pem.data(), pem.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
    // An empty digest tells CachedKey to read the key without using the cache.
    return {};
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

KeyPtr CachedKey(const std::string& pem) {
  static std::mutex mu;
  // The map is never destroyed, so a thread still signing while the process exits does not meet a
  // dead object.
  static std::map<std::string, KeyPtr>* cache = new std::map<std::string, KeyPtr>;
  const std::string digest = CacheDigest(pem, FLAGS_jwt_private_key_pass_phrase);
  if (!digest.empty()) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache->find(digest);
    if (it != cache->end()) return it->second;
  }
  // The slow read runs outside the lock. Two threads that miss together may both read the key;
  // emplace leaves an existing entry alone, and each thread returns the key it read.
  KeyPtr key(JwtUtils::LoadPkeyFromData(pem), &EVP_PKEY_free);
  if (!key || digest.empty()) return key;
  std::lock_guard<std::mutex> lock(mu);
  // A 17th distinct key empties the whole map before it is added.
  if (cache->size() >= kMaxCachedKeys) cache->clear();
  cache->emplace(digest, key);
  return key;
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
  const KeyPtr key = CachedKey(pem);
  if (!key) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                              &EVP_MD_CTX_free);
  // The key size is only an upper bound for the signature, hence the resize to sig_len once
  // signing is done.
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
