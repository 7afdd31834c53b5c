// A reply record from the network through the client's reply decoder, with
// an opaque result as ProtoRPC reads it.
#include <rpc/rpc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/sunrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velantra;
  auto call = net::SunRpc::CreatePtr(false, 0);
  auto result = std::make_shared<ZeroCopyBuffer>();
  // Zeroed memory lets xdr_free skip pointers that decoding never filled. The deleter puts in
  // xdr_void first, so that freeing the reply leaves alone the result buffer, which has its own
  // shared_ptr.
  std::shared_ptr<rpc_msg> reply(static_cast<rpc_msg*>(calloc(1, sizeof(rpc_msg))), [](rpc_msg* msg) {
    msg->rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_void);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_replymsg), reinterpret_cast<char*>(msg));
    free(msg);
  });
  // Set before Parse, because the reply decoder calls proc on where when it reaches the results of
  // a successful call.
  reply->rm_reply.rp_acpt.ar_results.where = reinterpret_cast<caddr_t>(result.get());
  reply->rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(+[](XDR* x, void* z) -> bool_t {
    return ZeroCopyBuffer::XDRZeroCopyBuffer(x, static_cast<ZeroCopyBuffer*>(z));
  });
  call->response()->set_header_body(reply);
  if (call->response()->Parse(ZeroCopyBuffer::FromString(std::string(reinterpret_cast<const char*>(data), size)))) {
    // The result is read out of the input, so it can't be longer.
    if (static_cast<size_t>(result->size()) > size) __builtin_trap();
  }
  return 0;
}
