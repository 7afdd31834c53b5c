/*
 * Decides which cluster-wide features are on for this process and hands that view to readers.
 * FeatureEnabler watches the feature list, the cluster configuration and the approval state, and
 * handles them on an event driver. An accepted list passes through SetFeatureEnabler to the
 * Getter, which latches features on, publishes an unchanging snapshot and runs waiting callbacks.
 * Readers must wait for initialisation, which comes once the list has reached a given minimum
 * version. OneShotEventQueue holds callbacks for an event that happens once, and LivenessPoller
 * asks the client about the registered sessions.
 */
#include "kavix/base/feature_enabler.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include "configs/node_config.h"
#include "kavix/base/feature_enabler_internal.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/misc/program.h"
#include "tolvane/base/error.h"

DEFINE_int32(kavix_feature_enabler_recheck_state_interval, 2000,
             "The time interval in msecs after which a feature in transition state is rechecked "
             "again for any state changes.");
DEFINE_int32(kavix_feature_enabler_crash_after_transition_interval, 5000,
             "The time interval in msecs we wait before crashing as feature state changed from "
             "disabled to transition");
DEFINE_bool(kavix_feature_enabler_checks_disable_for_unit_test, false,
            "Bool variable to disable version checks for features enabling. This will be used for "
            "setting features in unit tests.");
DEFINE_bool(kavix_feature_enabler_disable_unknown_feature_checks, false,
            "Bool to disable unknown feature checks by feature enabler. This is useful to recover "
            "from crashes when a new binary is pushed to old cluster and this new binary sets a "
            "feature unknown to cluster services.");
// Has three effects here: InUnitTestMode() returns false, the program name comes from the flag
// below, and the feature list may be read before initialisation.
DEFINE_bool(kavix_feature_enabler_running_feature_enabler_unit_test, false,
            "Flag indicating that we are running the feature enabler unit test. This is a separate "
            "flag because feature enabler unit test itself requires different settings from other "
            "unit tests.");
DEFINE_string(kavix_feature_enabler_unit_test_program_name, "kavix",
              "The value is used as the program name requesting a feature when the gflag "
              "kavix_feature_enabler_running_feature_enabler_unit_test is set");
// Without this flag, InUnitTestMode() ends the process when one of the test settings is on.
DEFINE_bool(this_binary_is_a_unit_test, false,
            "If true, running of Unit Tests in release mode is allowed.");
// When this is off, the first feature list is written with no feature set, except in unit test
// mode, which sets them all.
DEFINE_bool(feature_enabler_allow_auto_enabled_features, true,
            "If set, allows some features to be auto enabled on cluster creation. See the field "
            "option 'auto_enable_on_new_clusters' in feature_enabler.");

