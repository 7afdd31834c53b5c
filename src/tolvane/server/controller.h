// The coordination service of one server: its runners, the global lock, the
// log under the database (kept in memory, in local files, or replicated
// through Paxos), and the components that serve the RPCs. Construction
// either completes or ends the process; destruction mutes every callback the
// controller handed out before anything it owns goes away.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "configs/node_config.pb.h"
#include "open_util/base/acm_random.h"
#include "open_util/base/operation_id_issuer.h"
#include "open_util/misc/base_op.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/base/async_locker.h"
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/client_in_server.h"
#include "tolvane/server/db/db.h"
#include "tolvane/server/paxos/WAL_paxos.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"
#include "tolvane/server/paxos/paxos_controller_params.h"
#include "tolvane/server/peer_info.pb.h"
#include "tolvane/server/session_tracker.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "tolvane/server/task_host.h"
#include "util/net/zeroconf_interface.h"
#include "util/qos/qos_queue.h"

namespace velantra::net {
class ProtoRpcServer;
}  // namespace velantra::net

namespace velantra::tolvane::server {

class DbWrapper;

inline constexpr char kEndpointInfoFileName[] = "/endpoint_info.protobin";
inline constexpr char kPaxosDirName[] = "/paxos";

// The controller is the task pipeline's host and the session tracker's.
class Controller : public AddressManagerController,
                   public ClientInServerOwner,
                   public TaskHost,
                   public SessionTracker::Host {
 public:
  // The pieces the controller owns but does not build itself: the task
  // pipeline, the address manager, the embedded client and the Paxos
  // replica live in their own folders. Each factory may be empty, in which
  // case that piece does not exist; the handles are only kept and released
  // in order.
  using Handle = std::shared_ptr<void>;
  struct PaxosReplica {
    std::shared_ptr<server_paxos::PaxosControllerInterface> controller;
    bool supports_grpc = false;
    // The instance at which this node's mastership value was chosen (-1:
    // unknown). The take-over rebuilds the database only once the local
    // acceptor holds every instance up to it.
    std::function<int64_t()> mastership_instance;
    // Whether this node still holds its mastership lease; empty: always.
    std::function<bool()> holds_lease;
    // The view health manager's configuration hand-over (master only).
    std::function<void(std::shared_ptr<const configs::ClusterConfigProto>, bool)>
        notify_cluster_config_change;
    // The latest chosen view the local acceptor knows (null: none yet).
    std::function<std::shared_ptr<const server_paxos::ViewDescriptor>()> latest_view;
  };
  struct Components {
    std::function<Handle(Controller*)> task_executor;
    std::function<std::shared_ptr<SessionTracker>(Controller*)> session_tracker;
    std::function<std::shared_ptr<AddressManager>(Controller*)> address_manager =
        &Controller::MakeAddressManager;
    std::function<std::shared_ptr<ClientInServer>(Controller*)> client_in_server =
        &Controller::MakeClientInServer;
    std::function<Handle(Controller*)> http_handler;
    // Builds the node's replica on its own event driver; the parameters are
    // copied by the replica.
    std::function<PaxosReplica(std::shared_ptr<thread::EventDriver>,
                               const server_paxos::PaxosControllerParams&)>
        paxos_controller;
    // Called (on the caller's thread) after every callback is muted.
    std::function<void()> on_destroy_started;
    // Null: the process-wide client. Not used with tolvane_master_ip.
    net::ZeroconfClientInterface* zeroconf = nullptr;

    // What the take-over hands on; empty: the session tracker's
    // AddRecoveredSession and the host's InitializeOpClockCache.
    std::function<void(const SessionRecord&)> add_recovered_session;
    std::function<void(const std::shared_ptr<DbWrapper>&)> initialize_op_clock_cache;
    // The tasks the controller queues itself, built where the task classes
    // live; each is called with the controller and may be empty (then the
    // call is only logged).
    std::function<void(Controller*, int64_t)> respond_to_keep_alive;
    std::function<void(Controller*, int64_t)> force_keep_alive_response;
    std::function<void(Controller*, int64_t)> expire_session;
    std::function<void(Controller*)> queue_data_format_task;
    // Empty: Utils::GetNonVipIpAddress.
    std::function<std::string()> non_vip_ip_address;
    // The server process's side: whether its gRPC service runs with TLS,
    // its restart, and the process exit (empty: exit(1)).
    std::function<bool()> using_secure_grpc;
    std::function<void(bool)> reset_grpc_server;
    std::function<void(const std::string&)> exit_process;
    // The servers the address manager's service is exported on (not owned;
    // null: none). The gRPC one may be rebuilt, so it is asked each time.
    net::ProtoRpcServer* rpc_server = nullptr;
    std::function<net::ProtoRpcServer*()> grpc_rpc_server;
  };

  Controller(std::shared_ptr<const configs::NodeConfigProto> node_config,
             std::shared_ptr<thread::EventDriver> ed, int32_t grpc_port,
             std::function<void()> master_cb, bool is_in_memory, Components components);
  ~Controller();

  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  int64_t node_id() const override { return node_id_; }
  int64_t cluster_id() const override { return cluster_id_; }
  const std::string& data_dir_path() const { return data_dir_path_; }
  bool is_in_memory() const override { return is_in_memory_; }
  int64_t scaled_session_timeout_ms() const { return scaled_session_timeout_ms_; }
  int64_t op_hung_time_secs() const { return op_hung_time_secs_; }
  const std::string& master_service_name() const { return master_service_name_; }
  const std::string& view_service_name() const { return view_service_name_; }
  const std::shared_ptr<thread::ClosureRunner>& encapsulated_component() const override {
    return encapsulated_component_;
  }
  const std::shared_ptr<thread::ClosureRunner>& zeroconf_runner() const {
    return zeroconf_runner_;
  }
  std::shared_ptr<thread::EventDriver> ed() const override { return ed_; }
  const std::shared_ptr<storage::WriteAheadLog>& wal() const { return wal_; }
  const std::shared_ptr<server_paxos::PaxosControllerInterface>& paxos_controller() const {
    return paxos_controller_;
  }
  const std::shared_ptr<AsyncLocker>& global_lock() const override { return global_lock_; }
  qos::QoSQueue* qos_queue() override { return qos_queue_.get(); }
  const std::shared_ptr<qos::QoSQueue::Principal>& establish_session_principal() const {
    return establish_session_principal_;
  }
  const std::shared_ptr<ClientInServer>& client_in_server() const { return client_in_server_; }
  const Handle& task_executor() const { return task_executor_; }
  // The issuer of the operation ids and its lock, for the hang check.
  const std::shared_ptr<OperationIdIssuer>& op_id_issuer() const { return op_id_issuer_; }
  thread::SpinLock* op_id_lock() { return &op_id_lock_; }
  AddressManager* address_manager() const override { return address_manager_.get(); }
  const std::shared_ptr<misc::BaseOp::Context>& op_context() const { return op_context_; }
  thread::CallbackMuter* callback_muter() override { return &callback_muter_; }
  thread::SpinLock* controller_lock() { return &controller_lock_; }
  ACMRandom* random() { return &random_; }
  bool view_supports_grpc() const { return view_supports_grpc_.load(); }
  // Whether the posted take-over has run (on the controller's runner).
  bool mastership_acquired() const { return mastership_acquired_.load(); }
  // Whether a zeroconf disconnect was scheduled at construction.
  bool avahi_disconnect_scheduled() const { return avahi_disconnect_scheduled_; }
  net::ZeroconfClientInterface* zeroconf_client() const { return zeroconf_client_; }
  const std::string& grpc_credentials_dir() const { return grpc_credentials_dir_; }
  const std::string& endpoint_file_path() const { return endpoint_file_path_; }
  const std::shared_ptr<net::ProtoRpcClientRepository>& client_repository() const {
    return client_repository_;
  }

  // --- Mastership (controller_mastership.cc).
  // On the runner once this node has won mastership: rebuilds the database
  // from the log, restores its sessions, raises the incarnation id durably
  // and only then advertises this node as master.
  void MastershipAcquiredCb();
  // Sets the incarnation and publishes the master record; retried while
  // this node has no address.
  void AdvertiseAsMaster(int64_t incarnation_id, int32_t num_retries);
  // Master from the take-over's end on (and while the lease holds).
  bool IsMaster() const override;
  int64_t master_incarnation_id() const override { return master_incarnation_id_.load(); }
  const std::shared_ptr<Db>& db() const override { return db_; }
  const std::shared_ptr<server_paxos::WALPaxos>& wal_paxos() const { return wal_paxos_; }

  // --- Sessions and keep-alives.
  const std::shared_ptr<thread::EventDriver>& event_driver() const override { return ed_; }
  SessionTracker* session_tracker() override { return session_tracker_.get(); }
  bool CheckMastershipAndSetAppError(int64_t incarnation_id, net::ProtoRpc* rpc) override;
  // After a flush that changed the session's record: answers its held
  // keep-alive unless the executor is backlogged.
  void RespondToKeepAliveIfNotificationsPresent(int64_t session_id) override;
  // Answers the held keep-alive even without notifications.
  void ForceSendKeepAliveResponse(int64_t session_id) override;
  void ExpireSession(int64_t session_id) override;
  int64_t GetScaledSessionTimeout(const SessionRecord& record) const override {
    return TaskHost::GetScaledSessionTimeout(record);
  }
  // A process on this node names the session it holds. Any thread; runs
  // on the controller's runner, then `done` (not run once muted).
  void RegisterSession(const std::string& exec_name, int64_t session_id,
                       std::function<void()> done);
  // The highest session registered under the name, 0 when none; on the
  // controller's runner.
  int64_t RegisteredSessionId(const std::string& exec_name) const;
  void QueueDataFormatTask();
  // nullopt until the embedded client has a cluster configuration.
  std::optional<bool> ClusterUpgradeInProgress() const;

  // --- View membership and node resolution (controller_view.cc).
  void NotifyViewAddition(int32_t num_retries);
  void NotifyViewRemoval();
  void FetchNewNodeForView(
      std::shared_ptr<const server_paxos::PaxosControllerParams::NodeIdSet> excluded,
      std::shared_ptr<const server_paxos::PaxosControllerParams::NodeIdSet> avoid,
      std::function<void(int64_t, std::shared_ptr<const net::TcpEndpoint>)> done);
  // Any thread; answers at once from zeroconf or the address manager, and
  // only the master's database fallback runs on the runner.
  void ResolveNode(int64_t node_id, server_paxos::PaxosControllerParams::EndpointCb done);
  // The address (no brackets) at which the latest view places the node;
  // empty when it places it nowhere or there is no view.
  std::string ViewAddressOfNode(int64_t node_id) const;
  // The servers that registered liveness with this master; records that
  // are not peer records are logged and left out.
  virtual std::shared_ptr<const std::vector<PeerInfoProto>> GetActiveTolvanePeersList() const;
  void FetchClusterConfigLocked(
      std::function<void(std::shared_ptr<configs::ClusterConfigProto>)> done);
  void NotifyViewSupportsGrpcChange(bool supports_grpc);
  void SetViewSupportsGrpc(bool supports_grpc);
  bool EnforceGrpc() const override;
  void ExportAddressManagerServiceInterface(net::ProtoRpcServer* server);
  void UnExportAddressManagerServiceInterface(net::ProtoRpcServer* server);
  // GetMaster's fallback when zeroconf names no usable master: false when
  // neither the address manager nor anything else knows one (the caller
  // answers kRetry "No records returned from Avahi.").
  bool GetMasterFromAddressManager(int64_t previous_incarnation_id, stub::GetMasterResult* result);

  // The pick of FetchNewNodeForView: the first peer that the configuration
  // lists (when there is one) and that is neither excluded nor avoided,
  // else the last avoided one; -1 and null when none.
  static std::pair<int64_t, std::shared_ptr<const net::TcpEndpoint>> ChooseNodeForView(
      const std::vector<PeerInfoProto>& peers, const configs::ClusterConfig* config,
      const server_paxos::PaxosControllerParams::NodeIdSet& excluded,
      const server_paxos::PaxosControllerParams::NodeIdSet& avoid);
  // The endpoint of a peer record, or null when it holds no usable address.
  static std::shared_ptr<const net::TcpEndpoint> PeerEndpoint(const PeerInfoProto& peer);
  // The address of one zeroconf answer: its "ipaddr" TXT record, else the
  // resolved endpoint's; null when neither is usable.
  static std::shared_ptr<const net::Ip6Address> GetIpAddressFromAvahiResolveResult(
      const net::TcpEndpoint::PtrConst& endpoint, const net::ZeroconfClientInterface::TxtRecords& txt);

  // --- What the address manager and the embedded client read.
  std::shared_ptr<const configs::NodeConfigProto> node_config() const override {
    return node_config_proto_;
  }
  std::string NonVipIpAddress() const override;
  std::string data_dir() const override { return data_dir_path_; }
  std::string advertised_address() const override {
    return components_.non_vip_ip_address ? components_.non_vip_ip_address() : std::string();
  }
  std::shared_ptr<thread::ClosureRunner> cr() const override { return encapsulated_component_; }
  void NotifyViewHealthOfClusterConfig(std::shared_ptr<const configs::ClusterConfigProto> config,
                                       bool upgrade_in_progress) override;
  bool using_secure_grpc() const override;
  bool SecureGrpcWanted() const override;
  void ResetGrpcServer(bool secure) override;
  void ExitProcess(const std::string& reason) override;

  // The default factories of Components.
  static std::shared_ptr<AddressManager> MakeAddressManager(Controller* controller);
  static std::shared_ptr<ClientInServer> MakeClientInServer(Controller* controller);

 private:
  class InitMasterStateOp;
  // Recovery is done: sessions go to the tracker, then the take-over op.
  void RecoveryDoneCb(std::vector<SessionRecord> sessions);
  // Posts fn to the runner after delay_ms, muted at destruction.
  void AddMuted(std::function<void()> fn, int delay_ms = 0);
  // The configuration the embedded client last saw, or null.
  std::shared_ptr<const configs::ClusterConfig> LatestClusterConfig() const;

  // The Paxos-replicated log and its replica; sets paxos_controller_.
  std::shared_ptr<storage::WriteAheadLog> CreatePaxosWAL(int32_t grpc_port);
  // Wraps cb with the callback muter, then queues every call onto the
  // controller's runner.
  template <typename... Args>
  std::function<void(Args...)> WrapOntoRunner(std::function<void(Args...)> cb);

  std::shared_ptr<const configs::NodeConfigProto> node_config_proto_;
  const int32_t grpc_port_;
  int64_t scaled_session_timeout_ms_ = 0;
  int64_t node_id_ = -1;
  int64_t cluster_id_ = -1;
  std::string data_dir_path_;
  std::shared_ptr<thread::EventDriver> ed_;
  thread::EventDriver::Component* controller_component_ = nullptr;
  std::shared_ptr<thread::ClosureRunner> encapsulated_component_;
  thread::EventDriver::Component* zeroconf_component_ = nullptr;
  std::shared_ptr<thread::ClosureRunner> zeroconf_runner_;
  std::shared_ptr<thread::ClosureRunner> third_runner_;
  std::function<void()> master_cb_;
  const bool is_in_memory_;
  Components components_;
  std::shared_ptr<SessionTracker> session_tracker_;
  // Executable name -> highest session id registered by it; runner only.
  std::unordered_map<std::string, int64_t> program_session_ids_;
  std::atomic<int64_t> master_incarnation_id_{-1};
  thread::SpinLock controller_lock_;
  thread::CallbackMuter callback_muter_;
  std::shared_ptr<AsyncLocker> global_lock_;
  Handle task_executor_;
  std::shared_ptr<storage::WriteAheadLog> wal_;
  std::shared_ptr<server_paxos::PaxosControllerInterface> paxos_controller_;
  PaxosReplica paxos_replica_;
  // Set once paxos_replica_ is stored; read from the replica's threads.
  std::atomic<bool> paxos_replica_set_{false};
  std::shared_ptr<server_paxos::WALPaxos> wal_paxos_;
  std::shared_ptr<Db> db_;
  net::ZeroconfClientInterface* zeroconf_client_ = nullptr;
  std::string grpc_credentials_dir_;
  std::shared_ptr<net::ProtoRpcClientRepository> client_repository_;
  std::string endpoint_file_path_;
  bool avahi_disconnect_scheduled_ = false;
  std::string master_service_name_;
  std::string view_service_name_;
  std::shared_ptr<AddressManager> address_manager_;
  std::shared_ptr<ClientInServer> client_in_server_;
  Handle http_handler_;
  std::shared_ptr<misc::BaseOp::Context> op_context_;
  std::function<void()> hang_check_alarm_;
  std::function<void()> memory_alarm_;
  misc::BaseOp::ActiveOpSet active_op_set_;
  thread::SpinLock op_id_lock_;
  int64_t op_hung_time_secs_ = 1;
  std::shared_ptr<OperationIdIssuer> op_id_issuer_;
  std::shared_ptr<qos::QoSQueue> qos_queue_;
  std::shared_ptr<qos::QoSQueue::Principal> establish_session_principal_;
  int64_t start_time_usecs_ = 0;
  ACMRandom random_;
  std::atomic<bool> view_supports_grpc_{false};
  std::atomic<bool> mastership_acquired_{false};
};

}  // namespace velantra::tolvane::server
