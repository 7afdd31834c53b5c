// Holds one ProtoRPC-over-gRPC client for one server and service and decides
// whether its owner sends over it or over its own SunRPC client. Failed RPCs
// drive the choice: the error converter raises mode-switch events, and
// authentication failures replace the gRPC client (at most once per hold
// time).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gflags/gflags_declare.h>

#include "open_util/net/ip6_address.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/error.pb.h"

DECLARE_int64(tolvane_grpc_stub_reset_hold_time_ms);

namespace velantra::tolvane::server::stub {

class ProtoRpcOverGrpcClientWrapper {
 public:
  using Ptr = std::unique_ptr<ProtoRpcOverGrpcClientWrapper>;
  using ResetCallback = std::function<void(std::shared_ptr<net::ProtoRpcClient>)>;

  enum TolvaneStubServiceType {
    kCoordinationService = 0,
    kPaxosService = 1,
    kAddressManagerService = 2,
  };
  enum RpcModeSwitchEvent {
    TransportErrorEvent = 0,
    EncryptionRequiredErrorEvent = 1,
    AuthenticationErrorEvent = 2,
    AuthenticationErrorCnMismathEvent = 3,
  };
  enum RpcMode {
    GrpcMode = 0,
    SunrpcMode = 1,
  };

  // A reset hold time below this would let a failing peer cause a
  // reconnection per failed call.
  static constexpr int64_t kMinResetHoldTimeMs = 100;

  static Ptr CreatePtr(ResetCallback reset_cb, const net::Ip6Address& server_ip,
                       std::shared_ptr<net::ProtoRpcClientRepository> repository,
                       uint16_t grpc_server_port, const std::string& service_name,
                       TolvaneStubServiceType service_type, bool use_grpc) {
    return std::make_unique<ProtoRpcOverGrpcClientWrapper>(
        std::move(reset_cb), server_ip, std::move(repository), grpc_server_port,
        service_name, service_type, use_grpc);
  }

  ProtoRpcOverGrpcClientWrapper(ResetCallback reset_cb, const net::Ip6Address& server_ip,
                                std::shared_ptr<net::ProtoRpcClientRepository> repository,
                                uint16_t grpc_server_port, const std::string& service_name,
                                TolvaneStubServiceType service_type, bool use_grpc);
  ~ProtoRpcOverGrpcClientWrapper();

  ProtoRpcOverGrpcClientWrapper(const ProtoRpcOverGrpcClientWrapper&) = delete;
  ProtoRpcOverGrpcClientWrapper& operator=(const ProtoRpcOverGrpcClientWrapper&) = delete;

  // Converts a finished RPC of the owner (over either client) and moves the
  // mode state machine on transport, service, encryption-required and
  // authentication failures.
  std::pair<ErrorProto::Type, std::string> ProtoRpcErrorConverter(const net::ProtoRpc* rpc);

  void RpcModeSwitchHandler(RpcModeSwitchEvent event, const std::string& peer);
  // False only when no usable gRPC context exists.
  bool MaybeResetGrpcStub(const std::string& peer);
  // Whether the response's application error asks for encryption; fills
  // `error_name` with the code's name.
  bool HasEncryptionRequiredError(const net::ProtoRpc* rpc, std::string* error_name) const;

  // Whether the owner must send over the gRPC client now.
  bool RequiresGrpc() const;
  static bool DisableGrpcModeInUnitTestMode();
  static bool IsSecureGrpcEnabled();

  static const char* EventName(int event);
  static const char* ModeName(int mode);

  RpcMode mode() const { return mode_.load(); }
  bool had_auth_error() const { return had_auth_error_.load(); }
  bool use_default_cn() const { return use_default_cn_.load(); }
  int32_t num_resets() const { return num_resets_.load(); }
  bool reset_pending() const { return reset_pending_.load(); }
  const std::shared_ptr<const net::TcpEndpoint>& grpc_endpoint() const { return grpc_endpoint_; }
  std::shared_ptr<net::ProtoRpcClient> grpc_client() const;

 private:
  static bool CredentialsReadable();

  thread::CallbackMuter callback_muter_;
  const std::shared_ptr<net::ProtoRpcClientRepository> grpc_client_repository_;
  std::shared_ptr<const net::TcpEndpoint> grpc_endpoint_;
  // Replaced by resets on the converting thread while callers read it.
  mutable std::mutex client_mu_;
  std::shared_ptr<net::ProtoRpcClient> protorpc_grpc_client_;
  const std::string service_name_;
  const TolvaneStubServiceType service_type_;
  std::atomic<RpcMode> mode_{GrpcMode};
  std::atomic<bool> reset_pending_{false};
  std::atomic<bool> use_default_cn_{true};
  const ResetCallback grpc_stub_reset_cb_;
  std::atomic<bool> had_auth_error_{false};
  // Once credentials were readable the wrapper never falls back to plain
  // SunRPC from gRPC.
  std::atomic<bool> had_credentials_{false};
  // Serialises the state machine: two converting threads must not
  // interleave a transition.
  std::mutex switch_mu_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::atomic<int32_t> num_resets_{0};
};

}  // namespace velantra::tolvane::server::stub
