// Client stub of the coordination RPC service for one server. Each of the 29
// RPC methods sends one request as a sender operation, over the in-process
// transport (no endpoint) or over SunRPC or gRPC, as the transport wrapper
// decides from the failures it has seen, and reports through `done` once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <gflags/gflags_declare.h>

#include "open_util/misc/base_op.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/stub/protorpc_over_grpc_client_wrapper.h"
#include "tolvane/server/stub/tolvane.pb.h"

DECLARE_int64(tolvane_session_timeout_ms);
DECLARE_int32(tolvane_stub_rpc_timeout_override_ms);
DECLARE_int32(tolvane_stub_rpc_simulated_timeout_percentage);
DECLARE_bool(tolvane_stub_use_grpc);

namespace velantra::tolvane::server::stub {

// The outcome of one RPC: error type, detail (null when empty) and result.
template <typename Result>
using StubDoneCb =
    std::function<void(ErrorProto::Type, std::shared_ptr<std::string>, std::shared_ptr<Result>)>;

// The 28 methods of one shape with their messages, in the interface's
// order, around KeepAlive (which also takes a time-out):
// X(method, argument message, result message).
#define VELANTRA_TOLVANE_STUB_RPCS_BEFORE_KEEPALIVE(X)                      \
  X(ReserveSessionId, ReserveSessionIdArg, ReserveSessionIdResult)         \
  X(EstablishSession, EstablishSessionArg, EstablishSessionResult)         \
  X(FindHealthySessions, FindHealthySessionsArg, FindHealthySessionsResult) \
  X(CloseSession, CloseSessionArg, CloseSessionResult)                     \
  X(RegisterSession, RegisterSessionArg, RegisterSessionResult)

#define VELANTRA_TOLVANE_STUB_RPCS_AFTER_KEEPALIVE(X)                       \
  X(GetMaster, GetMasterArg, GetMasterResult)                              \
  X(RegisterLiveness, RegisterLivenessArg, RegisterLivenessResult)         \
  X(WatchLiveness, WatchLivenessArg, WatchLivenessResult)                  \
  X(CancelWatchLiveness, CancelWatchLivenessArg, CancelWatchLivenessResult) \
  X(LookupConstituentHealth, LookupConstituentHealthArg,                   \
    LookupConstituentHealthResult)                                         \
  X(LookupConstituentStats, LookupConstituentStatsArg,                     \
    LookupConstituentStatsResult)                                          \
  X(FetchLive, FetchLiveArg, FetchLiveResult)                              \
  X(AcquireLock, AcquireLockArg, AcquireLockResult)                        \
  X(ReleaseLock, ReleaseLockArg, ReleaseLockResult)                        \
  X(WatchLock, WatchLockArg, WatchLockResult)                              \
  X(CancelWatchLock, CancelWatchLockArg, CancelWatchLockResult)            \
  X(FetchLockHolders, FetchLockHoldersArg, FetchLockHoldersResult)         \
  X(UpdateKey, UpdateKeyArg, UpdateKeyResult)                              \
  X(LookupKey, LookupKeyArg, LookupKeyResult)                              \
  X(DeleteKey, DeleteKeyArg, DeleteKeyResult)                              \
  X(WatchKey, WatchKeyArg, WatchKeyResult)                                 \
  X(CancelWatchKey, CancelWatchKeyArg, CancelWatchKeyResult)               \
  X(AtomicIncrement, AtomicIncrementArg, AtomicIncrementResult)            \
  X(TransformKey, TransformKeyArg, TransformKeyResult)                     \
  X(RecordOpClock, RecordOpClockArg, RecordOpClockResult)                  \
  X(RemoveOpClock, RemoveOpClockArg, RemoveOpClockResult)                  \
  X(FetchOpClocks, FetchOpClocksArg, FetchOpClocksResult)                  \
  X(FetchCachedOpClocks, FetchCachedOpClocksArg, FetchCachedOpClocksResult)

class StubInterface : public std::enable_shared_from_this<StubInterface> {
 public:
  using Ptr = std::shared_ptr<StubInterface>;

  virtual ~StubInterface() = default;

  // The endpoint a call would use now; null for the in-process server.
  virtual std::shared_ptr<const net::TcpEndpoint> remote_endpoint() const = 0;

  // Every method returns once the request's operation is started; `done`
  // runs once with the converted outcome.
#define VELANTRA_TOLVANE_STUB_DECLARE_PURE(method, arg, result) \
  virtual void method(std::shared_ptr<const arg> a, StubDoneCb<result> done) = 0;
  VELANTRA_TOLVANE_STUB_RPCS_BEFORE_KEEPALIVE(VELANTRA_TOLVANE_STUB_DECLARE_PURE)
  virtual void KeepAlive(std::shared_ptr<const KeepAliveArg> arg, int64_t timeout_msecs,
                         StubDoneCb<KeepAliveResult> done) = 0;
  VELANTRA_TOLVANE_STUB_RPCS_AFTER_KEEPALIVE(VELANTRA_TOLVANE_STUB_DECLARE_PURE)
#undef VELANTRA_TOLVANE_STUB_DECLARE_PURE

