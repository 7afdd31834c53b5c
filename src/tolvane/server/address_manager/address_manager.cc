/*
 * Keeps a map from node id to endpoint on disk and in memory, so nodes can be resolved and the
 * master found without avahi. Changes come from a bootstrap peer, a new cluster configuration or a
 * peer's push; they are worked on the single-threaded runner cr_ and end in
 * MaybeUpdateWithNewEndpointProto, which swaps the map and writes the file. Lookups and RPC
 * handlers may run on other threads and read under endpoint_lock_. Knowledge of a remote master
 * comes from probing the mapped peers, and a higher incarnation replaces a lower one. Asynchronous
 * work passes through callback_muter_, which the destructor mutes before anything else goes.
 */
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/address_manager/ops.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <optional>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/base/error.h"
#include "tolvane/base/peer_identity.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server {

// Binary and without a checksum; LoadEndpointFile has to read with the same text_format setting.
bool WriteEndpointFile(const TolvaneEndpointProto& proto, const std::string& path) {
  return ProtoFileUtil::TryWriteProtoToFile(proto, path, kEndpointFileTmpSuffix,
                                            /*text_format=*/false, /*checksum=*/false);
}

// Null when nothing could be loaded. A failure that comes with an error text is logged here; a
// null without one stays quiet, and the constructor then decides whether to bootstrap.
std::shared_ptr<const TolvaneEndpointProto> LoadEndpointFile(const std::string& path) {
  std::string error;
  auto proto =
      ProtoFileUtil::LoadProtoFromFile<TolvaneEndpointProto>(path, /*text_format=*/false, &error);
  if (!proto && !error.empty()) LOG(ERROR) << error;
  return proto;
}

// The form in which endpoints are stored as map values; EndpointOfNode parses it back.
std::string EndpointText(const net::IpTransportEndpoint& endpoint) { return endpoint.ToString(); }

std::string AddressText(const net::IpTransportEndpoint& endpoint) {
  std::string text = endpoint.ToString();
  text.resize(text.rfind(':'));
  if (!text.empty() && text.front() == '[') text = text.substr(1, text.size() - 2);
  return text;
}

// Null both for a node that is not in the map and for one whose text does not parse. A caller that
// must tell the two apart looks into the map first, as ResolveNode does.
net::TcpEndpoint::PtrConst EndpointOfNode(const TolvaneEndpointProto& proto, int64_t node_id) {
  const auto it = proto.endpoint_map().find(node_id);
  if (it == proto.endpoint_map().end()) return nullptr;
  auto endpoint = net::TcpEndpoint::Parse(it->second);
  if (!endpoint) {
    LOG(ERROR) << "Ignoring endpoint " << it->second << " of node " << node_id
               << ": not an endpoint text";
    return nullptr;
  }
  return std::make_shared<const net::TcpEndpoint>(*endpoint);
}

}  // namespace velantra::tolvane::server

// ---------------------------------------------------------------------------
// AddressManager.

DEFINE_string(tolvane_endpt_info_remote_endpt_for_bootstrap, "",
              "Endpoint of the remote node from which to fetch the info when this node is being "
              "added to the cluster. Valid values are strings of form ip:port.");
// When set, a difference between this node's address and its configuration entry is only logged,
// and HandleClusterConfigChange goes on to merge the peers. When unset, the configuration is
// rewritten instead and the merge is left out for that pass.
DEFINE_bool(tolvane_disable_endpt_info_auto_recovery, false,
            "Tolvane can update node_ip in cluster_config if there's a change in local node ip. "
            "This flag is set to disable auto recovery.");
// While this is true, FailInsecureRpc lets every call through, whatever EnforceGrpc says.
DEFINE_bool(tolvane_address_manager_allow_sunrpc, true,
            "allow address manager to use sunrpc requests to connect to tolvane address manager "
            "server ");

