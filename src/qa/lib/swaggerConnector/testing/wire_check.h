// The check of one request against the wire table: which operation it is,
// and everything about it that the operation's row does not allow.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qa/lib/swaggerConnector/testing/wire_table.h"

namespace velantra::qa::swagger::testing {

struct WireRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct WireMatch {
  const WireRow* row = nullptr;  // nullptr: no operation has this method and path
  std::map<std::string, std::string> path_values;  // decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded, as sent
  std::vector<std::string> problems;  // one line each
  bool ok() const { return row != nullptr && problems.empty(); }
};

// `base_path` is where the operations' paths start ("/ivraservices/api/v1").
WireMatch CheckRequest(const WireTable& table, std::string_view base_path, const WireRequest& req);

// A decimal of `kind` as the client writes it (no sign but "-", no leading
// zeros, in range); a bool is "true" or "false"; any text passes.
bool ParsesAs(WireKind kind, std::string_view text);

}  // namespace velantra::qa::swagger::testing