namespace velantra::kavix {

using google::protobuf::FieldDescriptor;
using tolvane::Error;
using tolvane::ErrorProto;
using tolvane::client::ClientInterface;

namespace {

bool InUnitTestMode() {
  // Comes first so that the feature enabler's own test runs the normal path even when the other
  // test settings are on.
  if (FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test) return false;
  if (FLAGS_kavix_feature_enabler_checks_disable_for_unit_test ||
      FLAGS_tolvane_use_in_memory_impl) {
    if (!FLAGS_this_binary_is_a_unit_test) {
      LOG(FATAL) << "Unit tests are not recommended in release mode.";
    }
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers.

const std::string& FeatureEnablerProgramName() {
  if (FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test) {
    return FLAGS_kavix_feature_enabler_unit_test_program_name;
  }
  return misc::Program::ProgramName();
}

// A feature must be a bool that defaults to false, because a field missing from a stored list has
// to read as "off".
void CheckFeatureField(const FieldDescriptor* field) {
  CHECK(field->type() == FieldDescriptor::TYPE_BOOL) << field->name();
  CHECK(!field->default_value_bool()) << field->name();
}

// Every field of the list other than the two maps counts as a feature. A new field of another type
// must be excluded here, or CheckFeatureField() ends the process when it walks the fields.
bool IsFeatureField(const FieldDescriptor* field) {
  return field->number() != FeatureListProto::kExecNameToFeatureMapFieldNumber &&
         field->number() != FeatureListProto::kFeatureStateMapFieldNumber;
}

// Map entries have no fixed order in normal protobuf output; the deterministic mode sorts them, so
// equal messages give equal bytes within one binary.
ClientInterface::Value SerializeDeterministic(const google::protobuf::Message& message) {
  std::string bytes;
  {
    // The block ends before the string is moved out, because the coded stream gives back its
    // unused buffer space when it is destroyed. Until then the string may be longer than the
    // message.
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    CHECK(message.SerializeToCodedStream(&coded)) << message.GetTypeName();
  }
  return ZeroCopyBuffer::FromString(std::move(bytes));
}

// ---------------------------------------------------------------------------
// OneShotEventQueue.

void OneShotEventQueue::QueueOnEvent(std::function<void()> cb) {
  {
    thread::ScopedSpinLocker sl(&lock_);
    // The test and the insertion share one lock, so a callback cannot slip in after TriggerEvent()
    // has taken the list and then be forgotten. After the event, the callback runs at once on the
    // caller's thread.
    if (!triggered_) {
      queued_callbacks_.push_back(std::move(cb));
      return;
    }
  }
  cb();
}

bool OneShotEventQueue::TriggerEvent() {
  std::list<std::function<void()>> taken;
  {
    thread::ScopedSpinLocker sl(&lock_);
    if (triggered_) return false;
    triggered_ = true;
    // Taking the whole list under the lock and running it outside lets a callback use this queue
    // again without deadlock. The event already reads as triggered while these callbacks are still
    // running.
    taken.swap(queued_callbacks_);
  }
  while (!taken.empty()) {
    auto cb = std::move(taken.front());
    taken.pop_front();
    cb();
  }
  // True goes to the one call that fired the event; later calls return false and run nothing.
  return true;
}

bool OneShotEventQueue::IsEventTriggered() const {
  thread::ScopedSpinLocker sl(&lock_);
  return triggered_;
}

// ---------------------------------------------------------------------------
// LivenessPoller.

LivenessPoller::LivenessPoller(std::shared_ptr<ClientInterface> tolvane_client)
    : lock_(""), tolvane_client_(std::move(tolvane_client)) {
  CHECK(tolvane_client_);
}

void LivenessPoller::RegisterSession(int64_t session_id) {
  thread::ScopedSpinLocker sl(&lock_);
  sessions_.insert(session_id);
}

void LivenessPoller::GetHealthySessions(ClientInterface::FindHealthySessionsCallback cb) {
  CHECK(cb);
  std::unordered_set<int64_t> sessions;
  {
    thread::ScopedSpinLocker sl(&lock_);
    // Works on a copy, so a session registered after this point is not part of the running query.
    sessions = sessions_;
  }
  // The client may answer inline; never hold the spin lock across it.
  tolvane_client_->FindHealthySessions(std::move(sessions), std::move(cb));
}

// ---------------------------------------------------------------------------
// Getter.

FeatureEnabler::Getter::Getter(std::shared_ptr<thread::EventDriver> ed)
    : ed_(std::move(ed)), published_(std::make_shared<const FeatureListProto>()) {}

// Queued callbacks hold a plain pointer to this object, so they are muted and the running ones
// awaited before the members go away.
FeatureEnabler::Getter::~Getter() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

// May be called for each new version. The event fires the first time alone, but the waiters are
// checked again on every call, which is how features enabled later reach them.
void FeatureEnabler::Getter::Initialize() {
  initialized_event_.TriggerEvent();
  ProcessFeatureWaiterCallbacks();
}

void FeatureEnabler::Getter::NotifyNewValue(const FeatureListProto& feature_list, int64_t version) {
  // The version must grow strictly: after version 7, another 7 or a late 6 is dropped.
  if (version <= version_) {
    LOG(INFO) << "Duplicate notification.";
    return;
  }
  version_ = version;
  const auto* descriptor = FeatureListProto::descriptor();
  const auto* reflection = FeatureListProto::GetReflection();
  bool changed = false;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (!IsFeatureField(field)) continue;
    CheckFeatureField(field);
    // Features are latched: once on, they stay on in this process. If version 5 sets a feature and
    // version 6 clears it, readers still see it set.
    if (reflection->GetBool(feature_list, field) &&
        !reflection->GetBool(latched_feature_list_, field)) {
      reflection->SetBool(&latched_feature_list_, field, true);
      changed = true;
    }
  }
  // A fresh copy is published instead of changing the old one, so a reader that holds the earlier
  // snapshot keeps a consistent view. Without a newly set feature the old snapshot stays in place.
  if (changed) {
    std::atomic_store(&published_,
                      std::shared_ptr<const FeatureListProto>(
                          std::make_shared<FeatureListProto>(latched_feature_list_)));
  }
  // Runs before Initialize(), so on the first usable list a binary that is too old stops before
  // its waiters are told that it is ready.
  CheckUnknownFields(feature_list);
  // A negative minimum means that SetMinVersionForInitialization() has not yet given one. With a
  // minimum of 12, version 11 keeps waiting and version 12 initialises.
  if (min_version_for_initialization_ < 0) {
    LOG(INFO) << "Waiting for initialization instruction.";
  } else if (min_version_for_initialization_ <= version) {
    Initialize();
  } else {
    LOG(INFO) << "Waiting for feature enabler proto to be at version "
              << min_version_for_initialization_ << ". It is currently at " << version;
  }
}

// Guards against running a binary that does not know a feature already in use by its own program.
// If the entry for this program lists tag 60 and the list carries an unknown field 60 with value
// 1, the process ends. An unknown tag that the entry does not list is passed over, as is one with
// value 0.
void FeatureEnabler::Getter::CheckUnknownFields(const FeatureListProto& feature_list) const {
  std::vector<int32_t> tags;
  auto it = feature_list.exec_name_to_feature_map().find(FeatureEnablerProgramName());
  if (it != feature_list.exec_name_to_feature_map().end()) {
    tags.assign(it->second.tag_number_vec().begin(), it->second.tag_number_vec().end());
  }
  const auto& unknown = FeatureListProto::GetReflection()->GetUnknownFields(feature_list);
  for (int i = 0; i < unknown.field_count(); ++i) {
    const auto& field = unknown.field(i);
    if (std::find(tags.begin(), tags.end(), field.number()) == tags.end()) continue;
    if (field.type() != google::protobuf::UnknownField::TYPE_VARINT) continue;
    if (FLAGS_kavix_feature_enabler_disable_unknown_feature_checks) continue;
    CHECK(field.varint() != static_cast<uint64_t>(1))
        << "Found an unknown field in the feature enabler proto that is already set (Tag Number: "
        << field.number()
        << " ). This can happen if an old binary is pushed to a newer cluster. Please use the "
           "same version.To disable this check run service with flag "
           "--kavix_feature_enabler_disable_unknown_feature_checks=true";
  }
}

void FeatureEnabler::Getter::SetMinVersionForInitialization(int64_t version) {
  CHECK(ed_->IsWorkerThread(thread::ThreadId::Self()));
  min_version_for_initialization_ = version;
  // Covers the case where the list arrived before the minimum was known; otherwise
  // NotifyNewValue() initialises when a recent enough list comes in.
  if (version_ >= version) Initialize();
}

void FeatureEnabler::Getter::WaitForFeatureEnablementImpl(const std::string& feature_name,
                                                          std::function<void()> feature_cb) {
  CHECK(feature_cb);
  // Callers have to wait for initialisation first; asking earlier ends the process.
  CHECK(IsInitialized());
  // The waiter is added on the driver, where the map is also read, so it needs no lock. Checking
  // right after the insertion serves a feature that is already on, for which no further
  // notification may come.
  std::function<void()> add = [this, feature_name, feature_cb = std::move(feature_cb)] {
    feature_waiters_[feature_name].push_back(feature_cb);
    ProcessFeatureWaiterCallbacks();
  };
  callback_muter_.Wrap(&add);
  ed_->Add(std::move(add));
}

void FeatureEnabler::Getter::ProcessFeatureWaiterCallbacks() {
  CHECK(ed_->IsWorkerThread(thread::ThreadId::Self()));
  const auto* reflection = FeatureListProto::GetReflection();
  for (auto it = feature_waiters_.begin(); it != feature_waiters_.end();) {
    const FieldDescriptor* field = FeatureListProto::descriptor()->FindFieldByName(it->first);
    // The names are looked up here, not when the wait is requested, so a misspelt name ends the
    // process on the driver thread.
    CHECK(field) << it->first;
    CHECK(field->type() == FieldDescriptor::TYPE_BOOL) << it->first;
    if (!reflection->GetBool(latched_feature_list_, field)) {
      ++it;
      continue;
    }
    // Callbacks are posted to the driver and not called here, so one that changes the waiters
    // cannot disturb this loop. The entry is then erased, which makes each callback run at most
    // once.
    for (auto& cb : it->second) ed_->Add(std::move(cb));
    it = feature_waiters_.erase(it);
  }
}

std::shared_ptr<const FeatureListProto> FeatureEnabler::Getter::feature_list_proto() const {
  // Before initialisation the snapshot may be empty or too old, and a feature would wrongly read
  // as off, so an early read is fatal outside the feature enabler's own test.
  if (!FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test && !IsInitialized()) {
    LOG(FATAL) << "Check failed: FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test || "
                  "IsInitialized() Cannot read the feature list before initialization is complete.";
  }
  return std::atomic_load(&published_);
}

void FeatureEnabler::Getter::VarzExportFeaturesStatusImpl(misc::VarExporter::Ptr exporter) {
  if (!IsInitialized()) {
    LOG(ERROR) << "Feature enabler not yet initialized.";
    return;
  }
  const auto view = std::atomic_load(&published_);
  const auto* descriptor = FeatureListProto::descriptor();
  const auto* reflection = FeatureListProto::GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    // Selects by type, which leaves out the two maps.
    if (field->type() != FieldDescriptor::TYPE_BOOL) continue;
    exporter->Export(field->name(), reflection->GetBool(*view, field));
  }
}

// ---------------------------------------------------------------------------
// FeatureEnabler.

FeatureEnabler::FeatureEnabler(ClientPtr tolvane_client, int64_t constituent_id,
                               std::unordered_set<std::string> requested_features,
                               std::function<void()> transition_cb, bool read_only_mode)
    : tolvane_client_(std::move(tolvane_client)),
      constituent_id_(constituent_id),
      node_config_(configs::GetNodeConfigProto()),
      ed_(std::make_shared<thread::EventDriver>(1, "", 1)),
      getter_(std::make_shared<Getter>(ed_)),
      requested_features_(std::move(requested_features)),
      transition_cb_(std::move(transition_cb)),
      read_only_mode_(read_only_mode) {
  CHECK(tolvane_client_);
  CHECK_GE(constituent_id_, 0);
  // A request leads to a change of the shared state, so a read-only instance must come without
  // any.
  CHECK(!read_only_mode_ || requested_features_.empty())
      << "Cannot request feature enablement in read-only mode. Requested features size: "
      << requested_features_.size();
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = ed_;
  context->active_op_set_mutator = active_op_set_.FetchMutator();
  context->op_name_prefix = "FeatureEnabler";
  op_context_ = std::move(context);
  id_locker_ = std::make_shared<thread::IDSetLocker<int64_t>>(ed_, 10, &ApproxMonotonicTime::NowUsecs);

  // Comes before the watch below, so that a new cluster gets a first list to be notified about.
  // Read-only instances do not write one and depend on another process for it.
  if (!read_only_mode_) MaybeInitializeFeatureList();

  ClientInterface::WatchKeyCallback feature_list_cb = [this](ClientInterface::Value value,
                                                             int64_t version) {
    SetFeatureEnabler(std::move(value), version);
    ScheduleNewProcessFeatureEnablerOp();
  };
  WrapForDriver(&feature_list_cb);
  feature_list_watch_id_ =
      tolvane_client_->WatchKey(node_config_->feature_list_key(), -1, std::move(feature_list_cb), false);

  std::function<void()> start_ticket_op = [this] { StartTicketApprovalListOp(); };
  WrapForDriver(&start_ticket_op);
  // Waits for the first cluster configuration that shows no upgrade in progress. In read-only mode
  // the event is not triggered, so the ticket operation does not start.
  cluster_not_upgrading_event_.QueueOnEvent(std::move(start_ticket_op));

  std::function<void(std::shared_ptr<const configs::ClusterConfig>)> cluster_config_cb =
      [this](std::shared_ptr<const configs::ClusterConfig> cluster_config) {
        // A configuration without a record has no upgrade state to ask for, hence the test for the
        // proto first.
        if (InUnitTestMode() && cluster_config->cluster_config_proto()) {
          CHECK(!cluster_config->ClusterUpgradeInProgress());
        }
        ClusterConfigNotification(cluster_config);
        ScheduleNewProcessFeatureEnablerOp();
      };
  WrapForDriver(&cluster_config_cb);
  cluster_config_watch_id_ = configs::ClusterConfig::WatchTolvane(
      tolvane_client_.get(), std::move(cluster_config_cb), node_config_->cluster_config_key(), -1);

  ClientInterface::WatchKeyCallback approval_cb = [this](ClientInterface::Value value, int64_t) {
    ApprovalStateNotification(std::move(value));
  };
  WrapForDriver(&approval_cb);
  feature_approval_state_watch_id_ = tolvane_client_->WatchKey(
      FeatureApprovalState().feature_flag_state_key(), -1, std::move(approval_cb), false);

  std::function<void(misc::VarExporter::Ptr)> varz_cb = [this](misc::VarExporter::Ptr exporter) {
    VarzExportFeaturesStatus(std::move(exporter));
  };
  // Wrapped with the muter alone, unlike the watches above: the export reads the atomically
  // published snapshot and not the state kept on the driver.
  callback_muter_.Wrap(&varz_cb);
  varz_registration_id_ = misc::VarExporter::Register("feature_enabler", std::move(varz_cb), nullptr);
}

// The order matters. New callbacks are muted and running ones awaited first, then the operations
// are destroyed, and after that the watches and the exporter are given up while the client still
// exists. An id below zero means that there is nothing to cancel.
FeatureEnabler::~FeatureEnabler() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
  if (cluster_config_watch_id_ >= 0) {
    configs::ClusterConfig::CancelTolvaneWatch(tolvane_client_.get(), cluster_config_watch_id_);
    cluster_config_watch_id_ = -1;
  }
  if (feature_list_watch_id_ >= 0) {
    tolvane_client_->CancelWatchKey(feature_list_watch_id_);
    feature_list_watch_id_ = -1;
  }
  if (feature_approval_state_watch_id_ >= 0) {
    tolvane_client_->CancelWatchKey(feature_approval_state_watch_id_);
    feature_approval_state_watch_id_ = -1;
  }
  if (varz_registration_id_ >= 0) misc::VarExporter::Unregister(varz_registration_id_);
  // Nothing may run on the driver once the members below start going away.
  if (!ed_->IsWorkerThread(thread::ThreadId::Self())) ed_->Shutdown();
}

void FeatureEnabler::MaybeInitializeFeatureList() {
  FeatureListProto feature_list;
  const bool unit_test_mode = InUnitTestMode();
  if (unit_test_mode) {
    LOG(ERROR) << "Flag kavix_feature_enabler_checks_disable_for_unit_test is set to run unit "
                  "tests. Please use debug builds for unit tests.";
  }
  const auto* descriptor = FeatureListProto::descriptor();
  const auto* reflection = FeatureListProto::GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (!IsFeatureField(field)) continue;
    // In unit test mode every feature is set. Otherwise the field's own option decides, and the
    // flag can turn that off for all fields at once.
    const bool set = unit_test_mode || (FLAGS_feature_enabler_allow_auto_enabled_features &&
                                        field->options().GetExtension(auto_enable_on_new_clusters));
    if (!set) continue;
    CheckFeatureField(field);
    reflection->SetBool(&feature_list, field, true);
  }
  ClientInterface::UpdateKeyCallback done = [](ErrorProto::Type error) {
    // Losing the compare-and-swap gives kStale and is accepted like success, since a list then
    // exists already. The one in force arrives through the watch, not through this callback.
    if (error != ErrorProto::kNoError && error != ErrorProto::kStale) {
      LOG(FATAL) << "feature_list key create failed with error " << Error::ToString(error);
    }
  };
  WrapForDriver(&done);
  tolvane_client_->UpdateKey(node_config_->feature_list_key(), SerializeDeterministic(feature_list),
                             -1, std::move(done), ClientInterface::kPlainCAS);
}

