#pragma once

// EC2 DescribeInstances of the client layer: the instance description as
// plain values and the reader of the reply body.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/aws/sdk/aws_error.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_model.h"
#include "kavix/cloud/connectors/aws/sdk/ec2_query_model.h"

namespace Aws::EC2 {

struct InstancePrivateIpAddress {
  std::string PrivateIpAddress;
  bool Primary = false;
};

struct InstanceNetworkInterface {
  std::string NetworkInterfaceId;
  std::string SubnetId;
  std::string Description;
  int32_t DeviceIndex = 0;
  int32_t NetworkCardIndex = 0;
  std::vector<InstancePrivateIpAddress> PrivateIpAddresses;
  std::vector<std::string> Ipv6Addresses;
  std::vector<std::string> GroupIds;
};

struct InstanceBlockDevice {
  std::string DeviceName;
  std::string VolumeId;  // empty for a mapping without EBS
};

struct Instance {
  std::string InstanceId;
  std::string ImageId;
  std::string VpcId;
  std::string KernelId;
  std::string RamdiskId;
  std::string PrivateIpAddress;
  std::string PublicIpAddress;
  std::string Platform;  // "windows", or empty
  std::string State;     // "pending", "running", ...
  std::string InstanceType;
  std::string SubnetId;
  std::vector<std::string> SecurityGroupIds;
  std::string KeyName;
  std::string Tenancy;
  std::string AvailabilityZone;
  std::vector<InstanceNetworkInterface> NetworkInterfaces;
  std::vector<std::pair<std::string, std::string>> Tags;  // key, value
  bool EbsOptimized = false;
  bool EnaSupport = false;
  std::string Architecture;
  std::string RootDeviceName;
  std::string VirtualizationType;
  std::vector<InstanceBlockDevice> BlockDeviceMappings;
  std::string LaunchTime;  // ISO 8601, as EC2 writes it
  std::string IamInstanceProfileArn;
  std::string IamInstanceProfileId;
  std::string MonitoringState;
  bool HasCpuOptions = false;
  int32_t CpuCoreCount = 0;
  int32_t CpuThreadsPerCore = 0;
  std::string CapacityReservationPreference;
  std::string CapacityReservationId;
  std::string CapacityReservationResourceGroupArn;
  bool HibernationConfigured = false;
  std::vector<std::string> LicenseConfigurationArns;
  std::string MetadataHttpTokens;
  bool HasMetadataHopLimit = false;
  int32_t MetadataHopLimit = 0;
  std::string MetadataHttpEndpoint;
  bool EnclaveEnabled = false;
  Model::BootModeValues BootMode = Model::BootModeValues::NOT_SET;
};

struct Reservation {
  std::string ReservationId;
  std::vector<Instance> Instances;
};

// InstanceIds, or Filters with MaxResults and NextToken; EC2 refuses both
// at once.
struct DescribeInstancesRequest {
  std::vector<std::string> InstanceIds;
  std::vector<Filter> Filters;
  int MaxResults = 0;  // 0: not sent
  std::string NextToken;
};

struct DescribeInstancesResult {
  std::vector<Reservation> Reservations;
  std::string NextToken;
};

// False, with `error` set, when the body is not a DescribeInstances reply.
bool ParseDescribeInstances(const std::string& xml, DescribeInstancesResult* out,
                            std::string* error);

class EC2Client;
using DescribeInstancesOutcome = Client::Outcome<DescribeInstancesResult>;
using DescribeInstancesResponseReceivedHandler = std::function<void(
    const EC2Client*, const DescribeInstancesRequest&, const DescribeInstancesOutcome&)>;

}  // namespace Aws::EC2
