#pragma once

// The asynchronous GCP connector interface: one method per request, each
// taking its request record and a completion callback, and the records that
// carry a request into its operation and bring data back.
//
// Field names are fixed here once for every operation family: a request's
// result holder is named after what it holds (`regions`, `subnets`,
// `networks`, `result`, ...), the region of a request is `region`, and the
// common part is the three-field `BaseParams`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kavix/base/error.h"
#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/misc/base_op.h"

namespace velantra::kavix::cloud {

// Schema messages that some holders point to; the holders keep them by
// shared pointer so this header needs no generated code.
namespace gcp {
class CommonInstanceMetadata;
}  // namespace gcp
class DiskInfo;

// The request table: name and whether the record carries an operation-id
// refresh listener. The order is the interface's slot order.
#define VELANTRA_GCP_CONNECTOR_REQUESTS(X)          \
  X(FetchRegions, false)                      \
  X(FetchAvailabilityZones, false)            \
  X(ListProjects, true)                       \
  X(FetchProjectInfo, false)                  \
  X(UpdateProjectMetadata, false)             \
  X(UpdateInstanceMetadata, true)             \
  X(FetchInstances, true)                     \
  X(FetchVMInfo, false)                       \
  X(CreateVMFromDisks, false)                 \
  X(DeleteSnapshot, false)                    \
  X(DeleteDisk, false)                        \
  X(FetchSnapshotInfo, false)                 \
  X(FetchDiskInfo, false)                     \
  X(CreateSnapshot, false)                    \
  X(CreateDisk, false)                        \
  X(AttachDisk, true)                         \
  X(DetachDisk, true)                         \
  X(CreateVMFromImage, true)                  \
  X(DeleteInstance, true)                     \
  X(StopInstance, false)                      \
  X(FetchSubnetProperties, true)              \
  X(ListSubnets, true)                        \
  X(ListVpc, true)                            \
  X(GenerateSSHKeys, true)                    \
  X(GetHostProject, true)                     \
  X(ListUsableSubnets, true)                  \
  X(ListServerlessVPCLocations, true)         \
  X(ListVPCConnectors, true)                  \
  X(UploadFileToStorage, true)                \
  X(TriggerCloudFunction, true)               \
  X(DeployCloudFunction, true)                \
  X(GetCloudFunctionInfo, true)               \
  X(DeleteCloudFunction, true)

class GcpConnectorInterface {
 public:
  using ErrorCallback = std::function<void(base::Error)>;
  using Listener = std::function<void()>;
  using TextMap = std::map<std::string, std::string>;
  using TextHashMap = std::unordered_map<std::string, std::string>;

  // The common part of every request record; it becomes the base of the
  // operation that serves the request.
  struct BaseParams {
    BaseParams() = default;
    BaseParams(std::shared_ptr<const misc::BaseOp::Context> op_context_in,
               std::shared_ptr<ConnectorContext> connector_context_in,
               std::function<void(std::string)> progress_reporter_in)
        : op_context(std::move(op_context_in)),
          connector_context(std::move(connector_context_in)),
          progress_reporter(std::move(progress_reporter_in)) {}
    BaseParams(const BaseParams& other)
        : op_context(other.op_context),
          connector_context(other.connector_context),
          progress_reporter(other.progress_reporter) {}
    BaseParams(BaseParams&&) = default;
    BaseParams& operator=(const BaseParams&) = default;
    BaseParams& operator=(BaseParams&&) = default;

    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
  };

