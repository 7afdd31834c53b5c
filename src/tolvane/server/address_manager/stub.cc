/*
 * Sends the address manager's three RPCs to one remote endpoint, over gRPC or over the older RPC
 * client. The constructor prepares the older client and, if the context has a gRPC repository, a
 * wrapper that delivers gRPC clients through a callback. The public methods all go through Send,
 * which asks GetStub for the service to use and starts a sender operation in active_op_set_.
 * Failures pass through ProtoRpcErrorConverter, where the wrapper may switch modes and so change
 * what GetStub picks for the next call. Destruction mutes callbacks and ends operations before it
 * gives the client back.
 */
#include "tolvane/server/address_manager/stub.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"
#include "open_util/misc/protorpc_sender_op.h"
#include "tolvane/base/error.h"
#include "tolvane/server/stub/service_client.h"

// Read in the stub's constructor, so a change at run time affects only stubs created after it.
DEFINE_bool(tolvane_address_manager_stub_use_grpc, true,
            "Force address manager client to connect to server using grpc directly.If this flag "
            "is not set the client default to sunrpc to connect toserver first.");

namespace velantra::tolvane::server {

namespace {

using Wrapper = stub::ProtoRpcOverGrpcClientWrapper;

// Gives std::make_shared in CreatePtr a public constructor to call; it adds no behaviour.
class DerivedStub : public AddressManagerStub {
 public:
  DerivedStub(std::shared_ptr<const net::TcpEndpoint> remote_endpt,
              std::shared_ptr<const Context> context)
      : AddressManagerStub(std::move(remote_endpt), std::move(context)) {}
};

using stub::AnyLocalEndpoint;

std::shared_ptr<AddressManagerRpcService> MakeService(
    std::shared_ptr<net::ProtoRpcClient> client) {
  return stub::MakeServiceClient<AddressManagerRpcService, AddressManagerRpcService_Stub>(
      std::move(client));
}

}  // namespace

const std::string& AddressManagerStub::ServiceName() {
  // Allocated once and never freed, so the returned reference stays valid even during static
  // destruction.
  static const std::string* const kName =
      new std::string(AddressManagerRpcService::descriptor()->full_name());
  return *kName;
}

AddressManagerStub::Ptr AddressManagerStub::CreatePtr(
    std::shared_ptr<const net::TcpEndpoint> remote_endpt, std::shared_ptr<const Context> context) {
  return std::make_shared<DerivedStub>(std::move(remote_endpt), std::move(context));
}

AddressManagerStub::AddressManagerStub(std::shared_ptr<const net::TcpEndpoint> remote_endpt,
                                       std::shared_ptr<const Context> context)
    : client_repository_(context->client_repository), remote_endpt_(std::move(remote_endpt)) {
  CHECK(remote_endpt_);
  CHECK(client_repository_);
  // The gRPC side is optional: without a repository there is no wrapper, and GetStub returns the
  // older service.
  if (context->grpc_client_repository) {
    CHECK(context->grpc_server_port > 0);
    Wrapper::ResetCallback reset_cb = [this](std::shared_ptr<net::ProtoRpcClient> client) {
      ResetGrpcClient(std::move(client));
    };
    muter_.Wrap(&reset_cb);
    // The wrapper gets the remote IP with the context's gRPC port; the port in remote_endpt_ is
    // not used. Endpoints with ports 1000 and 2000 on one IP therefore lead to the same gRPC
    // server.
    protorpc_client_grpc_ = Wrapper::CreatePtr(
        std::move(reset_cb), remote_endpt_->ip(), context->grpc_client_repository,
        static_cast<uint16_t>(context->grpc_server_port), ServiceName(),
        Wrapper::kAddressManagerService, FLAGS_tolvane_address_manager_stub_use_grpc);
    CHECK(protorpc_client_grpc_);
  }
  // Allocated even when gRPC is in use, because the wrapper can report that gRPC is not required.
  // The destructor must release it with the same endpoint, service name and local endpoint.
  protorpc_client_ =
      client_repository_->Allocate(*remote_endpt_, ServiceName(), AnyLocalEndpoint(), nullptr);
  stub_ = MakeService(protorpc_client_);

  auto op_context = std::make_shared<misc::BaseOp::Context>();
  op_context->runner = client_repository_->ed();
  op_context->active_op_set_mutator = active_op_set_.FetchMutator();
  // An operation aborted before its answer reports kRetry to its caller.
  op_context->aborted_op_error = ErrorProto::kRetry;
  op_context->op_name_prefix = ServiceName();
  op_context->now_usecs_getter = [] { return WallTime::ApproxNowUsecs(); };
  op_context_ = std::move(op_context);
}

// The order matters: muting stops client resets and new sends, then DestroyOps ends operations
// whose error converter holds a raw `this`, and only then is the client they may be using
// released.
AddressManagerStub::~AddressManagerStub() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
  if (remote_endpt_ && protorpc_client_) {
    client_repository_->Release(protorpc_client_, *remote_endpt_, ServiceName(),
                                AnyLocalEndpoint());
  }
}

