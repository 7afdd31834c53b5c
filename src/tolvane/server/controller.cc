/*
 * Assembles the coordination server from its parts and takes it apart again. The constructor sets
 * up the serial runners, the operation context and the client queue, then picks a log: one that
 * stores nothing in memory mode, a local one with --tolvane_no_paxos, or else the replicated one
 * from CreatePaxosWAL(). With the first two it queues MastershipAcquiredCb() itself; with the
 * replicated log the Paxos replica reports mastership through a callback. Work queued here on the
 * controller's runner is wrapped by callback_muter_, which the destructor mutes before it releases
 * any part.
 */
#include "tolvane/server/controller.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/storage/WAL_filesystem.h"
#include "tolvane/server/log_key.h"
#include "tolvane/server/paxos/WAL_paxos.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/paxos_controller.h"
#include "tolvane/server/paxos/view_health_manager.h"
#include "tolvane/base/utils.h"
#include "util/base/json_util.h"

DECLARE_int64(tolvane_session_timeout_ms);
DECLARE_string(tolvane_grpc_credentials_dir);
DECLARE_string(tolvane_ca_cert_file_name);
DECLARE_string(tolvane_node_cert_file_name);
DECLARE_string(tolvane_node_key_file_name);
// Shared with the coordination client, which defines them.
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);

DEFINE_int64(tolvane_node_id, -1,
             "This server's node id; 0 or less: read it from the node id file.");
DEFINE_int64(tolvane_cluster_id, -1,
             "The cluster id; 0 or less: read it from the cluster id file.");
DEFINE_string(tolvane_data_dir, "",
              "Data directory; empty: the node's data directory followed by /tolvane.");
DEFINE_bool(tolvane_no_paxos, false,
            "Persist the database in a local write-ahead log instead of the replicated one, "
            "and take mastership at once.");
DEFINE_string(tolvane_master_avahi_service_prefix, "tolvane_master_",
              "Prefix of the zeroconf service under which the master advertises itself.");
DEFINE_int64(tolvane_master_advertisement_backoff_ms, 500, "Unused; kept for old command lines.");
DEFINE_int64(tolvane_session_id_generator_initial_value, 0,
             "Unused: a new session id generator starts at 0; kept for old command lines.");
DEFINE_string(tolvane_view_node_avahi_service_prefix, "tolvane_paxos_view_",
              "Prefix of the zeroconf service under which the view members advertise "
              "themselves.");
DEFINE_string(tolvane_master_ip, "",
              "Non-empty: use no zeroconf and take this address as the master's.");
DEFINE_bool(tolvane_form_cluster, false, "Bootstrap the Paxos group of a new cluster.");
DEFINE_int32(tolvane_new_cluster_target_view_size, 3,
             "Number of nodes in the Paxos view of a new cluster.");
DEFINE_int64(tolvane_server_hang_check_interval_ms, 10000,
             "Interval of the check for hung server operations.");
DEFINE_int64(memory_usage_checker_alarm_interval_ms, 10000,
             "Interval of the memory usage check.");
DEFINE_int64(tolvane_data_format_alarm_interval_ms, 300000,
             "Interval of the data format update check.");
DEFINE_int32(tolvane_admctl_client_req_threshold, 100,
             "Admission control threshold of the client QoS queue.");
DEFINE_bool(tolvane_encrypt_wal, true, "Encrypt the records of the replicated write-ahead log.");
DEFINE_int32(tolvane_force_use_view_record_for_resolve_percentage, 0,
             "For tests: percentage of node resolutions that use the view records only.");
DEFINE_bool(tolvane_address_manager_disable, false,
            "Build no address manager. For debugging.");
DEFINE_bool(tolvane_server_test_forced_to_be_backlogged, false,
            "For tests: behave as backlogged when answering held keep-alives.");
DEFINE_int32(tolvane_get_ip_addr_max_retries, 6,
             "Attempts to find this node's IP address before the process stops.");
DEFINE_int32(tolvane_get_ip_addr_delay_ms, 5000,
             "Wait before the next attempt to find this node's IP address.");
DEFINE_int64(avahi_daemon_disconnect_duration_secs, 86400,
             "Disconnect from the zeroconf daemon after this many seconds; 0 or less: never.");
DEFINE_bool(tolvane_skip_avahi_resolution_for_master_resolution, false,
            "Do not resolve the master through zeroconf.");
