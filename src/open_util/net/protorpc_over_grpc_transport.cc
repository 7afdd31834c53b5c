/*
 * Carries ProtoRPC buffers over mutually authenticated gRPC, with a client half and a server half.
 * On the client a request lives in a context until its completion turns the gRPC status into a
 * ProtoRpcStatus for the done callback. The server takes in a call, at once listens for the next,
 * checks the peer and hands the buffer to the registered handler, whose answer returns through
 * SendResponse. Payload messages carry just a buffer's address, so contexts and callbacks keep the
 * buffers alive. New certificates mean a new inner object; the old one mutes its callbacks and
 * settles its open calls before it goes.
 */
#include "open_util/net/protorpc_over_grpc_transport.h"

#include <chrono>
#include <future>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>

#include "open_util/base/string_util.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc_over_grpc_util.h"
#include "open_util/net/transport_endpoint.h"

// The pieces of this list and the next are searched for as plain text in gRPC's debug string, so
// they have to follow the wording of the gRPC library in use.
DEFINE_string(protorpc_over_grpc_cn_mismatch_errors, "is not in peer certificate,",
              "comma separated list cn mismatch errors during grpc connect with tls enabled");
DEFINE_string(protorpc_over_grpc_handshake_failed_errors,
              "Handshake failed,Handshake read failed,security_handshaker.cc,",
              "comma separated list of handshake failed errors during grpc connect with tls "
              "enabled");
DEFINE_bool(grpc_transport_enable_keepalives, false,
            "Whether to enable keepalives on grpc transport.");
DEFINE_bool(protorpc_over_grpc_drop_timed_out_requests, false,
            "Flag to enabled dropping of already timed out requests. Enabling this will save work "
            "on the server, but risk breaking client server communication when there is a time "
            "difference.");
DEFINE_int32(protorpc_over_grpc_shutdown_deadline_msecs, 5000,
             "How long a gRPC server's shutdown (certificate reload, destruction) waits for "
             "calls in progress before cancelling them.");

