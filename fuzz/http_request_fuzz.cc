// Feeds arbitrary bytes, in pieces, to the server-side HTTP reader over a
// socket pair, and checks that what it hands out is consistent.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http_reader_fuzz_util.h"
#include "open_util/net/http_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http_reader_fuzz::SetLimitsOnce();
  if (size < 1 || size > 32768) return 0;
  int fds[2];
  http_reader_fuzz::MakeSocketPair(fds);
  // The first byte picks the piece size, so incremental parsing is covered.
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  velantra::net::HttpConnection conn(fds[1], nullptr, true);
  int64_t handed_out = 0;
  for (size_t off = 0; off < size; off += piece) {
    const size_t n = std::min(piece, size - off);
    if (write(fds[0], data + off, n) != static_cast<ssize_t>(n)) abort();
    for (const auto& rpc : conn.read_state()->HandleEpollIn()) {
      if (rpc->id() != handed_out++) abort();
      const auto& body = rpc->request()->body_zcbuf();
      if (body && body->size() > http_reader_fuzz::kMaxBodyBytes) abort();
    }
    if (conn.terminate_reason() != velantra::net::HttpConnection::TerminateReason::kLive) break;
    if (conn.read_state()->buffered_bytes() > http_reader_fuzz::kMaxBufferedBytes) abort();
  }
  close(fds[0]);
  return 0;
}
