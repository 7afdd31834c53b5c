// Builds one round's state: proposal number (raised above every preempting
// one and durable before use), instance, the view's stubs and the retry
// cut-off.
#pragma once

#include <memory>

#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/resolve_manager.h"

namespace velantra::tolvane::server_paxos::proposer {

class Proposer::InitRoundStateOp : public misc::BaseOp {
 public:
  InitRoundStateOp(std::shared_ptr<const Context> context, Proposer* owner,
                   std::shared_ptr<const PaxosValue> paxos_value, DoneCb done_cb,
                   std::function<void(RoundPtr)> op_done_cb, RoundPtr existing_round_state);

 protected:
  void StartImpl() override;

 private:
  int64_t GetRetryCutoffTime();
  void ProposalReadCb(bool found, int64_t proposal);
  void ReadAcceptorStateForNextRound();
  void SetupStateFromAcceptor(std::shared_ptr<const InstanceRange> instance_range,
                              std::shared_ptr<const ViewDescriptor> view,
                              std::shared_ptr<const acceptor::Acceptor::LeaseState> lease_state);
  void ResolveDoneCb(std::shared_ptr<const ViewDescriptor> view,
                     std::shared_ptr<const ResolveManager::ResultMap> resolve_map);
  // A retry resolves again the nodes that had no endpoint.
  void ResolveMissingForRetry();
  void Trace(const char* text);
  std::shared_ptr<stub::StubInterface> StubFor(std::shared_ptr<const net::TcpEndpoint> endpoint);

  Proposer* const owner_;
  bool is_retry_ = false;
  std::shared_ptr<PaxosRoundState> round_state_;
};

}  // namespace velantra::tolvane::server_paxos::proposer
