// Keeps the replica's view at its target size and its gRPC bits set. Every
// change is a view record submitted through the proposer; the manager's ops
// run one at a time, each on a fresh snapshot of the chosen view.
#pragma once

#include <gflags/gflags.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "configs/cluster_config.pb.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/id_set_locker.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/server/paxos/acceptor/acceptor.h"
#include "tolvane/server/paxos/base/paxos.pb.h"
#include "tolvane/server/paxos/component_context.h"
#include "tolvane/server/paxos/view_health_decisions.h"

DECLARE_bool(tolvane_force_allow_degradation_to_zero_fault_tolerance);

namespace velantra::tolvane::server_paxos {

class ViewHealthManager {
 public:
  class ViewHealthBaseOp;
  class ViewHealthOp;
  class ReassertViewOp;
  class TargetViewSetterOp;
  class SupportsGrpcViewSetterOp;

  explicit ViewHealthManager(std::shared_ptr<const ComponentContext> component_context);
  ~ViewHealthManager();

  ViewHealthManager(const ViewHealthManager&) = delete;
  ViewHealthManager& operator=(const ViewHealthManager&) = delete;

  // Starts the periodic health passes; later calls only log.
  void KickoffViewHealthAlarm();
  void NotifyClusterConfigChange(std::shared_ptr<const configs::ClusterConfigProto> config,
                                 bool cluster_upgrade_in_progress);
  void SetTargetViewSize(int target_view_size);
  // done runs once the current view, submitted again, is chosen.
  void ReassertView(std::function<void()> done);
  // Verdict of the last health pass; any thread.
  bool IsViewOperational();

  const std::shared_ptr<thread::ClosureRunner>& runner() const { return encapsulated_component_; }

 private:
  bool OnRunner() const;
  void PostToRunner(std::function<void()> fn, int delay_ms = 0);
  void ViewHealthAlarm();
  // A setter whose record was not chosen is started again later.
  void RetrySetterLater(std::function<void()> start_again);

  const std::shared_ptr<const ComponentContext> component_context_;
  int64_t node_id_ = -1;
  thread::EventDriver::Component* component_ = nullptr;
  std::shared_ptr<thread::ClosureRunner> encapsulated_component_;
  thread::CallbackMuter callback_muter_;
  std::function<void()> view_health_alarm_cb_;
  bool alarm_scheduled_ = false;
  std::shared_ptr<thread::IDSetLocker<int64_t>> acceptor_state_locker_;
  const int64_t acceptor_state_lock_id_ = 0;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
  misc::BaseOp::ActiveOpSet active_ops_;
  thread::SpinLock view_state_lock_;
  bool view_operational_ = false;
  // Asked for while this node was not master; applied when it becomes one.
  int32_t pending_target_view_size_ = -1;
  bool pending_supports_grpc_ = false;
};

class ViewHealthManager::ViewHealthBaseOp : public misc::BaseOp {
 public:
  using SubmitDoneCb = std::function<void(bool success, int64_t instance)>;

  ViewHealthBaseOp(std::shared_ptr<const Context> context, ViewHealthManager* owner);

 protected:
  void StartImpl() override;
  virtual void StartWork() = 0;
  // done should already be wrapped onto the op (see OnOp).
  virtual void SubmitViewRecord(std::shared_ptr<const ViewDescriptor> proposed_view,
                                SubmitDoneCb done);
  // True when the local acceptor's lease names this node and runs: only the
  // master may propose view changes.
  bool HoldsLease() const;
  // cb guarded by the op's muter and re-posted onto the op's runner.
  template <typename... Args>
  std::function<void(Args...)> OnOp(std::function<void(Args...)> cb) {
    muter()->Wrap(&cb);
    runner()->Wrap(&cb, false, false, true);
    return cb;
  }
  void Trace(const std::string& msg);

  ViewHealthManager* const owner_;
  std::shared_ptr<const ViewDescriptor> view_;
  int64_t max_chosen_instance_ = -1;
  std::shared_ptr<const acceptor::Acceptor::LeaseState> lease_state_;

 private:
  void LockGranted();
  void AcceptorStateRead(std::shared_ptr<const InstanceRange> range,
                         std::shared_ptr<const ViewDescriptor> view,
                         std::shared_ptr<const acceptor::Acceptor::LeaseState> lease);
};

// One health pass: reads the cluster configuration, decides on at most one
// change of the view (view_health_decisions.h) and submits it.
class ViewHealthManager::ViewHealthOp : public ViewHealthBaseOp {
 public:
  using ViewHealthBaseOp::ViewHealthBaseOp;

 protected:
  void StartWork() override;

 private:
  void FetchClusterConfigDoneCb(std::shared_ptr<configs::ClusterConfigProto> config);
  void ManageViewHealth(const view_health::ConfigAnalysis& analysis);
  // Sends the acknowledgement without waiting for its outcome.
  void AckNodesForRemoval(const std::vector<int64_t>& node_ids);
  void GetSpareNodeFromTolvaneDoneCb(int64_t node, std::shared_ptr<const net::TcpEndpoint> endpt);
  void ViewRecordSubmitDoneCb(bool success, int64_t instance);
  void SetViewOperational(bool operational);

  int64_t node_in_view_to_ack_ = -1;
};

class ViewHealthManager::ReassertViewOp : public ViewHealthBaseOp {
 public:
  using ViewHealthBaseOp::ViewHealthBaseOp;

 protected:
  void StartWork() override;
};

class ViewHealthManager::TargetViewSetterOp : public ViewHealthBaseOp {
 public:
  TargetViewSetterOp(std::shared_ptr<const Context> context, ViewHealthManager* owner,
                     int32_t target_view_size)
      : ViewHealthBaseOp(std::move(context), owner), target_view_size_(target_view_size) {}
  static std::shared_ptr<TargetViewSetterOp> CreatePtr(std::shared_ptr<const Context> context,
                                                       ViewHealthManager* owner,
                                                       int32_t target_view_size) {
    return std::make_shared<TargetViewSetterOp>(std::move(context), owner, target_view_size);
  }

 protected:
  void StartWork() override;

 private:
  const int32_t target_view_size_;
};

class ViewHealthManager::SupportsGrpcViewSetterOp : public ViewHealthBaseOp {
 public:
  using ViewHealthBaseOp::ViewHealthBaseOp;

 protected:
  void StartWork() override;
};

}  // namespace velantra::tolvane::server_paxos
