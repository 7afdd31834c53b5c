#include "tolvane/server/paxos/acceptor/ops/rpc_handler_base_op.h"

#include <glog/logging.h>

namespace velantra::tolvane::server_paxos::acceptor {

Acceptor::RpcHandlerBaseOp::RpcHandlerBaseOp(std::shared_ptr<const Context> context,
                                             Acceptor* owner, net::ProtoRpc* rpc,
                                             google::protobuf::Closure* done, bool exclusive)
    : BaseOp(std::move(context)), owner_(owner), protorpc_(rpc), done_(done), exclusive_(exclusive) {
  CHECK(runner().get() == owner_->ed_component_.get());
  pre_start_cbs_.push_back([this] {
    if (mem_tracer()) mem_tracer()->SetAttr("OperationId", std::to_string(op_id()));
  });
}

Acceptor::RpcHandlerBaseOp::~RpcHandlerBaseOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
  if (!answered_ && done_) {
    answered_ = true;
    protorpc_->SetFailed("The acceptor stopped before serving the request.");
    done_->Run();
  }
}

void Acceptor::RpcHandlerBaseOp::StartImpl() {
  std::function<void()> post = [this] {
    owner_->ReleaseOwnerLock();
    answered_ = true;
    done_->Run();
  };
  muter()->Wrap(&post);
  post_finish_cbs_.push_back(std::move(post));
  Trace(std::string("Acquiring ") + (exclusive_ ? "exclusive" : "shared") +
        " lock on acceptor state.");
  std::function<void()> next = OnRunner(std::function<void()>([this] { OwnerLockAcquiredCb(); }));
  std::vector<int> ids = {kOwnerLockId};
  owner_->instance_state_locker_->Acquire(exclusive_ ? std::vector<int>() : ids,
                                          exclusive_ ? ids : std::vector<int>(), std::move(next),
                                          false, thread::IDSetLocker<int>::kEquivalenceClass0,
                                          nullptr);
}

bool Acceptor::RpcHandlerBaseOp::CheckConstraintsForPrepareAndAccept(
    int64_t sender_node_id, const ProposalId& proposal_id, int64_t instance_num,
    const InstanceRange& proposer_instance_range, AcceptorState* acceptor_state) {
  // The instance check first: it starts the catch-up a lagging node needs.
  return owner_->CheckInstanceConstraintForPrepareAndAccept(
             sender_node_id, instance_num, proposer_instance_range, acceptor_state, protorpc_) &&
         owner_->CheckReplicaIdentityAndSetAppError(acceptor_state, protorpc_) &&
         owner_->CheckIfPreemptedAndSetAppError(proposal_id, acceptor_state, protorpc_) &&
         owner_->CheckViewMembershipAndSetAppError(sender_node_id, acceptor_state, protorpc_) &&
         owner_->CheckLeaseAndSetAppError(sender_node_id, acceptor_state, protorpc_);
}

void Acceptor::RpcHandlerBaseOp::AdmitAndReadInstance(
    int64_t sender_node_id, const ProposalId& proposal_id, int64_t instance_num,
    const InstanceRange& proposer_instance_range, AcceptorState* acceptor_state,
    std::function<void(bool, InstanceStatePtr)> cb, const std::function<void()>& refused) {
  if (!CheckConstraintsForPrepareAndAccept(sender_node_id, proposal_id, instance_num,
                                           proposer_instance_range, acceptor_state)) {
    if (refused) refused();
    Finish();
    return;
  }
  owner_->MaybeUpdatePromisedProposalAndReadInstance(proposal_id, instance_num,
                                                     OnRunner(std::move(cb)));
}

void Acceptor::RpcHandlerBaseOp::FailBadRequest(const std::string& reason) {
  LOG(WARNING) << "Refusing Paxos request: " << reason;
  protorpc_->SetFailed(reason);
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::acceptor
