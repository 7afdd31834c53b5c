/*
 * Keeps one client session from this server to the master and, through it, the node's identity,
 * configuration files and liveness. A new session first obtains the constituent id, from disk or
 * by a counter, then watches the cluster configuration and the services gflags; the first
 * configuration that yields an address leads to liveness registration. When the session expires,
 * the client is dropped and the same path runs again. Callbacks carry the session id they were
 * made for, and late ones are ignored. Removal acknowledgements go through AckForRemovalOp, which
 * reads the configuration key afresh, changes it and writes it back only if nobody else wrote in
 * between.
 */
#include "tolvane/server/client_in_server.h"

#include <glog/logging.h>
#include <json/json.h>

#include <cerrno>
#include <cstring>

#include "kavix/base/services_gflags.pb.h"
#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/base/error.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/peer_info.pb.h"
#include "util/base/json_util.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server {

namespace {

using configs::ClusterConfig;
using configs::ClusterConfigProto;
using RemovalState = ClusterConfigProto::RemovalState;

// Whether `state` waits for this service's acknowledgement.
bool NeedsAck(const RemovalState& state) {
  // ack is a bit mask and only the kTolvane bit counts here, so a record acknowledged through
  // other bits alone still needs this one.
  return state.status() == RemovalState::kMarkedForRemoval &&
         (state.ack() & RemovalState::kTolvane) == 0;
}

// Adds the bit and keeps those already set. Afterwards NeedsAck is false for the record, which is
// what ends the cycle of acknowledgement, write and new notification.
void Ack(RemovalState* state) { state->set_ack(state->ack() | RemovalState::kTolvane); }

bool WriteCachedFile(const google::protobuf::Message& message, const std::string& path) {
  return ProtoFileUtil::TryWriteProtoToFile(message, path, kCachedFileTmpSuffix,
                                            /*text_format=*/false, /*checksum=*/false,
                                            kCachedFileMode);
}

}  // namespace

// Does not connect by itself: CreateNewClient is handed to cr_ instead of being called here. An
// empty factory means the regular client.
ClientInServer::ClientInServer(ClientInServerOwner* owner,
                               std::shared_ptr<const configs::NodeConfigProto> node_config,
                               ClientFactory factory)
    : owner_(owner),
      node_config_(std::move(node_config)),
      cr_(owner->cr()),
      factory_(std::move(factory)) {
  CHECK(node_config_);
  op_context_ = std::make_shared<misc::BaseOp::Context>();
  op_context_->runner = cr_;
  op_context_->active_op_set_mutator = active_op_set_.FetchMutator();
  op_context_->mem_tracer_component = "TolvaneClientInServer";
  std::function<void()> start = [this] { CreateNewClient(); };
  // The function captures this, so it is tied to func_disabler_: if the object is destroyed before
  // it runs, it does nothing.
  func_disabler_.Wrap(&start);
  cr_->Add(std::move(start));
}

// Muting comes first so that no new callback begins, then the wait lets a running one end. The
// operations go last because a running callback can still start one through StartAckForRemoval.
ClientInServer::~ClientInServer() {
  func_disabler_.MuteCallbacks();
  func_disabler_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
}

// Makes a callback that may capture this. The disabler's layer goes on first and cr_'s around it,
// so a callback already handed over is still stopped from entering the body once the destructor
// has muted. This guards against the end of the object only; replacement of the client is caught
// by IsStale.
template <typename... Args, typename F>
std::function<void(Args...)> ClientInServer::Wrap(F f) {
  std::function<void(Args...)> cb = std::move(f);
  func_disabler_.Wrap(&cb);
  cr_->Wrap(&cb, false, false, true);
  return cb;
}

std::string ClientInServer::ConstituentIdPath() const {
  return owner_->data_dir() + "/" + kConstituentIdFileName;
}

std::string ClientInServer::CachedClusterConfigPath() const {
  return owner_->data_dir() + "/" + kCachedClusterConfigFileName;
}

std::string ClientInServer::CachedServicesGflagsPath() const {
  return owner_->data_dir() + "/" + node_config_->cached_services_gflags_file_name() +
         ".protobin";
}

// True with no client or with another session in force. For example, a watch callback made in
// session 5 that arrives when session 6 is open is dropped, so it cannot apply old data to the new
// session.
bool ClientInServer::IsStale(int64_t session_id) const {
  return !client_ || client_->SessionId() != session_id;
}

