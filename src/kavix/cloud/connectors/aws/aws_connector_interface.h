#pragma once

// Value records of the AWS connector interface.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/misc/base_op.h"

namespace velantra::brevast::aws {

// Boot mode of a backed-up AWS instance.
enum BootMode_Type : int32_t {
  LEGACY_BIOS = 0,
  UEFI = 1,
};

}  // namespace velantra::brevast::aws

namespace velantra::kavix::cloud::aws {

class AwsConnectorInterface {
 public:
  enum ArchitectureType : int32_t {
    kI386 = 0,
    kX86_64 = 1,
    kArm64 = 2,
  };

  enum VirtualizationType : int32_t {
    kHvm = 0,
    kParavirtual = 1,
  };

  enum DiskFormat : int32_t {
    kRaw = 0,
    kVmdk = 1,
    kVhd = 2,
    kOva = 3,
    kVhdx = 4,
  };

  enum ImportSnapshotTaskStatus : int32_t {
    kCompleted = 0,
    kActive = 1,
    kDeleting = 2,
    kDeleted = 3,
    kImportError = 4,
  };

  static constexpr const char* kResourceTypeInstance = "instance";

  // One resource tag; lists keep the order in which the tags were given.
  struct Tag {
    std::string key;
    std::string value;
  };

  // One EBS volume of an instance, with its last attachment.
  struct BlockDeviceMapping {
    std::string device_name;
    std::string snapshot_id;
    std::string volume_id;
    std::string name;  // value of the volume's "Name" tag
    std::string instance_id;
    bool delete_on_termination = false;
    bool encrypted = false;
    bool has_marketplace_code = false;
    int64_t size_bytes = 0;
    std::string volume_type;
    std::vector<Tag> tags;
    std::string kms_key_id;
    int32_t iops = -1;  // -1 unless the type has provisioned IOPS
    std::string state;
    std::string create_time;  // RFC 822, GMT
    int64_t create_time_msecs = -1;
    std::string attach_time;  // RFC 822, GMT
    int32_t throughput = 0;
  };

  struct NetworkInterface {
    struct InstanceIpAddress {
      std::string ip_address;
      bool is_primary = false;
    };
    std::string subnet_id;
    std::string description;
    int32_t device_index = 0;
    int32_t network_card_index = 0;
    std::string network_interface_id;
    std::vector<InstanceIpAddress> private_ip_addresses;
    std::vector<std::string> ipv6_addresses;
    std::vector<std::string> security_group_ids;
  };

  struct TagSpecification {
    struct TagInfo {
      std::string key;
      std::string value;
    };
    std::string resource_type;  // kResourceTypeInstance for an instance's tags
    std::vector<TagInfo> tags;
  };

  struct LicenseConfiguration {
    std::string license_configuration_arn;
  };

  // One EC2 instance as the instance fetch hands it out.
  struct Instance {
    std::string instance_id;
    std::string name;  // value of the "Name" tag
    std::string image_id;
    std::string vpc_id;
    std::string kernel_id;   // only when EC2 reports one
    std::string ramdisk_id;  // only when EC2 reports one
    std::string private_ip_address;
    std::string public_ip_address;
    int32_t os_type = 0;  // 1: no platform reported (Linux), 0: Windows
    bool is_running = false;
    std::string state;
    std::string region;
    std::vector<BlockDeviceMapping> block_device_mappings;
    std::string instance_type;
    std::string subnet_id;
    std::vector<std::string> security_group_ids;
    std::string key_name;
    std::string tenancy;
    std::string availability_zone;
    std::vector<NetworkInterface> network_interfaces;
    std::vector<TagSpecification> tag_specifications;
    bool ebs_optimized = false;
    bool ena_support = false;
    ArchitectureType architecture = kI386;
    std::string root_device_name;
    VirtualizationType virtualization_type = kHvm;
    int64_t total_volume_size_bytes = 0;  // sum over block_device_mappings
    bool has_marketplace_volume = false;
    std::string launch_time;  // RFC 822, GMT
    int64_t launch_time_msecs = -1;
    std::string iam_instance_profile_arn;
    std::string iam_instance_profile_id;
    std::string monitoring_state;
    bool has_cpu_options = false;  // the two CPU counts below were filled
    int64_t cpu_core_count = 0;
    int64_t cpu_threads_per_core = 0;
    std::string capacity_reservation_preference;
    std::string capacity_reservation_id;
    std::string capacity_reservation_resource_group_arn;
    bool hibernation_configured = false;
    std::vector<LicenseConfiguration> licenses;
    std::string metadata_token_mode;
    int64_t metadata_hop_limit = 1;
    std::string metadata_endpoint_state;
    bool enclave_enabled = false;
    brevast::aws::BootMode_Type boot_mode = brevast::aws::LEGACY_BIOS;  // set only when EC2 reports one
  };