  // --- Value records of a VM.
  struct KeyValue {
    std::string key;
    std::string value;
  };
  struct VMDisk {
    struct GuestOsFeatures {
      std::string type;
    };
    struct DiskEncryptionKey {
      std::string kms_key_name;
    };
    std::string type;
    std::string mode;
    bool boot = false;
    std::string source;
    std::string device_name;
    bool auto_delete = false;
    std::string interface;
    std::vector<GuestOsFeatures> guest_os_features;
    std::shared_ptr<DiskEncryptionKey> disk_encryption_key;
    // Filled by FetchVMInfo: the disk's own name and, for a regional disk,
    // its region (both from `source`), then the size and replica zones of
    // the disk resource.
    int64_t index = -1;
    std::string name;
    int32_t size_gb = -1;
    std::string description;
    std::string status;
    std::string region;
    std::vector<std::string> replica_zones;
    std::vector<std::string> licenses;
    TextMap labels;
  };
  struct VMNetworkInterfaceAccessConfigs {
    std::string type;
    std::string name;
    std::string nat_ip;
    std::string network_tier;
  };
  struct VMNetworkInterface {
    std::string network;
    std::string network_ip;
    std::string subnetwork;
    std::string name;
    std::vector<VMNetworkInterfaceAccessConfigs> access_configs;
  };
  struct VMMetadata {
    std::string fingerprint;
    std::vector<std::shared_ptr<KeyValue>> items;
  };
  struct VMTags {
    std::vector<std::string> items;
  };
  struct Scheduling {
    bool automatic_restart = false;
    std::string on_host_maintenance;
    bool preemptible = false;
  };
  struct ServiceAccount {
    std::string email;
    std::vector<std::string> scopes;
  };
  struct VMInfo {
    std::string id;
    std::string status;
    std::string status_message;
    std::string subnetwork_part;
    std::string name;
    std::string description;
    std::string zone;
    std::string machine_type;
    bool deletion_protection = false;
    bool can_ip_forward = false;
    std::vector<std::shared_ptr<VMDisk>> disks;
    std::vector<std::shared_ptr<VMNetworkInterface>> network_interfaces;
    std::shared_ptr<VMTags> tags;
    std::shared_ptr<VMMetadata> metadata;
    std::shared_ptr<Scheduling> scheduling;
    std::vector<std::shared_ptr<ServiceAccount>> service_accounts;
    TextMap labels;
  };
  // One VM found by FetchInstances: the first network interface's network,
  // subnetwork and address; `size_gb` the sum over its persistent disks, -1
  // when one of them was not listed.
  struct Instance {
    std::string id;
    std::string name;
    std::string network;
    std::string subnetwork;
    std::string network_ip;
    std::shared_ptr<VMTags> tags;
    std::shared_ptr<VMMetadata> metadata;
    TextMap labels;
    bool is_running = false;
    int64_t size_gb = 0;
    std::vector<std::shared_ptr<VMDisk>> disks;
  };

  // --- Result holders.
  struct FetchAvailabilityZonesResult {
    std::vector<std::string> zones;
  };
  struct FetchProjectInfoResult {
    std::string id;
    std::string name;
    std::string default_service_account;
    std::shared_ptr<gcp::CommonInstanceMetadata> common_instance_metadata;
  };
  struct FetchSnapshotInfoResult {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
    std::string source_disk;
    TextMap labels;
    // -1 until a reply has been read.
    int32_t disk_size_gb = -1;
  };
  struct FetchDiskInfoResult {
    std::shared_ptr<DiskInfo> disk;
  };
  struct FetchVMInfoResult {
    std::shared_ptr<VMInfo> vm_info;
  };
  struct GetCloudFunctionInfoResult {
    std::string name;
    std::string status;
    std::string https_trigger_url;
  };
  // Four texts of a created disk or snapshot: id, name, description,
  // status.
  struct ResourceProperties {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
  };
  // Two texts of a created VM: its name, then a second property.
  struct VMProperties {
    std::string name;
    std::string second;
  };

  // --- Network and project requests.
  struct FetchRegionsParams : BaseParams {
    std::string project_id;
    std::shared_ptr<std::vector<std::string>> regions;
  };
  struct FetchAvailabilityZonesParams : BaseParams {
    std::string project_id;
    std::string region;
    std::shared_ptr<FetchAvailabilityZonesResult> result;
  };
  struct ListProjectsParams : BaseParams {
    Listener op_id_refresh_listener;
    std::shared_ptr<std::vector<std::string>> projects;
  };
  struct FetchProjectInfoParams : BaseParams {
    std::string project_id;
    std::shared_ptr<FetchProjectInfoResult> result;
  };
  struct UpdateProjectMetadataParams : BaseParams {
    std::string project_id;
    std::string username;
    std::string public_key;
    bool add_key = true;
  };
  struct FetchSubnetPropertiesParams : BaseParams {
    std::string subnet_name;
    std::string network_name;
    std::string project_id;
    Listener op_id_refresh_listener;
    std::shared_ptr<std::string> region;
    // The region's smallest zone name; written when set.
    std::shared_ptr<std::string> zone;
  };
  struct ListSubnetsParams : BaseParams {
    std::string region;
    std::string project_id;
    Listener op_id_refresh_listener;
    std::shared_ptr<TextHashMap> subnets;
  };
  struct ListVpcParams : BaseParams {
    std::string project_id;
    Listener op_id_refresh_listener;
    std::shared_ptr<std::vector<std::string>> networks;
  };
  struct GetHostProjectParams : BaseParams {
    std::string project_id;
    Listener op_id_refresh_listener;
    std::shared_ptr<std::string> host_project;
  };
  struct ListUsableSubnetsParams : BaseParams {
    std::string project_id;
    std::string region;
    Listener op_id_refresh_listener;
    std::shared_ptr<TextHashMap> subnets;
  };
  struct ListServerlessVPCLocationsParams : BaseParams {
    std::string project_id;
    Listener op_id_refresh_listener;
    std::shared_ptr<std::vector<std::string>> locations;
  };
  struct ListVPCConnectorsParams : BaseParams {
    std::string project_id;
    std::string region;
    Listener op_id_refresh_listener;
    std::shared_ptr<TextHashMap> connectors;
  };
  // Built only by operations that list addresses for their own use.
  struct ListIpAddressesParams : BaseParams {
    std::string region;
    std::string project_id;
    Listener op_id_refresh_listener;
  };

