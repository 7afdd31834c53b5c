// Resolves node ids to the endpoints of their coordination servers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "open_util/net/transport_endpoint.h"

namespace velantra::tolvane::server_paxos {

class ResolveManager {
 public:
  using ResultMap = std::map<int64_t, std::shared_ptr<const net::TcpEndpoint>>;
  using Callback = std::function<void(std::shared_ptr<const ResultMap>)>;

  virtual ~ResolveManager() = default;

  // One entry per requested id; a null endpoint for an id that did not
  // resolve. The callback arrives on the manager's runner.
  virtual void Resolve(std::shared_ptr<const std::vector<int64_t>> node_list, Callback cb) = 0;
};

}  // namespace velantra::tolvane::server_paxos
