/*
 * Keeps one session with a tolvane server and the machinery that its requests share. The
 * constructor picks endpoints and certificates and takes the session lock; Start runs the
 * operation that opens the session, and its callback releases the lock so that waiting requests
 * can go. Requests then pass through a limited set of wire slots. A lost session or a hung
 * operation ends either in the owner's expiry callback or, after an attempt to save traces, in a
 * deliberate crash. Callbacks that use the client are wrapped in callback_muter_, which the
 * destructor mutes and drains before it takes the members apart.
 */
#include "tolvane/client/client.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <fcntl.h>
#include <unistd.h>

#include "open_util/base/security_util.h"
#include "open_util/base/walltime.h"
#include "open_util/net/protorpc_over_grpc_util.h"
#include "open_util/misc/program.h"
#include "open_util/net/http_client.h"
#include "open_util/thread/fast_scoped_runner.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/thread/trigger.h"
#include "tolvane/client/ops/client_ops.h"
#include "util/net/dns_resolver.h"
#include "util/net/service_address.h"
#include "util/storage/file_util.h"

DEFINE_int32(tolvane_port, 0, "Port of the tolvane server; 0 takes the node configuration's.");
DEFINE_int32(tolvane_grpc_port, 0, "gRPC port of the tolvane server; 0 takes the node configuration's.");
DEFINE_string(tolvane_cluster_endpt_ip, "", "Address of the tolvane server; empty: the client's default.");
DEFINE_bool(tolvane_client_disable_cache_watch, false,
            "Disables sharing one server watch between the local watchers of a key.");
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);
DEFINE_int64(tolvane_client_max_requests_in_flight, 256,
             "Requests (keys, locks, counters and the like) a client keeps on the wire at once; later "
             "ones wait in the client. Keep-alives and session set-up are not counted. 0 or less: no "
             "limit.");
DEFINE_int64(tolvane_client_hang_check_interval_ms, 10000, "The frequency of checking for hangs in tolvane client ops.");
DEFINE_bool(tolvane_client_disable_hung_ops, false, "Set to true during tests to disable hung ops check.");
DEFINE_bool(tolvane_test_server_session_timeout, false,
            "Set to true if the server side session timeout is being tested.");
DEFINE_bool(tolvane_use_spire_service_identity, false,
            "Use the service identity certificates, when present, instead of the node certificates.");
DEFINE_string(tolvane_spire_service_identity_cert, "svid.pem", "File name of the service identity certificate.");
DEFINE_string(tolvane_spire_service_identity_key, "svid_key.pem", "File name of the service identity key.");

