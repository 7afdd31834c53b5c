// The node removal's template edit takes a stack's template as it comes:
// it edits or refuses with a reason, never adds a resource, and never
// leaves a stack without a VM.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"
#include "util/base/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First line: the addresses to remove, comma-separated; the rest: the
  // template.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t nl = text.find('\n');
  if (nl == std::string::npos) return 0;
  std::unordered_set<std::string> ips;
  size_t from = 0;
  const std::string first = text.substr(0, nl);
  for (size_t at; (at = first.find(',', from)) != std::string::npos; from = at + 1) {
    ips.insert(first.substr(from, at - from));
  }
  ips.insert(first.substr(from));
  Json::Value in;
  if (!velantra::JsonUtil::ConvertStringToJSON(text.substr(nl + 1), &in)) return 0;
  Json::Value out;
  std::string why;
  const auto type = velantra::kavix::cloud::aws::RemoveNodesOp::EditTemplate(in, ips, &out, &why);
  if (type != velantra::kavix::base::ErrorProto::kNoError) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  const Json::Value& left = out["Resources"];
  if (!left.isObject() || left.empty()) __builtin_trap();
  for (const auto& name : left.getMemberNames()) {
    if (!in["Resources"].isMember(name)) __builtin_trap();
  }
  const Json::Value& join = out["Outputs"]["InstanceId"]["Value"]["Fn::Join"];
  if (!join.isArray() || join.size() != 2 || !join[1].isArray() || join[1].empty()) {
    __builtin_trap();
  }
  return 0;
}
