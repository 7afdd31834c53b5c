/*
 * Answers clients that ask which node is the master. GetMaster uses a configured address if there
 * is one; otherwise it takes the newest usable zeroconf record, falls back to the address manager
 * when there is none, and has the record confirmed before handing it out. MakeProbeConfirmer
 * builds such a confirmation: an asynchronous RPC to the recorded node, which must report the same
 * node id and incarnation. Failures are reported as a retryable error in the response, and `done`
 * is run after the response is filled in, possibly from the probe's completion.
 */
#include "tolvane/server/master_lookup.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <utility>

#include <google/protobuf/stubs/callback.h>

#include "open_util/net/ip6_address.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/front_door.h"

DECLARE_string(tolvane_master_ip);
DECLARE_bool(tolvane_skip_avahi_resolution_for_master_resolution);

namespace velantra::tolvane::server {

namespace {

// Takes the whole text or nothing: "12x", an empty string and a value beyond 64 bits fail and
// leave *out alone. Negative numbers parse, so callers that need a non-negative id check for it
// themselves.
bool ParseInt64(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *out = value;
  return true;
}

bool IsLinkLocal(const net::Ip6Address& ip) {
  if (ip.IsLinkLocalAddress()) return true;
  const std::string& text = ip.ToString();
  return text.rfind("169.254.", 0) == 0 || text.rfind("::ffff:169.254.", 0) == 0;
}

// Only fills in the response; the caller must still run its `done` closure afterwards.
void Fail(net::ProtoRpc* rpc, const char* detail) {
  rpc->mutable_response()->SetAppError(ErrorProto::kRetry);
  rpc->mutable_response()->SetErrorDetail(detail);
  rpc->mutable_response()->set_result_with_app_error(false);
}

// For log text only: a call without a connection handle or remote endpoint gives an empty string.
std::string PeerText(net::ProtoRpc* rpc) {
  const auto& conn = rpc->connection_handle();
  const auto peer = conn ? conn->remote_endpoint() : nullptr;
  return peer ? peer->ToString() : "";
}

}  // namespace

bool TXTRecordsMatchClusterId(const net::ZeroconfClientInterface::TxtRecords& txt,
                              int64_t cluster_id) {
  auto it = txt.find("clusterid");
  if (it == txt.end()) {
    LOG(ERROR) << "Cannot find a txt record for cluster id in zeroconf "
               << "result. This is unexpected.";
    return false;
  }
  int64_t id = -1;
  if (!ParseInt64(it->second, &id)) {
    LOG(ERROR) << "Cannot parse cluster id from txt record: " << it->second;
    return false;
  }
  // Compared as numbers, so a record with "042" matches cluster 42.
  return id == cluster_id;
}

std::optional<MasterRecord> PickNewestMasterRecord(
    const net::ZeroconfClientInterface::ResolveAllResult& results, int64_t cluster_id) {
  std::optional<MasterRecord> best;
  for (const auto& [instance_id, iface, endpoint, txt] : results) {
    // Unusable records are skipped one at a time, so one malformed announcement does not hide a
    // valid master further on.
    if (!endpoint || !TXTRecordsMatchClusterId(txt, cluster_id)) continue;
    auto node = txt.find("nodeid");
    if (node == txt.end()) {
      LOG(ERROR) << "Cannot find the txt record with master node id.";
      continue;
    }
    int64_t node_id = -1;
    if (!ParseInt64(node->second, &node_id) || node_id < 0) {
      LOG(ERROR) << "Cannot parse the node id from " << node->second;
      continue;
    }
    net::Ip6Address ip = endpoint->ip();
    auto addr = txt.find("ipaddr");
    if (addr != txt.end()) {
      auto parsed = net::Ip6Address::Parse(addr->second);
      if (!parsed) {
        LOG(ERROR) << "Cannot parse the master address from " << addr->second;
        continue;
      }
      // The announced ipaddr replaces the address zeroconf resolved, but the port still comes from
      // the endpoint. A record whose ipaddr does not parse is dropped rather than falling back to
      // the resolved address.
      ip = *parsed;
    } else {
      VLOG(1) << "No ipaddr txt record for master instance " << instance_id
              << "; using the resolved address " << ip.ToString();
    }
    // A link-local address has meaning only on its own link, so a client elsewhere could not use
    // it.
    if (ip.ToString().empty() || IsLinkLocal(ip)) {
      LOG(ERROR) << "Ignoring master instance " << instance_id << " with address "
                 << ip.ToString();
      continue;
    }
    // The highest instance id wins whatever the order of the results: ids 5, 9, 7 give 9. On a tie
    // the first usable record stays.
    if (best && instance_id <= best->incarnation_id) continue;
    best = MasterRecord{instance_id, node_id,
                        std::make_shared<const net::TcpEndpoint>(ip, endpoint->port())};
  }
  return best;
}

namespace {

// A one-shot protobuf closure over a function it owns.
void RunOnce(std::function<void()>* fn) {
  // Takes ownership before the call, so the function and all it captured are freed even if the
  // call throws.
  std::unique_ptr<std::function<void()>> owned(fn);
  (*owned)();
}

}  // namespace

namespace {

// The probe clients of one confirmer. A client whose probe completed is
// kept for the next probe of the same address, or, if its probe failed,
// given back to the repository at the next probe (on the caller's thread:
// never on the client's own completion thread). Clients in flight are
// held only by their probes, so none is dropped under a call.
struct ProbeClients {
  struct Entry {
    net::TcpEndpoint endpoint;
    std::shared_ptr<net::ProtoRpcClient> client;
  };
  // Guards both lists, which are touched by threads that start probes and by those that complete
  // them. It is not held while calling the repository or `done`.
  std::mutex mu;
  std::vector<Entry> idle;
  std::vector<Entry> failed;
};

}  // namespace

MasterLookup::Confirmer MakeProbeConfirmer(
    std::shared_ptr<net::ProtoRpcClientRepository> grpc_repository, int64_t cluster_id,
    int32_t grpc_port) {
  CHECK(grpc_repository);
  // Shared by the returned function, its copies and every probe in flight, so a completion can
  // still store its client after the confirmer itself is gone.
  auto clients = std::make_shared<ProbeClients>();
  return [grpc_repository, cluster_id, grpc_port, clients](const MasterRecord& record,
                                                           std::function<void(bool)> done) {
    const std::string& service = AddressManagerRpcService::descriptor()->full_name();
    // The probe goes to the recorded IP but to the gRPC port given here; the port in the record is
    // the one handed to clients.
    const net::TcpEndpoint endpoint(record.endpoint->ip(), static_cast<uint16_t>(grpc_port));
    std::vector<ProbeClients::Entry> to_release;
    std::shared_ptr<net::ProtoRpcClient> client;
    {
      std::lock_guard<std::mutex> l(clients->mu);
      // Swapping empties the shared list under the lock, so each failed client is released by one
      // caller only, and the releases can run after unlocking.
      to_release.swap(clients->failed);
      for (auto it = clients->idle.begin(); it != clients->idle.end(); ++it) {
        if (it->endpoint == endpoint) {
          // Taking the entry out of the list gives this probe sole use of the client. A concurrent
          // probe of the same address finds no such entry and allocates its own.
          client = std::move(it->client);
          clients->idle.erase(it);
          break;
        }
      }
    }
    for (const auto& entry : to_release) {
      grpc_repository->Release(entry.client, entry.endpoint, service);
    }
    to_release.clear();
    if (!client) client = grpc_repository->Allocate(endpoint, service);
    if (!client) {
      // Here `done` runs before the confirmer returns, so callers must not hold a lock that `done`
      // needs.
      done(false);
      return;
    }
    auto rpc = net::ProtoRpc::CreatePtr(false);
    auto arg = std::make_shared<ProbeArg>();
    arg->set_cluster_id(cluster_id);
    auto result = std::make_shared<ProbeResult>();
    AddressManagerRpcService::Stub stub(client.get());
    // The closure holds shared references to the client, rpc, argument and result, which keeps
    // them alive until completion although this function has returned. NewCallback gives a closure
    // that deletes itself after one run.
    auto* closure = google::protobuf::NewCallback(
        &RunOnce, new std::function<void()>([clients, endpoint, client, rpc, arg, result, record,
                                             done]() mutable {
          // Both ids must match. If the record says node 3, incarnation 9 and the node answers 3
          // and 10, it has been master again since, and the record is stale.
          const bool confirmed = !rpc->Failed() && result->node_id() == record.node_id &&
                                 result->tolvane_master_incarnation_id() == record.incarnation_id;
          if (!confirmed) {
            VLOG(1) << "Probe of " << record.endpoint->ToString() << ": " << rpc->ErrorText()
                    << " node " << result->node_id() << " incarnation "
                    << result->tolvane_master_incarnation_id();
          }
          // This asks whether the call worked, not whether the master was confirmed: a node that
          // answers with other ids still has a working channel, so its client is kept.
          if (!rpc->Failed()) {
            // Before done, so that the next probe finds it.
            {
              std::lock_guard<std::mutex> l(clients->mu);
              clients->idle.push_back({endpoint, std::move(client)});
            }
            done(confirmed);
            return;
          }
          done(confirmed);
          // A failed call may have left the channel broken: a fresh one next
          // time. Only after done: a probe it starts at once must not release
          // this client from under its own completion.
          std::lock_guard<std::mutex> l(clients->mu);
          clients->failed.push_back({endpoint, std::move(client)});
        }));
    stub.Probe(rpc.get(), arg.get(), result.get(), closure);
  };
}

// True only if every part of the record matches this process: role, node id, incarnation, port and
// address. A negative incarnation fails even if both sides hold the same one, and so does an
// advertised_ip that does not parse.
bool RecordNamesThisMaster(const MasterRecord& record, int64_t node_id,
                           int64_t master_incarnation_id, bool is_master,
                           const std::string& advertised_ip, int32_t port) {
  if (!is_master || record.node_id != node_id || record.incarnation_id < 0 ||
      record.incarnation_id != master_incarnation_id || !record.endpoint ||
      record.endpoint->port() != port) {
    return false;
  }
  const auto own = net::Ip6Address::Parse(advertised_ip);
  return own && own->IsEqual(record.endpoint->ip(), 128);
}

MasterLookup::MasterLookup(Context context) : context_(std::move(context)) {}

void MasterLookup::GetMaster(net::ProtoRpc* rpc, const stub::GetMasterArg* arg,
                             stub::GetMasterResult* result,
                             google::protobuf::Closure* done) const {
  // A configured master is returned as it stands, with a fixed incarnation id, without discovery,
  // confirmation or a look at what the client already knows.
  if (!FLAGS_tolvane_master_ip.empty()) {
    result->set_ip_address(FLAGS_tolvane_master_ip);
    result->set_port(context_.tolvane_port);
    result->set_incarnation_id(kStaticMasterIncarnationId);
    VLOG(1) << "GetMaster: Master endpoint: " << FLAGS_tolvane_master_ip << ":"
            << context_.tolvane_port;
    done->Run();
    return;
  }
  net::ZeroconfClientInterface::ResolveAllResult results;
  // If discovery is switched off or there is no zeroconf client, results stays empty and the
  // request goes on to the address manager fallback.
  if (!FLAGS_tolvane_skip_avahi_resolution_for_master_resolution && context_.zeroconf) {
    results = context_.zeroconf->ResolveAll(context_.master_service_name, true);
  }
  const std::optional<MasterRecord> newest = PickNewestMasterRecord(results, context_.cluster_id);
  if (!newest) {
    // On true the callback must have filled in result itself. That answer is sent without a probe
    // and without the incarnation check below.
    if (context_.address_manager_get_master &&
        context_.address_manager_get_master(arg->previous_incarnation_id(), result)) {
      VLOG(1) << "GetMaster: Master endpoint: " << result->ip_address() << ":"
              << result->port();
    } else {
      Fail(rpc, kNoMasterRecordsDetail);
    }
    done->Run();
    return;
  }
  // A client that knows incarnation 8 is not sent back to 7. An equal id passes, so a client may
  // ask again about the master it already has.
  if (newest->incarnation_id < arg->previous_incarnation_id()) {
    LOG(INFO) << "Client with endpoint " << PeerText(rpc) << " already "
              << "knows about master incarnation id " << arg->previous_incarnation_id()
              << " but server discovered only a "
              << "master with incarnation id " << newest->incarnation_id;
    Fail(rpc, kNoMasterRecordsDetail);
    done->Run();
    return;
  }
  // Copies the record, because `newest` is gone once GetMaster returns, and does not capture
  // `this` or arg. rpc, result and done are raw pointers that must stay valid until the answer
  // runs.
  auto answer = [rpc, result, done, record = *newest](bool confirmed) {
    if (!confirmed) {
      LOG(WARNING) << "Master instance " << record.incarnation_id << " at "
                   << record.endpoint->ToString() << " did not confirm its mastership";
      Fail(rpc, kMasterNotConfirmedDetail);
    } else {
      result->set_ip_address(AddressText(*record.endpoint));
      result->set_port(record.endpoint->port());
      result->set_incarnation_id(record.incarnation_id);
      VLOG(1) << "GetMaster: Master endpoint: " << AddressText(*record.endpoint) << ":"
              << record.endpoint->port() << " Node Id: " << record.node_id;
    }
    done->Run();
  };
  // The master asked for itself answers from its own state: a probe would
  // only call back into this process.
  if (!context_.confirm ||
      (context_.names_this_master && context_.names_this_master(*newest))) {
    answer(true);
    return;
  }
  // From here the confirmer owns the answer and must call it exactly once: without a call the
  // client gets no reply, and a second call would run `done` twice.
  context_.confirm(*newest, std::move(answer));
}

}  // namespace velantra::tolvane::server
