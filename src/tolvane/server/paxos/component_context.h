// The getters through which each component of a replica reaches the others.
#pragma once

#include <functional>
#include <memory>

#include "open_util/net/stub_cache.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_pool.h"
#include "tolvane/server/paxos/paxos_controller_params.h"
#include "tolvane/server/paxos/resolve_manager.h"
#include "tolvane/server/paxos/stub/stub.h"

namespace velantra::tolvane::server_paxos {

namespace acceptor {
// Forward declarations suffice for naming types inside shared_ptr and std::function; a file that
// calls into a component includes its header.
class Acceptor;
}
namespace proposer {
class Proposer;
}
class RpcResultInterceptor;

using PaxosStubCache = net::StubCache<stub::StubInterface, stub::Stub::Context>;

// Getters are called at the time of use, so a component can be reached even if it was built after
// the context. LeaseManager needs the params, driver, acceptor and proposer getters to be set, but
// accepts empty ones for the interceptor and the view health manager.
struct ComponentContext {
  std::function<std::shared_ptr<const PaxosControllerParams>()> params_getter;
  std::function<std::shared_ptr<thread::EventDriver>()> ed_getter;
  std::function<std::shared_ptr<thread::ThreadPool>()> disk_worker_getter;
  std::function<std::shared_ptr<PaxosStubCache>()> stub_cache_getter;
  std::function<std::shared_ptr<acceptor::Acceptor>()> acceptor_getter;
  std::function<std::shared_ptr<proposer::Proposer>()> proposer_getter;
  std::function<std::shared_ptr<RpcResultInterceptor>()> rpc_result_interceptor_getter;
  std::function<std::shared_ptr<ResolveManager>()> resolve_manager_getter;
  std::function<std::shared_ptr<void>()> view_health_manager_getter;
};

}  // namespace velantra::tolvane::server_paxos
