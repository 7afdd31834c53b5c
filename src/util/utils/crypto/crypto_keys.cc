/*
 * Encrypts and decrypts strings with AES and makes NTP keys and key ids. A ciphertext carries its
 * own description: a length prefix, a serialized EncryptHeader with IV, version and, for GCM, the
 * tag, and then the encrypted body. AesDecrypt reads that prefix and header to choose between CBC
 * and GCM, so the encrypting functions and it must agree on the layout. Results come back as a
 * value paired with an Err, and the value is empty when the Err is set.
 */
#include "util/utils/crypto/crypto_keys.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "open_util/base/aes_encryptor.pb.h"
#include "util/misc/base64_escape.h"

namespace velantra::utils {
namespace {

constexpr size_t kMinCipherBytes = 16;
// Also serves as the AES block size in the padding and buffer calculations, as both are 16 bytes.
constexpr int kCbcIvBytes = 16;
constexpr int kGcmIvBytes = 12;
constexpr int kGcmTagBytes = 16;

// Lets the unique_ptr free the OpenSSL context on each early return.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The key length alone selects the variant: 16, 24 or 32 bytes give AES-128, AES-192 or AES-256,
// and other lengths are an error. The returned cipher belongs to OpenSSL and must not be freed.
std::pair<const EVP_CIPHER*, Err> Cipher(size_t key_bytes, bool gcm) {
  switch (key_bytes) {
    case 16: return {gcm ? EVP_aes_128_gcm() : EVP_aes_128_cbc(), {}};
    case 24: return {gcm ? EVP_aes_192_gcm() : EVP_aes_192_cbc(), {}};
    case 32: return {gcm ? EVP_aes_256_gcm() : EVP_aes_256_cbc(), {}};
    default: return {nullptr, Err("crypto/aes: invalid key size " + std::to_string(key_bytes))};
  }
}

// Takes the oldest entry off OpenSSL's error queue for this thread, so it should be called right
// after the failed call.
Err OpenSslErr(const char* what) {
  const unsigned long code = ERR_get_error();
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Err(std::string(what) + ": " + buf);
}

Err RandomBytes(size_t n, std::string* out) {
  out->resize(n);
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, notably on large requests such as the 1 MiB
  // of NewNTPKey, and may be interrupted by a signal. The loop continues at the offset reached
  // until n bytes are filled.
  while (got < n) {
    const ssize_t r = getrandom(out->data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Err(std::string("getrandom: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(r);
  }
  return {};
}

// OpenSSL works on unsigned char, so these give a view of a string's bytes without copying. The
// pointer is valid only until the string is resized or destroyed.
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::pair<std::string, Err> CbcEncrypt(const std::string& key, const std::string& plain) {
  auto [cipher, err] = Cipher(key.size(), false);
  if (err) return {"", err};
  EncryptHeader header;
  std::string iv;
  if (Err e = RandomBytes(kCbcIvBytes, &iv)) return {"", e};
  header.set_iv(iv);
  header.set_version(0);
  const std::string head = header.SerializeAsString();
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, U(key), U(iv)) != 1) {
    return {"", OpenSslErr("EVP_EncryptInit_ex")};
  }
  // Padding adds 1 to 16 bytes, so one extra block is enough. For 20 bytes of plaintext the buffer
  // has 36; the update writes 16, the final call another 16, and the resize leaves 32.
  std::string body(plain.size() + kCbcIvBytes, '\0');
  int n = 0, tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), U(body), &n, U(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), U(body) + n, &tail) != 1) {
    return {"", OpenSslErr("AES-CBC")};
  }
  body.resize(static_cast<size_t>(n + tail));
  // CBC layout: one byte of header length, header, body. The length must be non-zero, because a
  // leading zero byte marks the two-byte prefix used by GCM.
  return {std::string(1, static_cast<char>(head.size())) + head + body, {}};
}

}  // namespace

std::string UrlSafeBase64Encode(const std::string& bytes) {
  std::string out;
  googleapis::strings::WebSafeBase64Escape(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<int>(bytes.size()), &out, true);
  return out;
}

