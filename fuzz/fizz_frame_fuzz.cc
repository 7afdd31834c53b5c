// Feeds arbitrary bytes, split at data-chosen points, to the TLS frame
// parser. Every frame it returns must be written back to the same bytes,
// and once it fails it must stay failed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "open_util/net/fizz_transport_utils.h"

using velantra::net::FizzTransportCommon;
using velantra::net::PayloadExtractor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 31;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  PayloadExtractor ex;
  std::string consumed;
  bool failed = false;
  for (size_t off = 0; off < input.size(); off += step) {
    const std::string piece = input.substr(off, step);
    ex.Append(folly::IOBuf::copyBuffer(piece.data(), piece.size()));
    for (;;) {
      auto r = ex.ExtractNextRpc();
      if (failed && !r.error) abort();
      if (r.error) {
        failed = true;
        break;
      }
      if (r.rpc_id == -1) break;
      if (r.rpc_id < 0 || !r.payload || r.payload->size() == 0) abort();
      velantra::ZeroCopyBuffer frame(0);
      frame.Append(FizzTransportCommon::ConstructIOBufForWritingToWire(r.rpc_id, r.payload));
      consumed += frame.ToString();
    }
  }
  if (input.compare(0, consumed.size(), consumed) != 0) abort();
  return 0;
}
