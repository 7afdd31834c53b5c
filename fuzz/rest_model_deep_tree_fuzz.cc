// Source trees of any depth: the first two bytes pick the tree (entity
// hierarchy or protection source nodes) and the nesting, the rest stands at
// the bottom; deep input must fail the read, never the stack.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qa/lib/swaggerConnector/models/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace m = velantra::qa::swagger::models;
  if (size < 2) return 0;
  bool nodes = data[0] & 1;
  int depth = ((data[0] >> 1) | data[1] << 7) % 4096;
  const char* open[2] = {R"({"children":[)", R"({"auxChildren":[)"};
  if (nodes) {
    open[0] = R"({"nodes":[)";
    open[1] = R"({"applicationNodes":[)";
  }
  std::string text = nodes ? "" : R"({"entityHierarchy":)";
  for (int i = 0; i < depth; ++i) text += open[i % 2];
  text.append(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (int i = 0; i < depth; ++i) text += "]}";
  if (!nodes) text += "}";
  m::Record r(*m::FindModel(nodes ? "ProtectionSourceNode" : "EntityHierarchyWrapper"));
  if (r.FromJson(text)) {
    (void)r.Validate();
    auto once = r.ToJson();
    m::Record back(r.desc());
    if (!once || !back.FromJson(*once) || back.ToJson().value_or("") != *once) __builtin_trap();
  }
  return 0;
}
