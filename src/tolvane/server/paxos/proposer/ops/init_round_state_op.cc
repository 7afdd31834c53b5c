/*
 * Prepares the state from which a proposer starts a round, as a chain of asynchronous steps that
 * all return to one runner. The stored proposal number is looked up, raised if needed and written
 * back; then the local acceptor's range and view give the instance and the nodes to contact, and a
 * resolver turns those into stubs. A retry starts from a copy of the earlier round's state, skips
 * the acceptor and only looks up stubs it still lacks. Each path ends in Finish, after which the
 * state goes to the callback given to the constructor.
 */
#include "tolvane/server/paxos/proposer/ops/init_round_state_op.h"

#include <glog/logging.h>

#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/paxos_clock.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

namespace velantra::tolvane::server_paxos::proposer {

namespace {

// Last resort for a node the resolver gave no endpoint for. Returns null when the view has no
// entry, an empty one or one that does not parse, so callers must cope with a node that has no
// address.
std::shared_ptr<const net::TcpEndpoint> MaybeGetEndpointFromViewRecord(
    const std::shared_ptr<const ViewDescriptor>& view, int64_t node_id) {
  LOG(INFO) << "Trying to get the ip address of node " << node_id << " from "
            << "view record because all other methods of resolution failed.";
  auto it = view->node_endpoints().find(node_id);
  if (it == view->node_endpoints().end() || it->second.empty()) {
    LOG(INFO) << "Cannot resolve node " << node_id << " from view record.";
    return nullptr;
  }
  // The text comes from a chosen view record: parse it strictly.
  std::optional<net::TcpEndpoint> endpoint = net::TcpEndpoint::Parse(it->second);
  if (!endpoint) {
    LOG(WARNING) << "View record holds a malformed endpoint for node " << node_id << ": "
                 << it->second;
    return nullptr;
  }
  LOG(INFO) << "Resolved node " << node_id << " to " << it->second << " using view record.";
  return std::make_shared<const net::TcpEndpoint>(*endpoint);
}

}  // namespace

Proposer::InitRoundStateOp::InitRoundStateOp(std::shared_ptr<const Context> context,
                                             Proposer* owner,
                                             std::shared_ptr<const PaxosValue> paxos_value,
                                             DoneCb done_cb,
                                             std::function<void(RoundPtr)> op_done_cb,
                                             RoundPtr existing_round_state)
    : BaseOp(std::move(context), true), owner_(owner) {
  // The op reads and changes fields of the proposer without a lock, which is sound only if both
  // run on the same runner.
  CHECK(runner_.get() == owner_->cr_.get()) << "cr_.get() == owner_->cr_.get()";
  CHECK(op_done_cb) << "op_done_cb";
  if (existing_round_state) {
    is_retry_ = true;
    // A copy, so that changes made for the retry do not show in the earlier round's object.
    // Instance, range and stubs carry over; the adopted-value mark is cleared because the value is
    // set anew below.
    round_state_ = std::make_shared<PaxosRoundState>(*existing_round_state);
    round_state_->carries_adopted_value = false;
  } else {
    round_state_ = std::make_shared<PaxosRoundState>();
  }
  round_state_->paxos_value = std::move(paxos_value);
  round_state_->done_cb = std::move(done_cb);
  // The callback shares the state object itself, so it sees everything the later steps fill in. It
  // must be registered after round_state_ has been set.
  post_finish_cbs_.push_back(
      [op_done_cb = std::move(op_done_cb), state = round_state_] { op_done_cb(state); });
}

void Proposer::InitRoundStateOp::Trace(const char* text) {
  if (mem_tracer_) mem_tracer_->Print(0, text);
}

void Proposer::InitRoundStateOp::StartImpl() {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()))
      << "Check failed: cr_->IsWorkerThread() ";
  // Taken before the first asynchronous step, so it rests on the last majority acceptance known
  // when the op started.
  round_state_->retry_cutoff_time_ms = GetRetryCutoffTime();
  Trace("Looking up proposal from dshm.");
  // OnOpRunner brings the answer back to the op's runner, which ProposalReadCb checks for.
  owner_->durable_proposal_map_->Lookup(
      owner_->proposal_key_,
      OnOpRunner(this, std::function<void(bool, int64_t)>([this](bool found, int64_t proposal) {
                   ProposalReadCb(found, proposal);
                 })));
}

