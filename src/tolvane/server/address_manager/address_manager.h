// The address manager's endpoint map on disk and its endpoint texts.
//
// The map (node id to "a.b.c.d:port" or "[v6]:port") lives in the endpoint
// file as the bare wire form of one TolvaneEndpointProto: an empty map is a
// zero-byte file, any other starts with 0x12. The file is only ever
// replaced whole (temporary file "_tmp", fsync, rename, directory fsync).
//
// The address manager keeps that map for one coordination server: it loads
// it at start, resolves nodes and the master from it when zeroconf has no
// answer, serves it to peers, and commits every new map to memory and file
// under its endpoint lock.
#pragma once

#include <gflags/gflags_declare.h>

#include <atomic>
#include <deque>
#include <unordered_map>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "configs/cluster_config.h"
#include "configs/node_config.pb.h"
#include "open_util/misc/base_op.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/stub_cache.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/id_set_locker.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/client/client_interface.h"
#include "tolvane/server/address_manager/address_manager.pb.h"
#include "tolvane/server/address_manager/stub.h"
#include "tolvane/server/stub/tolvane.pb.h"

DECLARE_string(tolvane_endpt_info_remote_endpt_for_bootstrap);
DECLARE_bool(tolvane_disable_endpt_info_auto_recovery);
DECLARE_bool(tolvane_address_manager_allow_sunrpc);

