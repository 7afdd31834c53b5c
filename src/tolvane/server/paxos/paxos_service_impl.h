// Server side of the Paxos RPC service on one node: admits each request
// (transport security, peer certificate, addressee, cluster) and hands it
// to the acceptor.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <memory>
#include <string>

#include "open_util/net/protorpc.h"
#include "tolvane/server/paxos/base/paxos.pb.h"
#include "tolvane/server/paxos/component_context.h"

DECLARE_bool(tolvane_paxos_allow_sunrpc);

namespace velantra::tolvane::server_paxos {

class PaxosServiceImpl : public PaxosRpcService {
 public:
  explicit PaxosServiceImpl(std::shared_ptr<const ComponentContext> component_context);
  ~PaxosServiceImpl() override = default;

  void Prepare(google::protobuf::RpcController* controller, const PrepareArg* arg,
               PrepareResult* result, google::protobuf::Closure* done) override;
  void Accept(google::protobuf::RpcController* controller, const AcceptArg* arg,
              AcceptResult* result, google::protobuf::Closure* done) override;
  void MarkChosen(google::protobuf::RpcController* controller, const MarkChosenArg* arg,
                  MarkChosenResult* result, google::protobuf::Closure* done) override;
  void PullChosenInstance(google::protobuf::RpcController* controller,
                          const PullChosenInstanceArg* arg, PullChosenInstanceResult* result,
                          google::protobuf::Closure* done) override;
  void GarbageCollect(google::protobuf::RpcController* controller, const GarbageCollectArg* arg,
                      GarbageCollectResult* result, google::protobuf::Closure* done) override;

 private:
  // Runs the admission steps; false when the RPC was refused and answered.
  template <typename Arg>
  bool Admit(const char* method, net::ProtoRpc* rpc, const Arg& arg,
             google::protobuf::Closure* done);
  bool CheckNodeIdAndExit(int64_t node_id, net::ProtoRpc* rpc, google::protobuf::Closure* done);
  bool CheckClusterIdAndExit(int64_t cluster_id, net::ProtoRpc* rpc,
                             google::protobuf::Closure* done);
  bool FailInsecureRpc(net::ProtoRpc* rpc, google::protobuf::Closure* done);
  // False, the RPC refused, when its certificate is not that of the node
  // it names as its sender.
  bool CheckPeerIdentityAndExit(int64_t sender_node_id, net::ProtoRpc* rpc,
                                google::protobuf::Closure* done);
  void LogRpc(const char* method, net::ProtoRpc* rpc);
  static void Refuse(net::ProtoRpc* rpc, PaxosErrorProto::Type code, const std::string& detail,
                     google::protobuf::Closure* done);
  static std::string PeerText(net::ProtoRpc* rpc);

  const std::shared_ptr<const ComponentContext> component_context_;
  const int64_t our_node_id_;
  const int64_t our_cluster_id_;
};

}  // namespace velantra::tolvane::server_paxos
