/*
 * Keeps a Paxos view healthy by running a repair pass again and again, and applies requested
 * changes to the view's settings. Each pass or request is an op on the manager's own runner: it
 * queues on one shared lock id, reads the acceptor's range, view and lease, and only then does its
 * own work in StartWork. Changes leave through SubmitViewRecord to the proposer, and the lock is
 * released when the op finishes. KickoffViewHealthAlarm starts the cycle, and each finished pass
 * schedules the next. Fields without a lock belong to the runner thread; only the operational
 * verdict is shared with other threads.
 */
#include "tolvane/server/paxos/view_health_manager.h"

#include <glog/logging.h>

#include <chrono>

#include "open_util/base/monotonic_time.h"
#include "open_util/thread/thread_id.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/proposer/proposer.h"
#include "tolvane/server/paxos/rpc_result_interceptor.h"

// Read anew in each pass, so a changed value applies from the next pass on. It matters when the
// target is 1: a view of three nodes shrinks only if this is set.
DEFINE_bool(tolvane_force_allow_degradation_to_zero_fault_tolerance, false,
            "Used to allow tolvane view changes from higher tolerance to zero fault "
            "tolerance(RF1). Recommended for special cases only.");

namespace velantra::tolvane::server_paxos {

using Locker = thread::IDSetLocker<int64_t>;

// Sets up the runner first, because the locker and the op context are both built on it. No op
// starts here; work begins with KickoffViewHealthAlarm or a request.
ViewHealthManager::ViewHealthManager(std::shared_ptr<const ComponentContext> component_context)
    : component_context_(std::move(component_context)) {
  node_id_ = component_context_->params_getter()->node_id;
  std::shared_ptr<thread::EventDriver> ed = component_context_->ed_getter();
  CHECK(ed);
  component_ = ed->CreateComponent(1, false, std::string(), false);
  encapsulated_component_ = thread::EventDriver::EncapsulateComponent(ed, component_, true);
  acceptor_state_locker_ = std::make_shared<Locker>(
      encapsulated_component_, 10, [] { return ApproxMonotonicTime::NowUsecs(); });
  // The callback captures a bare this, so it is wrapped in the muter before anything can post it.
  // Wrapping happens in place, and later posts use the wrapped form.
  view_health_alarm_cb_ = [this] { ViewHealthAlarm(); };
  callback_muter_.Wrap(&view_health_alarm_cb_);
  auto op_ctx = std::make_shared<misc::BaseOp::Context>();
  op_ctx->runner = encapsulated_component_;
  // Ops register in this set while they are active, which is how the destructor finds those still
  // unfinished.
  op_ctx->active_op_set_mutator = active_ops_.FetchMutator();
  op_ctx->mem_tracer_component = "PaxosViewHealthManager";
  op_context_ = std::move(op_ctx);
}

// The order matters. Muting stops callbacks from starting new ops, waiting lets a callback that is
// already running leave the object, and only then can the remaining ops be destroyed without
// another one being added.
ViewHealthManager::~ViewHealthManager() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_ops_.DestroyOps();
}

// Guards the fields that have no lock, such as alarm_scheduled_ and the pending values. Public
// methods that touch them re-post themselves when this returns false.
bool ViewHealthManager::OnRunner() const {
  return encapsulated_component_->IsWorkerThread(thread::ThreadId::Self());
}

// Every function posted here is wrapped first, so callers may capture a bare this: after muting,
// the function no longer reaches a destroyed manager. A delay of 0 or less means as soon as
// possible.
void ViewHealthManager::PostToRunner(std::function<void()> fn, int delay_ms) {
  callback_muter_.Wrap(&fn);
  if (delay_ms > 0) {
    component_->Add(std::move(fn), delay_ms);
  } else {
    encapsulated_component_->Add(std::move(fn));
  }
}

