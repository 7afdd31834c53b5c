// GetMaster: which server is the master, and under which incarnation. The
// answer comes from a configured static address, else from the newest
// master advertisement found through zeroconf, confirmed with the master
// itself over an authenticated call, else from the address manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <google/protobuf/service.h>

#include "open_util/net/transport_endpoint.h"
#include "tolvane/server/stub/tolvane.pb.h"
#include "util/net/zeroconf_interface.h"

namespace velantra::net {
class ProtoRpc;
class ProtoRpcClientRepository;
}  // namespace velantra::net

namespace velantra::tolvane::server {

inline constexpr char kNoMasterRecordsDetail[] = "No records returned from Avahi.";
inline constexpr char kMasterNotConfirmedDetail[] =
    "The advertised master did not confirm its mastership.";

// A master advertisement that passed the checks on its TXT records.
struct MasterRecord {
  int64_t incarnation_id = -1;
  int64_t node_id = -1;
  std::shared_ptr<const net::TcpEndpoint> endpoint;  // address to reach, resolved port
};

// The newest record of this cluster among `results` (the first on equal
// ids), skipping (and logging) records whose cluster id, node id or
// address is missing, malformed or link-local. Nothing here is fatal: the
// records come from the network.
std::optional<MasterRecord> PickNewestMasterRecord(
    const net::ZeroconfClientInterface::ResolveAllResult& results, int64_t cluster_id);

// Whether the "clusterid" TXT record names `cluster_id`.
bool TXTRecordsMatchClusterId(const net::ZeroconfClientInterface::TxtRecords& txt,
                              int64_t cluster_id);

class MasterLookup {
 public:
  // Asks `record`'s server over an authenticated call whether it is the
  // master under that incarnation; `done(true)` confirms. Any thread.
  using Confirmer = std::function<void(const MasterRecord& record, std::function<void(bool)> done)>;

  struct Context {
    int64_t cluster_id = -1;
    std::string master_service_name;
    // This node's coordination port (the static master's).
    int32_t tolvane_port = 0;
    // Null: no zeroconf.
    net::ZeroconfClientInterface* zeroconf = nullptr;
    // The address manager's answer; empty: there is none.
    std::function<bool(int64_t previous_incarnation_id, stub::GetMasterResult* result)>
        address_manager_get_master;
    // Empty: zeroconf answers are not confirmed (only for setups without
    // an authenticated channel, such as in-process tests).
    Confirmer confirm;
    // True when the record names this server as the master it is now; such
    // a record is confirmed without a probe. Empty: every record is probed.
    std::function<bool(const MasterRecord& record)> names_this_master;
  };

  explicit MasterLookup(Context context);

  // After the front door's checks. Runs `done` exactly once.
  void GetMaster(net::ProtoRpc* rpc, const stub::GetMasterArg* arg,
                 stub::GetMasterResult* result, google::protobuf::Closure* done) const;

 private:
  const Context context_;
};

// Whether `record` names this server as the master it is now: its node id,
// the address and port it advertises, the incarnation it is master under,
// and its lease still held. Anything less is left to the probe.
bool RecordNamesThisMaster(const MasterRecord& record, int64_t node_id,
                           int64_t master_incarnation_id, bool is_master,
                           const std::string& advertised_ip, int32_t port);

// Confirms with the Probe of the master's address manager, over the gRPC
// clients of `grpc_repository` (mutual TLS) on `grpc_port`: the answer must
// name the advertised node and incarnation.
MasterLookup::Confirmer MakeProbeConfirmer(
    std::shared_ptr<net::ProtoRpcClientRepository> grpc_repository, int64_t cluster_id,
    int32_t grpc_port);

}  // namespace velantra::tolvane::server
