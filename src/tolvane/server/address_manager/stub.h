// Client of one peer's address manager service. Each call is one sender
// operation over SunRPC or, as the transport wrapper decides, gRPC; `done`
// runs once, on the client repository's event driver, with the converted
// outcome. Calls are never retried here.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gflags/gflags_declare.h>

#include "open_util/misc/base_op.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/callback_muter.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/address_manager/address_manager.pb.h"
#include "tolvane/server/stub/protorpc_over_grpc_client_wrapper.h"

DECLARE_bool(tolvane_address_manager_stub_use_grpc);

namespace velantra::tolvane::server {

class AddressManagerStub {
 public:
  using Ptr = std::shared_ptr<AddressManagerStub>;
  template <typename Result>
  using DoneCb =
      std::function<void(ErrorProto::Type, std::shared_ptr<std::string>, std::shared_ptr<Result>)>;

  // Shared, read-only, by the stubs of one address manager.
  struct Context {
    // SunRPC clients; its event driver runs the calls. Required.
    std::shared_ptr<net::ProtoRpcClientRepository> client_repository;
    // gRPC clients; empty: no gRPC path.
    std::shared_ptr<net::ProtoRpcClientRepository> grpc_client_repository;
    // The peers' gRPC port; above 0 whenever grpc_client_repository is set.
    int32_t grpc_server_port = 0;
  };

  static Ptr CreatePtr(std::shared_ptr<const net::TcpEndpoint> remote_endpt,
                       std::shared_ptr<const Context> context);

  virtual ~AddressManagerStub();
  AddressManagerStub(const AddressManagerStub&) = delete;
  AddressManagerStub& operator=(const AddressManagerStub&) = delete;

  void FetchIpInfo(std::shared_ptr<const FetchIpInfoArg> arg, DoneCb<FetchIpInfoResult> done);
  void PushIpInfo(std::shared_ptr<const PushIpInfoArg> arg, DoneCb<PushIpInfoResult> done);
  void Probe(std::shared_ptr<const ProbeArg> arg, DoneCb<ProbeResult> done);

  // The generated service stub a call issued now uses.
  std::shared_ptr<AddressManagerRpcService> GetStub() const;

  std::pair<ErrorProto::Type, std::string> ProtoRpcErrorConverter(const net::ProtoRpc* rpc);

  const std::shared_ptr<const net::TcpEndpoint>& remote_endpt() const { return remote_endpt_; }
  // Inspection (tests).
  stub::ProtoRpcOverGrpcClientWrapper* grpc_wrapper() const {
    return protorpc_client_grpc_.get();
  }
  int64_t NumActiveOps() const { return active_op_set_.Size(); }

  static const std::string& ServiceName();

 protected:
  AddressManagerStub(std::shared_ptr<const net::TcpEndpoint> remote_endpt,
                     std::shared_ptr<const Context> context);

 private:
  template <typename Arg, typename Result>
  using ServiceMethod = void (AddressManagerRpcService::*)(google::protobuf::RpcController*,
                                                           const Arg*, Result*,
                                                           google::protobuf::Closure*);

  template <typename Arg, typename Result>
  void Send(ServiceMethod<Arg, Result> method, std::shared_ptr<const Arg> arg,
            DoneCb<Result> done);

  void ResetGrpcClient(std::shared_ptr<net::ProtoRpcClient> client);

  thread::CallbackMuter muter_;
  std::shared_ptr<net::ProtoRpcClientRepository> client_repository_;
  std::shared_ptr<const net::TcpEndpoint> remote_endpt_;
  std::shared_ptr<net::ProtoRpcClient> protorpc_client_;
  std::shared_ptr<AddressManagerRpcService> stub_;
  stub::ProtoRpcOverGrpcClientWrapper::Ptr protorpc_client_grpc_;
  // Replaced by the wrapper's reset callback while callers read it.
  mutable std::mutex grpc_service_mu_;
  std::shared_ptr<AddressManagerRpcService> grpc_service_stub_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  mutable misc::BaseOp::ActiveOpSet active_op_set_;
};

}  // namespace velantra::tolvane::server
