/*
 * Brings up one coordination server and takes it down again. The constructor starts the local
 * transport or the port shared by HTTP and SunRPC, then gRPC, then the controller that is wired to
 * both, and exports the front door last, when all that it calls exists. Credential file watches
 * and a controller hook lead to ScheduleGrpcReset, which after a wait has ResetGrpcServer replace
 * the gRPC objects and export their services again. The callback muter covers both the front door
 * and a scheduled reset, so the destructor mutes it before taking anything apart.
 */
#include "tolvane/server/server.h"

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <grpc/grpc.h>
#include <google/protobuf/stubs/callback.h>

#include "configs/cluster_config.pb.h"
#include "open_util/base/security_util.h"
#include "open_util/misc/program.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/protorpc_transport_local.h"
#include "open_util/net/protorpc_transport_sunrpc.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/http_handler.h"
#include "tolvane/server/local_peer_gate.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/paxos_controller.h"
#include "util/net/file_watcher.h"
#include "util/storage/proto_file_util.h"

DECLARE_string(tolvane_data_dir);
DECLARE_int32(tolvane_grpc_port);
DECLARE_string(tolvane_grpc_credentials_dir);
DECLARE_string(tolvane_ca_cert_file_name);
DECLARE_string(tolvane_node_cert_file_name);
DECLARE_string(tolvane_node_key_file_name);
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);
DECLARE_string(tolvane_master_ip);
DECLARE_bool(tolvane_allow_sunrpc);
DECLARE_int64(tolvane_grpc_server_restart_wait_interval_ms);
DECLARE_int32(sunrpc_max_message_size);

DEFINE_string(tolvane_bind_address, "::",
              "Address both ports listen on; \"::\": every local address.");
DEFINE_bool(tolvane_grpc_allow_plaintext, false,
            "For tests: serve gRPC without TLS when the credential files are missing or "
            "empty. Otherwise such a server refuses to start.");

