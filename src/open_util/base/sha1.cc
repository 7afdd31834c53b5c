/*
 * Holds the single-stream SHA-1 built on OpenSSL, the factory that picks an implementation by
 * stream count and processor, and the hex conversions. Callers accumulate data any number of times
 * and then fetch the digest, which also readies the object for the next message. A failed OpenSSL
 * call or malformed hex input ends the process through CHECK.
 */
#include "open_util/base/sha1.h"

#include <cstring>

#include <glog/logging.h>

#include "open_util/base/machine_info.h"
#include "open_util/base/openssl_api_wrapper.h"
#include "open_util/base/sha1_multi_buf.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra {

namespace {

// One stream through OpenSSL's SHA-1; no copies, every iovec goes straight
// to SHA1_Update.
class Sha1SingleBuf : public Sha1 {
 public:
  Sha1SingleBuf() : openssl_wrapper_(OpenSSLApiWrapper::Singleton()) {
    CHECK(openssl_wrapper_->SHA1_Init(&sha_ctx_));
  }

  void Accumulate(const std::vector<std::vector<iovec>>& input) override {
    CHECK_EQ(input.size(), 1ULL);
    for (const iovec& iov : input[0]) {
      CHECK(openssl_wrapper_->SHA1_Update(&sha_ctx_, iov.iov_base, iov.iov_len));
    }
  }

  void Accumulate(const void* const* data, const int64_t* len) override {
    // A negative length would turn into a huge size_t in SHA1_Update and read far past the buffer.
    CHECK_GE(len[0], 0);
    CHECK(openssl_wrapper_->SHA1_Update(&sha_ctx_, data[0], len[0]));
  }

  void Reset() override { CHECK(openssl_wrapper_->SHA1_Init(&sha_ctx_)); }

  void FetchChecksum(void* ptr) override {
    CHECK(openssl_wrapper_->SHA1_Final(static_cast<unsigned char*>(ptr),
                                       &sha_ctx_));
    // SHA1_Final leaves the context finished, so it is initialised again for the next message.
    CHECK(openssl_wrapper_->SHA1_Init(&sha_ctx_));
  }

  std::vector<std::string> FetchChecksum() override {
    std::vector<std::string> result(1, std::string(kDigestBytes, '\0'));
    FetchChecksum(result[0].data());
    return result;
  }

 private:
  SHA_CTX sha_ctx_;
  const OpenSSLApiWrapper* const openssl_wrapper_;
};

}  // namespace

std::shared_ptr<Sha1> Sha1::CreatePtr(uint32_t num_streams) {
  switch (num_streams) {
    case 1:
      return std::make_shared<Sha1SingleBuf>();
    case 4:
      return MachineInfo::HasCPUFlag(MachineInfo::kAVX)
                 ? sha1_multi_buf_avx::CreateSha1MultiBufAVX()
                 : sha1_multi_buf_sse2::CreateSha1MultiBufSSE2();
    case 8:
      if (MachineInfo::HasCPUFlag(MachineInfo::kAVX2)) {
        // Unlike the 4-stream case there is no fallback, so callers asking for 8 must be ready for
        // null.
        return sha1_multi_buf_avx2::CreateSha1MultiBufAVX2();
      }
      return nullptr;
    default:
      return nullptr;
  }
}

// The result may exceed the request: 5 streams give 8 with AVX2, and 3 give 4 with AVX, leaving
// some lanes without data. Two streams use 4 lanes only with AVX; with just SSSE3 they get 1.
int Sha1::NumIdealStreams(int32_t num_streams) {
  if (num_streams > 4 && MachineInfo::HasCPUFlag(MachineInfo::kAVX2)) return 8;
  if (num_streams > 1 && MachineInfo::HasCPUFlag(MachineInfo::kAVX)) return 4;
  if (num_streams > 2 && MachineInfo::HasCPUFlag(MachineInfo::kSSSE3)) return 4;
  return 1;
}

char Sha1::ConvertToHex(uint8_t value) {
  // 87 is 'a' - 10, so 10 gives 97, 'a'. Values above 15 would give characters that are not hex
  // digits.
  return value <= 9 ? static_cast<char>('0' + value)
                    : static_cast<char>(value + 87);
}

uint8_t Sha1::ConvertFromHex(char c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Compared unsigned, so bytes of 128 and above fail the upper bound.
  const unsigned char hex_char = static_cast<unsigned char>(c);
  CHECK('0' <= hex_char);
  CHECK(hex_char <= '9');
  return hex_char - '0';
}

std::string Sha1::ToAscii(const void* digest) {
  const uint8_t* bytes = static_cast<const uint8_t*>(digest);
  std::string ascii(2 * kDigestBytes, '\0');
  for (int i = 0; i < kDigestBytes; ++i) {
    // High half first: byte 0xa7 becomes 'a' then '7'. ToRaw reverses this as 16 * 10 + 7 = 167.
    ascii[2 * i] = ConvertToHex(bytes[i] >> 4);
    ascii[2 * i + 1] = ConvertToHex(bytes[i] & 0xf);
  }
  return ascii;
}

void Sha1::ToRaw(const char* ascii, void* raw) {
  uint8_t* out = static_cast<uint8_t*>(raw);
  for (int i = 0; i < kDigestBytes; ++i) {
    out[i] = 16 * ConvertFromHex(ascii[2 * i]) + ConvertFromHex(ascii[2 * i + 1]);
  }
}

void Sha1::ToRaw(const std::string& ascii, void* raw) {
  // The pointer form reads exactly 40 characters; refuse anything shorter
  // or longer instead of reading past the string.
  CHECK_EQ(ascii.size(), 2U * kDigestBytes);
  ToRaw(ascii.data(), raw);
}

std::string Sha1::ToRaw(const std::string& ascii) {
  std::string raw(kDigestBytes, '\0');
  ToRaw(ascii, raw.data());
  return raw;
}

std::string Sha1::ComputeChecksum(const void* data, uint64_t len) {
  std::shared_ptr<Sha1> sha1 = CreatePtr(1);
  const void* ptrs[1] = {data};
  // A length above the int64_t maximum turns negative here and is stopped by the check in
  // Accumulate.
  const int64_t lens[1] = {static_cast<int64_t>(len)};
  sha1->Accumulate(ptrs, lens);
  return sha1->FetchChecksum()[0];
}

}  // namespace velantra
