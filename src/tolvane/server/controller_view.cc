// What the Paxos replica needs of the rest of the server: this node's view
// advertisement, spare nodes, node endpoints, the cluster configuration and
// whether only gRPC may be spoken; and the server's side of the address
// manager and the embedded client.
#include <unistd.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <string>
#include <utility>
#include <vector>

#include "open_util/base/security_util.h"
#include "open_util/base/string_util.h"
#include "open_util/net/protorpc_server.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/controller.h"
#include "tolvane/server/db/db_utils.h"

// Connects the Paxos replica's requests to zeroconf, the database, the address manager and the
// embedded client. Node lookups try zeroconf first, accepting an address only if the replica's
// latest view agrees, then the address manager, then, on a master, the peers registered in the
// database. Picking a spare node uses that same peer list, filtered by the cluster configuration.
// Requests that need mastership answer null or -1 elsewhere, and slow or lock-bound work is
// queued, so callbacks may run after the call returns. Hooks in components_ replace several
// defaults.
DECLARE_int32(tolvane_get_ip_addr_max_retries);
DECLARE_int32(tolvane_get_ip_addr_delay_ms);
DECLARE_int32(tolvane_force_use_view_record_for_resolve_percentage);
DECLARE_bool(tolvane_allow_sunrpc);

namespace velantra::tolvane::server {

using NodeIdSet = server_paxos::PaxosControllerParams::NodeIdSet;

// Each empty lookup queues another call with the count raised by one, and the process aborts once
// the count exceeds the flag. With a limit of 3, empty answers at counts 0 to 3 reschedule and one
// at count 4 is fatal.
void Controller::NotifyViewAddition(int32_t num_retries) {
  if (!zeroconf_client_) return;
  const std::string ip = NonVipIpAddress();
  if (ip.empty()) {
    LOG_IF(FATAL, num_retries > FLAGS_tolvane_get_ip_addr_max_retries)
        << "Unable find non-vip ip address on this node. Retried " << num_retries
        << " number of times";
    AddMuted([this, num_retries] { NotifyViewAddition(num_retries + 1); },
             FLAGS_tolvane_get_ip_addr_delay_ms);
    return;
  }
  // GetIpAddressFromAvahiResolveResult looks up "ipaddr" by this exact key, so the two must change
  // together.
  const net::ZeroconfClientInterface::TxtRecords txt = {
      {"clusterid", StringPrintf("%ld", static_cast<long>(cluster_id_))},
      {"ipaddr", ip},
  };
  net::ZeroconfClientInterface* client = zeroconf_client_;
  // Name, id, port and records are copied into the closure, so it reads no controller fields when
  // it runs on the zeroconf runner. The client is held as a raw pointer and must still exist then.
  std::function<void()> publish = [client, name = view_service_name_, id = node_id_,
                                   port = static_cast<uint16_t>(node_config_proto_->tolvane_port()),
                                   txt] { client->Publish(name, id, port, txt); };
  // Wrap changes the closure in place, so it has to come before the move into the runner.
  callback_muter_.Wrap(&publish);
  zeroconf_runner_->Add(std::move(publish));
}

// Revokes by the same service name and node id that NotifyViewAddition publishes under; if either
// differed, the advertisement would stay up.
void Controller::NotifyViewRemoval() {
  if (!zeroconf_client_) return;
  net::ZeroconfClientInterface* client = zeroconf_client_;
  std::function<void()> revoke = [client, name = view_service_name_, id = node_id_] {
    client->Revoke(name, id);
  };
  callback_muter_.Wrap(&revoke);
  zeroconf_runner_->Add(std::move(revoke));
}

std::shared_ptr<const net::TcpEndpoint> Controller::PeerEndpoint(const PeerInfoProto& peer) {
  // Liveness data is written by whoever registers in the namespace.
  auto ip = net::Ip6Address::Parse(peer.ip_addr_str());
  // The port is checked as a wide integer before the cast to 16 bits; unchecked, 65537 would
  // silently become port 1. A default-constructed address counts as no address.
  if (!ip || *ip == net::Ip6Address() || peer.port() <= 0 || peer.port() > 65535) return nullptr;
  return std::make_shared<const net::TcpEndpoint>(*ip, static_cast<uint16_t>(peer.port()));
}

// Makes one pass in list order: the first usable peer outside the avoid set wins at once, while
// excluded peers are never returned. With peers 1, 2, 3, avoid {1, 2} and excluded {3}, the answer
// is 2. When nobody qualifies, the result is -1 with a null endpoint.
std::pair<int64_t, std::shared_ptr<const net::TcpEndpoint>> Controller::ChooseNodeForView(
    const std::vector<PeerInfoProto>& peers, const configs::ClusterConfig* config,
    const NodeIdSet& excluded, const NodeIdSet& avoid) {
  // Without a loaded configuration the membership test is skipped, so any registered peer may be
  // chosen.
  const bool has_config = config && config->cluster_config_proto();
  const PeerInfoProto* fallback = nullptr;
  std::shared_ptr<const net::TcpEndpoint> fallback_endpoint;
  for (const PeerInfoProto& peer : peers) {
    if (has_config && !config->node_id_map().contains(peer.node_id())) continue;
    if (excluded.contains(peer.node_id())) continue;
    auto endpoint = PeerEndpoint(peer);
    if (!endpoint) {
      LOG(WARNING) << "Skipping node " << peer.node_id() << " for the view: its peer record "
                   << "holds no usable endpoint (" << peer.ip_addr_str() << ", " << peer.port()
                   << ").";
      continue;
    }
    if (!avoid.contains(peer.node_id())) return {peer.node_id(), std::move(endpoint)};
    // A later avoided peer overwrites an earlier one, so the last usable one becomes the fallback.
    // The pointer refers into peers, which must not change during the loop.
    fallback = &peer;
    fallback_endpoint = std::move(endpoint);
  }
  if (fallback) {
    LOG(INFO) << "Cannot find a node that was not in avoid list.";
    return {fallback->node_id(), std::move(fallback_endpoint)};
  }
  return {-1, nullptr};
}

// Calls done exactly once, before returning, on either path.
void Controller::FetchNewNodeForView(
    std::shared_ptr<const NodeIdSet> excluded, std::shared_ptr<const NodeIdSet> avoid,
    std::function<void(int64_t, std::shared_ptr<const net::TcpEndpoint>)> done) {
  if (!IsMaster()) {
    LOG(INFO) << "Paxos requested to fetch new nodes for view, but controller "
              << "still thinks it is not the master.";
    done(-1, nullptr);
    return;
  }
  const auto peers = GetActiveTolvanePeersList();
  const auto config = LatestClusterConfig();
  // Stands in for a null set. It is passed on by reference, so it has to live until
  // ChooseNodeForView returns.
  const NodeIdSet none;
  auto [node_id, endpoint] = ChooseNodeForView(*peers, config.get(), excluded ? *excluded : none,
                                               avoid ? *avoid : none);
  done(node_id, std::move(endpoint));
}

// The text record takes precedence over the endpoint's own address. A record that is present but
// malformed yields null instead of falling back; the endpoint is consulted only when there is no
// record.
std::shared_ptr<const net::Ip6Address> Controller::GetIpAddressFromAvahiResolveResult(
    const net::TcpEndpoint::PtrConst& endpoint,
    const net::ZeroconfClientInterface::TxtRecords& txt) {
  auto it = txt.find("ipaddr");
  if (it != txt.end()) {
    auto ip = net::Ip6Address::Parse(it->second);
    if (!ip || *ip == net::Ip6Address()) {
      LOG(WARNING) << "Ignoring a zeroconf answer whose ipaddr record is no address: "
                   << it->second;
      return nullptr;
    }
    return std::make_shared<const net::Ip6Address>(*ip);
  }
  if (!endpoint || endpoint->ip() == net::Ip6Address()) return nullptr;
  if (VLOG_IS_ON(1)) {
    std::vector<std::string> records;
    for (const auto& [key, value] : txt) records.push_back(key + ":" + value);
    VLOG(1) << "Did not find a txt record with ip address. Falling back to "
            << "using ip address from avahi api: " << endpoint->ip().ToString()
            << " Txt Records: " << Join(records, ", ");
  }
  return std::make_shared<const net::Ip6Address>(endpoint->ip());
}

// Returns an empty string whenever the view cannot vouch for the node: no replica handle yet, no
// view, no entry, or an unparsable endpoint. ResolveNode treats that as unconfirmed.
std::string Controller::ViewAddressOfNode(int64_t node_id) const {
  // The replica resolves nodes on its own threads before the constructor
  // has stored its handle.
  if (!paxos_replica_set_.load(std::memory_order_acquire)) return std::string();
  auto view = paxos_replica_.latest_view ? paxos_replica_.latest_view() : nullptr;
  if (!view) return std::string();
  auto it = view->node_endpoints().find(node_id);
  if (it == view->node_endpoints().end()) return std::string();
  auto endpoint = net::TcpEndpoint::Parse(it->second);
  return endpoint ? endpoint->ip().IpAddrStr(false) : std::string();
}

// Sources are tried in order and the first usable answer ends the search. Apart from the final
// peer-list step, done runs on the calling thread before this returns, so callers must cope with
// both immediate and later callbacks.
void Controller::ResolveNode(int64_t node_id,
                             server_paxos::PaxosControllerParams::EndpointCb done) {
  // Any thread: the replica calls this from its own.
  thread_local ACMRandom random(ACMRandom::HostnamePidTimeSeed());
  // A flag value of zero short-circuits the test, so no random number is drawn in normal
  // operation.
  if (FLAGS_tolvane_force_use_view_record_for_resolve_percentage != 0 &&
      FLAGS_tolvane_force_use_view_record_for_resolve_percentage > random.Uniform(99)) {
    LOG(INFO) << "Returning error for resolve rpc when requesting to " << "resolve node "
              << node_id;
    done(nullptr);
    return;
  }
  if (zeroconf_client_) {
    for (const auto& [instance_id, interface, endpoint, txt] :
         zeroconf_client_->ResolveAll(view_service_name_, true)) {
      if (instance_id != node_id) continue;
      auto ip = GetIpAddressFromAvahiResolveResult(endpoint, txt);
      // An unusable answer falls through to the address manager, and so
      // does one the view does not confirm: anyone on the network can
      // announce any instance.
      if (ip && endpoint) {
        const std::string view_ip = ViewAddressOfNode(node_id);
        // Both sides are formatted with IpAddrStr(false), so equal addresses compare equal as text
        // however the view's endpoint was written.
        if (view_ip == ip->IpAddrStr(false)) {
          done(std::make_shared<const net::TcpEndpoint>(*ip, endpoint->port()));
          return;
        }
        LOG_EVERY_N(WARNING, 100) << "Ignoring a zeroconf answer placing node " << node_id
                                  << " at " << ip->ToString() << ": the view has it at "
                                  << (view_ip.empty() ? std::string("no address") : view_ip);
      }
      // Only the first answer for this node id is examined; if it was rejected, further answers
      // with the same id are not tried.
      break;
    }
  }
  if (address_manager_) {
    if (auto endpoint = address_manager_->ResolveNode(node_id)) {
      done(std::move(endpoint));
      return;
    }
  }
  if (!IsMaster()) {
    done(nullptr);
    return;
  }
  // The first peer record with this id decides the answer, even when its endpoint is unusable and
  // done receives null.
  AddMuted([this, node_id, done = std::move(done)] {
    const auto peers = GetActiveTolvanePeersList();
    for (const PeerInfoProto& peer : *peers) {
      if (peer.node_id() != node_id) continue;
      done(PeerEndpoint(peer));
      return;
    }
    done(nullptr);
  });
}

// The result is never null, only possibly empty, and callers dereference it without a check.
std::shared_ptr<const std::vector<PeerInfoProto>> Controller::GetActiveTolvanePeersList() const {
  auto peers = std::make_shared<std::vector<PeerInfoProto>>();
  if (!db_) return peers;
  const std::string& name_space = PeerInfoProto::default_instance().liveness_namespace();
  // Committed state only: a registration that may still be lost is no peer.
  auto ns_db_value = db_->LookupCommitted(DbUtils::GetDbKeyForNamespaceRecord(name_space));
  if (!ns_db_value) return peers;
  // A value of another type under the namespace key breaks a database invariant and aborts the
  // process, unlike bad constituent data, which is merely skipped.
  CHECK(ns_db_value->has_name_space_record());
  for (const auto& constituent : ns_db_value->name_space_record().registered_constituents()) {
    if (!constituent.has_data()) {
      LOG(ERROR) << "Tolvane server with node id " << constituent.constituent_id()
                 << " did not attach any data during " << " registration with master for paxos info.";
      continue;
    }
    // Any client may register in this namespace; what is no peer record
    // is left out rather than trusted or fatal.
    PeerInfoProto peer_info;
    if (!peer_info.ParseFromString(constituent.data())) {
      LOG(ERROR) << "Skipping constituent " << constituent.constituent_id() << " of namespace "
                 << name_space << ": its data is not a peer record.";
      continue;
    }
    peers->push_back(std::move(peer_info));
  }
  return peers;
}

// Reads the configuration under the exclusive global lock. A missing key, a missing value and an
// unparsable one are all reported to done as null.
void Controller::FetchClusterConfigLocked(
    std::function<void(std::shared_ptr<configs::ClusterConfigProto>)> done) {
  if (!IsMaster()) {
    LOG(INFO) << "Paxos requested to fetch cluster config, but controller "
              << "still thinks it is not the master.";
    done(nullptr);
    return;
  }
  const std::string key = DbUtils::GetDbKeyForKeyRecord(node_config_proto_->cluster_config_key());
  std::function<void()> granted = [this, key, done = std::move(done)] {
    auto cc_db_value = db_->Lookup(key);
    std::shared_ptr<configs::ClusterConfigProto> cluster_config;
    if (!cc_db_value || !cc_db_value->has_key_record() || !cc_db_value->key_record().has_value()) {
      LOG(INFO) << "Paxos requested to fetch cluster config, but cluster "
                << "config key doesn't exist in db yet.";
    } else {
      // Clients write this key; a value that does not parse must not end
      // every master in turn.
      cluster_config = std::make_shared<configs::ClusterConfigProto>();
      if (!cluster_config->ParseFromString(cc_db_value->key_record().value())) {
        LOG(ERROR) << "The value under " << key << " is no cluster configuration; "
                   << "answering the view health check with none.";
        cluster_config.reset();
      }
    }
    // The lock is released before done runs, so the callback may take it again without
    // deadlocking. Any new early return in this closure must release it too.
    global_lock_->Release();
    done(std::move(cluster_config));
  };
  // Both wrappers rewrite the closure in place, so they must be applied before it is handed to the
  // lock.
  callback_muter_.Wrap(&granted);
  encapsulated_component_->Wrap(&granted, true, false, true);
  global_lock_->ExclusiveAcquire(std::move(granted));
}

void Controller::NotifyViewSupportsGrpcChange(bool supports_grpc) {
  SetViewSupportsGrpc(supports_grpc);
}

void Controller::SetViewSupportsGrpc(bool supports_grpc) {
  VLOG(2) << "Setting supports_grpc";
  view_supports_grpc_.store(supports_grpc, std::memory_order_seq_cst);
}

// All three conditions must hold. If the view supports gRPC and secure gRPC is in use but the
// SunRPC flag is set, the result is still false.
bool Controller::EnforceGrpc() const {
  return view_supports_grpc_.load() && !FLAGS_tolvane_allow_sunrpc && using_secure_grpc();
}

void Controller::ExportAddressManagerServiceInterface(net::ProtoRpcServer* server) {
  if (server && address_manager_) server->ExportService(address_manager_);
}

// Removal goes by service name, so it needs no address manager instance, unlike the export.
void Controller::UnExportAddressManagerServiceInterface(net::ProtoRpcServer* server) {
  if (server) server->UnexportService(AddressManagerRpcService::descriptor()->full_name());
}

// Without an address manager this returns false and leaves the result untouched.
bool Controller::GetMasterFromAddressManager(int64_t previous_incarnation_id,
                                             stub::GetMasterResult* result) {
  return address_manager_ && address_manager_->GetMaster(previous_incarnation_id, result);
}

// Null without an embedded client, which ChooseNodeForView accepts as having no membership filter.
std::shared_ptr<const configs::ClusterConfig> Controller::LatestClusterConfig() const {
  return client_in_server_ ? client_in_server_->cluster_config() : nullptr;
}

// An empty string means no address yet and drives the retries in NotifyViewAddition.
// ControllerRig's set_address(a, 2) gives two empty answers, so the call with count 2 is the one
// that publishes.
std::string Controller::NonVipIpAddress() const {
  return components_.non_vip_ip_address ? components_.non_vip_ip_address()
                                        : Utils::GetNonVipIpAddress();
}

void Controller::NotifyViewHealthOfClusterConfig(
    std::shared_ptr<const configs::ClusterConfigProto> config, bool upgrade_in_progress) {
  if (paxos_replica_.notify_cluster_config_change) {
    paxos_replica_.notify_cluster_config_change(std::move(config), upgrade_in_progress);
  }
}

// Without the hook this is false, which also keeps EnforceGrpc false.
bool Controller::using_secure_grpc() const {
  return components_.using_secure_grpc && components_.using_secure_grpc();
}

// Any one of these settings is enough. This tells whether security is wanted, whereas
// using_secure_grpc tells whether it is in use.
bool Controller::SecureGrpcWanted() const {
  return Utils::IsTolvaneUsingSecureGrpcInTestMode() || SecurityUtil::IsProtoRpcEncryptionEnabled() ||
         SecurityUtil::IsDodinModeEnabled() || Utils::ShouldEnforceSecureGrpc();
}

void Controller::ResetGrpcServer(bool secure) {
  if (components_.reset_grpc_server) {
    components_.reset_grpc_server(secure);
    return;
  }
  LOG(WARNING) << "No gRPC server to restart in " << (secure ? "secure" : "insecure") << " mode.";
}

// An installed hook may return, so code after a call to this must not assume the process has
// ended.
void Controller::ExitProcess(const std::string& reason) {
  if (components_.exit_process) {
    components_.exit_process(reason);
    return;
  }
  LOG(ERROR) << reason;
  // _exit skips exit handlers and static destructors, so buffered log lines, including the reason,
  // have to be flushed first.
  google::FlushLogFiles(google::GLOG_INFO);
  _exit(1);
}

// Reads the controller's fields as they are now, so the endpoint path, gRPC port and client
// repository must be set before this is called.
std::shared_ptr<AddressManager> Controller::MakeAddressManager(Controller* controller) {
  return std::make_shared<AddressManager>(controller, controller->encapsulated_component_,
                                          controller->endpoint_file_path_, controller->grpc_port_,
                                          controller->client_repository_);
}

std::shared_ptr<ClientInServer> Controller::MakeClientInServer(Controller* controller) {
  // The embedded client talks to this server's own gRPC port; when the
  // configuration leaves it to the system, use the port actually bound.
  auto config = controller->node_config_proto_;
  if (config->tolvane_grpc_port() == 0 && controller->grpc_port_ > 0) {
    // The shared configuration is const, so the port is set on a copy. With a configured port of 0
    // and 22224 bound, only the embedded client sees 22224.
    auto bound = std::make_shared<configs::NodeConfigProto>(*config);
    bound->set_tolvane_grpc_port(controller->grpc_port_);
    config = std::move(bound);
  }
  return std::make_shared<ClientInServer>(controller, std::move(config));
}

}  // namespace velantra::tolvane::server
