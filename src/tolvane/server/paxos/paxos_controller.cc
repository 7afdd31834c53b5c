/*
 * Builds a replica's components in dependency order, publishes them in a mutex-guarded set of
 * slots, and takes them down in the reverse order. Components and exported services find one
 * another through the context's getters, which read the slots at call time and return null once a
 * slot is emptied. Client calls check their arguments and pass to the proposer, the acceptor or
 * the view health manager, with results coming back through callbacks. Teardown first mutes
 * callbacks, then empties each slot and waits a bounded time for other holders, and stops the
 * event driver only after the components are released.
 */
#include "tolvane/server/paxos/paxos_controller.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <chrono>
#include <typeinfo>
#include <thread>

#include "open_util/base/walltime.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/lease_manager.h"
#include "tolvane/server/paxos/paxos_service_impl.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/resolve_manager.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"
#include "tolvane/server/paxos/stub/stub.h"
#include "tolvane/server/paxos/view_health_manager.h"

namespace velantra::tolvane::server_paxos {

namespace {

// How long a component may stay shared with a closure still running
// elsewhere before the controller destroys it anyway.
constexpr auto kReleaseWait = std::chrono::seconds(10);

// A path that exists but is not a directory gives false, as does any stat failure, so the caller
// goes on to the create step.
bool DirExists(const std::string& dir) {
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void PaxosController::MaybeCreateDir(const std::string& dir) {
  if (DirExists(dir)) return;
  LOG(INFO) << "Creating the directory " << dir << " as it doesn't already exist.";
  PaxosUtils::MaybeCreateDir(dir);
}

// The pool has a single thread, so disk tasks run one at a time. Components are built one after
// another below, and a getter called during construction returns null for any component whose slot
// is not yet set.
PaxosController::PaxosController(std::shared_ptr<thread::EventDriver> ed,
                                 const PaxosControllerParams& params)
    : ed_(std::move(ed)),
      disk_worker_(std::make_shared<thread::ThreadPool>(1)),
      params_(std::make_shared<const PaxosControllerParams>(params)) {
  CHECK(ed_) << "ed_";
  CHECK_GE(ed_->MaxConcurrency().first, 1) << "The replica's event driver has no worker thread.";

  // The context holds neither the driver nor the pool: it outlives the
  // controller inside exported services, and must not keep either alive.
  auto context = std::make_shared<ComponentContext>();
  // The getters capture the shared parameters and slots, never the controller itself, so a service
  // that outlives the controller can still call them.
  context->params_getter = [params = params_] { return params; };
  context->ed_getter = [ed = std::weak_ptr<thread::EventDriver>(ed_)] { return ed.lock(); };
  context->disk_worker_getter = [pool = std::weak_ptr<thread::ThreadPool>(disk_worker_)] {
    return pool.lock();
  };
  // The slots own components built with this context, and the context owns the slots. Where a
  // component keeps the context that is an ownership cycle, which the destructor breaks by
  // emptying the slots.
  context->stub_cache_getter = [slots = slots_] { return slots->Get(&Slots::stub_cache); };
  context->acceptor_getter = [slots = slots_] { return slots->Get(&Slots::acceptor); };
  context->proposer_getter = [slots = slots_] { return slots->Get(&Slots::proposer); };
  context->rpc_result_interceptor_getter = [slots = slots_] {
    return slots->Get(&Slots::rpc_result_interceptor);
  };
  context->resolve_manager_getter = [slots = slots_] {
    return slots->Get(&Slots::resolve_manager);
  };
  context->view_health_manager_getter = [slots = slots_] {
    return slots->Get(&Slots::view_health_manager);
  };
  component_context_ = context;

  sunrpc_client_repository_ = std::make_shared<net::ProtoRpcClientRepository>(
      ed_, -1, &net::ProtoRpcClientRepository::SunRpcTransportCreator);

  CHECK_NE(params_->grpc_server_port, 0) << "grpc_server_port != 0";
  LOG(INFO) << "Communication to server using grpc on port : " << params_->grpc_server_port;

  auto stub_context = std::make_shared<stub::Stub::Context>();
  stub_context->node_id = params_->node_id;
  stub_context->cluster_id = params_->cluster_id;
  stub_context->client_repository = sunrpc_client_repository_;
  stub_context->grpc_client_repository = params_->grpc_client_repository;
  stub_context->grpc_server_port = params_->grpc_server_port;
  stub_context->time_getter = [] { return WallTime::NowUsecs(); };
  stub_cache_ = std::make_shared<PaxosStubCache>(
      nullptr, std::move(stub_context),
      [](std::shared_ptr<const net::TcpEndpoint> endpoint,
         std::shared_ptr<stub::Stub::Context> ctx) -> std::shared_ptr<stub::StubInterface> {
        return stub::Stub::CreatePtr(std::move(endpoint), std::move(ctx));
      });
  // The cache now has two owners here, the slot and the member, and the destructor has to drop
  // both.
  slots_->Set(&Slots::stub_cache, stub_cache_);

  // The root comes first because the component directories are made beneath it: a paxos_dir of
  // "/data/paxos" gives "/data/paxos/acceptor" and "/data/paxos/proposer".
  MaybeCreateDir(params_->paxos_dir);

  slots_->Set(&Slots::resolve_manager, std::make_shared<ResolveManager>(component_context_));

  const std::string acceptor_dir = params_->paxos_dir + "/acceptor";
  MaybeCreateDir(acceptor_dir);
  slots_->Set(&Slots::acceptor, std::make_shared<acceptor::Acceptor>(
                                    component_context_, acceptor_dir, params_->form_cluster));

  slots_->Set(&Slots::rpc_result_interceptor, std::make_shared<RpcResultInterceptor>());

  const std::string proposer_dir = params_->paxos_dir + "/proposer";
  MaybeCreateDir(proposer_dir);
  slots_->Set(&Slots::proposer,
              std::make_shared<proposer::Proposer>(component_context_, proposer_dir));

  slots_->Set(&Slots::view_health_manager, std::make_shared<ViewHealthManager>(component_context_));

  // Built last and kept out of the slots, so the context has no getter for it that is set here.
  lease_manager_ = std::make_shared<LeaseManager>(component_context_);

  std::shared_ptr<acceptor::Acceptor> a = acceptor();
  LOG(INFO) << "Read supports_grpc from Acceptor : " << (a->supports_grpc() ? 1 : 0)
            << " paxos_supports_grpc : " << (a->paxos_supports_grpc() ? 1 : 0);

  // Exported only after every slot is filled, so a request that arrives at once finds all the
  // components.
  if (params_->protorpc_server) {
    params_->protorpc_server->ExportService(std::make_shared<PaxosServiceImpl>(component_context_),
                                            &callback_muter_);
  } else {
    LOG(WARNING) << "No main RPC server: the Paxos service is served only where it is exported.";
  }
}

template <typename T>
void PaxosController::Release(std::shared_ptr<T> Slots::*member) {
  // From here on the getters return null, so new users cannot pick the component up; only copies
  // already taken can keep the count above one.
  std::shared_ptr<T> component = slots_->Set(member, std::shared_ptr<T>());
  const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
  // A count of one means only the local pointer is left. The count is polled every 2 ms for up to
  // 10 seconds, and an empty slot skips the loop.
  while (component && component.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (component && component.use_count() > 1) {
    LOG(WARNING) << "A component of node " << params_->node_id << " is still shared ("
                 << component.use_count() << " owners) at release: " << typeid(T).name();
  }
  // After a timeout this drops just the controller's reference, and the last remaining holder
  // destroys the component.
  component.reset();
}

PaxosController::~PaxosController() {
  LOG(INFO) << "Destroying PaxosController on node " << params_->node_id;
  // Muting and waiting come before any component is released, so callbacks under this muter do not
  // run into a half-dismantled replica.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  if (params_->protorpc_server) params_->protorpc_server->UnexportService(stub::Stub::ServiceName());

  {
    // The lease manager has no slot: nothing else reaches it.
    const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
    // Completion closures from Submit hold the lease manager weakly and lock it only for a moment,
    // so pending submissions do not keep this loop waiting.
    while (lease_manager_.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    lease_manager_.reset();
  }
  // The exact reverse of construction: what was built later goes first, while the components it
  // may still call are in their slots.
  Release(&Slots::view_health_manager);
  Release(&Slots::proposer);
  Release(&Slots::rpc_result_interceptor);
  Release(&Slots::acceptor);
  Release(&Slots::resolve_manager);

  slots_->Set(&Slots::stub_cache, std::shared_ptr<PaxosStubCache>());
  stub_cache_.reset();
  sunrpc_client_repository_.reset();
  // Closures still queued on the driver may hold the last reference of
  // something that holds the driver: stop the workers before letting go.
  ed_->Shutdown();
  disk_worker_.reset();
  ed_.reset();
}

void PaxosController::Submit(std::shared_ptr<const PaxosValue> value,
                             std::function<void(int64_t)> done) {
  CHECK(value && value->header) << "value && value->header";
  CHECK(done) << "done";
  std::shared_ptr<proposer::Proposer> p = proposer();
  CHECK(p) << "proposer";
  // The closure captures no controller pointer, only the callback, a weak lease manager and the
  // node id, so it stays valid if it runs after the controller is gone.
  p->SubmitClientRecord(
      value->header, value->client_value,
      [done = std::move(done), lease = std::weak_ptr<LeaseManager>(lease_manager_),
       node_id = params_->node_id](bool success, int64_t instance) {
        if (!success) {
          // No path back: a value the replica gave up on ends the process.
          const std::string why =
              "Check failed: success Submitted value was not chosen at instance " +
              std::to_string(instance);
          // The lease manager handles the stop while it exists; once it is released, the static
          // call needs only the captured node id.
          if (auto l = lease.lock()) {
            l->FailStop(why);
          } else {
            PaxosUtils::FailStop(node_id, why);
          }
          return;
        }
        // Reached on success only, so the caller never receives the instance of a value that was
        // not chosen.
        done(instance);
      });
}

// Collection runs in two steps: the view health manager reasserts the view, and its completion
// then hands the request to the proposer.
void PaxosController::GarbageCollect(int64_t instance) {
  std::function<void()> then = [slots = slots_, instance] {
    // The proposer is looked up when the closure runs, not when it is made. If it has been
    // released by then, the request is dropped silently.
    std::shared_ptr<proposer::Proposer> p = slots->Get(&Slots::proposer);
    if (p) p->SubmitGarbageCollectionRequest(instance);
  };
  // Wrapped before it is handed over, which ties the closure to the muter that the destructor
  // mutes and waits for.
  callback_muter_.Wrap(&then);
  std::shared_ptr<ViewHealthManager> vhm = view_health_manager();
  CHECK(vhm) << "view_health_manager";
  vhm->ReassertView(std::move(then));
}

void PaxosController::GetChosenInstanceRange(
    std::function<void(std::shared_ptr<const InstanceRange>)> done) {
  CHECK(done) << "done";
  std::shared_ptr<acceptor::Acceptor> a = acceptor();
  CHECK(a) << "acceptor";
  // The acceptor answers with its range, view and lease state together; only the range is passed
  // on.
  a->GetAcceptorState([done = std::move(done)](std::shared_ptr<const InstanceRange> range,
                                               std::shared_ptr<const ViewDescriptor>,
                                               std::shared_ptr<const acceptor::Acceptor::LeaseState>) {
    done(std::move(range));
  });
}

void PaxosController::ReadChosenRecord(
    int64_t instance, std::function<void(std::shared_ptr<const PaxosValue>)> done) {
  CHECK(done) << "done";
  std::shared_ptr<acceptor::Acceptor> a = acceptor();
  CHECK(a) << "acceptor";
  a->ReadChosenRecord(instance, std::move(done));
}

void PaxosController::ExportPaxosServiceInterface(
    const std::shared_ptr<net::ProtoRpcServer>& server) {
  CHECK(server) << "server";
  // Each export makes a new service object over the same context, so all of them see the same
  // components. The destructor unexports only from the server named in the parameters.
  server->ExportService(std::make_shared<PaxosServiceImpl>(component_context_), &callback_muter_);
}

void PaxosController::UnExportPaxosServiceInterface(
    const std::shared_ptr<net::ProtoRpcServer>& server) {
  CHECK(server) << "server";
  server->UnexportService(stub::Stub::ServiceName());
}

bool PaxosController::SupportsGrpc() const {
  // The local copy keeps the acceptor alive during the call even if its slot is emptied meanwhile.
  // With no acceptor the answer is false.
  std::shared_ptr<acceptor::Acceptor> a = acceptor();
  return a && a->supports_grpc();
}

bool PaxosController::IsMaster() const { return lease_manager_ && lease_manager_->IsMaster(); }

int64_t PaxosController::MastershipInstance() const {
  return lease_manager_ ? lease_manager_->MastershipInstance() : -1;
}

// This and the accessors below return an owning copy taken under the slot lock, or null after
// release. A caller that holds on to one makes the destructor wait, up to its 10 second limit.
std::shared_ptr<ResolveManager> PaxosController::resolve_manager() const {
  return slots_->Get(&Slots::resolve_manager);
}
std::shared_ptr<acceptor::Acceptor> PaxosController::acceptor() const {
  return slots_->Get(&Slots::acceptor);
}
std::shared_ptr<RpcResultInterceptor> PaxosController::rpc_result_interceptor() const {
  return slots_->Get(&Slots::rpc_result_interceptor);
}
std::shared_ptr<proposer::Proposer> PaxosController::proposer() const {
  return slots_->Get(&Slots::proposer);
}
std::shared_ptr<ViewHealthManager> PaxosController::view_health_manager() const {
  return slots_->Get(&Slots::view_health_manager);
}

}  // namespace velantra::tolvane::server_paxos
