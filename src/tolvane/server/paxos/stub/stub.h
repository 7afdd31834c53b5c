// Client side of the Paxos RPC service, as the replica's components call it:
// one stub per remote node. Every RPC is one sender operation, sent once
// (never retried) over SunRPC or, where the node serves gRPC, over the gRPC
// client wrapper's channel, and reported once through its done callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <gflags/gflags_declare.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"
#include "open_util/net/protorpc.h"
#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/paxos/base/paxos.pb.h"
#include "tolvane/server/stub/protorpc_over_grpc_client_wrapper.h"

DECLARE_bool(tolvane_paxos_stub_use_grpc);

namespace velantra::tolvane::server_paxos::stub {

class StubInterface : public std::enable_shared_from_this<StubInterface> {
 public:
  using PrepareDoneCb =
      std::function<void(int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                         std::shared_ptr<PrepareResult>, std::shared_ptr<const ZeroCopyBuffer>)>;
  using AcceptDoneCb = std::function<void(int64_t, PaxosErrorProto::Type,
                                          std::shared_ptr<std::string>,
                                          std::shared_ptr<AcceptResult>)>;
  using MarkChosenDoneCb = std::function<void(int64_t, PaxosErrorProto::Type,
                                              std::shared_ptr<std::string>,
                                              std::shared_ptr<MarkChosenResult>)>;
  using GarbageCollectDoneCb =
      std::function<void(PaxosErrorProto::Type, std::shared_ptr<std::string>,
                         std::shared_ptr<GarbageCollectResult>)>;
  using PullChosenInstanceDoneCb =
      std::function<void(PaxosErrorProto::Type, std::shared_ptr<std::string>,
                         std::shared_ptr<PullChosenInstanceResult>,
                         std::shared_ptr<const ZeroCopyBuffer>)>;

  virtual ~StubInterface() = default;

  // Each returns at once; done runs exactly once, with the tag unchanged,
  // the RPC's or the server's error and detail, and the result (and the
  // response payload where the RPC has one). Test stubs that serve only
  // some RPCs answer the others with kTransportError.
  virtual void Prepare(int64_t tag, std::shared_ptr<const PrepareArg> arg, PrepareDoneCb done);
  // The payload is the serialised Paxos value to accept.
  virtual void Accept(int64_t tag, std::shared_ptr<const AcceptArg> arg,
                      std::shared_ptr<const ZeroCopyBuffer> payload, AcceptDoneCb done);
  virtual void MarkChosen(int64_t tag, std::shared_ptr<const MarkChosenArg> arg,
                          MarkChosenDoneCb done);
  virtual void GarbageCollect(std::shared_ptr<const GarbageCollectArg> arg,
                              GarbageCollectDoneCb done);
  virtual void PullChosenInstance(std::shared_ptr<const PullChosenInstanceArg> arg,
                                  PullChosenInstanceDoneCb done) = 0;
  // The endpoint in use, as text; empty when there is none.
  virtual std::string remote_endpoint() const { return std::string(); }
};

class Stub : public StubInterface {
 public:
  using Ptr = std::shared_ptr<Stub>;
  using GrpcWrapper = server::stub::ProtoRpcOverGrpcClientWrapper;

  // What every stub of a cache shares.
  struct Context {
    int64_t node_id = -1;
    int64_t cluster_id = -1;
    // SunRPC clients; its event driver runs every stub's operations.
    // Required by Stub::CreatePtr.
    std::shared_ptr<net::ProtoRpcClientRepository> client_repository;
    // Clients over gRPC; null: no stub uses gRPC.
    std::shared_ptr<net::ProtoRpcClientRepository> grpc_client_repository;
    // The port every node serves gRPC on; positive with a gRPC repository.
    int32_t grpc_server_port = 0;
    // Microseconds; the clock of the stubs' operations.
    std::function<int64_t()> time_getter;
  };

  // The stub cache's factory.
  static Ptr CreatePtr(std::shared_ptr<const net::TcpEndpoint> remote_endpoint,
                       std::shared_ptr<Context> context);

  ~Stub() override;

  Stub(const Stub&) = delete;
  Stub& operator=(const Stub&) = delete;

  void Prepare(int64_t tag, std::shared_ptr<const PrepareArg> arg, PrepareDoneCb done) override;
  void Accept(int64_t tag, std::shared_ptr<const AcceptArg> arg,
              std::shared_ptr<const ZeroCopyBuffer> payload, AcceptDoneCb done) override;
  void MarkChosen(int64_t tag, std::shared_ptr<const MarkChosenArg> arg,
                  MarkChosenDoneCb done) override;
  void GarbageCollect(std::shared_ptr<const GarbageCollectArg> arg,
                      GarbageCollectDoneCb done) override;
  void PullChosenInstance(std::shared_ptr<const PullChosenInstanceArg> arg,
                          PullChosenInstanceDoneCb done) override;
  std::string remote_endpoint() const override;

  // The service client for the next RPC; null while the wrapper requires
  // gRPC and has handed over no client yet.
  std::shared_ptr<PaxosRpcService> GetStub() const;
  std::pair<PaxosErrorProto::Type, std::string> ProtoRpcErrorConverter(const net::ProtoRpc* rpc);

  // The time-out of Prepare, Accept, MarkChosen and PullChosenInstance from
  // the two test flags (-1: the schema's). `draw` gives 0 to 100; empty: a
  // freshly seeded generator's.
  static int32_t TestFlagsTimeoutMsecs(const std::function<int32_t()>& draw = {});
  static const std::string& ServiceName();

  // Inspection (tests).
  GrpcWrapper* grpc_wrapper() const { return protorpc_client_grpc_.get(); }
  int64_t NumActiveOps() const { return active_op_set_.Size(); }

 protected:
  Stub(std::shared_ptr<const net::TcpEndpoint> remote_endpoint, std::shared_ptr<Context> context);

 private:
  template <typename Arg, typename Result>
  using ServiceMethod = void (PaxosRpcService::*)(google::protobuf::RpcController*, const Arg*,
                                                  Result*, google::protobuf::Closure*);
  template <typename Result>
  using PayloadDoneCb = std::function<void(PaxosErrorProto::Type, std::shared_ptr<std::string>,
                                           std::shared_ptr<Result>,
                                           std::shared_ptr<const ZeroCopyBuffer>)>;

  // Sends one RPC; done gets the response payload (null where none).
  template <typename Arg, typename Result>
  void Send(const char* name, ServiceMethod<Arg, Result> method, std::shared_ptr<const Arg> arg,
            std::shared_ptr<const ZeroCopyBuffer> payload, int32_t timeout_msecs,
            PayloadDoneCb<Result> done);

  void ResetGrpcClient(std::shared_ptr<net::ProtoRpcClient> client);

  thread::CallbackMuter callback_muter_;
  std::shared_ptr<net::ProtoRpcClientRepository> client_repository_;
  std::shared_ptr<const net::TcpEndpoint> remote_endpt_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<net::ProtoRpcClient> protorpc_client_;
  std::shared_ptr<PaxosRpcService> service_stub_;
  GrpcWrapper::Ptr protorpc_client_grpc_;
  // Replaced by the converting thread while callers read it.
  mutable std::mutex grpc_service_mu_;
  std::shared_ptr<PaxosRpcService> grpc_service_stub_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  mutable misc::BaseOp::ActiveOpSet active_op_set_;
};

}  // namespace velantra::tolvane::server_paxos::stub