void FeatureEnabler::SetFeatureEnabler(ClientInterface::Value zcbuf, int64_t version) {
  // The version moves on only after the value has been parsed below. A list that was refused
  // therefore leaves both the version and the earlier list as they were.
  if (version <= feature_list_version_) {
    LOG(INFO) << "SetFeatureEnabler"
              << "Stale update. Current feature list proto has version: " << feature_list_version_
              << " update version: " << version;
    return;
  }
  if (!zcbuf) {
    // A deleted or emptied key says nothing about which features are on;
    // keep the list we have rather than take every program down.
    LOG(ERROR) << "Ignoring feature list notification without a value at version " << version
               << "; keeping version " << feature_list_version_;
    return;
  }
  auto feature_list = std::make_shared<FeatureListProto>();
  if (!feature_list->ParseFromString(zcbuf->ToString())) {
    LOG(ERROR) << "Ignoring feature list version " << version << " that does not parse; keeping "
               << "version " << feature_list_version_;
    return;
  }
  feature_list_version_ = version;
  const auto previous = feature_list_proto_internal_;
  const auto* descriptor = FeatureListProto::descriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (!IsFeatureField(field)) continue;
    CheckFeatureField(field);
    // There is no transition to detect on the first list, as nothing came before it, nor for a
    // feature this process did not request.
    if (!previous || !requested_features_.count(field->name())) continue;
    auto old_it = previous->feature_state_map().find(field->number());
    // A missing entry counts as disabled. If the old list has no entry for a requested feature and
    // the new one has it in kTransition, the change is acted on; from kTransition to kTransition
    // it is not.
    const bool was_disabled = old_it == previous->feature_state_map().end() ||
                              old_it->second.state() == FeatureTransitionStateProto::CurrentState::kDisabled;
    auto new_it = feature_list->feature_state_map().find(field->number());
    const bool in_transition = new_it != feature_list->feature_state_map().end() &&
                               new_it->second.state() == FeatureTransitionStateProto::CurrentState::kTransition;
    if (!was_disabled || !in_transition) continue;
    // A callback given to the constructor replaces the crash, and it is called for each feature
    // that changed.
    if (transition_cb_) {
      transition_cb_();
      continue;
    }
    // The session is closed just before the process ends, so that it is given up explicitly. The
    // crash is delayed by the flag's interval, 5000 ms by default, and the rest of this function
    // still stores and publishes the new list.
    std::function<void()> crash = [this, name = field->name()] {
      tolvane_client_->CloseSession(tolvane_client_->SessionId(), nullptr);
      LOG(FATAL) << "Crashing as feature " << name
                 << " Changed from kDisabled state to kTransition state."
                 << " This is expected behavior.";
    };
    callback_muter_.Wrap(&crash);
    ed_->Add(std::move(crash), FLAGS_kavix_feature_enabler_crash_after_transition_interval);
  }
  feature_list_proto_internal_ = feature_list;
  getter_->NotifyNewValue(*feature_list, version);
}

