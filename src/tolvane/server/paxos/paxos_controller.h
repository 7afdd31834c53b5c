// The root of one node's Paxos replica: builds its disk worker, its stub
// cache and its components, wires them through one ComponentContext,
// exports the Paxos RPC service, and serves the replicated log's calls by
// forwarding each to one component.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "open_util/net/protorpc_client_repository.h"
#include "open_util/net/protorpc_server.h"
#include "open_util/thread/callback_muter.h"
// The components' names come with the context.
#include "tolvane/server/paxos/component_context.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"

namespace velantra::tolvane::server_paxos {

class LeaseManager;

class PaxosController : public PaxosControllerInterface {
 public:
  // Fatal when `ed` has no worker, when params.grpc_server_port is 0 or
  // when a directory under params.paxos_dir cannot be made. Exports the
  // Paxos service on params.protorpc_server when one is given.
  PaxosController(std::shared_ptr<thread::EventDriver> ed, const PaxosControllerParams& params);
  // Stops the replica's event driver too: it was handed over with the
  // replica. Not on a worker of that driver.
  ~PaxosController() override;

  PaxosController(const PaxosController&) = delete;
  PaxosController& operator=(const PaxosController&) = delete;

  // The value must be a client value; done gets the instance at which it
  // was chosen. A value that cannot be chosen stops the process.
  void Submit(std::shared_ptr<const PaxosValue> value, std::function<void(int64_t)> done) override;
  // Re-asserts the view through a full round, then asks the proposer to
  // drop instances up to `instance` on every view node.
  void GarbageCollect(int64_t instance) override;
  void GetChosenInstanceRange(
      std::function<void(std::shared_ptr<const InstanceRange>)> done) override;
  void ReadChosenRecord(int64_t instance,
                        std::function<void(std::shared_ptr<const PaxosValue>)> done) override;

  // Exports a new PaxosRpcService on `server` (again each time the server
  // is replaced); unexport it there before the controller goes.
  void ExportPaxosServiceInterface(const std::shared_ptr<net::ProtoRpcServer>& server);
  void UnExportPaxosServiceInterface(const std::shared_ptr<net::ProtoRpcServer>& server);
  // Whether the chosen view has switched to gRPC.
  bool SupportsGrpc() const;

  std::shared_ptr<thread::EventDriver> ed() const { return ed_; }
  std::shared_ptr<thread::ThreadPool> disk_worker() const { return disk_worker_; }
  std::shared_ptr<const PaxosControllerParams> params() const { return params_; }
  std::shared_ptr<const ComponentContext> component_context() const { return component_context_; }
  std::shared_ptr<PaxosStubCache> stub_cache() const { return stub_cache_; }
  std::shared_ptr<ResolveManager> resolve_manager() const;
  std::shared_ptr<acceptor::Acceptor> acceptor() const;
  std::shared_ptr<RpcResultInterceptor> rpc_result_interceptor() const;
  std::shared_ptr<proposer::Proposer> proposer() const;
  std::shared_ptr<ViewHealthManager> view_health_manager() const;
  // True while this node is master and its own lease deadline holds.
  bool IsMaster() const;
  // The instance at which this node's mastership was chosen; -1 before.
  int64_t MastershipInstance() const;

 private:
  // The components as the context's getters see them. Getters run on any
  // thread while the controller builds or releases the components, and may
  // still be called by a late RPC after the controller is gone: they then
  // yield null instead of reaching freed memory.
  struct Slots {
    mutable std::mutex mu;
    std::shared_ptr<PaxosStubCache> stub_cache;
    std::shared_ptr<ResolveManager> resolve_manager;
    std::shared_ptr<acceptor::Acceptor> acceptor;
    std::shared_ptr<RpcResultInterceptor> rpc_result_interceptor;
    std::shared_ptr<proposer::Proposer> proposer;
    std::shared_ptr<ViewHealthManager> view_health_manager;

    template <typename T>
    std::shared_ptr<T> Get(std::shared_ptr<T> Slots::*member) const {
      std::lock_guard<std::mutex> l(mu);
      return this->*member;
    }
    // Returns what the slot held.
    template <typename T>
    std::shared_ptr<T> Set(std::shared_ptr<T> Slots::*member, std::shared_ptr<T> value) {
      std::lock_guard<std::mutex> l(mu);
      std::swap(this->*member, value);
      return value;
    }
  };

  // Empties the slot, waits (bounded) until no one else holds the
  // component, and destroys it here.
  template <typename T>
  void Release(std::shared_ptr<T> Slots::*member);
  // Makes `dir` if it is missing.
  static void MaybeCreateDir(const std::string& dir);

  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ThreadPool> disk_worker_;
  std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
  std::shared_ptr<const ComponentContext> component_context_;
  std::shared_ptr<const PaxosControllerParams> params_;
  std::shared_ptr<net::ProtoRpcClientRepository> sunrpc_client_repository_;
  std::shared_ptr<PaxosStubCache> stub_cache_;
  thread::CallbackMuter callback_muter_;
  std::shared_ptr<LeaseManager> lease_manager_;
};

// What the coordination server's controller builds a replica with:
// `Replica` is its record of the replica (a `controller` shared pointer to
// the interface, a `supports_grpc` flag, and `mastership_instance` and
// `holds_lease` getters). The server's main RPC server goes into the
// parameters where they name none.
template <typename Replica>
std::function<Replica(std::shared_ptr<thread::EventDriver>, const PaxosControllerParams&)>
PaxosControllerFactory(net::ProtoRpcServer* protorpc_server) {
  return [protorpc_server](std::shared_ptr<thread::EventDriver> ed,
                           const PaxosControllerParams& params) {
    PaxosControllerParams copy = params;
    if (!copy.protorpc_server) copy.protorpc_server = protorpc_server;
    auto controller = std::make_shared<PaxosController>(std::move(ed), copy);
    Replica replica;
    replica.supports_grpc = controller->SupportsGrpc();
    // Weak: the record outlives nothing, but must not keep the replica.
    std::weak_ptr<PaxosController> weak = controller;
    replica.mastership_instance = [weak]() -> int64_t {
      auto c = weak.lock();
      return c ? c->MastershipInstance() : -1;
    };
    replica.holds_lease = [weak] {
      auto c = weak.lock();
      return c && c->IsMaster();
    };
    replica.controller = std::move(controller);
    return replica;
  };
}

}  // namespace velantra::tolvane::server_paxos
