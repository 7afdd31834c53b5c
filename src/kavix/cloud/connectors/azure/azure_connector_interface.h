#pragma once

// The asynchronous interface through which the system uses Azure. Every
// method takes its record by value and reports only through its done
// callback, once, when the work has ended.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"

namespace velantra::kavix::cloud::azure {

// Azure REST messages handed out by some methods.
class AvailabilitySet;
class BlobProperties;
class CreateStorageAccountResponse;
class CreateStorageContainerResponse;
class DiskOrSnapshotInfo;
class NetworkInterfaceResponse;
class Plan;
class ResourceGroupDetails;
class RunCommandRequest;
class VMInfo;

// Key, then value.
using TagPair = std::shared_ptr<std::pair<std::string, std::string>>;

class AzureConnectorInterface {
 public:
  using ErrorCallback = std::function<void(base::Error)>;
  template <typename T>
  using ResultCallback = std::function<void(base::Error, std::shared_ptr<T>)>;

  struct BaseParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
  };

  struct NewConnectorContextParams {
    std::shared_ptr<const AzureCredentials> azure_credentials;
    int32_t instance_id = 0;
    std::shared_ptr<thread::ClosureRunner> runner;
    std::shared_ptr<misc::BaseOp::Context> op_context;
    std::string proxy_host;
    int32_t proxy_port = -1;
    std::string proxy_userid;
    std::string proxy_password;
    std::function<void()> op_id_refresh_listener;
  };
  using NewConnectorContextCallback =
      std::function<void(std::shared_ptr<ConnectorContext>, base::Error)>;

