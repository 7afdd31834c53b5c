#pragma once

// What the three cloud cluster managers share: their event driver, their
// operation runner, the connector context obtained through the factory, and
// answers for the cluster operations this build does not hold.

#include <memory>
#include <string>

#include "kavix/cloud/cluster_manager_interface.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/callback_muter.h"

// The seven cluster requests, declared as overrides: by the base and by
// each manager that starts operations for them.
#define VELANTRA_CLUSTER_REQUEST_OVERRIDES                                                     \
  void CreateCloudCluster(const CloudClusterInfo* info, ProgressReporter progress_reporter,   \
                          DoneCallback done) override;                                         \
  void GarbageCollectCloudCluster(const CloudClusterInfo* info,                                \
                                  ProgressReporter progress_reporter, DoneCallback done)       \
      override;                                                                                \
  void ShutdownCloudCluster(const CloudClusterInfo* info, ProgressReporter progress_reporter, \
                            DoneCallback done) override;                                       \
  void StartupCloudCluster(const CloudClusterInfo* info, ProgressReporter progress_reporter,  \
                           DoneCallback done) override;                                        \
  void RestartCloudCluster(const CloudClusterInfo* info, ProgressReporter progress_reporter,  \
                           DoneCallback done) override;                                        \
  void CreateVelantraVMs(const CloudClusterInfo* info, ProgressReporter progress_reporter,    \
                         DoneCallback done) override;                                          \
  void DeleteVelantraVMs(const CloudClusterInfo* info, ProgressReporter progress_reporter,    \
                         DoneCallback done) override;

namespace velantra::kavix::cloud {

class ClusterManagerBase : public ClusterManagerInterface {
 public:
  ~ClusterManagerBase() override;

  void Initialize(DoneCallback done) override;
  void ValidateCloudTargetConfig(DoneCallback done) override;
  VELANTRA_CLUSTER_REQUEST_OVERRIDES

  const std::shared_ptr<thread::EventDriver>& ed() const { return ed_; }
  const std::shared_ptr<ConnectorContext>& connector_context() const { return connector_context_; }

 protected:
  // `threads`: workers of the event driver made when Params has none.
  ClusterManagerBase(Params params, int threads, const std::string& component_name,
                     const std::string& owner_name);

  // Answers `done` on the manager's runner.
  void Answer(DoneCallback done, base::Error error);
  // Starts `op`; `done` gets its final error unless the manager is gone.
  template <typename Op>
  void StartOp(std::shared_ptr<Op> op, DoneCallback done) {
    // Start holds the op until it has finished, so the raw pointer is live.
    Op* raw = op.get();
    std::function<void()> finished = [raw, done = std::move(done)] {
      done(base::Error(static_cast<base::ErrorProto::Type>(raw->error()), raw->error_detail()));
    };
    muter_.Wrap(&finished);
    raw->Start(std::move(finished), true, std::move(op));
  }
  void NotBuilt(const char* method, DoneCallback done);
  // A restart: stops the cluster, then starts it only when every VM stopped.
  void StopThenStart(const CloudClusterInfo* info, ProgressReporter progress_reporter,
                     DoneCallback done);

  Params params_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ClosureRunner> runner_;
  misc::BaseOp::ActiveOpSet active_ops_;
  std::shared_ptr<misc::BaseOp::Context> op_context_;
  std::shared_ptr<ConnectorContext> connector_context_;
  thread::CallbackMuter muter_;
};

}  // namespace velantra::kavix::cloud
