#include "kavix/cloud/gcp/gcp_cluster_manager.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/ops/add_nodes_op.h"
#include "kavix/cloud/connectors/gcp/ops/batch_delete_vm_instances_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_cluster_op.h"
#include "kavix/cloud/connectors/gcp/ops/destroy_cluster_op.h"
#include "kavix/cloud/connectors/gcp/ops/start_stop_vms_op.h"
#include "open_util/base/operation_id_issuer.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/base_op.h"
#include "open_util/thread/spin_lock.h"

DEFINE_int32(kavix_cloud_gcp_cluster_manager_eventdriver_threads, 2,
             "Total number of threads to be used in GCP cluster manager's event driver.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

GcpClusterManager::GcpClusterManager(Params params)
    : ClusterManagerBase(std::move(params), FLAGS_kavix_cloud_gcp_cluster_manager_eventdriver_threads,
                         "gcp_cluster_manager", "GcpClusterManager") {
  const Credentials* cloud_credentials = params_.cloud_credentials.get();
  CHECK(cloud_credentials->has_gcp_credentials());
  // The operations renew their ids while they wait (and say so in their
  // progress); without an issuer each one reports that it cannot. The
  // issuer lives as long as the last operation holding the context.
  struct Ids {
    thread::SpinLock lock{"gcp_cluster_manager_op_ids"};
    OperationIdIssuer issuer{[] { return WallTime::NowUsecs(); }, [] { return 60; }};
  };
  auto ids = std::make_shared<Ids>();
  auto issue = misc::BaseOp::CreateOperationIdFunc(&ids->issuer, &ids->lock);
  op_context_->op_id_func = [ids, issue = std::move(issue)](bool renew, int64_t* id) {
    issue(renew, id);
  };
}

void GcpClusterManager::Initialize(DoneCallback done) {
  // The base stores the context before this runs, and mutes it with the
  // manager.
  ClusterManagerBase::Initialize([this, done = std::move(done)](Error error) {
    if (error.type() == ErrorProto::kNoError) initialized_.store(true, std::memory_order_release);
    if (done) done(error);
  });
}

void GcpClusterManager::RefreshAccessToken(DoneCallback done) {
  CHECK(done) << "done_cb ";
  Answer(std::move(done), Error());
}

void GcpClusterManager::ValidateCloudTargetConfig(DoneCallback done) {
  CHECK(done) << "done_cb ";
  Answer(std::move(done), Error());
}

bool GcpClusterManager::Admit(const CloudClusterInfo* info,
                              const ProgressReporter& progress_reporter, DoneCallback* done) {
  CHECK(*done) << "done_cb ";
  CHECK(progress_reporter) << "progress_reporter ";
  Error refusal;
  // An operation on a missing context would crash on its first request.
  if (!initialized_.load(std::memory_order_acquire) || !connector_context_) {
    refusal = Error(ErrorProto::kInvalidState,
                    "The GCP cluster manager has no connector context: Initialize has not "
                    "succeeded");
  } else if (info == nullptr) {
    refusal = Error(ErrorProto::kInvalidRequest, "No cluster description given");
  } else if (info->name().empty()) {
    refusal = Error(ErrorProto::kInvalidRequest, "The cluster description has no name");
  } else if (info->provider_cluster_info().gcp_cluster_info().availability_zone().empty()) {
    refusal = Error(ErrorProto::kInvalidRequest, "The cluster description names no zone");
  }
  if (refusal.type() == ErrorProto::kNoError) return true;
  Answer(std::move(*done), std::move(refusal));
  return false;
}

template <typename P>
P GcpClusterManager::OpParams(ProgressReporter progress_reporter) {
  P p;
  p.op_context = op_context_;
  p.connector_context = connector_context_;
  p.progress_reporter = std::move(progress_reporter);
  return p;
}

// The requests that run one operation over the caller's description.
#define VELANTRA_GCP_CLUSTER_REQUEST(Method, Op, field)                                    \
  void GcpClusterManager::Method(const CloudClusterInfo* info,                             \
                                 ProgressReporter progress_reporter, DoneCallback done) {  \
    if (!Admit(info, progress_reporter, &done)) return;                                    \
    auto p = OpParams<Op::Params>(std::move(progress_reporter));                           \
    p.field = info;                                                                        \
    StartOp(std::make_shared<Op>(std::move(p)), std::move(done));                   \
  }
VELANTRA_GCP_CLUSTER_REQUEST(CreateCloudCluster, CreateClusterOp, cloud_cluster_info)
VELANTRA_GCP_CLUSTER_REQUEST(GarbageCollectCloudCluster, DestroyClusterOp, cloud_cluster_info)
VELANTRA_GCP_CLUSTER_REQUEST(CreateVelantraVMs, AddNodesOp, cloud_cluster_info)
VELANTRA_GCP_CLUSTER_REQUEST(DeleteVelantraVMs, BatchDeleteVMInstancesOp, cluster_info)
#undef VELANTRA_GCP_CLUSTER_REQUEST

void GcpClusterManager::StartOrStop(bool start, const CloudClusterInfo* info,
                                    ProgressReporter progress_reporter, DoneCallback done) {
  if (!Admit(info, progress_reporter, &done)) return;
  auto p = OpParams<StartStopVMsOp::Params>(std::move(progress_reporter));
  // Copied now: the caller may drop the description once this returns.
  p.cluster_name = info->name();
  p.zone = info->provider_cluster_info().gcp_cluster_info().availability_zone();
  p.start_vms = start;
  StartOp(std::make_shared<StartStopVMsOp>(std::move(p)), std::move(done));
}

void GcpClusterManager::ShutdownCloudCluster(const CloudClusterInfo* info,
                                             ProgressReporter progress_reporter,
                                             DoneCallback done) {
  StartOrStop(false, info, std::move(progress_reporter), std::move(done));
}

void GcpClusterManager::StartupCloudCluster(const CloudClusterInfo* info,
                                            ProgressReporter progress_reporter,
                                            DoneCallback done) {
  StartOrStop(true, info, std::move(progress_reporter), std::move(done));
}

void GcpClusterManager::RestartCloudCluster(const CloudClusterInfo* info,
                                            ProgressReporter progress_reporter,
                                            DoneCallback done) {
  StopThenStart(info, std::move(progress_reporter), std::move(done));
}

}  // namespace velantra::kavix::cloud::gcp