// May be called from any thread and more than once. Off the runner it posts itself and returns
// before anything has happened.
void ViewHealthManager::KickoffViewHealthAlarm() {
  if (!OnRunner()) {
    PostToRunner([this] { KickoffViewHealthAlarm(); });
    return;
  }
  // Each pass re-posts itself, so a second chain would never die out and would double the number
  // of passes.
  if (alarm_scheduled_) {
    LOG(INFO) << "Not scheduling another alarm as one is already active.";
    return;
  }
  alarm_scheduled_ = true;
  // Changes asked for while this node was not master.
  if (pending_supports_grpc_) {
    // Cleared before the op starts, because the op sets it again if it finds that this node holds
    // no lease.
    pending_supports_grpc_ = false;
    std::make_shared<SupportsGrpcViewSetterOp>(op_context_, this)->Start(nullptr);
  }
  // -1 means that nothing is waiting. Sizes below 1 are rejected by the op before it parks a
  // value, so any parked size passes this test.
  if (pending_target_view_size_ >= 1) {
    TargetViewSetterOp::CreatePtr(op_context_, this, pending_target_view_size_)->Start(nullptr);
    pending_target_view_size_ = -1;
  }
  // The first pass runs without delay; the interval applies only between passes.
  view_health_alarm_cb_();
}

// Starts one pass and arranges the next from its completion. Passes therefore do not overlap
// however long a submit or a fetch takes, and the interval counts from the end of a pass, not from
// its start.
void ViewHealthManager::ViewHealthAlarm() {
  auto op = std::make_shared<ViewHealthOp>(op_context_, this);
  std::function<void()> done = [this] {
    PostToRunner(view_health_alarm_cb_, static_cast<int>(FLAGS_tolvane_process_restart_time_ms));
  };
  // The completion captures this as well, so it needs its own wrapping in addition to that of the
  // callback it posts.
  callback_muter_.Wrap(&done);
  op->Start(std::move(done));
}

// Turns a new configuration into up to two view changes. It can be called for every notification,
// since both requests are dropped when the view already matches.
void ViewHealthManager::NotifyClusterConfigChange(
    std::shared_ptr<const configs::ClusterConfigProto> config, bool cluster_upgrade_in_progress) {
  if (!OnRunner()) {
    // The lambda owns a reference to the configuration, which keeps it alive until the runner gets
    // to it.
    PostToRunner([this, config = std::move(config), cluster_upgrade_in_progress] {
      NotifyClusterConfigChange(config, cluster_upgrade_in_progress);
    });
    return;
  }
  if (!config) {
    LOG(WARNING) << "Do nothing as cluster config is nil.";
    return;
  }
  std::shared_ptr<acceptor::Acceptor> acceptor = component_context_->acceptor_getter();
  CHECK(acceptor) << "acceptor";
  // The flags wait until an upgrade is over, and nothing is submitted if the acceptor already
  // reports both.
  if (!cluster_upgrade_in_progress &&
      !(acceptor->supports_grpc() && acceptor->paxos_supports_grpc())) {
    LOG(INFO) << "Updating view to set supports_grpc for paxos ";
    std::make_shared<SupportsGrpcViewSetterOp>(op_context_, this)->Start(nullptr);
  }
  // With 2f + 1 nodes a majority survives f failures: factor 1 gives a target of 3, factor 2 gives
  // 5, and factor 0 gives a single node.
  const int32_t target = 2 * config->metadata_fault_tolerance_factor() + 1;
  TargetViewSetterOp::CreatePtr(op_context_, this, target)->Start(nullptr);
}

// Does not validate the size. The op ignores anything below 1 and also a size equal to the current
// one.
void ViewHealthManager::SetTargetViewSize(int target_view_size) {
  if (!OnRunner()) {
    PostToRunner([this, target_view_size] { SetTargetViewSize(target_view_size); });
    return;
  }
  TargetViewSetterOp::CreatePtr(op_context_, this, target_view_size)->Start(nullptr);
}

// Touches no field that belongs to the runner, so it needs no thread check of its own. The
// caller's callback runs when the op has finished.
void ViewHealthManager::ReassertView(std::function<void()> done) {
  std::make_shared<ReassertViewOp>(op_context_, this)->Start(std::move(done));
}

// Returns the verdict of the latest pass, which can be as old as the interval between passes plus
// the running time of a pass.
bool ViewHealthManager::IsViewOperational() {
  thread::ScopedSpinLocker l(&view_state_lock_);
  return view_operational_;
}

// Waits as long as the alarm does between passes. The function must not refer to the op that asks
// for the retry, as that op has finished by the time it runs.
void ViewHealthManager::RetrySetterLater(std::function<void()> start_again) {
  PostToRunner(std::move(start_again), static_cast<int>(FLAGS_tolvane_process_restart_time_ms));
}

// ---------------------------------------------------------------------------
// The common base of the manager's ops.

