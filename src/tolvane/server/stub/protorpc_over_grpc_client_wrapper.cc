/*
 * Chooses between gRPC and SunRPC for one server and service from the outcome of finished RPCs.
 * ProtoRpcErrorConverter maps a response to an error type and, for some failures, to an event.
 * RpcModeSwitchHandler applies that event to mode_ under switch_mu_ and calls MaybeResetGrpcStub
 * when the gRPC client has to be replaced. A reset swaps the client taken from the repository,
 * passes the new one to the owner's callback, and holds off further resets until a delayed task on
 * ed_ clears reset_pending_. The client pointer is guarded by client_mu_, while mode and flags are
 * atomics that getters read without a lock.
 */
#include "tolvane/server/stub/protorpc_over_grpc_client_wrapper.h"

#include <algorithm>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/security_util.h"
#include "tolvane/base/error.h"
#include "tolvane/base/grpc_transport.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/paxos/base/paxos_error.h"

// Read at every reset and raised to kMinResetHoldTimeMs, so the default of 0 still gives a 100 ms
// hold.
DEFINE_int64(tolvane_grpc_stub_reset_hold_time_ms, 0,
             " Hold time for grpc stub reset to batch multiple rpc errors into one grpc "
             "stub reset.");

namespace velantra::tolvane::server::stub {

namespace {

constexpr int32_t kCoordinationEncryptionRequired = ErrorProto::kEncryptionRequired;  // 18
// Paxos reports this condition as 17 and the coordination errors as 18, so a raw code can only be
// judged together with service_type_.
constexpr int32_t kPaxosEncryptionRequired = 17;

// Allocated once and never deleted, so it is still valid for a wrapper destroyed during process
// exit. Allocate and Release both get this endpoint, so a client goes back under the same
// arguments it was taken with.
const net::TcpEndpoint& LocalEndpoint() {
  static const net::TcpEndpoint* const kLocal = new net::TcpEndpoint(net::Ip6Address(), 0);
  return *kLocal;
}

// An RPC without a connection handle or remote endpoint, such as one built by hand, is reported as
// "self" instead of dereferencing null.
std::string PeerOf(const net::ProtoRpc* rpc) {
  if (rpc->connection_handle() && rpc->connection_handle()->remote_endpoint()) {
    return rpc->connection_handle()->remote_endpoint()->ToString();
  }
  return "self";
}

}  // namespace

// Takes an int so that a value outside the enum still yields a printable name. The result is a
// string literal and needs no freeing.
const char* ProtoRpcOverGrpcClientWrapper::EventName(int event) {
  switch (event) {
    case TransportErrorEvent:
      return "TransportErrorEvent";
    case EncryptionRequiredErrorEvent:
      return "EncryptionRequiredErrorEvent";
    case AuthenticationErrorEvent:
      return "AuthenticationErrorEvent";
    case AuthenticationErrorCnMismathEvent:
      return "AuthenticationErrorCnMismathEvent";
    default:
      return "Invalid Event";
  }
}

const char* ProtoRpcOverGrpcClientWrapper::ModeName(int mode) {
  switch (mode) {
    case GrpcMode:
      return "GrpcMode";
    case SunrpcMode:
      return "SunrpcMode";
    default:
      return "Invalid Mode";
  }
}

// Allocates a client in SunRPC mode too, so a later switch to gRPC already has one. A zero port or
// an empty callback is fatal. With a null repository the callback receives a null client.
ProtoRpcOverGrpcClientWrapper::ProtoRpcOverGrpcClientWrapper(
    ResetCallback reset_cb, const net::Ip6Address& server_ip,
    std::shared_ptr<net::ProtoRpcClientRepository> repository, uint16_t grpc_server_port,
    const std::string& service_name, TolvaneStubServiceType service_type, bool use_grpc)
    : grpc_client_repository_(std::move(repository)),
      service_name_(service_name),
      service_type_(service_type),
      grpc_stub_reset_cb_(std::move(reset_cb)) {
  mode_ = use_grpc ? GrpcMode : SunrpcMode;
  if (DisableGrpcModeInUnitTestMode()) mode_ = SunrpcMode;
  VLOG(2) << "Connecting to server on grpc port : " << grpc_server_port
          << "service_name : " << service_name_;
  CHECK(grpc_server_port > 0);
  CHECK(grpc_stub_reset_cb_) << "ProtoRpcOverGrpcClientWrapper needs a reset callback";
  grpc_endpoint_ = std::make_shared<const net::TcpEndpoint>(server_ip, grpc_server_port);
  bool use_default_cn = true;
  std::shared_ptr<net::ProtoRpcClient> client;
  if (grpc_client_repository_) {
    client = grpc_client_repository_->Allocate(*grpc_endpoint_, service_name_, LocalEndpoint(),
                                               &use_default_cn);
  }
  {
    std::lock_guard<std::mutex> lock(client_mu_);
    protorpc_grpc_client_ = client;
  }
  // Runs inside the constructor, before ed_ exists, so the callback must not rely on a finished
  // wrapper. client_mu_ is already released here.
  grpc_stub_reset_cb_(client);
  ed_ = std::make_shared<thread::EventDriver>(1, "grpc_stub_ed");
  // Credentials that are readable at startup already rule out a later fallback from gRPC to
  // SunRPC.
  had_credentials_ = CredentialsReadable();
  VLOG(2) << "Create Grpc ProtorpcRepository for endpt : " << grpc_endpoint_->ToString();
}

// Muting and waiting come first because the delayed reset task captures this and writes
// reset_pending_. Only then is the client released and the event driver dropped.
ProtoRpcOverGrpcClientWrapper::~ProtoRpcOverGrpcClientWrapper() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  std::shared_ptr<net::ProtoRpcClient> client = grpc_client();
  if (grpc_client_repository_ && grpc_endpoint_ && client) {
    grpc_client_repository_->Release(client, *grpc_endpoint_, service_name_, LocalEndpoint());
  }
  ed_.reset();
}