namespace velantra::tolvane::server {

namespace {

// The port from the node configuration, or the proto's default for that field while there is no
// configuration yet.
int32_t TolvanePort(const AddressManagerController& controller) {
  auto config = controller.node_config();
  return config ? config->tolvane_port() : configs::NodeConfigProto().tolvane_port();
}

}  // namespace

// Tries the endpoint file first; the bootstrap flag counts only when no file could be loaded. With
// neither, the object starts without a map, and ResolveNode answers for this node alone until a
// configuration change or a push brings one.
AddressManager::AddressManager(AddressManagerController* controller,
                               std::shared_ptr<thread::ClosureRunner> cr,
                               std::string endpoint_file_path, int32_t grpc_port,
                               std::shared_ptr<net::ProtoRpcClientRepository> grpc_client_repository)
    : controller_(controller),
      cr_(std::move(cr)),
      endpoint_file_path_(std::move(endpoint_file_path)),
      grpc_port_(grpc_port) {
  CHECK(controller_);
  // The handlers rely on running one at a time: the count of outstanding probes and
  // last_cluster_config_version_ are plain values changed on cr_ without a lock.
  CHECK(cr_->MaxConcurrency().first == 1) << "cr_->MaxConcurrency().first == 1";
  update_op_locker_ =
      std::make_shared<thread::IDSetLocker<int64_t>>(cr_, 10, &ApproxMonotonicTime::NowUsecs);
  op_context_ = std::make_shared<misc::BaseOp::Context>();
  op_context_->runner = cr_;
  op_context_->active_op_set_mutator = active_op_set_.FetchMutator();
  op_context_->mem_tracer_component = "TolvaneAddressManager";
  auto context = std::make_shared<AddressManagerStub::Context>();
  context->client_repository = std::make_shared<net::ProtoRpcClientRepository>(
      controller_->ed(), -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);
  context->grpc_client_repository = std::move(grpc_client_repository);
  context->grpc_server_port = grpc_port_;
  stub_cache_ = std::make_shared<StubCache>(
      nullptr, std::move(context),
      [](std::shared_ptr<const net::TcpEndpoint> endpoint,
         std::shared_ptr<const AddressManagerStub::Context> stub_context) {
        return AddressManagerStub::CreatePtr(std::move(endpoint), std::move(stub_context));
      });

  endpoint_proto_ = LoadEndpointFile(endpoint_file_path_);
  if (endpoint_proto_) return;
  LOG(INFO) << "Could not load the endpoint file from " << endpoint_file_path_;
  const std::string& bootstrap = FLAGS_tolvane_endpt_info_remote_endpt_for_bootstrap;
  if (bootstrap.empty()) return;
  // A bad flag value stops the process, as every bad flag does.
  auto endpoint = std::make_shared<const net::TcpEndpoint>(bootstrap);
  LOG(INFO) << "Starting the op to bootstrap endpoint info from " << bootstrap;
  // Posted: a subclass's override is in place only after construction.
  auto start = [this, endpoint] { StartFetchFromAnotherNode(endpoint); };
  std::function<void()> cb = start;
  callback_muter_.Wrap(&cb);
  cr_->Add(std::move(cb));
}

// Order matters. The callbacks capture this, so they are muted first, then those already running
// are waited for, and only then are the operations they may still use destroyed.
AddressManager::~AddressManager() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
}

// The returned map can be read without the lock for as long as the caller keeps it: an update
// installs a new proto and does not change the old one in place.
std::shared_ptr<const TolvaneEndpointProto> AddressManager::endpoint_proto() const {
  thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/false);
  return endpoint_proto_;
}

// The plain map entry. Unlike ResolveNode it has no special case for this node's own id and counts
// nothing.
net::TcpEndpoint::PtrConst AddressManager::MappedEndpoint(int64_t node_id) const {
  thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/false);
  return endpoint_proto_ ? EndpointOfNode(*endpoint_proto_, node_id) : nullptr;
}

// This node's own id resolves to loopback with the configured port, even without a map. Other ids
// need a parseable map entry; a missing map, a missing entry or bad text gives null.
net::TcpEndpoint::PtrConst AddressManager::ResolveNode(int64_t node_id) {
  thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/false);
  net::TcpEndpoint::PtrConst endpoint;
  std::atomic<int64_t>* counter = nullptr;
  if (node_id == controller_->node_id()) {
    endpoint = std::make_shared<const net::TcpEndpoint>(net::Ip6Address("::1"),
                                                        TolvanePort(*controller_));
    counter = &num_own_resolves_;
  } else if (!endpoint_proto_) {
    LOG(INFO) << "Failing resolve for node " << node_id << " because we don't "
              << "have an endpoint info file.";
    return nullptr;
  } else if (!endpoint_proto_->endpoint_map().contains(node_id)) {
    LOG(INFO) << "Failing resolve for node " << node_id << " because it is "
              << "not present in the endpoint info file.";
    return nullptr;
  } else {
    endpoint = EndpointOfNode(*endpoint_proto_, node_id);
    if (!endpoint) return nullptr;
    counter = &num_map_resolves_;
  }
  // fetch_add returns the value before the increment, so the 1st, 5001st and 10001st resolves of
  // each kind are logged and the rest stay quiet.
  if (counter->fetch_add(1) % 5000 == 0) {
    LOG(INFO) << "Address manager resolved node " << node_id << " to endpt "
              << endpoint->ToString() << "because avahi failed.";
  }
  return endpoint;
}

