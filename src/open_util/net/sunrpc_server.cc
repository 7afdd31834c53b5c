#include "open_util/net/sunrpc_server.h"

#include <glog/logging.h>

namespace velantra::net {

namespace {

ZeroCopyBuffer::Ptr EncodeReply(rpc_msg* reply) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  std::shared_ptr<XDR> xdr = buf->MakeSerializerXDR();
  CHECK(xdr_replymsg(xdr.get(), reply));
  return buf;
}

}  // namespace

ZeroCopyBuffer::Ptr SunRpcServer::EncodeDeniedRpcMismatch(uint32_t xid) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_DENIED;
  reply.rm_reply.rp_rjct.rj_stat = RPC_MISMATCH;
  reply.rm_reply.rp_rjct.rj_vers.low = RPC_MSG_VERSION;
  reply.rm_reply.rp_rjct.rj_vers.high = RPC_MSG_VERSION;
  return EncodeReply(&reply);
}

ZeroCopyBuffer::Ptr SunRpcServer::EncodeDeniedAuthError(uint32_t xid, auth_stat why) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_DENIED;
  reply.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
  reply.rm_reply.rp_rjct.rj_why = why;
  return EncodeReply(&reply);
}

ZeroCopyBuffer::Ptr SunRpcServer::EncodeAccepted(uint32_t xid, accept_stat stat, uint32_t low,
                                                 uint32_t high) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_ACCEPTED;
  reply.rm_reply.rp_acpt.ar_verf = _null_auth;
  reply.rm_reply.rp_acpt.ar_stat = stat;
  if (stat == SUCCESS) {
    reply.rm_reply.rp_acpt.ar_results.where = nullptr;
    reply.rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_void);
  } else if (stat == PROG_MISMATCH) {
    reply.rm_reply.rp_acpt.ar_vers.low = low;
    reply.rm_reply.rp_acpt.ar_vers.high = high;
  }
  return EncodeReply(&reply);
}

}  // namespace velantra::net