// Returns a copy of the shared pointer, so a caller's client stays alive even if a reset replaces
// it meanwhile. The result can be null.
std::shared_ptr<net::ProtoRpcClient> ProtoRpcOverGrpcClientWrapper::grpc_client() const {
  std::lock_guard<std::mutex> lock(client_mu_);
  return protorpc_grpc_client_;
}

bool ProtoRpcOverGrpcClientWrapper::DisableGrpcModeInUnitTestMode() {
  return Utils::IsTolvaneInTestMode() && !Utils::IsTolvaneUsingSecureGrpcInTestMode();
}

bool ProtoRpcOverGrpcClientWrapper::IsSecureGrpcEnabled() {
  return Utils::IsTolvaneUsingSecureGrpcInTestMode() ||
         SecurityUtil::IsProtoRpcEncryptionEnabled() || SecurityUtil::IsDodinModeEnabled() ||
         Utils::ShouldEnforceSecureGrpc();
}

bool ProtoRpcOverGrpcClientWrapper::RequiresGrpc() const {
  // The enforcement check applies even while mode_ says SunRPC, so turning enforcement on takes
  // effect without waiting for a failed RPC to change the mode.
  if (mode_.load() == SunrpcMode) return Utils::ShouldEnforceSecureGrpc();
  return true;
}

bool ProtoRpcOverGrpcClientWrapper::CredentialsReadable() {
  return Utils::ReadGrpcCredentialsFromFiles(FLAGS_tolvane_grpc_credentials_dir,
                                             FLAGS_tolvane_ca_cert_file_name,
                                             FLAGS_tolvane_node_cert_file_name,
                                             FLAGS_tolvane_node_key_file_name) != nullptr;
}

// Reads the code with the numbering of service_type_; every service other than Paxos uses the
// coordination numbering. The name is filled in whether or not the result is true.
bool ProtoRpcOverGrpcClientWrapper::HasEncryptionRequiredError(const net::ProtoRpc* rpc,
                                                               std::string* error_name) const {
  const int32_t code = rpc->response()->AppError();
  if (service_type_ == kPaxosService) {
    // The name lookup is fatal for unnamed values; a peer may send anything.
    *error_name = server_paxos::PaxosErrorProto::Type_IsValid(code)
                      ? server_paxos::PaxosError::ToString(
                            static_cast<server_paxos::PaxosErrorProto::Type>(code))
                      : "Unknown PaxosError " + std::to_string(code);
    return code == kPaxosEncryptionRequired;
  }
  *error_name = Error::IsValid(code) ? Error::ToString(static_cast<ErrorProto::Type>(code))
                                     : "Unknown Error " + std::to_string(code);
  return code == kCoordinationEncryptionRequired;
}