  // Whether the gRPC client ever failed to authenticate the server.
  virtual bool HadAuthError() const = 0;
};

class Stub : public StubInterface {
 public:
  using Ptr = std::shared_ptr<Stub>;

  // Shared by every stub of one creator; the stub copies what it needs.
  struct Context {
    // SunRPC clients; its event driver runs the stub's operations. Required.
    std::shared_ptr<net::ProtoRpcClientRepository> client_repository;
    // Clients over gRPC. Required with an endpoint.
    std::shared_ptr<net::ProtoRpcClientRepository> grpc_client_repository;
    // Clock of the operations; may be empty.
    std::function<int64_t()> now_usecs_func;
    // The server's gRPC port for its SunRPC port (0: none). Required with
    // an endpoint.
    std::function<uint16_t(uint16_t)> grpc_port_func;
  };

  // Verdicts of SanityCheckNotification.
  enum class NotificationVerdict {
    kOk = 0,
    kNegativeId,
    kNoPayload,
    kSeveralPayloads,
  };

  // A null `endpoint` gives the stub of the in-process server.
  static Ptr CreatePtr(std::shared_ptr<const net::TcpEndpoint> endpoint,
                       std::shared_ptr<Context> context);

  ~Stub() override;

  Stub(const Stub&) = delete;
  Stub& operator=(const Stub&) = delete;

  std::shared_ptr<const net::TcpEndpoint> remote_endpoint() const override;

#define VELANTRA_TOLVANE_STUB_DECLARE(method, arg, result) \
  void method(std::shared_ptr<const arg> a, StubDoneCb<result> done) override;
  VELANTRA_TOLVANE_STUB_RPCS_BEFORE_KEEPALIVE(VELANTRA_TOLVANE_STUB_DECLARE)
  // The time-out argument is clamped to the 32-bit range the request
  // carries; a negative one leaves the service's default.
  void KeepAlive(std::shared_ptr<const KeepAliveArg> arg, int64_t timeout_msecs,
                 StubDoneCb<KeepAliveResult> done) override;
  VELANTRA_TOLVANE_STUB_RPCS_AFTER_KEEPALIVE(VELANTRA_TOLVANE_STUB_DECLARE)
#undef VELANTRA_TOLVANE_STUB_DECLARE

  bool HadAuthError() const override;

  // The service object of the transport a call uses now.
  std::shared_ptr<RpcService> GetStub() const;

  std::pair<ErrorProto::Type, std::string> ProtoRpcErrorConverter(const net::ProtoRpc* rpc);

  void LogRpc(const std::string& rpc_name) const;

  // Whether a server notification is well formed: a non-negative id and
  // exactly one payload. A peer's malformed notification must not end the
  // process; the caller drops it (and may count it or renew its session).
  static NotificationVerdict CheckNotification(const ClientNotification& notification);
  static bool SanityCheckNotification(const ClientNotification& notification,
                                      std::string* error = nullptr);
  static const char* VerdictName(NotificationVerdict verdict);

  // The time-out a request of every method but KeepAlive gets from the two
  // test flags (-1: the service's default). `draw` gives a number from 0 to
  // 100; empty: a freshly seeded generator's.
  static int32_t TestFlagsTimeoutMsecs(const std::function<int32_t()>& draw = {});

  // The full name of the coordination service.
  static const std::string& ServiceName();

  // Inspection (tests).
  ProtoRpcOverGrpcClientWrapper* grpc_wrapper() const { return protorpc_client_grpc_.get(); }
  const std::shared_ptr<thread::EventDriver>& ed() const { return ed_; }
  int64_t NumActiveOps() const { return active_op_set_.Size(); }

 protected:
  Stub(std::shared_ptr<const net::TcpEndpoint> endpoint, std::shared_ptr<Context> context);

 private:
  template <typename Arg, typename Result>
  using ServiceMethod = void (RpcService::*)(google::protobuf::RpcController*, const Arg*,
                                             Result*, google::protobuf::Closure*);

  template <typename Arg, typename Result>
  void Send(ServiceMethod<Arg, Result> method, std::shared_ptr<const Arg> arg,
            StubDoneCb<Result> done, int32_t timeout_msecs);

  // Takes over a new gRPC client from the wrapper.
  void ResetGrpcClient(std::shared_ptr<net::ProtoRpcClient> client);

  thread::CallbackMuter callback_muter_;
  std::shared_ptr<net::ProtoRpcClientRepository> client_repository_;
  std::shared_ptr<const net::TcpEndpoint> endpoint_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<net::ProtoRpcClient> protorpc_client_;
  std::shared_ptr<RpcService> service_stub_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  mutable misc::BaseOp::ActiveOpSet active_op_set_;
  ProtoRpcOverGrpcClientWrapper::Ptr protorpc_client_grpc_;
  // Replaced on the thread that converts a failed RPC while callers read
  // it. A plain mutex: under 8 readers it copies several times faster than
  // the library's atomic shared pointer (see the stub benchmark).
  mutable std::mutex grpc_service_mu_;
  std::shared_ptr<RpcService> grpc_service_stub_;
};

}  // namespace velantra::tolvane::server::stub