namespace velantra::tolvane::client {

using server::stub::Stub;

namespace {

// Raised at the start of construction and lowered at the very end of destruction, so a client that
// is winding down still counts.
std::atomic<int64_t> num_tolvane_clients{0};
std::atomic<void (*)()> in_memory_server_starter{nullptr};

constexpr char kCustomCertsPath[] = "/home/velantra/data/kavix/customcerts/2";

// What tests replace: how stubs are made and where the custom certificates
// are looked for.
struct TestingHooks {
  std::mutex mu;
  Client::StubFactory stub_factory;
  std::string custom_certs_path;
};
TestingHooks& Hooks() {
  static TestingHooks hooks;
  return hooks;
}

}  // namespace

// Affects only stubs made afterwards; those a client already has in stubs_ stay in use.
void Client::SetStubFactoryForTesting(StubFactory factory) {
  std::lock_guard<std::mutex> l(Hooks().mu);
  Hooks().stub_factory = std::move(factory);
}

int64_t Client::InstanceCount() { return num_tolvane_clients.load(); }

void Client::SetInMemoryServerStarter(void (*starter)()) { in_memory_server_starter.store(starter); }

// An empty path brings back the built-in directory.
void Client::SetCustomCertsPathForTesting(std::string path) {
  std::lock_guard<std::mutex> l(Hooks().mu);
  Hooks().custom_certs_path = std::move(path);
}

Client::SecurityMode Client::CurrentSecurityMode() {
  std::string custom;
  {
    std::lock_guard<std::mutex> l(Hooks().mu);
    custom = Hooks().custom_certs_path.empty() ? kCustomCertsPath : Hooks().custom_certs_path;
  }
  SecurityMode mode;
  mode.hardened = SecurityUtil::IsDodinModeEnabled();
  mode.encryption = SecurityUtil::IsProtoRpcEncryptionEnabled();
  // The custom certificates are a directory of files.
  mode.custom_certs = storage::FileUtil::AnyExists(custom);
  return mode;
}

// Returns the node certificates unless the flag asks for the service identity and the mode permits
// it. Hardened mode rules it out alone; encryption does so only together with custom certificates.
// Both files must exist, since a certificate is of no use without its key. With the default file
// names, base "/b" and service "svc" lead to "/b/svc/svid.pem" and "/b/svc/svid_key.pem".
Client::ServiceIdentityFiles Client::PickServiceIdentityFiles(const std::string& service_name,
                                                              const std::string& spire_base_path,
                                                              const SecurityMode& mode) {
  const ServiceIdentityFiles node{FLAGS_tolvane_grpc_credentials_dir, FLAGS_tolvane_node_cert_file_name,
                                  FLAGS_tolvane_node_key_file_name};
  if (!FLAGS_tolvane_use_spire_service_identity || mode.hardened || (mode.encryption && mode.custom_certs)) {
    return node;
  }
  ServiceIdentityFiles svid{spire_base_path + "/" + service_name, FLAGS_tolvane_spire_service_identity_cert,
                            FLAGS_tolvane_spire_service_identity_key};
  if (!storage::FileUtil::Exists(svid.dir + "/" + svid.cert) || !storage::FileUtil::Exists(svid.dir + "/" + svid.key)) {
    LOG(INFO) << "Using node certificates.";
    return node;
  }
  return svid;
}

void Client::InitServiceIdentityFilePaths(const std::string& service_name) {
  const auto files =
      PickServiceIdentityFiles(service_name, node_config_->spire_service_identity_base_path(), CurrentSecurityMode());
  credentials_dir_ = files.dir;
  cert_file_name_ = files.cert;
  key_file_name_ = files.key;
}

Client::Client(const Params& params, bool in_memory)
    : ClientInterface(params),
      params_(params),
      in_memory_(in_memory),
      clock_(ClientClock::Current()),
      session_timeout_ms_(FLAGS_tolvane_session_timeout_ms),
      session_expiry_cb_(params.session_expiry_cb),
      random_(ACMRandom::HostnamePidTimeSeed()) {
  // fetch_add returns the count before this client, so 0 means it is the first one alive in the
  // process.
  const int64_t before = num_tolvane_clients.fetch_add(1);
  // An owner that takes the session's expiry replaces its client then, and
  // the old one may still be winding down when its successor starts.
  CHECK(before == 0 || FLAGS_tolvane_client_disable_crash_signal || in_memory_ || params.session_expiry_cb)
      << "Only one tolvane client allowed per process. Tests can set FLAGS_tolvane_client_disable_crash_signal to "
         "disable this check.";
  CHECK_EQ(params_.override_session_id, -1) << "params.override_session_id == -1";
  ed_ = params_.ed ? params_.ed : std::make_shared<thread::EventDriver>(1, "tolvane_client");
  node_id_ = params_.node_id;
  ed_component_ = ed_->CreateComponent(1, false, "tolvane_client", false);
  encapsulated_component_ = thread::EventDriver::EncapsulateComponent(ed_, ed_component_, false);
  // The session-expiry callback runs on this separate driver, so a slow owner does not hold up the
  // client's own component.
  cb_ed_ = std::make_shared<thread::EventDriver>(1, "tolvane_client_cb");
  // One and a half times the session timeout, turned into seconds: 30000 ms gives 90000 / 2000 =
  // 45. The division drops fractions, so 500 ms gives 1500 / 2000 = 0, which would make every
  // operation look hung at once; hence the minimum of 1 below.
  op_hung_time_secs_ = session_timeout_ms_ * 3 / 2000;
  if (op_hung_time_secs_ == 0) {
    LOG(INFO) << "Op hung time is less than one second. This can happen only from tests.";
    op_hung_time_secs_ = 1;
  }
  op_id_issuer_ = std::make_shared<OperationIdIssuer>([clock = clock_] { return clock->WallUsecs(); },
                                                      [this] { return op_hung_time_secs_; });
  op_context_ = std::make_shared<misc::BaseOp::Context>();
  op_context_->runner = encapsulated_component_;
  op_context_->active_op_set_mutator = active_ops_.FetchMutator();
  op_context_->mem_tracer_component = "TolvaneClient";
  op_context_->now_usecs_getter = [clock = clock_] { return clock->WallUsecs(); };
  // Operation ids are issued under op_id_lock_, the same lock that HangCheckAlarm takes to look
  // for a hung one.
  op_context_->op_id_func = misc::BaseOp::CreateOperationIdFunc(op_id_issuer_.get(), &op_id_lock_);
  op_context_->issue_op_id_at_start = true;
  keepalive_pauser_ = std::make_shared<AsyncLocker>(ed_, 10, [clock = clock_] { return clock->MonotonicUsecs(); });
  node_config_ = params_.node_config_proto;

  stub_context_ = std::make_shared<Stub::Context>();
  stub_context_->client_repository = std::make_shared<net::ProtoRpcClientRepository>(ed_);
  const int32_t grpc_port =
      FLAGS_tolvane_grpc_port >= 1 ? FLAGS_tolvane_grpc_port : node_config_->tolvane_grpc_port();
  CHECK(grpc_port) << "tolvane_grpc_server_port ";
  {
    std::string service = misc::Program::ProgramName();
    // Keeps the part after the last slash, so "/usr/bin/tool" becomes "tool"; the name is used as
    // a directory below the service identity base path.
    if (auto slash = service.rfind('/'); slash != std::string::npos) service = service.substr(slash + 1);
    InitServiceIdentityFilePaths(service);
  }
  std::string dir = credentials_dir_.empty() ? node_config_->data_dirpath() : credentials_dir_;
  dir += "/";
  LOG(INFO) << "Communication to server using grpc on port : " << grpc_port << " grpc credentials dir : " << dir;
  // The process's clients of one server under one identity share a
  // connection: a new client's set-up then costs no TLS handshake.
  stub_context_->grpc_client_repository =
      Utils::CreateGrpcClientRepository(ed_, 1, dir, FLAGS_tolvane_ca_cert_file_name, cert_file_name_, key_file_name_,
                                        FLAGS_tolvane_node_ip_cn_map_json_file_name, false,
                                        /*share_channels=*/true);
  stub_context_->now_usecs_func = [] { return WallTime::NowUsecs(); };
  // The port asked about is ignored: whatever port an endpoint carries, gRPC calls go to the one
  // chosen above.
  stub_context_->grpc_port_func = [grpc_port](uint16_t) { return static_cast<uint16_t>(grpc_port); };

  tolvane_server_port_ =
      static_cast<uint16_t>(FLAGS_tolvane_port >= 1 ? FLAGS_tolvane_port : node_config_->tolvane_port());
  CHECK(tolvane_server_port_) << "tolvane_server_port_ ";
  std::shared_ptr<net::Ip6Address> ip;
  // The first source that applies wins: the flag, then the service address inside a system
  // container, then the caller's parameter, then loopback. The flag thus overrides an address
  // passed in code.
  if (!FLAGS_tolvane_cluster_endpt_ip.empty()) {
    auto parsed = net::Ip6Address::Parse(FLAGS_tolvane_cluster_endpt_ip);
    CHECK(parsed) << "Invalid tolvane server address " << FLAGS_tolvane_cluster_endpt_ip;
    ip = std::make_shared<net::Ip6Address>(*parsed);
  } else if (util::misc::IsRunningAsSystemServiceContainer()) {
    ip = util::misc::ServiceIP(configs::ClusterConfigProto_Bulletin_ServiceName_tolvane);
  } else if (params_.server_ip) {
    ip = params_.server_ip;
  } else {
    // The same default address as --tolvane_endpt, so a client built
    // without parameters and one built for the default endpoint talk to
    // one server.
    ip = std::make_shared<net::Ip6Address>("127.0.0.1");
  }
  server_endpoint_ = std::make_shared<net::TcpEndpoint>(*ip, tolvane_server_port_);
  // Replaces the whole endpoint, but tolvane_server_port_ keeps its value, and that is the port
  // used for the TLS decision and for fetching traces.
  if (params_.force_master_endpoint) {
    server_endpoint_ = params_.force_master_endpoint;
    LOG(INFO) << "Force communicating with " << server_endpoint_->ToString()
              << " as the force_master_endpoint param is set.";
  }
  if (!in_memory_) {
    endpoint_stub_ = FetchStub(server_endpoint_);
    LOG(INFO) << "Connecting to tolvane server port " << tolvane_server_port_;
  } else {
    endpoint_stub_ = FetchStub(nullptr);
    tolvane_server_port_ = 65535;
  }
  notification_registry_ = std::make_shared<NotificationRegistry>(
      this, encapsulated_component_, [clock = clock_] { return clock->MonotonicUsecs(); });
  session_established_lock_ = std::make_shared<thread::IDSetLocker<int64_t>>(
      encapsulated_component_, 10, [clock = clock_] { return clock->MonotonicUsecs(); });
  if (!FLAGS_tolvane_client_disable_cache_watch) {
    key_watch_dedup_manager_ = std::make_unique<KeyWatchDedupManager>(ed_, this);
  }
  // Remembered so that TlsOverrideChangeNote can tell later whether the answer changed while the
  // process ran. It is computed after the in-memory branch has set the port, so both comparisons
  // use the same port.
  using_tls_transport_override_ = net::ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(tolvane_server_port_);
  LOG(INFO) << "using_tls_transport_override_ = " << (using_tls_transport_override_ ? 1 : 0);
  // The first check runs right away and each one schedules the next.
  std::function<void()> hang_check = [this] { HangCheckAlarm(); };
  callback_muter_.Wrap(&hang_check);
  ed_component_->Add(std::move(hang_check));
  // Held from here, not from Start: a request made between construction
  // and Start must wait for the session too.
  CHECK(session_established_lock_->TryAcquire({}, {kSessionLockId}, thread::IDSetLocker<int64_t>::kEquivalenceClass0))
      << "session_established_lock_->TryAcquire({}, {kSessionLockId}) ";
}

// The order matters. The close request goes out while stubs and session data are intact; then
// wrapped callbacks are muted and running ones waited for, so none can touch members that are
// going away. The component is deactivated before the operations are destroyed, and the callback
// driver goes after them.
Client::~Client() {
  LOG(INFO) << "~Client";
  const int64_t session_id = session_id_.load();
  if (session_id >= 0) {
    LOG(INFO) << "Tolvane client with session " << session_id << " is being destroyed.";
    // Set before the request, so that the loss of the session it causes is not taken for a
    // failure.
    session_closed_manually_.store(true);
    // Sent without waiting: the server ends the session instead of letting
    // it time out.
    auto arg = std::make_shared<server::stub::CloseSessionArg>();
    // SetSessionInfo insists on a known master incarnation, so without one no close request is
    // sent.
    if (master_incarnation_id_ >= 0 && master_stub_) {
      SetSessionInfo(arg->mutable_session_info());
      arg->set_session_id_to_expire(session_id);
      master_stub_->CloseSession(arg, [](ErrorProto_Type, std::shared_ptr<std::string>,
                                         std::shared_ptr<server::stub::CloseSessionResult>) {});
    }
    WallTime::SleepMsecs(10);
  }
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  key_watch_dedup_manager_.reset();
  ed_->DeactivateComponent(ed_component_);
  active_ops_.DestroyOps();
  keep_alive_op_.reset();
  cb_ed_.reset();
  num_tolvane_clients.fetch_sub(1);
}

// Keeps one stub per endpoint, keyed by its text; a null endpoint, used in memory, has the empty
// key. The stub is made with stubs_mu_ held, so two callers cannot create it twice, and a test
// factory must not call back into FetchStub or GetKnownMaster of this client, which would
// deadlock.
std::shared_ptr<Client::StubInterface> Client::FetchStub(std::shared_ptr<const net::TcpEndpoint> endpoint) {
  const std::string key = endpoint ? endpoint->ToString() : std::string();
  std::lock_guard<std::mutex> l(stubs_mu_);
  auto& stub = stubs_[key];
  if (!stub) {
    StubFactory factory;
    {
      std::lock_guard<std::mutex> fl(Hooks().mu);
      factory = Hooks().stub_factory;
    }
    stub = factory ? factory(endpoint) : Stub::CreatePtr(endpoint, stub_context_);
  }
  return stub;
}

// True means that the caller holds a slot and sends now; false means that `send` is queued and
// will be called with a slot already counted for it. Either way the slot must be given back once
// through ReturnRequestSlot. A newcomer queues behind earlier waiters even if a slot is free,
// which keeps the order. Neither method takes a lock, so calls have to be serialized.
bool Client::TakeRequestSlot(std::weak_ptr<void> alive, std::function<void()> send) {
  const int64_t limit = FLAGS_tolvane_client_max_requests_in_flight;
  if (limit > 0 && (requests_on_wire_ >= limit || !requests_waiting_.empty())) {
    requests_waiting_.push_back({std::move(alive), std::move(send)});
    return false;
  }
  // Counted even without a limit, because ReturnRequestSlot lowers the count in each case.
  ++requests_on_wire_;
  return true;
}

// Passes the freed slot to the oldest request whose owner still exists and drops expired ones on
// the way. With a limit of 2 and one waiter, the count goes from 2 to 1 and back to 2 before the
// send is posted, so no newcomer can slip in between.
void Client::ReturnRequestSlot() {
  --requests_on_wire_;
  while (!requests_waiting_.empty()) {
    WaitingRequest next = std::move(requests_waiting_.front());
    requests_waiting_.pop_front();
    if (next.alive.expired()) continue;
    // Handed over on a later turn: the request that returned the slot may
    // still be finishing its own answer.
    ++requests_on_wire_;
    std::function<void()> go = [this, next = std::move(next)] {
      // The owner may have gone between posting and running; the slot then has to move on, or it
      // would be lost for good.
      if (next.alive.expired()) {
        ReturnRequestSlot();
        return;
      }
      next.send();
    };
    callback_muter_.Wrap(&go);
    ed_component_->Add(std::move(go));
    return;
  }
}

void Client::PostToCallbackThread(std::function<void()> fn) { cb_ed_->Add(std::move(fn)); }

void Client::StartOp(const std::shared_ptr<misc::BaseOp>& op, std::function<void()> done_cb) {
  op->Start(std::move(done_cb), true, nullptr);
}

// Must follow construction, which leaves the session lock held. The callback takes a raw pointer
// because a shared one, stored in the operation's own callback, would keep the operation alive
// through itself.
void Client::Start() {
  auto op = std::make_shared<EstablishSessionOp>(op_context_, this);
  std::function<void()> done = [this, raw = op.get()] { SessionEstablishedCb(raw); };
  callback_muter_.Wrap(&done);
  StartOp(op, std::move(done));
}

// On success the lock is released first, so requests made since construction can proceed, and then
// the owner is told and the session registered. On failure the lock stays held and those requests
// keep waiting; the process ends unless the owner gave an error callback.
void Client::SessionEstablishedCb(EstablishSessionOp* op) {
  CHECK(op) << "raw_op ";
  if (op->error_type() == Error::kNoError) {
    session_established_lock_->Release(std::vector<int64_t>{kSessionLockId},
                                       thread::IDSetLocker<int64_t>::kEquivalenceClass0);
    const int64_t session_id = SessionId();
    CHECK_GE(session_id, 0) << "session_id >= 0";
    if (params_.session_established_cb) params_.session_established_cb(session_id);
    RegisterSessionWithLocalTolvaneServer(session_id);
    return;
  }
  const std::string text = Error::ToString(op->error_type(), std::make_shared<std::string>(op->detail()));
  if (params_.session_establishment_error_cb) {
    LOG(ERROR) << text << " Not crashing the client because a session establishment error callback is set in params.";
    params_.session_establishment_error_cb();
    return;
  }
  LOG(FATAL) << text;
}

// Repeats every 5 seconds until the server accepts, without holding up the session, which is
// already usable. The retry is wrapped, so one that is still pending when the client goes does not
// run on it.
void Client::RegisterSessionWithLocalTolvaneServer(int64_t session_id) {
  if (in_memory_) return;
  LOG(INFO) << "Registering our tolvane session " << session_id << " with the local tolvane server.";
  auto arg = std::make_shared<server::stub::RegisterSessionArg>();
  arg->set_session_id(session_id);
  arg->set_exec_name(misc::Program::ProgramName());
  std::function<void()> again = [this, session_id] { RegisterSessionWithLocalTolvaneServer(session_id); };
  callback_muter_.Wrap(&again);
  endpoint_stub_->RegisterSession(
      arg, [this, again](ErrorProto_Type error, std::shared_ptr<std::string>,
                         std::shared_ptr<server::stub::RegisterSessionResult>) {
        if (error == Error::kNoError) return;
        LOG(WARNING) << "Rpc to local tolvane server for registering our session failed. Retrying after(ms) 5000";
        ed_->Add(again, 5000);
      });
}

// Callable only once a master is known; a negative incarnation ends the process.
void Client::SetSessionInfo(server::stub::SessionInfo* info) const {
  CHECK_GE(master_incarnation_id_, 0) << "master_incarnation_id_ >= 0";
  info->set_session_id(SessionId());
  info->set_master_incarnation_id(master_incarnation_id_);
  info->set_tenant_id(params_.tenant_id);
}

// Reads endpoint and incarnation under one hold of the lock, so they are taken together. The
// endpoint stays null while no master stub exists.
Client::KnownMaster Client::GetKnownMaster() const {
  std::lock_guard<std::mutex> l(stubs_mu_);
  KnownMaster known;
  if (master_stub_) known.endpoint = master_stub_->remote_endpoint();
  known.incarnation_id = master_incarnation_id_;
  return known;
}

void Client::QueryMasterFromServer(int64_t previous_incarnation_id, GetMasterCallback done) {
  auto arg = std::make_shared<server::stub::GetMasterArg>();
  arg->set_previous_incarnation_id(previous_incarnation_id);
  endpoint_stub_->GetMaster(std::move(arg), std::move(done));
}

std::string Client::GetEndptStr() const {
  if (master_stub_ && master_stub_->remote_endpoint()) return master_stub_->remote_endpoint()->ToString();
  if (endpoint_stub_ && endpoint_stub_->remote_endpoint()) return endpoint_stub_->remote_endpoint()->ToString();
  return std::string();
}

void Client::DiscoverAndUpdateMasterInfo(std::function<void(ErrorProto_Type)> done_cb, int32_t attempt) {
  StartOp(std::make_shared<GetMasterOp>(op_context_, this, std::move(done_cb), attempt));
}

// The exchange lets only the first report through, however many requests notice the loss. A
// session closed on purpose is ignored, an owner with an expiry callback is told, and otherwise
// the process crashes with a note if certificates or TLS settings changed.
void Client::NotifyUnhealthySession() {
  if (unhealthy_notified_.exchange(true)) return;
  const int64_t session_id = SessionId();
  if (session_closed_manually_.load()) {
    LOG(INFO) << "Session " << session_id << " was closed by this client; ignoring its loss.";
    return;
  }
  if (session_expiry_cb_) {
    LOG(ERROR) << "Tolvane session " << session_id << " is unhealthy; notifying the owner.";
    // The callback is copied, so the posted function does not need the client to be alive.
    auto cb = session_expiry_cb_;
    PostToCallbackThread([cb, session_id] { cb(session_id); });
    return;
  }
  std::string note = AuthErrorCrashNote();
  if (note.empty()) note = TlsOverrideChangeNote();
  std::function<void()> crash = [session_id, note] {
    LOG(FATAL) << "Tolvane session " << session_id << " became unhealthy." << note;
  };
  // Without a log directory there is nowhere to save traces, so the crash comes at once;
  // LOG(FATAL) does not return, and the lines below run only when a directory is set.
  if (FLAGS_log_dir.empty()) crash();
  callback_muter_.Wrap(&crash);
  LogTracesAndCrash(std::move(crash));
}

std::string Client::AuthErrorCrashNote() const {
  if ((master_stub_ && master_stub_->HadAuthError()) || (endpoint_stub_ && endpoint_stub_->HadAuthError())) {
    return " This is onetime expected crash due to grpc tls certs switch.";
  }
  return std::string();
}

std::string Client::TlsOverrideChangeNote() const {
  if (net::ProtoRpcOverTLSUtil::ShouldOverrideWithTLSTransport(tolvane_server_port_) != using_tls_transport_override_) {
    return "This is onetime expected crash due to tolvane service identity config change. This is Not a Bug !";
  }
  return std::string();
}

// Looks for an operation older than the hang limit and then schedules itself again. Both early
// returns skip the rescheduling, so after either of them the checks are over for this client.
void Client::HangCheckAlarm() {
  if (session_closed_manually_.load()) {
    LOG(INFO) << "Ignoring hang check alarm because user manually closed the client's session.";
    return;
  }
  if (FLAGS_tolvane_client_disable_hung_ops) return;
  thread::ScopedSpinLocker guard(&op_id_lock_);
  const int64_t hung_id = op_id_issuer_->HungOperationId();
  if (hung_id >= 0) {
    std::function<void()> crash = [session_id = SessionId(), hung_id, secs = op_hung_time_secs_,
                                   note = AuthErrorCrashNote()] {
      LOG(FATAL) << "An op appears to be hung in client with session id: " << session_id << " Hung op id: " << hung_id
                 << " hang timeout (sec) " << secs << note;
    };
    if (FLAGS_log_dir.empty()) crash();
    callback_muter_.Wrap(&crash);
    LogTracesAndCrash(std::move(crash));
  }
  std::function<void()> again = [this] { HangCheckAlarm(); };
  callback_muter_.Wrap(&again);
  ed_component_->Add(std::move(again), static_cast<int>(FLAGS_tolvane_client_hang_check_interval_ms));
}

// The crash function sits in a scoped runner and runs when the last reference to it goes. For an
// in-memory client that is the early return; otherwise the HTTP callback holds it until the traces
// are written or the fetch has failed, so the crash follows in both cases.
void Client::LogTracesAndCrash(std::function<void()> crash_fn) {
  auto runner = std::make_shared<FastScopedRunner<>>();
  runner->Reset(std::move(crash_fn));
  if (in_memory_) return;
  auto http = std::make_shared<net::HttpClient>(ed_, net::Ip6Address("127.0.0.1"), tolvane_server_port_,
                                                net::HttpClient::Params());
  auto rpc = http->CreateHttpRpc();
  rpc->set_type(net::HttpRpc::kGet);
  rpc->request()->set_uri("/tracez?component=%2Ball&bucket=0");
  // Holds the HTTP client, the call and the runner, since the locals of this function are gone
  // long before the answer comes.
  std::function<void()> done = [ed = ed_, http, rpc, runner]() mutable {
    if (rpc->rpc_status() != net::HttpRpc::kResponseParsed) {
      LOG(ERROR) << "Unable to fetch traces. Got http rpc status " << rpc->rpc_status();
    } else if (rpc->response()->status_code() != 200) {
      LOG(ERROR) << "Unable to fetch traces. Got http status code "
                 << net::HttpRpc::Response::StatusCodeToString(rpc->response()->status_code());
    } else {
      char path[4096];
      snprintf(path, sizeof(path), "%s/%s.mem_traces.%d.html", FLAGS_log_dir.c_str(),
               misc::Program::ProgramName().c_str(), static_cast<int>(getpid()));
      const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      PCHECK(fd >= 0) << "Check failed: fd >= 0 ";
      const auto& body = rpc->response()->body_zcbuf();
      const std::string bytes = body ? body->MakeAccessor()->FetchString(-1) : std::string();
      size_t off = 0;
      // write may take only part of the bytes, so the loop goes on from where it stopped: with 100
      // bytes and 60 written, the next call starts at offset 60.
      while (off < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        PCHECK(n > 0) << "Check failed: zcbuf->WriteToDescriptor(fd).first ";
        off += static_cast<size_t>(n);
      }
      close(fd);
    }
    // The HTTP client goes after its own callback returns; the crash runs
    // with the last hold.
    rpc.reset();
    // On the next turn the HTTP client is released before the runner, since nothing after the
    // crash would run.
    ed->Add([http = std::move(http), runner = std::move(runner)]() mutable {
      http.reset();
      runner.reset();
    });
  };
  rpc->SendRequest(done, 10000);
}

// Calls done_cb after the notification request ids have all been acquired once and the session
// lock after them. Both are released as soon as they are granted, because only getting through
// matters: earlier holders must have finished. As the session lock is held from construction, a
// barrier set before the session exists waits for it. The work first moves to the component's
// thread if called elsewhere.
void Client::Barrier(std::function<void()> done_cb) {
  if (!ed_component_->IsWorkerThread(thread::ThreadId::Self())) {
    std::function<void()> again = [this, done_cb] { Barrier(done_cb); };
    callback_muter_.Wrap(&again);
    ed_component_->Add(std::move(again));
    return;
  }
  std::function<void()> session_granted = [this, done_cb] {
    session_established_lock_->Release(std::vector<int64_t>{kSessionLockId},
                                       thread::IDSetLocker<int64_t>::kEquivalenceClass0);
    LOG(INFO) << "Barrier complete.";
    done_cb();
  };
  callback_muter_.Wrap(&session_granted);
  std::function<void()> ids_granted = [this, session_granted] {
    notification_registry_->ReleaseAllRequestIds();
    session_established_lock_->Acquire({}, {kSessionLockId}, session_granted, false,
                                       thread::IDSetLocker<int64_t>::kEquivalenceClass0, nullptr);
  };
  callback_muter_.Wrap(&ids_granted);
  notification_registry_->AcquireAllRequestIds(std::move(ids_granted));
}

// The registry advances highest_processed_notification_id_ as it delivers. If it refuses the
// reply, the session is given up rather than continued with a gap.
void Client::DeliverNotifications(const std::shared_ptr<server::stub::KeepAliveResult>& result) {
  if (!result || result->client_notifications_size() == 0) return;
  if (!notification_registry_->DeliverNotifications(*result, &highest_processed_notification_id_)) {
    // The stream of this session cannot be trusted any more.
    LOG(ERROR) << "Keep-alive reply broke the notification protocol; giving up session " << SessionId();
    NotifyUnhealthySession();
  }
}

// The returned handle is what keeps the pause: after the grant, dropping its last copy releases
// the lock. Its pointer is null, yet shared_ptr still runs the deleter. The deleter holds the
// locker itself, so the handle may outlive the client.
std::shared_ptr<void> Client::PauseKeepAlive(std::function<void()> done_cb) {
  CHECK(done_cb) << "done_cb ";
  auto granted = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> on_grant = [granted, done_cb = std::move(done_cb)] {
    // Set before the callback, so done_cb may already drop the handle and have the lock released.
    granted->store(true);
    done_cb();
  };
  keepalive_pauser_->ExclusiveAcquire(std::move(on_grant));
  auto pauser = keepalive_pauser_;
  return std::shared_ptr<void>(nullptr, [pauser, granted](void*) {
    if (granted->load()) pauser->Release();
  });
}

// Returns before the process ends if there is a session: the exit happens in the callback of the
// close. _exit skips static destructors and atexit handlers, so nothing is torn down under running
// threads.
void Client::GracefulExit() {
  const int64_t session_id = SessionId();
  if (session_id < 0) _exit(0);
  session_closed_manually_.store(true);
  CloseSession(session_id, [] { _exit(0); });
}

// ---------------------------------------------------------------------------
// Factories.

ClientInterface::Ptr ClientInterface::CreatePtr(Params params) {
  const bool in_memory = FLAGS_tolvane_use_in_memory_impl;
  if (in_memory) {
    auto* start_server = in_memory_server_starter.load();
    CHECK(start_server) << "--tolvane_use_in_memory_impl needs the in-process tolvane server: link "
                           "tolvane_client_qa";
    start_server();
  }
  // The client comes back while its session may still be opening; requests made meanwhile wait on
  // the session lock.
  auto client = std::make_shared<Client>(params, in_memory);
  client->Start();
  return client;
}

// An empty argument falls back to the flag, and if that is empty too, default parameters are
// returned. "host:9000" gives the resolved address and a new node configuration with port 9000 in
// which no other field is set; without a port the default configuration stays.
ClientInterface::Params ClientInterface::GetParamsForEndpoint(const std::string& endpoint) {
  Params params;
  const std::string text = endpoint.empty() ? FLAGS_tolvane_endpt : endpoint;
  if (text.empty()) return params;
  auto [host, port] = net::ParseEndpoint(text);
  auto ip = net::DnsResolver::MaybeResolve(host, false);
  CHECK(ip) << "ip_addr != nullptr " << "Unable to resolve " << host << " for endpoint " << text;
  params.server_ip = std::move(ip);
  if (!port.empty()) {
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so an old value
    // would spoil the check below.
    errno = 0;
    const long value = strtol(port.c_str(), &end, 10);
    // "80x" fails because parsing stops at the x, and 0 and 70000 fail the range.
    CHECK(end && *end == '\0' && errno == 0 && value > 0 && value <= 65535)
        << "ToInteger(port_str, &int_port) " << "Invalid input " << port;
    auto node = std::make_shared<configs::NodeConfigProto>();
    node->set_tolvane_port(static_cast<int32_t>(value));
    params.node_config_proto = node;
  }
  return params;
}

// Blocks until the session is established. No error callback is set, so a failed set-up ends the
// process instead of leaving this wait hanging. The client makes its own event driver here, so the
// callback that ends the wait does not need the blocked thread.
ClientInterface::Ptr ClientInterface::CreateTolvaneClient(const std::string&) {
  Params params = GetParamsForEndpoint(std::string());
  auto trigger = std::make_shared<thread::Trigger>();
  // The trigger is shared because the client keeps this callback in its parameters after the
  // function has returned.
  params.session_established_cb = [trigger](int64_t) { trigger->Invoke(1); };
  auto client = CreatePtr(params);
  trigger->Wait(1);
  return client;
}

}  // namespace velantra::tolvane::client
