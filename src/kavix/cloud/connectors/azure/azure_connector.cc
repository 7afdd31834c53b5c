#include "kavix/cloud/connectors/azure/azure_connector.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector_context.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/azure/ops/login_op.h"
// Storage family.
#include "kavix/cloud/connectors/azure/ops/copy_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/convert_vm_in_azure_op.h"
#include "kavix/cloud/connectors/azure/ops/create_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/get_blob_properties_op.h"
#include "kavix/cloud/connectors/azure/ops/get_blob_range_op.h"
#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"
#include "kavix/cloud/connectors/azure/ops/list_service_sas_op.h"
#include "kavix/cloud/connectors/azure/ops/list_storage_accounts_op.h"
#include "kavix/cloud/connectors/azure/ops/set_blob_properties_op.h"
#include "kavix/cloud/connectors/azure/ops/snapshot_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/write_page_range_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_account_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_container_op.h"
#include "kavix/cloud/connectors/azure/ops/find_storage_key_op.h"
#include "kavix/cloud/connectors/azure/ops/list_storage_blobs_op.h"
#include "kavix/cloud/connectors/azure/ops/list_storage_containers_op.h"
// Network family.
#include "kavix/cloud/connectors/azure/ops/create_cloud_service_op.h"
#include "kavix/cloud/connectors/azure/ops/create_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/create_private_endpoint_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_private_endpoint_op.h"
#include "kavix/cloud/connectors/azure/ops/get_availability_set_op.h"
#include "kavix/cloud/connectors/azure/ops/get_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/list_availability_sets_op.h"
#include "kavix/cloud/connectors/azure/ops/list_network_security_groups_op.h"
#include "kavix/cloud/connectors/azure/ops/list_resource_groups_op.h"
#include "kavix/cloud/connectors/azure/ops/list_subnets_op.h"
#include "kavix/cloud/connectors/azure/ops/list_virtual_networks_op.h"
#include "kavix/cloud/connectors/azure/ops/list_virtual_machines_op.h"
#include "kavix/cloud/connectors/azure/ops/list_vm_options_op.h"
#include "kavix/cloud/connectors/azure/ops/create_cloned_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/create_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_cloned_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"
#include "kavix/cloud/connectors/azure/ops/power_off_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/run_command_op.h"
// Disks, snapshots and disk accesses.
#include "kavix/cloud/connectors/azure/ops/create_disk_access_op.h"
#include "kavix/cloud/connectors/azure/ops/create_or_update_managed_disk_op.h"
#include "kavix/cloud/connectors/azure/ops/create_snapshot_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_disk_access_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_managed_disk_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_snapshot_op.h"
#include "kavix/cloud/connectors/azure/ops/get_disk_info_op.h"
#include "kavix/cloud/connectors/azure/ops/get_sas_url_op.h"
#include "kavix/cloud/connectors/azure/ops/get_snapshot_info_op.h"
#include "kavix/cloud/connectors/azure/ops/revoke_access_op.h"
#include "kavix/cloud/connectors/azure/ops/update_snapshot_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

DEFINE_int32(kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs, 600000,
             "Time out for http requests in milliseconds.");
DEFINE_int32(kavix_cloud_azure_access_token_http_connection_timeout_msecs, 60000,
             "Time out for access token's http requests in milliseconds.");
DEFINE_bool(velantra_azure_gov_cloud, false, "If true, deploys Velantra tessvar in the Gov Cloud.");
DEFINE_string(kavix_cloud_azure_public_arm_endpoint, "https://management.azure.com/",
              "Azure Resource Manager endpoint of the public cloud (ends in /).");
DEFINE_string(kavix_cloud_azure_gov_arm_endpoint, "https://management.usgovcloudapi.net/",
              "Azure Resource Manager endpoint of the government cloud (ends in /).");
DEFINE_string(kavix_cloud_azure_provider_guid,
              velantra::kavix::cloud::azure::AzureConnector::kVelantraAzureProviderGuid,
              "Partner-attribution id sent as the \"provider\" tag of created resources.");

