// A source tree of any depth: the first two bytes give the nesting, the rest
// stands at the bottom; deep input must fail the read, never the stack.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qa/lib/swaggerConnector/models/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace m = velantra::qa::swagger::models;
  if (size < 2) return 0;
  int depth = (data[0] | data[1] << 8) % 4096;
  std::string text = R"({"entityHierarchy":)";
  for (int i = 0; i < depth; ++i) text += (i % 2) ? R"({"auxChildren":[)" : R"({"children":[)";
  text.append(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (int i = 0; i < depth; ++i) text += "]}";
  text += "}";
  m::Record r(*m::FindModel("EntityHierarchyWrapper"));
  if (r.FromJson(text)) {
    (void)r.Validate();
    auto once = r.ToJson();
    m::Record back(r.desc());
    if (!once || !back.FromJson(*once) || back.ToJson().value_or("") != *once) __builtin_trap();
  }
  return 0;
}
