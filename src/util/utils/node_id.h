// The node's id, as the node id file holds it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "util/utils/err.h"

namespace velantra::utils {

// Reads the JSON file at `node_path` (under the node root) for its "id";
// "Node id not found in config file" when the key is missing.
std::pair<int64_t, Err> ReadNodeId(const std::string& node_path);

}  // namespace velantra::utils
