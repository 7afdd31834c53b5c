/*
 * Turns each Paxos call into one asynchronous sender operation on the client repository's event
 * driver. The constructor allocates a SunRPC client and, when the context has a gRPC repository, a
 * wrapper that delivers gRPC clients through ResetGrpcClient. Send asks GetStub which service to
 * use for the call, starts the operation, and hands the outcome to the caller's done callback with
 * errors mapped to Paxos types. Several callbacks hold a bare `this`, so the destructor has to
 * mute them and destroy the running operations before the members go.
 */
#include "tolvane/server/paxos/stub/stub.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/acm_random.h"
#include "open_util/misc/protorpc_sender_op.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/paxos/base/paxos_error.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/stub/service_client.h"

// Read in the Stub constructor and passed to the gRPC wrapper, so changing the flag later affects
// only stubs built afterwards. A context without a gRPC repository never gets as far as reading
// it.
DEFINE_bool(tolvane_paxos_stub_use_grpc, true,
            "Force paxos client to connect to paxos server using grpc directly.If this flag is not "
            "set the client default to sunrpc to connect toserver first.");

namespace velantra::tolvane::server_paxos::stub {

namespace {

// Lets the object and its reference counts share one allocation.
class DerivedStub : public Stub {
 public:
  // Public because std::make_shared must be able to call it; the constructor of Stub itself is
  // protected.
  DerivedStub(std::shared_ptr<const net::TcpEndpoint> endpoint, std::shared_ptr<Context> context)
      : Stub(std::move(endpoint), std::move(context)) {}
};

using server::stub::AnyLocalEndpoint;

std::shared_ptr<PaxosRpcService> MakeService(std::shared_ptr<net::ProtoRpcClient> client) {
  return server::stub::MakeServiceClient<PaxosRpcService, PaxosRpcService_Stub>(std::move(client));
}

// Makes a new string per call, since the done callback receives shared ownership of a mutable
// detail.
std::shared_ptr<std::string> Unsupported(const char* rpc) {
  return std::make_shared<std::string>(std::string(rpc) + " is not served by this stub");
}

}  // namespace

// Stand-ins of tests serve only what they need.
void StubInterface::Prepare(int64_t tag, std::shared_ptr<const PrepareArg>, PrepareDoneCb done) {
  // The default answers inline: done runs on the caller's thread before Prepare returns. A caller
  // that holds a lock which done also takes would deadlock here, although Stub reports through its
  // operations instead.
  done(tag, PaxosErrorProto::kTransportError, Unsupported("Prepare"), nullptr, nullptr);
}
void StubInterface::Accept(int64_t tag, std::shared_ptr<const AcceptArg>,
                           std::shared_ptr<const ZeroCopyBuffer>, AcceptDoneCb done) {
  done(tag, PaxosErrorProto::kTransportError, Unsupported("Accept"), nullptr);
}
void StubInterface::MarkChosen(int64_t tag, std::shared_ptr<const MarkChosenArg>,
                               MarkChosenDoneCb done) {
  done(tag, PaxosErrorProto::kTransportError, Unsupported("MarkChosen"), nullptr);
}
void StubInterface::GarbageCollect(std::shared_ptr<const GarbageCollectArg>,
                                   GarbageCollectDoneCb done) {
  // No tag to echo: the GarbageCollect callback starts with the error type.
  done(PaxosErrorProto::kTransportError, Unsupported("GarbageCollect"), nullptr);
}

const std::string& Stub::ServiceName() {
  // Allocated once and never freed, so the returned reference stays valid even for threads still
  // running while static objects are destroyed at exit.
  static const std::string* const kName =
      new std::string(PaxosRpcService::descriptor()->full_name());
  return *kName;
}

Stub::Ptr Stub::CreatePtr(std::shared_ptr<const net::TcpEndpoint> remote_endpoint,
                          std::shared_ptr<Context> context) {
  return std::make_shared<DerivedStub>(std::move(remote_endpoint), std::move(context));
}

Stub::Stub(std::shared_ptr<const net::TcpEndpoint> remote_endpoint,
           std::shared_ptr<Context> context)
    : remote_endpt_(std::move(remote_endpoint)) {
  // A null context, repository or endpoint aborts the process here rather than failing at the
  // first RPC.
  CHECK(context);
  CHECK(context->client_repository);
  client_repository_ = context->client_repository;
  CHECK(remote_endpt_);
  ed_ = client_repository_->ed();
  if (context->grpc_client_repository) {
    // Captures a bare `this`: a shared pointer to the stub cannot be had inside its constructor,
    // and one held by a wrapper the stub owns would keep both alive for ever.
    GrpcWrapper::ResetCallback reset_cb = [this](std::shared_ptr<net::ProtoRpcClient> client) {
      ResetGrpcClient(std::move(client));
    };
    // Must happen before the callback is moved into the wrapper, because only the wrapped form can
    // be silenced by the destructor. All members are already constructed, so the callback may run
    // even before CreatePtr returns.
    callback_muter_.Wrap(&reset_cb);
    // The context's port defaults to 0, so whoever sets a gRPC repository must set the port too.
    CHECK(context->grpc_server_port > 0);
    protorpc_client_grpc_ = GrpcWrapper::CreatePtr(
        std::move(reset_cb), remote_endpt_->ip(), context->grpc_client_repository,
        static_cast<uint16_t>(context->grpc_server_port), ServiceName(),
        GrpcWrapper::kPaxosService, FLAGS_tolvane_paxos_stub_use_grpc);
    CHECK(protorpc_client_grpc_);
  }
  // Allocated even when gRPC is in use, because GetStub falls back to this client whenever the
  // wrapper does not require gRPC. The destructor releases it with the same endpoint, service name
  // and local endpoint.
  protorpc_client_ =
      client_repository_->Allocate(*remote_endpt_, ServiceName(), AnyLocalEndpoint(), nullptr);
  service_stub_ = MakeService(protorpc_client_);

  auto op_context = std::make_shared<misc::BaseOp::Context>();
  op_context->runner = ed_;
  // Ties the operations to active_op_set_, through which the destructor destroys them and
  // NumActiveOps counts them.
  op_context->active_op_set_mutator = active_op_set_.FetchMutator();
  op_context->op_name_prefix = ServiceName();
  op_context->now_usecs_getter = context->time_getter;
  op_context_ = std::move(op_context);
}

Stub::~Stub() {
  // The order matters. Muting stops further wrapped callbacks from entering the stub, waiting lets
  // those already inside finish, and only then are the operations destroyed, whose error converter
  // uses `this`. The SunRPC client goes back last, once no operation needs it.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
  if (remote_endpt_ && protorpc_client_) {
    client_repository_->Release(protorpc_client_, *remote_endpt_, ServiceName(), AnyLocalEndpoint());
  }
}

void Stub::ResetGrpcClient(std::shared_ptr<net::ProtoRpcClient> client) {
  // The old service goes outside the lock.
  std::shared_ptr<PaxosRpcService> service = MakeService(std::move(client));
  std::lock_guard<std::mutex> lock(grpc_service_mu_);
  // After the swap `service` holds the old client. It is declared before the lock guard, so it is
  // destroyed after the mutex is released. RPCs in flight keep their own reference to the old
  // service.
  grpc_service_stub_.swap(service);
}

std::shared_ptr<PaxosRpcService> Stub::GetStub() const {
  // service_stub_ is set once in the constructor and can be read without the lock. The gRPC
  // service can be replaced at any time, so it is copied under the mutex.
  if (!protorpc_client_grpc_ || !protorpc_client_grpc_->RequiresGrpc()) return service_stub_;
  std::lock_guard<std::mutex> lock(grpc_service_mu_);
  return grpc_service_stub_;
}

std::string Stub::remote_endpoint() const {
  std::shared_ptr<const net::TcpEndpoint> endpoint = remote_endpt_;
  // In gRPC mode the text shows the wrapper's endpoint, whose port differs from that of the SunRPC
  // one.
  if (protorpc_client_grpc_ && protorpc_client_grpc_->RequiresGrpc()) {
    endpoint = protorpc_client_grpc_->grpc_endpoint();
  }
  return endpoint ? endpoint->ToString() : std::string();
}

std::pair<PaxosErrorProto::Type, std::string> Stub::ProtoRpcErrorConverter(
    const net::ProtoRpc* rpc) {
  if (protorpc_client_grpc_) {
    // The wrapper sees every error first, because a refusal for lack of encryption is what moves
    // it to gRPC. Such an error then reaches the caller as kTransportError; without a wrapper the
    // same refusal stays kEncryptionRequired. For other types this detail is dropped and
    // PaxosError converts the RPC afresh.
    auto [type, detail] = protorpc_client_grpc_->ProtoRpcErrorConverter(rpc);
    if (type == ErrorProto::kTransportError || type == ErrorProto::kEncryptionRequired ||
        type == ErrorProto::kAuthenticationError) {
      return {PaxosErrorProto::kTransportError, std::move(detail)};
    }
  }
  return PaxosError::ProtoRpcErrorConverter(rpc);
}

int32_t Stub::TestFlagsTimeoutMsecs(const std::function<int32_t()>& draw) {
  int32_t timeout_msecs = -1;
  if (FLAGS_tolvane_paxos_rpc_timeout_override_ms > 0) {
    timeout_msecs = FLAGS_tolvane_paxos_rpc_timeout_override_ms;
  }
  if (FLAGS_tolvane_paxos_proposer_simulated_timeout_percentage >= 0) {
    int32_t value;
    if (draw) {
      value = draw();
    } else {
      ACMRandom random(ACMRandom::HostnamePidTimeSeed());
      value = random.Uniform(100);
    }
    // Applied after the override, so a simulated time-out of 1 ms wins over it. The comparison is
    // strict: at 50 percent a draw of 49 is cut and a draw of 50 is not, and at 0 nothing is.
    if (value < FLAGS_tolvane_paxos_proposer_simulated_timeout_percentage) timeout_msecs = 1;
  }
  return timeout_msecs;
}

template <typename Arg, typename Result>
void Stub::Send(const char* name, ServiceMethod<Arg, Result> method,
                std::shared_ptr<const Arg> arg, std::shared_ptr<const ZeroCopyBuffer> payload,
                int32_t timeout_msecs, PayloadDoneCb<Result> done) {
  using Op = misc::ProtoRpcSenderOp<Arg, Result, PaxosErrorProto::Type>;
  // Chosen once per call: a client swapped in later serves only later calls.
  std::shared_ptr<PaxosRpcService> service = GetStub();
  if (!service) {
    // gRPC is required but the wrapper has no client yet: the call fails
    // on the stub's driver like any other failed call.
    std::function<void()> fail = [done = std::move(done)] {
      done(PaxosErrorProto::kTransportError,
           std::make_shared<std::string>("no gRPC client to the peer yet"), nullptr, nullptr);
    };
    // Wrapped so that done does not run once the stub is being destroyed, and queued so that it
    // does not run inside the caller's own call.
    callback_muter_.Wrap(&fail);
    ed_->Add(std::move(fail));
    return;
  }
  if (name) VLOG(3) << "Sending Rpc : " << name << "To " << remote_endpoint();

  typename Op::Params params;
  params.ed = ed_;
  params.arg = std::move(arg);
  params.arg_payload = std::move(payload);
  // True when it reached the service; false once the stub is muted.
  std::function<bool(google::protobuf::RpcController*, const Arg*, Result*,
                     google::protobuf::Closure*)>
      send = [svc = service.get(), method](google::protobuf::RpcController* c, const Arg* a,
                                           Result* r, google::protobuf::Closure* d) {
        (svc->*method)(c, a, r, d);
        return true;
      };
  // The `false` is what the wrapped functor returns once muted; the functor below relies on it to
  // know that it still owns the closure.
  callback_muter_.Wrap(&send, false);
  params.rpc_functor = [send = std::move(send)](google::protobuf::RpcController* c, const Arg* a,
                                                Result* r, google::protobuf::Closure* d) {
    // Muted: nothing is sent and done never runs, but the one-shot closure
    // (and what it holds) must still be freed.
    if (!send(c, a, r, d)) delete d;
  };
  params.error_converter = [this](const net::ProtoRpc* rpc) { return ProtoRpcErrorConverter(rpc); };
  // Carries the service only to keep it alive: the send functor holds a raw pointer, and a swap in
  // ResetGrpcClient could otherwise drop the last reference in mid-call. The move must stay after
  // the `service.get()` above.
  params.done_cb_with_payload = [done = std::move(done), service = std::move(service)](
                                    PaxosErrorProto::Type type, std::shared_ptr<std::string> detail,
                                    std::shared_ptr<Result> result,
                                    std::shared_ptr<const ZeroCopyBuffer> response_payload) {
    done(type, std::move(detail), std::move(result), std::move(response_payload));
  };
  params.timeout_msecs = timeout_msecs;
  // One request per call; whether to try again is left to the caller.
  params.max_retries = 0;
  params.min_progress_notification_interval_secs = 5;
  params.op_id_refresh_interval_secs = 30;
  params.sender_ip_epoch = -1;

  auto op = std::make_shared<Op>(op_context_, std::move(params));
  op->Start(nullptr, true, nullptr);
}

void Stub::Prepare(int64_t tag, std::shared_ptr<const PrepareArg> arg, PrepareDoneCb done) {
  // The tag is not sent to the server. The lambda keeps it and puts it back in front of the
  // result, so the caller can match replies to requests.
  Send<PrepareArg, PrepareResult>(
      "Prepare", &PaxosRpcService::Prepare, std::move(arg), nullptr, TestFlagsTimeoutMsecs(),
      [tag, done = std::move(done)](PaxosErrorProto::Type type, std::shared_ptr<std::string> d,
                                    std::shared_ptr<PrepareResult> r,
                                    std::shared_ptr<const ZeroCopyBuffer> p) {
        done(tag, type, std::move(d), std::move(r), std::move(p));
      });
}

void Stub::Accept(int64_t tag, std::shared_ptr<const AcceptArg> arg,
                  std::shared_ptr<const ZeroCopyBuffer> payload, AcceptDoneCb done) {
  Send<AcceptArg, AcceptResult>(
      "Accept", &PaxosRpcService::Accept, std::move(arg), std::move(payload),
      TestFlagsTimeoutMsecs(),
      [tag, done = std::move(done)](PaxosErrorProto::Type type, std::shared_ptr<std::string> d,
                                    std::shared_ptr<AcceptResult> r,
                                    std::shared_ptr<const ZeroCopyBuffer>) {
        // AcceptDoneCb has no slot for a response payload, so the one from Send is dropped.
        done(tag, type, std::move(d), std::move(r));
      });
}

void Stub::MarkChosen(int64_t tag, std::shared_ptr<const MarkChosenArg> arg,
                      MarkChosenDoneCb done) {
  Send<MarkChosenArg, MarkChosenResult>(
      "MarkChosen", &PaxosRpcService::MarkChosen, std::move(arg), nullptr, TestFlagsTimeoutMsecs(),
      [tag, done = std::move(done)](PaxosErrorProto::Type type, std::shared_ptr<std::string> d,
                                    std::shared_ptr<MarkChosenResult> r,
                                    std::shared_ptr<const ZeroCopyBuffer>) {
        done(tag, type, std::move(d), std::move(r));
      });
}

void Stub::GarbageCollect(std::shared_ptr<const GarbageCollectArg> arg,
                          GarbageCollectDoneCb done) {
  // Always the schema's time-out: the test flags leave it alone.
  Send<GarbageCollectArg, GarbageCollectResult>(
      "GarbageCollect", &PaxosRpcService::GarbageCollect, std::move(arg), nullptr, -1,
      [done = std::move(done)](PaxosErrorProto::Type type, std::shared_ptr<std::string> d,
                               std::shared_ptr<GarbageCollectResult> r,
                               std::shared_ptr<const ZeroCopyBuffer>) {
        done(type, std::move(d), std::move(r));
      });
}

void Stub::PullChosenInstance(std::shared_ptr<const PullChosenInstanceArg> arg,
                              PullChosenInstanceDoneCb done) {
  // The null name keeps this RPC out of the verbose log. The done callback already has the shape
  // Send expects, so it needs no adapter.
  Send<PullChosenInstanceArg, PullChosenInstanceResult>(
      nullptr, &PaxosRpcService::PullChosenInstance, std::move(arg), nullptr,
      TestFlagsTimeoutMsecs(), std::move(done));
}

}  // namespace velantra::tolvane::server_paxos::stub