void FeatureEnabler::ClusterConfigNotification(
    const std::shared_ptr<const configs::ClusterConfig>& cluster_config) {
  if (!cluster_config->cluster_config_proto()) {
    // A deleted record carries no upgrade state; keep deciding by the last
    // configuration we had.
    LOG(ERROR) << "Ignoring cluster configuration notification without a record at version "
               << cluster_config->tolvane_version();
    return;
  }
  // Stored atomically, so that code on other threads can load the pointer without a lock.
  std::atomic_store(&cluster_config_, cluster_config);
  // Later configurations may trigger the event again without effect, as it fires once.
  if (!read_only_mode_ && !cluster_config->ClusterUpgradeInProgress()) {
    cluster_not_upgrading_event_.TriggerEvent();
  }
}

void FeatureEnabler::ApprovalStateNotification(ClientInterface::Value zcbuf) {
  // A notification without a value leaves the previous approvals in force.
  if (!zcbuf) return;
  auto state = std::make_shared<FeatureApprovalState>();
  if (!state->ParseFromString(zcbuf->ToString())) {
    // One damaged record must not end every program of the cluster; the
    // previous approvals stay in force until a sound record arrives.
    LOG(ERROR) << "Ignoring a feature approval state that does not parse.";
    return;
  }
  std::atomic_store(&feature_approval_state_, std::shared_ptr<const FeatureApprovalState>(state));
  ScheduleNewProcessFeatureEnablerOp();
}