  struct RefreshAccessTokenParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
  };

  struct ListEntityResult {
    std::string name;
    std::string id;
    std::string location;
    int32_t num_cores = 0;
    int64_t memory_in_mb = 0;
    int32_t os_type = 0;
    bool has_managed_os_disk = false;
    int32_t os_disk_size_gb = 0;
    int32_t data_disks_size_gb = 0;
    int32_t max_data_disk_count = 0;
    std::vector<std::string> private_ip_addresses;
    std::map<std::string, std::string> tags;
  };
  using ListEntityResults = std::vector<ListEntityResult>;

  // --- Network and resource groups.
  //
  // Field names follow the operations that read them: a NIC's security
  // group is `nsg_name` in `nsg_resource_group_name`, an IP configuration's
  // virtual network (and public IP) lives in `vnet_resource_group_name`, and
  // a created NIC's resource id is `network_interface_id`. Names must not
  // be empty where they become URL segments (the operations refuse them).

  struct ListResourceGroupsParams : BaseParams {
    // Null: only check that the subscription can be read (first page).
    std::shared_ptr<ListEntityResults> result;
  };
  struct ListNetworkSecurityGroupsParams : BaseParams {
    std::string resource_group_name;
    std::shared_ptr<ListEntityResults> result;
  };
  struct ListVirtualNetworksParams : BaseParams {
    std::string resource_group_name;
    std::shared_ptr<ListEntityResults> result;
  };
  struct ListSubnetsParams : BaseParams {
    std::string resource_group_name;
    std::string vnet_name;
    std::shared_ptr<ListEntityResults> result;
  };
  struct DeleteNetworkInterfaceParams : BaseParams {
    std::string resource_group_name;
    std::string network_interface_name;
  };
  struct GetNetworkInterfaceParams : BaseParams {
    std::string resource_group_name;
    // The NIC's name inside the group, not its resource id.
    std::string network_interface_id;
  };
  struct IpConfiguration {
    std::string name;
    std::string vnet_name;
    std::string subnet_name;
    std::string vnet_resource_group_name;
    // Empty: no public IP.
    std::string public_ip_name;
    bool primary = false;
  };
  struct CreateNetworkInterfaceParams : BaseParams {
    std::string resource_group_name;
    std::string location;
    std::string name;
    // Empty: no security group.
    std::string nsg_name;
    std::string nsg_resource_group_name;
    bool enable_accelerated_networking = false;
    // Not sent; marks the VM's primary NIC for the VM creation.
    bool primary = false;
    std::shared_ptr<std::vector<IpConfiguration>> ip_configurations;
  };
  struct CreateNetworkInterfaceResult {
    std::string network_interface_id;
  };
  struct CreateResourceGroupParams : BaseParams {
    std::string location;
    std::string resource_group_name;
    std::vector<TagPair> tags;
  };
  struct ListAvailabilitySetsParams : BaseParams {
    // Empty: the whole subscription.
    std::string resource_group_name;
    std::shared_ptr<ListEntityResults> result;
  };
  struct GetAvailabilitySetParams : BaseParams {
    std::string resource_group_name;
    std::string name;
  };
  struct DeletePrivateEndpointParams : BaseParams {
    std::string name;
    std::string resource_group_name;
    // Identify the endpoint's private DNS A record; empty: no record.
    std::string fqdn;
    std::string private_ip_address;
  };
  struct CreatePrivateEndpointParams : BaseParams {
    std::string name;
    std::string resource_group_name;
    std::string location;
    std::string vnet_name;
    std::string subnet_name;
    std::string private_link_service_id;
    std::vector<TagPair> tags;
  };
  struct CreatePrivateEndpointResult {
    std::string private_endpoint_id;
    std::string fqdn;
    std::string private_ip_address;
  };

  // --- Long-running operation status.

  struct GetOperationStatusResult {
    std::string response_body;
  };
  struct GetOperationStatusParams : BaseParams {
    std::string location;
    int32_t try_after_secs = -1;
    std::string operation_id;
    std::shared_ptr<GetOperationStatusResult> result;
  };

  // --- Storage.

  struct CommonStorageParams {
    std::string resource_group_name;
    std::string storage_account_name;
    std::string storage_container_name;
    std::string storage_access_key;
  };
  struct ListStorageAccountsParams : BaseParams {
    std::string resource_group_name;
    std::shared_ptr<ListEntityResults> result;
  };
  struct ListStorageKeyParams : BaseParams {
    std::string resource_group_name;
    std::string storage_account_name;
    std::shared_ptr<ListEntityResult> result;
  };
  struct ListStorageContainersParams : BaseParams {
    std::string storage_account_name;
    std::string storage_access_key;
    std::shared_ptr<ListEntityResults> result;
    // An account that answers 403 counts as holding no (more) containers.
    bool ignore_refused_account = true;
  };
  struct ListStorageBlobsParams : BaseParams {
    std::string storage_account_name;
    std::string storage_access_key;
    std::string storage_container_name;
    std::shared_ptr<ListEntityResults> result;
  };
  struct DeleteBlobParams : BaseParams, CommonStorageParams {
    // Wins over CommonStorageParams::resource_group_name.
    std::string resource_group_name;
    std::string storage_uri;
    std::string blob_name;
    std::string snapshot;
  };
  struct CopyBlobParams : BaseParams {
    std::string resource_group_name;
    std::string src_blob_url;
    std::string src_blob_name;
    std::string src_storage_account_name;
    std::string src_storage_container_name;
    std::string dest_blob_name;
    std::string dest_storage_account_name;
    std::string dest_storage_container_name;
    std::string dest_storage_access_key;
    bool is_status_request = false;
    bool wait_for_completion = false;
  };
  struct SnapshotBlobParams : BaseParams, CommonStorageParams {
    std::string resource_group_name;
    std::string blob_url;
    std::string blob_name;
  };
  struct SnapshotBlobResult {
    std::string blob_name;
    std::string snapshot_id;
    int64_t blob_size_bytes = -1;
    int64_t blob_logical_size_bytes = -1;
    std::string blob_etag;
  };
  struct GetBlobPropertiesParams : BaseParams, CommonStorageParams {
    std::string blob_url;
    std::string blob_name;
    std::string snapshot;
  };
  struct GetBlobRangeParams : BaseParams, CommonStorageParams {
    std::string blob_url;
    std::string blob_name;
    int64_t range_start = 0;
    int64_t range_length = 0;
    std::string snapshot;
    bool get_content_md5 = false;
  };
  struct GetBlobRangeResult {
    std::string blob_name;
    std::string snapshot;
    int64_t range_start = 0;
    int64_t content_length = 0;
    std::string data;
    std::string content_md5;
  };
  struct GetPageRangesParams : BaseParams, CommonStorageParams {
    std::string src_url;
    std::string blob_name;
    std::string prev_snapshot;
    std::string snapshot;
    int64_t range_start = 0;
    int64_t range_end = 0;
    bool is_sas_src = false;
    std::string prev_snapshot_url;
  };
  struct GetPageRangesResult {
    std::vector<std::pair<int64_t, int64_t>> page_ranges;
    std::vector<std::pair<int64_t, int64_t>> clear_ranges;
  };
  struct CreateStorageAccountParams : BaseParams {
    std::string storage_account_name;
    std::string location;
    std::string sku_name;
    std::string resource_group_name;
    std::string kind;
    bool supports_https_traffic_only = true;
    std::vector<TagPair> tags;
  };
  struct CreateStorageContainerParams : BaseParams {
    std::string storage_account_name;
    std::string storage_container_name;
    std::string resource_group_name;
  };
  struct WritePageRangeParams : BaseParams, CommonStorageParams {
    std::string src_blob_url;
    std::string dest_blob_name;
    std::string dest_blob_url;
    int64_t src_offset = 0;
    int64_t dest_offset = 0;
    int64_t length = 0;
    bool write_from_url = false;
    std::shared_ptr<const ZeroCopyBuffer> data;
    bool clear_pages = false;
    bool is_sas_dest = false;
  };
  struct CreateBlobParams : BaseParams, CommonStorageParams {
    std::string blob_name;
    int64_t blob_length = 0;
  };
  struct ListServiceSASParams : BaseParams, CommonStorageParams {
    std::string canonicalized_resource_path;
    std::string signed_expiry;
    std::string signed_ip;
    std::string signed_permission;
    std::string signed_protocol;
    std::string signed_resource;
  };
  struct ListServiceSASResult {
    std::string service_sas_token;
  };
  struct SetBlobPropertiesParams : BaseParams, CommonStorageParams {
    std::string blob_url;
    std::string blob_name;
    int64_t blob_content_length = 0;
  };

  // --- Disks and snapshots.

  static constexpr const char* kAccessLevelWrite = "Write";

  struct CreateSnapshotParams : BaseParams {
    std::string resource_group_name;
    std::string disk_id;
    std::string disk_location;
    std::string snapshot_uuid;
    std::string create_option;
    std::string source_resource_id;
    std::string sku_name;
    int64_t disk_size_gb = 0;
    bool incremental = false;
    std::string disk_access_id;
    std::vector<TagPair> tags;
  };
  struct GetSASUrlParams : BaseParams {
    std::string resource_group_name;
    std::string snapshot_id;
    std::string access_level;
    // How long the grant holds, in seconds.
    int64_t duration_in_seconds = 0;
    bool is_disk = false;
  };
  struct GetSASUrlResult {
    std::string sas_url;
  };
  struct ManagedSnapshotParams : BaseParams {
    std::string resource_group_name;
    std::string snapshot_id;
    bool is_disk = false;
  };
  struct ManagedDiskParams : BaseParams {
    std::string resource_group_name;
    std::string disk_id;
  };
  struct CreateOrUpdateManagedDiskParams : BaseParams {
    std::string resource_group_name;
    std::shared_ptr<DiskOrSnapshotInfo> disk_info;
    // Only poll the disk until its provisioning state is final; wins over
    // the two below.
    bool status_only = false;
    // An existing disk is an error rather than the result.
    bool fail_if_exists = false;
    // The disk must exist and is sent again; wins over fail_if_exists.
    bool update_existing = false;
  };
  struct DeleteManagedDiskParams : BaseParams {
    std::string resource_group_name;
    std::string disk_name;
  };
  struct UpdateSnapshotParams : BaseParams {
    std::string resource_group_name;
    std::string snapshot_name;
    std::string sku_name;
    TagPair tag;
    bool add_tag = false;
    std::string disk_access_id;
    // Without disk_access_id: open the snapshot to access from everywhere.
    bool allow_all_network_access = false;
  };
  struct DeleteDiskAccessParams : BaseParams {
    std::string name;
    std::string resource_group_name;
  };
  struct CreateDiskAccessParams : BaseParams {
    std::string name;
    std::string resource_group_name;
    std::string location;
    std::vector<TagPair> tags;
    bool create_private_endpoint = false;
    CreatePrivateEndpointParams private_endpoint_params;
  };
  struct CreateDiskAccessResult {
    std::string disk_access_id;
    std::string private_endpoint_id;
    std::string fqdn;
    std::string private_ip_address;
  };

  // --- Virtual machines.

  struct ListVirtualMachinesParams : BaseParams {
    std::string resource_group_name;
    std::string vm_name;
    std::shared_ptr<ListEntityResults> result;
  };
  struct ListVMOptionsParams : BaseParams {
    std::string location;
    std::shared_ptr<ListEntityResults> result;
  };
  struct CreateClonedVMParams : BaseParams {
    std::string resource_group_name;
    std::string os_disk_vhd_uri;
    std::string hyper_v_generation;
    std::string storage_account_id;
    std::string network_resource_group;
    std::string vnet_name;
    std::string subnet_name;
    std::string os_type;
    std::string vm_name;
    std::string vm_size;
    std::vector<std::string> list_data_disk_url;
    std::shared_ptr<ListEntityResult> vm_details;
    bool use_managed_disks = false;
    bool create_managed_disk = false;
    std::string managed_os_disk_name;
    std::string os_disk_sku;
    std::vector<std::string> list_managed_data_disk_name;
    std::vector<std::string> list_managed_data_disk_sku;
    int32_t max_no_of_data_disks_supported = 0;
    bool use_current_templates = false;
    std::string availability_set_id;
  };
  struct DeleteClonedVMParams : BaseParams {
    std::string resource_group_name;
    std::string vm_name;
    std::string nic_name;
    bool delete_private_ip = false;
  };
  struct PowerOffVMParams : BaseParams {
    std::string resource_group_name;
    std::string vm_name;
  };
  struct GetVMInfoParams : BaseParams {
    std::string resource_group_name;
    std::string vm_name;
  };
  struct CreateVMDiskParams {
    std::string caching;
    std::string create_option;
    std::string name;
    int64_t disk_size_gb = 0;
    int64_t lun = 0;
    std::string vhd_uri;
    std::string managed_disk_id;
    std::string storage_account_type;
  };
  struct CreateVMParams : BaseParams {
    std::string resource_group_name;
    std::string location;
    std::string os_type;
    std::string vm_name;
    std::string vm_size;
    std::shared_ptr<CreateVMDiskParams> os_disk;
    std::shared_ptr<std::vector<CreateVMDiskParams>> data_disks;
    std::shared_ptr<std::vector<CreateNetworkInterfaceParams>> network_interfaces;
    std::vector<TagPair> tags;
    bool power_off = false;
    std::string license_type;
    std::shared_ptr<Plan> plan;
    std::string availability_set_id;
    std::vector<std::string> zones;
    bool from_image = false;
    bool fail_if_nic_exists = false;
  };
  struct RunCommandParams : BaseParams {
    std::string vm_name;
    std::string resource_group_name;
    std::shared_ptr<RunCommandRequest> run_command_request;
  };
  struct ImportVMParams : BaseParams {
    std::function<void(std::string)> import_progress_reporter;
    std::string import_type;
    std::string resource_group_name;
    std::string network_resource_group;
    std::string vnet_name;
    std::string subnet_name;
    std::string source_disk_vhd_uri;
    std::string location;
    std::string storage_resource_group;
    std::string storage_account_name;
    std::string storage_container_name;
    int32_t source_disk_size_gb = 0;
    std::string converter_vm_name;
  };

  virtual ~AzureConnectorInterface() = default;

  virtual void NewConnectorContext(NewConnectorContextParams params,
                                   NewConnectorContextCallback done) = 0;
  virtual void RefreshAccessToken(RefreshAccessTokenParams params, ErrorCallback done) = 0;
  virtual void ListResourceGroups(ListResourceGroupsParams params, ErrorCallback done) = 0;
  virtual void ListStorageAccounts(ListStorageAccountsParams params, ErrorCallback done) = 0;
  virtual void ListStorageKey(ListStorageKeyParams params, ErrorCallback done) = 0;
  virtual void ListStorageContainers(ListStorageContainersParams params,
                                     ErrorCallback done) = 0;
  virtual void ListStorageBlobs(ListStorageBlobsParams params, ErrorCallback done) = 0;
  virtual void ListNetworkSecurityGroups(ListNetworkSecurityGroupsParams params,
                                         ErrorCallback done) = 0;
  virtual void ListVirtualNetworks(ListVirtualNetworksParams params, ErrorCallback done) = 0;
  virtual void ListSubnets(ListSubnetsParams params, ErrorCallback done) = 0;
  virtual void ListVirtualMachines(ListVirtualMachinesParams params, ErrorCallback done) = 0;
  virtual void ListVMOptions(ListVMOptionsParams params, ErrorCallback done) = 0;
  virtual void CreateClonedVM(CreateClonedVMParams params, ErrorCallback done) = 0;
  virtual void CreateSnapshot(CreateSnapshotParams params,
                              ResultCallback<DiskOrSnapshotInfo> done) = 0;
  virtual void GetSASUrl(GetSASUrlParams params, ResultCallback<GetSASUrlResult> done) = 0;
  virtual void DeleteClonedVM(DeleteClonedVMParams params, ErrorCallback done) = 0;
  virtual void PowerOffVM(PowerOffVMParams params, ErrorCallback done) = 0;
  virtual void DeleteBlob(DeleteBlobParams params, ErrorCallback done) = 0;
  virtual void CopyBlob(CopyBlobParams params, ErrorCallback done) = 0;
  virtual void SnapshotBlob(SnapshotBlobParams params,
                            ResultCallback<SnapshotBlobResult> done) = 0;
  virtual void GetBlobProperties(GetBlobPropertiesParams params,
                                 ResultCallback<BlobProperties> done) = 0;
  virtual void GetBlobRange(GetBlobRangeParams params,
                            ResultCallback<GetBlobRangeResult> done) = 0;
  virtual void GetPageRanges(GetPageRangesParams params,
                             ResultCallback<GetPageRangesResult> done) = 0;
  virtual void GetVMInfo(GetVMInfoParams params, ResultCallback<VMInfo> done) = 0;
  virtual void GetSnapshotInfo(ManagedSnapshotParams params,
                               ResultCallback<DiskOrSnapshotInfo> done) = 0;
  virtual void RevokeAccess(ManagedSnapshotParams params, ErrorCallback done) = 0;
  virtual void DeleteSnapshot(ManagedSnapshotParams params, ErrorCallback done) = 0;
  virtual void GetDiskInfo(ManagedDiskParams params,
                           ResultCallback<DiskOrSnapshotInfo> done) = 0;
  virtual void CreateOrUpdateManagedDisk(CreateOrUpdateManagedDiskParams params,
                                         ResultCallback<DiskOrSnapshotInfo> done) = 0;
  virtual void DeleteManagedDisk(DeleteManagedDiskParams params, ErrorCallback done) = 0;
  virtual void DeleteNetworkInterface(DeleteNetworkInterfaceParams params,
                                      ErrorCallback done) = 0;
  virtual void GetNetworkInterface(GetNetworkInterfaceParams params,
                                   ResultCallback<NetworkInterfaceResponse> done) = 0;
  virtual void CreateNetworkInterface(CreateNetworkInterfaceParams params,
                                      ResultCallback<CreateNetworkInterfaceResult> done) = 0;
  virtual void CreateVM(CreateVMParams params, ResultCallback<VMInfo> done) = 0;
  virtual void CreateStorageAccount(CreateStorageAccountParams params,
                                    ResultCallback<CreateStorageAccountResponse> done) = 0;
  virtual void CreateStorageContainer(CreateStorageContainerParams params,
                                      ResultCallback<CreateStorageContainerResponse> done) = 0;
  virtual void CreateResourceGroup(CreateResourceGroupParams params,
                                   ResultCallback<ResourceGroupDetails> done) = 0;
  virtual void RunCommand(RunCommandParams params, ErrorCallback done) = 0;
  virtual void GetOperationStatus(GetOperationStatusParams params, ErrorCallback done) = 0;
  virtual void ImportVM(ImportVMParams params, ErrorCallback done) = 0;
  virtual void WritePageRange(WritePageRangeParams params, ErrorCallback done) = 0;
  virtual void CreateBlob(CreateBlobParams params, ErrorCallback done) = 0;
  virtual void ListServiceSAS(ListServiceSASParams params,
                              ResultCallback<ListServiceSASResult> done) = 0;
  virtual void SetBlobProperties(SetBlobPropertiesParams params, ErrorCallback done) = 0;
  virtual void UpdateSnapshot(UpdateSnapshotParams params,
                              ResultCallback<DiskOrSnapshotInfo> done) = 0;
  virtual void ListAvailabilitySets(ListAvailabilitySetsParams params,
                                    ErrorCallback done) = 0;
  virtual void GetAvailabilitySet(GetAvailabilitySetParams params,
                                  ResultCallback<AvailabilitySet> done) = 0;
  virtual void DeletePrivateEndpoint(DeletePrivateEndpointParams params,
                                     ErrorCallback done) = 0;
  virtual void DeleteDiskAccess(DeleteDiskAccessParams params, ErrorCallback done) = 0;
  virtual void CreatePrivateEndpoint(CreatePrivateEndpointParams params,
                                     ResultCallback<CreatePrivateEndpointResult> done) = 0;
  virtual void CreateDiskAccess(CreateDiskAccessParams params,
                                ResultCallback<CreateDiskAccessResult> done) = 0;
};

}  // namespace velantra::kavix::cloud::azure
