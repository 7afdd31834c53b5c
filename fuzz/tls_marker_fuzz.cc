// Reads arbitrary text as the TLS override marker file; the answers must
// follow the rules whatever the JSON holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "open_util/net/protorpc_over_grpc_util.h"

using velantra::net::TLSOverrideMarker;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TLSOverrideMarker m = TLSOverrideMarker::Parse(text, "fuzz");
  const bool any = m.Enabled(0);
  for (uint16_t port : {1, 80, 20000, 11111, 65535}) {
    // A port can only be on when TLS is on at all.
    if (m.Enabled(port) && !any) abort();
  }
  if (m.state != TLSOverrideMarker::State::kObject && !any) abort();
  return 0;
}
