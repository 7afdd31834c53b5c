// Feeds arbitrary bytes, in pieces, to the client-side HTTP reader over a
// socket pair, with a few requests outstanding, and checks that responses
// are paired with those requests in order and stay within the limits.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "http_reader_fuzz_util.h"
#include "open_util/net/http_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  http_reader_fuzz::SetLimitsOnce();
  if (size < 2 || size > 32768) return 0;
  int fds[2];
  http_reader_fuzz::MakeSocketPair(fds);
  // The first byte picks the piece size; the bits of the second say which of
  // eight outstanding requests are HEAD requests.
  const size_t piece = 1 + data[0] % 64;
  const uint8_t heads = data[1];
  data += 2;
  size -= 2;
  velantra::net::HttpConnection conn(fds[1], nullptr, false);
  std::vector<velantra::net::HttpRpc::Ptr> sent;
  for (int i = 0; i < 8; ++i) {
    auto rpc = velantra::net::HttpRpc::CreatePtr(false, i);
    rpc->set_type((heads >> i) & 1 ? velantra::net::HttpRpc::kHead
                                   : velantra::net::HttpRpc::kGet);
    conn.read_state()->QueuePendingRequest(rpc);
    sent.push_back(std::move(rpc));
  }
  size_t answered = 0;
  auto check = [&](const std::vector<velantra::net::HttpRpc::Ptr>& got) {
    for (const auto& rpc : got) {
      if (answered >= sent.size() || rpc != sent[answered++]) abort();
      const auto& body = rpc->response()->body_zcbuf();
      if (body && body->size() > http_reader_fuzz::kMaxBodyBytes) abort();
      if (rpc->type() == velantra::net::HttpRpc::kHead && body && body->size() > 0) abort();
    }
  };
  bool closed = false;
  for (size_t off = 0; off <= size; off += piece) {
    if (off == size) {
      // The server ends the connection: a body read until the close ends.
      close(fds[0]);
      closed = true;
    } else {
      const size_t n = std::min(piece, size - off);
      if (write(fds[0], data + off, n) != static_cast<ssize_t>(n)) abort();
    }
    check(conn.read_state()->HandleEpollIn());
    if (conn.terminate_reason() != velantra::net::HttpConnection::TerminateReason::kLive) break;
    if (conn.read_state()->buffered_bytes() > http_reader_fuzz::kMaxBufferedBytes) abort();
  }
  if (!closed) close(fds[0]);
  return 0;
}