// Callers must reset client_ first; the check keeps the object to one client at a time.
void ClientInServer::CreateNewClient() {
  CHECK(!client_);
  client::ClientInterface::Params params;
  params.node_config_proto = node_config_;
  params.node_id = owner_->node_id();
  params.session_established_cb =
      Wrap<int64_t>([this](int64_t session_id) { SessionEstablishedFunc(session_id); });
  params.session_expiry_cb =
      Wrap<int64_t>([this](int64_t session_id) { SessionExpiryFunc(session_id); });
  // There is no session id to compare here, since none was established. The client is reset before
  // the retry because CreateNewClient insists on an empty client_.
  params.session_establishment_error_cb = Wrap<>([this] {
    client_.reset();
    LOG(INFO) << "Client session establishment failed. Retrying.";
    CreateNewClient();
  });
  params.check_cluster_config_membership = false;
  params.tolvane_server = true;
  // Master discovery reads the configuration this client caches, and with
  // none asks its own server where that server listens.
  params.cached_cluster_config_path = CachedClusterConfigPath();
  // An advertised address that does not parse leaves server_ip unset.
  if (auto ip = net::Ip6Address::Parse(owner_->advertised_address())) {
    params.server_ip = std::make_shared<net::Ip6Address>(*ip);
  }
  client_ = factory_ ? factory_(params) : client::ClientInterface::CreatePtr(params);
}

// Finds the constituent id before anything else is done in the session. The file wins if it
// exists, so the id stays the same across sessions and restarts; only a node without the file
// takes a new one from the shared counter.
void ClientInServer::SessionEstablishedFunc(int64_t session_id) {
  if (IsStale(session_id)) {
    LOG(ERROR) << "Ignoring session established callback received for a stale session.";
    return;
  }
  LOG(INFO) << "Created a client_in_server session with id: " << session_id;
  const std::string path = ConstituentIdPath();
  Json::Value file;
  if (JsonUtil::ReadFile(path, &file, /*fatal=*/true)) {
    // -1 stands for a missing id, so a file that exists without a usable id stops the process
    // instead of leading to a second allocation.
    const int64_t id = file.isObject() && file.isMember("id") ? file["id"].asInt64() : -1;
    CHECK_GE(id, 0) << "No constituent id in " << path;
    ConstituentIdAllocatedCb(id);
    return;
  }
  client_->AtomicIncrement(
      node_config_->tolvane_constituent_id_key(), 1,
      Wrap<ErrorProto_Type, int64_t>([this, path, session_id](ErrorProto_Type error, int64_t id) {
        if (error != Error::kNoError) {
          // The session's loss starts a new one, which allocates again.
          LOG(ERROR) << "Allocating a constituent id failed: " << Error::ToString(error);
          return;
        }
        Json::Value value(Json::objectValue);
        value["id"] = Json::Int64(id);
        // Written before the staleness test on purpose of order: an id already taken from the
        // counter is kept even if its session has ended, and a later session reads it from the
        // file. A failed write is fatal, since the id would be lost at the next start.
        if (!JsonUtil::WriteFile(path, value)) {
          LOG(FATAL) << "Unable to write " << path << ": " << strerror(errno);
        }
        if (IsStale(session_id)) return;
        ConstituentIdAllocatedCb(id);
      }));
}

// Starts both watches of the session. The watch id must be negative on entry, which
// SessionExpiryFunc restores, so a session cannot watch the configuration twice.
void ClientInServer::ConstituentIdAllocatedCb(int64_t constituent_id) {
  constituent_id_ = constituent_id;
  LOG(INFO) << "Waiting to read cluster config before registering self.";
  const int64_t session_id = client_->SessionId();
  CHECK_LT(cluster_config_watch_id_, 0);
  cluster_config_watch_id_ = client_->WatchKey(
      node_config_->cluster_config_key(), -1,
      Wrap<client::ClientInterface::Value, int64_t>(
          [this, session_id](client::ClientInterface::Value value, int64_t version) {
            ClusterConfigValueCb(std::move(value), version, session_id);
          }),
      /*always_notify=*/false);
  LOG(INFO) << "Started watching on services_gflags_key to update the cached services gflags.";
  client_->WatchKey(node_config_->services_gflags_key(), -1,
                    Wrap<client::ClientInterface::Value, int64_t>(
                        [this, session_id](client::ClientInterface::Value value, int64_t version) {
                          ServicesGflagsWatchCb(std::move(value), version, session_id);
                        }),
                    /*always_notify=*/true);
}

