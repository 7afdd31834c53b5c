#pragma once

// The Azure connector facade: each call becomes one Azure operation, which
// is started and whose outcome reaches the caller's done callback. Families
// of operations that are not part of this build answer kInvalidRequest.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "open_util/thread/callback_muter.h"

namespace velantra::kavix::cloud::azure {

class AzureConnector : public AzureConnectorInterface {
 public:
  // Partner attribution: the default value of the "provider" tag that the
  // resources the system creates carry (flag kavix_cloud_azure_provider_guid).
  static constexpr const char kVelantraAzureProviderGuid[] =
      "5c2a8b1e-7d4f-4e36-9a0b-3f1d6e8c2b47";
  // The tag value in force.
  static std::string ProviderGuid();

  AzureConnector() = default;
  // Callbacks of operations that finish later are dropped.
  ~AzureConnector() override;

  void NewConnectorContext(NewConnectorContextParams params,
                           NewConnectorContextCallback done) override;
  void RefreshAccessToken(RefreshAccessTokenParams params, ErrorCallback done) override;
  void GetOperationStatus(GetOperationStatusParams params, ErrorCallback done) override;

  void ListResourceGroups(ListResourceGroupsParams params, ErrorCallback done) override;
  void ListStorageAccounts(ListStorageAccountsParams params, ErrorCallback done) override;
  void ListStorageKey(ListStorageKeyParams params, ErrorCallback done) override;
  void ListStorageContainers(ListStorageContainersParams params, ErrorCallback done) override;
  void ListStorageBlobs(ListStorageBlobsParams params, ErrorCallback done) override;
  void ListNetworkSecurityGroups(ListNetworkSecurityGroupsParams params,
                                 ErrorCallback done) override;
  void ListVirtualNetworks(ListVirtualNetworksParams params, ErrorCallback done) override;
  void ListSubnets(ListSubnetsParams params, ErrorCallback done) override;
  void ListVirtualMachines(ListVirtualMachinesParams params, ErrorCallback done) override;
  void ListVMOptions(ListVMOptionsParams params, ErrorCallback done) override;
  void CreateClonedVM(CreateClonedVMParams params, ErrorCallback done) override;
  void CreateSnapshot(CreateSnapshotParams params,
                      ResultCallback<DiskOrSnapshotInfo> done) override;
  void GetSASUrl(GetSASUrlParams params, ResultCallback<GetSASUrlResult> done) override;
  void DeleteClonedVM(DeleteClonedVMParams params, ErrorCallback done) override;
  void PowerOffVM(PowerOffVMParams params, ErrorCallback done) override;
  void DeleteBlob(DeleteBlobParams params, ErrorCallback done) override;
  void CopyBlob(CopyBlobParams params, ErrorCallback done) override;
  void SnapshotBlob(SnapshotBlobParams params, ResultCallback<SnapshotBlobResult> done) override;
  void GetBlobProperties(GetBlobPropertiesParams params,
                         ResultCallback<BlobProperties> done) override;
  void GetBlobRange(GetBlobRangeParams params, ResultCallback<GetBlobRangeResult> done) override;
  void GetPageRanges(GetPageRangesParams params,
                     ResultCallback<GetPageRangesResult> done) override;
  void GetVMInfo(GetVMInfoParams params, ResultCallback<VMInfo> done) override;
  void GetSnapshotInfo(ManagedSnapshotParams params,
                       ResultCallback<DiskOrSnapshotInfo> done) override;
  void RevokeAccess(ManagedSnapshotParams params, ErrorCallback done) override;
  void DeleteSnapshot(ManagedSnapshotParams params, ErrorCallback done) override;
  void GetDiskInfo(ManagedDiskParams params, ResultCallback<DiskOrSnapshotInfo> done) override;
  void CreateOrUpdateManagedDisk(CreateOrUpdateManagedDiskParams params,
                                 ResultCallback<DiskOrSnapshotInfo> done) override;
  void DeleteManagedDisk(DeleteManagedDiskParams params, ErrorCallback done) override;
  void DeleteNetworkInterface(DeleteNetworkInterfaceParams params, ErrorCallback done) override;
  void GetNetworkInterface(GetNetworkInterfaceParams params,
                           ResultCallback<NetworkInterfaceResponse> done) override;
  void CreateNetworkInterface(CreateNetworkInterfaceParams params,
                              ResultCallback<CreateNetworkInterfaceResult> done) override;
  void CreateVM(CreateVMParams params, ResultCallback<VMInfo> done) override;
  void CreateStorageAccount(CreateStorageAccountParams params,
                            ResultCallback<CreateStorageAccountResponse> done) override;
  void CreateStorageContainer(CreateStorageContainerParams params,
                              ResultCallback<CreateStorageContainerResponse> done) override;
  void CreateResourceGroup(CreateResourceGroupParams params,
                           ResultCallback<ResourceGroupDetails> done) override;
  void RunCommand(RunCommandParams params, ErrorCallback done) override;
  void ImportVM(ImportVMParams params, ErrorCallback done) override;
  void WritePageRange(WritePageRangeParams params, ErrorCallback done) override;
  void CreateBlob(CreateBlobParams params, ErrorCallback done) override;
  void ListServiceSAS(ListServiceSASParams params,
                      ResultCallback<ListServiceSASResult> done) override;
  void SetBlobProperties(SetBlobPropertiesParams params, ErrorCallback done) override;
  void UpdateSnapshot(UpdateSnapshotParams params,
                      ResultCallback<DiskOrSnapshotInfo> done) override;
  void ListAvailabilitySets(ListAvailabilitySetsParams params, ErrorCallback done) override;
  void GetAvailabilitySet(GetAvailabilitySetParams params,
                          ResultCallback<AvailabilitySet> done) override;
  void DeletePrivateEndpoint(DeletePrivateEndpointParams params, ErrorCallback done) override;
  void DeleteDiskAccess(DeleteDiskAccessParams params, ErrorCallback done) override;
  void CreatePrivateEndpoint(CreatePrivateEndpointParams params,
                             ResultCallback<CreatePrivateEndpointResult> done) override;
  void CreateDiskAccess(CreateDiskAccessParams params,
                        ResultCallback<CreateDiskAccessResult> done) override;

 private:
  thread::CallbackMuter muter_;
};

}  // namespace velantra::kavix::cloud::azure
