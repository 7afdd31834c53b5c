/*
 * Reads the node's numeric id from a JSON file; a failure at any step, from reading to type
 * conversion, returns 0 with an error, so callers must check the error and not the number.
 */
#include "util/utils/node_id.h"

#include <glog/logging.h>
#include <json/json.h>

#include "util/utils/file_util.h"
#include "util/utils/json_record.h"

namespace velantra::utils {

std::pair<int64_t, Err> ReadNodeId(const std::string& node_path) {
  VLOG(2) << "Reading node id from file " << node_path;
  auto [text, err] = ReadFile(node_path);  // maps the path under the node root
  if (err) return {0, err};
  Json::Value value;
  std::string parse_error;
  if (!json_record::ParseJsonText(text, &value, &parse_error)) return {0, Err(parse_error)};
  if (!value.isObject()) return {0, json_record::WrongType("node id file", value, "object")};
  const Json::Value* id = json_record::FindMember(value, "id");
  // An explicit null is treated like a missing key.
  if (id == nullptr || id->isNull()) return {0, Err("Node id not found in config file")};
  int64_t out = 0;
  if (Err read = json_record::Codec<int64_t>::Read(*id, &out, "node id file.id")) return {0, read};
  return {out, {}};
}

}  // namespace velantra::utils
