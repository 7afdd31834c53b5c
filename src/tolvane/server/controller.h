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
#include <string>

#include "configs/node_config.pb.h"
#include "open_util/base/acm_random.h"
#include "open_util/base/operation_id_issuer.h"
#include "open_util/misc/base_op.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/base/async_locker.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"
#include "tolvane/server/paxos/paxos_controller_params.h"
#include "util/net/zeroconf_interface.h"
#include "util/qos/qos_queue.h"

namespace velantra::tolvane::server {

inline constexpr char kEndpointInfoFileName[] = "/endpoint_info.protobin";
inline constexpr char kPaxosDirName[] = "/paxos";

class Controller {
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
  };
  struct Components {
    std::function<Handle(Controller*)> task_executor;
    std::function<Handle(Controller*)> session_tracker;
    std::function<Handle(Controller*)> address_manager;
    std::function<Handle(Controller*)> client_in_server;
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
  };

  Controller(std::shared_ptr<const configs::NodeConfigProto> node_config,
             std::shared_ptr<thread::EventDriver> ed, int32_t grpc_port,
             std::function<void()> master_cb, bool is_in_memory, Components components);
  ~Controller();

  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  int64_t node_id() const { return node_id_; }
  int64_t cluster_id() const { return cluster_id_; }
  const std::string& data_dir_path() const { return data_dir_path_; }
  bool is_in_memory() const { return is_in_memory_; }
  int64_t scaled_session_timeout_ms() const { return scaled_session_timeout_ms_; }
  int64_t op_hung_time_secs() const { return op_hung_time_secs_; }
  const std::string& master_service_name() const { return master_service_name_; }
  const std::string& view_service_name() const { return view_service_name_; }
  const std::shared_ptr<thread::ClosureRunner>& encapsulated_component() const {
    return encapsulated_component_;
  }
  const std::shared_ptr<thread::ClosureRunner>& zeroconf_runner() const {
    return zeroconf_runner_;
  }
  const std::shared_ptr<thread::EventDriver>& ed() const { return ed_; }
  const std::shared_ptr<storage::WriteAheadLog>& wal() const { return wal_; }
  const std::shared_ptr<server_paxos::PaxosControllerInterface>& paxos_controller() const {
    return paxos_controller_;
  }
  const std::shared_ptr<AsyncLocker>& global_lock() const { return global_lock_; }
  const std::shared_ptr<qos::QoSQueue>& qos_queue() const { return qos_queue_; }
  const std::shared_ptr<qos::QoSQueue::Principal>& establish_session_principal() const {
    return establish_session_principal_;
  }
  const Handle& client_in_server() const { return client_in_server_; }
  const Handle& task_executor() const { return task_executor_; }
  // The issuer of the operation ids and its lock, for the hang check.
  const std::shared_ptr<OperationIdIssuer>& op_id_issuer() const { return op_id_issuer_; }
  thread::SpinLock* op_id_lock() { return &op_id_lock_; }
  const Handle& address_manager() const { return address_manager_; }
  const std::shared_ptr<misc::BaseOp::Context>& op_context() const { return op_context_; }
  thread::CallbackMuter* callback_muter() { return &callback_muter_; }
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

  // Mastership take-over; the database recovery hangs off here.
  void MastershipAcquiredCb();

 private:
  // The Paxos-replicated log and its replica; sets paxos_controller_.
  std::shared_ptr<storage::WriteAheadLog> CreatePaxosWAL(int32_t grpc_port);
  // Wraps cb with the callback muter, then queues every call onto the
  // controller's runner.
  template <typename... Args>
  std::function<void(Args...)> WrapOntoRunner(std::function<void(Args...)> cb);

  std::shared_ptr<const configs::NodeConfigProto> node_config_proto_;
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
  Handle session_tracker_;
  int64_t master_incarnation_id_ = -1;
  thread::SpinLock controller_lock_;
  thread::CallbackMuter callback_muter_;
  std::shared_ptr<AsyncLocker> global_lock_;
  Handle task_executor_;
  std::shared_ptr<storage::WriteAheadLog> wal_;
  std::shared_ptr<server_paxos::PaxosControllerInterface> paxos_controller_;
  net::ZeroconfClientInterface* zeroconf_client_ = nullptr;
  std::string grpc_credentials_dir_;
  std::shared_ptr<net::ProtoRpcClientRepository> client_repository_;
  std::string endpoint_file_path_;
  bool avahi_disconnect_scheduled_ = false;
  std::string master_service_name_;
  std::string view_service_name_;
  Handle address_manager_;
  Handle client_in_server_;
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