// For features in legacy mode alone; any other must be named in the constructor, and asking for it
// here is fatal. The name and the mode are checked on the caller's thread, so a mistake shows up
// at the call.
void FeatureEnabler::MarkFeatureReadyPostUpgradeUnsafe(const std::string& feature_name) {
  const FieldDescriptor* field = FeatureListProto::descriptor()->FindFieldByName(feature_name);
  CHECK(field) << feature_name;
  CHECK(field->type() == FieldDescriptor::TYPE_BOOL) << feature_name;
  CHECK(!read_only_mode_) << "Features cannot be requested in read-only mode: " << feature_name;
  if (field->options().GetExtension(feature_enable_mode) != FeatureEnableMode::kLegacy) {
    LOG(FATAL) << "Feature: " << feature_name << " Should not be enabled "
               << "using MarkFeatureReadyPostUpgradeUnsafe(). Please use Feature "
               << "enabler constructor initialization.";
  }
  // The set of requested features belongs to the driver, so the insertion is posted there. Asking
  // twice for the same feature adds nothing to the set but schedules another pass.
  std::function<void()> request = [this, feature_name] {
    requested_features_.insert(feature_name);
    ScheduleNewProcessFeatureEnablerOp();
  };
  callback_muter_.Wrap(&request);
  ed_->Add(std::move(request));
}

