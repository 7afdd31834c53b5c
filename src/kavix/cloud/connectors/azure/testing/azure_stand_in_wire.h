#pragma once

// Helpers shared by the sources of the stand-in's route families.

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"

namespace velantra::kavix::cloud::azure::testing {

// Helpers of the route families.
namespace wire {

inline std::string LowerText(std::string s) {
  return ::velantra::kavix::cloud::testing::LowerText(std::move(s));
}

inline bool ParseObject(const std::string& text, Json::Value* out) {
  return ::velantra::kavix::cloud::testing::ParseJsonObject(text, out);
}

inline std::string Compact(const Json::Value& value) {
  return ::velantra::kavix::cloud::testing::CompactJson(value);
}

// The segments of a path that starts with "/".
inline std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace wire

}  // namespace velantra::kavix::cloud::azure::testing