DEFINE_bool(tolvane_allow_sunrpc, false,
            "Let clients keep using SunRPC even when the server enforces gRPC.");
DEFINE_int64(tolvane_grpc_server_restart_wait_interval_ms, 5000,
             "Wait before a scheduled restart of the gRPC server.");
DEFINE_bool(tolvane_test_grpc_disable, false,
            "For tests: take the view as not supporting gRPC in test mode.");

namespace {

// The disconnect is scheduled in milliseconds as a 32-bit delay.
bool ValidateAvahiDisconnectSecs(const char* flag, int64_t value) {
  // The limit is 2147483 seconds: that many give 2147483000 ms, which fits in 32 bits, while
  // 2147484 would give 2147484000, above the maximum of 2147483647. Zero and negative values pass,
  // as they mean no disconnect.
  if (value > std::numeric_limits<int32_t>::max() / 1000) {
    LOG(ERROR) << "--" << flag << " must be at most "
               << std::numeric_limits<int32_t>::max() / 1000 << " seconds";
    return false;
  }
  return true;
}
// The variable exists for its initializer, which registers the validator before main() parses the
// command line. It has to stay below the flag's definition, because objects in one source file are
// initialized in order.
const bool avahi_disconnect_validator_registered = gflags::RegisterFlagValidator(
    &FLAGS_avahi_daemon_disconnect_duration_secs, &ValidateAvahiDisconnectSecs);

}  // namespace

