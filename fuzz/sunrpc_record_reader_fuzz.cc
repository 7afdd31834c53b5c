// A byte stream from the network through record-mark reassembly, fed in
// pieces whose sizes come from the input too. Reassembled messages never
// exceed the size limit.
#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/sunrpc_connection.h"
#include "open_util/net/transport_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velantra;
  using namespace velantra::net;
  FLAGS_sunrpc_max_message_size = 1 << 16;
  auto ep = std::make_shared<TcpEndpoint>(Ip6Address("127.0.0.1"), 1);
  SunRpcConnection conn(-1, std::make_shared<TcpConnectionHandle>(0, ep, ep), SunRpcConnection::Params{});
  size_t pos = 0;
  while (pos < size) {
    const size_t piece = 1 + data[pos] % 64;
    ++pos;
    const size_t n = std::min(piece, size - pos);
    conn.read_state()->AppendInput(*ZeroCopyBuffer::FromString(std::string(reinterpret_cast<const char*>(data + pos), n)));
    pos += n;
    while (ZeroCopyBuffer::Ptr m = conn.read_state()->MaybeFetchMessage()) {
      if (m->size() > FLAGS_sunrpc_max_message_size) __builtin_trap();
    }
  }
  conn.set_terminate_reason(SunRpcConnection::TerminateReason::kShuttingDown);
  return 0;
}
