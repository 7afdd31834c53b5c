// Management replies are outside input: the first byte picks the model, the
// rest is read into it; what reads must write, read back and write the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qa/lib/swaggerConnector/models/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace m = velantra::qa::swagger::models;
  if (size == 0) return 0;
  auto all = m::AllModels();
  const m::ModelDesc& desc = *all[(data[0] | (size > 1 ? data[1] << 8 : 0)) % all.size()];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  m::Record r(desc);
  if (!r.FromJson(text)) return 0;
  (void)r.Validate();
  (void)r.Render();
  auto once = r.ToJson();
  if (!once) __builtin_trap();  // what was read holds no NaN or infinity
  m::Record back(desc);
  if (!back.FromJson(*once)) __builtin_trap();
  auto twice = back.ToJson();
  if (!twice || *twice != *once) __builtin_trap();
  return 0;
}