// True with a filled result when a master can be named; false asks the caller to try again later,
// with the result cleared. If this node is master itself it answers with its own incarnation,
// without comparing it to previous_incarnation_id.
bool AddressManager::GetMaster(int64_t previous_incarnation_id, stub::GetMasterResult* result) {
  thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/false);
  result->Clear();
  const int64_t own_incarnation = controller_->master_incarnation_id();
  if (own_incarnation >= 0) {
    const std::string address = controller_->NonVipIpAddress();
    auto ip = net::Ip6Address::Parse(address);
    if (!ip) {
      // A loopback answer would send remote clients to themselves.
      LOG(ERROR) << "Unable to find non-vip ip address, answering retry for get master.";
      return false;
    }
    result->set_incarnation_id(own_incarnation);
    // The port 0 is a filler that AddressText cuts off again; the real port is set separately.
    result->set_ip_address(AddressText(net::IpTransportEndpoint(*ip, 0)));
    result->set_port(TolvanePort(*controller_));
    return true;
  }
  // With a known incarnation of 7, a caller that has seen 9 gets false and a probe starts; one
  // that has seen 7 gets the answer and a probe starts too; one that has seen 5 gets the answer
  // with no probe.
  if (!remote_master_endpoint_ || remote_master_incarnation_id_ < previous_incarnation_id) {
    KickOffProbe(previous_incarnation_id);
    return false;
  }
  CHECK(remote_master_incarnation_id_ >= 0) << "remote_master_incarnation_id_ >= 0";
  result->set_ip_address(AddressText(*remote_master_endpoint_));
  result->set_port(remote_master_endpoint_->port());
  result->set_incarnation_id(remote_master_incarnation_id_);
  // A caller that already knows this master and still asks has probably lost it, so a search for a
  // newer one begins while the known one is returned.
  if (previous_incarnation_id == remote_master_incarnation_id_) {
    KickOffProbe(previous_incarnation_id);
  }
  return true;
}

// GetMaster calls this with endpoint_lock_ held, which covers the read of the incarnation for the
// log. The probe is posted to cr_ and takes the lock there for itself.
void AddressManager::KickOffProbe(int64_t previous_incarnation_id) {
  LOG(INFO) << "Kicking off the op to check if there is a master with an "
            << "incarnation newer than " << remote_master_incarnation_id_
            << ". User already knows about " << previous_incarnation_id;
  StartProbeForMaster();
}

// Endpoint and incarnation are read under one hold, so the pair belongs together. The endpoint is
// null until a probe has found a master.
std::pair<net::TcpEndpoint::PtrConst, int64_t> AddressManager::remote_master() const {
  thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/false);
  return {remote_master_endpoint_, remote_master_incarnation_id_};
}

// Runs fn on cr_, at once or after the delay. With a delay there are two hops, the timer and then
// cr_, and each is wrapped separately, because the object may go away while either is still
// waiting.
void AddressManager::PostToRunner(std::function<void()> fn, int delay_msecs) {
  callback_muter_.Wrap(&fn);
  if (delay_msecs <= 0) {
    cr_->Add(std::move(fn));
    return;
  }
  // The timer runs on the controller's event driver; the work on cr_.
  std::function<void()> post = [cr = cr_, fn = std::move(fn)] { cr->Add(fn); };
  callback_muter_.Wrap(&post);
  controller_->ed()->Add(std::move(post), delay_msecs);
}

void AddressManager::StartUpdateOp(std::shared_ptr<LocalStateUpdaterBaseOp> op) {
  // Callers may be on any thread; the operation starts on cr_.
  PostToRunner([op = std::move(op)] { op->Start(nullptr); });
}

void AddressManager::StartProbeForMaster() {
  ++num_probes_started_;
  StartUpdateOp(std::make_shared<ProbeForMasterOp>(op_context_, this));
}

// Asks every peer with a parseable entry at the same time whether it is master. The finish
// callback runs once, after the last answer or straight away when there is nobody to ask. This
// node's own entry is not left out.
void AddressManager::ProbeForMaster(std::function<void()> finish) {
  std::vector<std::pair<int64_t, net::TcpEndpoint::PtrConst>> peers;
  {
    thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/false);
    if (!endpoint_proto_ || endpoint_proto_->endpoint_map().empty()) {
      VLOG(0) << "Node doesn't have an endpoint file. Giving up.";
      finish();
      return;
    }
    for (const auto& [node_id, text] : endpoint_proto_->endpoint_map()) {
      if (auto endpoint = EndpointOfNode(*endpoint_proto_, node_id)) {
        peers.emplace_back(node_id, std::move(endpoint));
      }
    }
  }
  // Without this the count would start at 0, no answer would come to bring it down, and finish
  // would not run.
  if (peers.empty()) {
    finish();
    return;
  }
  VLOG(1) << "Sending probe rpcs to " << peers.size() << " peers";
  // Shared by all the answers. A plain int is enough because HandleProbeResult is posted to cr_,
  // which runs one task at a time.
  auto outstanding = std::make_shared<int>(peers.size());
  auto arg = std::make_shared<ProbeArg>();
  arg->set_cluster_id(controller_->cluster_id());
  for (const auto& peer : peers) {
    const int64_t node_id = peer.first;
    const net::TcpEndpoint::PtrConst endpoint = peer.second;
    VLOG(1) << "Sending probe rpc to: " << endpoint->ToString();
    auto stub = stub_cache_->FetchStub(endpoint, -1);
    AddressManagerStub::DoneCb<ProbeResult> done =
        [this, node_id, endpoint, outstanding, finish](ErrorProto::Type error,
                                                       std::shared_ptr<std::string> detail,
                                                       std::shared_ptr<ProbeResult> result) {
          PostToRunner([=, this] {
            HandleProbeResult(node_id, endpoint, outstanding, finish, error, detail, result);
          });
        };
    // Answers come on the stub's thread, possibly while this object goes.
    callback_muter_.Wrap(&done);
    stub->Probe(arg, std::move(done));
  }
}

