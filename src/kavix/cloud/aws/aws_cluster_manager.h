#pragma once

// The AWS cluster manager: obtains its connector context, then turns each
// cluster request into one AWS operation on its serial runner and hands
// that operation's final error to the caller.

#include <atomic>
#include <memory>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/cluster_manager_base.h"

DECLARE_int32(kavix_cloud_aws_cluster_manager_eventdriver_threads);

namespace velantra::kavix::cloud::aws {

class AwsClusterManager : public ClusterManagerBase {
 public:
  explicit AwsClusterManager(Params params);

  void Initialize(DoneCallback done) override;
  // Nothing to renew: answers success.
  void RefreshAccessToken(DoneCallback done) override;
  void ValidateCloudTargetConfig(DoneCallback done) override;
  VELANTRA_CLUSTER_REQUEST_OVERRIDES

  // Starts (`start`) or stops every instance of the cluster's stack.
  void StartOrStopCluster(bool start, const CloudClusterInfo* info,
                          ProgressReporter progress_reporter, DoneCallback done);

 private:
  // The Params of an operation, its contexts and progress callback filled.
  template <typename P>
  P OpParams(ProgressReporter progress_reporter);
  // Starts `op`; `done` gets its final error unless the manager is gone.
  template <typename Op>
  void StartClusterOp(std::shared_ptr<Op> op, DoneCallback done);
  // Why a request cannot start now (no context yet, a description the
  // operation could not take), or no error.
  base::Error Refusal(const CloudClusterInfo* info, bool needs_info, bool needs_aws_part) const;
  // The request's callbacks are set and it may start; else `done` has
  // been answered (or the process ended, for missing callbacks).
  bool Admit(const CloudClusterInfo* info, const ProgressReporter& progress_reporter,
             DoneCallback* done, bool needs_aws_part);

  // Set once Initialize's completion has stored a context; the starting
  // calls read connector_context_ only after seeing it.
  std::atomic<bool> initialized_{false};
};

}  // namespace velantra::kavix::cloud::aws
