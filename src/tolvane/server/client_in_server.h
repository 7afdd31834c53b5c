// The coordination server's own client session with the master: it keeps
// the server's constituent id, registers the server's liveness with a peer
// info record, follows the cluster configuration and the services' flags
// into cached files, hands every configuration to the address manager and
// the view health check, and acknowledges components marked for removal.
// Everything runs on the server's serial runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "configs/cluster_config.h"
#include "configs/node_config.pb.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/stub/tolvane.pb.h"

namespace velantra::tolvane::server {

inline constexpr char kConstituentIdFileName[] = "constituent_id.json";
inline constexpr char kCachedClusterConfigFileName[] = "cached_cluster_config.protobin";
inline constexpr char kCachedFileTmpSuffix[] = ".tmp";
// The cached files hold the configuration's secrets.
inline constexpr int kCachedFileMode = 0600;

// What the embedded client reads of and asks from its coordination server.
class ClientInServerOwner {
 public:
  virtual ~ClientInServerOwner() = default;
  virtual int64_t node_id() const = 0;
  virtual std::string data_dir() const = 0;
  // Serial.
  virtual std::shared_ptr<thread::ClosureRunner> cr() const = 0;
  virtual bool IsMaster() const = 0;
  // May be null.
  virtual AddressManager* address_manager() const = 0;
  // On the master, when it has a view health manager.
  virtual void NotifyViewHealthOfClusterConfig(
      std::shared_ptr<const configs::ClusterConfigProto> config, bool upgrade_in_progress) = 0;
  virtual bool using_secure_grpc() const = 0;
  // Whether the security settings ask for secure gRPC.
  virtual bool SecureGrpcWanted() const = 0;
  virtual void ResetGrpcServer(bool secure) = 0;
  // Ends the process with a failure status.
  virtual void ExitProcess(const std::string& reason) = 0;
  // The one address the server is reachable at when it listens on one
  // only; empty when it listens on every local address.
  virtual std::string advertised_address() const { return std::string(); }
};

// Sets the coordination service's acknowledgement bits in the cluster
// configuration: reads the key, lets `modify_fn` change the record and
// writes it back by compare-and-swap on the version read, starting over
// when another writer came first. On its context's runner.
class AckForRemovalOp : public misc::BaseOp {
 public:
  // True when it changed the record.
  using ModifyFn = std::function<bool(configs::ClusterConfigProto*)>;

  // `client` is held, not borrowed: a session expiry may release it while
  // a result is queued. Once `still_current` says false (the session that
  // started it was replaced) the operation ends without writing.
  static std::shared_ptr<AckForRemovalOp> CreatePtr(
      std::shared_ptr<const Context> context, std::shared_ptr<client::ClientInterface> client,
      std::string key, ModifyFn modify_fn, std::function<bool()> still_current);
  ~AckForRemovalOp() override;

 private:
  AckForRemovalOp(std::shared_ptr<const Context> context,
                  std::shared_ptr<client::ClientInterface> client, std::string key,
                  ModifyFn modify_fn, std::function<bool()> still_current);

  void StartImpl() override;
  void TolvaneLookupCompleted(ErrorProto_Type error, client::ClientInterface::Value value,
                              int64_t version);
  void UpdateDoneCb(ErrorProto_Type error);
  // False, with the operation finished, once the session was replaced.
  bool SessionStillCurrent();
  template <typename... Args, typename F>
  std::function<void(Args...)> Wrap(F f);

  const std::shared_ptr<client::ClientInterface> session_client_;
  const std::string key_;
  const ModifyFn modify_fn_;
  const std::function<bool()> still_current_;
  thread::CallbackMuter func_disabler_;
};

class ClientInServer : public std::enable_shared_from_this<ClientInServer> {
 public:
  using ClientFactory = std::function<std::shared_ptr<client::ClientInterface>(
      const client::ClientInterface::Params&)>;

  // Queues the first session on the owner's runner. `factory` empty: the
  // coordination client.
  ClientInServer(ClientInServerOwner* owner,
                 std::shared_ptr<const configs::NodeConfigProto> node_config,
                 ClientFactory factory = {});
  ~ClientInServer();
  ClientInServer(const ClientInServer&) = delete;
  ClientInServer& operator=(const ClientInServer&) = delete;

  // Sets the coordination service's bit in nodes of `node_ids` marked for
  // removal. Master only; on the runner.
  // False, with nothing done, when this node is not the master.
  bool AckNodesForRemovalInClusterConfig(std::shared_ptr<const std::vector<int64_t>> node_ids);

  // The modifications of the removal acknowledgement; true when they
  // changed anything.
  bool MaybeAckComponentForRemovalInClusterConfig(configs::ClusterConfigProto* config) const;
  bool MaybeAckNodesForRemovalInClusterConfig(const std::vector<int64_t>& node_ids,
                                              configs::ClusterConfigProto* config) const;

  // Where the master serves its pages, as the current session knows it:
  // the master stub's address with this cluster's coordination port (the
  // stub's own port in test mode). Null without a session or a known
  // master. On the runner.
  std::shared_ptr<stub::GetMasterResult> GetMasterHttpEndpoint() const;

  // Inspection (on the runner).
  int64_t constituent_id() const { return constituent_id_; }
  bool liveness_registered() const { return liveness_registered_; }
  const std::shared_ptr<const configs::ClusterConfig>& cluster_config() const {
    return cluster_config_;
  }
  const std::shared_ptr<client::ClientInterface>& client() const { return client_; }

  std::string ConstituentIdPath() const;
  std::string CachedClusterConfigPath() const;
  std::string CachedServicesGflagsPath() const;

 private:
  // Wraps `cb` so it runs queued on the runner and never after destruction.
  template <typename... Args, typename F>
  std::function<void(Args...)> Wrap(F f);

  void CreateNewClient();
  void SessionEstablishedFunc(int64_t session_id);
  void SessionExpiryFunc(int64_t session_id);
  void ConstituentIdAllocatedCb(int64_t constituent_id);
  void ClusterConfigValueCb(client::ClientInterface::Value value, int64_t version,
                            int64_t session_id);
  void ClusterConfigWatchCb(std::shared_ptr<const configs::ClusterConfig> config,
                            int64_t session_id);
  void ServicesGflagsWatchCb(client::ClientInterface::Value value, int64_t version,
                             int64_t session_id);
  void RegisterLivenessWithIpAddr(const std::string& ip);
  bool IsStale(int64_t session_id) const;
  // Starts an AckForRemovalOp with the current client.
  void StartAckForRemoval(AckForRemovalOp::ModifyFn modify);

  ClientInServerOwner* const owner_;
  const std::shared_ptr<const configs::NodeConfigProto> node_config_;
  const std::shared_ptr<thread::ClosureRunner> cr_;
  const ClientFactory factory_;
  std::shared_ptr<client::ClientInterface> client_;
  int64_t constituent_id_ = -1;
  int64_t cluster_config_watch_id_ = -1;
  std::shared_ptr<const configs::ClusterConfig> cluster_config_;
  bool liveness_registered_ = false;
  thread::CallbackMuter func_disabler_;
  // The removal acknowledgements under way.
  misc::BaseOp::ActiveOpSet active_op_set_;
  std::shared_ptr<misc::BaseOp::Context> op_context_;
};

}  // namespace velantra::tolvane::server