// Runs on cr_ once per probed peer. Only a strictly higher incarnation replaces the known master:
// with 7 known, another answer of 7 changes nothing, while 9 takes over together with the endpoint
// that was probed.
void AddressManager::HandleProbeResult(int64_t node_id, net::TcpEndpoint::PtrConst endpoint,
                                       std::shared_ptr<int> outstanding,
                                       const std::function<void()>& finish,
                                       ErrorProto::Type error,
                                       std::shared_ptr<std::string> detail,
                                       std::shared_ptr<ProbeResult> result) {
  if (error != ErrorProto::kNoError) {
    VLOG(1) << "Probe encountered error " << Error::ToString(error, detail);
  } else if (result && result->node_id() != node_id) {
    // Whoever answers at a peer's address must be that peer to be believed.
    LOG(WARNING) << "Ignoring probe answer from " << endpoint->ToString() << ": node "
                 << result->node_id() << " answered for node " << node_id;
  } else if (result && result->has_tolvane_master_incarnation_id() &&
             result->tolvane_master_incarnation_id() > remote_master_incarnation_id_) {
    thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/true);
    remote_master_incarnation_id_ = result->tolvane_master_incarnation_id();
    remote_master_endpoint_ = endpoint;
    LOG(INFO) << "Discovered a master at " << endpoint->ToString() << " with an incarnation id "
              << remote_master_incarnation_id_;
  }
  // Errors, answers from the wrong node and old incarnations get here too. An early return above
  // would leave the count short and finish would not run.
  if (--*outstanding != 0) {
    VLOG(1) << "Waiting for " << *outstanding << " more responses.";
    return;
  }
  finish();
}

void AddressManager::StartFetchFromAnotherNode(net::TcpEndpoint::PtrConst endpoint) {
  ++num_bootstraps_started_;
  StartUpdateOp(std::make_shared<FetchInfoFromAnotherNodeOp>(op_context_, this, endpoint));
}

// Asks one node for its whole map and keeps asking until it gets one that is not empty. The finish
// callback is held back through the retries, so the operation stays open all that time.
void AddressManager::FetchFromAnotherNode(net::TcpEndpoint::PtrConst endpoint,
                                          std::function<void()> finish) {
  VLOG(1) << "Sending FetchIpInfo rpc to " << endpoint->ToString();
  auto arg = std::make_shared<FetchIpInfoArg>();
  arg->set_cluster_id(controller_->cluster_id());
  auto stub = stub_cache_->FetchStub(endpoint, -1);
  AddressManagerStub::DoneCb<FetchIpInfoResult> done =
      [this, endpoint, finish](ErrorProto::Type error, std::shared_ptr<std::string> detail,
                               std::shared_ptr<FetchIpInfoResult> result) {
        PostToRunner([=, this] { HandleFetchResult(endpoint, finish, error, detail, result); });
      };
  callback_muter_.Wrap(&done);
  stub->FetchIpInfo(arg, std::move(done));
}

void AddressManager::HandleFetchResult(net::TcpEndpoint::PtrConst endpoint,
                                       std::function<void()> finish, ErrorProto::Type error,
                                       std::shared_ptr<std::string> detail,
                                       std::shared_ptr<FetchIpInfoResult> result) {
  // Success with an empty map counts as no answer: the other node may not have a map itself yet.
  // It falls through to the retry, just as an error does.
  if (error == ErrorProto::kNoError) {
    const int size = result ? result->endpoint_proto().endpoint_map_size() : 0;
    VLOG(0) << "Received endpoint map of size " << size << ".";
    if (size > 0) {
      MaybeUpdateWithNewEndpointProto(
          std::make_shared<const TolvaneEndpointProto>(result->endpoint_proto()), false);
      finish();
      return;
    }
  }
  constexpr int kRetryMsecs = 1000;
  LOG(INFO) << "Received error: " << Error::ToString(error, detail) << " from "
            << endpoint->ToString() << ". Retrying after(ms): " << kRetryMsecs;
  PostToRunner([this, endpoint, finish] { FetchFromAnotherNode(endpoint, finish); },
               kRetryMsecs);
}

