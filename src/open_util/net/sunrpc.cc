/*
 * Moves one call through its stages: Parse decodes a received message into a header record, Send
 * passes the call to the installed hook, and the destroyers release what the XDR decoders
 * allocated. Request and Response hold a bare pointer to the owning SunRpc and get a shared one
 * from it when they send, so a call has to live in a shared_ptr, which CreatePtr ensures. Each
 * Send uses up its hook, so a second Send needs a new hook first.
 */
#include "open_util/net/sunrpc.h"

#include <glog/logging.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "open_util/base/monotonic_time.h"

namespace velantra::net {

void CallMsgDestroyer::operator()(rpc_msg* msg) const {
  if (!msg) return;
  xdr_free(reinterpret_cast<xdrproc_t>(xdr_callmsg), reinterpret_cast<char*>(msg));
  free(msg);
}

void AuthUnixParmsDestroyer::operator()(authunix_parms* parms) const {
  if (!parms) return;
  // Only x_op is set: freeing walks the record and does not touch a stream.
  XDR xdr;
  xdr.x_op = XDR_FREE;
  XdrAuthUnixParms(&xdr, parms);
  free(parms);
}

bool XdrAuthUnixParms(XDR* xdrs, authunix_parms* parms) {
  // Allocated once and not destroyed, so calls made during static destruction still find a live
  // mutex.
  static std::mutex* const mu = new std::mutex;
  std::lock_guard<std::mutex> lock(*mu);
  return xdr_authunix_parms(xdrs, parms);
}

SunRpc::SunRpc(bool is_server, int64_t id)
    : is_server_(is_server),
      sunrpc_id(id),
      request_(std::make_shared<Request>(this)),
      response_(std::make_shared<Response>(this)),
      destructor_action_(std::make_shared<ScopedRunner>()) {}

SunRpc::~SunRpc() {
  trace_func = nullptr;
  // This drops the call's own hold on the action; if someone else still holds destructor_action(),
  // it runs later, when that holder lets go.
  destructor_action_.reset();
  connection_handle.reset();
  response_.reset();
  request_.reset();
}

SunRpc::Ptr SunRpc::CreatePtr(bool is_server, int64_t sunrpc_id) {
  return Ptr(new SunRpc(is_server, sunrpc_id));
}

void SunRpc::Request::Send(std::function<void()> done, int timeout_msecs) {
  CHECK(send_func_);
  if (timeout_msecs > 0) {
    // Widened before multiplying, since in 32 bits a timeout above 2147483 ms would overflow.
    deadline_usecs = MonotonicTime::NowUsecs() + static_cast<int64_t>(timeout_msecs) * 1000;
  }
  SendFunc func = std::move(send_func_);
  send_func_ = nullptr;
  func(owner_->shared_from_this(), std::move(done));
}

namespace {

// The first `n` big-endian words of the buffer, false when it is shorter.
bool PeekWords(const ZeroCopyBuffer& buf, uint32_t* words, int n) {
  if (buf.size() < 4 * n) return false;
  // Room for six words, so n must not exceed 6.
  unsigned char bytes[24];
  buf.CopyToBuffer(reinterpret_cast<char*>(bytes), 0, 4 * n);
  for (int i = 0; i < n; ++i) {
    words[i] = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) |
               (uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
  }
  return true;
}

}  // namespace

bool SunRpc::Request::Parse(ZeroCopyBuffer::PtrConst buf) {
  CHECK(owner_->is_server_);
  header_body_zcbuf_ = std::move(buf);
  auth_unix_parms_.reset();
  call_header_.reset(static_cast<rpc_msg*>(calloc(1, sizeof(rpc_msg))), CallMsgDestroyer());
  // The library decoder refuses other RPC versions outright; keep the
  // header words instead so that the caller gets an RPC_MISMATCH answer.
  uint32_t words[6];
  if (PeekWords(*header_body_zcbuf_, words, 6) && words[1] == CALL && words[2] != RPC_MSG_VERSION) {
    rpc_msg* msg = call_header_.get();
    msg->rm_xid = words[0];
    msg->rm_direction = CALL;
    msg->rm_call.cb_rpcvers = words[2];
    msg->rm_call.cb_prog = words[3];
    msg->rm_call.cb_vers = words[4];
    msg->rm_call.cb_proc = words[5];
    msg->rm_call.cb_cred.oa_flavor = AUTH_NONE;
    msg->rm_call.cb_verf.oa_flavor = AUTH_NONE;
    header_size_ = 24;
    return true;
  }
  std::shared_ptr<XDR> xdr = header_body_zcbuf_->MakeParserXDR();
  if (!xdr_callmsg(xdr.get(), call_header_.get())) return false;
  // The position after the header is where the procedure's arguments begin.
  header_size_ = xdr_getpos(xdr.get());
  const opaque_auth& cred = call_header_->rm_call.cb_cred;
  if (cred.oa_flavor != AUTH_UNIX) return true;
  auth_unix_parms_.reset(static_cast<authunix_parms*>(calloc(1, sizeof(authunix_parms))),
                         AuthUnixParmsDestroyer());
  XDR mem;
  // The credential body is itself XDR, so it gets its own in-memory stream over the bytes that
  // xdr_callmsg put in cred.
  xdrmem_create(&mem, cred.oa_base, cred.oa_length, XDR_DECODE);
  const bool ok = XdrAuthUnixParms(&mem, auth_unix_parms_.get());
  xdr_destroy(&mem);
  return ok;
}

void SunRpc::Response::Send(ZeroCopyBuffer::PtrConst buf) {
  CHECK(send_func_);
  // A null buffer keeps the reply stored earlier through set_reply_zcbuf.
  if (buf) reply_zcbuf_ = std::move(buf);
  SendFunc func = std::move(send_func_);
  send_func_ = nullptr;
  func(owner_->shared_from_this());
}

bool SunRpc::Response::Parse(ZeroCopyBuffer::PtrConst buf) {
  CHECK(!owner_->is_server_);
  reply_zcbuf_ = std::move(buf);
  // xdr_replymsg decodes the results through the proc and where pointers inside this record, so
  // they have to be set before the reply is parsed.
  CHECK(header_body_);
  std::shared_ptr<XDR> xdr = reply_zcbuf_->MakeParserXDR();
  return xdr_replymsg(xdr.get(), header_body_.get());
}

std::ostream& operator<<(std::ostream& os, SunRpc::Status status) {
  switch (status) {
    case SunRpc::kResponseAwaited:
      return os << "kResponseAwaited";
    case SunRpc::kResponseParsed:
      return os << "kResponseParsed";
    case SunRpc::kResponseParseError:
      return os << "kResponseParseError";
    case SunRpc::kConnectionError:
      return os << "kConnectionError";
    case SunRpc::kTimeout:
      return os << "kTimeout";
  }
  return os << "Unknown SunRpc status " << static_cast<int32_t>(status);
}

}  // namespace velantra::net