// Lets only a current, parsed and valid configuration through to ClusterConfigWatchCb. Each early
// return leaves cluster_config_ and the cached file as they were.
void ClientInServer::ClusterConfigValueCb(client::ClientInterface::Value value, int64_t version,
                                          int64_t session_id) {
  if (IsStale(session_id)) {
    LOG(WARNING) << "Ignoring a stale watch callback received after client destruction.";
    return;
  }
  // Any session may write the key: a value that is missing or does not
  // parse must not stop every server, so the configuration in force stays.
  auto proto = std::make_shared<ClusterConfigProto>();
  // The null test comes first and short-circuits, so a missing value is never dereferenced.
  if (!value || !proto->ParseFromString(value->ToString())) {
    LOG(ERROR) << "Cluster config version " << version
               << (value ? " does not parse" : " has no value")
               << "; keeping the configuration in force";
    return;
  }
  // A record that breaks the configuration's rules would stop the process
  // when indexed.
  const auto broken = ClusterConfig::Validate(proto, version);
  if (!broken.empty()) {
    LOG(ERROR) << "Cluster config version " << version << " breaks " << broken.size()
               << " rules, the first: " << broken.front()
               << "; keeping the configuration in force";
    return;
  }
  ClusterConfigWatchCb(std::make_shared<const ClusterConfig>(node_config_->cluster_config_key(),
                                                             std::move(proto), version),
                       session_id);
}

// Runs for each accepted version, not just the first. The exit tests come before the configuration
// is adopted, so a node told to stop neither caches it nor registers under it.
void ClientInServer::ClusterConfigWatchCb(std::shared_ptr<const ClusterConfig> config,
                                          int64_t session_id) {
  CHECK_GE(cluster_config_watch_id_, 0);
  CHECK(client_);
  CHECK(config && config->cluster_config_proto());
  const ClusterConfigProto& proto = *config->cluster_config_proto();

  const auto own = config->node_id_map().find(owner_->node_id());
  // A node that the configuration does not list skips the exit tests and carries on.
  if (own != config->node_id_map().end()) {
    const auto& state = own->second->removal_state();
    if (ClusterConfig::IsMarkedForRemovalWithReason(state,
                                                    RemovalState::Reason::kUserAvoidAccess)) {
      owner_->ExitProcess("This node is marked to avoid access; stopping the coordination server");
      return;
    }
    // Both conditions are needed: a node under this removal reason that still has a real address
    // recorded keeps running.
    if (own->second->ip() == "0.0.0.0" &&
        ClusterConfig::IsMarkedForRemovalWithReason(state,
                                                    RemovalState::Reason::kUserRemoveDownNode)) {
      owner_->ExitProcess("This down node is being removed; stopping the coordination server");
      return;
    }
  }
  cluster_config_ = config;
  WriteCachedFile(proto, CachedClusterConfigPath());

  if (AddressManager* manager = owner_->address_manager()) {
    manager->NotifyClusterConfig(cluster_config_, client_, 0);
  }
  // Registration happens once per session. If no address can be found the flag stays false, and
  // the next configuration version tries again.
  if (!liveness_registered_) {
    // A server bound to one address registers that one: another local
    // address would name a node nobody can reach.
    const auto bound = net::Ip6Address::Parse(owner_->advertised_address());
    const net::Ip6Address ip = bound ? *bound : config->ComputeLocalIp(false, false);
    if (ClusterConfig::IsUnspecified(ip)) {
      LOG(INFO) << "Cannot find a suitable ip address for registering . Waiting until cluster "
                   "subnet is set properly in cluster config.";
    } else {
      // Only the address text is wanted, so the port is 0; the port to register comes from
      // node_config_.
      RegisterLivenessWithIpAddr(AddressText(net::IpTransportEndpoint(ip, 0)));
    }
  }
  if (owner_->IsMaster()) {
    owner_->NotifyViewHealthOfClusterConfig(std::make_shared<const ClusterConfigProto>(proto),
                                            config->ClusterUpgradeInProgress());
  }
  // Every node does this, master or not. The operation modifies a fresh read of the key, not the
  // copy received here, so when several nodes race, one writes and the others find nothing left to
  // acknowledge.
  StartAckForRemoval(
      [this](ClusterConfigProto* c) { return MaybeAckComponentForRemovalInClusterConfig(c); });

  const bool secure = owner_->using_secure_grpc();
  // The switch goes one way: nothing here takes a secure server back to insecure. Once the owner
  // reports secure gRPC, later versions no longer cause a reset.
  if (!secure && !proto.multi_tenancy_enabled() && proto.is_tolvane_secure_mode() &&
      owner_->SecureGrpcWanted()) {
    owner_->ResetGrpcServer(true);
  }
  if (secure && proto.multi_tenancy_enabled()) {
    // Tenants share the service then; they are authenticated over TLS too.
    LOG(INFO) << "multi_tenancy_enabled: keeping grpc in secure mode";
  }
}