ViewHealthManager::ViewHealthBaseOp::ViewHealthBaseOp(std::shared_ptr<const Context> context,
                                                      ViewHealthManager* owner)
    : BaseOp(std::move(context), true), owner_(owner) {
  // Ops write the owner's pending fields without a lock, which is only correct if they run on the
  // manager's runner. A context with a different runner is therefore fatal.
  CHECK(runner_.get() == owner_->encapsulated_component_.get())
      << "cr_.get() == owner_->encapsulated_component_.get()";
}

void ViewHealthManager::ViewHealthBaseOp::Trace(const std::string& msg) {
  if (mem_tracer_) mem_tracer_->Print(0, msg);
}

// Common entry of all ops. From here control passes through LockGranted and AcceptorStateRead to
// the StartWork of the concrete op.
void ViewHealthManager::ViewHealthBaseOp::StartImpl() {
  std::function<void()> granted = OnOp(std::function<void()>([this] { LockGranted(); }));
  // Held from the grant until the op finishes, whatever path finishes it.
  post_finish_cbs_.push_back(
      [locker = owner_->acceptor_state_locker_, id = owner_->acceptor_state_lock_id_] {
        // The lambda holds the locker and the id itself, so the release does not depend on the
        // owner pointer.
        locker->Release(id, Locker::kEquivalenceClass0);
      });
  // All ops ask for the same id, so a view change is built and submitted while no other op of this
  // manager is working from the same view.
  owner_->acceptor_state_locker_->Acquire(std::vector<int64_t>{},
                                          std::vector<int64_t>{owner_->acceptor_state_lock_id_},
                                          std::move(granted), false, Locker::kEquivalenceClass0,
                                          std::function<void()>());
}

// The state is read only after the grant. Reading it earlier could yield a view that the previous
// lock holder is about to replace, and the proposal would undo that change.
void ViewHealthManager::ViewHealthBaseOp::LockGranted() {
  Trace("Acquired lock on acceptor state.");
  std::shared_ptr<acceptor::Acceptor> acceptor = owner_->component_context_->acceptor_getter();
  CHECK(acceptor) << "acceptor";
  acceptor->GetAcceptorState(OnOp(acceptor::Acceptor::AcceptorStateCb(
      [this](auto range, auto view, auto lease) { AcceptorStateRead(range, view, lease); })));
}

void ViewHealthManager::ViewHealthBaseOp::AcceptorStateRead(
    std::shared_ptr<const InstanceRange> range, std::shared_ptr<const ViewDescriptor> view,
    std::shared_ptr<const acceptor::Acceptor::LeaseState> lease) {
  Trace("Finished reading acceptor state.");
  CHECK(view) << "view";
  view_ = std::move(view);
  // Without a range no instance is known to be chosen, and -1 stands for that in the catch-up
  // check of the spare.
  max_chosen_instance_ = range ? range->max_chosen_instance() : -1;
  lease_state_ = std::move(lease);
  // From here the concrete op is responsible for reaching Finish() on each path; a path that
  // misses it would keep the lock and stall all later ops.
  StartWork();
}

// Judges the lease as it was read together with the view. It can still run out before the record
// is chosen, which is why the setters also handle a failed submit. A missing lease counts as not
// held.
bool ViewHealthManager::ViewHealthBaseOp::HoldsLease() const {
  // The acceptor stamps its leases with the steady clock.
  return lease_state_ && lease_state_->lessee_node_id == owner_->node_id_ &&
         lease_state_->expiry_time >= std::chrono::steady_clock::now();
}

// The single way out for view changes, so the structural rules of a view are checked here for
// every op.
void ViewHealthManager::ViewHealthBaseOp::SubmitViewRecord(
    std::shared_ptr<const ViewDescriptor> proposed_view, SubmitDoneCb done) {
  Trace("SubmitViewRecord");
  // A view without members could never form a quorum again to repair itself.
  CHECK(proposed_view->node_ids_size() >= 1) << "proposed_view->node_ids_size() >= 1";
  // A node is either a member or the spare: {1, 2, 3} with spare 3 stops the process, while {1, 2}
  // with spare 3 is accepted.
  CHECK(!proposed_view->has_spare_node_id() ||
        !PaxosUtils::BelongsToView(proposed_view->spare_node_id(), proposed_view))
      << "!PaxosUtils::BelongsToView(proposed_view->spare_node_id(), proposed_view)";
  LOG(INFO) << "Submitting a record to change the view to: "
            << PaxosUtils::ViewInfoToStr(*proposed_view);
  std::shared_ptr<proposer::Proposer> proposer = owner_->component_context_->proposer_getter();
  CHECK(proposer) << "proposer";
  proposer->SubmitViewRecord(std::move(proposed_view), std::move(done));
}