namespace velantra::net {

namespace {

// The SunRPC connection's keepalive settings, read by name so that this
// transport does not need the SunRPC library.
int32_t FlagOr(const char* name, int32_t fallback) {
  // GetCommandLineOption returns false for a flag that is not defined in the program, and then the
  // fallback counts. A value that does not start with a number reads as 0.
  std::string value;
  if (!gflags::GetCommandLineOption(name, &value)) return fallback;
  return static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
}

// The flag is in seconds and gRPC wants milliseconds: the fallback of 120 gives 120000.
int32_t KeepaliveTimeMsecs() {
  return FlagOr("sunrpc_connection_keepalive_idle_time_secs", 120) * 1000;
}
int32_t KeepaliveTimeoutMsecs() {
  return FlagOr("sunrpc_connection_keepalive_interval_secs", 15) * 1000;
}

// True if at least one comma-separated piece occurs in text, with case respected. An empty piece
// would be found in every text, so the comma that ends the default lists must not yield one.
bool AnyOccurs(const std::string& list, const std::string& text) {
  for (const std::string& piece : Split(list, ",", true, true)) {
    if (text.find(piece) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// The method is built from the member channel_, because the parameter has already been moved from
// by then.
ProtoRpcOverGrpcZeroCopyService::Stub::Stub(std::shared_ptr<grpc::ChannelInterface> channel)
    : channel_(std::move(channel)),
      rpcmethod_Rpc_(kMethodPath, grpc::internal::RpcMethod::NORMAL_RPC, channel_) {}

std::unique_ptr<grpc::ClientAsyncResponseReader<ProtoRpcOverGrpcTransportPayload>>
ProtoRpcOverGrpcZeroCopyService::Stub::AsyncRpcRaw(
    grpc::ClientContext* context, const ProtoRpcOverGrpcTransportPayload& request,
    grpc::CompletionQueue* cq) {
  auto reader = std::unique_ptr<grpc::ClientAsyncResponseReader<ProtoRpcOverGrpcTransportPayload>>(
      grpc::internal::ClientAsyncResponseReaderHelper::Create<ProtoRpcOverGrpcTransportPayload>(
          channel_.get(), cq, rpcmethod_Rpc_, context, request));
  // The call starts here, but its outcome is reported only after the caller asks for it with
  // Finish and a tag.
  reader->StartCall();
  return reader;
}

ProtoRpcOverGrpcZeroCopyService::AsyncService::AsyncService() {
  // The service takes ownership of the method object. It has no handler, because calls are fetched
  // through RequestRpc; MarkMethodAsync needs the method to be there already and knows it by its
  // index, 0.
  AddMethod(new grpc::internal::RpcServiceMethod(
      kMethodPath, grpc::internal::RpcMethod::NORMAL_RPC, nullptr));
  MarkMethodAsync(0);
}

std::shared_ptr<ZeroCopyBuffer> AdoptPayload(ProtoRpcOverGrpcTransportPayload* payload) {
  if (!payload->has_payload_zcbuf_ptr() || payload->payload_zcbuf_ptr() == 0) return nullptr;
  std::shared_ptr<ZeroCopyBuffer> buf(
      reinterpret_cast<ZeroCopyBuffer*>(payload->payload_zcbuf_ptr()));
  // Clearing the address makes the handover happen once: a second call on the same payload returns
  // null, so the context destructors can call this whether or not the buffer was taken.
  payload->clear_payload_zcbuf_ptr();
  return buf;
}

std::shared_ptr<const TcpEndpoint> EndpointFromGrpcPeer(const std::string& peer) {
  if (peer.rfind("ipv4:", 0) != 0 && peer.rfind("ipv6:", 0) != 0) return nullptr;
  auto ep = TcpEndpoint::Parse(peer.substr(5));
  if (!ep) return nullptr;
  return std::make_shared<const TcpEndpoint>(*ep);
}

// ----------------------------------------------------------------------------
// Client.

class ProtoRpcOverGrpcClientTransportInl {
 public:
  using DoneCallback = ProtoRpcClient::Transport::DoneCallback;

  // All that one call needs until its tag returns. gRPC writes into response_payload and status
  // through plain pointers, so the context must outlive the Finish request.
  struct RpcContext {
    grpc::ClientContext client_context;
    std::shared_ptr<ZeroCopyBuffer> request;
    ProtoRpcOverGrpcTransportPayload request_payload;
    std::unique_ptr<grpc::ClientAsyncResponseReader<ProtoRpcOverGrpcTransportPayload>>
        response_reader;
    ProtoRpcOverGrpcTransportPayload response_payload;
    grpc::Status status;
    DoneCallback done_cb;
    bool completed = false;

    ~RpcContext() {
      // Frees a response that arrived but was never handed on. The request payload is not adopted,
      // since request already owns that buffer.
      AdoptPayload(&response_payload);
      // A call whose completion was muted still owes its caller an answer, and gets a transport
      // error here.
      if (!completed && done_cb) {
        LOG(INFO) << "Invoking done_cb for a destroyed context.";
        done_cb(ProtoRpcStatus::kTransportError, "Context destruction", nullptr, nullptr);
      }
    }
  };

  ProtoRpcOverGrpcClientTransportInl(const std::string& server_address,
                                     std::shared_ptr<grpc::ChannelCredentials> creds,
                                     const grpc::ChannelArguments& args)
      : server_address_(server_address),
        cq_tpool_(std::make_shared<thread::CqThreadPool>(
            std::make_unique<grpc::CompletionQueue>(), 1, "")),
        channel_(grpc::CreateCustomChannel(server_address, creds, args)),
        stub_(std::make_shared<ProtoRpcOverGrpcZeroCopyService::Stub>(channel_)) {}

  ~ProtoRpcOverGrpcClientTransportInl() {
    // Once this and the wait are done, no completion is running or will touch the map, so what is
    // left in it are the calls that nobody has answered.
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
    std::unordered_map<RpcContext*, std::shared_ptr<RpcContext>> contexts;
    {
      std::lock_guard<std::mutex> lock(map_mu_);
      // Swapped out so that the contexts, and the done callbacks their destructors may run, are
      // released without map_mu_ held.
      contexts.swap(rpc_context_map_);
    }
    // Cancelling brings the pending Finish tags back soon. A call sent without a deadline could
    // otherwise hold up the shutdown of the pool for as long as the server stays silent.
    for (auto& [ptr, ctx] : contexts) ctx->client_context.TryCancel();
    VLOG_IF(3, !contexts.empty()) << "Destroyed " << contexts.size()
                                  << " contexts during destruction.";
    contexts.clear();
    // A poller destroys a call's context, with its reference to the channel,
    // after the call's muted completion returned: the pollers end first.
    cq_tpool_->ShutDown();
    stub_.reset();
    channel_.reset();
    cq_tpool_.reset();
  }

  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                   bool retry_on_connection_termination, DoneCallback done) {
    if (retry_on_connection_termination) {
      static std::once_flag once;
      std::call_once(once, [] {
        LOG(WARNING) << "*** Ignoring the parameter enable_retry_on_connection_termination "
                     << "as GRPC transport doesn't support it.";
      });
    }
    auto ctx = std::make_shared<RpcContext>();
    // Zero or a negative timeout sets no deadline, so such a call waits until the server answers
    // or the call is cancelled.
    if (timeout_msecs > 0) {
      ctx->client_context.set_deadline(std::chrono::system_clock::now() +
                                       std::chrono::milliseconds(timeout_msecs));
    }
    ctx->request = std::move(request);
    // The message holds the address as a number and owns nothing; ctx->request keeps the buffer
    // alive for the length of the call.
    ctx->request_payload.set_payload_zcbuf_ptr(reinterpret_cast<uint64_t>(ctx->request.get()));
    ctx->done_cb = std::move(done);
    ctx->response_reader =
        stub_->AsyncRpcRaw(&ctx->client_context, ctx->request_payload, cq_tpool_->cq_ptr());
    {
      // Entered before Finish is requested. The completion may run on another thread straight
      // away, and an entry made after its erase would stay in the map until destruction.
      std::lock_guard<std::mutex> lock(map_mu_);
      rpc_context_map_.emplace(ctx.get(), ctx);
    }
    // The callback holds its own reference to ctx, which keeps raw valid until the tag comes back.
    std::function<void(bool)> done_fn = [this, ctx](bool ok) { Complete(ctx, ok); };
    muter_.Wrap(&done_fn);
    RpcContext* raw = ctx.get();
    cq_tpool_->Execute(
        [raw](void* tag) { raw->response_reader->Finish(&raw->response_payload, &raw->status, tag); },
        std::move(done_fn));
  }

 private:
  void Complete(const std::shared_ptr<RpcContext>& ctx, bool ok) {
    // Set first, so that the context's destructor does not invoke the done callback a second time.
    ctx->completed = true;
    DoneCallback done = ctx->done_cb;
    // Runs without map_mu_, so the done callback can send another request, which needs that mutex.
    HandleGrpcResponse(ctx.get(), ok, done);
    std::lock_guard<std::mutex> lock(map_mu_);
    rpc_context_map_.erase(ctx.get());
  }

  static void HandleGrpcResponse(RpcContext* ctx, bool ok, const DoneCallback& done) {
    // Taken over before the status is looked at, so each failure path below frees the buffer on
    // return.
    std::shared_ptr<ZeroCopyBuffer> response = AdoptPayload(&ctx->response_payload);
    if (!ok) {
      VLOG(3) << "HandleGrpcResponse" << " Grpc failed due to completion queue error.";
      done(ProtoRpcStatus::kTransportError, "Grpc completion queue error.", nullptr, nullptr);
      return;
    }
    const int code = ctx->status.error_code();
    const std::string& message = ctx->status.error_message();
    switch (code) {
      case grpc::StatusCode::OK:
        done(ProtoRpcStatus::kNoError, "", nullptr, std::move(response));
        return;
      // A cancelled call counts as timed out. This also covers the server's own CANCELLED answers,
      // sent for requests dropped as late and for calls still unanswered when it is torn down.
      case grpc::StatusCode::CANCELLED:
      case grpc::StatusCode::DEADLINE_EXCEEDED:
        VLOG(3) << "Grpc failed : " << code << " : " << message;
        done(ProtoRpcStatus::kTimeout, message, nullptr, nullptr);
        return;
      // The server's HandleRpc answers with this code when the peer is not authenticated; its
      // message is passed on unchanged.
      case grpc::StatusCode::UNAUTHENTICATED:
        VLOG(3) << "Grpc failed : " << code << " : " << message;
        done(ProtoRpcStatus::kTransportError, message, nullptr, nullptr);
        return;
      default:
        break;
    }
    // The status code alone does not tell a failed TLS handshake from other connection trouble, so
    // the debug text is searched for known phrases.
    const std::string detail = ctx->client_context.debug_error_string();
    const std::string cn_mismatch_errors = FLAGS_protorpc_over_grpc_cn_mismatch_errors;
    // Neither list may be empty: with an empty flag, the first failure that gets this far ends the
    // process.
    CHECK(!cn_mismatch_errors.empty());
    const bool cn_mismatch = AnyOccurs(cn_mismatch_errors, detail);
    const std::string grpc_handshake_failed_errors = FLAGS_protorpc_over_grpc_handshake_failed_errors;
    CHECK(!grpc_handshake_failed_errors.empty());
    const bool handshake_failed = AnyOccurs(grpc_handshake_failed_errors, detail);
    LOG(INFO) << "Grpc failed : " << code << " : " << message
              << " cn_mismatch ? : " << cn_mismatch << " handshake failed ? : " << handshake_failed
              << " debug error detail : " << detail;
    // A matching phrase is not enough; the auth context must also say that the peer is
    // unauthenticated. Either way the caller gets kTransportError, and just the message differs.
    if (cn_mismatch || handshake_failed) {
      auto auth = ctx->client_context.auth_context();
      if (auth && !auth->IsPeerAuthenticated()) {
        VLOG(2) << " Server is unauthenticated : " << code << " : " << message;
        done(ProtoRpcStatus::kTransportError, "Grpc server authentication failure.", nullptr,
             nullptr);
        return;
      }
    }
    done(ProtoRpcStatus::kTransportError, message, nullptr, nullptr);
  }

  const std::string server_address_;
  std::shared_ptr<thread::CqThreadPool> cq_tpool_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<ProtoRpcOverGrpcZeroCopyService::Stub> stub_;
  std::mutex map_mu_;
  // Holds a reference to each open call, keyed by its address, so that the destructor can find and
  // cancel them.
  std::unordered_map<RpcContext*, std::shared_ptr<RpcContext>> rpc_context_map_;
  thread::CallbackMuter muter_;
};

ProtoRpcOverGrpcClientTransport::ProtoRpcOverGrpcClientTransport(
    std::string server_address, std::shared_ptr<const Identity::CertificateTrustChain> chain)
    : server_address_(std::move(server_address)) {
  ReloadCerts(std::move(chain));
}

// Releasing impl_ ends the calls still open, and their callers get a transport error.
ProtoRpcOverGrpcClientTransport::~ProtoRpcOverGrpcClientTransport() = default;

void ProtoRpcOverGrpcClientTransport::SendRequest(std::shared_ptr<ZeroCopyBuffer> request,
                                                  int32_t timeout_msecs,
                                                  bool retry_on_connection_termination,
                                                  DoneCallback done, TraceCallback /*trace*/,
                                                  const std::string&, const std::string&) {
  // Held across the whole send, so that ReloadCerts cannot swap out and destroy impl_ while it is
  // in use.
  thread::ScopedSpinLocker locker(&lock_);
  impl_->SendRequest(std::move(request), timeout_msecs, retry_on_connection_termination,
                     std::move(done));
}

void ProtoRpcOverGrpcClientTransport::ReloadCerts(
    std::shared_ptr<const Identity::CertificateTrustChain> chain) {
  // The client presents just the first key pair, while the server passes all of its pairs to gRPC.
  CHECK(chain && !chain->pem_key_cert_pairs.empty()) << "a client chain needs a key pair";
  std::shared_ptr<ProtoRpcOverGrpcClientTransportInl> old;
  grpc::ChannelArguments args;
  if (FLAGS_grpc_transport_enable_keepalives) {
    args.SetInt("grpc.keepalive_permit_without_calls", 1);
    args.SetInt("grpc.keepalive_time_ms", KeepaliveTimeMsecs());
    args.SetInt("grpc.keepalive_timeout_ms", KeepaliveTimeoutMsecs());
  }
  // The server's certificate is checked against this one name and not against server_address_, so
  // servers at different addresses can share a certificate name.
  args.SetSslTargetNameOverride(FLAGS_grpc_net_server_default_cn);
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = chain->pem_root_certs;
  options.pem_private_key = chain->pem_key_cert_pairs.front().private_key;
  options.pem_cert_chain = chain->pem_key_cert_pairs.front().cert_chain;
  auto impl = std::make_shared<ProtoRpcOverGrpcClientTransportInl>(
      server_address_, grpc::SslCredentials(options), args);
  // The new channel is built before the lock is taken, so senders wait only for the swap.
  thread::ScopedSpinLocker locker(&lock_);
  old = std::move(impl_);
  impl_ = std::move(impl);
  locker.Unlock();
  // Destroyed after the unlock: the old object waits for callbacks that are still running, and one
  // of those may be calling SendRequest, which needs lock_.
  old.reset();
}

// ----------------------------------------------------------------------------
// Server.

class ProtoRpcOverGrpcServerTransportInl {
 public:
  struct RpcContext {
    grpc::ServerContext server_context;
    ProtoRpcOverGrpcTransportPayload request_payload;
    ProtoRpcOverGrpcTransportPayload response_payload;
    grpc::ServerAsyncResponseWriter<ProtoRpcOverGrpcTransportPayload> responder{&server_context};
    // Frees the request of a call that was refused or dropped before HandleRpc took the buffer.
    // The response is left alone, as it belongs to the shared pointer held in SendResponse.
    ~RpcContext() { AdoptPayload(&request_payload); }
  };

  ProtoRpcOverGrpcServerTransportInl(std::shared_ptr<thread::ServerCqThreadPool> cq_tpool,
                                     ProtoRpcOverGrpcZeroCopyService::AsyncService* service,
                                     int32_t port)
      : cq_tpool_(std::move(cq_tpool)), grpc_service_(service), port_(port) {
    CHECK(cq_tpool_);
    CHECK(grpc_service_);
  }

  ~ProtoRpcOverGrpcServerTransportInl() {
    muter_.MuteCallbacks();
    // An answer in progress sends first and leaves the map second. Without this wait its call
    // could still be found below and be finished twice, which gRPC does not allow.
    muter_.WaitForCompletion(__FILE__, __LINE__);
    std::unordered_map<RpcContext*, std::shared_ptr<RpcContext>> contexts;
    {
      std::lock_guard<std::mutex> lock(map_mu_);
      contexts.swap(rpc_context_map_);
    }
    for (auto& [raw, ctx] : contexts) {
      auto done = std::make_shared<std::promise<void>>();
      cq_tpool_->Execute(
          [raw = raw](void* tag) {
            // These calls went to the handler and were never answered, so they end with CANCELLED,
            // which the client half reports as a timeout.
            raw->responder.FinishWithError(grpc::Status::CANCELLED, tag);
          },
          [done, ctx = ctx](bool) { done->set_value(); });
      // This callback is not wrapped in muter_: muted, it would never set the promise and the wait
      // would not end.
      done->get_future().wait();
    }
    VLOG_IF(2, !contexts.empty()) << "Destroyed " << contexts.size()
                                  << " contexts during destruction.";
  }

  void RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) {
    // Stored before listening starts, because a call can arrive on a polling thread at once.
    request_handler_ = std::move(handler);
    ListenForNewRpc();
  }

 private:
  // Asks gRPC for one incoming call. Each context serves a single call, and the callback keeps it
  // alive while gRPC fills it in.
  void ListenForNewRpc() {
    VLOG(20) << "ListenForNewRpc";
    auto ctx = std::make_shared<RpcContext>();
    std::function<void(bool)> done = [this, ctx](bool ok) { Arrived(ctx, ok); };
    muter_.Wrap(&done);
    RpcContext* raw = ctx.get();
    auto* service = grpc_service_;
    auto* cq = cq_tpool_->server_cq_ptr();
    cq_tpool_->Execute(
        [raw, service, cq](void* tag) {
          CHECK(service);
          service->RequestRpc(&raw->server_context, &raw->request_payload, &raw->responder, cq,
                              tag);
        },
        std::move(done));
  }

  void Arrived(const std::shared_ptr<RpcContext>& ctx, bool ok) {
    if (!ok) {
      VLOG(2) << "Not requesting new rpcs as server is shutting down.";
      return;
    }
    // Done before the call is handled, so that another can be accepted while the handler works.
    // Each request to gRPC yields one call; without a new one the server would stop after the
    // first.
    ListenForNewRpc();
    // A call sent without a deadline is never dropped, since gRPC reports its deadline as the
    // furthest possible time.
    if (FLAGS_protorpc_over_grpc_drop_timed_out_requests &&
        ctx->server_context.deadline() < std::chrono::system_clock::now()) {
      VLOG(5) << "Dropping request that already timed out.";
      SendResponse(ctx, grpc::Status::CANCELLED, nullptr, nullptr);
      return;
    }
    HandleRpc(ctx);
  }

  void HandleRpc(const std::shared_ptr<RpcContext>& ctx) {
    VLOG(20) << "HandleRpc" << ctx.get();
    auto auth = ctx->server_context.auth_context();
    if (!auth || !auth->IsPeerAuthenticated()) {
      VLOG(2) << "Client is not authenticated";
      SendResponse(ctx,
                   grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                                "Unauthenticated client request recieved."),
                   nullptr, nullptr);
      return;
    }
    VLOG(2) << "Client is authenticated";
    // Any certificate under the root is accepted; say whose it was.
    for (const auto& cn : auth->FindPropertyValues("x509_subject")) {
      VLOG(1) << "gRPC client " << ctx->server_context.peer() << " subject "
              << std::string(cn.data(), cn.size());
    }
    // The handler may keep this and answer later from another thread, but once at most, because
    // gRPC accepts one Finish per call.
    ProtoRpcServer::ResponseCallback respond = [this, ctx](std::shared_ptr<ZeroCopyBuffer> resp,
                                                           std::function<void()> done) {
      SendResponse(ctx, grpc::Status::OK, std::move(resp), std::move(done));
      std::lock_guard<std::mutex> lock(map_mu_);
      rpc_context_map_.erase(ctx.get());
    };
    // Once muted, a late answer from the handler no longer reaches this object, which may be gone
    // by then.
    muter_.Wrap(&respond);
    CHECK(request_handler_);
    std::shared_ptr<ZeroCopyBuffer> request = AdoptPayload(&ctx->request_payload);
    if (!request) {
      SendResponse(ctx,
                   grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                "Request came in without protorpc payload."),
                   nullptr, nullptr);
      return;
    }
    {
      // Entered before the handler runs, since the handler may answer before it returns and the
      // answer removes the entry.
      std::lock_guard<std::mutex> lock(map_mu_);
      rpc_context_map_.emplace(ctx.get(), ctx);
    }
    // Stays null when the peer text is not an IPv4 or IPv6 address, so the handler has to accept a
    // null handle.
    std::shared_ptr<const TcpConnectionHandle> handle;
    if (auto remote = EndpointFromGrpcPeer(ctx->server_context.peer())) {
      // gRPC does not tell the local address of a call; the unspecified
      // address keeps it from looking like a loopback connection.
      auto local = std::make_shared<const TcpEndpoint>(Ip6Address(), static_cast<uint16_t>(port_));
      handle = std::make_shared<const TcpConnectionHandle>(0, std::move(local), std::move(remote));
    }
    request_handler_(std::move(request), std::move(handle), std::move(respond), nullptr);
  }