// Unlike the cluster configuration, a missing value is accepted: the message stays empty and
// replaces the cached file, so old gflags do not linger. Only a value that does not parse leaves
// the file alone.
void ClientInServer::ServicesGflagsWatchCb(client::ClientInterface::Value value, int64_t version,
                                           int64_t session_id) {
  if (IsStale(session_id)) {
    LOG(WARNING) << "Ignoring a stale watch callback received after client destruction.";
    return;
  }
  LOG(INFO) << "Received services gflags watch notification with version " << version;
  kavix::base::ServicesGflagsProto flags;
  if (value && !flags.ParseFromString(value->ToString())) {
    LOG(ERROR) << "Services gflags version " << version
               << " does not parse; keeping the cached file";
    return;
  }
  WriteCachedFile(flags, CachedServicesGflagsPath());
}

// Needs a client and an allocated constituent id, under which the entry is registered. The flag
// set at the end keeps later configuration versions from registering again in this session.
void ClientInServer::RegisterLivenessWithIpAddr(const std::string& ip) {
  CHECK(client_);
  PeerInfoProto info;
  info.set_node_id(owner_->node_id());
  info.set_ip_addr_str(ip);
  info.set_port(node_config_->tolvane_port());
  std::string bytes;
  CHECK(info.SerializeToString(&bytes));
  CHECK_GE(constituent_id_, 0);
  client_->RegisterLiveness(info.liveness_namespace(), constituent_id_,
                            ZeroCopyBuffer::FromString(std::move(bytes)), nullptr,
                            /*is_reregister=*/false, /*persist_constituent_stats=*/true);
  LOG(INFO) << "Tolvane server registered liveness with master. Liveness Proto: "
            << info.ShortDebugString();
  liveness_registered_ = true;
}

// Returns the per-session state to its start so that the new session repeats the whole path.
// cluster_config_ is kept, so the last configuration stays in force meanwhile.
void ClientInServer::SessionExpiryFunc(int64_t session_id) {
  if (IsStale(session_id)) {
    LOG(INFO) << "Ignoring expiry callback received for a stale session.";
    return;
  }
  LOG(WARNING) << "ClientInServer session for master expired. Session Id: " << session_id
               << ". Creating a new tolvane client for re-registration.";
  if (cluster_config_watch_id_ >= 0) {
    LOG(INFO) << "Tolvane session became unhealthy before receiving a watch notification from "
                 "cluster config!";
  }
  // Left at its old value, this would fail the check in ConstituentIdAllocatedCb when the next
  // session starts its watch.
  cluster_config_watch_id_ = -1;
  liveness_registered_ = false;
  client_.reset();
  CreateNewClient();
}

// Null means that there is no client or that it knows no master yet, so callers must test the
// result.
std::shared_ptr<stub::GetMasterResult> ClientInServer::GetMasterHttpEndpoint() const {
  if (!client_) return nullptr;
  const client::ClientInterface::KnownMaster master = client_->GetKnownMaster();
  if (!master.endpoint) return nullptr;
  auto result = std::make_shared<stub::GetMasterResult>();
  result->set_ip_address(AddressText(*master.endpoint));
  // Outside test mode this node's own configured port stands for the master's, which holds only if
  // the nodes use the same port.
  result->set_port(Utils::IsTolvaneInTestMode() ? master.endpoint->port()
                                                : node_config_->tolvane_port());
  LOG(INFO) << "GetMasterHttpEndpoint : " << result->ip_address() << ":" << result->port();
  return result;
}

