#include "kavix/cloud/azure/azure_cluster_manager.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/create_cluster_op.h"
#include "kavix/cloud/connectors/azure/ops/cluster_wide_action_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_velantra_vms_op.h"
#include "kavix/cloud/connectors/azure/ops/gc_cloud_cluster_op.h"

DEFINE_int32(kavix_cloud_azure_cluster_manager_eventdriver_threads, 2,
             "Total number of threads to be used in Azure cluster manager's event driver.");

namespace velantra::kavix::cloud::azure {

using base::Error;

AzureClusterManager::AzureClusterManager(Params params)
    : ClusterManagerBase(std::move(params), FLAGS_kavix_cloud_azure_cluster_manager_eventdriver_threads,
                         "azure_cluster_manager", "AzureClusterManager") {
  const Credentials* cloud_credentials = params_.cloud_credentials.get();
  CHECK(cloud_credentials->has_azure_credentials());
  const auto& azure_credentials = cloud_credentials->azure_credentials();
  CHECK(azure_credentials.has_subscription_id());
  CHECK(azure_credentials.has_application_id());
  CHECK(azure_credentials.has_application_key());
  CHECK(azure_credentials.has_tenant_id());
}

void AzureClusterManager::RefreshAccessToken(DoneCallback done) {
  CHECK(done);
  CHECK(connector_context_);
  AzureConnectorInterface::RefreshAccessTokenParams params;
  params.op_context = op_context_;
  params.connector_context = connector_context_;
  params_.component_context->azure_connector_getter()->RefreshAccessToken(std::move(params),
                                                                         std::move(done));
}

void AzureClusterManager::ValidateCloudTargetConfig(DoneCallback done) {
  CHECK(done);
  CHECK(connector_context_);
  std::function<void(std::string)> progress = [](std::string text) {
    LOG(INFO) << "Progress: " << text;
  };
  muter_.Wrap(&progress);
  AzureConnectorInterface::ListResourceGroupsParams params;
  params.op_context = op_context_;
  params.connector_context = connector_context_;
  params.progress_reporter = std::move(progress);
  // Only the outcome counts: no list is kept.
  params_.component_context->azure_connector_getter()->ListResourceGroups(std::move(params),
                                                                         std::move(done));
}

void AzureClusterManager::CheckRequest(const DoneCallback& done,
                                       const ProgressReporter& progress_reporter) {
  CHECK(done);
  CHECK(connector_context_);
  CHECK(progress_reporter);
}

template <typename Op>
void AzureClusterManager::StartClusterOp(std::shared_ptr<Op> op, DoneCallback done) {
  Op* raw = op.get();
  std::function<void()> finished = [raw, done = std::move(done)] {
    done(Error(static_cast<base::ErrorProto::Type>(raw->error()), raw->error_detail()));
  };
  muter_.Wrap(&finished);
  op->Start(std::move(finished), true, nullptr);
}

template <typename P>
P AzureClusterManager::GroupParams(const CloudClusterInfo* info,
                                   ProgressReporter progress_reporter) {
  P params;
  params.base_params.op_context = op_context_;
  params.base_params.connector_context = connector_context_;
  params.base_params.progress_reporter = std::move(progress_reporter);
  params.resource_groups = info->azure_resource_groups();
  return params;
}

void AzureClusterManager::CreateCloudCluster(const CloudClusterInfo* info,
                                             ProgressReporter progress_reporter,
                                             DoneCallback done) {
  CheckRequest(done, progress_reporter);
  muter_.Wrap(&progress_reporter);
  StartClusterOp(std::make_shared<CreateClusterOp>(CreateClusterOp::Params{
                     op_context_, connector_context_, info, std::move(progress_reporter)}),
                 std::move(done));
}

void AzureClusterManager::CreateVelantraVMs(const CloudClusterInfo* info,
                                            ProgressReporter progress_reporter,
                                            DoneCallback done) {
  CheckRequest(done, progress_reporter);
  StartClusterOp(std::make_shared<CreateVelantraVMsOp>(CreateVelantraVMsOp::Params{
                     op_context_, connector_context_, info, std::move(progress_reporter)}),
                 std::move(done));
}

void AzureClusterManager::GarbageCollectCloudCluster(const CloudClusterInfo* info,
                                                     ProgressReporter progress_reporter,
                                                     DoneCallback done) {
  CheckRequest(done, progress_reporter);
  StartClusterOp(std::make_shared<GCCloudClusterOp>(
                     GroupParams<GCCloudClusterOp::Params>(info, std::move(progress_reporter))),
                 std::move(done));
}

void AzureClusterManager::ShutdownCloudCluster(const CloudClusterInfo* info,
                                               ProgressReporter progress_reporter,
                                               DoneCallback done) {
  CheckRequest(done, progress_reporter);
  StartClusterOp(std::make_shared<ShutdownCloudClusterOp>(GroupParams<ClusterWideActionBaseOp::Params>(
                     info, std::move(progress_reporter))),
                 std::move(done));
}

void AzureClusterManager::StartupCloudCluster(const CloudClusterInfo* info,
                                              ProgressReporter progress_reporter,
                                              DoneCallback done) {
  CheckRequest(done, progress_reporter);
  StartClusterOp(std::make_shared<StartupCloudClusterOp>(GroupParams<ClusterWideActionBaseOp::Params>(
                     info, std::move(progress_reporter))),
                 std::move(done));
}

void AzureClusterManager::RestartCloudCluster(const CloudClusterInfo* info,
                                              ProgressReporter progress_reporter,
                                              DoneCallback done) {
  CheckRequest(done, progress_reporter);
  StartClusterOp(std::make_shared<RestartCloudClusterOp>(GroupParams<ClusterWideActionBaseOp::Params>(
                     info, std::move(progress_reporter))),
                 std::move(done));
}

void AzureClusterManager::DeleteVelantraVMs(const CloudClusterInfo* info,
                                            ProgressReporter progress_reporter,
                                            DoneCallback done) {
  CheckRequest(done, progress_reporter);
  StartClusterOp(std::make_shared<DeleteVelantraVMsOp>(DeleteVelantraVMsOp::Params{
                     op_context_, connector_context_, std::make_shared<const CloudClusterInfo>(*info),
                     std::move(progress_reporter)}),
                 std::move(done));
}

}  // namespace velantra::kavix::cloud::azure