void FeatureEnabler::WaitForFeatureEnablement(const std::string& feature_name,
                                              std::function<void()> feature_cb) {
  getter_->WaitForFeatureEnablementImpl(feature_name, std::move(feature_cb));
}

void FeatureEnabler::WaitForInitialization(std::function<void()> cb) {
  getter_->WaitForInitialization(std::move(cb));
}

std::shared_ptr<const FeatureListProto> FeatureEnabler::feature_list_proto() const {
  return getter_->feature_list_proto();
}

bool FeatureEnabler::IsInitialized() const { return getter_->IsInitialized(); }

void FeatureEnabler::VarzExportFeaturesStatus(misc::VarExporter::Ptr exporter) {
  getter_->VarzExportFeaturesStatusImpl(std::move(exporter));
}

void FeatureEnabler::RunOnDriver(const std::function<void()>& fn) const {
  // On the driver's own thread the function must run directly: waiting there for a queued function
  // would block the thread that has to run it.
  if (ed_->IsWorkerThread(thread::ThreadId::Self())) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The function may capture the caller's locals by reference, because the caller does not return
  // before it has run.
  ed_->Add([&] {
    fn();
    std::lock_guard<std::mutex> l(m);
    done = true;
    // Notifies while the mutex is held. The waiter cannot wake, return and destroy the condition
    // variable on its stack until this call is over.
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return done; });
}