// Adds a network round trip and a process restart to the time of the last majority acceptance:
// with 10000 for that time and flags of, say, 200 and 3000, the cut-off is 13200. The result is -1
// if no such time is known, for kBecomeMaster, and for an unexpected value type.
int64_t Proposer::InitRoundStateOp::GetRetryCutoffTime() {
  const int64_t t = owner_->last_majority_acceptance_time_ms_;
  if (t < 0) return -1;
  switch (round_state_->paxos_value->header->value_type()) {
    case PaxosValueHeader::kBecomeMaster:
      return -1;
    case PaxosValueHeader::kLeaseRenewal:
    case PaxosValueHeader::kView:
    case PaxosValueHeader::kClientValue:
      return t + FLAGS_tolvane_network_rtt_ms + FLAGS_tolvane_process_restart_time_ms;
    default:
      LOG(ERROR) << "Control should never reach here.";
      return -1;
  }
}

// Picks the round's proposal number. With 5 stored and a preempting number of 7 it takes 8; a
// stored 7 also becomes 8, since an equal number is not enough. Each raise calls for a full round.
// The found flag is ignored: whatever number the lookup delivers is the starting point.
void Proposer::InitRoundStateOp::ProposalReadCb(bool /*found*/, int64_t proposal) {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()))
      << "Check failed: cr_->IsWorkerThread() ";
  Trace("ProposalReadCb");
  int64_t n = proposal;
  std::shared_ptr<RpcResultInterceptor> interceptor =
      owner_->ctx_->rpc_result_interceptor_getter ? owner_->ctx_->rpc_result_interceptor_getter()
                                                  : nullptr;
  const int64_t preempting = interceptor ? interceptor->GetPreemptingProposalLocalNum() : -1;
  if (n <= preempting) {
    n = preempting + 1;
    round_state_->run_full_round = true;
    // Reached only if preemption did not already raise the number, so one round never raises it
    // twice.
    LOG(INFO) << "Using a higher proposal number " << n << " because this node got preempted.";
  } else if (owner_->raise_proposal_next_round_ && !is_retry_) {
    n = n + 1;
    round_state_->run_full_round = true;
    LOG(INFO) << "Using a higher proposal number " << n
              << " because an earlier accept phase gave up.";
  }
  // A fresh round uses up the request even if preemption did the raising; a retry leaves it for
  // the next fresh round.
  if (!is_retry_) owner_->raise_proposal_next_round_ = false;
  // Becoming master takes a full round even when the number is unchanged. A retry may already have
  // this set from the round it copies.
  if (!round_state_->run_full_round) {
    round_state_->run_full_round =
        round_state_->paxos_value->header->value_type() == PaxosValueHeader::kBecomeMaster;
  }
  auto proposal_id = std::make_shared<ProposalId>();
  proposal_id->set_local_num(n);
  proposal_id->set_node_id(owner_->node_id_);
  round_state_->proposal = std::move(proposal_id);
  // An unchanged number is already stored, so the write is skipped.
  if (n == proposal) {
    ReadAcceptorStateForNextRound();
    return;
  }
  Trace("Persisting local proposal.");
  // The round goes on only once the new number is stored. Otherwise a restart could read the old
  // number back and use the same one for a second, different proposal.
  owner_->durable_proposal_map_->Update(
      owner_->proposal_key_, n,
      OnOpRunner(this, std::function<void()>([this] { ReadAcceptorStateForNextRound(); })));
}

void Proposer::InitRoundStateOp::ReadAcceptorStateForNextRound() {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()))
      << "Check failed: cr_->IsWorkerThread() ";
  Trace("ReadAcceptorStateForNextRound");
  if (is_retry_) {
    ResolveMissingForRetry();
    return;
  }
  owner_->ReadAcceptorStateForOp(this, [this](auto range, auto view, auto lease) {
    SetupStateFromAcceptor(std::move(range), std::move(view), std::move(lease));
  });
}

// Collects the nodes whose stub is null, plus the spare if it has an id but no stub. With nothing
// missing, or without a resolver, the op finishes with the stubs it has.
void Proposer::InitRoundStateOp::ResolveMissingForRetry() {
  auto missing = std::make_shared<std::vector<int64_t>>();
  for (const auto& [node_id, stub] : round_state_->node_stubs) {
    if (!stub) missing->push_back(node_id);
  }
  const bool spare_missing = !round_state_->spare_stub && round_state_->spare_node_id > 0;
  if (spare_missing) missing->push_back(round_state_->spare_node_id);
  std::shared_ptr<ResolveManager> resolver = owner_->ctx_->resolve_manager_getter();
  if (missing->empty() || !resolver) {
    Trace("Finishing op because this is a retry.");
    Finish();
    return;
  }
  resolver->Resolve(
      missing,
      OnOpRunner(this,
                 std::function<void(std::shared_ptr<const ResolveManager::ResultMap>)>(
                     [this, spare_missing](std::shared_ptr<const ResolveManager::ResultMap> map) {
                       for (const auto& [node_id, endpoint] : *map) {
                         // A node that still does not resolve keeps its null stub; the view record
                         // is not tried again here.
                         if (!endpoint) continue;
                         if (spare_missing && node_id == round_state_->spare_node_id &&
                             !round_state_->node_stubs.count(node_id)) {
                           round_state_->spare_stub = StubFor(endpoint);
                         } else if (round_state_->node_stubs.count(node_id)) {
                           round_state_->node_stubs[node_id] = StubFor(endpoint);
                         }
                       }
                       Trace("Finishing op because this is a retry.");
                       Finish();
                     })));
}