// True means that this node was master when asked, not that anything was written: the operation's
// outcome is only logged. The lambda shares node_ids, which keeps the list alive through retries.
bool ClientInServer::AckNodesForRemovalInClusterConfig(
    std::shared_ptr<const std::vector<int64_t>> node_ids) {
  // The lease can run out at any moment: this is the one test, and losing
  // mastership only leaves the acknowledgement to the next master.
  if (!owner_->IsMaster()) {
    LOG(INFO) << "Not acknowledging node removals: this node is no longer the master";
    return false;
  }
  StartAckForRemoval([this, node_ids](ClusterConfigProto* c) {
    return MaybeAckNodesForRemovalInClusterConfig(*node_ids, c);
  });
  return true;
}

void ClientInServer::StartAckForRemoval(AckForRemovalOp::ModifyFn modify) {
  if (!client_) return;
  // The operations go with this object (active_op_set_), so `this` stays
  // valid for them.
  std::function<bool()> still_current = [this, client = client_.get(),
                                         session_id = client_->SessionId()] {
    return client_.get() == client && client_->SessionId() == session_id;
  };
  AckForRemovalOp::CreatePtr(op_context_, client_, node_config_->cluster_config_key(),
                             std::move(modify), std::move(still_current))
      ->Start(nullptr, /*allow_inline=*/true);
}

std::shared_ptr<AckForRemovalOp> AckForRemovalOp::CreatePtr(
    std::shared_ptr<const Context> context, std::shared_ptr<client::ClientInterface> client,
    std::string key, ModifyFn modify_fn, std::function<bool()> still_current) {
  return std::shared_ptr<AckForRemovalOp>(
      new AckForRemovalOp(std::move(context), std::move(client), std::move(key),
                          std::move(modify_fn), std::move(still_current)));
}

AckForRemovalOp::AckForRemovalOp(std::shared_ptr<const Context> context,
                                 std::shared_ptr<client::ClientInterface> client, std::string key,
                                 ModifyFn modify_fn, std::function<bool()> still_current)
    : BaseOp(std::move(context), true),
      session_client_(std::move(client)),
      key_(std::move(key)),
      modify_fn_(std::move(modify_fn)),
      still_current_(std::move(still_current)) {
  // still_current_ may be empty, unlike these two; SessionStillCurrent then lets each step
  // through.
  CHECK(session_client_);
  CHECK(modify_fn_);
}

// The callbacks capture this without owning it, so they are muted and any running one is awaited
// before the members go.
AckForRemovalOp::~AckForRemovalOp() {
  func_disabler_.MuteCallbacks();
  func_disabler_.WaitForCompletion(__FILE__, __LINE__);
}

// Layers the callback as ClientInServer::Wrap does, but with the operation's own disabler, so its
// end silences its own callbacks alone.
template <typename... Args, typename F>
std::function<void(Args...)> AckForRemovalOp::Wrap(F f) {
  std::function<void(Args...)> cb = std::move(f);
  func_disabler_.Wrap(&cb);
  runner()->Wrap(&cb, false, false, true);
  return cb;
}

// On false the operation has already been finished, so the caller must return at once and not call
// Finish itself.
bool AckForRemovalOp::SessionStillCurrent() {
  if (!still_current_ || still_current_()) return true;
  LOG(INFO) << "Session " << session_client_->SessionId()
            << " ended; dropping a removal acknowledgement";
  Finish();
  return false;
}

// Begins each round, the first and those after kStale, so the session is tested again before every
// lookup.
void AckForRemovalOp::StartImpl() {
  if (!SessionStillCurrent()) return;
  session_client_->LookupKey(
      key_, Wrap<ErrorProto_Type, client::ClientInterface::Value, int64_t>(
                [this](ErrorProto_Type error, client::ClientInterface::Value value,
                       int64_t version) { TolvaneLookupCompleted(error, std::move(value), version); }));
}