namespace velantra::kavix::cloud::azure {

using base::Error;
using base::ErrorProto;

namespace {

// The common pattern: start the operation; when it finishes, done gets its
// error (and result), unless the facade is gone by then.
template <typename Op>
void StartOp(const thread::CallbackMuter& muter, std::shared_ptr<Op> op,
             std::function<void(Error)> done) {
  Op* raw = op.get();
  std::function<void()> completion = [raw, done = std::move(done)] {
    done(Error(static_cast<ErrorProto::Type>(raw->error()), raw->error_detail()));
  };
  muter.Wrap(&completion);
  op->Start(std::move(completion), true, nullptr);
}

// The same for an operation with a result.
template <typename Op, typename T>
void StartResultOp(const thread::CallbackMuter& muter, std::shared_ptr<Op> op,
                   std::function<void(Error, std::shared_ptr<T>)> done) {
  Op* raw = op.get();
  StartOp(muter, std::move(op), [raw, done = std::move(done)](Error e) {
    done(std::move(e), raw->result());
  });
}

}  // namespace

std::string AzureConnector::ProviderGuid() { return FLAGS_kavix_cloud_azure_provider_guid; }

AzureConnector::~AzureConnector() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void AzureConnector::NewConnectorContext(NewConnectorContextParams params,
                                         NewConnectorContextCallback done) {
  const auto& creds = params.azure_credentials;
  CHECK(creds);
  CHECK(params.azure_credentials->has_subscription_id());
  CHECK(params.azure_credentials->has_application_id());
  CHECK(params.azure_credentials->has_application_key());
  CHECK(params.azure_credentials->has_tenant_id() ||
        (params.azure_credentials->subscription_type() == kAzureStackADFS));
  std::string endpoint;
  if (creds->subscription_type() == kAzureGovCloud) {
    endpoint = FLAGS_kavix_cloud_azure_gov_arm_endpoint;
  } else if (creds->subscription_type() == kAzureCommercial) {
    endpoint = FLAGS_kavix_cloud_azure_public_arm_endpoint;
  } else {
    CHECK(creds->has_azure_stack_region() && !creds->azure_stack_region().empty());
    CHECK(creds->has_azure_stack_hub_domain_name() &&
          !creds->azure_stack_hub_domain_name().empty());
    endpoint = "https://management." + creds->azure_stack_region() + "." +
               creds->azure_stack_hub_domain_name() + "/";
  }
  auto context = std::make_shared<AzureConnectorContext>(
      std::move(endpoint), -1, params.instance_id, std::move(params.runner), creds,
      params.proxy_host, params.proxy_port, params.proxy_userid, params.proxy_password);
  if (params.op_context && !params.op_context->runner) {
    params.op_context->runner = context->runner();
  }
  auto login = LoginOp::CreatePtr(std::move(params.op_context), context);
  if (params.op_id_refresh_listener) {
    login->AddOpIdRefreshListener(std::move(params.op_id_refresh_listener));
  }
  LoginOp* raw = login.get();
  std::function<void()> completion = [raw, done = std::move(done), context] {
    done(context, Error(static_cast<ErrorProto::Type>(raw->error()), raw->error_detail()));
  };
  muter_.Wrap(&completion);
  login->Start(std::move(completion), true, nullptr);
}

void AzureConnector::RefreshAccessToken(RefreshAccessTokenParams params, ErrorCallback done) {
  auto login = std::make_shared<LoginOp>(std::move(params.op_context),
                                         std::move(params.connector_context));
  StartOp(muter_, std::move(login), std::move(done));
}

void AzureConnector::GetOperationStatus(GetOperationStatusParams params, ErrorCallback done) {
  GetOperationStatusParams copy = params;
  StartOp(muter_, std::make_shared<GetOperationStatusOp>(std::move(copy)), std::move(done));
}

void AzureConnector::ListResourceGroups(ListResourceGroupsParams params, ErrorCallback done) {
  StartOp(muter_,
          std::make_shared<ListResourceGroupsOp>(
              std::move(params.op_context), std::move(params.connector_context),
              std::move(params.progress_reporter), std::move(params.result)),
          std::move(done));
}

void AzureConnector::ListStorageAccounts(ListStorageAccountsParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListStorageAccountsOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListStorageKey(ListStorageKeyParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<FindStorageKeyOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListStorageContainers(ListStorageContainersParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListStorageContainersOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListStorageBlobs(ListStorageBlobsParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListStorageBlobsOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListNetworkSecurityGroups(ListNetworkSecurityGroupsParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListNetworkSecurityGroupsOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListVirtualNetworks(ListVirtualNetworksParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListVirtualNetworksOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListSubnets(ListSubnetsParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListSubnetsOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListVirtualMachines(ListVirtualMachinesParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListVirtualMachinesOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListVMOptions(ListVMOptionsParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListVMOptionsOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateClonedVM(CreateClonedVMParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<CreateClonedVMOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateSnapshot(CreateSnapshotParams params,
    ResultCallback<DiskOrSnapshotInfo> done) {
  StartResultOp(muter_, std::make_shared<CreateSnapshotOp>(std::move(params)), std::move(done));
}

void AzureConnector::GetSASUrl(GetSASUrlParams params,
    ResultCallback<GetSASUrlResult> done) {
  StartResultOp(muter_, std::make_shared<GetSASUrlOp>(std::move(params)), std::move(done));
}

void AzureConnector::DeleteClonedVM(DeleteClonedVMParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<DeleteClonedVMOp>(std::move(params)), std::move(done));
}

void AzureConnector::PowerOffVM(PowerOffVMParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<PowerOffVMOp>(std::move(params)), std::move(done));
}

void AzureConnector::DeleteBlob(DeleteBlobParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<DeleteBlobOp>(std::move(params)), std::move(done));
}

void AzureConnector::CopyBlob(CopyBlobParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<CopyBlobOp>(std::move(params)), std::move(done));
}

void AzureConnector::SnapshotBlob(SnapshotBlobParams params,
    ResultCallback<SnapshotBlobResult> done) {
  auto op = std::make_shared<SnapshotBlobOp>(std::move(params));
  auto result = op->result();
  StartOp(muter_, std::move(op),
          [result, done = std::move(done)](Error e) { done(std::move(e), result); });
}

void AzureConnector::GetBlobProperties(GetBlobPropertiesParams params,
    ResultCallback<BlobProperties> done) {
  auto op = std::make_shared<GetBlobPropertiesOp>(std::move(params));
  auto result = op->result();
  StartOp(muter_, std::move(op),
          [result, done = std::move(done)](Error e) { done(std::move(e), result); });
}

void AzureConnector::GetBlobRange(GetBlobRangeParams params,
    ResultCallback<GetBlobRangeResult> done) {
  auto op = std::make_shared<GetBlobRangeOp>(std::move(params));
  auto result = op->result();
  StartOp(muter_, std::move(op),
          [result, done = std::move(done)](Error e) { done(std::move(e), result); });
}

void AzureConnector::GetPageRanges(GetPageRangesParams params,
    ResultCallback<GetPageRangesResult> done) {
  auto op = std::make_shared<GetPageRangesOp>(std::move(params));
  auto result = op->result();
  StartOp(muter_, std::move(op),
          [result, done = std::move(done)](Error e) { done(std::move(e), result); });
}

void AzureConnector::GetVMInfo(GetVMInfoParams params,
    ResultCallback<VMInfo> done) {
  StartResultOp(muter_, std::make_shared<GetVMInfoOp>(std::move(params)), std::move(done));
}

void AzureConnector::GetSnapshotInfo(ManagedSnapshotParams params,
    ResultCallback<DiskOrSnapshotInfo> done) {
  StartResultOp(muter_, std::make_shared<GetSnapshotInfoOp>(std::move(params)), std::move(done));
}

void AzureConnector::RevokeAccess(ManagedSnapshotParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<RevokeAccessOp>(std::move(params)), std::move(done));
}

void AzureConnector::DeleteSnapshot(ManagedSnapshotParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<DeleteSnapshotOp>(std::move(params)), std::move(done));
}

void AzureConnector::GetDiskInfo(ManagedDiskParams params,
    ResultCallback<DiskOrSnapshotInfo> done) {
  StartResultOp(muter_, std::make_shared<GetDiskInfoOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateOrUpdateManagedDisk(CreateOrUpdateManagedDiskParams params,
    ResultCallback<DiskOrSnapshotInfo> done) {
  StartResultOp(muter_, std::make_shared<CreateOrUpdateManagedDiskOp>(std::move(params)),
                std::move(done));
}

void AzureConnector::DeleteManagedDisk(DeleteManagedDiskParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<DeleteManagedDiskOp>(std::move(params)), std::move(done));
}

void AzureConnector::DeleteNetworkInterface(DeleteNetworkInterfaceParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<DeleteNetworkInterfaceOp>(std::move(params)), std::move(done));
}

void AzureConnector::GetNetworkInterface(GetNetworkInterfaceParams params,
    ResultCallback<NetworkInterfaceResponse> done) {
  StartResultOp(muter_, std::make_shared<GetNetworkInterfaceOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateNetworkInterface(CreateNetworkInterfaceParams params,
    ResultCallback<CreateNetworkInterfaceResult> done) {
  StartResultOp(muter_, std::make_shared<CreateNetworkInterfaceOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateVM(CreateVMParams params,
    ResultCallback<VMInfo> done) {
  StartResultOp(muter_, std::make_shared<CreateVMOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateStorageAccount(CreateStorageAccountParams params,
    ResultCallback<CreateStorageAccountResponse> done) {
  auto op = std::make_shared<CreateStorageAccountOp>(std::move(params));
  auto response = op->response();
  StartOp(muter_, std::move(op),
          [response, done = std::move(done)](Error e) { done(std::move(e), response); });
}

void AzureConnector::CreateStorageContainer(CreateStorageContainerParams params,
    ResultCallback<CreateStorageContainerResponse> done) {
  auto op = std::make_shared<CreateStorageContainerOp>(std::move(params));
  auto result = op->result();
  StartOp(muter_, std::move(op),
          [result, done = std::move(done)](Error e) { done(std::move(e), result); });
}

void AzureConnector::CreateResourceGroup(CreateResourceGroupParams params,
    ResultCallback<ResourceGroupDetails> done) {
  StartResultOp(muter_, std::make_shared<CreateCloudServiceOp>(std::move(params)), std::move(done));
}

void AzureConnector::RunCommand(RunCommandParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<RunCommandOp>(std::move(params)), std::move(done));
}

void AzureConnector::ImportVM(ImportVMParams params, ErrorCallback done) {
  const std::string import_type = params.import_type;
  const auto runner = params.op_context ? params.op_context->runner : nullptr;
  auto op = ImportVMOpFactory::CreatePtr(std::move(params));
  if (!op) {
    // Nothing to start: the caller still hears once, on the runner.
    Error error(ErrorProto::kInvalidRequest, "Unsupported VM import type: '" + import_type + "'");
    LOG(ERROR) << error;
    std::function<void()> report = [done = std::move(done), error] { done(error); };
    muter_.Wrap(&report);
    if (runner) {
      runner->Add(std::move(report));
    } else {
      report();
    }
    return;
  }
  StartOp(muter_, std::move(op), std::move(done));
}

void AzureConnector::WritePageRange(WritePageRangeParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<WritePageRangeOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateBlob(CreateBlobParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<CreateBlobOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListServiceSAS(ListServiceSASParams params,
    ResultCallback<ListServiceSASResult> done) {
  auto op = std::make_shared<ListServiceSASOp>(std::move(params));
  auto result = op->result();
  StartOp(muter_, std::move(op),
          [result, done = std::move(done)](Error e) { done(std::move(e), result); });
}

void AzureConnector::SetBlobProperties(SetBlobPropertiesParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<SetBlobPropertiesOp>(std::move(params)), std::move(done));
}

void AzureConnector::UpdateSnapshot(UpdateSnapshotParams params,
    ResultCallback<DiskOrSnapshotInfo> done) {
  StartResultOp(muter_, std::make_shared<UpdateSnapshotOp>(std::move(params)), std::move(done));
}

void AzureConnector::ListAvailabilitySets(ListAvailabilitySetsParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<ListAvailabilitySetsOp>(std::move(params)), std::move(done));
}

void AzureConnector::GetAvailabilitySet(GetAvailabilitySetParams params,
    ResultCallback<AvailabilitySet> done) {
  StartResultOp(muter_, std::make_shared<GetAvailabilitySetOp>(std::move(params)), std::move(done));
}

void AzureConnector::DeletePrivateEndpoint(DeletePrivateEndpointParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<DeletePrivateEndpointOp>(std::move(params)), std::move(done));
}

void AzureConnector::DeleteDiskAccess(DeleteDiskAccessParams params, ErrorCallback done) {
  StartOp(muter_, std::make_shared<DeleteDiskAccessOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreatePrivateEndpoint(CreatePrivateEndpointParams params,
    ResultCallback<CreatePrivateEndpointResult> done) {
  StartResultOp(muter_, std::make_shared<CreatePrivateEndpointOp>(std::move(params)), std::move(done));
}

void AzureConnector::CreateDiskAccess(CreateDiskAccessParams params,
    ResultCallback<CreateDiskAccessResult> done) {
  CreateDiskAccessOp::PrivateEndpointCalls endpoints;
  endpoints.create = [this](CreatePrivateEndpointParams p,
                            ResultCallback<CreatePrivateEndpointResult> cb) {
    CreatePrivateEndpoint(std::move(p), std::move(cb));
  };
  endpoints.remove = [this](DeletePrivateEndpointParams p, ErrorCallback cb) {
    DeletePrivateEndpoint(std::move(p), std::move(cb));
  };
  StartResultOp(muter_, std::make_shared<CreateDiskAccessOp>(std::move(params), std::move(endpoints)),
                std::move(done));
}

}  // namespace velantra::kavix::cloud::azure
