// A SunRPC call of ProtoRPC's program through the server transport: the
// procedure, the opaque argument and the checksum trailer all come from
// the input. Every call gets exactly one reply and never crashes.
#include <rpc/rpc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "open_util/net/sunrpc_server.h"

namespace {

using namespace velantra;
using namespace velantra::net;

// Builds the transport on the first call and reuses it for every later input; it is never deleted.
// Its request handler answers inline with the request itself, which lets the caller count replies
// as soon as HandleRequest returns.
ServerProtoRpcTransportSunRpc* Transport() {
  static ServerProtoRpcTransportSunRpc* transport = [] {
    auto ed = std::make_shared<thread::EventDriver>(1, "fuzz");
    auto server = std::make_shared<SunRpcServer>(ed, 0, 1, SunRpcServer::Params{});
    auto* t = new ServerProtoRpcTransportSunRpc(server);
    t->RegisterRequestHandler([](std::shared_ptr<ZeroCopyBuffer> request, std::shared_ptr<const TcpConnectionHandle>,
                                 ProtoRpcServer::ResponseCallback respond,
                                 const ProtoRpcServer::RpcFilterInterface*) { respond(request, nullptr); });
    return t;
  }();
  return transport;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  rpc_msg msg{};
  msg.rm_xid = 1;
  msg.rm_direction = CALL;
  msg.rm_call.cb_rpcvers = 2;
  msg.rm_call.cb_prog = kProtoRpcSunRpcProgram;
  msg.rm_call.cb_vers = 1;
  // Procedures 0 to 3 are reached, so a first byte of 6 calls procedure 2.
  msg.rm_call.cb_proc = data[0] % 4;
  msg.rm_call.cb_cred = _null_auth;
  msg.rm_call.cb_verf = _null_auth;
  auto buf = std::make_shared<ZeroCopyBuffer>();
  {
    auto xdr = buf->MakeSerializerXDR();
    xdr_callmsg(xdr.get(), &msg);
  }
  buf->Append(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  auto call = SunRpc::CreatePtr(true, 0);
  // The header was serialized just above from valid fields, so it has to parse whatever the input
  // is; the input's raw bytes only follow it.
  if (!call->request()->Parse(buf)) __builtin_trap();
  int replies = 0;
  // The counter is a local captured by reference, so the reply has to be sent before this function
  // returns.
  call->response()->set_send_func([&replies](const SunRpc::Ptr&) { ++replies; });
  Transport()->HandleRequest(call);
  if (replies != 1) __builtin_trap();
  return 0;
}