  void SendResponse(const std::shared_ptr<RpcContext>& ctx, const grpc::Status& status,
                    std::shared_ptr<ZeroCopyBuffer> response, std::function<void()> done_cb) {
    RpcContext* raw = ctx.get();
    ZeroCopyBuffer* resp_raw = response.get();
    // Holds the context and the response buffer until gRPC has finished writing, as the start
    // function has plain pointers to both. done_cb also runs when the write failed.
    std::function<void(bool)> done = [ctx, response, done_cb = std::move(done_cb)](bool ok) {
      VLOG(20) << "Response written to client: " << ctx.get();
      if (!ok) LOG(INFO) << "Error writing response to client.";
      if (done_cb) done_cb();
    };
    muter_.Wrap(&done);
    cq_tpool_->Execute(
        [raw, resp_raw, status](void* tag) {
          if (status.ok()) {
            CHECK(resp_raw) << "an OK answer needs a response buffer";
            raw->response_payload.set_payload_zcbuf_ptr(reinterpret_cast<uint64_t>(resp_raw));
            raw->responder.Finish(raw->response_payload, status, tag);
          } else {
            raw->responder.FinishWithError(status, tag);
          }
        },
        std::move(done));
  }

  std::shared_ptr<thread::ServerCqThreadPool> cq_tpool_;
  // Not owned: the outer transport keeps the service and releases it after this object.
  ProtoRpcOverGrpcZeroCopyService::AsyncService* grpc_service_;
  const int32_t port_;
  ProtoRpcServer::RequestHandler request_handler_;
  std::mutex map_mu_;
  std::unordered_map<RpcContext*, std::shared_ptr<RpcContext>> rpc_context_map_;
  thread::CallbackMuter muter_;
};

ProtoRpcOverGrpcServerTransport::ProtoRpcOverGrpcServerTransport(
    int32_t port, int32_t num_cq_threads,
    std::shared_ptr<const Identity::CertificateTrustChain> chain)
    : port_(port), num_cq_threads_(num_cq_threads) {
  ReloadCertsInl(std::move(chain));
}

ProtoRpcOverGrpcServerTransport::~ProtoRpcOverGrpcServerTransport() { ShutdownServer(); }

void ProtoRpcOverGrpcServerTransport::RegisterRequestHandler(
    ProtoRpcServer::RequestHandler handler) {
  thread::ScopedSpinLocker locker(&lock_);
  // Kept for later reloads. If a server is already up, its inner transport gets the handler now
  // and starts to take calls.
  request_handler_ = handler;
  if (impl_) impl_->RegisterRequestHandler(std::move(handler));
}

void ProtoRpcOverGrpcServerTransport::ReloadCerts(
    std::shared_ptr<const Identity::CertificateTrustChain> chain) {
  ReloadCertsInl(std::move(chain));
}

void ProtoRpcOverGrpcServerTransport::ReloadCertsInl(
    std::shared_ptr<const Identity::CertificateTrustChain> ssl_cred_content) {
  CHECK(ssl_cred_content);
  thread::ScopedSpinLocker locker(&lock_);
  // The old server has to be gone first, because the new one binds the same port. Until
  // BuildAndStart returns, new connections find nobody listening.
  ShutdownServer();
  builder_ = std::make_shared<grpc::ServerBuilder>();
  if (FLAGS_grpc_transport_enable_keepalives) {
    const int32_t t = KeepaliveTimeMsecs();
    builder_->AddChannelArgument("grpc.keepalive_permit_without_calls", 1);
    builder_->AddChannelArgument("grpc.keepalive_time_ms", t);
    builder_->AddChannelArgument("grpc.keepalive_timeout_ms", KeepaliveTimeoutMsecs());
    // The server tolerates pings at twice the expected rate: with 120000 ms between pings the
    // minimum is 60000. A client that pings more often than allowed is disconnected by gRPC.
    builder_->AddChannelArgument("grpc.http2.min_ping_interval_without_data_ms", t / 2);
  }
  // The queue must be added before BuildAndStart, as must the port and the service.
  cq_tpool_ = std::make_shared<thread::ServerCqThreadPool>(builder_->AddCompletionQueue(true),
                                                           num_cq_threads_, "");
  service_ = std::make_shared<ProtoRpcOverGrpcZeroCopyService::AsyncService>();
  const std::string address = "[::]:" + std::to_string(port_);
  // A client without a certificate that verifies against the root is turned away in the handshake,
  // before HandleRpc makes its own check.
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = ssl_cred_content->pem_root_certs;
  options.pem_key_cert_pairs = ssl_cred_content->pem_key_cert_pairs;
  options.force_client_auth = true;
  int selected_port = -1;
  builder_->AddListeningPort(address, grpc::SslServerCredentials(options), &selected_port);
  builder_->RegisterService(service_.get());
  server_ = builder_->BuildAndStart();
  // gRPC fills in selected_port during BuildAndStart and leaves 0 when it cannot bind, so a port
  // already in use stops the process here.
  CHECK(selected_port > 0) << "Grpc listen failed : " << selected_port << " vs " << address;
  CHECK(selected_port == port_);
  impl_ = std::make_shared<ProtoRpcOverGrpcServerTransportInl>(cq_tpool_, service_.get(), port_);
  // On first construction there is no handler yet; on a reload this puts the known one to work on
  // the new server.
  if (request_handler_) impl_->RegisterRequestHandler(request_handler_);
  LOG(INFO) << "Created GRPC server running on: " << address;
}

void ProtoRpcOverGrpcServerTransport::ShutdownServer() {
  if (server_) {
    // A handler may never answer; past the deadline its calls are cancelled
    // so that a reload or destruction cannot hang.
    server_->Shutdown(std::chrono::system_clock::now() +
                      std::chrono::milliseconds(FLAGS_protorpc_over_grpc_shutdown_deadline_msecs));
  }
  // Drops just one reference: impl_ holds another, so the pool still runs while the destructor of
  // impl_ cancels unanswered calls through it. The service follows, as impl_ points to it. On
  // first construction all of these are null and nothing happens.
  cq_tpool_.reset();
  impl_.reset();
  service_.reset();
  server_.reset();
  builder_.reset();
}

}  // namespace velantra::net
