// Best-effort garbage collection: asks every resolved view node to drop its
// instances up to an instance, and ends at the first reply.
#pragma once

#include <memory>

#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/resolve_manager.h"

namespace velantra::tolvane::server_paxos::proposer {

class Proposer::SendGCOp : public misc::BaseOp {
 public:
  SendGCOp(std::shared_ptr<const Context> context, Proposer* owner, int64_t gc_until_instance);

 protected:
  void StartImpl() override;

 private:
  void GetViewResultCb(std::shared_ptr<const InstanceRange> range,
                       std::shared_ptr<const ViewDescriptor> view,
                       std::shared_ptr<const acceptor::Acceptor::LeaseState> lease);
  void ResolveDoneCb(std::shared_ptr<const ViewDescriptor> view,
                     std::shared_ptr<const ResolveManager::ResultMap> resolve_map);
  void GCResultCb(PaxosErrorProto::Type error, std::shared_ptr<std::string> detail,
                  std::shared_ptr<GarbageCollectResult> result);

  Proposer* const owner_;
  const int64_t gc_until_instance_;
};

}  // namespace velantra::tolvane::server_paxos::proposer