// Statuses that raise no event go to the shared Error converter and leave the mode alone. For a
// coordination service, application error 18 raises EncryptionRequiredErrorEvent, while 17 raises
// nothing and is converted there.
std::pair<ErrorProto::Type, std::string> ProtoRpcOverGrpcClientWrapper::ProtoRpcErrorConverter(
    const net::ProtoRpc* rpc) {
  const auto* rsp = rpc->response();
  const net::ProtoRpcStatus::Type status = rsp->Status();
  std::string detail;
  if (status != net::ProtoRpcStatus::kNoError && rsp->HasErrorDetail()) {
    detail = rsp->ErrorDetail();
  }
  const std::string peer = PeerOf(rpc);
  // The local copy keeps the client alive while its transport is inspected, even if another thread
  // resets the stub. A null client gives a null transport, which the cast below turns into a plain
  // transport error.
  std::shared_ptr<net::ProtoRpcClient> client = grpc_client();
  net::ProtoRpcClient::Transport::Ptr transport = client ? client->GetTransport() : nullptr;

  std::optional<RpcModeSwitchEvent> event;
  ErrorProto::Type type = ErrorProto::kNoError;
  switch (status) {
    case net::ProtoRpcStatus::kServiceError:
      event = TransportErrorEvent;
      type = ErrorProto::kTransportError;
      break;
    case net::ProtoRpcStatus::kAppError: {
      std::string name;
      if (HasEncryptionRequiredError(rpc, &name)) {
        event = EncryptionRequiredErrorEvent;
        type = ErrorProto::kEncryptionRequired;
      }
      break;
    }
    case net::ProtoRpcStatus::kTransportError: {
      auto* grpc_transport = dynamic_cast<TolvaneGrpcClientTransport*>(transport.get());
      // A failure counts as an authentication error only in gRPC mode, on this transport type,
      // with the failure flag set and secure gRPC enabled. If one of these is missing it is an
      // ordinary transport error.
      if (mode_.load() == GrpcMode && grpc_transport &&
          grpc_transport->authentication_failed_.load() && IsSecureGrpcEnabled()) {
        event = grpc_transport->cn_mismatch_.load() ? AuthenticationErrorCnMismathEvent
                                                    : AuthenticationErrorEvent;
        type = ErrorProto::kAuthenticationError;
      } else {
        event = TransportErrorEvent;
        type = ErrorProto::kTransportError;
      }
      break;
    }
    default:
      break;
  }
  if (!event) return Error::ProtoRpcErrorConverter(rpc);

  // Runs before the log line so that the mode printed there already includes this transition.
  RpcModeSwitchHandler(*event, peer);
  LOG(INFO) << " Transport error on grpc port." << " peer = " << peer
            << " service=" << rpc->request()->GetServiceName()
            << " method=" << rpc->request()->GetMethodName()
            << " returned error=" << Error::ToString(type) << " detail= " << detail
            << " event : " << EventName(*event) << " new mode : " << ModeName(mode_.load());
  return {type, detail};
}

