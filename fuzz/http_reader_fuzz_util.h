// Shared set-up of the HTTP reader fuzz targets: small limits, so the size
// checks are reached quickly, and the bound on what a reader may buffer.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>

DECLARE_int32(http_connection_max_header_block_bytes);
DECLARE_int64(http_connection_max_body_bytes);

namespace http_reader_fuzz {

inline constexpr int32_t kMaxHeaderBlockBytes = 4096;
inline constexpr int64_t kMaxBodyBytes = 8192;
// The most a reader may hold: a header block and a body, plus a small margin.
inline constexpr size_t kMaxBufferedBytes = kMaxHeaderBlockBytes + kMaxBodyBytes + 64 + 4;

inline void SetLimitsOnce() {
  static const bool init = [] {
    FLAGS_minloglevel = 3;
    FLAGS_http_connection_max_header_block_bytes = kMaxHeaderBlockBytes;
    FLAGS_http_connection_max_body_bytes = kMaxBodyBytes;
    return true;
  }();
  (void)init;
}

// A non-blocking stream pair: fds[0] writes the input, fds[1] is read.
inline void MakeSocketPair(int fds[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) abort();
}

}  // namespace http_reader_fuzz