  // One EBS snapshot, as the operations hand it out.
  struct EBSSnapshot {
    enum State : int32_t {
      kPending = 0,
      kCompleted = 1,
      kError = 2,
      kStateNotSet = 3,
      kStateOther = 4,
    };
    std::string snapshot_id;
    std::string volume_id;
    int32_t volume_size_gb = 0;
    int32_t progress_percent = -1;
    int64_t start_time_msecs = -1;
    std::string start_time_str;  // RFC 822, GMT
    State state = kPending;
    std::string state_message;
    std::vector<Tag> tags;
  };

  virtual ~AwsConnectorInterface() = default;

  // --- Parameters of the query operations. Each begins with the same
  // four fields; `reserved` is carried and never read.

  struct CreateObjectParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    int64_t reserved = -1;
    std::function<void(std::string)> progress_reporter;
    std::string bucket_name;
    std::string region;
    std::string key;
    std::string content;
  };

  struct DeleteObjectParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    int64_t reserved = -1;
    std::function<void(std::string)> progress_reporter;
    std::string region;
    std::string bucket_name;
    std::string key;
  };

  struct FetchIAMUserInfoResult {
    std::string display_name;
    std::string arn;
  };

  struct FetchIAMUserInfoParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    int64_t reserved = -1;
    std::function<void(std::string)> progress_reporter;
    std::shared_ptr<FetchIAMUserInfoResult> result;
    // With a role ARN only: the display name becomes the account id.
    bool use_account_id_as_display_name = false;
  };

  struct FetchKMSKeyAliasesResult {
    // Target key id -> alias name; the alias listed last wins.
    std::unordered_map<std::string, std::string> aliases;
  };

  struct FetchKMSKeyAliasesParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    int64_t reserved = -1;
    std::function<void(std::string)> progress_reporter;
    std::string region;
    std::string key_id;  // empty: the aliases of every key
    std::shared_ptr<FetchKMSKeyAliasesResult> result;
  };

  struct FetchInstancesResult {
    // In EC2's order, page by page, without the dropped ones.
    std::vector<Instance> instance_vec;
  };

  struct FetchInstancesParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    int64_t reserved = -1;
    std::function<void(std::string)> progress_reporter;
    std::string region;
    std::string availability_zone;          // empty: any
    std::vector<std::string> instance_ids;  // set: exactly these, no filter
    bool skip_fleet_instances = false;
    bool skip_terminated_instances = false;
    bool describe_volume_attributes = false;
    bool populate_kms_key_aliases = false;
    std::shared_ptr<TagSpecification> tag_filter;  // one filter per tag
    std::string private_ip_address;                // empty: any
    // Made at the first kept instance when the caller passes none.
    std::shared_ptr<FetchInstancesResult> result;
  };

  struct DescribeEBSVolumesResult {
    std::unordered_map<std::string, BlockDeviceMapping> volumes;
  };

  struct DescribeEBSVolumesParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    int64_t reserved = -1;
    std::function<void(std::string)> progress_reporter;
    std::string region;  // empty: the connection's default region
    std::vector<std::string> volume_ids;
    std::string unique_tag_value;  // not empty: only volumes of that "UniqueTag"
    bool fetch_volume_attributes = false;
    bool populate_kms_key_aliases = false;
    std::shared_ptr<DescribeEBSVolumesResult> result;
  };

  // --- SSM Run Command (ssm_send_command_op, ssm_get_command_outcome_op).

  struct SSMSendCommandResult {
    std::string command_id;
  };

  struct SSMSendCommandParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string region;  // must not be empty
    std::vector<std::string> instance_ids;
    std::string document_name;
    // With one instance, also finds an earlier invocation to reuse.
    std::string comment;
    std::unordered_map<std::string, std::vector<std::string>> parameters;
    std::shared_ptr<SSMSendCommandResult> result;
  };

  struct SSMGetCommandOutcomeResult {
    std::string status_details;
    std::string standard_output;
    std::string standard_error;
  };

  struct SSMGetCommandOutcomeParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string command_id;
    std::string instance_id;
    std::string region;  // must not be empty
    std::shared_ptr<SSMGetCommandOutcomeResult> result;
  };
};

}  // namespace velantra::kavix::cloud::aws
