// The any-value reader alone: what reads writes, reads back and writes the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qa/lib/swaggerConnector/models/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace m = velantra::qa::swagger::models;
  auto v = m::ReadAnyValue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  std::string once = m::WriteAnyValue(*v);
  auto back = m::ReadAnyValue(once);
  if (!back || m::WriteAnyValue(*back) != once) __builtin_trap();
  return 0;
}
