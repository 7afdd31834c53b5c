// One ONC RPC call (RFC 5531): the call message with its XDR header and
// argument body, the reply message, the completion status, and the send
// hooks the owning client or server installs. The object opens no socket
// and starts no timer.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/connection_handle.h"
#include "open_util/thread/fast_scoped_runner.h"

namespace velantra::net {

// Frees what xdr_callmsg allocated inside the record, then the record.
struct CallMsgDestroyer {
  void operator()(rpc_msg* msg) const;
};
// Frees what xdr_authunix_parms allocated inside the record, then the record.
struct AuthUnixParmsDestroyer {
  void operator()(authunix_parms* parms) const;
};

// xdr_authunix_parms writes state of the RPC library that all its callers
// share; every call of ours goes through here, one at a time.
bool XdrAuthUnixParms(XDR* xdrs, authunix_parms* parms);

class SunRpc : public std::enable_shared_from_this<SunRpc> {
 public:
  using Ptr = std::shared_ptr<SunRpc>;
  using ScopedRunner = FastScopedRunner<>;

  enum Status : int32_t {
    kResponseAwaited = 0,
    kResponseParsed = 1,
    kResponseParseError = 2,
    kConnectionError = 3,
    kTimeout = 4,
  };

  class Request {
   public:
    using SendFunc = std::function<void(const Ptr&, std::function<void()>)>;

    explicit Request(SunRpc* owner) : owner_(owner) {}

    // Client side: sets the deadline (timeout_msecs > 0) and hands the call
    // to the installed send function, which is consumed.
    void Send(std::function<void()> done, int timeout_msecs);
    // Server side: decodes the call header (and an AUTH_UNIX body). A call
    // of another RPC version is kept with its header words so that the
    // server can answer RPC_MISMATCH.
    bool Parse(ZeroCopyBuffer::PtrConst buf);

    const ZeroCopyBuffer::PtrConst& header_body_zcbuf() const { return header_body_zcbuf_; }
    void set_header_body_zcbuf(ZeroCopyBuffer::PtrConst buf, uint32_t header_size) {
      header_body_zcbuf_ = std::move(buf);
      header_size_ = header_size;
    }
    uint32_t header_size() const { return header_size_; }
    rpc_msg* call_header() const { return call_header_.get(); }
    void set_call_header(std::shared_ptr<rpc_msg> header) { call_header_ = std::move(header); }
    const std::shared_ptr<authunix_parms>& auth_unix_parms() const { return auth_unix_parms_; }
    void set_auth_unix_parms(std::shared_ptr<authunix_parms> p) { auth_unix_parms_ = std::move(p); }
    void set_send_func(SendFunc f) { send_func_ = std::move(f); }
    bool has_send_func() const { return static_cast<bool>(send_func_); }

    // Steady-clock microseconds (MonotonicTime); 0 means none. Kept off the
    // wall clock so that a clock step neither expires nor extends calls.
    int64_t deadline_usecs = 0;
    bool allow_resend = true;

   private:
    SunRpc* const owner_;
    ZeroCopyBuffer::PtrConst header_body_zcbuf_;
    uint32_t header_size_ = 0;
    std::shared_ptr<rpc_msg> call_header_;
    std::shared_ptr<authunix_parms> auth_unix_parms_;
    SendFunc send_func_;
  };

  class Response {
   public:
    using SendFunc = std::function<void(const Ptr&)>;

    explicit Response(SunRpc* owner) : owner_(owner) {}

    // Server side: a non-empty buffer replaces the reply; the send function
    // is consumed.
    void Send(ZeroCopyBuffer::PtrConst buf);
    // Client side: decodes the reply into the prepared header_body().
    bool Parse(ZeroCopyBuffer::PtrConst buf);

    const ZeroCopyBuffer::PtrConst& reply_zcbuf() const { return reply_zcbuf_; }
    void set_reply_zcbuf(ZeroCopyBuffer::PtrConst buf) { reply_zcbuf_ = std::move(buf); }
    rpc_msg* header_body() const { return header_body_.get(); }
    void set_header_body(std::shared_ptr<rpc_msg> msg) { header_body_ = std::move(msg); }
    void set_send_func(SendFunc f) { send_func_ = std::move(f); }
    bool has_send_func() const { return static_cast<bool>(send_func_); }

    // Held by the connection's write queue until the reply is on the wire.
    std::shared_ptr<ScopedRunner> sent_runner;

   private:
    SunRpc* const owner_;
    ZeroCopyBuffer::PtrConst reply_zcbuf_;
    std::shared_ptr<rpc_msg> header_body_;
    SendFunc send_func_;
  };

  static Ptr CreatePtr(bool is_server, int64_t sunrpc_id);
  ~SunRpc();

  SunRpc(const SunRpc&) = delete;
  SunRpc& operator=(const SunRpc&) = delete;

  void SendRequest(std::function<void()> done, int timeout_msecs) {
    request_->Send(std::move(done), timeout_msecs);
  }
  void SendResponse(ZeroCopyBuffer::PtrConst buf) { response_->Send(std::move(buf)); }

  // Arms the destructor action (an earlier one is dropped unrun); it runs
  // once, when the last holder of destructor_action() lets go.
  void SetDestructorAction(std::function<void()> action) { destructor_action_->Reset(std::move(action)); }
  const std::shared_ptr<ScopedRunner>& destructor_action() const { return destructor_action_; }

  void MaybePrintTrace(const char* text) const {
    if (trace_func) trace_func(text);
  }

  bool is_server() const { return is_server_; }
  const std::shared_ptr<Request>& request() const { return request_; }
  const std::shared_ptr<Response>& response() const { return response_; }

  const bool is_server_;
  const int64_t sunrpc_id;
  Status status = kResponseAwaited;
  std::shared_ptr<const TcpConnectionHandle> connection_handle;
  std::function<void(const char*)> trace_func;

 private:
  SunRpc(bool is_server, int64_t sunrpc_id);

  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
  std::shared_ptr<ScopedRunner> destructor_action_;
};

std::ostream& operator<<(std::ostream& os, SunRpc::Status status);

}  // namespace velantra::net