// A null client keeps the one from before, which is what the delayed and retried calls rely on. A
// delay of 1 ms or more posts a second call with delay 0, and that one starts the operation; a
// negative delay fails the check.
void AddressManager::NotifyClusterConfig(
    std::shared_ptr<const configs::ClusterConfig> cluster_config,
    std::shared_ptr<client::ClientInterface> client, int64_t delay_ms) {
  if (client) client_ = std::move(client);
  CHECK(cluster_config) << "Check failed: cluster_config ";
  if (delay_ms >= 1) {
    std::function<void()> again = [this, cluster_config] {
      NotifyClusterConfig(cluster_config, nullptr, 0);
    };
    PostToRunner(std::move(again), static_cast<int>(delay_ms));
    return;
  }
  CHECK(delay_ms == 0) << "delay_ms == 0";
  StartUpdateOp(std::make_shared<HandleClusterConfigChangeOp>(op_context_, this, cluster_config));
}

namespace {

constexpr int kConfigRetryMsecs = 5000;

// The coordination endpoint a configuration node names; null without `ip`
// or with one that is not an address.
net::TcpEndpoint::PtrConst ConfigEndpoint(const configs::ClusterConfigProto::Node& node) {
  if (!node.has_ip()) return nullptr;
  auto ip = net::Ip6Address::Parse(node.ip());
  if (!ip) {
    LOG(ERROR) << "Ignoring node " << node.id() << " with ip " << node.ip();
    return nullptr;
  }
  return std::make_shared<const net::TcpEndpoint>(*ip, node.node_config_proto().tolvane_port());
}

}  // namespace

// Brings the map in line with a configuration: nodes that left are dropped, new ones are added,
// and peers whose address changed go to a child operation that probes before replacing. Each path
// runs finish once, also when it gives up early.
void AddressManager::HandleClusterConfigChange(std::shared_ptr<const configs::ClusterConfig> config,
                                               std::function<void()> finish) {
  // Only a strictly older version is dropped. The same version has to pass, because a failed
  // address change is retried with the same configuration; if version 8 arrived while version 7
  // waited for its retry, the retry ends here.
  if (last_cluster_config_version_ > config->tolvane_version()) {
    VLOG(0) << "Ignoring a stale cluster config.";
    finish();
    return;
  }
  last_cluster_config_version_ = config->tolvane_version();
  if (!config->cluster_config_proto()) {
    finish();
    return;
  }
  // A server bound to one address is there; the interface scan (which may
  // wait on shell helpers, on this runner) is for servers on every address.
  const auto bound = net::Ip6Address::Parse(controller_->advertised_address());
  const net::Ip6Address local_ip = bound ? *bound : config->ComputeLocalIp(false, true);
  if (configs::ClusterConfig::IsUnspecified(local_ip)) {
    VLOG(0) << "Could not infer our local ip address.";
    finish();
    return;
  }
  const net::TcpEndpoint local(local_ip, TolvanePort(*controller_));
  const int64_t node_id = controller_->node_id();
  const auto own = config->node_id_map().find(node_id);
  if (own == config->node_id_map().end()) {
    VLOG(0) << "Could not find our node_id in cluster config (" << node_id << ")";
    finish();
    return;
  }
  const auto own_endpoint = ConfigEndpoint(*own->second);
  // A missing, unusable or different own entry is put right in the configuration first, and the
  // peers are left for a later pass. Address and port both count.
  if (!own_endpoint || !own_endpoint->IsEqual(local)) {
    if (!FLAGS_tolvane_disable_endpt_info_auto_recovery) {
      UpdateClusterConfigWithLocalEndpt(*config, local);
      finish();
      return;
    }
    VLOG(0) << "Node ip in cluster_config is different from local ip and tolvane node ip "
               "recovery is disabled.";
  }

  // A node without a usable address is stored here as null, yet still counts as being in the
  // configuration. Its existing map entry is therefore kept below and not dropped.
  std::unordered_map<int64_t, net::TcpEndpoint::PtrConst> in_config;
  for (const auto& node : config->cluster_config_proto()->node_vec()) {
    in_config[node.id()] = ConfigEndpoint(node);
  }
  std::unordered_map<int64_t, net::TcpEndpoint::PtrConst> local_state;
  if (endpoint_proto_) {
    for (const auto& [id, text] : endpoint_proto_->endpoint_map()) {
      local_state[id] = EndpointOfNode(*endpoint_proto_, id);
    }
  }
  // With a map of 1:A, 2:B, 3:C and a configuration of 1:A, 2:X, 4:D, the next map is 1:A, 2:B,
  // 4:D and changes holds 2 with B and X. Node 3 is gone, node 4 is taken at its word, and node 2
  // keeps its old address until the probe. Without a map every usable entry is new, so nothing is
  // probed.
  auto next = std::make_shared<TolvaneEndpointProto>();
  PeerChanges changes;
  for (const auto& [id, endpoint] : in_config) {
    if (!endpoint) continue;
    const auto it = local_state.find(id);
    if (it == local_state.end()) {
      (*next->mutable_endpoint_map())[id] = EndpointText(*endpoint);
    } else if (!it->second || !it->second->IsEqual(*endpoint)) {
      // An entry that does not parse counts as changed; only a probe
      // replaces it.
      if (!it->second || it->second->ToString() != endpoint->ToString()) {
        // The old side is null when the stored text did not parse.
        changes[id] = {it->second, endpoint};
      }
    }
  }
  if (endpoint_proto_) {
    for (const auto& [id, text] : endpoint_proto_->endpoint_map()) {
      if (in_config.contains(id)) (*next->mutable_endpoint_map())[id] = text;
    }
  }
  MaybeUpdateWithNewEndpointProto(std::move(next), false);
  // The child probes under this operation's hold of the update lock.
  auto child = std::make_shared<HandlePeerAddressChangeNanoOp>(op_context_, this, std::move(changes));
  // The child is captured as a raw pointer, since a shared one inside the child's own callback
  // could keep the child alive through itself. An error schedules a fresh operation in 5 seconds,
  // and finish still runs now, so this operation does not stay open during the wait.
  std::function<void()> child_done = [this, config, finish, raw = child.get()] {
    if (raw->error() != 0) {
      LOG(INFO) << "Retrying the ip address change handling after (ms) " << kConfigRetryMsecs;
      NotifyClusterConfig(config, nullptr, kConfigRetryMsecs);
    }
    finish();
  };
  callback_muter_.Wrap(&child_done);
  child->Start(std::move(child_done));
}

