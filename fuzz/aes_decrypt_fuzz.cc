// Decrypts arbitrary bytes as an encrypted buffer, split into regions at
// places the input chooses. Must never crash, over-read, or hand out plain
// text for data that does not authenticate.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/aes_encryptor_openssl.h"

namespace {

struct Fixture {
  Fixture() : gcm(std::string(16, 'k')), gcm256(std::string(32, 'k')) {
    FLAGS_minloglevel = 3;
  }
  velantra::AESEncryptorOpenSSLGCM gcm;
  velantra::AESEncryptorOpenSSLGCM gcm256;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  if (size < 1) return 0;
  // First byte: region length (0 means one region) and which check to use.
  const uint8_t control = data[0];
  const char* body = reinterpret_cast<const char*>(data + 1);
  const size_t body_size = size - 1;
  std::vector<iovec> regions;
  const size_t step = control & 0x1f;
  if (step == 0) {
    regions.push_back({const_cast<char*>(body), body_size});
  } else {
    for (size_t off = 0; off < body_size; off += step) {
      regions.push_back({const_cast<char*>(body) + off, std::min(step, body_size - off)});
      if (control & 0x20) regions.push_back({nullptr, 0});
    }
  }
  const auto& enc = (control & 0x40) ? fixture->gcm256 : fixture->gcm;
  velantra::AESEncryptorOpenSSLInterface::DecryptResult result;
  if (control & 0x80) {
    const std::string aad = "fuzz";
    result = enc.Decrypt(regions, &aad);
  } else {
    result = enc.Decrypt(regions, std::nullopt);
  }
  if (result.first == -1) {
    CHECK(result.second == nullptr);
  } else {
    CHECK(result.second != nullptr);
    CHECK_LE(result.second->size(), static_cast<int64_t>(body_size));
  }
  return 0;
}