namespace velantra::tolvane::server {

namespace {

std::string ListenAddress(int32_t port) {
  const std::string& host = FLAGS_tolvane_bind_address;
  const std::string bracketed = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return bracketed + ":" + std::to_string(port);
}

// Null means no usable credentials. Startup, each rebuild and the change check call this anew
// instead of sharing a result, because the files may be replaced while the server runs.
std::shared_ptr<Utils::GrpcCredentialContent_> ReadCredentials(const std::string& dir) {
  return Utils::ReadGrpcCredentialsFromFiles(dir, FLAGS_tolvane_ca_cert_file_name,
                                             FLAGS_tolvane_node_cert_file_name,
                                             FLAGS_tolvane_node_key_file_name);
}

// Plain text would let anyone who reaches the port call every RPC, so
// without credentials the server does not start unless a test allows it.
void CheckPlaintextAllowed(const std::string& dir) {
  CHECK(FLAGS_tolvane_grpc_allow_plaintext)
      << "No readable gRPC TLS credentials (" << FLAGS_tolvane_ca_cert_file_name << ", "
      << FLAGS_tolvane_node_cert_file_name << ", " << FLAGS_tolvane_node_key_file_name
      << ") in " << dir
      << "; refusing to serve gRPC without TLS (--tolvane_grpc_allow_plaintext for tests)";
}

}  // namespace

TolvaneServer::TolvaneServer(std::shared_ptr<thread::EventDriver> ed,
                             std::shared_ptr<const configs::NodeConfigProto> node_config,
                             std::function<void()> master_callback, bool in_memory,
                             Options options)
    : in_memory_(in_memory), node_config_(std::move(node_config)) {
  // Both pointers are required. The config is tested through the member, since the parameter has
  // already been moved from.
  CHECK(ed);
  CHECK(node_config_);
  // The slash is part of the stored value because WatchCredentialFiles appends bare file names to
  // it.
  grpc_credentials_dir_ = (!FLAGS_tolvane_grpc_credentials_dir.empty()
                               ? FLAGS_tolvane_grpc_credentials_dir
                               : node_config_->data_dirpath()) +
                          "/";
  // Before anything listens.
  if (!ReadCredentials(grpc_credentials_dir_)) CheckPlaintextAllowed(grpc_credentials_dir_);
  // The network side has an event driver of its own, apart from the caller's `ed`; the destructor
  // shuts down this one only, after everything that runs on it is gone.
  net_ed_ = std::make_shared<thread::EventDriver>(2, std::string(), 1);
  // Memory mode leaves the HTTP server, the SunRPC server and the multiplexer null, so later uses
  // of them depend on in_memory_ or test the pointer.
  if (in_memory_) {
    LOG(INFO) << "Starting in-memory tolvane server.";
    auto local = std::make_shared<net::ServerProtoRpcTransportLocal>(
        misc::Program::ProgramName() + "_TolvaneServer");
    protorpc_server_ = std::make_shared<net::ProtoRpcServer>(local);
    local->Start();
  } else {
    sunrpc_server_ =
        std::make_shared<net::SunRpcServer>(net_ed_, 0, 2, net::SunRpcServer::Params());
    http_server_ = std::make_shared<net::HttpServer>(net_ed_, 0, 1, net::HttpServer::Params());
    // Neither side authenticates its callers: other nodes go to gRPC.
    http_server_->RegisterRequestFilter(LocalPeerHttpFilter());
    WarnOfRemotePeerAccess();
    // Comes after both servers, since its sinks hand them their connections. The wildcard "::" is
    // passed as an empty string; any other bind address goes through unchanged.
    connection_multiplexer_ = std::make_shared<net::ConnectionMultiplexer>(
        net_ed_, static_cast<uint16_t>(node_config_->tolvane_port()),
        net::MakeConnectionSink(http_server_),
        LocalPeerSunRpcSink(net::MakeConnectionSink(sunrpc_server_)),
        FLAGS_tolvane_bind_address == "::" ? std::string() : FLAGS_tolvane_bind_address);
    auto transport = std::make_shared<net::ServerProtoRpcTransportSunRpc>(
        sunrpc_server_, kTolvaneSunRpcProgram, kTolvaneSunRpcVersion);
    protorpc_server_ = std::make_shared<net::ProtoRpcServer>(transport);
  }

  // Any one of these four turns the mode on. It decides what using_secure_grpc() reports, not
  // whether the listener speaks TLS: CreateGrpcServer settles that by the credentials it finds.
  bool secure = Utils::IsTolvaneUsingSecureGrpcInTestMode() ||
                SecurityUtil::IsProtoRpcEncryptionEnabled() ||
                SecurityUtil::IsDodinModeEnabled() || Utils::ShouldEnforceSecureGrpc();
  const std::string data_dir = !FLAGS_tolvane_data_dir.empty()
                                   ? FLAGS_tolvane_data_dir
                                   : node_config_->data_dirpath() + "/tolvane";
  const std::string config_path = data_dir + "/cached_cluster_config.protobin";
  std::string error;
  // A missing or unreadable file is logged and startup goes on; nothing further down needs the
  // loaded config. An empty error string with no result stands for an absent file.
  auto cluster_config =
      ProtoFileUtil::LoadProtoFromFile<configs::ClusterConfigProto>(config_path, false, &error);
  if (!cluster_config) {
    LOG(ERROR) << "Could not parse cluster config from " << config_path << " Error: "
               << (error.empty() ? std::string(" file doesn't exist") : error);
  } else if (secure && cluster_config->multi_tenancy_enabled()) {
    // Tenants share the cluster: dropping to plaintext there would expose one
    // tenant's traffic to another, so the mode stays secure.
    LOG(INFO) << "multi_tenancy_enabled: keeping grpc in secure mode";
  }
  // Test mode overrides whatever was decided above, unless secure gRPC was asked for in test mode.
  if (Utils::IsTolvaneInTestMode() && !Utils::IsTolvaneUsingSecureGrpcInTestMode()) {
    LOG(INFO) << "using insecure mode in test mode";
    secure = false;
  }

  // A flag of 0 or less falls back to the node config. If that is 0 as well, the system picks a
  // port and CreateGrpcServer stores the one it got.
  grpc_port_ = FLAGS_tolvane_grpc_port >= 1 ? FLAGS_tolvane_grpc_port
                                            : node_config_->tolvane_grpc_port();
  LOG(INFO) << "Reading Grpc TLS credentials from " << grpc_credentials_dir_;
  // Must run before the controller is built: the controller is given grpc_port_, which holds the
  // bound port only after this call.
  CHECK(CreateGrpcServer(grpc_port_, secure)) << "Failed to start Grpc server for tolvane.";
  LOG(INFO) << "Grpc server for tolvane created successfully!";

  // The controller exports the address manager on this process's servers
  // and asks it about the gRPC side.
  auto& hooks = options.components;
  // Each hook is filled in only when the caller left it empty, so a test can supply its own.
  // `hooks` refers into `options`, which is moved from when the controller is built.
  if (!hooks.rpc_server) hooks.rpc_server = protorpc_server_.get();
  if (!hooks.http_handler && !in_memory_) {
    hooks.http_handler = [http = http_server_](Controller* ctl) -> Controller::Handle {
      ControllerHttpHandlerHost::Extras extras;
      // Read on the controller's runner, where registrations are kept.
      extras.program_session_id = [ctl](const std::string& name) -> std::optional<int64_t> {
        // Zero or a negative id means that no session is registered under the name.
        const int64_t id = ctl->RegisteredSessionId(name);
        if (id <= 0) return std::nullopt;
        return id;
      };
      // The view as the local acceptor last saw it, on the status page.
      extras.paxos_view_line = [ctl]() -> std::optional<std::string> {
        auto replica =
            std::dynamic_pointer_cast<server_paxos::PaxosController>(ctl->paxos_controller());
        // Null when the log is kept by something other than a real Paxos replica; the page then
        // gets no view line.
        auto acceptor = replica ? replica->acceptor() : nullptr;
        if (!acceptor) return std::nullopt;
        return acceptor->GetLatestViewUnsafe();
      };
      auto host = std::make_shared<ControllerHttpHandlerHost>(ctl, std::move(extras));
      auto handler = std::make_shared<HttpHandler>(host.get(), http.get());
      // The handle points at the handler, but its deleter holds both objects. The host has to live
      // as long as the handler, which was given only a raw pointer to it.
      return std::shared_ptr<void>(handler.get(), [host, handler](void*) {});
    };
  }
  // A server bound to one address is reachable only there: advertise that.
  if (!hooks.non_vip_ip_address && !FLAGS_tolvane_bind_address.empty() &&
      FLAGS_tolvane_bind_address != "::" && FLAGS_tolvane_bind_address != "0.0.0.0") {
    // Wildcard addresses are left out above because they name no address a peer could connect to.
    hooks.non_vip_ip_address = [address = FLAGS_tolvane_bind_address] { return address; };
  }
  // Looks the member up on each call, because a reset replaces the object. The raw pointer
  // returned is good only until the next reset.
  if (!hooks.grpc_rpc_server) hooks.grpc_rpc_server = [this] { return protorpc_grpc_server_.get(); };
  if (!hooks.using_secure_grpc) hooks.using_secure_grpc = [this] { return using_secure_grpc(); };
  if (!hooks.reset_grpc_server) {
    // Goes through the scheduler, so the caller returns before the server it may be using is torn
    // down.
    hooks.reset_grpc_server = [this](bool secure) { ScheduleGrpcReset(secure); };
  }
  if (!hooks.paxos_controller && options.paxos_factory && !in_memory_) {
    // The factory sees only the SunRPC side. The gRPC export follows once the controller exists,
    // and is repeated after each gRPC rebuild.
    hooks.paxos_controller = options.paxos_factory(protorpc_server_.get());
  }
  // The controller may call this before the constructor has finished, so the take-over is recorded
  // as well as acted on. The lock is released before MaybeStartDataFormatAlarm, which takes the
  // same non-recursive mutex.
  auto on_master = [this, master_callback = std::move(master_callback)] {
    {
      std::lock_guard<std::mutex> lock(alarms_mu_);
      took_over_ = true;
    }
    MaybeStartDataFormatAlarm();
    if (master_callback) master_callback();
  };
  // From here on only options.components has been moved from; the task registry and the confirmer
  // are still taken from `options` below.
  controller_ = std::make_shared<Controller>(node_config_, ed, grpc_port_, std::move(on_master),
                                             in_memory_, std::move(options.components));
  // Peers switch their Paxos traffic to gRPC once the view says so.
  if (server_paxos::PaxosController* replica = RealPaxosReplica()) {
    replica->ExportPaxosServiceInterface(protorpc_grpc_server_);
  }
  if (!in_memory_) http_server_->RegisterInitializedzHandler();

  MasterLookup::Context lookup;
  lookup.cluster_id = controller_->cluster_id();
  lookup.master_service_name = controller_->master_service_name();
  lookup.tolvane_port = node_config_->tolvane_port();
  lookup.zeroconf = controller_->zeroconf_client();
  // Without a zeroconf record the address manager's map and probes name
  // the master.
  lookup.address_manager_get_master = [ctl = controller_.get()](int64_t previous_incarnation_id,
                                                                stub::GetMasterResult* result) {
    return ctl->GetMasterFromAddressManager(previous_incarnation_id, result);
  };
  // The default confirmer reads the controller's client repository and cluster id, so it cannot be
  // made before the controller.
  lookup.confirm = options.confirm_master ? std::move(options.confirm_master) : ProbeConfirmer();
  // Mastership, incarnation and address are asked for at each comparison, since they can change
  // after startup; only the configured port is captured as a value.
  lookup.names_this_master = [ctl = controller_.get(),
                              port = node_config_->tolvane_port()](const MasterRecord& record) {
    return RecordNamesThisMaster(record, ctl->node_id(), ctl->master_incarnation_id(),
                                 ctl->IsMaster(), ctl->NonVipIpAddress(), port);
  };
  master_lookup_ = std::make_unique<MasterLookup>(std::move(lookup));

  FrontDoor::Context door;
  door.in_memory = in_memory_;
  door.node_id = controller_->node_id();
  door.tolvane_port = node_config_->tolvane_port();
  door.enforce_grpc = [this] { return EnforceGrpc(); };
  // Not an owner: the executor goes with the controller, after the
  // service is unexported and muted.
  door.task_executor =
      std::shared_ptr<void>(std::shared_ptr<void>(), controller_->task_executor().get());
  door.tasks = std::move(options.tasks);
  // The lookup object is built in memory mode too, but requests never reach it there.
  door.get_master = [this](net::ProtoRpc* rpc, const stub::GetMasterArg* arg,
                           stub::GetMasterResult* result, google::protobuf::Closure* done) {
    if (in_memory_) {
      GetMasterInMemory(rpc, result, done);
      return;
    }
    master_lookup_->GetMaster(rpc, arg, result, done);
  };
  front_door_ = std::make_shared<FrontDoor>(std::move(door));

  HangCheck::Params hang;
  // The issuer is a raw pointer into the controller, which is why the destructor drops the hang
  // check before the controller.
  hang.issuer = controller_->op_id_issuer().get();
  hang.lock = controller_->op_id_lock();
  hang.hang_timeout_secs = controller_->op_hung_time_secs();
  hang.http_port = in_memory_ ? 0 : tolvane_port();
  hang.ed = net_ed_;
  hang_check_ = std::make_unique<HangCheck>(std::move(hang));

  PeriodicAlarms::Params alarms;
  alarms.ed = ed;
  alarms.runner = controller_->encapsulated_component();
  alarms.in_memory = in_memory_;
  // These callbacks reach the controller through `this`, so the alarms also have to go before it
  // does.
  alarms.has_client = [this] { return controller_->client_in_server() != nullptr; };
  alarms.is_master = [this] { return controller_->mastership_acquired(); };
  alarms.cluster_upgrade_in_progress = [this] { return controller_->ClusterUpgradeInProgress(); };
  alarms.queue_data_format_task = [this] { controller_->QueueDataFormatTask(); };
  {
    // A take-over on another thread may be looking at alarms_ at this moment, in
    // MaybeStartDataFormatAlarm.
    std::lock_guard<std::mutex> lock(alarms_mu_);
    alarms_ = std::make_unique<PeriodicAlarms>(std::move(alarms));
  }
  alarms_->StartMemoryAlarm();
  // Catches a take-over that came before alarms_ was set, when the callback's own attempt found
  // nothing to start.
  MaybeStartDataFormatAlarm();

  // An update schedules a reset on the controller's event driver, so the watches begin only when
  // the controller is there.
  WatchCredentialFiles();

  LOG(INFO) << "Exporting tolvane service.";
  // Exporting opens the front door to callers, so it waits until the lookup, the controller and
  // the alarms are in place. Both servers share one front door and one muter.
  protorpc_server_->ExportService(front_door_, &callback_muter_);
  protorpc_grpc_server_->ExportService(front_door_, &callback_muter_);
}

TolvaneServer::~TolvaneServer() {
  // Muting and waiting come first because front door callbacks and a scheduled reset use the
  // members released below.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  // A file update calls ScheduleGrpcReset, which needs the controller, so the watches go before
  // it.
  ca_watch_.reset();
  cert_watch_.reset();
  const std::string service = stub::RpcService::descriptor()->full_name();
  protorpc_server_->UnexportService(service);
  protorpc_grpc_server_->UnexportService(service);
  // Has to precede controller_.reset(): the replica is found through the controller, and
  // RealPaxosReplica returns null afterwards.
  if (server_paxos::PaxosController* replica = RealPaxosReplica()) {
    replica->UnExportPaxosServiceInterface(protorpc_grpc_server_);
  }
  hang_check_.reset();
  {
    std::lock_guard<std::mutex> lock(alarms_mu_);
    alarms_.reset();
  }
  controller_.reset();
  // gRPC requires the server to be shut down before its completion queue, hence the pool's
  // shutdown comes after this.
  if (grpc_server_) grpc_server_->Shutdown();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (grpc_server_cq_tpool_) grpc_server_cq_tpool_->ShutDown();
  // Released from the users down to what they use: the RPC server, its transport, the gRPC server,
  // the pool, and then the service, which was registered by raw pointer and must outlive the gRPC
  // server.
  protorpc_grpc_server_.reset();
  grpc_server_transport_.reset();
  grpc_server_.reset();
  grpc_server_cq_tpool_.reset();
  grpc_service_.reset();
  server_builder_.reset();
  master_lookup_.reset();
  front_door_.reset();
  protorpc_server_.reset();
  connection_multiplexer_.reset();
  http_server_.reset();
  sunrpc_server_.reset();
  probe_repository_.reset();
  // Last, because the HTTP and SunRPC servers, the multiplexer and the hang check were all given
  // this driver.
  net_ed_->Shutdown();
}

uint16_t TolvaneServer::tolvane_port() const {
  return connection_multiplexer_ ? connection_multiplexer_->port() : 0;
}

// All conditions must hold. When gRPC has fallen back to plain text using_secure_grpc_ is false,
// so gRPC is not enforced. The null test covers calls made before the controller is set.
bool TolvaneServer::EnforceGrpc() const {
  return controller_ && controller_->view_supports_grpc() && !FLAGS_tolvane_allow_sunrpc &&
         using_secure_grpc_.load();
}

// `secure` and TLS are separate. With secure false but readable credentials, the port still
// demands TLS, grpc_tls_ is true and using_secure_grpc_ is false. Without credentials both end up
// false. A failure ends the process, so a return means that the server is listening.
bool TolvaneServer::CreateGrpcServer(int32_t port, bool secure) {
  auto credentials = ReadCredentials(grpc_credentials_dir_);
  auto cn_map = std::make_shared<Utils::StringMap>();
  if (!Utils::ReadIpToServerCommonNameMap(FLAGS_tolvane_node_ip_cn_map_json_file_name, cn_map)) {
    LOG(INFO) << "Failed to read ip to cn mapping from file : "
              << FLAGS_tolvane_node_ip_cn_map_json_file_name;
  }
  int selected_port = -1;
  server_builder_ = std::make_shared<grpc::ServerBuilder>();
  // Paxos values and catch-up replies run to tens of MiB, far past gRPC's
  // 4 MiB default: take what the SunRPC transport takes.
  server_builder_->SetMaxReceiveMessageSize(FLAGS_sunrpc_max_message_size);
  using_secure_grpc_.store(secure, std::memory_order_seq_cst);
  LOG(INFO) << "Starting Grpc server on port : " << port
            << " is_tolvane_secure_mode : " << (secure ? 1 : 0)
            << " using_secure_grpc_ : " << (using_secure_grpc_.load() ? 1 : 0);
  if (credentials) {
    // The client must present a certificate that verifies against the CA below, or the handshake
    // fails.
    grpc::SslServerCredentialsOptions opts(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    opts.pem_root_certs = credentials->ca_cert;
    // The private key comes first in this pair. Both are strings, so swapping them would still
    // compile.
    opts.pem_key_cert_pairs.push_back({credentials->node_key, credentials->node_cert});
    server_builder_->AddListeningPort(ListenAddress(port), grpc::SslServerCredentials(opts),
                                      &selected_port);
    {
      // These checksums describe the files this listener was built from, and are what
      // CheckGrpcCredentialsChanged compares against.
      std::lock_guard<std::mutex> lock(md5_mu_);
      ca_cert_md5_ = credentials->ca_cert_md5;
      node_cert_md5_ = credentials->node_cert_md5;
    }
    grpc_tls_ = true;
  } else {
    // Checked again although the constructor did so, because the files may have gone since then.
    CheckPlaintextAllowed(grpc_credentials_dir_);
    using_secure_grpc_.store(false, std::memory_order_seq_cst);
    grpc_tls_ = false;
    server_builder_->AddListeningPort(ListenAddress(port), grpc::InsecureServerCredentials(),
                                      &selected_port);
  }
  grpc_service_ = std::make_shared<ProtoRpcOverGrpcServerTransport::AsyncService>();
  server_builder_->RegisterService(grpc_service_.get());
  // The queue and the service must both be added before BuildAndStart, which fixes the server's
  // setup.
  auto cq = server_builder_->AddCompletionQueue(true);
  grpc_server_ = server_builder_->BuildAndStart();
  LOG(INFO) << " Grpc Listen port : " << selected_port
            << " using_secure_grpc = " << (using_secure_grpc_.load() ? 1 : 0);
  // gRPC writes the bound port during BuildAndStart and leaves 0 there when the bind failed, so
  // both the server and the port are tested.
  CHECK(grpc_server_ && selected_port > 0) << "Grpc listen failed : " << selected_port;
  grpc_server_cq_tpool_ =
      std::make_shared<thread::ServerCqThreadPool>(std::move(cq), 2, std::string());
  // Keeps the port actually bound. If 0 was asked for and the system chose 40001, a later reset
  // asks for 40001 again and peers find the server where it was.
  grpc_port_ = selected_port;
  grpc_server_transport_ = std::make_shared<ProtoRpcOverGrpcServerTransport>(
      grpc_server_cq_tpool_, grpc_service_.get(), selected_port);
  protorpc_grpc_server_ = std::make_shared<net::ProtoRpcServer>(grpc_server_transport_);
  return true;
}

// Unreadable files count as unchanged, so a half-finished replacement does not set off a reset;
// the running server keeps the credentials it has.
bool TolvaneServer::CheckGrpcCredentialsChanged() {
  auto credentials = ReadCredentials(grpc_credentials_dir_);
  if (!credentials) {
    LOG(WARNING) << "Failed to read grpc security credentials ";
    return false;
  }
  // The watches call this on their own thread while a reset may store new
  // checksums.
  std::lock_guard<std::mutex> lock(md5_mu_);
  // An empty stored checksum means that the current server was started without TLS, so the first
  // readable credentials count as a change.
  if (ca_cert_md5_.empty() || ca_cert_md5_ != credentials->ca_cert_md5) return true;
  if (node_cert_md5_.empty() || node_cert_md5_ != credentials->node_cert_md5) return true;
  LOG(INFO) << "Reset Grpc Server skipped as no change in cert md5 checksum";
  return false;
}

void TolvaneServer::ScheduleGrpcReset(bool secure) {
  // The exchange lets just one caller through. Later ones return at once, and the mode used is the
  // one the first caller passed.
  if (grpc_reset_pending_.exchange(true, std::memory_order_seq_cst)) return;
  std::function<void()> reset = [this, secure] {
    ResetGrpcServer(secure);
    // Cleared after the rebuild, not before it, so a second rebuild cannot be queued while this
    // one is still replacing the members.
    grpc_reset_pending_.store(false, std::memory_order_seq_cst);
  };
  // The closure holds a bare `this`; wrapping it lets the destructor's mute cover a reset that is
  // still waiting.
  callback_muter_.Wrap(&reset);
  // The CA and the node certificate are watched separately. If both change within this wait, one
  // rebuild picks up both, since the files are read when it runs.
  controller_->ed()->Add(std::move(reset),
                         static_cast<int>(FLAGS_tolvane_grpc_server_restart_wait_interval_ms));
}

void TolvaneServer::ResetGrpcServer(bool secure) {
  const int64_t node_id = controller_->node_id();
  LOG(INFO) << "Reset Grpc Server Reading Grpc TLS credentials from " << grpc_credentials_dir_
            << " is_tolvane_secure_mode : " << (secure ? 1 : 0) << "node id : " << node_id;
  // Tested before anything is torn down: with unreadable files the old server stays up, and the
  // reset is given up rather than retried.
  if (!ReadCredentials(grpc_credentials_dir_)) {
    LOG(WARNING) << "Failed to read grpc security credentials . Not restarting grpc server! ";
    return;
  }
  VLOG(2) << "Restarting Grpc server for Node Id: " << node_id;
  CHECK(protorpc_grpc_server_);
  // All three services come off the old server before it stops, and each is exported again on its
  // replacement at the end.
  protorpc_grpc_server_->UnexportService(stub::RpcService::descriptor()->full_name());
  controller_->UnExportAddressManagerServiceInterface(protorpc_grpc_server_.get());
  server_paxos::PaxosController* replica = RealPaxosReplica();
  if (replica) replica->UnExportPaxosServiceInterface(protorpc_grpc_server_);
  CHECK(grpc_server_);
  // Calls still running after 100 microseconds are cancelled, where the destructor's shutdown sets
  // no deadline.
  grpc_server_->Shutdown(std::chrono::system_clock::now() + std::chrono::microseconds(100));
  LOG(INFO) << "Grpc server shutdown node id : " << node_id;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  CHECK(grpc_server_cq_tpool_);
  grpc_server_cq_tpool_->ShutDown();
  // Destroyed before grpc_service_ below, which it refers to by raw pointer.
  grpc_server_.reset();
  CHECK(server_builder_);
  CHECK(grpc_service_);
  // A count above 1 means that someone else would keep the old object alive past the reset, and
  // the process ends instead. The order matters: the RPC server was given the transport, and the
  // transport the pool, so each count is checked after the possible holder above it is gone.
  CHECK_EQ(protorpc_grpc_server_.use_count(), 1);
  protorpc_grpc_server_.reset();
  CHECK(grpc_server_transport_);
  CHECK_EQ(grpc_server_transport_.use_count(), 1);
  grpc_server_transport_.reset();
  CHECK_EQ(grpc_server_cq_tpool_.use_count(), 1);
  grpc_server_cq_tpool_.reset();
  grpc_service_.reset();
  server_builder_.reset();
  if (CreateGrpcServer(grpc_port_, secure)) {
    LOG(INFO) << "Grpc server restarted successfully for node id : " << node_id;
  } else {
    LOG(ERROR) << "Failed to restart Grpc server for node id : " << node_id;
  }
  // Counts rebuilds, not requests: the early return above leaves it alone. It goes up before the
  // services below are exported again.
  num_grpc_resets_.fetch_add(1);
  // The replacement starts with no services. The front door and muter are the ones from
  // construction, so muting still covers calls that arrive through the new server.
  protorpc_grpc_server_->ExportService(front_door_, &callback_muter_);
  // Peers probe and fetch maps over gRPC; the new server must answer them.
  controller_->ExportAddressManagerServiceInterface(protorpc_grpc_server_.get());
  if (replica) replica->ExportPaxosServiceInterface(protorpc_grpc_server_);
}

// Null in three cases: no controller yet or any more, no replica, or a replica of another type.
// The controller owns the object, so the pointer must not be kept beyond it.
server_paxos::PaxosController* TolvaneServer::RealPaxosReplica() const {
  if (!controller_) return nullptr;
  return dynamic_cast<server_paxos::PaxosController*>(controller_->paxos_controller().get());
}

void TolvaneServer::WatchCredentialFiles() {
  // The buffer handed over is ignored. One callback serves both watches, and the check reads the
  // full set of credentials itself.
  auto on_update = [this](std::shared_ptr<ZeroCopyBuffer>) { OnCredentialFileUpdated(); };
  ca_watch_ = Utils::SetWatchOnFileUpdate(grpc_credentials_dir_ + FLAGS_tolvane_ca_cert_file_name,
                                          on_update);
  cert_watch_ = Utils::SetWatchOnFileUpdate(
      grpc_credentials_dir_ + FLAGS_tolvane_node_cert_file_name, on_update);
}

void TolvaneServer::OnCredentialFileUpdated() {
  // Asks for secure mode whatever the current mode is, so a server that began insecure reports
  // secure after a certificate change.
  if (CheckGrpcCredentialsChanged()) ScheduleGrpcReset(true);
}

// Memory mode has no zeroconf or peers: the in-process server is the only
// one there is, and names itself once its take-over is done.
void TolvaneServer::GetMasterInMemory(net::ProtoRpc* rpc, stub::GetMasterResult* result,
                                      google::protobuf::Closure* done) {
  // Until the take-over is done the answer is a retryable error, so a client that asks early can
  // simply ask again.
  if (!controller_->IsMaster()) {
    rpc->mutable_response()->SetAppError(ErrorProto::kRetry);
    rpc->mutable_response()->SetErrorDetail(kNoMasterRecordsDetail);
  } else {
    result->set_incarnation_id(controller_->master_incarnation_id());
    result->set_ip_address("127.0.0.1");
    // Memory mode has no multiplexed port, and tolvane_port() is 0 there too.
    result->set_port(0);
  }
  // Runs exactly once on either path, after the response has been filled in.
  done->Run();
}

void TolvaneServer::MaybeStartDataFormatAlarm() {
  std::lock_guard<std::mutex> lock(alarms_mu_);
  // Called from the take-over and from the constructor. If the take-over comes first, alarms_ is
  // still null and the constructor's call starts the alarm; if the alarms come first, took_over_
  // is false and the take-over's call does. The third flag stops a second start.
  if (!took_over_ || !alarms_ || data_format_alarm_started_) return;
  data_format_alarm_started_ = true;
  alarms_->StartDataFormatAlarm();
}

MasterLookup::Confirmer TolvaneServer::ProbeConfirmer() {
  // Returns an empty confirmer when there is nothing to probe with: in memory mode, or when the
  // controller has no client repository.
  if (in_memory_ || !controller_->client_repository()) return nullptr;
  return MakeProbeConfirmer(controller_->client_repository(), controller_->cluster_id(),
                            grpc_port_);
}

void KeepGrpcUntilExit() {
  // gRPC counts its inits, so one extra holds the library up; the flag keeps repeated calls from
  // adding more.
  static std::once_flag once;
  // Never matched by grpc_shutdown(): the process's end takes gRPC down.
  std::call_once(once, [] { grpc_init(); });
}

}  // namespace velantra::tolvane::server
