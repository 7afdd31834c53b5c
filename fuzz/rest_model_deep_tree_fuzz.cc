// Source trees of any depth: the first two bytes pick the tree (entity
// hierarchy, protection source nodes, or a job-runs report element whose
// copy task's archival target holds unknown keys nested that deep) and the
// nesting, the rest stands at the bottom; deep input must fail the read,
// never the stack.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qa/lib/swaggerConnector/models/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace m = velantra::qa::swagger::models;
  if (size < 2) return 0;
  bool nodes = data[0] & 1;
  bool report = (data[0] & 3) == 3;
  int depth = ((data[0] >> 1) | data[1] << 7) % 4096;
  const char* open[2] = {R"({"children":[)", R"({"auxChildren":[)"};
  std::string text = R"({"entityHierarchy":)";
  const char* close = "}";
  const char* model = "EntityHierarchyWrapper";
  if (report) {
    open[0] = R"({"a":[)";
    open[1] = R"({"b":[)";
    text = R"({"snapshotsInfo":[{"copyTasks":[{"snapshotTarget":{"archivalTarget":)";
    close = "}}]}]}";
    model = "ProtectionSourcesJobRunsReportElement";
  } else if (nodes) {
    open[0] = R"({"nodes":[)";
    open[1] = R"({"applicationNodes":[)";
    text.clear();
    close = "";
    model = "ProtectionSourceNode";
  }
  for (int i = 0; i < depth; ++i) text += open[i % 2];
  text.append(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (int i = 0; i < depth; ++i) text += "]}";
  text += close;
  m::Record r(*m::FindModel(model));
  if (r.FromJson(text)) {
    (void)r.Validate();
    auto once = r.ToJson();
    m::Record back(r.desc());
    if (!once || !back.FromJson(*once) || back.ToJson().value_or("") != *once) __builtin_trap();
  }
  return 0;
}
