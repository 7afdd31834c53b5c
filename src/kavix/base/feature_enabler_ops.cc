// The feature enabler's operations: the processing run that moves requested
// features forward by their enable modes, and the copy of the node's ticket
// approval list into the cluster-wide approval record.

#include <algorithm>
#include <vector>

#include <boost/algorithm/string.hpp>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include "configs/node_config.h"
#include "kavix/base/feature_enabler.h"
#include "kavix/base/feature_enabler_internal.h"
#include "kavix/base/ticket_approval_list.pb.h"
#include "open_util/base/acm_random.h"
#include "tolvane/base/error.h"
#include "util/base/json_util.h"

namespace velantra::kavix {

using google::protobuf::FieldDescriptor;
using tolvane::Error;
using tolvane::ErrorProto;
using tolvane::client::ClientInterface;
using State = FeatureTransitionStateProto::CurrentState;

namespace {

// Turns a requested name into its field descriptor. An unknown name or a field that is not a bool
// ends the process here, so callers can go straight to reflection's GetBool and SetBool.
const FieldDescriptor* FindFeature(const std::string& name) {
  const FieldDescriptor* field = FeatureListProto::descriptor()->FindFieldByName(name);
  CHECK(field) << "Unable to find feature with name " << name;
  CHECK(field->type() == FieldDescriptor::TYPE_BOOL) << name;
  return field;
}

// Draws a delay with bounds of 1000 and 2000 msecs. The spread keeps programs that lost the same
// write race from retrying in step. Each thread has its own generator, so no lock is needed.
int32_t RetryDelayMsecs() {
  static thread_local ACMRandom random(ACMRandom::HostnamePidTimeSeed());
  return random.Uniform(1000, 2000);
}

// Posts each call to the op's runner, muted once the op is gone.
template <typename... Args>
void WrapForOp(misc::BaseOp* op, std::function<void(Args...)>* cb) {
  // The order matters: the muter goes on first and so ends up inside the posted call. The mute
  // test is then made when the runner executes the call, not when it is posted, which covers an op
  // that goes away while the call is queued.
  op->muter()->Wrap(cb);
  op->runner()->Wrap(cb, false, false, true);
}

}  // namespace

// ---------------------------------------------------------------------------

class FeatureEnabler::ProcessFeatureEnablerStateOp : public misc::BaseOp {
 public:
  ProcessFeatureEnablerStateOp(std::shared_ptr<const Context> context, FeatureEnabler* owner)
      : BaseOp(std::move(context)), owner_(owner), liveness_poller_(owner->tolvane_client_) {
    CHECK(owner_);
  }

 protected:
  void StartImpl() override;

 private:
  void MaybeCallInitDoneCb();
  void ProcessFeatureListProto(const std::unordered_set<int64_t>& healthy_sessions);
  void ProcessStrictVersionChecksFeature(int32_t feature_tag_num,
                                         const std::unordered_set<int64_t>& healthy_sessions);
  void ProcessTransitionBarrierFeature(int32_t feature_tag_num,
                                       const std::unordered_set<int64_t>& healthy_sessions);
  void ProcessLegacyFeature(int32_t feature_tag_num);
  void MaybeUpdateFeatureListProto();
  bool GetApprovalStateForFeature(const std::string& name) const;
  std::shared_ptr<FeatureFlagOverrideState> GetOverrideStateForFeature(const std::string& name) const;
  static std::unordered_set<std::string> GetServicesAllowedToSet(const FieldDescriptor* field);
  static int GetNumServicesAllowedToSetFeature(const FieldDescriptor* field);
  int GetTargetNumConstituents(const FieldDescriptor* field) const;
  static void ValidateServicesAllowedToSetFeature(
      const FieldDescriptor* field, const std::unordered_set<std::string>& services_requesting_feature);
  // Records this constituent's session and drops recordings whose sessions
  // are gone, so restarted or replaced instances neither block nor count.
  void RecordConstituent(FeatureTransitionStateProto* state,
                         const std::unordered_set<int64_t>& healthy_sessions) const;
  const FieldDescriptor* CheckedFalseFeature(int32_t feature_tag_num) const;
  void EraseState(int32_t feature_tag_num);
  void RerunAfter(int32_t delay_msecs);