// ---------------------------------------------------------------------------
// The small ops.

void ViewHealthManager::ViewHealthOp::StartWork() {
  Trace("StartWork");
  node_in_view_to_ack_ = -1;
  std::shared_ptr<const PaxosControllerParams> params = owner_->component_context_->params_getter();
  CHECK(params->fetch_cluster_config_locked_cb)
      << "owner_->component_context_->params_getter()-> fetch_cluster_config_locked_cb ";
  // The configuration is fetched anew for each pass, so removal marks and placement changes are
  // seen by the next pass without any notification.
  params->fetch_cluster_config_locked_cb(
      OnOp(std::function<void(std::shared_ptr<configs::ClusterConfigProto>)>(
          [this](std::shared_ptr<configs::ClusterConfigProto> config) {
            FetchClusterConfigDoneCb(std::move(config));
          })));
}

// Splits the pass in two: the analysis looks only at configuration and view, and the decision that
// follows adds what is known about the nodes' health.
void ViewHealthManager::ViewHealthOp::FetchClusterConfigDoneCb(
    std::shared_ptr<configs::ClusterConfigProto> config) {
  Trace("FetchClusterConfigDoneCb");
  CHECK(view_) << "view_";
  // Without a configuration the pass still sizes and repairs the view.
  view_health::ConfigAnalysis analysis = view_health::AnalyzeClusterConfig(config.get(), *view_);
  if (analysis.duplicate_node_id >= 0) {
    // Nothing is decided on a configuration that places one node twice.
    SetViewOperational(false);
    Finish();
    return;
  }
  // These nodes are marked for removal but are not to leave the cluster, so they can be
  // acknowledged while still in the view and whatever the pass decides.
  if (!analysis.nodes_to_ack_now.empty()) AckNodesForRemoval(analysis.nodes_to_ack_now);
  node_in_view_to_ack_ = analysis.node_in_view_to_ack;
  ManageViewHealth(analysis);
}

// Supplies live health answers to the decision function, then carries out what it returns. The
// function itself has no side effects, so everything that reaches the outside happens below the
// call.
void ViewHealthManager::ViewHealthOp::ManageViewHealth(
    const view_health::ConfigAnalysis& analysis) {
  std::shared_ptr<RpcResultInterceptor> interceptor =
      owner_->component_context_->rpc_result_interceptor_getter();
  CHECK(interceptor) << "interceptor";
  view_health::NodeState state;
  // The lambdas refer to the local interceptor, which is sound because the decision is made before
  // this method returns and nothing keeps them.
  state.is_healthy = [&interceptor](int64_t id) { return interceptor->IsNodeHealthy(id); };
  state.is_operational = [&interceptor](int64_t id) { return interceptor->IsNodeOperational(id); };
  state.is_awaiting_readdition = [&interceptor](int64_t id) {
    return interceptor->IsNodeAwaitingReaddition(id);
  };
  state.is_spare_caught_up = [&interceptor](int64_t id, int64_t max_chosen) {
    return interceptor->IsSpareNodeCaughtUp(id, max_chosen);
  };
  view_health::PassInputs in;
  in.view = view_;
  in.max_chosen_instance = max_chosen_instance_;
  in.local_node_id = owner_->node_id_;
  in.allow_zero_fault_tolerance = FLAGS_tolvane_force_allow_degradation_to_zero_fault_tolerance;
  // Yields at most one change to the view per pass. A longer repair is spread over several: fetch
  // a spare, wait until it has caught up, then swap it in.
  view_health::Decision decision = view_health::ManageViewHealth(in, analysis, state);

  // Written once per pass, so a reader never sees a verdict halfway.
  SetViewOperational(decision.view_operational);
  if (!decision.acks.empty()) AckNodesForRemoval(decision.acks);
  // kNone ends the op here. The other two actions leave it open, still holding the lock, until
  // their callback calls Finish().
  switch (decision.action) {
    case view_health::Decision::Action::kNone:
      Finish();
      return;
    case view_health::Decision::Action::kSubmit:
      SubmitViewRecord(decision.proposed_view,
                       OnOp(SubmitDoneCb([this](bool success, int64_t instance) {
                         ViewRecordSubmitDoneCb(success, instance);
                       })));
      return;
    case view_health::Decision::Action::kFetchSpare: {
      std::shared_ptr<const PaxosControllerParams> params =
          owner_->component_context_->params_getter();
      CHECK(params->fetch_new_node_for_view_cb) << "fetch_new_node_for_view_cb";
      // The sets are copied into the callback's own type with shared ownership, since decision is
      // gone once this method returns.
      auto excluded = std::make_shared<PaxosControllerParams::NodeIdSet>(decision.excluded->begin(),
                                                                         decision.excluded->end());
      auto avoided = std::make_shared<PaxosControllerParams::NodeIdSet>(decision.avoided->begin(),
                                                                        decision.avoided->end());
      Trace("Fetching spare node from tolvane.");
      params->fetch_new_node_for_view_cb(
          std::move(excluded), std::move(avoided),
          OnOp(std::function<void(int64_t, std::shared_ptr<const net::TcpEndpoint>)>(
              [this](int64_t node, std::shared_ptr<const net::TcpEndpoint> endpt) {
                GetSpareNodeFromTolvaneDoneCb(node, std::move(endpt));
              })));
      return;
    }
  }
}