  // --- Disk and snapshot requests. An empty `region` addresses the zonal
  // resource, a non-empty one the regional one.
  struct DeleteSnapshotParams : BaseParams {
    std::string snapshot_name;
    std::string project_id;
  };
  struct FetchSnapshotInfoParams : BaseParams {
    std::string snapshot_name;
    std::string project_id;
    std::shared_ptr<FetchSnapshotInfoResult> result;
  };
  struct CreateSnapshotParams : BaseParams {
    std::string zone;
    std::string region;
    std::string disk_name;
    std::string snapshot_name;
    std::string project_id;
    std::string description;
    bool wait_for_completion = true;
    TextMap labels;
    std::shared_ptr<ResourceProperties> result;
  };
  struct DeleteDiskParams : BaseParams {
    std::string zone;
    std::string region;
    std::string disk_name;
    std::string project_id;
  };
  struct FetchDiskInfoParams : BaseParams {
    std::string zone;
    std::string disk_name;
    std::string project_id;
    std::string region;
    std::shared_ptr<FetchDiskInfoResult> result;
  };
  struct CreateDiskParams : BaseParams {
    std::string disk_name;
    std::string disk_type;
    // Negative: not given (a blank disk then is refused).
    int32_t size_gb = -1;
    std::string zone;
    std::string region;
    std::vector<std::string> replica_zones;
    std::string project_id;
    std::string description;
    bool wait_for_ready = true;
    std::string snapshot_name;
    std::string source_project;
    std::string image_name;
    TextMap labels;
    std::vector<std::string> licenses;
    std::vector<std::string> guest_os_features;
    std::shared_ptr<ResourceProperties> result;
    std::string kms_key_name;
  };
  struct AttachDiskParams : BaseParams {
    std::string zone;
    std::string instance_name;
    std::string project_id;
    std::string disk_name;
    std::string type;
    std::string mode;
    bool boot = false;
    bool auto_delete = false;
    bool wait_for_attach = true;
    std::string device_name;
    Listener op_id_refresh_listener;
  };
  struct DetachDiskParams : BaseParams {
    std::string zone;
    std::string instance_name;
    std::string project_id;
    // The attached disk's device name, sent and compared whole.
    std::string device_name;
    bool wait_for_detach = true;
    Listener op_id_refresh_listener;
  };