namespace velantra::tolvane::server {

namespace {

// Stores nothing: in memory mode every log step is done at once.
class DummyRecordStore : public storage::WriteAheadLog::RecordStore {
 public:
  int32_t MaxBatchOpsLimit() const override { return 1; }
  void Queue(const std::shared_ptr<const storage::WriteAheadLog::OpDeque>& /*ops*/,
             std::function<void()> done) override {
    // Runs on the caller's thread before Queue() returns, so the caller must not hold a lock that
    // `done` needs.
    done();
  }
};

// The id stays -1 if the file cannot be read, is no JSON object, lacks "id" or holds something
// else than an integer there, and the check then ends the process. An id of 0 is accepted from a
// file, although the id flags count only from 1 up.
int64_t LoadIdFromJsonFile(const std::string& path) {
  Json::Value value;
  int64_t id = -1;
  if (JsonUtil::ReadFile(path, &value, false) && value.isObject() && value.isMember("id") &&
      value["id"].isIntegral()) {
    id = value["id"].asInt64();
  }
  CHECK_GE(id, 0) << "Cannot read a valid id from " << path
                  << ". Override the appropriate flag when bringing up a test server.";
  return id;
}

// The cluster id is appended to the prefix later, so room is kept for the longest one: the largest
// 64-bit id has 19 digits. The default "tolvane_paxos_view_" has 19 characters itself and so needs
// a limit of at least 38. The factor 1ULL makes the limit unsigned like the size it is compared
// with.
void CheckServicePrefix(const std::string& prefix, const char* flag) {
  CHECK_LE(prefix.size() + std::to_string(std::numeric_limits<int64_t>::max()).size(),
           net::ZeroconfClientInterface::kServiceNameLengthLimit * 1ULL)
      << "--" << flag << " is too long: " << prefix;
}

}  // namespace

// The muter is the inner layer and the runner the outer one. Whether the callback may still run is
// therefore decided on the runner when its turn comes, not when it is queued, and one left in the
// queue at destruction does nothing.
template <typename... Args>
std::function<void(Args...)> Controller::WrapOntoRunner(std::function<void(Args...)> cb) {
  callback_muter_.Wrap(&cb);
  encapsulated_component_->Wrap(&cb, false, false, true);
  return cb;
}

Controller::Controller(std::shared_ptr<const configs::NodeConfigProto> node_config,
                       std::shared_ptr<thread::EventDriver> ed, int32_t grpc_port,
                       std::function<void()> master_cb, bool is_in_memory,
                       Components components)
    : node_config_proto_(std::move(node_config)),
      grpc_port_(grpc_port),
      scaled_session_timeout_ms_(FLAGS_tolvane_session_timeout_ms * 125 / 100),
      ed_(std::move(ed)),
      master_cb_(std::move(master_cb)),
      is_in_memory_(is_in_memory),
      components_(std::move(components)),
      start_time_usecs_(WallTime::NowUsecs()),
      random_(ACMRandom::HostnamePidTimeSeed()) {
  CHECK(node_config_proto_);
  CHECK(ed_);
  CHECK_GT(ed_->MaxConcurrency().first, 1);

  // Each call makes a separate serial runner. Closures on one of them run one after another, but
  // closures on two different runners can run at the same time.
  auto make_runner = [this](thread::EventDriver::Component** component) {
    *component = ed_->CreateComponent(1, false, std::string(), false);
    return thread::EventDriver::EncapsulateComponent(ed_, *component, true);
  };
  encapsulated_component_ = make_runner(&controller_component_);
  global_lock_ = std::make_shared<AsyncLocker>(encapsulated_component_, 10,
                                               &ApproxMonotonicTime::NowUsecs);
  // The factory gets a controller still under construction: the runner and the global lock exist,
  // but the operation context, the client queue and the node id do not.
  if (components_.task_executor) task_executor_ = components_.task_executor(this);
  zeroconf_runner_ = make_runner(&zeroconf_component_);
  thread::EventDriver::Component* third_component = nullptr;
  third_runner_ = make_runner(&third_component);

  // The session timeout was raised by a quarter before this division drops the fraction: 20000 ms
  // becomes 25000 ms and thus 25 seconds. A timeout below 800 ms gives 0, as 799 becomes 998 ms,
  // and is replaced by 1.
  op_hung_time_secs_ = scaled_session_timeout_ms_ / 1000;
  if (op_hung_time_secs_ == 0) {
    LOG(INFO) << "Op hung time is less than one second. This can happen only from tests.";
    op_hung_time_secs_ = 1;
  }
  // A local copy, so that the closure holds the number and not the controller.
  const int64_t hung_secs = op_hung_time_secs_;
  op_id_issuer_ = std::make_shared<OperationIdIssuer>(&WallTime::NowUsecs,
                                                      [hung_secs] { return hung_secs; });
  op_context_ = std::make_shared<misc::BaseOp::Context>();
  // Operations enter themselves in active_op_set_ through this, which is how the destructor finds
  // the ones still running.
  op_context_->active_op_set_mutator = active_op_set_.FetchMutator();
  // Works on the issuer and its lock through raw pointers, so no operation may ask for an id once
  // the controller is gone.
  op_context_->op_id_func =
      misc::BaseOp::CreateOperationIdFunc(op_id_issuer_.get(), &op_id_lock_);
  op_context_->runner = encapsulated_component_;
  op_context_->now_usecs_getter = &WallTime::NowUsecs;
  op_context_->op_name_prefix = "TolvaneServer";

  // The hang and memory checks re-arm themselves once they exist; until
  // then the closures only hold their place.
  hang_check_alarm_ = [] {};
  callback_muter_.Wrap(&hang_check_alarm_);
  encapsulated_component_->Add(hang_check_alarm_);
  memory_alarm_ = [] {};
  callback_muter_.Wrap(&memory_alarm_);
  // Goes to the event driver itself and not to the serial runner, so it can run alongside the
  // controller's own work.
  ed_->Add(memory_alarm_);

  qos::QoSQueue::Params qos_params;
  qos_params.use_sfq = true;
  qos_params.enable_internal_sampling = true;
  qos_params.stats_window_secs = 300;
  qos_params.principal_cache_max_size = 0;
  qos_params.charge_unit_cost = true;
  qos_params.enable_ghost_requests_getter = [] { return false; };
  qos_params.ghost_request_lifetime_msecs = 100;
  qos_params.max_charge_msecs = 1000;
  qos_params.min_progress_notification_interval_msecs = 10000;
  qos_params.approx_now_usecs_getter = &ApproxMonotonicTime::NowUsecs;
  qos_params.qos_queue_dynamic_admctl_latency_calc_frequency_secs = 60;
  // The threshold is passed as a function that reads the flag, so the queue can pick up a value
  // changed while the server runs.
  qos_queue_ = std::make_shared<qos::QoSQueue>(
      ed_, [] { return FLAGS_tolvane_admctl_client_req_threshold; }, qos_params);
  establish_session_principal_ =
      qos_queue_->AddPrincipal("EstablishSession", 1, 1, -1, 0.0, false, 1);

  // Made before the modes part, so memory mode has a session tracker as well.
  if (components_.session_tracker) session_tracker_ = components_.session_tracker(this);

  // Memory mode ends the constructor here. It reads no id files and makes no data directory,
  // zeroconf client, address manager, embedded client or Paxos replica; those pointers stay null,
  // and code shared by the modes has to allow for that.
  if (is_in_memory_) {
    node_id_ = 0;
    cluster_id_ = 0;
    data_dir_path_.clear();
    wal_ = std::make_shared<storage::WriteAheadLog>(std::make_shared<DummyRecordStore>(),
                                                    storage::WriteAheadLog::Params());
    // Queued and not called directly, so that taking over runs on the runner, as it does when the
    // replicated log reports mastership.
    std::function<void()> take_over = [this] { MastershipAcquiredCb(); };
    callback_muter_.Wrap(&take_over);
    encapsulated_component_->Add(std::move(take_over));
    return;
  }

  node_id_ = FLAGS_tolvane_node_id >= 1 ? FLAGS_tolvane_node_id
                                        : LoadIdFromJsonFile(node_config_proto_->node_id_filepath());
  cluster_id_ = FLAGS_tolvane_cluster_id >= 1
                    ? FLAGS_tolvane_cluster_id
                    : LoadIdFromJsonFile(node_config_proto_->cluster_id_filepath());
  data_dir_path_ = !FLAGS_tolvane_data_dir.empty()
                       ? FLAGS_tolvane_data_dir
                       : node_config_proto_->data_dirpath() + "/tolvane";
  CHECK_GE(node_id_, 0);
  CHECK_GE(cluster_id_, 0);
  CHECK(!data_dir_path_.empty());
  CHECK(node_config_proto_->tolvane_port());
  LOG(INFO) << "Starting tolvane server on port " << node_config_proto_->tolvane_port()
            << " and using " << " data directory " << data_dir_path_;

  struct stat st;
  // A failed stat() of any kind is taken as a missing directory. mkdir() makes one level only, so
  // the parent has to exist; if it does not, the check ends the process.
  if (stat(data_dir_path_.c_str(), &st) != 0) {
    LOG(INFO) << "Creating the data directory " << data_dir_path_
              << " because it doesn't already exist.";
    CHECK(!mkdir(data_dir_path_.c_str(), 0755)) << std::strerror(errno);
  }

  CheckServicePrefix(FLAGS_tolvane_master_avahi_service_prefix,
                     "tolvane_master_avahi_service_prefix");
  CheckServicePrefix(FLAGS_tolvane_view_node_avahi_service_prefix,
                     "tolvane_view_node_avahi_service_prefix");
  // With the default prefixes, cluster 77 uses "tolvane_master_77" and "tolvane_paxos_view_77".
  // The id in the name keeps clusters on one network apart.
  master_service_name_ = FLAGS_tolvane_master_avahi_service_prefix + std::to_string(cluster_id_);
  view_service_name_ = FLAGS_tolvane_view_node_avahi_service_prefix + std::to_string(cluster_id_);

  // With a fixed master address zeroconf_client_ stays null, which the destructor checks for.
  if (FLAGS_tolvane_master_ip.empty()) {
    zeroconf_client_ = components_.zeroconf ? components_.zeroconf
                                            : net::ZeroconfClientInterface::GetInstance();
    if (FLAGS_avahi_daemon_disconnect_duration_secs > 0) {
      // The flag validator keeps the delay within 32 bits.
      const int64_t delay_msecs = FLAGS_avahi_daemon_disconnect_duration_secs * 1000;
      CHECK_LE(delay_msecs, std::numeric_limits<int32_t>::max());
      // The closure captures this copy and not the controller. It is muted all the same, so that
      // no disconnect starts after destruction.
      net::ZeroconfClientInterface* client = zeroconf_client_;
      std::function<void()> disconnect = [client] {
        LOG(INFO) << "Disconnecting from avahi-daemon.";
        client->Disconnect();
      };
      callback_muter_.Wrap(&disconnect);
      LOG(INFO) << "Scheduling a disconnect from avahi daemon after "
                << FLAGS_avahi_daemon_disconnect_duration_secs << " secs.";
      encapsulated_component_->Add(std::move(disconnect), static_cast<int>(delay_msecs));
      avahi_disconnect_scheduled_ = true;
    }
  } else {
    LOG(INFO) << "Not using avahi. Directly using specified Tolvane master IP "
              << FLAGS_tolvane_master_ip << " for communication.";
  }

  // The slash is always appended. A directory given with one at the end gets two, which a path
  // allows.
  grpc_credentials_dir_ = (!FLAGS_tolvane_grpc_credentials_dir.empty()
                              ? FLAGS_tolvane_grpc_credentials_dir
                              : node_config_proto_->data_dirpath()) +
                         "/";
  LOG(INFO) << "Communication to server using grpc on port : " << grpc_port
            << "grpc credentials dir : " << grpc_credentials_dir_;
  // Has to come before CreatePaxosWAL(), which hands the repository to the replica.
  client_repository_ = Utils::CreateGrpcClientRepository(
      ed_, 1, grpc_credentials_dir_, FLAGS_tolvane_ca_cert_file_name,
      FLAGS_tolvane_node_cert_file_name, FLAGS_tolvane_node_key_file_name,
      FLAGS_tolvane_node_ip_cn_map_json_file_name, false);
  // No separator is added here, so the constant has to begin with its own slash.
  endpoint_file_path_ = data_dir_path_ + kEndpointInfoFileName;

  {
    // The runner already has closures queued and may be executing them while the parts below are
    // stored. The factories are called with the lock held and must not take it themselves.
    thread::ScopedSpinLocker lock(&controller_lock_);
    // Comes before the log, because CreatePaxosWAL() offers the replica the mapped endpoints only
    // if the address manager exists by then. Exported services are withdrawn again in the
    // destructor.
    if (!FLAGS_tolvane_address_manager_disable && components_.address_manager) {
      address_manager_ = components_.address_manager(this);
      if (address_manager_ && components_.rpc_server) {
        components_.rpc_server->ExportService(address_manager_);
      }
      if (components_.grpc_rpc_server) {
        ExportAddressManagerServiceInterface(components_.grpc_rpc_server());
      }
    }
    // Also has to come before CreatePaxosWAL(), which stops the process without the embedded
    // client. The local log does not need it.
    if (components_.client_in_server) client_in_server_ = components_.client_in_server(this);

    if (FLAGS_tolvane_no_paxos) {
      storage::WALFilesystem::Params fs_params;
      fs_params.durable_writes = true;
      fs_params.max_records_per_delta_file = 50000;
      fs_params.latency_stats_window_secs = 0;
      fs_params.ensure_exclusivity = true;
      fs_params.can_drop_old_delta_episodes = false;
      wal_ = std::make_shared<storage::WriteAheadLog>(
          std::make_shared<storage::WALFilesystem>(data_dir_path_, fs_params),
          storage::WriteAheadLog::Params());
      std::function<void()> take_over = [this] { MastershipAcquiredCb(); };
      callback_muter_.Wrap(&take_over);
      encapsulated_component_->Add(std::move(take_over));
    } else {
      wal_ = CreatePaxosWAL(grpc_port);
      CHECK(paxos_controller_);
    }
    CHECK(wal_);
    // Made last, so its factory sees a controller with its log, address manager and embedded
    // client in place.
    if (components_.http_handler) http_handler_ = components_.http_handler(this);
  }
}

// Builds the replicated log from the bottom up: it fills in the replica's parameters and
// callbacks, has the factory make the replica, adds the functions the factory left out, and puts a
// record store and then the log on top. It also sets paxos_controller_, paxos_replica_,
// view_supports_grpc_ and wal_paxos_. The embedded client and the gRPC client repository must
// exist before the call.
std::shared_ptr<storage::WriteAheadLog> Controller::CreatePaxosWAL(int32_t grpc_port) {
  server_paxos::PaxosControllerParams params;
  params.target_view_size = FLAGS_tolvane_new_cluster_target_view_size;
  params.node_id = node_id_;
  params.cluster_id = cluster_id_;
  params.node_config_proto = node_config_proto_;
  params.form_cluster = FLAGS_tolvane_form_cluster;
  params.own_address = advertised_address();
  params.grpc_server_port = grpc_port;
  params.grpc_client_repository = client_repository_;
  // The view size matters only when a new group is formed, so it is not checked for a node that
  // joins an existing one.
  if (params.form_cluster) CHECK_GT(params.target_view_size, 0);
  params.paxos_dir = data_dir_path_ + kPaxosDirName;
  params.data_dir = data_dir_path_;

  // The lambda is turned into a std::function by hand because a template cannot deduce the
  // argument types from a bare lambda. The callbacks below do the same.
  params.mastership_acquired_cb = WrapOntoRunner(std::function<void()>([this] {
    MastershipAcquiredCb();
  }));
  using NodeIdSetPtr = std::shared_ptr<const server_paxos::PaxosControllerParams::NodeIdSet>;
  params.fetch_new_node_for_view_cb = WrapOntoRunner(
      std::function<void(NodeIdSetPtr, NodeIdSetPtr,
                         std::function<void(int64_t, std::shared_ptr<const net::TcpEndpoint>)>)>(
          [this](NodeIdSetPtr excluded, NodeIdSetPtr avoid, auto done) {
            FetchNewNodeForView(std::move(excluded), std::move(avoid), std::move(done));
          }));
  params.fetch_cluster_config_locked_cb = WrapOntoRunner(
      std::function<void(std::function<void(std::shared_ptr<configs::ClusterConfigProto>)>)>(
          [this](auto done) { FetchClusterConfigLocked(std::move(done)); }));
  CHECK(client_in_server_);
  params.ack_nodes_for_removal_cb = WrapOntoRunner(
      std::function<void(std::shared_ptr<const std::vector<int64_t>>)>([this](auto node_ids) {
        // The acknowledgement is the master's; a lease lost since the call
        // was queued leaves it to the next master.
        if (client_in_server_) client_in_server_->AckNodesForRemovalInClusterConfig(node_ids);
      }));
  // Not onto the runner: every Paxos round, a lease renewal's too, resolves
  // its view, and client tasks queue on the runner; a renewal behind a flood
  // of them let the lease run out. ResolveNode goes there only for its
  // database fallback.
  std::function<void(int64_t, server_paxos::PaxosControllerParams::EndpointCb)> resolve =
      [this](int64_t node_id, auto done) { ResolveNode(node_id, std::move(done)); };
  // Muted but not queued: the call runs on the thread of whoever makes it, at the same time as
  // work on the runner, so ResolveNode() has to cope with that.
  callback_muter_.Wrap(&resolve);
  params.resolve_node_cb = std::move(resolve);
  // Without an address manager the callback stays empty, and the replica has to check for that
  // before calling it.
  if (address_manager_) {
    // Weak: the replica's copy of the parameters must not keep the address
    // manager past the controller's teardown.
    params.mapped_node_endpoint_cb =
        [weak = std::weak_ptr<AddressManager>(address_manager_)](
            int64_t node_id) -> std::shared_ptr<const net::TcpEndpoint> {
      auto manager = weak.lock();
      return manager ? manager->MappedEndpoint(node_id) : nullptr;
    };
  }
  params.notify_view_addition_cb =
      WrapOntoRunner(std::function<void()>([this] { NotifyViewAddition(0); }));
  params.notify_view_removal_cb =
      WrapOntoRunner(std::function<void()>([this] { NotifyViewRemoval(); }));
  params.notify_view_supports_grpc_change_cb = WrapOntoRunner(
      std::function<void(bool)>([this](bool supports) { NotifyViewSupportsGrpcChange(supports); }));
  // Called on the replica's threads; reads atomics only.
  params.enforce_grpc_cb = [this] { return EnforceGrpc(); };

  // The replica gets an event driver of its own, so its rounds do not compete with client work for
  // the threads of ed_.
  auto paxos_ed = std::make_shared<thread::EventDriver>(4, std::string(), 1);
  CHECK(components_.paxos_controller) << "no Paxos replica for the replicated log";
  PaxosReplica replica = components_.paxos_controller(paxos_ed, params);
  paxos_controller_ = replica.controller;
  // The node's real replica tells its lease and takes the configuration for
  // its view health checks; a factory may supply its own.
  if (auto real = std::dynamic_pointer_cast<server_paxos::PaxosController>(replica.controller)) {
    // The functions below hold the replica weakly, so a copy of them does not keep it alive past
    // the destructor. Once it is gone they answer as if there were none: no lease, no view, and a
    // configuration change is dropped.
    std::weak_ptr<server_paxos::PaxosController> weak = real;
    // Only gaps are filled: a function supplied by the factory is kept, here and in the two cases
    // below.
    if (!replica.holds_lease) {
      replica.holds_lease = [weak] {
        auto controller = weak.lock();
        return controller && controller->IsMaster();
      };
    }
    if (!replica.latest_view) {
      replica.latest_view = [weak]() -> std::shared_ptr<const server_paxos::ViewDescriptor> {
        auto controller = weak.lock();
        auto acceptor = controller ? controller->acceptor() : nullptr;
        return acceptor ? acceptor->LatestView() : nullptr;
      };
    }
    if (!replica.notify_cluster_config_change) {
      replica.notify_cluster_config_change =
          [weak](std::shared_ptr<const configs::ClusterConfigProto> config, bool upgrading) {
            auto controller = weak.lock();
            auto health = controller ? controller->view_health_manager() : nullptr;
            if (health) health->NotifyClusterConfigChange(std::move(config), upgrading);
          };
    }
  }
  paxos_replica_ = replica;
  // Set after paxos_replica_ and with release order: a thread that loads true with acquire order
  // also sees the complete replica. Moving it up would let other threads read a half-assigned one.
  paxos_replica_set_.store(true, std::memory_order_release);
  // The flag counts in test mode only. There it turns the answer to false whatever the replica
  // reports; outside test mode the replica's answer stands.
  const bool supports_grpc =
      replica.supports_grpc && !(Utils::IsTolvaneInTestMode() && FLAGS_tolvane_test_grpc_disable);
  view_supports_grpc_.store(supports_grpc, std::memory_order_seq_cst);
  LOG(INFO) << "Read supports_grpc from paxos view : " << (supports_grpc ? 1 : 0);
  // The constructor checks paxos_controller_ right after this call and ends the process on this
  // path.
  if (!paxos_controller_) return nullptr;

  // The record store gets its own serial runner, so its steps keep their order without waiting
  // behind tasks on the controller's runner.
  thread::EventDriver::Component* log_component =
      ed_->CreateComponent(1, false, std::string(), false);
  auto log_runner = thread::EventDriver::EncapsulateComponent(ed_, log_component, true);
  auto store = std::make_shared<server_paxos::WALPaxos>(log_runner, paxos_controller_);
  wal_paxos_ = store;

  storage::WriteAheadLog::Params wal_params;
  // The key is looked up by cluster id and data directory. If it cannot be loaded the process
  // stops, so the log is never opened unencrypted while the flag asks for encryption. With the
  // flag off the key keeps the default of the parameters.
  if (FLAGS_tolvane_encrypt_wal) {
    std::string error;
    CHECK(LoadLogKey(cluster_id_, data_dir_path_, &wal_params.encryption_key, &error)) << error;
    LOG(INFO) << "Enabling encryption on tolvane wal.";
  }
  return std::make_shared<storage::WriteAheadLog>(store, wal_params);
}

// The order below is what keeps late calls away from released parts: callbacks are stopped first,
// then operations, then the parts themselves, users before what they use.
Controller::~Controller() {
  VLOG(1) << "Destroying the controller.";
  callback_muter_.MuteCallbacks();
  // Muting stops new callbacks; this waits for those already running. The controller therefore
  // cannot be destroyed from inside one of its own wrapped callbacks, which would wait for itself.
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  if (components_.on_destroy_started) components_.on_destroy_started();
  // Running operations end here, while the database, the log and the session tracker still exist.
  active_op_set_.DestroyOps();
  task_executor_.reset();
  // Keep-alive requests held back for later are answered before the tracker goes; after the reset
  // nobody would be left to answer them.
  if (session_tracker_) session_tracker_->AnswerHeldKeepAlives();
  session_tracker_.reset();
  // The database goes before the log, and the log before the store and the replica beneath it.
  db_.reset();
  wal_.reset();
  wal_paxos_.reset();
  // This record holds a reference to the controller of its own, so clearing paxos_controller_
  // alone would not release the replica.
  paxos_replica_ = PaxosReplica();
  paxos_controller_.reset();
  client_in_server_.reset();
  if (address_manager_) {
    // The services are withdrawn before the address manager is released, so that no request is
    // routed to an object that is gone.
    if (components_.rpc_server) {
      components_.rpc_server->UnexportService(
          AddressManagerRpcService::descriptor()->full_name());
    }
    if (components_.grpc_rpc_server) {
      UnExportAddressManagerServiceInterface(components_.grpc_rpc_server());
    }
  }
  address_manager_.reset();
  // Withdraws this node's entry among the view members. The pointer is null in memory mode and
  // with a fixed master address.
  if (zeroconf_client_) zeroconf_client_->Revoke(view_service_name_, node_id_);
  http_handler_.reset();
}

}  // namespace velantra::tolvane::server
