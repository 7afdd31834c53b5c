#pragma once

// The stand-in's parsed request and its answer, shared by the sources of
// its route families.

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "kavix/cloud/connectors/azure/testing/azure_stand_in.h"

namespace velantra::kavix::cloud::azure::testing {

struct AzureStandIn::Request {
  std::string method;
  std::string host;       // lower case, without port
  std::string target;     // as sent
  std::string path;       // decoded, lower case, "//" folded
  std::map<std::string, std::string> query;  // names lower case
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
};

struct AzureStandIn::Response {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;
};

// Helpers of the route families.
namespace wire {

inline std::string LowerText(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline bool ParseObject(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors) && out->isObject();
}

inline std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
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
