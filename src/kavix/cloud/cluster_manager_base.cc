/*
 * Builds the event driver, serial runner and operation context that a cloud manager works with,
 * and fetches its connector context in Initialize. Callbacks that capture the manager pass through
 * muter_, so that its destructor can silence them. Cluster requests that a derived manager does
 * not override end in NotBuilt, which answers with an error on the runner. A restart is chained
 * from the virtual shutdown and startup calls.
 */
#include "kavix/cloud/cluster_manager_base.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/connector_context_factory.h"
#include "open_util/base/walltime.h"

namespace velantra::kavix::cloud {

using base::Error;
using base::ErrorProto;

ClusterManagerBase::ClusterManagerBase(Params params, int threads,
                                       const std::string& component_name,
                                       const std::string& owner_name)
    : params_(std::move(params)) {
  // The params argument has been moved from by now, so everything below reads params_.
  ed_ = params_.ed ? params_.ed : std::make_shared<thread::EventDriver>(threads, owner_name, 1);
  CHECK(ed_->MaxConcurrency().first > 0) << "ed_->WorkerCount() > 0";
  // Operations need a serial runner.
  runner_ = thread::EventDriver::EncapsulateComponent(
      ed_, ed_->CreateComponent(1, true, component_name), true);
  op_context_ = std::make_shared<misc::BaseOp::Context>();
  op_context_->runner = runner_;
  op_context_->active_op_set_mutator = active_ops_.FetchMutator();
  op_context_->mem_tracer_component = component_name;
  op_context_->now_usecs_getter = [] { return WallTime::NowUsecs(); };
  CHECK(params_.cloud_credentials);
}

ClusterManagerBase::~ClusterManagerBase() {
  // The order matters: callbacks are muted and waited for while the members they use still exist,
  // and the operations are destroyed after that.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  active_ops_.DestroyOps();
}

void ClusterManagerBase::Answer(DoneCallback done, Error error) {
  std::function<void()> answer = [done = std::move(done), error] { done(error); };
  // Wrapped before it is queued, so an answer still waiting when the manager goes away does not
  // reach the caller.
  muter_.Wrap(&answer);
  runner_->Add(std::move(answer));
}

void ClusterManagerBase::NotBuilt(const char* method, DoneCallback done) {
  CHECK(done);
  Answer(std::move(done), Error(ErrorProto::kInvalidRequest, std::string(method) + ": not built"));
}

void ClusterManagerBase::Initialize(DoneCallback done) {
  CHECK(params_.component_context->connector_factory_getter);
  auto factory = params_.component_context->connector_factory_getter();
  std::shared_ptr<ConnectorContextFactory::ProxyConfig> proxy;
  if (params_.proxy_config) {
    // A fresh record for each call, since the factory moves strings out of the one it gets;
    // params_ keeps its values for another Initialize.
    proxy = std::make_shared<ConnectorContextFactory::ProxyConfig>();
    proxy->host = params_.proxy_config->host;
    proxy->port = params_.proxy_config->port;
    proxy->userid = params_.proxy_config->userid;
    proxy->password = params_.proxy_config->password;
  }
  ConnectorContextFactory::DoneCallback completion =
      [this, done = std::move(done)](std::shared_ptr<ConnectorContext> context, Error error) {
        // Stored before done runs, so done can already use connector_context(). A failed call
        // stores what it was given, which may be null.
        connector_context_ = std::move(context);
        done(error);
      };
  muter_.Wrap(&completion);
  factory->NewConnectorContext(*params_.cloud_credentials, runner_, std::move(proxy),
                               std::move(completion), false, false);
}

void ClusterManagerBase::ValidateCloudTargetConfig(DoneCallback done) {
  NotBuilt("ValidateCloudTargetConfig", std::move(done));
}

void ClusterManagerBase::StopThenStart(const CloudClusterInfo* info,
                                       ProgressReporter progress_reporter, DoneCallback done) {
  CHECK(done) << "done_cb ";
  CHECK(progress_reporter) << "progress_reporter ";
  // Copies progress_reporter before the original is moved into the shutdown call. The bare info
  // pointer must stay valid until the start has finished too. With the versions below, the stop
  // fails with "ShutdownCloudCluster: not built", done gets that error and no start is tried.
  DoneCallback then = [this, info, progress_reporter, done](base::Error error) {
    if (error.type() != base::ErrorProto::kNoError) {
      done(std::move(error));
      return;
    }
    StartupCloudCluster(info, progress_reporter, done);
  };
  muter_.Wrap(&then);
  ShutdownCloudCluster(info, std::move(progress_reporter), std::move(then));
}

#define VELANTRA_NOT_BUILT(Method)                                                      \
  void ClusterManagerBase::Method(const CloudClusterInfo*, ProgressReporter, DoneCallback done) { \
    NotBuilt(#Method, std::move(done));                                                 \
  }
VELANTRA_NOT_BUILT(CreateCloudCluster)
VELANTRA_NOT_BUILT(GarbageCollectCloudCluster)
VELANTRA_NOT_BUILT(ShutdownCloudCluster)
VELANTRA_NOT_BUILT(StartupCloudCluster)
VELANTRA_NOT_BUILT(RestartCloudCluster)
VELANTRA_NOT_BUILT(CreateVelantraVMs)
VELANTRA_NOT_BUILT(DeleteVelantraVMs)
#undef VELANTRA_NOT_BUILT

}  // namespace velantra::kavix::cloud