// Writes back a copy of the configuration in which this node's entry alone is changed. Without a
// client it logs a warning and leaves everything as it was.
void AddressManager::UpdateClusterConfigWithLocalEndpt(const configs::ClusterConfig& config,
                                                       const net::TcpEndpoint& local) {
  VLOG(0) << "Updating cluster config with our endpt " << local.ToString();
  if (!client_) {
    LOG(WARNING) << "No client to update the cluster config with";
    return;
  }
  configs::ClusterConfigProto updated = *config.cluster_config_proto();
  const int64_t node_id = controller_->node_id();
  for (auto& node : *updated.mutable_node_vec()) {
    if (node.id() != node_id) continue;
    node.set_ip(AddressText(local));
    // Written only when it differs, so that a port equal to the proto's default is not turned into
    // an explicitly set field.
    if (local.port() != node.node_config_proto().tolvane_port()) {
      node.mutable_node_config_proto()->set_tolvane_port(local.port());
    }
  }
  auto buffer = std::make_shared<ZeroCopyBuffer>();
  CHECK(updated.SerializeToZeroCopyStream(buffer->MakeProtoSerializer().get()));
  std::function<void(ErrorProto::Type)> done = [](ErrorProto::Type error) {
    if (error == ErrorProto::kStale) VLOG(0) << "Received CAS error when updating cluster config.";
  };
  callback_muter_.Wrap(&done);
  // The version the copy was made from goes along, so that a configuration changed in the meantime
  // gives kStale and is not overwritten. That outcome is logged and not retried here.
  client_->UpdateKey(config.key(), std::move(buffer), config.tolvane_version(), std::move(done));
}

// The one place after construction where the map is replaced. Pass lock_held as true only while
// holding endpoint_lock_ exclusively.
void AddressManager::MaybeUpdateWithNewEndpointProto(
    std::shared_ptr<const TolvaneEndpointProto> proto, bool lock_held) {
  // Left empty when the caller already has the lock; taking it a second time on the same thread
  // would deadlock.
  std::optional<thread::ScopedSpinLocker> locker;
  if (!lock_held) locker.emplace(&endpoint_lock_, /*exclusive=*/true);
  CHECK(proto) << "Check failed: proto ";
  // An unchanged map causes no disk write, so repeated notices of the same configuration are
  // cheap.
  if (endpoint_proto_ && google::protobuf::util::MessageDifferencer::Equals(*endpoint_proto_,
                                                                           *proto)) {
    return;
  }
  // Readers see the new map once it is on disk: they wait for this hold.
  endpoint_proto_ = proto;
  if (WriteEndpointFile(*proto, endpoint_file_path_)) {
    LOG(INFO) << "Committed new endpoint file with contents " << proto->ShortDebugString();
  }
}

