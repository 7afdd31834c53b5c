// Duration texts of the flags.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/utils/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = velantra::utils::ParseDuration(text);
  // Text may parse or be refused; the one rule enforced is that empty text gives no duration.
  if (d && text.empty()) __builtin_trap();
  return 0;
}
