#pragma once

// The cluster-wide feature enabler. One per program instance: it keeps the
// feature list record in the coordination service, turns the program's
// requested features on as each feature's enable mode allows, and lets the
// program wait for features through its getter.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <gflags/gflags_declare.h>

#include "configs/cluster_config.h"
#include "configs/node_config.pb.h"
#include "kavix/base/feature_enabler.pb.h"
#include "kavix/base/feature_flag_state.pb.h"
#include "open_util/misc/base_op.h"
#include "open_util/misc/var_exporter.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/id_set_locker.h"
#include "open_util/thread/spin_lock.h"
#include "tolvane/client/client_interface.h"

DECLARE_int32(kavix_feature_enabler_recheck_state_interval);
DECLARE_int32(kavix_feature_enabler_crash_after_transition_interval);
DECLARE_bool(kavix_feature_enabler_checks_disable_for_unit_test);
DECLARE_bool(kavix_feature_enabler_disable_unknown_feature_checks);
DECLARE_bool(kavix_feature_enabler_running_feature_enabler_unit_test);
DECLARE_string(kavix_feature_enabler_unit_test_program_name);
DECLARE_bool(this_binary_is_a_unit_test);
DECLARE_bool(feature_enabler_allow_auto_enabled_features);

namespace velantra::kavix {

// An event that fires once. Callbacks queued before it fires run in queue
// order on the firing thread; later ones run at once on the queuing thread.
class OneShotEventQueue {
 public:
  OneShotEventQueue() : lock_("") {}
  void QueueOnEvent(std::function<void()> cb);
  // True when this call fired the event.
  bool TriggerEvent();
  bool IsEventTriggered() const;

 private:
  mutable thread::SpinLock lock_;
  bool triggered_ = false;
  std::list<std::function<void()>> queued_callbacks_;
};

// Asks the coordination service which of the recorded sessions still live.
class LivenessPoller {
 public:
  explicit LivenessPoller(std::shared_ptr<tolvane::client::ClientInterface> tolvane_client);
  void RegisterSession(int64_t session_id);
  void GetHealthySessions(tolvane::client::ClientInterface::FindHealthySessionsCallback cb);

 private:
  thread::SpinLock lock_;
  std::unordered_set<int64_t> sessions_;
  std::shared_ptr<tolvane::client::ClientInterface> tolvane_client_;
};

class FeatureEnabler {
 public:
  using ClientPtr = std::shared_ptr<tolvane::client::ClientInterface>;

  // `requested_features` are field names of FeatureListProto; a read-only
  // enabler requests none. `transition_cb`, when set, runs instead of the
  // process exit when a requested feature enters its transition state.
  FeatureEnabler(ClientPtr tolvane_client, int64_t constituent_id,
                 std::unordered_set<std::string> requested_features,
                 std::function<void()> transition_cb, bool read_only_mode);
  ~FeatureEnabler();

  FeatureEnabler(const FeatureEnabler&) = delete;
  FeatureEnabler& operator=(const FeatureEnabler&) = delete;

  // Requests a kLegacy feature after construction; fatal for an unknown or
  // non-bool field, in read-only mode and for any other mode.
  void MarkFeatureReadyPostUpgradeUnsafe(const std::string& feature_name);

  // Runs `feature_cb` on the enabler's thread once `feature_name` is on.
  // Fatal before initialisation.
  void WaitForFeatureEnablement(const std::string& feature_name,
                                std::function<void()> feature_cb);
  void WaitForInitialization(std::function<void()> cb);
  // The latched view as an immutable snapshot: a feature once seen on stays
  // on. Fatal before initialisation unless the enabler's unit-test flag is
  // set.
  std::shared_ptr<const FeatureListProto> feature_list_proto() const;
  bool IsInitialized() const;
  void VarzExportFeaturesStatus(misc::VarExporter::Ptr exporter);

