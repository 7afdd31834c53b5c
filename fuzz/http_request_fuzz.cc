// Feeds arbitrary bytes to the server-side HTTP reader over a socket pair:
// in pieces, checking that what it hands out is consistent, and, for inputs
// of modest size, whole and one byte at a time, which must be framed alike.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http_reader_fuzz_util.h"
#include "open_util/base/string_util.h"
#include "open_util/net/http_connection.h"

namespace {

using velantra::net::HttpConnection;

// Largest input also fed one byte at a time (each byte is a read).
constexpr size_t kMaxByteAtATimeBytes = 2048;

// Feeds the input in pieces of `piece` bytes and returns how it was framed:
// per request its method, target and body length, then the refusal status.
std::string Frame(const uint8_t* data, size_t size, size_t piece) {
  int fds[2];
  http_reader_fuzz::MakeSocketPair(fds);
  HttpConnection conn(fds[1], nullptr, true);
  std::string framing;
  int64_t handed_out = 0;
  for (size_t off = 0; off < size; off += piece) {
    const size_t n = std::min(piece, size - off);
    if (write(fds[0], data + off, n) != static_cast<ssize_t>(n)) abort();
    for (const auto& rpc : conn.read_state()->HandleEpollIn()) {
      if (rpc->id() != handed_out++) abort();
      const auto& body = rpc->request()->body_zcbuf();
      if (body && body->size() > http_reader_fuzz::kMaxBodyBytes) abort();
      framing += velantra::StringPrintf(
          "%d %s %ld\n", static_cast<int>(rpc->type()), rpc->request()->uri().c_str(),
          static_cast<long>(body ? body->size() : -1));  // NOLINT
    }
    if (conn.terminate_reason() != HttpConnection::TerminateReason::kLive) break;
    if (conn.read_state()->buffered_bytes() > http_reader_fuzz::kMaxBufferedBytes) abort();
  }
  close(fds[0]);
  return framing + std::to_string(conn.read_state()->error_status());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http_reader_fuzz::SetLimitsOnce();
  if (size < 1 || size > 32768) return 0;
  // The first byte picks the piece size, so incremental parsing is covered.
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  const std::string in_pieces = Frame(data, size, piece);
  if (size == 0 || size > kMaxByteAtATimeBytes) return 0;
  // Whatever the read sizes, one verdict: a proxy and this server must not
  // read one byte stream as different requests.
  if (Frame(data, size, size) != Frame(data, size, 1)) abort();
  if (Frame(data, size, size) != in_pieces) abort();
  return 0;
}