void Proposer::InitRoundStateOp::SetupStateFromAcceptor(
    std::shared_ptr<const InstanceRange> instance_range, std::shared_ptr<const ViewDescriptor> view,
    std::shared_ptr<const acceptor::Acceptor::LeaseState> /*lease_state*/) {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()))
      << "Check failed: cr_->IsWorkerThread() ";
  Trace("SetupStateFromAcceptor");
  CHECK(instance_range);
  round_state_->instance_range = instance_range;
  const int64_t max_chosen = instance_range->max_chosen_instance();
  // The awaited round holds an instance the acceptor does not yet count as chosen. With a local
  // maximum of 9 and round 10 awaited, the new round takes 11; going by the acceptor alone it
  // would take 10 a second time.
  if (owner_->awaiting_mark_chosen_round_) {
    round_state_->instance = owner_->awaiting_mark_chosen_round_->instance + 1;
    CHECK_GT(round_state_->instance, max_chosen);
  } else if (max_chosen < 0) {
    LOG(INFO) << "No instances found on the local acceptor. Using an instance number of -1.";
    round_state_->instance = -1;
  } else {
    round_state_->instance = max_chosen + 1;
  }
  CHECK(view) << "view";
  round_state_->node_stubs.clear();
  auto list =
      std::make_shared<std::vector<int64_t>>(view->node_ids().begin(), view->node_ids().end());
  // The spare is resolved in the same request as the members; ResolveDoneCb relies on finding it
  // in the answer.
  if (view->has_spare_node_id()) list->push_back(view->spare_node_id());
  Trace("Resolving nodes in view.");
  owner_->ctx_->resolve_manager_getter()->Resolve(
      list,
      OnOpRunner(this, std::function<void(std::shared_ptr<const ResolveManager::ResultMap>)>(
                           [this, view](std::shared_ptr<const ResolveManager::ResultMap> map) {
                             ResolveDoneCb(view, std::move(map));
                           })));
}

std::shared_ptr<stub::StubInterface> Proposer::InitRoundStateOp::StubFor(
    std::shared_ptr<const net::TcpEndpoint> endpoint) {
  return owner_->ctx_->stub_cache_getter()->FetchStub(std::move(endpoint), -1);
}

void Proposer::InitRoundStateOp::ResolveDoneCb(
    std::shared_ptr<const ViewDescriptor> view,
    std::shared_ptr<const ResolveManager::ResultMap> resolve_map) {
  CHECK(runner_->IsWorkerThread(thread::ThreadId::Self()))
      << "Check failed: cr_->IsWorkerThread() ";
  Trace("ResolveDoneCb");
  // Copied because the result is const and the spare's entry is removed below.
  ResolveManager::ResultMap map = *resolve_map;
  if (view->has_spare_node_id()) {
    const int64_t spare = view->spare_node_id();
    auto it = map.find(spare);
    // The resolver has to return an entry for the spare even when it found no address; a null
    // endpoint is fine, a missing key aborts the process.
    CHECK(it != map.end()) << "resolve_map has no entry for the spare";
    std::shared_ptr<const net::TcpEndpoint> endpoint = it->second;
    if (!endpoint) endpoint = MaybeGetEndpointFromViewRecord(view, spare);
    // Recorded even without an endpoint, so that a retry knows which node to resolve again.
    round_state_->spare_node_id = spare;
    if (endpoint) round_state_->spare_stub = StubFor(endpoint);
    // Taken out so that the loop below does not add the spare to the members' stubs.
    map.erase(it);
  }
  for (const auto& [node_id, resolved] : map) {
    std::shared_ptr<const net::TcpEndpoint> endpoint = resolved;
    if (!endpoint) endpoint = MaybeGetEndpointFromViewRecord(view, node_id);
    // An unreachable node keeps an entry with a null stub, which is how ResolveMissingForRetry
    // finds it later.
    round_state_->node_stubs[node_id] = endpoint ? StubFor(endpoint) : nullptr;
  }
  Finish();
}

}  // namespace velantra::tolvane::server_paxos::proposer