  // Not owned. The run reads the enabler's members through this pointer from start to end, so the
  // enabler must outlive it.
  FeatureEnabler* const owner_;
  std::unordered_set<std::string> requested_features_;
  // The configuration that the decisions of one attempt rest on. Its version is compared with the
  // owner's current one before a switch is written.
  std::shared_ptr<configs::ClusterConfig> cached_cluster_config_;
  // Working copy that the Process methods edit. The owner's list stays untouched, and the
  // difference between the two decides whether anything is written.
  std::shared_ptr<FeatureListProto> feature_list_proto_;
  // Version the working copy was taken at, passed to the write as the expected one.
  int64_t feature_list_version_ = -1;
  // Null until the owner has received an approval state. Features that carry a ticket then count
  // as not approved.
  std::shared_ptr<FeatureApprovalState> feature_approval_state_;
  LivenessPoller liveness_poller_;
  // Whether this run switched a feature on (so the upgrade state it was
  // based on must still hold when it is written).
  bool enabled_in_run_ = false;
};

// Requests one processing run. The request is counted even when it is dropped because the cluster
// config or the feature list has not arrived, so both have to be present before a request leads to
// a run. Runs take op_lock_id_ first and therefore follow one another.
void FeatureEnabler::ScheduleNewProcessFeatureEnablerOp() {
  ++num_scheduled_passes_;
  LOG(INFO) << "Request to schedule new ProcessFeatureEnablerStateOp.";
  if (!std::atomic_load(&cluster_config_) || !feature_list_proto_internal_) {
    LOG(INFO) << "Cluster config or Feature list proto is not initialized yet. Postpone starting "
               "ProcessFeatureEnablerStateOp op.";
    return;
  }
  // A read-only enabler writes nothing, so the version at hand is enough to initialise at and no
  // run is needed.
  if (read_only_mode_) {
    VLOG(0) << "In read-only mode, setting minimum version for initialization: "
            << feature_list_version_;
    getter_->SetMinVersionForInitialization(feature_list_version_);
    return;
  }
  std::function<void()> locked = [this] {
    LOG(INFO) << "Acquired ID locker.";
    // The op is built once the lock is held, not when the run was requested, so its snapshots
    // include what changed while it waited.
    auto op = std::make_shared<ProcessFeatureEnablerStateOp>(op_context_, this);
    std::function<void()> done = [this] {
      LOG(INFO) << "Finish ProcessFeatureEnablerStateOp op.";
      // The lock is released when the op finishes. An attempt that reschedules itself has not
      // finished, so later requests keep waiting through all its retries.
      id_locker_->Release(op_lock_id_, thread::IDSetLocker<int64_t>::kEquivalenceClass0);
    };
    WrapForDriver(&done);
    LOG(INFO) << "Starting ProcessFeatureEnablerStateOp op.";
    op->Start(std::move(done));
  };
  WrapForDriver(&locked);
  id_locker_->Acquire({}, {op_lock_id_}, std::move(locked), false,
                      thread::IDSetLocker<int64_t>::kEquivalenceClass0, nullptr);
}

// Begins an attempt, the first as well as each retry: takes snapshots of the owner's state, tells
// the getter if the program may initialise, then asks which recorded sessions live. The decisions
// follow in ProcessFeatureListProto when the answer arrives.
void FeatureEnabler::ProcessFeatureEnablerStateOp::StartImpl() {
  // Both are tested in ScheduleNewProcessFeatureEnablerOp before the lock is requested, so a
  // failure here means the op was started some other way or the state was dropped since.
  CHECK(std::atomic_load(&owner_->cluster_config_));
  CHECK(owner_->feature_list_proto_internal_);
  // Names are added to those of earlier attempts, so a feature requested while this op was
  // retrying is taken up by the next attempt.
  requested_features_.insert(owner_->requested_features_.begin(), owner_->requested_features_.end());
  feature_list_proto_ = std::make_shared<FeatureListProto>(*owner_->feature_list_proto_internal_);
  feature_list_version_ = owner_->feature_list_version_;
  // The pointer is loaded once, so that key, content and version below come from the same
  // configuration even if the owner's pointer is replaced meanwhile.
  const auto cluster_config_copy = std::atomic_load(&owner_->cluster_config_);
  CHECK(cluster_config_copy);
  CHECK(cluster_config_copy->cluster_config_proto());
  cached_cluster_config_ = std::make_shared<configs::ClusterConfig>(
      cluster_config_copy->key(),
      std::make_shared<const configs::ClusterConfigProto>(*cluster_config_copy->cluster_config_proto()),
      cluster_config_copy->tolvane_version());
  if (const auto state = std::atomic_load(&owner_->feature_approval_state_)) {
    feature_approval_state_ = std::make_shared<FeatureApprovalState>(*state);
  }
  // Must be reset for a retry; a value left from the previous attempt would apply the upgrade test
  // to a write that switches nothing.
  enabled_in_run_ = false;
  // Done before the session query, so initialisation does not depend on that query succeeding.
  MaybeCallInitDoneCb();
  // Sessions are taken from every feature's state, requested or not, so one query serves all
  // features handled in this attempt.
  for (const auto& [tag, state] : feature_list_proto_->feature_state_map()) {
    for (const auto& [constituent, session] : state.constituent_to_feature_disabled_session_map()) {
      liveness_poller_.RegisterSession(session);
    }
  }
  ClientInterface::FindHealthySessionsCallback cb = [this](ErrorProto::Type error,
                                                           std::unordered_set<int64_t> healthy) {
    // Without the set of live sessions no recording can be judged stale, so nothing is decided or
    // written and the whole attempt is repeated later.
    if (error != ErrorProto::kNoError) {
      VLOG(0) << "FindHealthySessions API call to Tolvane master returned error. Re-run the "
                 "ProcessFeatureEnablerStateOp after a while.";
      RerunAfter(FLAGS_kavix_feature_enabler_recheck_state_interval);
      return;
    }
    ProcessFeatureListProto(healthy);
  };
  WrapForOp(this, &cb);
  liveness_poller_.GetHealthySessions(std::move(cb));
}

// Repeats the run from StartImpl, with new snapshots, while the op stays unfinished. The delay
// comes from a flag in some calls, so zero or negative values are raised to 1 msec.
void FeatureEnabler::ProcessFeatureEnablerStateOp::RerunAfter(int32_t delay_msecs) {
  Continue([this] { StartImpl(); }, std::max<int32_t>(delay_msecs, 1));
}

// Lets the program initialise at the snapshot's version unless a requested feature that is still
// off forbids it. For example, at version 7 a kLegacy feature that is off does not hold the
// program back and 7 is passed on, while one kStopTheWorld feature that is off makes the method
// return without a word to the getter.
void FeatureEnabler::ProcessFeatureEnablerStateOp::MaybeCallInitDoneCb() {
  const auto* reflection = FeatureListProto::GetReflection();
  for (const auto& name : requested_features_) {
    const FieldDescriptor* field = FindFeature(name);
    if (reflection->GetBool(*feature_list_proto_, field)) continue;
    const auto mode = field->options().GetExtension(feature_enable_mode);
    if (mode == FeatureEnableMode::kStopTheWorld) return;
    // A barrier feature blocks only in transition. The barrier then waits for the recorded
    // sessions to end, so a program starting up now must not begin work with the feature off.
    // While the state is still disabled, or absent, starting that way is allowed.
    if (mode == FeatureEnableMode::kTransitionBarrier) {
      auto it = feature_list_proto_->feature_state_map().find(field->number());
      if (it != feature_list_proto_->feature_state_map().end() &&
          it->second.state() == State::kTransition) {
        return;
      }
    }
  }
  VLOG(2) << "Setting up a call to notify user initialization callback";
  owner_->getter_->SetMinVersionForInitialization(feature_list_version_);
}

// Moves each requested feature as far as its mode allows in this attempt. All changes gather in
// the working copy and go out as one write at the end, so features never need separate writes.
void FeatureEnabler::ProcessFeatureEnablerStateOp::ProcessFeatureListProto(
    const std::unordered_set<int64_t>& healthy_sessions) {
  CHECK(feature_list_proto_);
  const auto* reflection = FeatureListProto::GetReflection();
  for (const auto& name : requested_features_) {
    const FieldDescriptor* field = FindFeature(name);
    const auto mode = field->options().GetExtension(feature_enable_mode);
    if (reflection->GetBool(*feature_list_proto_, field)) {
      // The one way back from on to off: the feature must be marked revertible, be of mode kLegacy
      // and have lost its approval. A feature that is on in any other case is left alone.
      if (!GetApprovalStateForFeature(name) &&
          field->options().GetExtension(is_revertible_feature) && mode == FeatureEnableMode::kLegacy) {
        LOG(INFO) << "Overriding the feature flag with name " + name + " to false";
        reflection->SetBool(feature_list_proto_.get(), field, false);
      }
      continue;
    }
    // An unapproved feature leaves no trace: neither the program's request nor its session is
    // recorded until approval arrives.
    if (!GetApprovalStateForFeature(name)) continue;
    const std::string& program = FeatureEnablerProgramName();
    std::unordered_set<std::string> services_requesting_feature;
    // Collects the programs already recorded as requesting this feature, found by its tag number.
    for (const auto& [exec, tags] : feature_list_proto_->exec_name_to_feature_map()) {
      const auto& vec = tags.tag_number_vec();
      if (std::find(vec.begin(), vec.end(), field->number()) != vec.end()) {
        services_requesting_feature.insert(exec);
      }
    }
    // The tag is added once per program, so repeated runs do not lengthen the list. A first
    // request changes the working copy and so causes a write even if the feature stays off.
    if (!services_requesting_feature.count(program)) {
      (*feature_list_proto_->mutable_exec_name_to_feature_map())[program].add_tag_number_vec(
          field->number());
      services_requesting_feature.insert(program);
    }
    // Runs after this program was added but before the write, so a program that may not set the
    // feature ends before its request reaches the stored list.
    ValidateServicesAllowedToSetFeature(field, services_requesting_feature);
    switch (mode) {
      case FeatureEnableMode::kTransitionBarrier:
        ProcessTransitionBarrierFeature(field->number(), healthy_sessions);
        break;
      case FeatureEnableMode::kStrictVersionChecks:
      // Both modes are switched on by the same rule. What sets kStopTheWorld apart is that
      // MaybeCallInitDoneCb holds back initialisation while it is off.
      case FeatureEnableMode::kStopTheWorld:
        ProcessStrictVersionChecksFeature(field->number(), healthy_sessions);
        break;
      case FeatureEnableMode::kLegacy:
        ProcessLegacyFeature(field->number());
        break;
      default:
        LOG(FATAL) << "Unknown mode for feature: " << name;
    }
  }
  MaybeUpdateFeatureListProto();
}

// Finds the field by tag and enforces the precondition of the three mode handlers: a known bool
// feature that is still off. ProcessFeatureListProto keeps to it by skipping features that are on.
const FieldDescriptor* FeatureEnabler::ProcessFeatureEnablerStateOp::CheckedFalseFeature(
    int32_t feature_tag_num) const {
  CHECK(feature_list_proto_);
  const FieldDescriptor* field = FeatureListProto::descriptor()->FindFieldByNumber(feature_tag_num);
  CHECK(field) << feature_tag_num;
  CHECK(field->type() == FieldDescriptor::TYPE_BOOL) << field->name();
  CHECK(!FeatureListProto::GetReflection()->GetBool(*feature_list_proto_, field)) << field->name();
  return field;
}

// Fatal unless the entry exists. References into the entry are invalid afterwards, so callers must
// be done with their `state` by then.
void FeatureEnabler::ProcessFeatureEnablerStateOp::EraseState(int32_t feature_tag_num) {
  CHECK_EQ(feature_list_proto_->mutable_feature_state_map()->erase(feature_tag_num), 1u);
}

void FeatureEnabler::ProcessFeatureEnablerStateOp::RecordConstituent(
    FeatureTransitionStateProto* state, const std::unordered_set<int64_t>& healthy_sessions) const {
  // A restarted constituent replaces its own older recording: if constituent 5 was stored with
  // session 11 and now runs as session 20, the entry becomes 20 and the count does not grow.
  const int64_t own_session = owner_->tolvane_client_->SessionId();
  auto* recorded = state->mutable_constituent_to_feature_disabled_session_map();
  (*recorded)[owner_->constituent_id_] = own_session;
  for (auto it = recorded->begin(); it != recorded->end();) {
    // The own session is kept even when it is missing from the healthy set, because the query was
    // built from sessions in the stored list and a first recording was not among them.
    if (it->second != own_session && !healthy_sessions.count(it->second)) {
      VLOG(0) << "Dropping constituent " << it->first << " whose session " << it->second
              << " is gone.";
      it = recorded->erase(it);
    } else {
      ++it;
    }
  }
}

// Switches the feature on once the full number of constituents has recorded itself and no upgrade
// is running. Until then each run just refreshes the recordings.
void FeatureEnabler::ProcessFeatureEnablerStateOp::ProcessStrictVersionChecksFeature(
    int32_t feature_tag_num, const std::unordered_set<int64_t>& healthy_sessions) {
  const FieldDescriptor* field = CheckedFalseFeature(feature_tag_num);
  VLOG(0) << (field->options().GetExtension(feature_enable_mode) == FeatureEnableMode::kStopTheWorld
                  ? "Processing Stop the world feature: "
                  : "Processing Strict version checks feature: ")
          << field->name();
  auto& state = (*feature_list_proto_->mutable_feature_state_map())[feature_tag_num];
  if (state.state() != State::kDisabled) {
    // Only transition-barrier features ever enter transition; a damaged
    // record must not end every program that requests the feature.
    LOG(ERROR) << "Feature " << field->name() << " of a mode without transition was found in state "
               << State::Type_Name(state.state()) << "; gathering its constituents again.";
    state.Clear();
  }
  // Recorded before the upgrade test, so constituents go on gathering during an upgrade and only
  // the switch has to wait.
  RecordConstituent(&state, healthy_sessions);
  CHECK(cached_cluster_config_);
  if (cached_cluster_config_->ClusterUpgradeInProgress()) return;
  // The count must match exactly: with a target of 8, neither 7 nor 9 recordings switch the
  // feature on.
  if (static_cast<uint32_t>(state.constituent_to_feature_disabled_session_map_size()) ==
      static_cast<uint32_t>(GetTargetNumConstituents(field))) {
    LOG(INFO) << "Enable feature in feature proto for " << field->name();
    FeatureListProto::GetReflection()->SetBool(feature_list_proto_.get(), field, true);
    // The recordings have served their purpose once the feature is on, since later runs skip it.
    EraseState(feature_tag_num);
    enabled_in_run_ = true;
  }
}

// Works in two phases, at most one per run. In the disabled state constituents are gathered as for
// strict version checks, but a full count leads to transition instead of on. In transition the
// feature is switched on once none of the recorded sessions is healthy.
void FeatureEnabler::ProcessFeatureEnablerStateOp::ProcessTransitionBarrierFeature(
    int32_t feature_tag_num, const std::unordered_set<int64_t>& healthy_sessions) {
  const FieldDescriptor* field = CheckedFalseFeature(feature_tag_num);
  VLOG(0) << "Processing Transition barrier feature: " << field->name();
  auto& state = (*feature_list_proto_->mutable_feature_state_map())[feature_tag_num];
  if (state.state() == State::kDisabled) {
    RecordConstituent(&state, healthy_sessions);
    CHECK(cached_cluster_config_);
    if (cached_cluster_config_->ClusterUpgradeInProgress() ||
        static_cast<uint32_t>(state.constituent_to_feature_disabled_session_map_size()) !=
            static_cast<uint32_t>(GetTargetNumConstituents(field))) {
      return;
    }
    LOG(INFO) << "Changing Transition barrier feature " << field->name()
              << " from disabled to transition state.";
    // The recordings are kept on purpose: they name the sessions that ran with the feature off and
    // have to end before the next phase can complete.
    state.set_state(State::kTransition);
    // The feature is still off, but this step also rests on the upgrade test, so the write must go
    // through the same second check.
    enabled_in_run_ = true;
    return;
  }
  CHECK(state.state() == State::kTransition) << "Control should not reach here.";
  // Nothing is recorded in this phase, so instances started since do not extend the wait. If this
  // program's own session is among the recorded ones, it holds the feature back itself until it
  // restarts.
  for (const auto& [constituent, session] : state.constituent_to_feature_disabled_session_map()) {
    if (healthy_sessions.count(session)) {
      LOG(INFO) << "Old session with Id: " << session
                << " is still healthy. Wait for a while before checking again.";
      return;
    }
  }
  LOG(INFO) << "Changing Transition barrier feature " << field->name()
            << " from transition to enabled state";
  FeatureListProto::GetReflection()->SetBool(feature_list_proto_.get(), field, true);
  EraseState(feature_tag_num);
}

// Needs no gathering: the first run outside an upgrade that finds the feature approved switches it
// on.
void FeatureEnabler::ProcessFeatureEnablerStateOp::ProcessLegacyFeature(int32_t feature_tag_num) {
  const FieldDescriptor* field = CheckedFalseFeature(feature_tag_num);
  // Unlike EraseState this accepts a missing entry, which is the usual case because this mode
  // keeps no recordings.
  feature_list_proto_->mutable_feature_state_map()->erase(feature_tag_num);
  VLOG(0) << "Processing Legacy feature: " << field->name();
  CHECK(cached_cluster_config_);
  if (cached_cluster_config_->ClusterUpgradeInProgress()) return;
  LOG(INFO) << "Enable feature in feature proto for " << field->name();
  FeatureListProto::GetReflection()->SetBool(feature_list_proto_.get(), field, true);
  enabled_in_run_ = true;
}

// Ends an attempt: finishes if there is nothing to write, otherwise writes the working copy
// against the version it was taken at, and retries on failure.
void FeatureEnabler::ProcessFeatureEnablerStateOp::MaybeUpdateFeatureListProto() {
  CHECK(feature_list_proto_);
  // Compared with the owner's current list, which may have moved on since the snapshot. A
  // difference from that cause leads to a write with an outdated version, which comes back as
  // kStale and restarts the attempt.
  if (google::protobuf::util::MessageDifferencer::Equals(*feature_list_proto_,
                                                         *owner_->feature_list_proto_internal_)) {
    Finish();
    return;
  }
  if (enabled_in_run_) {
    // The upgrade test used the configuration of the snapshot; an upgrade
    // that began since must stop the switch, so decide again on it.
    const auto current = std::atomic_load(&owner_->cluster_config_);
    // An unchanged version means the earlier upgrade test still stands, so only a newer
    // configuration with an upgrade in progress stops the write.
    if (current && current->tolvane_version() != cached_cluster_config_->tolvane_version() &&
        current->ClusterUpgradeInProgress()) {
      LOG(INFO) << "Cluster upgrade started during the run; deciding again.";
      // The next attempt takes the new configuration, so the switch is withheld while recordings
      // and requests can still be written.
      RerunAfter(1);
      return;
    }
  }
  VLOG(0) << "Updating feature list proto to tolvane.";
  ClientInterface::UpdateKeyCallback cb = [this](ErrorProto::Type error) {
    if (error == ErrorProto::kNoError) {
      VLOG(0) << "Successfully updated feature list proto.";
      // The op stays unfinished, and the lock held, for this delay. The owner's list is not
      // updated here, so the pause gives it time to receive the written version before the next
      // run takes its snapshot.
      Continue([this] { Finish(); }, RetryDelayMsecs());
      return;
    }
    if (error == ErrorProto::kStale) {
      const int32_t delay = RetryDelayMsecs();
      VLOG(2) << "Key update for feature_list failed with error: " << static_cast<int>(error)
              << ". Re-run the Op after " << delay << " msecs.";
      VLOG(0) << "Re-run the ProcessFeatureEnablerStateOp after a while to check if any of the "
                 "feature can be enabled.";
      // Someone else wrote first. The edits are thrown away and made again on the owner's list, as
      // the other writer may have changed the same recordings.
      RerunAfter(delay);
      return;
    }
    // A refused or failed write is not a broken invariant: try again later
    // rather than end the program.
    LOG(ERROR) << "Key update for feature_list failed with error " << Error::ToString(error)
               << "; retrying.";
    RerunAfter(FLAGS_kavix_feature_enabler_recheck_state_interval);
  };
  WrapForOp(this, &cb);
  owner_->tolvane_client_->UpdateKey(owner_->node_config_->feature_list_key(),
                                     SerializeDeterministic(*feature_list_proto_),
                                     feature_list_version_, std::move(cb), ClientInterface::kPlainCAS);
}

// Returns a copy of the first override entry for the feature, or null when there is no approval
// state or no entry.
std::shared_ptr<FeatureFlagOverrideState>
FeatureEnabler::ProcessFeatureEnablerStateOp::GetOverrideStateForFeature(const std::string& name) const {
  if (!feature_approval_state_) return nullptr;
  for (const auto& entry : feature_approval_state_->backend_feature_override_list()) {
    if (entry.feature_name() == name) return std::make_shared<FeatureFlagOverrideState>(entry);
  }
  return nullptr;
}

// Decides in a fixed order: an override wins in either direction, then a feature without a ticket
// is approved, then the ticket list is asked. An override with is_approved false therefore blocks
// a feature whose ticket is approved, and a ticket that is not listed means no.
bool FeatureEnabler::ProcessFeatureEnablerStateOp::GetApprovalStateForFeature(
    const std::string& name) const {
  const FieldDescriptor* field = FeatureListProto::descriptor()->FindFieldByName(name);
  CHECK(field) << "Unable to find feature with name " << name;
  if (const auto override_state = GetOverrideStateForFeature(name)) {
    return override_state->is_approved();
  }
  const std::string& ticket = field->options().GetExtension(jira_epic_id);
  if (ticket.empty()) return true;
  if (!feature_approval_state_) return false;
  for (const auto& approval : feature_approval_state_->ticket_approval_list().ticket_approval_list()) {
    if (approval.jira_epic_id() == ticket) return approval.is_rma_for_enablement();
  }
  return false;
}

// Splits the field's comma-separated option into trimmed, lower-case names without duplicates: "
// Foo, bar,,FOO " gives foo and bar. An empty result means the field names no services.
std::unordered_set<std::string> FeatureEnabler::ProcessFeatureEnablerStateOp::GetServicesAllowedToSet(
    const FieldDescriptor* field) {
  std::unordered_set<std::string> allowed;
  const std::string& option = field->options().GetExtension(services_allowed_to_set);
  if (option.empty()) return allowed;
  std::vector<std::string> pieces;
  boost::split(pieces, option, boost::is_any_of(","));
  for (auto& piece : pieces) {
    boost::trim(piece);
    if (piece.empty()) continue;
    boost::to_lower(piece);
    allowed.insert(piece);
  }
  return allowed;
}

// A field that names no services counts as one, matching ValidateServicesAllowedToSetFeature,
// which then accepts a single requesting program.
int FeatureEnabler::ProcessFeatureEnablerStateOp::GetNumServicesAllowedToSetFeature(
    const FieldDescriptor* field) {
  const size_t n = GetServicesAllowedToSet(field).size();
  return n == 0 ? 1 : static_cast<int>(n);
}

// One recording is expected per allowed service and node: two services on four nodes give 8. The
// node count comes from the run's snapshot, so it changes when nodes join or leave.
int FeatureEnabler::ProcessFeatureEnablerStateOp::GetTargetNumConstituents(
    const FieldDescriptor* field) const {
  CHECK(cached_cluster_config_);
  const uint32_t nodes = cached_cluster_config_->cluster_config_proto()->node_vec_size();
  return static_cast<int>(static_cast<uint32_t>(GetNumServicesAllowedToSetFeature(field)) * nodes);
}

// Ends the process if the feature is requested by a program outside its allowed list or, without
// such a list, by more than one program. Requests stored by other programs are checked too, not
// just this one's.
void FeatureEnabler::ProcessFeatureEnablerStateOp::ValidateServicesAllowedToSetFeature(
    const FieldDescriptor* field, const std::unordered_set<std::string>& services_requesting_feature) {
  const auto allowed = GetServicesAllowedToSet(field);
  if (!allowed.empty()) {
    for (const auto& service : services_requesting_feature) {
      // The allowed names are in lower case already, so the recorded name has to be lowered as
      // well for the test to ignore case.
      const std::string lower = boost::to_lower_copy(service);
      if (!allowed.count(lower)) {
        LOG(FATAL) << "The feature with name " << field->name() << " and tag " << field->number()
                   << " is being set on a service which is not allowed. Service: " << lower
                   << ", Expected services: " << boost::join(allowed, ",");
      }
    }
    return;
  }
  if (services_requesting_feature.size() > 1) {
    LOG(FATAL) << "The feature with name " << field->name() << " and tag " << field->number()
               << " is being set on more than one service. Service names: "
               << boost::join(services_requesting_feature, ",");
  }
}

// ---------------------------------------------------------------------------

class FeatureEnabler::UpdateTicketApprovalListOp : public misc::BaseOp {
 public:
  UpdateTicketApprovalListOp(std::shared_ptr<const Context> context, FeatureEnabler* owner,
                             std::string cluster_software_version)
      : BaseOp(std::move(context)),
        owner_(owner),
        cluster_software_version_(std::move(cluster_software_version)) {
    CHECK(owner_);
  }