std::pair<std::string, Err> UrlSafeBase64Decode(const std::string& text) {
  std::string out;
  if (!googleapis::strings::WebSafeBase64Unescape(text.data(), static_cast<int>(text.size()), &out)) {
    return {"", Err("illegal URL-safe base64 data")};
  }
  return {out, {}};
}

std::pair<std::string, Err> AesCbcEncryptAndEncode(const std::string& key, const std::string& plain) {
  auto [buffer, err] = CbcEncrypt(key, plain);
  if (err) return {"", err};
  return {UrlSafeBase64Encode(buffer), {}};
}

std::pair<std::string, Err> AesGcmEncrypt(const std::string& key, const std::string& plain,
                                          const std::vector<std::string>& additional_data) {
  auto [cipher, err] = Cipher(key.size(), true);
  if (err) return {"", err};
  std::string iv;
  if (Err e = RandomBytes(kGcmIvBytes, &iv)) return {"", e};
  Ctx ctx(EVP_CIPHER_CTX_new());
  // The order matters: the cipher is chosen first, then the IV length is set, and only then are
  // key and IV loaded, since the IV is read with the length in force at that moment.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmIvBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(iv)) != 1) {
    return {"", OpenSslErr("EVP_EncryptInit_ex")};
  }
  int n = 0;
  // A null output buffer tells OpenSSL that this input is authenticated but not encrypted. It is
  // not stored in the result, so the reader must supply the same data again. The count left in n
  // is overwritten by the next update.
  if (!additional_data.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, U(additional_data[0]),
                        static_cast<int>(additional_data[0].size())) != 1) {
    return {"", OpenSslErr("AES-GCM")};
  }
  // GCM works as a stream without padding, so the body is exactly as long as the plaintext.
  std::string body(plain.size(), '\0');
  int tail = 0;
  std::string tag(kGcmTagBytes, '\0');
  if (EVP_EncryptUpdate(ctx.get(), U(body), &n, U(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), U(body) + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, U(tag)) != 1) {
    return {"", OpenSslErr("AES-GCM")};
  }
  // The header is built last because it contains the tag, which exists only after the final call.
  EncryptHeader header;
  header.set_iv(iv);
  header.set_version(1);
  header.set_tag(tag);
  const std::string head = header.SerializeAsString();
  // GCM layout: a zero byte, one byte of header length, header, body.
  return {std::string(1, '\0') + static_cast<char>(head.size()) + head + body, {}};
}

