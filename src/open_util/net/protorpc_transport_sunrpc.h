// ProtoRPC over SunRPC: each ProtoRPC request or response buffer is the
// opaque argument or result of one SunRPC call. Procedure 1 carries the
// buffer as it is; procedure 2 adds a CRC-32C trailer. Also here: the
// whitelist of APIs that stay on native SunRPC when a port moves to TLS,
// the split-port filter, and the process-wide checksum-failure counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gflags/gflags_declare.h>

#include <prometheus/counter.h>
#include <prometheus/registry.h>

#include "open_util/base/acm_random.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/net/protorpc_tls_switch.h"
#include "open_util/net/sunrpc_client.h"
#include "open_util/net/sunrpc_server.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

DECLARE_string(protorpc_api_whitelist_for_native_sunrpc_file_path);
DECLARE_int64(protorpc_reload_certs_in_debug_builds_secs);
DECLARE_int64(fizz_num_connections_per_client);
DECLARE_int32(protorpc_random_sleep_min_secs);
DECLARE_int32(protorpc_random_sleep_max_secs);
DECLARE_bool(protorpc_client_enable_checksums);
DECLARE_string(protorpc_native_sunrpc_always_allowed_services);

namespace velantra::net {

// The SunRPC program and version of ProtoRPC.
constexpr uint64_t kProtoRpcSunRpcProgram = 591751049;
constexpr uint64_t kProtoRpcSunRpcVersion = 1;

// --- Procedures and the checksum trailer ------------------------------------

// Procedure 2: appends the CRC-32C trailer; procedure 1: nothing.
void MaybeAddChecksum(uint64_t procedure, ZeroCopyBuffer* zcbuf, bool unused = false);
// Procedure 2: checks and removes the trailer; false when it is missing,
// malformed or wrong. Procedure 1: true.
bool ValidateAndEraseChecksum(uint64_t procedure, ZeroCopyBuffer* zcbuf);
uint32_t ComputeCRC32c(const ZeroCopyBuffer& zcbuf);
// The 4 bytes, least significant first, equal the value.
bool AreChecksumsEqual(uint32_t value, const std::string& bytes);
// Whether the marker file that turns checksums off exists; tested once per
// process, under the root set for tests ("" in production).
bool DisableChecksumMarkerFilePresent();
void SetChecksumMarkerRootForTesting(const std::string& root);
void PrintCRC32HwCapabilitiesOnce();
std::vector<uint64_t> ConstructServerTransportSupportedProcedures();

// --- Policy -----------------------------------------------------------------

class TransportModeDecider {
 public:
  virtual ~TransportModeDecider() = default;
  // 1: every API over TLS; anything else lets whitelisted APIs use SunRPC.
  virtual int32_t GetTransportMode(const TcpEndpoint& server) = 0;
};

class DefaultTransportModeDecider : public TransportModeDecider {
 public:
  int32_t GetTransportMode(const TcpEndpoint&) override { return 0; }
};

// APIs that stay on native SunRPC on a TLS-switched port, read once from a
// text ProtoRpcApiList.
class NativeSunrpcWhitelist {
 public:
  static const NativeSunrpcWhitelist* GetOrCreateSingleton();
  // Builds one from a file (tests and the singleton).
  static std::unique_ptr<NativeSunrpcWhitelist> LoadFromFile(const std::string& path);

  bool ShouldForceSunRpcForPerformance(const std::string& service, const std::string& method,
                                       uint16_t port) const;
  bool empty() const { return ports_.empty(); }

 private:
  struct Entry {
    bool all_methods = false;
    std::unordered_set<std::string> methods;
  };
  std::unordered_map<uint16_t, std::unordered_map<std::string, Entry>> ports_;
};

// What a TLS-switched server port still serves over native SunRPC.
class AllowedSunrpcFilterForSplitPort : public ProtoRpcServer::RpcFilterInterface {
 public:
  AllowedSunrpcFilterForSplitPort(uint16_t port, const NativeSunrpcWhitelist* whitelist);
  bool IsApiAllowed(const std::string& service, const std::string& method) const override;

 private:
  const uint16_t port_;
  const NativeSunrpcWhitelist* const whitelist_;
  std::unordered_set<std::string> always_allowed_;
};

// Exported as "sunrpc_transport_checksum_errors" with the constant label
// component="sunrpc_transport" and one series per side (type="server",
// type="client"). The /metrics page serializes the registry after the
// component registries.
class SunRpcTransportMetricsRegistry {
 public:
  // Built on first use (concurrent first users wait for that one build),
  // never destroyed.
  static SunRpcTransportMetricsRegistry* Singleton();

  SunRpcTransportMetricsRegistry(const SunRpcTransportMetricsRegistry&) = delete;
  SunRpcTransportMetricsRegistry& operator=(const SunRpcTransportMetricsRegistry&) = delete;

  const std::shared_ptr<prometheus::Registry>& GetRegistry() const { return registry_; }

  // A request whose checksum trailer failed (server transport).
  void IncrementServerErrorCount() { server_counter_.Increment(); }
  // A response whose checksum trailer failed (client transport).
  void IncrementClientErrorCount() { client_counter_.Increment(); }

