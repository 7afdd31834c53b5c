/*
 * Screens incoming Paxos RPCs before the acceptor sees them. The five handlers at the end call
 * Admit, which logs the call and then tests transport, sender identity, addressed node and sender
 * cluster, stopping at the first failure. A failed test has already answered the caller through
 * Refuse, so the handler just returns; an admitted call goes on to the acceptor together with its
 * closure. Node and cluster ids are fixed at construction, while the other parameters and the
 * acceptor are fetched from the component context per call.
 */
#include "tolvane/server/paxos/paxos_service_impl.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <vector>

#include "open_util/base/string_util.h"
#include "open_util/net/connection_handle.h"
#include "tolvane/base/peer_identity.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"

// Lifts the transport rule in FailInsecureRpc and nothing else: the identity, node id and cluster
// id checks still run when it is set.
DEFINE_bool(tolvane_paxos_allow_sunrpc, false,
            "Admit Paxos RPCs over any transport even where gRPC would otherwise be enforced.");

namespace velantra::tolvane::server_paxos {

namespace {
// The cast is unchecked, so the controllers handed to this service must really be net::ProtoRpc
// objects.
net::ProtoRpc* Rpc(google::protobuf::RpcController* c) { return static_cast<net::ProtoRpc*>(c); }
}  // namespace

// Members initialise in declaration order, so component_context_ has to be declared before both
// ids. They read through the member because the argument has been moved from by then.
PaxosServiceImpl::PaxosServiceImpl(std::shared_ptr<const ComponentContext> component_context)
    : component_context_(std::move(component_context)),
      our_node_id_(component_context_->params_getter()->node_id),
      our_cluster_id_(component_context_->params_getter()->cluster_id) {
  // Zero is a valid id; a negative one, such as -1, aborts the process here instead of letting
  // every later id comparison run against it.
  CHECK_GE(our_node_id_, 0) << "our_node_id_ >= 0";
  CHECK_GE(our_cluster_id_, 0) << "our_cluster_id_ >= 0";
}

// Yields an empty string when the connection is not TCP or has no remote endpoint, so log and
// error texts can be built without testing first.
std::string PaxosServiceImpl::PeerText(net::ProtoRpc* rpc) {
  const auto& conn =
      std::dynamic_pointer_cast<const net::TcpConnectionHandle>(rpc->connection_handle());
  if (!conn || !conn->remote_endpoint()) return std::string();
  return conn->remote_endpoint()->ToString();
}

// Fills in the error before running done, since running the closure completes the RPC. Callers
// must treat rpc as finished afterwards and return without running done again.
void PaxosServiceImpl::Refuse(net::ProtoRpc* rpc, PaxosErrorProto::Type code,
                              const std::string& detail, google::protobuf::Closure* done) {
  auto* response = rpc->mutable_response();
  response->SetAppError(code);
  response->SetErrorDetail(detail);
  response->set_result_with_app_error(false);
  if (done) done->Run();
}

void PaxosServiceImpl::LogRpc(const char* method, net::ProtoRpc* rpc) {
  CHECK(rpc);
  const auto conn =
      std::dynamic_pointer_cast<const net::TcpConnectionHandle>(rpc->connection_handle());
  if (!conn) return;
  VLOG(3) << "Recieved Rpc : " << method << " from : " << PeerText(rpc)
          << " on port :" << (conn->local_endpoint() ? conn->local_endpoint()->port() : 0);
}

// Returns true when the call was refused and answered, the opposite sense of the Check methods
// below, which return true to let a call continue. Enforcement needs every condition to hold: a
// callback that is set and returns true, an acceptor with both gRPC capabilities, and the flag
// off.
bool PaxosServiceImpl::FailInsecureRpc(net::ProtoRpc* rpc, google::protobuf::Closure* done) {
  std::shared_ptr<const PaxosControllerParams> params = component_context_->params_getter();
  // Tests whether a callback is installed; its answer is asked for further down, once the cheaper
  // reasons to skip enforcement are ruled out.
  if (!params->enforce_grpc_cb) return false;
  std::shared_ptr<acceptor::Acceptor> acceptor = component_context_->acceptor_getter();
  if (!acceptor || !acceptor->supports_grpc()) return false;
  if (!acceptor->paxos_supports_grpc()) return false;
  if (FLAGS_tolvane_paxos_allow_sunrpc) return false;
  if (!params->enforce_grpc_cb()) return false;
  CHECK(rpc);
  const auto conn =
      std::dynamic_pointer_cast<const net::TcpConnectionHandle>(rpc->connection_handle());
  CHECK(conn) << "rpc->connection_handle()";
  // An unknown local endpoint becomes -1, which matches no real port, so such a call is refused.
  // With a gRPC port of 9000, a connection that arrived on 9000 passes and one on 9001 is refused.
  const int local_port = conn->local_endpoint() ? conn->local_endpoint()->port() : -1;
  if (local_port == params->grpc_server_port) return false;
  LOG(INFO) << "Failing insecure rpc from client : " << PeerText(rpc)
            << " Recieved on port : " << local_port;
  Refuse(rpc, PaxosErrorProto::kEncryptionRequired,
         "Secure grpc transport must be used to communicate with Tolvane Server.", done);
  return true;
}

// Despite the name, a mismatch ends the RPC and not the process: the caller gets kIncorrectNodeId
// and false comes back.
bool PaxosServiceImpl::CheckNodeIdAndExit(int64_t node_id, net::ProtoRpc* rpc,
                                          google::protobuf::Closure* done) {
  if (node_id == our_node_id_) return true;
  const std::string text = StringPrintf(
      "Received RPC addressed to a different node. Node Id in message: %ld, Acceptor Node Id: "
      "%ld",
      node_id, our_node_id_);
  LOG(INFO) << text;
  Refuse(rpc, PaxosErrorProto::kIncorrectNodeId, text, done);
  return false;
}

bool PaxosServiceImpl::CheckClusterIdAndExit(int64_t cluster_id, net::ProtoRpc* rpc,
                                             google::protobuf::Closure* done) {
  if (cluster_id == our_cluster_id_) return true;
  const std::string text = StringPrintf(
      "Received RPC from a node belonging to a different cluster. Cluster Id of the sender: "
      "%ld. Our cluster Id: %ld. TCP endpoint of the sender: %s",
      cluster_id, our_cluster_id_, PeerText(rpc).c_str());
  LOG(INFO) << text;
  Refuse(rpc, PaxosErrorProto::kClusterIdMismatch, text, done);
  return false;
}

bool PaxosServiceImpl::CheckPeerIdentityAndExit(int64_t sender_node_id, net::ProtoRpc* rpc,
                                                google::protobuf::Closure* done) {
  // Without a peer identity there is nothing to bind the sender id to, so the call passes this
  // step.
  if (!rpc->peer_identity()) return true;
  // The sender id decides who gets the lease, so it is bound to the
  // certificate: that of the node at the sender's address as the view
  // records it, or as the address map has it now (a node that moved). A
  // sender placed by neither is held to the connection's address.
  std::vector<net::Ip6Address> sender_addresses;
  std::shared_ptr<acceptor::Acceptor> acceptor = component_context_->acceptor_getter();
  if (auto view = acceptor ? acceptor->LatestView() : nullptr) {
    auto it = view->node_endpoints().find(sender_node_id);
    if (it != view->node_endpoints().end()) {
      // An endpoint that does not parse adds no address, leaving the lookup to the address map
      // below.
      if (auto endpoint = net::TcpEndpoint::Parse(it->second)) {
        sender_addresses.push_back(endpoint->ip());
      }
    }
  }
  const auto& mapped = component_context_->params_getter()->mapped_node_endpoint_cb;
  if (auto endpoint = mapped ? mapped(sender_node_id) : nullptr) {
    // Keeps the list free of duplicates, comparing addresses without ports. View A and map B give
    // {A, B}, A in both gives {A}, and a node known to neither leaves the list empty.
    if (sender_addresses.empty() || !(sender_addresses[0] == endpoint->ip())) {
      sender_addresses.push_back(endpoint->ip());
    }
  }
  std::string detail;
  if (PeerIdentityUtil::CheckNodeSender(*rpc, sender_node_id, sender_addresses, &detail)) {
    return true;
  }
  // Logs the 1st, 101st, 201st refusal and so on; COUNTER is the running total, so the skipped
  // ones still show in the number.
  LOG_EVERY_N(WARNING, 100) << detail << " (" << google::COUNTER << " refused)";
  // The closest refusal there is: the sender is not one of this cluster's
  // nodes. Proposers count it as an unresponsive peer.
  Refuse(rpc, PaxosErrorProto::kClusterIdMismatch, detail, done);
  return false;
}

// Works for any request type offering sender_node_id, receiver_node_id and sender_cluster_id with
// its presence test. On false, done has already been handled by Refuse; on true, it is untouched
// and still owed by the caller.
template <typename Arg>
bool PaxosServiceImpl::Admit(const char* method, net::ProtoRpc* rpc, const Arg& arg,
                             google::protobuf::Closure* done) {
  LogRpc(method, rpc);
  if (FailInsecureRpc(rpc, done)) return false;
  // A call over TLS must come from the node it names as its sender; calls
  // without a certificate are left to the transport rule above.
  if (!CheckPeerIdentityAndExit(arg.sender_node_id(), rpc, done)) return false;
  if (!CheckNodeIdAndExit(arg.receiver_node_id(), rpc, done)) return false;
  // Every sender of ours names its cluster; a request without it cannot be
  // told apart from another cluster's.
  if (!arg.has_sender_cluster_id()) {
    const std::string text = StringPrintf(
        "Received RPC without the sender's cluster id. Our cluster Id: %ld. TCP endpoint of the "
        "sender: %s",
        our_cluster_id_, PeerText(rpc).c_str());
    LOG(INFO) << text;
    Refuse(rpc, PaxosErrorProto::kClusterIdMismatch, text, done);
    return false;
  }
  return CheckClusterIdAndExit(arg.sender_cluster_id(), rpc, done);
}

void PaxosServiceImpl::Prepare(google::protobuf::RpcController* controller, const PrepareArg* arg,
                               PrepareResult* result, google::protobuf::Closure* done) {
  // A refusal is written through the rpc's own response, not through result.
  if (!Admit("Prepare", Rpc(controller), *arg, done)) return;
  component_context_->acceptor_getter()->ServePrepareRequest(Rpc(controller), arg, result, done);
}

void PaxosServiceImpl::Accept(google::protobuf::RpcController* controller, const AcceptArg* arg,
                              AcceptResult* result, google::protobuf::Closure* done) {
  // From here the acceptor takes over done, so nothing may follow the forwarding call that relies
  // on arg or result still being alive.
  if (!Admit("Accept", Rpc(controller), *arg, done)) return;
  component_context_->acceptor_getter()->ServeAcceptRequest(Rpc(controller), arg, result, done);
}

void PaxosServiceImpl::MarkChosen(google::protobuf::RpcController* controller,
                                  const MarkChosenArg* arg, MarkChosenResult* result,
                                  google::protobuf::Closure* done) {
  // The method name serves the log line alone and has no influence on admission.
  if (!Admit("MarkChosen", Rpc(controller), *arg, done)) return;
  component_context_->acceptor_getter()->ServeMarkChosenRequest(Rpc(controller), arg, result, done);
}

void PaxosServiceImpl::PullChosenInstance(google::protobuf::RpcController* controller,
                                          const PullChosenInstanceArg* arg,
                                          PullChosenInstanceResult* result,
                                          google::protobuf::Closure* done) {
  if (!Admit("PullChosenInstance", Rpc(controller), *arg, done)) return;
  component_context_->acceptor_getter()->ServePullChosenInstanceRequest(Rpc(controller), arg,
                                                                        result, done);
}

void PaxosServiceImpl::GarbageCollect(google::protobuf::RpcController* controller,
                                      const GarbageCollectArg* arg, GarbageCollectResult* result,
                                      google::protobuf::Closure* done) {
  // A new handler must open with the same call, since Admit is the one place where the checks are
  // run.
  if (!Admit("GarbageCollect", Rpc(controller), *arg, done)) return;
  component_context_->acceptor_getter()->ServeGarbageCollectRequest(Rpc(controller), arg, result,
                                                                    done);
}

}  // namespace velantra::tolvane::server_paxos
