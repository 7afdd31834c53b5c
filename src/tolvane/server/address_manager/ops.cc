/*
 * Runs changes to the address manager's state one at a time and settles which endpoint a changed
 * peer is reached at. An update operation queues for the owner's exclusive lock, registers the
 * release, then hands the work to an owner method together with a callback that ends the
 * operation. The nano operation takes no lock itself: it probes the old and new endpoints, counts
 * the answers and commits the endpoint it picks for a node through the owner. Probe answers are
 * brought back to the runner, so its counters and sets need no mutex.
 */
#include "tolvane/server/address_manager/ops.h"

#include <glog/logging.h>

#include <utility>

namespace velantra::tolvane::server {

using Locker = thread::IDSetLocker<int64_t>;

AddressManager::LocalStateUpdaterBaseOp::LocalStateUpdaterBaseOp(
    std::shared_ptr<const Context> context, AddressManager* owner)
    : BaseOp(std::move(context)), owner_(owner) {
  CHECK(owner_);
}

// Callbacks hold a raw `this`: muting stops later ones, and the wait lets a running one end before
// the base fields go.
AddressManager::LocalStateUpdaterBaseOp::~LocalStateUpdaterBaseOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

void AddressManager::LocalStateUpdaterBaseOp::StartImpl() {
  CHECK(runner().get() == owner_->cr_.get()) << "cr_.get() == owner_->cr_.get()";
  VLOG(2) << GetOpName() << " node_id " << owner_->controller_->node_id()
          << ": Acquiring exclusive lock.";
  std::function<void()> granted = [this] {
    VLOG(2) << GetOpName() << ": Acquired exclusive lock. Starting work.";
    // Registered before StartWork, so the lock is released even when the work finishes at once.
    // The callback keeps its own copy of the locker pointer and does not reach it through this
    // operation.
    post_finish_cbs_.push_back([locker = owner_->update_op_locker_] {
      locker->Release({kLockId}, Locker::kEquivalenceClass0);
    });
    StartWork();
  };
  muter()->Wrap(&granted);
  owner_->update_op_locker_->Acquire({}, {kLockId}, std::move(granted), false,
                                     Locker::kEquivalenceClass0, nullptr);
}

// The owner must run this callback on failure paths too: until then the operation is unfinished
// and keeps the update lock, so later updates wait.
std::function<void()> AddressManager::LocalStateUpdaterBaseOp::FinishCb() {
  std::function<void()> finish = [this] { Finish(); };
  muter()->Wrap(&finish);
  return finish;
}

AddressManager::HandleClusterConfigChangeOp::HandleClusterConfigChangeOp(
    std::shared_ptr<const Context> context, AddressManager* owner,
    std::shared_ptr<const configs::ClusterConfig> cluster_config)
    : LocalStateUpdaterBaseOp(std::move(context), owner),
      cluster_config_(std::move(cluster_config)) {}

AddressManager::HandleClusterConfigChangeOp::~HandleClusterConfigChangeOp() = default;

void AddressManager::HandleClusterConfigChangeOp::StartWork() {
  CHECK(cluster_config_);
  owner_->HandleClusterConfigChange(cluster_config_, FinishCb());
}

AddressManager::ProbeForMasterOp::~ProbeForMasterOp() = default;

void AddressManager::ProbeForMasterOp::StartWork() { owner_->ProbeForMaster(FinishCb()); }

AddressManager::FetchInfoFromAnotherNodeOp::FetchInfoFromAnotherNodeOp(
    std::shared_ptr<const Context> context, AddressManager* owner,
    net::TcpEndpoint::PtrConst endpoint)
    : LocalStateUpdaterBaseOp(std::move(context), owner), endpoint_(std::move(endpoint)) {}

AddressManager::FetchInfoFromAnotherNodeOp::~FetchInfoFromAnotherNodeOp() = default;

// The endpoint is stored in the operation because the lock may be granted well after construction.
void AddressManager::FetchInfoFromAnotherNodeOp::StartWork() {
  owner_->FetchFromAnotherNode(endpoint_, FinishCb());
}

// Derives from BaseOp directly: waiting for the update lock here would never end, as the parent
// keeps it until this child is done.
AddressManager::HandlePeerAddressChangeNanoOp::HandlePeerAddressChangeNanoOp(
    std::shared_ptr<const Context> context, AddressManager* owner, PeerChanges changes)
    : BaseOp(std::move(context)), owner_(owner), pending_changes_(std::move(changes)) {
  CHECK(owner_);
}

AddressManager::HandlePeerAddressChangeNanoOp::~HandlePeerAddressChangeNanoOp() {
  muter()->MuteCallbacks();
  muter()->WaitForCompletion(__FILE__, __LINE__);
}

void AddressManager::HandlePeerAddressChangeNanoOp::StartImpl() {
  // The parent holds the update lock for the whole probe.
  CHECK(!owner_->update_op_locker_->TryAcquire({}, {kLockId}, Locker::kEquivalenceClass0));
  // Without changes no answer would ever arrive to finish the operation, so it finishes here,
  // without error.
  if (pending_changes_.empty()) {
    Finish();
    return;
  }
  // Copied: answers may settle entries while probes are still being sent.
  const PeerChanges changes = pending_changes_;
  // The pair is the old and the new endpoint. The old one may be null and is then not probed; the
  // new one must be set. Three peers, one of them without an old endpoint, give 5 probes.
  for (const auto& [id, endpoints] : changes) {
    if (endpoints.first) SendProbeRpc(id, endpoints.first, false);
    SendProbeRpc(id, endpoints.second, true);
  }
}

void AddressManager::HandlePeerAddressChangeNanoOp::SendProbeRpc(
    int64_t node_id, net::TcpEndpoint::PtrConst endpoint, bool is_new) {
  VLOG(0) << "Probing endpoint " << endpoint->ToString() << " for node id " << node_id;
  auto arg = std::make_shared<ProbeArg>();
  arg->set_cluster_id(owner_->controller_->cluster_id());
  AddressManagerStub::DoneCb<ProbeResult> done =
      [this, node_id, endpoint, is_new](ErrorProto::Type error, std::shared_ptr<std::string> detail,
                                        std::shared_ptr<ProbeResult> result) {
        ProbeDoneCb(node_id, endpoint, is_new, error, std::move(detail), std::move(result));
      };
  // Muting is the inner wrapper: an answer first moves to the runner, and the muter decides there
  // whether `this` may still be used.
  muter()->Wrap(&done);
  runner()->Wrap(&done, false, false, true);
  ++num_pending_rpc_responses_;
  owner_->stub_cache_->FetchStub(endpoint, -1)->Probe(std::move(arg), std::move(done));
}

// `endpoint` is taken by value because the erase destroys the map entry it may come from. A caller
// that gets true returns at once, since the operation has finished.
bool AddressManager::HandlePeerAddressChangeNanoOp::Settle(int64_t node_id,
                                                            net::TcpEndpoint::PtrConst endpoint) {
  pending_changes_.erase(node_id);
  owner_->UpdateIpAddressInEndpointProto(node_id, std::move(endpoint));
  if (!pending_changes_.empty()) return false;
  finished_ = true;
  Finish();
  return true;
}

// Say node 7 moves from A to B. If B confirms, B is committed at once. If A confirms first, 7
// waits in old_confirmed_ until B answers, and A is committed only if B fails. If B fails first, 7
// goes into new_failed_ and a later confirmation from A commits A.
void AddressManager::HandlePeerAddressChangeNanoOp::ProbeDoneCb(
    int64_t node_id, net::TcpEndpoint::PtrConst endpoint, bool is_new, ErrorProto::Type error,
    std::shared_ptr<std::string> /*detail*/, std::shared_ptr<ProbeResult> result) {
  // Every answer counts, also one for a change already settled (a peer
  // answering at both endpoints), or the count never reaches 0.
  if (num_pending_rpc_responses_ > 0) --num_pending_rpc_responses_;
  if (finished_) return;
  // A different node answering at the endpoint counts as a failure, even though the RPC itself
  // succeeded.
  const bool confirmed = error == ErrorProto::kNoError && result && result->node_id() == node_id;
  const auto change = pending_changes_.find(node_id);
  if (change != pending_changes_.end()) {
    // An answer at the old endpoint does not prove that endpoint is the
    // one in use: the gRPC stub reaches a peer by its address alone, so a
    // peer whose port changed answers there too. The configuration's new
    // endpoint wins when it answers; the old one is kept only when the
    // new one failed.
    if (is_new && confirmed) {
      if (Settle(node_id, endpoint)) return;
    } else if (is_new) {
      new_failed_.insert(node_id);
      if (old_confirmed_.contains(node_id) && Settle(node_id, change->second.first)) return;
    } else if (confirmed) {
      if (new_failed_.contains(node_id)) {
        if (Settle(node_id, endpoint)) return;
      } else {
        old_confirmed_.insert(node_id);
      }
    }
  }
  if (num_pending_rpc_responses_ > 0) return;
  for (const auto& [node, endpoints] : pending_changes_) {
    LOG(INFO) << "Old and new endpoints "
              << (endpoints.first ? endpoints.first->ToString() : "(none)") << " and "
              << endpoints.second->ToString() << " encountered "
              << " errors for node " << node;
  }
  // Changes settled earlier stay committed; the error says that at least one other change was left
  // unresolved.
  error_ = kUnresolvedError;
  finished_ = true;
  Finish();
}

}  // namespace velantra::tolvane::server