 private:
  SunRpcTransportMetricsRegistry();

  const std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Counter& server_counter_;
  prometheus::Counter& client_counter_;
};

// --- Transports -------------------------------------------------------------

// Decides, per transport, the procedure of its calls: 2 until the server
// refuses it, then 1.
class ProcedureNegotiator {
 public:
  explicit ProcedureNegotiator(std::vector<uint64_t> priority_order);
  uint64_t negotiated() const { return negotiated_procedure_.load(); }
  // Raises the negotiated procedure; true when it changed.
  bool Raise(uint64_t procedure);
  // Forgets the negotiated procedure if it is this one (a server downgrade).
  void Reset(uint64_t procedure);
  // 0 when no procedure is left to try.
  uint64_t NextToTry();
  void Remove(uint64_t procedure);

 private:
  const std::vector<uint64_t> procedure_priority_order_;
  std::atomic<uint64_t> negotiated_procedure_{0};
  thread::SpinLock lock_;
  std::vector<uint64_t> remaining_procedures_to_try_;
};

class ClientProtoRpcTransportSunRpc : public ProtoRpcClient::Transport {
 public:
  ClientProtoRpcTransportSunRpc(std::shared_ptr<SunRpcClient> client,
                                std::shared_ptr<TransportModeDecider> decider,
                                uint64_t program = kProtoRpcSunRpcProgram,
                                uint64_t version = kProtoRpcSunRpcVersion);
  ~ClientProtoRpcTransportSunRpc() override;

  bool IsLocalServer() override { return false; }
  std::string ServerDescription() const override;
  bool IsTransportSecure(const std::string& service_name, const std::string& method_name) override;
  void SendRequest(std::shared_ptr<ZeroCopyBuffer> request, int32_t timeout_msecs,
                   bool retry_on_connection_termination, DoneCallback done, TraceCallback trace,
                   const std::string& service_name, const std::string& method_name) override;

  uint64_t negotiated_procedure() const { return negotiator_->negotiated(); }
  uint64_t program() const { return program_; }
  uint64_t version() const { return version_; }
  size_t num_tls_transports() const { return tls_transport_vec_.size(); }

 private:
  void LoadTLSTransport(const std::string& address, uint16_t port, std::shared_ptr<const TlsTrustChain> chain);
  void HandleResponse(std::list<SunRpc::Ptr>::iterator it, std::shared_ptr<ZeroCopyBuffer> response,
                      DoneCallback done, uint64_t procedure, std::function<void()> retry);

  thread::CallbackMuter muter_;
  std::shared_ptr<SunRpcClient> client_;
  const uint16_t server_port_;
  const uint64_t program_;
  const uint64_t version_;
  std::shared_ptr<ProcedureNegotiator> negotiator_;
  const bool checksums_disabled_by_marker_;
  thread::SpinLock lock_;
  std::list<SunRpc::Ptr> outstanding_sunrpcs_;
  std::vector<std::unique_ptr<ProtoRpcClient::Transport>> tls_transport_vec_;
  std::vector<TLSTransportInterface*> tls_transport_raw_ptr_vec_;
  int64_t cert_watch_id_ = -1;
  ACMRandom random_;
  const NativeSunrpcWhitelist* const whitelist_;
  int32_t transport_mode_ = 0;
};

class ServerProtoRpcTransportSunRpc : public ProtoRpcServer::Transport {
 public:
  ServerProtoRpcTransportSunRpc(std::shared_ptr<SunRpcServer> server,
                                uint64_t program = kProtoRpcSunRpcProgram,
                                uint64_t version = kProtoRpcSunRpcVersion);
  ~ServerProtoRpcTransportSunRpc() override;

  bool IsLocalClient() override { return false; }
  int32_t ListenPort() const override { return server_->port(); }
  void RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) override;

  static ServerProtoRpcTransportSunRpc* GetProtoRpcTransportUsingSunRpcServer(const SunRpcServer* server);
  // Moves the port to TLS when the switch says so; once.
  void MaybeInitializeGrpcOverride(uint16_t port);
  bool IsProcedureSupported(uint64_t procedure) const;
  bool has_tls_transport() const { return tls_transport_ != nullptr; }

  // Handles one call (exposed for the fuzz target).
  void HandleRequest(const SunRpc::Ptr& call);

 private:
  void SendResponse(std::shared_ptr<ZeroCopyBuffer> response, const SunRpc::Ptr& call, uint64_t procedure);
  void LoadTLSTransport(uint16_t port, std::shared_ptr<const TlsTrustChain> chain);

  thread::CallbackMuter muter_;
  std::shared_ptr<SunRpcServer> server_;
  const uint64_t program_;
  const uint64_t version_;
  const std::vector<uint64_t> supported_procedures_;
  ProtoRpcServer::RequestHandler request_handler_;
  std::unique_ptr<ProtoRpcServer::Transport> tls_transport_;
  TLSTransportInterface* tls_transport_raw_ptr_ = nullptr;
  int64_t cert_watch_id_ = -1;
  std::unique_ptr<AllowedSunrpcFilterForSplitPort> split_port_filter_;
};

}  // namespace velantra::net