 protected:
  // The lookup is wrapped first, so calling it merely posts the work to the op's runner.
  void StartImpl() override {
    std::function<void()> lookup = [this] { LookupTicketApprovalListFromTolvane(); };
    WrapForOp(this, &lookup);
    lookup();
  }

 private:
  void LookupTicketApprovalListFromTolvane();
  void ReadFromLocalFile();
  void UpdateTicketApprovalListToTolvane();

  FeatureEnabler* const owner_;
  // Fixed when the op is created, so a retry after a lost write still aims at the same version.
  const std::string cluster_software_version_;
  // Holds the stored record as read. Only the ticket list and software version are replaced in it,
  // so the overrides are written back unchanged.
  std::shared_ptr<FeatureApprovalState> feature_approval_state_proto_;
  int64_t feature_approval_state_version_ = -1;
};

// Starts a copy of the ticket list for the target version in the current cluster configuration,
// which must have arrived. No lock is taken, since competing copies are settled by the versioned
// write, and nothing is told when the op ends.
void FeatureEnabler::StartTicketApprovalListOp() {
  const auto cluster_config_copy = std::atomic_load(&cluster_config_);
  CHECK(cluster_config_copy);
  const auto& cconfig_proto = cluster_config_copy->cluster_config_proto();
  CHECK(cconfig_proto);
  auto op = std::make_shared<UpdateTicketApprovalListOp>(
      op_context_, this, cconfig_proto->bulletin_board().cluster_target_software_version());
  LOG(INFO) << "Starting UpdateTicketApprovalListOp.";
  op->Start(nullptr);
}

// Reads the stored record and compares its software version with the target. The local file is
// consulted only if they differ, so an edited file is not copied again under the same version.
void FeatureEnabler::UpdateTicketApprovalListOp::LookupTicketApprovalListFromTolvane() {
  ClientInterface::LookupKeyCallback cb = [this](ErrorProto::Type error, ClientInterface::Value value,
                                                 int64_t version) {
    // A missing key is normal before the first copy is made; other errors end the process.
    if (error != ErrorProto::kNoError && error != ErrorProto::kNonExistent) {
      LOG(FATAL) << "Unexpected error while reading ticket_approval_list." << Error::ToString(error);
    }
    // A new object for each lookup, so a retry carries nothing over from the previous attempt.
    feature_approval_state_proto_ = std::make_shared<FeatureApprovalState>();
    if (error == ErrorProto::kNoError) {
      CHECK(value);
      if (!feature_approval_state_proto_->ParseFromString(value->ToString())) {
        // Replace a damaged record as if it were empty; the write still
        // expects the version we read.
        LOG(ERROR) << "The stored feature approval state does not parse; replacing it.";
        feature_approval_state_proto_->Clear();
      }
      feature_approval_state_version_ = version;
    } else {
      // A key deleted after our last read must be created anew.
      feature_approval_state_version_ = -1;
    }
    if (feature_approval_state_proto_->cluster_software_version() == cluster_software_version_) {
      LOG(INFO) << "Ticket approval state is already latest in tolvane.";
      Finish();
      return;
    }
    ReadFromLocalFile();
  };
  WrapForOp(this, &cb);
  // The key is the default value of a field in the record's own type, so an empty message is
  // enough to obtain it.
  owner_->tolvane_client_->LookupKey(FeatureApprovalState().feature_flag_state_key(), std::move(cb));
}

// Puts the node's list into the record and passes it on for writing. If the file cannot be read or
// parsed, the stored record keeps its old list and version, so an op started later will try again.
void FeatureEnabler::UpdateTicketApprovalListOp::ReadFromLocalFile() {
  CHECK(feature_approval_state_proto_);
  const std::string path = configs::TicketApprovalListPath(*owner_->node_config_);
  Json::Value json;
  if (!JsonUtil::ReadFile(path, &json, false)) {
    LOG(ERROR) << "Unable to read ticket approval list at" << path << " Ignore updating to tolvane.";
    Finish();
    return;
  }
  TicketApprovalListProto list;
  if (!JsonUtil::JsonStringToProto(JsonUtil::ToCompactString(json), &list, true)) {
    LOG(ERROR) << "Unable to parse ticket approval list at" << path << " Ignore updating to tolvane.";
    Finish();
    return;
  }
  *feature_approval_state_proto_->mutable_ticket_approval_list() = std::move(list);
  // Written together with the list, this version tells lookups on other nodes that the copy is
  // done.
  feature_approval_state_proto_->set_cluster_software_version(cluster_software_version_);
  UpdateTicketApprovalListToTolvane();
}

void FeatureEnabler::UpdateTicketApprovalListOp::UpdateTicketApprovalListToTolvane() {
  ClientInterface::UpdateKeyCallback cb = [this](ErrorProto::Type error) {
    if (error == ErrorProto::kNoError) {
      LOG(INFO) << "Successfully updated latest ticket approval state to tolvane.";
      Finish();
      return;
    }
    if (error == ErrorProto::kStale) {
      // Another writer got in first. Looking up again picks up its version, and if it already
      // stored the target software version the op ends there without writing.
      Continue([this] { LookupTicketApprovalListFromTolvane(); }, 1000);
      return;
    }
    LOG(FATAL) << "ticket_approval key create failed with error " << Error::ToString(error);
  };
  WrapForOp(this, &cb);
  owner_->tolvane_client_->UpdateKey(feature_approval_state_proto_->feature_flag_state_key(),
                                     SerializeDeterministic(*feature_approval_state_proto_),
                                     feature_approval_state_version_, std::move(cb),
                                     ClientInterface::kPlainCAS);
}

}  // namespace velantra::kavix