  // --- VM requests.
  struct FetchInstancesParams : BaseParams {
    std::string project_id;
    std::string zone;
    std::string region;
    // Empty: every instance; else only those whose `id` is listed.
    std::vector<std::string> instance_ids;
    Listener op_id_refresh_listener;
    // Appended to, never cleared.
    std::shared_ptr<std::vector<Instance>> instances;
  };
  struct FetchVMInfoParams : BaseParams {
    std::string zone;
    std::string project_id;
    std::string instance_name;
    std::shared_ptr<FetchVMInfoResult> result;
  };
  struct StopInstanceParams : BaseParams {
    std::string instance_name;
    std::string project_id;
    std::string zone;
    bool wait_for_stop = true;
  };
  struct DeleteInstanceParams : BaseParams {
    std::string instance_name;
    std::string project_id;
    std::string region;
    std::string zone;
    bool wait_for_deletion = true;
    Listener op_id_refresh_listener;
  };
  struct UpdateInstanceMetadataParams : BaseParams {
    std::string instance_name;
    std::string project_id;
    std::string zone;
    std::string username;
    std::string public_key;
    std::shared_ptr<KeyValue> key_value;
    bool add_key = true;
    Listener op_id_refresh_listener;
  };
  struct GenerateSSHKeysParams : BaseParams {
    std::string username;
    // A plain file name inside the key folder setting.
    std::string key_file_name;
    Listener op_id_refresh_listener;
  };
  struct CreateVMFromImageParams : BaseParams {
    std::string instance_name;
    std::string region;
    std::string zone;
    std::string project_id;
    std::string machine_type;
    std::string image_name;
    std::string image_project;
    std::string network;
    std::string subnetwork;
    bool is_fleet_instance = false;
    std::string startup_script;
    std::vector<std::string> network_tags;
    std::string service_account_email;
    std::string kms_key_name;
    Listener op_id_refresh_listener;
    std::shared_ptr<VMProperties> result;
  };
  struct CreateVMFromDisksParams : BaseParams {
    std::string instance_name;
    std::string project_id;
    std::string description;
    std::string zone;
    bool deletion_protection = false;
    bool can_ip_forward = false;
    std::string machine_type;
    std::vector<std::shared_ptr<VMNetworkInterface>> network_interfaces;
    std::vector<std::shared_ptr<VMDisk>> disks;
    std::shared_ptr<VMMetadata> metadata;
    std::shared_ptr<VMTags> tags;
    std::shared_ptr<Scheduling> scheduling;
    std::vector<std::shared_ptr<ServiceAccount>> service_accounts;
    TextMap labels;
    // The restore that makes the VM: an existing VM of the name is taken as
    // its own only when its "velantra-restore-id" metadata holds this.
    std::string restore_id;
    // Filled on success: the VM's name, then its id.
    std::shared_ptr<VMProperties> result;
  };

  // --- Cloud function and storage requests.
  struct DeployCloudFunctionParams : BaseParams {
    std::string function_name;
    std::string project_id;
    std::string region;
    std::string entry_point;
    std::string runtime;
    int32_t available_memory_mb = 0;
    std::string timeout;
    std::string vpc_connector;
    int32_t max_instances = 0;
    std::string source_archive_url;
    bool wait_for_deployment = true;
    Listener op_id_refresh_listener;
    std::shared_ptr<std::string> trigger_url;
  };
  struct GetCloudFunctionInfoParams : BaseParams {
    std::string function_name;
    std::string project_id;
    std::string region;
    Listener op_id_refresh_listener;
    std::shared_ptr<GetCloudFunctionInfoResult> result;
  };
  struct DeleteCloudFunctionParams : BaseParams {
    std::string function_name;
    std::string project_id;
    std::string region;
    bool wait_for_deletion = true;
    Listener op_id_refresh_listener;
  };
  struct TriggerCloudFunctionParams : BaseParams {
    std::string url;
    Listener op_id_refresh_listener;
    std::shared_ptr<std::string> response;
  };
  struct UploadFileToStorageParams : BaseParams {
    std::string bucket;
    std::string local_file_path;
    std::string object_name;
    Listener op_id_refresh_listener;
  };

  // --- Records the facade reads itself.
  struct RefreshAccessTokenParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
  };
  struct NewConnectorContextParams {
    std::shared_ptr<const GcpCredentials> gcp_credentials;
    // Empty: no proxy.
    std::string proxy_host;
    int64_t proxy_port = -1;
    std::string proxy_userid;
    std::string proxy_password;
    int32_t instance_id = 0;
    // The runner of the new context; also the login's when `op_context`
    // names none.
    std::shared_ptr<thread::ClosureRunner> runner;
    std::shared_ptr<misc::BaseOp::Context> op_context;
    Listener op_id_refresh_listener;
  };
  using NewConnectorContextCallback =
      std::function<void(std::shared_ptr<ConnectorContext>, base::Error)>;

  virtual ~GcpConnectorInterface() = default;
  virtual void NewConnectorContext(NewConnectorContextParams params,
                                   NewConnectorContextCallback done) = 0;
  virtual void RefreshAccessToken(RefreshAccessTokenParams params, ErrorCallback done) = 0;
#define VELANTRA_GCP_DECLARE_REQUEST(Name, listener) \
  virtual void Name(Name##Params params, ErrorCallback done) = 0;
  VELANTRA_GCP_CONNECTOR_REQUESTS(VELANTRA_GCP_DECLARE_REQUEST)
#undef VELANTRA_GCP_DECLARE_REQUEST
};

}  // namespace velantra::kavix::cloud