// Sends the whole list in a single call. Both callers skip an empty list, so the callback is not
// invoked for nothing.
void ViewHealthManager::ViewHealthOp::AckNodesForRemoval(const std::vector<int64_t>& node_ids) {
  std::shared_ptr<const PaxosControllerParams> params = owner_->component_context_->params_getter();
  CHECK(params->ack_nodes_for_removal_cb) << "ack_nodes_for_removal_cb";
  for (int64_t id : node_ids) {
    LOG(INFO) << "Acking for node removal from tolvane for node id " << id;
  }
  params->ack_nodes_for_removal_cb(std::make_shared<const std::vector<int64_t>>(node_ids));
}

// Second half of a kFetchSpare pass: the node found is recorded as spare only and gets no seat
// yet.
void ViewHealthManager::ViewHealthOp::GetSpareNodeFromTolvaneDoneCb(
    int64_t node, std::shared_ptr<const net::TcpEndpoint> endpt) {
  // Only a negative id means that no node was found; 0 is valid. The view stays as it is, and the
  // next pass decides afresh whether to ask again.
  if (node < 0) {
    LOG(INFO) << "Could not get a new node from tolvane when the view is not fully formed or some "
                 "nodes are unhealthy or a node in view is marked for removal.";
    Finish();
    return;
  }
  LOG(INFO) << "Got node " << node << " for adding to the view as spare.";
  // The two -1 arguments mean that nobody leaves and nobody joins. View {1, 2, 3} with node 4
  // becomes {1, 2, 3} with spare 4, and a later pass seats node 4 once it has caught up.
  std::shared_ptr<ViewDescriptor> proposed =
      view_health::BuildProposedView(view_, -1, -1, node, endpt);
  // Confirms that naming a spare has not changed the number of members.
  CHECK(proposed->node_ids_size() == view_->node_ids_size())
      << "proposed_view->node_ids_size() == view_->node_ids_size()";
  SubmitViewRecord(std::move(proposed), OnOp(SubmitDoneCb([this](bool success, int64_t instance) {
                     ViewRecordSubmitDoneCb(success, instance);
                   })));
}

void ViewHealthManager::ViewHealthOp::ViewRecordSubmitDoneCb(bool success, int64_t) {
  // A health pass has no retry: a record that was not chosen stops the process, whereas the setter
  // ops below try again later.
  CHECK(success);
  Finish();
}

// Takes the same lock as IsViewOperational, because readers may be on other threads.
void ViewHealthManager::ViewHealthOp::SetViewOperational(bool operational) {
  thread::ScopedSpinLocker l(&owner_->view_state_lock_);
  owner_->view_operational_ = operational;
}

void ViewHealthManager::ReassertViewOp::StartWork() {
  Trace("StartWork");
  CHECK(view_) << "view_";
  LOG(INFO) << "Re-asserting view " << PaxosUtils::ViewInfoToStr(*view_);
  // Submits the very view that was read, without a copy, as nothing in it changes. Having read it
  // under the lock, the op cannot bring back a view that another op has just replaced.
  SubmitViewRecord(view_, OnOp(SubmitDoneCb([this](bool success, int64_t) {
                     CHECK(success) << "success ";
                     Finish();
                   })));
}

