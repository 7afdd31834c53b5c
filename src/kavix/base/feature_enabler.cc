#include "kavix/base/feature_enabler.h"

#include <condition_variable>

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_bool(kavix_feature_enabler_running_feature_enabler_unit_test, false,
            "Whether the feature enabler runs in its unit tests.");

namespace velantra::kavix {

FeatureEnabler::FeatureEnabler(std::unordered_set<std::string> requested_features,
                               bool read_only_mode)
    : ed_(std::make_shared<thread::EventDriver>(1, "", 1)),
      read_only_mode_(read_only_mode),
      requested_features_(std::move(requested_features)) {
  CHECK(!read_only_mode_ || requested_features_.empty());
}

FeatureEnabler::~FeatureEnabler() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::shared_ptr<const FeatureListProto> FeatureEnabler::feature_list_proto() const {
  std::lock_guard<std::mutex> l(mu_);
  if (!FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test &&
      !feature_list_proto_internal_) {
    LOG(FATAL) << "Check failed: "
                  "FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test "
                  "|| IsInitialized() "
               << "Cannot read the feature list before initialization is "
                  "complete.";
  }
  return feature_list_proto_internal_ ? feature_list_proto_internal_
                                      : std::make_shared<const FeatureListProto>();
}

bool FeatureEnabler::IsInitialized() const {
  std::lock_guard<std::mutex> l(mu_);
  return feature_list_proto_internal_ != nullptr;
}

void FeatureEnabler::SetFeatureList(
    std::shared_ptr<const FeatureListProto> feature_list) {
  std::lock_guard<std::mutex> l(mu_);
  feature_list_proto_internal_ = std::move(feature_list);
}

void FeatureEnabler::MarkFeatureReadyPostUpgradeUnsafe(
    const std::string& feature_name) {
  const google::protobuf::FieldDescriptor* field =
      FeatureListProto::descriptor()->FindFieldByName(feature_name);
  CHECK(field) << feature_name;
  CHECK(field->type() == google::protobuf::FieldDescriptor::TYPE_BOOL)
      << feature_name;
  CHECK(!read_only_mode_) << "Features cannot be requested in read-only mode: "
                          << feature_name;
  if (field->options().GetExtension(feature_enable_mode) !=
      FeatureEnableMode::kLegacy) {
    LOG(FATAL) << "Feature: " << feature_name << " Should not be enabled "
               << "using MarkFeatureReadyPostUpgradeUnsafe(). Please use Feature "
               << "enabler constructor initialization.";
  }
  std::function<void()> request = [this, feature_name] {
    requested_features_.insert(feature_name);
    ScheduleNewProcessFeatureEnablerOp();
  };
  callback_muter_.Wrap(&request);
  ed_->Add(std::move(request));
}

void FeatureEnabler::ScheduleNewProcessFeatureEnablerOp() {
  ++num_scheduled_passes_;
}

int64_t FeatureEnabler::num_scheduled_passes() const {
  return num_scheduled_passes_.load();
}

std::unordered_set<std::string> FeatureEnabler::requested_features() const {
  WaitForPendingWork();
  std::unordered_set<std::string> copy;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  ed_->Add([&] {
    std::lock_guard<std::mutex> l(m);
    copy = requested_features_;
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return done; });
  return copy;
}

void FeatureEnabler::WaitForPendingWork() const {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  ed_->Add([&] {
    std::lock_guard<std::mutex> l(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return done; });
}

}  // namespace velantra::kavix