// The new service is built before the lock is taken, and the old one, swapped into `service`, is
// dropped after the lock is released. Calls in progress keep their own reference to the old one.
void AddressManagerStub::ResetGrpcClient(std::shared_ptr<net::ProtoRpcClient> client) {
  std::shared_ptr<AddressManagerRpcService> service = MakeService(std::move(client));
  std::lock_guard<std::mutex> lock(grpc_service_mu_);
  grpc_service_stub_.swap(service);
}

// stub_ is set in the constructor and not replaced, so it needs no lock; the gRPC service can be
// swapped at any time and is copied under the mutex. If gRPC is required before a client was
// delivered, the process ends.
std::shared_ptr<AddressManagerRpcService> AddressManagerStub::GetStub() const {
  if (!protorpc_client_grpc_ || !protorpc_client_grpc_->RequiresGrpc()) return stub_;
  std::shared_ptr<AddressManagerRpcService> grpc;
  {
    std::lock_guard<std::mutex> lock(grpc_service_mu_);
    grpc = grpc_service_stub_;
  }
  if (!grpc) {
    LOG(FATAL) << "Check failed: grpc_service_stub_ "
               << "Grpc stub not available . Cannot communicate with server (kEncryptionRequired).";
  }
  return grpc;
}

std::pair<ErrorProto::Type, std::string> AddressManagerStub::ProtoRpcErrorConverter(
    const net::ProtoRpc* rpc) {
  // The wrapper answers the transport, encryption and authentication
  // failures itself (possibly switching modes) and the rest like the
  // generic conversion.
  if (protorpc_client_grpc_) return protorpc_client_grpc_->ProtoRpcErrorConverter(rpc);
  return Error::ProtoRpcErrorConverter(rpc);
}

template <typename Arg, typename Result>
void AddressManagerStub::Send(ServiceMethod<Arg, Result> method, std::shared_ptr<const Arg> arg,
                              DoneCb<Result> done) {
  using Op = misc::ProtoRpcSenderOp<Arg, Result, ErrorProto::Type>;
  // Chosen once per Send and captured below, so a later client reset or mode switch does not
  // affect this operation.
  std::shared_ptr<AddressManagerRpcService> service = GetStub();

  typename Op::Params params;
  params.ed = client_repository_->ed();
  params.arg = std::move(arg);
  std::function<bool(google::protobuf::RpcController*, const Arg*, Result*,
                     google::protobuf::Closure*)>
      send = [service, method](google::protobuf::RpcController* c, const Arg* a, Result* r,
                               google::protobuf::Closure* d) {
        ((*service).*method)(c, a, r, d);
        return true;
      };
  // `send` returns true when it ran; the false given here is what the caller gets once muted,
  // which is how the functor below tells the two apart.
  muter_.Wrap(&send, false);
  params.rpc_functor = [send = std::move(send)](google::protobuf::RpcController* c, const Arg* a,
                                                Result* r, google::protobuf::Closure* d) {
    // Muted: nothing is sent and done never runs, but the one-shot closure
    // must still be freed.
    if (!send(c, a, r, d)) delete d;
  };
  // Holds a raw `this` without muting and relies on the destructor ending the operations first.
  params.error_converter = [this](const net::ProtoRpc* rpc) { return ProtoRpcErrorConverter(rpc); };
  params.done_cb = std::move(done);

  auto op = std::make_shared<Op>(op_context_, std::move(params));
  op->Start(nullptr, true, nullptr);
}

// This method and the two below differ only in the member pointer, from which Send deduces the
// argument and result types.
void AddressManagerStub::FetchIpInfo(std::shared_ptr<const FetchIpInfoArg> arg,
                                     DoneCb<FetchIpInfoResult> done) {
  Send(&AddressManagerRpcService::FetchIpInfo, std::move(arg), std::move(done));
}

void AddressManagerStub::PushIpInfo(std::shared_ptr<const PushIpInfoArg> arg,
                                    DoneCb<PushIpInfoResult> done) {
  Send(&AddressManagerRpcService::PushIpInfo, std::move(arg), std::move(done));
}

void AddressManagerStub::Probe(std::shared_ptr<const ProbeArg> arg, DoneCb<ProbeResult> done) {
  Send(&AddressManagerRpcService::Probe, std::move(arg), std::move(done));
}

}  // namespace velantra::tolvane::server
