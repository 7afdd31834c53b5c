// A call message from the network through the server's call decoder.
#include <cstdint>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/sunrpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velantra;
  auto call = net::SunRpc::CreatePtr(true, 0);
  if (call->request()->Parse(ZeroCopyBuffer::FromString(std::string(reinterpret_cast<const char*>(data), size)))) {
    // What the server reads of a decoded call.
    const rpc_msg* msg = call->request()->call_header();
    volatile uint32_t sink = msg->rm_xid + msg->rm_call.cb_prog + msg->rm_call.cb_cred.oa_flavor;
    (void)sink;
    if (call->request()->header_size() > size) __builtin_trap();
  }
  return 0;
}