std::pair<std::string, Err> AesDecrypt(const std::string& key, const std::string& text,
                                       const std::vector<std::string>& additional_data) {
  if (text.empty()) return {"", Err("Trying to decrypt empty string")};
  // Besides refusing short input, this guarantees that text[1] can be read below.
  if (text.size() < kMinCipherBytes) {
    return {"", Err("Encrypted text is text too short: " + std::to_string(text.size()) +
                    ". Expected minimum " + std::to_string(kMinCipherBytes) + ".")};
  }
  size_t start = 1;
  size_t head_len = static_cast<uint8_t>(text[0]);
  // A first byte of 0 means the length is in the second byte and the header starts at offset 2;
  // otherwise the first byte is the length itself.
  if (head_len == 0) {
    head_len = static_cast<uint8_t>(text[1]);
    start = 2;
  }
  if (head_len == 0) return {"", Err("Invalid encryption header")};
  // Equality is allowed and leaves an empty body. GCM accepts that as an empty plaintext, whereas
  // CBC rejects it below, as its padding takes at least one block.
  if (start + head_len > text.size()) return {"", Err("Invalid encryption header")};
  EncryptHeader header;
  if (!header.ParseFromArray(text.data() + start, static_cast<int>(head_len))) {
    return {"", Err("failed to parse the encryption header")};
  }
  if (header.version() > 1) return {"", Err("Unsupported encrypt version")};
  const bool gcm = header.version() == 1;
  const std::string body = text.substr(start + head_len);
  // The CBC form has a one-byte prefix only.
  if (!gcm && start != 1) return {"", Err("Invalid encryption header")};
  if (!gcm && !additional_data.empty()) return {"", Err("Additional data not supported in CBC mode.")};
  auto [cipher, err] = Cipher(key.size(), gcm);
  if (err) return {"", err};
  const std::string& iv = header.iv();
  // OpenSSL reads the IV through a bare pointer with the expected length, so a shorter one from
  // the header would be read past its end.
  if (iv.size() != static_cast<size_t>(gcm ? kGcmIvBytes : kCbcIvBytes)) return {"", Err("Invalid IV data.")};
  if (gcm && header.tag().size() != kGcmTagBytes) return {"", Err("Invalid Tag data.")};

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return {"", OpenSslErr("EVP_CIPHER_CTX_new")};
  std::string plain(body.size() + kCbcIvBytes, '\0');
  int n = 0, tail = 0;
  if (gcm) {
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmIvBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(iv)) != 1) {
      return {"", OpenSslErr("EVP_DecryptInit_ex")};
    }
    if (!additional_data.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, U(additional_data[0]),
                          static_cast<int>(additional_data[0].size())) != 1) {
      return {"", OpenSslErr("AES-GCM")};
    }
    std::string tag = header.tag();
    // The tag must be set before the final call, which is where it is compared.
    if (EVP_DecryptUpdate(ctx.get(), U(plain), &n, U(body), static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, U(tag)) != 1) {
      return {"", OpenSslErr("AES-GCM")};
    }
    // Fails if the key, IV, body, tag or additional data differ from those used to encrypt. The
    // plaintext is returned only after this check has passed.
    if (EVP_DecryptFinal_ex(ctx.get(), U(plain) + n, &tail) != 1) {
      return {"", Err("cipher: message authentication failed")};
    }
    plain.resize(static_cast<size_t>(n + tail));
    return {plain, {}};
  }
  if (body.empty() || body.size() % kCbcIvBytes != 0) return {"", Err("Invalid block bytes to unpad.")};
  if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, U(key), U(iv)) != 1) {
    return {"", OpenSslErr("EVP_DecryptInit_ex")};
  }
  // With OpenSSL's own unpadding off, the padding bytes remain in the output and are checked and
  // removed below.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  if (EVP_DecryptUpdate(ctx.get(), U(plain), &n, U(body), static_cast<int>(body.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), U(plain) + n, &tail) != 1) {
    return {"", OpenSslErr("AES-CBC")};
  }
  plain.resize(static_cast<size_t>(n + tail));
  const uint8_t pad = plain.empty() ? 0 : static_cast<uint8_t>(plain.back());
  // The last byte gives the padding length, from 1 to 16, and that many bytes at the end must hold
  // the same value. If it is 4, the last four bytes must be 4 and are cut off.
  if (pad == 0 || pad > kCbcIvBytes || pad > plain.size() ||
      !std::all_of(plain.end() - pad, plain.end(), [pad](char c) { return uint8_t(c) == pad; })) {
    return {"", Err("Invalid block bytes to unpad.")};
  }
  plain.resize(plain.size() - pad);
  return {plain, {}};
}

// Returns a free id, searching down from 65534, and leaves the caller's vector sorted. With {10,
// 65533, 65534} the two highest ids lower the candidate to 65532, and 10 is below that, so 65532
// is returned. An empty vector gives 65534, and a candidate that has dropped to 0 is an error.
std::pair<int32_t, Err> GetFreeNTPKeyID(std::vector<int32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  int32_t candidate = 65534;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    if (*it < candidate) return {candidate, {}};
    --candidate;
  }
  if (candidate > 0) return {candidate, {}};
  return {0, Err("failed to find free key id")};
}

// Has the signature that NewNTPKey calls its source with, so it can be passed there.
Err SystemRandomBytes(size_t n, std::string* out) { return RandomBytes(n, out); }

std::pair<std::string, Err> NewNTPKey(HashKind, const RandomSource& source) {
  constexpr size_t kRandomBytes = 1 << 20;
  std::string random;
  if (Err err = source(kRandomBytes, &random)) return {"", err};
  // The source comes from the caller, so its length is checked before hashing.
  if (random.size() != kRandomBytes) return {"", Err("random source gave a short read")};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(random.data(), random.size(), md, &len, EVP_sha1(), nullptr) != 1) {
    return {"", OpenSslErr("SHA-1")};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Writes the high half of each byte first; the 20 bytes of a SHA-1 digest become 40 lower-case
  // hex digits.
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return {out, {}};
}

}  // namespace velantra::utils