// Changes only the target number, not the members. Going from 3 to 5 leaves {1, 2, 3} in place,
// and later health passes add the missing nodes one at a time.
void ViewHealthManager::TargetViewSetterOp::StartWork() {
  Trace("StartWork");
  CHECK(view_) << "view_";
  const int32_t n = target_view_size_;
  const int64_t t = view_->target_view_size();
  // Tested before the lease, so that an invalid size is never parked as a pending value.
  if (n < 1) {
    LOG(WARNING) << "Ignoring request as target_view_size provided: " << n << " is invalid";
    Finish();
    return;
  }
  if (n == t) {
    LOG(INFO) << "Do nothing. Target view size provided: " << n
              << " is equal to current target view size: " << t;
    Finish();
    return;
  }
  if (!HoldsLease()) {
    // A non-master's record would only preempt the master's rounds; the
    // size is applied once this node becomes master.
    LOG(INFO) << "Not changing the view target size to " << n
              << " as this node does not hold the mastership lease.";
    // Only one size is remembered; a later request made without the lease replaces an earlier one.
    owner_->pending_target_view_size_ = n;
    Finish();
    return;
  }
  LOG(INFO) << "Changing the current view target size from: " << t
            << " to given target size: " << n;
  // The view that was read is const and may be shared, so the change goes into a copy.
  auto proposed = std::make_shared<ViewDescriptor>(*view_);
  proposed->set_target_view_size(n);
  LOG(INFO) << "Submitting current view with modified target view size "
            << PaxosUtils::ViewInfoToStr(*proposed);
  SubmitViewRecord(proposed, OnOp(SubmitDoneCb([this, n](bool success, int64_t) {
                     if (!success) {
                       LOG(WARNING) << "View record with target view size " << n
                                    << " was not chosen; retrying.";
                       // The retry keeps the manager and the number but not this op, which
                       // finishes right below. It starts a new op that reads view and lease again,
                       // so if mastership was lost in the meantime the size is parked instead of
                       // submitted.
                       ViewHealthManager* owner = owner_;
                       owner->RetrySetterLater([owner, n] { owner->SetTargetViewSize(n); });
                     }
                     Finish();
                   })));
}

// Submits even if both flags are already set in the view; NotifyClusterConfigChange does that
// comparison before it starts the op.
void ViewHealthManager::SupportsGrpcViewSetterOp::StartWork() {
  Trace("StartWork");
  CHECK(view_) << "view_";
  if (!HoldsLease()) {
    LOG(INFO) << "Not setting supports_grpc in the view as this node does not hold the "
                 "mastership lease.";
    owner_->pending_supports_grpc_ = true;
    Finish();
    return;
  }
  LOG(INFO) << "Changing the current view supports_grpc from: " << view_->supports_grpc()
            << " to true  and paxos_supports_grpc : " << view_->paxos_supports_grpc()
            << " to true";
  auto proposed = std::make_shared<ViewDescriptor>(*view_);
  // Both flags go into one record, so no view is chosen in which this op has set just one of them.
  proposed->set_supports_grpc(true);
  proposed->set_paxos_supports_grpc(true);
  LOG(INFO) << "Submitting current view with supports_grpc = true and paxos_supports_grpc = true "
            << PaxosUtils::ViewInfoToStr(*proposed);
  SubmitViewRecord(proposed, OnOp(SubmitDoneCb([this](bool success, int64_t) {
                     if (!success) {
                       LOG(WARNING) << "View record setting supports_grpc was not chosen; "
                                       "retrying.";
                       ViewHealthManager* owner = owner_;
                       owner->RetrySetterLater([owner] {
                         // Creates the new op directly, which is allowed because RetrySetterLater
                         // runs this on the runner. The new op fetches the view again, so
                         // membership changes made during the wait are kept.
                         std::make_shared<SupportsGrpcViewSetterOp>(owner->op_context_, owner)
                             ->Start(nullptr);
                       });
                     }
                     // Reached after success and failure alike, so the lock is free while a retry
                     // is waiting.
                     Finish();
                   })));
}

}  // namespace velantra::tolvane::server_paxos