// Replaces one node's entry; a map must already exist. The exclusive hold spans copy, change and
// swap, so no other update can slip in between and be lost. The copy is needed because readers may
// still hold the old proto.
void AddressManager::UpdateIpAddressInEndpointProto(int64_t node_id,
                                                    net::TcpEndpoint::PtrConst endpoint) {
  thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/true);
  CHECK(endpoint_proto_) << "Check failed: endpoint_proto_ ";
  auto proto = std::make_shared<TolvaneEndpointProto>(*endpoint_proto_);
  (*proto->mutable_endpoint_map())[node_id] = EndpointText(*endpoint);
  MaybeUpdateWithNewEndpointProto(std::move(proto), /*lock_held=*/true);
}

// True means the call was refused: the error is set in the response, but the caller still has to
// run done. Calls that arrived on the gRPC port pass.
bool AddressManager::FailInsecureRpc(net::ProtoRpc* protorpc) {
  if (FLAGS_tolvane_address_manager_allow_sunrpc) return false;
  if (!controller_->EnforceGrpc()) return false;
  CHECK(protorpc) << "Check failed: protorpc ";
  const auto& tcp_connection = protorpc->connection_handle();
  CHECK(tcp_connection) << "Check failed: tcp_connection ";
  const auto local = tcp_connection->local_endpoint();
  // An unknown local endpoint becomes -1, which matches no real port, so such a call is refused
  // like one from the wrong port.
  const int local_port = local ? local->port() : -1;
  if (local_port == grpc_port_) return false;
  protorpc->mutable_response()->SetAppError(ErrorProto::kEncryptionRequired);
  protorpc->mutable_response()->SetErrorDetail(
      "Secure grpc transport must be used to communicate with Tolvane Server.");
  const auto peer = tcp_connection->remote_endpoint();
  LOG(INFO) << "Failing insecure rpc from client : " << (peer ? peer->ToString() : "")
            << " Recieved on port : " << local_port;
  return true;
}

// Same contract as FailInsecureRpc: true means the response carries the refusal and the caller
// runs done.
bool AddressManager::FailForeignPeer(net::ProtoRpc* protorpc) {
  CHECK(protorpc) << "Check failed: protorpc ";
  std::string detail;
  if (PeerIdentityUtil::CheckNodePeer(*protorpc, &detail)) return false;
  LOG(WARNING) << detail;
  // The closest refusal there is: the caller is not one of this cluster's
  // servers.
  protorpc->mutable_response()->SetAppError(ErrorProto::kClusterIdMismatch);
  protorpc->mutable_response()->SetErrorDetail(detail);
  return true;
}

namespace {

std::string ClusterIdMismatch(int64_t requested, int64_t own) {
  return "Cluster Id in arg: " + std::to_string(requested) +
         ", cluster id of server: " + std::to_string(own);
}

}  // namespace

void AddressManager::FetchIpInfo(google::protobuf::RpcController* controller,
                                 const FetchIpInfoArg* arg, FetchIpInfoResult* result,
                                 google::protobuf::Closure* done) {
  auto* rpc = static_cast<net::ProtoRpc*>(controller);
  thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/false);
  if (FailInsecureRpc(rpc) || FailForeignPeer(rpc)) {
    done->Run();
    return;
  }
  if (arg->cluster_id() != controller_->cluster_id()) {
    rpc->mutable_response()->SetAppError(ErrorProto::kClusterIdMismatch);
    done->Run();
    return;
  }
  result->Clear();
  // Without a map the reply succeeds but is empty, and HandleFetchResult on the other side takes
  // that as a reason to ask again.
  if (endpoint_proto_) *result->mutable_endpoint_proto() = *endpoint_proto_;
  done->Run();
}

