// Encryption in the encrypted-buffer format of the AES encryptors, and the
// NTP authentication key helpers.
//
// CBC carries no integrity of its own: AesCbcEncryptAndEncode serves the
// stored forms that need it; anything new uses AesGcmEncrypt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"

namespace velantra::utils {

// [20][EncryptHeader{iv, version 0}][PKCS#7-padded CBC cipher text], in
// URL-safe Base64 with padding. Keys of 16, 24 or 32 bytes.
std::pair<std::string, Err> AesCbcEncryptAndEncode(const std::string& key, const std::string& plain);
// [0][H][EncryptHeader{iv, version 1, tag}][cipher text]; the first
// additional-data string, when given, is authenticated.
std::pair<std::string, Err> AesGcmEncrypt(const std::string& key, const std::string& plain,
                                          const std::vector<std::string>& additional_data = {});
// Either form.
std::pair<std::string, Err> AesDecrypt(const std::string& key, const std::string& cipher,
                                       const std::vector<std::string>& additional_data = {});

std::string UrlSafeBase64Encode(const std::string& bytes);
std::pair<std::string, Err> UrlSafeBase64Decode(const std::string& text);

// The highest free id below 65535; "failed to find free key id" when none.
// Sorts `ids` in place.
std::pair<int32_t, Err> GetFreeNTPKeyID(std::vector<int32_t>& ids);

enum class HashKind { kSha1 };
// Fills `out` with `n` bytes; the system's is getrandom.
using RandomSource = std::function<Err(size_t n, std::string* out)>;
Err SystemRandomBytes(size_t n, std::string* out);
// The digest of 1 MiB from `random`, in lower-case hex.
std::pair<std::string, Err> NewNTPKey(HashKind kind, const RandomSource& random = SystemRandomBytes);

}  // namespace velantra::utils
