// Resolves node ids to the endpoints of their coordination servers, through
// the server's resolver, all ids of one request at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "open_util/misc/base_op.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/closure_runner.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::server_paxos {

struct ComponentContext;

class ResolveManager {
 public:
  using ResultMap = std::map<int64_t, std::shared_ptr<const net::TcpEndpoint>>;
  using Callback = std::function<void(std::shared_ptr<const ResultMap>)>;

  explicit ResolveManager(std::shared_ptr<const ComponentContext> context);
  virtual ~ResolveManager();

  ResolveManager(const ResolveManager&) = delete;
  ResolveManager& operator=(const ResolveManager&) = delete;

  // One entry per requested id; a null endpoint for an id that did not
  // resolve, also for one the resolver has not answered by the deadline
  // (flag tolvane_paxos_resolve_timeout_ms). The callback arrives on the
  // manager's runner.
  virtual void Resolve(std::shared_ptr<const std::vector<int64_t>> node_list, Callback cb);

  // The view's voting nodes, not the spare.
  void ResolveView(std::shared_ptr<const ViewDescriptor> view, Callback cb);

  const std::shared_ptr<thread::ClosureRunner>& runner() const { return cr_; }

 protected:
  // For stand-ins that answer Resolve themselves.
  ResolveManager() = default;

 private:
  class ResolveOp;

  std::shared_ptr<thread::ClosureRunner> cr_;
  std::function<void(int64_t, std::function<void(std::shared_ptr<const net::TcpEndpoint>)>)>
      upper_layer_resolver_;
  misc::BaseOp::ActiveOpSet active_ops_;
};

}  // namespace velantra::tolvane::server_paxos
