/*
 * Carries serialised RPCs over gRPC, with a client side that sends them and a server side that
 * accepts them. Each call has its own context, shared by the completion callback and, while the
 * call is open, by a map the destructor walks to end unanswered calls. SendRequest starts a call
 * and HandleGrpcResponse turns its gRPC status into an RPC status. On the server, ListenForNewRpc
 * accepts a call, HandleRpc passes it to the registered handler and SendResponse answers it once.
 * Callbacks that use a transport are wrapped by its muter, so the destructors can shut them off
 * first.
 */
#include "tolvane/base/grpc_transport.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <grpc/grpc_security_constants.h>

#include <chrono>
#include <utility>
#include <vector>

#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/trigger.h"

namespace velantra::tolvane {

using net::ProtoRpcStatus;
using util::net::grpclib::ProtoRpcOverGrpcTransportService;

namespace {

// Cuts a comma-separated flag into trimmed patterns: "a, b,,c" gives a, b and c. Empty pieces must
// go, because an empty pattern is found in any text and would make every failure match.
std::vector<std::string> Patterns(const std::string& flag_value) {
  return Split(flag_value, ",", /*trim=*/true, /*skip_empty=*/true);
}

bool ContainsAny(const std::string& text, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    if (text.find(p) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// --------------------------------------------------------------------------
// Client transport.

TolvaneGrpcClientTransport::TolvaneGrpcClientTransport(
    const std::string& server_address, int num_threads,
    std::shared_ptr<grpc::ChannelCredentials> credentials,
    const grpc::ChannelArguments& channel_args, bool secure)
    : TolvaneGrpcClientTransport(
          server_address, num_threads,
          credentials ? grpc::CreateCustomChannel(server_address, credentials, channel_args)
                      : nullptr,
          secure) {}

// A null channel is accepted: stub_ then stays null, secure_ is false whatever was asked, and
// SendRequest fails each call through its callback.
TolvaneGrpcClientTransport::TolvaneGrpcClientTransport(const std::string& server_address,
                                                       int num_threads,
                                                       std::shared_ptr<grpc::Channel> channel,
                                                       bool secure)
    : server_address_(server_address), secure_(secure && channel != nullptr) {
  // An empty pattern list would only show at the first failed call, deep in
  // a polling thread; refuse it while the transport is made.
  const std::string cn_mismatch_errors = FLAGS_protorpc_over_grpc_cn_mismatch_errors;
  CHECK(!cn_mismatch_errors.empty());
  const std::string grpc_handshake_failed_errors = FLAGS_protorpc_over_grpc_handshake_failed_errors;
  CHECK(!grpc_handshake_failed_errors.empty());

  cq_tpool_ = std::make_shared<thread::CqThreadPool>(std::make_unique<grpc::CompletionQueue>(),
                                                     num_threads, "");
  channel_ = std::move(channel);
  if (channel_) stub_ = std::make_shared<ProtoRpcOverGrpcTransportService::Stub>(channel_);
}

TolvaneGrpcClientTransport::~TolvaneGrpcClientTransport() {
  callback_muter_.MuteCallbacks();
  // Once this returns no completion is running, so none can answer a call or erase it from the map
  // during the walk below.
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  // Whatever is still in the map has not been answered: cancel it and tell
  // its caller now, since the muted completion will not.
  std::vector<std::shared_ptr<RpcContext>> pending;
  {
    ContextMap::Iterator it(&rpc_map_);
    for (; !it.End(); it.Next()) {
      const auto& ctx = *it.Value();
      ctx->context.TryCancel();
      // Contexts are collected first and their callbacks run after the iterator is gone, so
      // callers' code does not run in the middle of the walk. The copied pointers keep the
      // contexts alive until then.
      pending.push_back(ctx);
    }
  }
  if (!pending.empty()) {
    VLOG(3) << "Destroyed " << pending.size() << " contexts during destruction.";
  }
  for (auto& ctx : pending) {
    if (ctx->done_cb) {
      ctx->done_cb(ProtoRpcStatus::kTransportError, "Grpc transport destroyed.", nullptr, nullptr);
    }
  }
  // A polling thread destroys a call's context (and its reference to the
  // channel) after the call's muted completion returned: let the cancelled
  // calls drain and the pollers end before the channel and stub go.
  cq_tpool_->ShutDown();
}

// Searches gRPC's debug text for the configured patterns. Both flags are read again on each call,
// so a changed value applies from the next failure, and one text may set both results.
TolvaneGrpcClientTransport::FailureKind TolvaneGrpcClientTransport::ClassifyDebugDetail(
    const std::string& debug_detail) {
  const std::string cn_mismatch_errors = FLAGS_protorpc_over_grpc_cn_mismatch_errors;
  CHECK(!cn_mismatch_errors.empty());
  const std::string grpc_handshake_failed_errors = FLAGS_protorpc_over_grpc_handshake_failed_errors;
  CHECK(!grpc_handshake_failed_errors.empty());
  FailureKind kind;
  kind.cn_mismatch = ContainsAny(debug_detail, Patterns(cn_mismatch_errors));
  kind.handshake_failed = ContainsAny(debug_detail, Patterns(grpc_handshake_failed_errors));
  return kind;
}

void TolvaneGrpcClientTransport::SendRequest(std::shared_ptr<ZeroCopyBuffer> request,
                                             int32_t timeout_msecs,
                                             bool enable_retry_on_connection_termination,
                                             DoneCallback done_cb, TraceCallback /*trace_cb*/,
                                             const std::string& /*service_name*/,
                                             const std::string& /*method_name*/) {
  if (enable_retry_on_connection_termination) {
    static std::once_flag warned;
    // The flag is static, so the warning appears once per process, not once per transport or call.
    std::call_once(warned, [] {
      LOG(WARNING) << "*** Ignoring the parameter enable_retry_on_connection_termination "
                   << "as GRPC transport doesn't support it.";
    });
  }
  // The paths below call it without testing it, some on a polling thread, so an empty callback is
  // refused here in the caller's own thread.
  CHECK(done_cb);

  if (!stub_) {
    // No credentials: fail on a polling thread like any other failure.
    std::function<void()> fail = [done_cb] {
      done_cb(ProtoRpcStatus::kTransportError, "Grpc channel credentials unavailable.", nullptr,
              nullptr);
    };
    callback_muter_.Wrap(&fail);
    cq_tpool_->Add(std::move(fail), 0);
    return;
  }

  auto ctx = std::make_shared<RpcContext>();
  // Zero or a negative value sets no deadline, and gRPC then lets the call wait without limit.
  if (timeout_msecs > 0) {
    ctx->context.set_deadline(std::chrono::system_clock::now() +
                              std::chrono::milliseconds(timeout_msecs));
  }
  if (request) ctx->arg.set_arg_str(request->MakeAccessor()->FetchString(-1));
  else ctx->arg.set_arg_str("");
  ctx->done_cb = done_cb;

  ctx->response_reader = stub_->AsyncRpc(&ctx->context, ctx->arg, cq_tpool_->cq_ptr());
  // The entry must be in the map before Execute starts Finish. The completion may run at once on a
  // polling thread, and an Erase that came before the Insert would leave the finished call in the
  // map.
  rpc_map_.Insert(ctx.get(), ctx);

  // Holding ctx here keeps the result, the status and the client context in place while gRPC still
  // writes to them, even after the map entry is gone.
  std::function<void(bool)> completion = [this, ctx](bool ok) {
    HandleGrpcResponse(ctx.get(), ok, ctx->done_cb);
    rpc_map_.Erase(ctx.get());
  };
  callback_muter_.Wrap(&completion);
  RpcContext* raw = ctx.get();
  cq_tpool_->Execute(
      [raw](void* tag) { raw->response_reader->Finish(&raw->result, &raw->status, tag); },
      std::move(completion));
}

// Gives the caller one answer per completed call and records what the failure says about
// authentication. Each branch calls done_cb exactly once, so a new branch must do so and return.
void TolvaneGrpcClientTransport::HandleGrpcResponse(RpcContext* ctx, bool ok,
                                                    const DoneCallback& done_cb) {
  // Without ok the status and result are not read, and the caller gets a transport error.
  if (!ok) {
    VLOG(3) << "Grpc failed due to completion queue error.";
    done_cb(ProtoRpcStatus::kTransportError, "Grpc completion queue error.", nullptr, nullptr);
    return;
  }
  const grpc::Status& status = ctx->status;
  const int code = static_cast<int>(status.error_code());
  switch (status.error_code()) {
    case grpc::StatusCode::OK:
      // The result text is moved out rather than copied; the context is not read for it again.
      done_cb(ProtoRpcStatus::kNoError, "", nullptr,
              ZeroCopyBuffer::FromString(std::move(*ctx->result.mutable_result_str())));
      authentication_failed_.store(false);
      return;
    // A cancelled call counts as a time-out. That fits the server side here, which answers a
    // request whose deadline has passed with CANCELLED.
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      VLOG(3) << "Grpc failed : " << code << " : " << status.error_message();
      done_cb(ProtoRpcStatus::kTimeout, status.error_message(), nullptr, nullptr);
      return;
    case grpc::StatusCode::UNAUTHENTICATED:
      VLOG(3) << "Grpc failed : " << code << " : " << status.error_message();
      done_cb(ProtoRpcStatus::kTransportError, status.error_message(), nullptr, nullptr);
      authentication_failed_.store(true);
      return;
    default:
      break;
  }

  // The debug text is read only now, when the call has finished; gRPC does not define it earlier.
  const std::string debug_detail = ctx->context.debug_error_string();
  // Within this function only failures that get this far change the flag; a success, a time-out or
  // an UNAUTHENTICATED status leaves it as it was.
  cn_mismatch_.store(false);
  const FailureKind kind = ClassifyDebugDetail(debug_detail);
  if (kind.cn_mismatch) cn_mismatch_.store(true);
  LOG(INFO) << "Grpc failed : " << code << " : " << status.error_message()
            << " cn_mismatch ? : " << (kind.cn_mismatch ? 1 : 0)
            << " handshake failed ? : " << (kind.handshake_failed ? 1 : 0)
            << " debug error detail : " << debug_detail;
  bool server_unauthenticated = false;
  // Matching text alone is not enough: the auth context must also exist and show an
  // unauthenticated peer. With a mismatch text but no auth context, the caller gets gRPC's own
  // message from the last line and authentication_failed_ is not set.
  if (kind.cn_mismatch || kind.handshake_failed) {
    const std::shared_ptr<const grpc::AuthContext> auth = ctx->context.auth_context();
    server_unauthenticated = auth && !auth->IsPeerAuthenticated();
  }
  if (server_unauthenticated) {
    VLOG(2) << " Server is unauthenticated : " << code << " : " << status.error_message();
    done_cb(ProtoRpcStatus::kTransportError, "Grpc server authentication failure.", nullptr,
            nullptr);
    authentication_failed_.store(true);
    return;
  }
  done_cb(ProtoRpcStatus::kTransportError, status.error_message(), nullptr, nullptr);
}

// --------------------------------------------------------------------------
// Server transport.

ProtoRpcOverGrpcServerTransport::ProtoRpcOverGrpcServerTransport(
    std::shared_ptr<thread::ServerCqThreadPool> cq_tpool, AsyncService* grpc_service,
    int listen_port)
    : cq_tpool_(std::move(cq_tpool)), grpc_service_(grpc_service), listen_port_(listen_port) {
  CHECK(cq_tpool_);
  CHECK(grpc_service_);
}

// Shuts off the wrapped callbacks, then answers each call still open with CANCELLED so that
// clients are not left waiting.
ProtoRpcOverGrpcServerTransport::~ProtoRpcOverGrpcServerTransport() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  int count = 0;
  {
    ContextMap::Iterator it(&rpc_map_);
    for (; !it.End(); it.Next()) {
      const std::shared_ptr<RpcContext> ctx = *it.Value();
      // The exchange claims the right to answer; a call already answered is skipped, since a
      // second Finish on it is not allowed.
      if (ctx->answered.exchange(true)) continue;
      // The trigger lives on this stack frame and is captured by reference, so the Wait below must
      // come before it goes out of scope. This callback is deliberately left unwrapped: the muter
      // is already shut, and a muted one would leave the Wait hanging.
      thread::Trigger written;
      cq_tpool_->Execute(
          [ctx](void* tag) { ctx->responder.FinishWithError(grpc::Status::CANCELLED, tag); },
          [&written](bool) { written.Invoke(); });
      written.Wait();
      ++count;
    }
  }
  if (count > 0) VLOG(2) << "Destroyed " << count << " contexts during destruction.";
}

// The handler is stored before the first accept, because HandleRpc dies when it finds none.
// Calling this again replaces the handler and also adds one more pending accept.
void ProtoRpcOverGrpcServerTransport::RegisterRequestHandler(
    net::ProtoRpcServer::RequestHandler handler) {
  {
    std::lock_guard<std::mutex> l(handler_mu_);
    request_handler_ = std::move(handler);
  }
  ListenForNewRpc();
}

// Keeps one accept pending: each arrival starts the next one, with a fresh context, before its own
// call is handled.
void ProtoRpcOverGrpcServerTransport::ListenForNewRpc() {
  VLOG(20) << "ListenForNewRpc";
  auto ctx = std::make_shared<RpcContext>();
  std::function<void(bool)> arrival = [this, ctx](bool ok) {
    // A false value means the queue is closing. Returning without listening again ends the chain.
    if (!ok) {
      VLOG(2) << "Not requesting new rpcs as server is shutting down.";
      return;
    }
    // Listening again comes first, so another call can be accepted while this one is still in its
    // handler.
    ListenForNewRpc();
    // The client has given up by then, so the handler is spared the work. The call has not entered
    // the map yet and needs no Erase.
    if (FLAGS_protorpc_over_grpc_drop_timed_out_requests &&
        ctx->server_context.deadline() < std::chrono::system_clock::now()) {
      VLOG(5) << "Dropping request that already timed out.";
      SendResponse(ctx, grpc::Status::CANCELLED, nullptr, nullptr);
      return;
    }
    HandleRpc(ctx);
  };
  callback_muter_.Wrap(&arrival);
  cq_tpool_->Execute(
      [this, ctx](void* tag) {
        CHECK(grpc_service_);
        grpc::ServerCompletionQueue* cq = cq_tpool_->server_cq_ptr();
        // gRPC asks for a queue for the call's own events and one for its arrival; the same queue
        // serves both.
        grpc_service_->RequestRpc(&ctx->server_context, &ctx->arg, &ctx->responder, cq, cq, tag);
      },
      std::move(arrival));
}

// Builds a connection handle from gRPC's peer text, or null for another kind of peer such as a
// Unix socket, or when an endpoint does not parse.
std::shared_ptr<const net::TcpConnectionHandle> ProtoRpcOverGrpcServerTransport::ConnectionFromPeer(
    const std::string& peer, int listen_port, std::shared_ptr<const net::PeerIdentity> identity) {
  if (!HasPrefix(peer, "ipv4:") && !HasPrefix(peer, "ipv6:")) return nullptr;
  // Both accepted prefixes are five characters long, so "ipv4:HOST:PORT" leaves "HOST:PORT".
  auto remote = net::TcpEndpoint::Parse(peer.substr(5));
  auto local = net::TcpEndpoint::Parse("127.0.0.1:" + std::to_string(listen_port));
  if (!remote || !local) return nullptr;
  return std::make_shared<const net::TcpConnectionHandle>(
      0, std::make_shared<const net::TcpEndpoint>(*local),
      std::make_shared<const net::TcpEndpoint>(*remote), std::move(identity));
}

std::shared_ptr<const net::PeerIdentity> ProtoRpcOverGrpcServerTransport::PeerIdentityFromAuthContext(
    const grpc::AuthContext& auth) {
  if (!auth.IsPeerAuthenticated()) return nullptr;
  // A certificate without names still counts as an identity: it then
  // matches nothing rather than passing as an unauthenticated call.
  auto identity = std::make_shared<net::PeerIdentity>();
  auto values = [&auth](const char* property) {
    std::vector<std::string> out;
    for (const grpc::string_ref& value : auth.FindPropertyValues(property)) {
      // A string_ref points into the auth context and need not end in a zero byte, so the bytes
      // are copied by length.
      out.emplace_back(value.data(), value.size());
    }
    return out;
  };
  std::vector<std::string> cn = values(GRPC_X509_CN_PROPERTY_NAME);
  // Only the first common name is kept, while all DNS names and URIs are.
  if (!cn.empty()) identity->common_name = cn.front();
  identity->dns_names = values(GRPC_PEER_DNS_PROPERTY_NAME);
  identity->uris = values(GRPC_PEER_URI_PROPERTY_NAME);
  return identity;
}

// Turns away an unauthenticated client before the handler sees anything, then passes the request
// on with a callback for the answer. The handler may answer later, as the callback and the map
// both hold the context.
void ProtoRpcOverGrpcServerTransport::HandleRpc(const std::shared_ptr<RpcContext>& ctx) {
  VLOG(20) << "HandleRpc" << ctx.get();
  const std::shared_ptr<const grpc::AuthContext> auth = ctx->server_context.auth_context();
  if (!auth || !auth->IsPeerAuthenticated()) {
    VLOG(2) << "Client is not authenticated";
    SendResponse(ctx,
                 grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                              "Unauthenticated client request recieved."),
                 nullptr, nullptr);
    return;
  }

  std::function<void(std::shared_ptr<ZeroCopyBuffer>, std::function<void()>)> respond =
      [this, ctx](std::shared_ptr<ZeroCopyBuffer> response, std::function<void()> done_cb) {
        SendResponse(ctx, grpc::Status::OK, std::move(response), std::move(done_cb));
        rpc_map_.Erase(ctx.get());
      };
  // Wrapping means an answer that comes after the destructor has begun does nothing, instead of
  // touching a transport that is going away.
  callback_muter_.Wrap(&respond);

  net::ProtoRpcServer::RequestHandler handler;
  {
    // The handler is copied under the lock and called outside it, so a slow handler does not block
    // registration.
    std::lock_guard<std::mutex> l(handler_mu_);
    handler = request_handler_;
  }
  CHECK(handler);
  auto request = ZeroCopyBuffer::FromString(ctx->arg.arg_str());
  // This must come before the handler runs. The handler may answer at once, and its Erase would
  // then find nothing, leaving an answered call in the map.
  rpc_map_.Insert(ctx.get(), ctx);
  handler(std::move(request),
          ConnectionFromPeer(ctx->server_context.peer(), listen_port_,
                             PeerIdentityFromAuthContext(*auth)),
          std::move(respond), nullptr);
}

// Sends the one answer of a call, whether from the handler, a refusal or a dropped request. An
// answer that comes second returns early, and its done_cb is not called.
void ProtoRpcOverGrpcServerTransport::SendResponse(const std::shared_ptr<RpcContext>& ctx,
                                                   const grpc::Status& status,
                                                   std::shared_ptr<ZeroCopyBuffer> response,
                                                   std::function<void()> done_cb) {
  // A second answer to one call (a handler answering twice) is dropped:
  // gRPC allows one Finish per call.
  if (ctx->answered.exchange(true)) return;
  // The captured context keeps the responder and the result alive until gRPC has finished writing.
  // done_cb also runs after a failed write, so it means that sending is over, not that the client
  // has the answer.
  std::function<void(bool)> written = [ctx, done_cb = std::move(done_cb)](bool ok) {
    VLOG(20) << "Response written to client: " << ctx.get();
    if (!ok) LOG(INFO) << "Error writing response to client.";
    if (done_cb) done_cb();
  };
  callback_muter_.Wrap(&written);
  cq_tpool_->Execute(
      [ctx, status, response = std::move(response)](void* tag) {
        // Only an OK status carries a message. A null response with OK still finishes the call,
        // with the result text left unset.
        if (status.ok()) {
          if (response) ctx->result.set_result_str(response->MakeAccessor()->FetchString(-1));
          ctx->responder.Finish(ctx->result, status, tag);
        } else {
          ctx->responder.FinishWithError(status, tag);
        }
      },
      std::move(written));
}

}  // namespace velantra::tolvane