// Puts a list in place without SetFeatureEnabler(), so no transition is detected and no crash
// scheduled. It takes the next version: from 6 it goes to 7, and a watched list at version 7 or
// below is then dropped as stale. Features latched by an earlier list stay on.
void FeatureEnabler::SetFeatureListForTesting(const FeatureListProto& feature_list) {
  RunOnDriver([&] {
    const int64_t version = feature_list_version_ + 1;
    feature_list_version_ = version;
    feature_list_proto_internal_ = std::make_shared<FeatureListProto>(feature_list);
    getter_->NotifyNewValue(feature_list, version);
    // Uses the version just set as the minimum, so the getter is initialised by the time this
    // returns.
    getter_->SetMinVersionForInitialization(version);
  });
}

int64_t FeatureEnabler::feature_list_version() const {
  int64_t version = -1;
  // Read on the driver, where the version is written, so no lock is needed; the -1 above is
  // replaced before the function returns.
  RunOnDriver([&] { version = feature_list_version_; });
  return version;
}

std::unordered_set<std::string> FeatureEnabler::requested_features() const {
  std::unordered_set<std::string> copy;
  // Returns a copy, since the set may change on the driver as soon as this call is over.
  RunOnDriver([&] { copy = requested_features_; });
  return copy;
}

void FeatureEnabler::WaitForPendingWork() const {
  // Waits until an empty function has passed through the driver. Called on the driver's own
  // thread, it returns at once and waits for nothing.
  RunOnDriver([] {});
}

}  // namespace velantra::kavix