void AckForRemovalOp::TolvaneLookupCompleted(ErrorProto_Type error,
                                             client::ClientInterface::Value value,
                                             int64_t version) {
  if (!SessionStillCurrent()) return;
  if (error != ErrorProto::kNoError) {
    LOG(WARNING) << "Removal acknowledgement: lookup of " << key_ << " failed: "
                 << Error::ToString(error);
    Finish();
    return;
  }
  ClusterConfigProto config;
  if (!value || !config.ParseFromString(value->ToString())) {
    LOG(ERROR) << "Removal acknowledgement: " << key_ << " does not parse";
    Finish();
    return;
  }
  // False means nothing to acknowledge. Ending without a write avoids a new version that would
  // notify the watchers and start this operation again for no change.
  if (!modify_fn_(&config)) {
    Finish();
    return;
  }
  std::string bytes;
  CHECK(config.SerializeToString(&bytes));
  // The version from the lookup goes with the write. If the key was read at version 7 and another
  // node has written since, the update returns kStale instead of overwriting that node's change.
  session_client_->UpdateKey(key_, ZeroCopyBuffer::FromString(std::move(bytes)), version,
                             Wrap<ErrorProto_Type>([this](ErrorProto_Type e) { UpdateDoneCb(e); }),
                             client::ClientInterface::kUniqueDataCAS);
}

// Only kStale leads to another round, which reads the key again. Rounds end when the write
// succeeds, another error occurs, nothing is left to acknowledge or the session is gone.
void AckForRemovalOp::UpdateDoneCb(ErrorProto_Type error) {
  if (error == ErrorProto::kStale) {
    LOG(INFO) << "Received kStale error while acking components for removal from tolvane. "
                 "Retrying.";
    StartImpl();
    return;
  }
  if (error != ErrorProto::kNoError) {
    LOG(WARNING) << "Removal acknowledgement: update failed: " << Error::ToString(error);
  }
  Finish();
}

// Changes only the message passed in and returns whether any bit was added, which decides if the
// operation writes. Nodes are left out: they are acknowledged only by id, through
// AckNodesForRemovalInClusterConfig.
bool ClientInServer::MaybeAckComponentForRemovalInClusterConfig(ClusterConfigProto* config) const {
  bool changed = false;
  for (auto& partition : *config->mutable_cluster_partition_vec()) {
    // Tested through the read-only accessor, so a record without a removal state does not gain an
    // empty one.
    if (!NeedsAck(partition.removal_state())) continue;
    LOG(INFO) << "Tolvane is acking partition " << partition.id() << " for removal.";
    Ack(partition.mutable_removal_state());
    changed = true;
  }
  for (auto& pool : *config->mutable_view_pool_vec()) {
    if (!NeedsAck(pool.removal_state())) continue;
    LOG(INFO) << "Tolvane is acking view pool " << pool.id() << " for removal.";
    Ack(pool.mutable_removal_state());
    changed = true;
  }
  for (auto& disk : *config->mutable_disk_vec()) {
    if (!NeedsAck(disk.removal_state())) continue;
    LOG(INFO) << "Tolvane is acking disk " << disk.id() << " for removal.";
    Ack(disk.mutable_removal_state());
    changed = true;
  }
  for (auto& tenant : *config->mutable_tenant_deletion_info_vec()) {
    if (!NeedsAck(tenant.removal_state())) continue;
    LOG(INFO) << "Tolvane is acking tenant " << tenant.tenant_id() << " for removal.";
    Ack(tenant.mutable_removal_state());
    changed = true;
  }
  return changed;
}

// Acknowledges only nodes that are both marked in the configuration and listed by the caller. With
// ids 4 and 9 and marked nodes 4 and 5, only node 4 gets the bit and the result is true; a second
// pass returns false.
bool ClientInServer::MaybeAckNodesForRemovalInClusterConfig(const std::vector<int64_t>& node_ids,
                                                            ClusterConfigProto* config) const {
  bool changed = false;
  for (auto& node : *config->mutable_node_vec()) {
    if (!node.remove_from_cluster() && !node.has_removal_state()) continue;
    if (!NeedsAck(node.removal_state())) continue;
    // Ids that match no node are ignored, and an id listed twice merely sets the same bit again.
    for (const int64_t id : node_ids) {
      if (id != node.id()) continue;
      LOG(INFO) << "Tolvane is acking node " << node.id() << " for removal.";
      Ack(node.mutable_removal_state());
      changed = true;
    }
  }
  return changed;
}

}  // namespace velantra::tolvane::server