  // --- For tests.
  // Accepts `feature_list` as the next version and initialises at it, as a
  // processing run would.
  void SetFeatureListForTesting(const FeatureListProto& feature_list);
  int64_t num_scheduled_passes() const { return num_scheduled_passes_.load(); }
  int64_t feature_list_version() const;
  std::unordered_set<std::string> requested_features() const;
  // Runs everything queued on the enabler's driver so far.
  void WaitForPendingWork() const;

  class Getter;

 private:
  class ProcessFeatureEnablerStateOp;
  class UpdateTicketApprovalListOp;

  // Runs `fn` on ed_ and waits for it.
  void RunOnDriver(const std::function<void()>& fn) const;
  void MaybeInitializeFeatureList();
  void SetFeatureEnabler(tolvane::client::ClientInterface::Value zcbuf, int64_t version);
  void ClusterConfigNotification(const std::shared_ptr<const configs::ClusterConfig>& cluster_config);
  void ApprovalStateNotification(tolvane::client::ClientInterface::Value zcbuf);
  void ScheduleNewProcessFeatureEnablerOp();
  void StartTicketApprovalListOp();
  // Wraps `cb` with the muter and posts each call to ed_.
  template <typename... Args>
  void WrapForDriver(std::function<void(Args...)>* cb) {
    callback_muter_.Wrap(cb);
    ed_->Wrap(cb, false, false, true);
  }

  ClientPtr tolvane_client_;
  int64_t constituent_id_;
  std::shared_ptr<const configs::NodeConfigProto> node_config_;
  OneShotEventQueue cluster_not_upgrading_event_;
  int64_t cluster_config_watch_id_ = -1;
  int64_t feature_list_watch_id_ = -1;
  int64_t feature_approval_state_watch_id_ = -1;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<Getter> getter_;
  std::shared_ptr<FeatureListProto> feature_list_proto_internal_;
  int64_t feature_list_version_ = -1;
  thread::CallbackMuter callback_muter_;
  std::shared_ptr<misc::BaseOp::Context> op_context_;
  misc::BaseOp::ActiveOpSet active_op_set_;
  std::unordered_set<std::string> requested_features_;
  int64_t varz_registration_id_ = -1;
  std::shared_ptr<const configs::ClusterConfig> cluster_config_;
  std::shared_ptr<const FeatureApprovalState> feature_approval_state_;
  std::shared_ptr<thread::IDSetLocker<int64_t>> id_locker_;
  const int64_t op_lock_id_ = 0;
  std::function<void()> transition_cb_;
  bool read_only_mode_;
  std::atomic<int64_t> num_scheduled_passes_{0};
};

// The program's view of the feature list: latched features, initialisation
// and waiters. State changes on the enabler's driver only.
class FeatureEnabler::Getter {
 public:
  explicit Getter(std::shared_ptr<thread::EventDriver> ed);
  ~Getter();

  bool IsInitialized() const { return initialized_event_.IsEventTriggered(); }
  void WaitForFeatureEnablementImpl(const std::string& feature_name, std::function<void()> feature_cb);
  void WaitForInitialization(std::function<void()> cb) {
    initialized_event_.QueueOnEvent(std::move(cb));
  }
  void ProcessFeatureWaiterCallbacks();
  void SetMinVersionForInitialization(int64_t version);
  void NotifyNewValue(const FeatureListProto& feature_list, int64_t version);
  std::shared_ptr<const FeatureListProto> feature_list_proto() const;
  void VarzExportFeaturesStatusImpl(misc::VarExporter::Ptr exporter);

 private:
  void CheckUnknownFields(const FeatureListProto& feature_list) const;
  void Initialize();

  std::shared_ptr<thread::EventDriver> ed_;
  OneShotEventQueue initialized_event_;
  // Written on ed_ only; readers on other threads take `published_`.
  FeatureListProto latched_feature_list_;
  std::shared_ptr<const FeatureListProto> published_;
  int64_t version_ = -1;
  int64_t min_version_for_initialization_ = -1;
  std::unordered_map<std::string, std::list<std::function<void()>>> feature_waiters_;
  thread::CallbackMuter callback_muter_;
};

// The program name under which requests are recorded.
const std::string& FeatureEnablerProgramName();

}  // namespace velantra::kavix