// Without readable credentials the kind of event does not matter: no reset happens, and gRPC mode
// survives only if keep_tls holds. The reset callback can run while switch_mu_ is held, so it must
// not call back into this handler or the converter on the same thread.
void ProtoRpcOverGrpcClientWrapper::RpcModeSwitchHandler(RpcModeSwitchEvent event,
                                                         const std::string& peer) {
  std::lock_guard<std::mutex> lock(switch_mu_);
  const bool readable = CredentialsReadable();
  // Set before keep_tls is computed, so credentials that first become readable during this event
  // already count. The flag is never cleared.
  if (readable) had_credentials_ = true;
  const RpcMode old = mode_.load();
  // Once credentials existed or secure gRPC is enforced, a lost connection
  // or a missing file must not downgrade the client to plain SunRPC.
  const bool keep_tls = had_credentials_.load() || Utils::ShouldEnforceSecureGrpc();
  if (!readable) {
    if (old == GrpcMode && keep_tls) {
      LOG(WARNING) << "Failed to read grpc security credentials "
                   << "; staying in " << ModeName(old) << " (no fallback to plain SunRPC)";
    } else {
      mode_ = SunrpcMode;
      LOG(WARNING) << "Failed to read grpc security credentials ";
    }
  } else if (old == GrpcMode) {
    switch (event) {
      case TransportErrorEvent:
        if (!keep_tls) mode_ = SunrpcMode;
        break;
      case EncryptionRequiredErrorEvent:
        LOG(WARNING) << "Unexpected event : " << EventName(event) << " in state : "
                     << ModeName(old);
        break;
      case AuthenticationErrorEvent:
        had_auth_error_ = true;
        // Stored before the reset because MaybeResetGrpcStub reads it for the new client. If a
        // reset is already pending, the value stays for the next one.
        use_default_cn_ = true;
        // The call returns false only when the repository, endpoint or client is missing, and that
        // is fatal here. A skipped reset returns true.
        CHECK(MaybeResetGrpcStub(peer));
        break;
      case AuthenticationErrorCnMismathEvent:
        had_auth_error_ = true;
        use_default_cn_ = false;
        CHECK(MaybeResetGrpcStub(peer));
        break;
      default:
        break;
    }
  } else if (old == SunrpcMode) {
    switch (event) {
      case TransportErrorEvent:
        if (!DisableGrpcModeInUnitTestMode()) mode_ = GrpcMode;
        break;
      case EncryptionRequiredErrorEvent:
        // Must precede the reset, which returns early unless the mode is already gRPC.
        mode_ = GrpcMode;
        CHECK(MaybeResetGrpcStub(peer));
        break;
      case AuthenticationErrorEvent:
      case AuthenticationErrorCnMismathEvent:
        LOG(ERROR) << "Unexpected event : " << EventName(event) << " in state : "
                   << ModeName(old);
        break;
      default:
        break;
    }
  }
  LOG(INFO) << " event : " << EventName(event) << " old mode : " << ModeName(old)
            << " new mode : " << ModeName(mode_.load());
}

// Returns true also when it does nothing, either because the mode is SunRPC or because a reset is
// pending.
bool ProtoRpcOverGrpcClientWrapper::MaybeResetGrpcStub(const std::string& peer) {
  if (mode_.load() != GrpcMode) return true;
  // One reset per hold time, even when two threads fail at once.
  if (reset_pending_.exchange(true)) return true;
  const int32_t resets = ++num_resets_;
  LOG(INFO) << "Reset grpc client stub for peer : " << peer << " service_name : " << service_name_
            << " use_default_cn : " << (use_default_cn_.load() ? 1 : 0)
            << " num resets : " << resets;
  std::shared_ptr<net::ProtoRpcClient> old_client = grpc_client();
  if (grpc_client_repository_ && grpc_endpoint_ && old_client) {
    grpc_client_repository_->Release(old_client, *grpc_endpoint_, service_name_, LocalEndpoint());
    old_client.reset();
    // Allocate takes a plain bool pointer, so the atomic is copied into a local first.
    bool use_default_cn = use_default_cn_.load();
    std::shared_ptr<net::ProtoRpcClient> client = grpc_client_repository_->Allocate(
        *grpc_endpoint_, service_name_, LocalEndpoint(), &use_default_cn);
    CHECK(client) << "Check failed: protorpc_grpc_client_ ";
    {
      std::lock_guard<std::mutex> lock(client_mu_);
      protorpc_grpc_client_ = client;
    }
    // Called after client_mu_ is released, so the callback may call grpc_client() without
    // deadlocking and sees the new client.
    grpc_stub_reset_cb_(client);
    std::function<void()> done = [this, peer] {
      LOG(INFO) << "Completed Reset grpc client stub for peer : " << peer
                << "num resets :" << num_resets_.load();
      reset_pending_ = false;
    };
    // Wrapping ties the task to the muter, which lets the destructor stop it from using a dead
    // wrapper.
    callback_muter_.Wrap(&done);
    const int64_t hold_ms =
        std::max<int64_t>(FLAGS_tolvane_grpc_stub_reset_hold_time_ms, kMinResetHoldTimeMs);
    ed_->Add(std::move(done), static_cast<int>(std::min<int64_t>(hold_ms, INT32_MAX)));
    return true;
  }
  std::ostringstream addresses;
  addresses << grpc_client_repository_.get() << " , " << grpc_endpoint_.get() << " , "
            << old_client.get();
  LOG(WARNING) << "No valid grpc context exists : " << addresses.str();
  // No delayed task was scheduled on this path, so the flag is cleared here; otherwise every later
  // reset would be skipped as pending.
  reset_pending_ = false;
  return false;
}

}  // namespace velantra::tolvane::server::stub
