// Client side of the Paxos RPC service, as the replica's components call it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/transport_endpoint.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::server_paxos::stub {

class StubInterface {
 public:
  using PullChosenInstanceDoneCb =
      std::function<void(PaxosErrorProto::Type, std::shared_ptr<std::string>,
                         std::shared_ptr<PullChosenInstanceResult>,
                         std::shared_ptr<const ZeroCopyBuffer>)>;

  virtual ~StubInterface() = default;

  // Sends PullChosenInstance to the stub's endpoint; done runs exactly once
  // with the RPC's or the server's error and detail, or with the result
  // and the records' payload.
  virtual void PullChosenInstance(std::shared_ptr<const PullChosenInstanceArg> arg,
                                  PullChosenInstanceDoneCb done) = 0;
};

class Stub {
 public:
  // What every stub of a cache shares.
  struct Context {
    int64_t node_id = -1;
    int64_t cluster_id = -1;
  };
};

}  // namespace velantra::tolvane::server_paxos::stub
