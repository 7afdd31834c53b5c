// The management stand-in checks requests a client under test sends: any
// bytes must give a verdict, never a crash, and a request it passes must be
// the matched operation's method and have no problem.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qa/lib/swaggerConnector/testing/wire_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velantra::qa::swagger::testing::CheckRequest;
  using velantra::qa::swagger::testing::DefaultWireTable;
  using velantra::qa::swagger::testing::WireRequest;
  if (size == 0) return 0;
  static constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  WireRequest req;
  req.method = kMethods[data[0] % 6];
  // Target, then "name: value" lines up to a blank one, then the body.
  size_t nl = in.find('\n');
  req.target = "/ivraservices/api/v1" + std::string(in.substr(0, nl));
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  while (!in.empty()) {
    nl = in.find('\n');
    const std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 1));
  }
  req.body = std::string(in);
  const auto match = CheckRequest(DefaultWireTable(), "/ivraservices/api/v1", req);
  if (match.ok() && match.row->method != req.method) abort();
  return 0;
}
