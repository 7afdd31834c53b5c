#pragma once

// The GCP cluster manager: obtains its connector context, then turns each
// cluster request into one GCP operation on its serial runner and hands
// that operation's final error to the caller.

#include <atomic>
#include <memory>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/cluster_manager_base.h"

DECLARE_int32(kavix_cloud_gcp_cluster_manager_eventdriver_threads);

namespace velantra::kavix::cloud::gcp {

class GcpClusterManager : public ClusterManagerBase {
 public:
  explicit GcpClusterManager(Params params);

  void Initialize(DoneCallback done) override;
  // Nothing to renew or validate here (the operations renew their own
  // tokens): both answer success.
  void RefreshAccessToken(DoneCallback done) override;
  void ValidateCloudTargetConfig(DoneCallback done) override;
  VELANTRA_CLUSTER_REQUEST_OVERRIDES

 private:
  // The Params of an operation, its contexts and progress callback filled.
  template <typename P>
  P OpParams(ProgressReporter progress_reporter);
  // The request's callbacks are set and it may start; else `done` has been
  // answered (or the process ended, for missing callbacks).
  bool Admit(const CloudClusterInfo* info, const ProgressReporter& progress_reporter,
             DoneCallback* done);
  void StartOrStop(bool start, const CloudClusterInfo* info, ProgressReporter progress_reporter,
                   DoneCallback done);

  // Set once Initialize's completion has stored a context.
  std::atomic<bool> initialized_{false};
};

}  // namespace velantra::kavix::cloud::gcp