namespace velantra::tolvane::server {

inline constexpr char kEndpointFileName[] = "endpoint_info.protobin";
inline constexpr char kEndpointFileTmpSuffix[] = "_tmp";

// Replaces the file at `path` with `proto`. False, with the failed step
// logged, when the new content was not committed; the old file then stays
// as it was (unless only the directory sync failed).
bool WriteEndpointFile(const TolvaneEndpointProto& proto, const std::string& path);

// The map stored at `path`, or null: silently when there is no file, with
// the reason logged at ERROR when it cannot be opened, read, checked (an
// optional checksum header is accepted) or parsed. Never fatal.
std::shared_ptr<const TolvaneEndpointProto> LoadEndpointFile(const std::string& path);

// The endpoint text of `endpoint`, as stored in the map.
std::string EndpointText(const net::IpTransportEndpoint& endpoint);
// Its address alone, without brackets (dotted for IPv4, also when mapped).
std::string AddressText(const net::IpTransportEndpoint& endpoint);

// The endpoint stored for `node_id`, or null when there is none or its text
// is not an endpoint text (it may come from a peer or a damaged file; such
// an entry is logged and ignored).
net::TcpEndpoint::PtrConst EndpointOfNode(const TolvaneEndpointProto& proto, int64_t node_id);

// What the address manager reads of its coordination server. The server's
// controller implements it; none of it is read under the address
// manager's locks.
class AddressManagerController {
 public:
  virtual ~AddressManagerController() = default;
  virtual int64_t node_id() const = 0;
  virtual int64_t cluster_id() const = 0;
  // -1 while this server is not the master.
  virtual int64_t master_incarnation_id() const = 0;
  virtual std::shared_ptr<const configs::NodeConfigProto> node_config() const = 0;
  // Runs delayed callbacks and the peer calls.
  virtual std::shared_ptr<thread::EventDriver> ed() const = 0;
  // Whether only secure gRPC requests are to be served.
  virtual bool EnforceGrpc() const = 0;
  // This node's own non-virtual address; empty when it has none.
  virtual std::string NonVipIpAddress() const = 0;
  // The one address the server listens on; empty when it listens on every
  // local address.
  virtual std::string advertised_address() const { return std::string(); }
};

class AddressManager : public AddressManagerRpcService,
                       public std::enable_shared_from_this<AddressManager> {
 public:
  using Ptr = std::shared_ptr<AddressManager>;
  using StubCache = net::StubCache<AddressManagerStub, const AddressManagerStub::Context>;

  // The state-updating operations (ops.h) and the one id of update_op_locker_
  // that each of them holds exclusively while it runs.
  class LocalStateUpdaterBaseOp;
  class HandleClusterConfigChangeOp;
  class HandlePeerAddressChangeNanoOp;
  class ProbeForMasterOp;
  class FetchInfoFromAnotherNodeOp;
  static constexpr int64_t kLockId = 0;

  // `cr` runs every change of the map and must be serial. Loads the map
  // from `endpoint_file_path`; without one, bootstraps from the flag's peer
  // when it names one.
  AddressManager(AddressManagerController* controller, std::shared_ptr<thread::ClosureRunner> cr,
                 std::string endpoint_file_path, int32_t grpc_port,
                 std::shared_ptr<net::ProtoRpcClientRepository> grpc_client_repository);
  ~AddressManager() override;

  // The endpoint of `node_id`'s coordination server, or null. Any thread.
  net::TcpEndpoint::PtrConst ResolveNode(int64_t node_id);
  // The endpoint the map holds for `node_id`, or null; logs nothing (asked
  // for every Paxos call). Any thread.
  net::TcpEndpoint::PtrConst MappedEndpoint(int64_t node_id) const;

  // Fills `result` and returns true when a master the caller can use is
  // known; may start a probe for a newer one. Any thread.
  bool GetMaster(int64_t previous_incarnation_id, stub::GetMasterResult* result);

  // Hands over a new cluster configuration (and, when not null, the client
  // to write this node's own address with). With a delay the handling
  // starts that much later. On `cr_`.
  void NotifyClusterConfig(std::shared_ptr<const configs::ClusterConfig> cluster_config,
                           std::shared_ptr<client::ClientInterface> client, int64_t delay_ms);

  // Commits `proto` as the map (and file) unless it equals the current one.
  // On `cr_`. `lock_held`: the caller holds endpoint_lock_ exclusive.
  void MaybeUpdateWithNewEndpointProto(std::shared_ptr<const TolvaneEndpointProto> proto,
                                       bool lock_held);
  // Sets `node_id`'s entry of the (present) map. On `cr_`.
  void UpdateIpAddressInEndpointProto(int64_t node_id, net::TcpEndpoint::PtrConst endpoint);

  // The service.
  void FetchIpInfo(google::protobuf::RpcController* controller, const FetchIpInfoArg* arg,
                   FetchIpInfoResult* result, google::protobuf::Closure* done) override;
  void PushIpInfo(google::protobuf::RpcController* controller, const PushIpInfoArg* arg,
                  PushIpInfoResult* result, google::protobuf::Closure* done) override;
  void Probe(google::protobuf::RpcController* controller, const ProbeArg* arg,
             ProbeResult* result, google::protobuf::Closure* done) override;
  // True when the request came outside the gRPC port while only secure
  // gRPC is served; the error is then set.
  bool FailInsecureRpc(net::ProtoRpc* protorpc);
  // True, the error set, when the request came over TLS with a certificate
  // that is not the one of the server at the caller's address.
  bool FailForeignPeer(net::ProtoRpc* protorpc);

  // Inspection.
  std::shared_ptr<const TolvaneEndpointProto> endpoint_proto() const;
  // The master the last probes found (null, -1: none).
  std::pair<net::TcpEndpoint::PtrConst, int64_t> remote_master() const;
  const std::string& endpoint_file_path() const { return endpoint_file_path_; }
  const std::shared_ptr<StubCache>& stub_cache() const { return stub_cache_; }
  int64_t num_probes_started() const { return num_probes_started_.load(); }
  int64_t num_bootstraps_started() const { return num_bootstraps_started_.load(); }

 protected:
  // The background work: the master probe and the bootstrap fetch, each
  // one state-updating operation.
  virtual void StartProbeForMaster();
  virtual void StartFetchFromAnotherNode(net::TcpEndpoint::PtrConst endpoint);

  // Starts `op` on `cr_`; it waits there for the update lock.
  void StartUpdateOp(std::shared_ptr<LocalStateUpdaterBaseOp> op);
  // Queues `fn` on `cr_`, doing nothing once this object is going away.
  void PostToRunner(std::function<void()> fn, int delay_msecs = 0);

  AddressManagerController* const controller_;
  const std::shared_ptr<thread::ClosureRunner> cr_;
  const std::string endpoint_file_path_;
  std::shared_ptr<StubCache> stub_cache_;
  thread::CallbackMuter callback_muter_;
  // Guards endpoint_proto_ and the remote master fields.
  mutable thread::SpinLock endpoint_lock_;
  std::shared_ptr<const TolvaneEndpointProto> endpoint_proto_;
  net::TcpEndpoint::PtrConst remote_master_endpoint_;
  int64_t remote_master_incarnation_id_ = -1;
  const int32_t grpc_port_;

 private:
  // Starts a probe with the INFO line that says why.
  void KickOffProbe(int64_t previous_incarnation_id);

  void ProbeForMaster(std::function<void()> finish);
  void HandleProbeResult(int64_t node_id, net::TcpEndpoint::PtrConst endpoint,
                         std::shared_ptr<int> outstanding, const std::function<void()>& finish,
                         ErrorProto::Type error, std::shared_ptr<std::string> detail,
                         std::shared_ptr<ProbeResult> result);
  void FetchFromAnotherNode(net::TcpEndpoint::PtrConst endpoint, std::function<void()> finish);

  // Brings the map in line with `config`; writes this node's own new
  // address into it instead when that differs.
  void HandleClusterConfigChange(std::shared_ptr<const configs::ClusterConfig> config,
                                 std::function<void()> finish);
  void UpdateClusterConfigWithLocalEndpt(const configs::ClusterConfig& config,
                                         const net::TcpEndpoint& local);
  // Old and new endpoint of each peer whose address changed.
  using PeerChanges =
      std::unordered_map<int64_t, std::pair<net::TcpEndpoint::PtrConst, net::TcpEndpoint::PtrConst>>;
  void HandleFetchResult(net::TcpEndpoint::PtrConst endpoint, std::function<void()> finish,
                         ErrorProto::Type error, std::shared_ptr<std::string> detail,
                         std::shared_ptr<FetchIpInfoResult> result);

  // On cr_.
  int64_t last_cluster_config_version_ = -1;
  std::shared_ptr<client::ClientInterface> client_;
  // Serialises the state-updating operations (on kLockId).
  std::shared_ptr<thread::IDSetLocker<int64_t>> update_op_locker_;
  misc::BaseOp::ActiveOpSet active_op_set_;
  std::shared_ptr<misc::BaseOp::Context> op_context_;

  std::atomic<int64_t> num_probes_started_{0};
  std::atomic<int64_t> num_bootstraps_started_{0};
  std::atomic<int64_t> num_own_resolves_{0};
  std::atomic<int64_t> num_map_resolves_{0};
};

}  // namespace velantra::tolvane::server
