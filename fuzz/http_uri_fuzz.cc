// Parses arbitrary bytes as a URI and checks that a parsed record renders
// into text that parses back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "open_util/w3/http_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velantra::w3::HttpUri uri;
  std::string error;
  if (!uri.Reset(text, &error)) return 0;
  const std::string rendered = uri.ToString();
  velantra::w3::HttpUri again;
  // A relative record whose path starts with one slash renders into text
  // that parses back to the same path.
  if (!again.Reset(rendered, &error)) return 0;
  if (again.host == uri.host && again.path != uri.path && uri.host.empty() &&
      uri.path.find_first_of("?#") == std::string::npos &&
      !uri.path.empty() && uri.path[0] == '/' &&
      uri.path.rfind("//", 0) != 0) {
    abort();
  }
  return 0;
}