// The sender gets one entry changed, its own; the others it sends serve no purpose beyond the
// check. The request is examined on the calling thread, and the map is changed on cr_, where done
// is run later.
void AddressManager::PushIpInfo(google::protobuf::RpcController* controller,
                                const PushIpInfoArg* arg, PushIpInfoResult*,
                                google::protobuf::Closure* done) {
  // Replacing the map on the word of anyone who knows the cluster id would
  // let any caller redirect the cluster's traffic. Only a server that
  // proved who it is over TLS is heard, and only about its own address.
  auto* rpc = static_cast<net::ProtoRpc*>(controller);
  if (FailInsecureRpc(rpc) || FailForeignPeer(rpc)) {
    done->Run();
    return;
  }
  const auto& connection = rpc->connection_handle();
  const auto peer = connection ? connection->remote_endpoint() : nullptr;
  const std::string from = peer ? peer->ToString() : "an unknown peer";
  // Holds rpc and done by value, because the posted task uses it after this method has returned.
  auto refuse = [rpc, done](ErrorProto::Type type, const std::string& detail) {
    rpc->mutable_response()->SetAppError(type);
    rpc->mutable_response()->SetErrorDetail(detail);
    done->Run();
  };
  // A certificate identity is required on top of FailForeignPeer, which can let a call pass that
  // has none.
  if (!rpc->peer_identity() || !peer) {
    LOG(WARNING) << "Refusing PushIpInfo of " << arg->endpoint_proto().endpoint_map_size()
                 << " entries from " << from << ": no certificate identity";
    refuse(ErrorProto::kUnauthorized, "PushIpInfo is not served.");
    return;
  }
  if (arg->cluster_id() != controller_->cluster_id()) {
    refuse(ErrorProto::kClusterIdMismatch,
           ClusterIdMismatch(arg->cluster_id(), controller_->cluster_id()));
    return;
  }
  // The sender's own entry is the one at the address it calls from.
  int64_t own_node_id = -1;
  net::TcpEndpoint::PtrConst own_endpoint;
  int matches = 0;
  for (const auto& [node_id, text] : arg->endpoint_proto().endpoint_map()) {
    auto endpoint = net::TcpEndpoint::Parse(text);
    if (!endpoint || endpoint->ip() != peer->ip()) continue;
    ++matches;
    own_node_id = node_id;
    own_endpoint = std::make_shared<const net::TcpEndpoint>(*endpoint);
  }
  if (matches != 1) {
    LOG(WARNING) << "Refusing PushIpInfo from " << from << ": " << matches
                 << " entries name its address";
    refuse(ErrorProto::kUnauthorized,
           "PushIpInfo must carry exactly one entry at the sender's own address.");
    return;
  }
  PostToRunner([this, rpc, done, from, own_node_id, own_endpoint, refuse] {
    // Held from reading the current map to swapping it, so the check for another holder of the
    // address is still true when the new entry goes in.
    thread::ScopedSpinLocker locker(&endpoint_lock_, /*exclusive=*/true);
    auto proto = endpoint_proto_ ? std::make_shared<TolvaneEndpointProto>(*endpoint_proto_)
                                 : std::make_shared<TolvaneEndpointProto>();
    // An address already held by another node is that node's to give up.
    for (const auto& [node_id, text] : proto->endpoint_map()) {
      auto endpoint = net::TcpEndpoint::Parse(text);
      // The same node may push its address again, for instance with a new port. Entries that do
      // not parse block nobody.
      if (node_id != own_node_id && endpoint && endpoint->ip() == own_endpoint->ip()) {
        // Released before the reply, so that done does not run under the lock. The loop's node_id
        // stays valid, as it belongs to the local copy.
        locker.Unlock();
        LOG(WARNING) << "Refusing PushIpInfo from " << from << " for node " << own_node_id
                     << ": its address belongs to node " << node_id;
        refuse(ErrorProto::kUnauthorized,
               "PushIpInfo names an address that another node holds.");
        return;
      }
    }
    (*proto->mutable_endpoint_map())[own_node_id] = EndpointText(*own_endpoint);
    LOG(INFO) << "PushIpInfo from " << from << ": node " << own_node_id << " at "
              << EndpointText(*own_endpoint);
    MaybeUpdateWithNewEndpointProto(std::move(proto), /*lock_held=*/true);
    locker.Unlock();
    done->Run();
  });
}

// Tells who answers and, if it is master, with which incarnation. It takes no endpoint_lock_, as
// nothing from the map is needed.
void AddressManager::Probe(google::protobuf::RpcController* controller, const ProbeArg* arg,
                           ProbeResult* result, google::protobuf::Closure* done) {
  auto* rpc = static_cast<net::ProtoRpc*>(controller);
  if (FailInsecureRpc(rpc) || FailForeignPeer(rpc)) {
    done->Run();
    return;
  }
  if (arg->cluster_id() != controller_->cluster_id()) {
    rpc->mutable_response()->SetAppError(ErrorProto::kClusterIdMismatch);
    rpc->mutable_response()->SetErrorDetail(
        ClusterIdMismatch(arg->cluster_id(), controller_->cluster_id()));
    done->Run();
    return;
  }
  result->Clear();
  // Set whether or not this node is master: HandleProbeResult compares it with the node it meant
  // to ask and ignores the answer if they differ.
  result->set_node_id(controller_->node_id());
  const int64_t incarnation = controller_->master_incarnation_id();
  // A negative incarnation means this node is not master. The field is then left unset, and the
  // prober tests for its presence.
  if (incarnation >= 0) result->set_tolvane_master_incarnation_id(incarnation);
  done->Run();
}

}  // namespace velantra::tolvane::server
