#pragma once

// The cluster-wide feature enabler. So far it holds the feature list and
// accepts late requests of legacy features; following the list in the
// coordination service and processing requests come with the rest of the
// enabler.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_set>

#include <gflags/gflags_declare.h>

#include "kavix/base/feature_enabler.pb.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"

DECLARE_bool(kavix_feature_enabler_running_feature_enabler_unit_test);

namespace velantra::kavix {

class FeatureEnabler {
 public:
  FeatureEnabler(std::unordered_set<std::string> requested_features,
                 bool read_only_mode);
  ~FeatureEnabler();

  FeatureEnabler(const FeatureEnabler&) = delete;
  FeatureEnabler& operator=(const FeatureEnabler&) = delete;

  // The current feature list; fatal before the first list was accepted
  // unless the unit-test flag is set.
  std::shared_ptr<const FeatureListProto> feature_list_proto() const;
  bool IsInitialized() const;

  // Accepts a version of the feature list.
  void SetFeatureList(std::shared_ptr<const FeatureListProto> feature_list);

  // Requests a legacy feature after construction; the request is recorded on
  // the enabler's own driver and a processing pass is scheduled. Fatal for
  // an unknown or non-bool field, in read-only mode and for any mode other
  // than kLegacy.
  void MarkFeatureReadyPostUpgradeUnsafe(const std::string& feature_name);

  // Processing passes scheduled so far.
  int64_t num_scheduled_passes() const;
  // A copy of the requested features, read on the enabler's driver.
  std::unordered_set<std::string> requested_features() const;
  // Runs everything queued on the enabler's driver so far (for tests).
  void WaitForPendingWork() const;

 private:
  void ScheduleNewProcessFeatureEnablerOp();

  std::shared_ptr<thread::EventDriver> ed_;
  thread::CallbackMuter callback_muter_;
  const bool read_only_mode_;
  std::unordered_set<std::string> requested_features_;  // on ed_
  std::shared_ptr<const FeatureListProto> feature_list_proto_internal_;
  std::atomic<int64_t> num_scheduled_passes_{0};
  mutable std::mutex mu_;
};

}  // namespace velantra::kavix
