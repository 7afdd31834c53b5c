#pragma once

// EBS volumes of a region, by id (in batches) or by their "UniqueTag",
// each as a BlockDeviceMapping; optionally marked when they carry a
// marketplace product code, and with the alias names of their KMS keys.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

DECLARE_int32(kavix_aws_describe_volumes_batch_size);

namespace velantra::kavix::cloud::aws {

class DescribeVolumesOp : public AwsConnectorBaseOp {
 public:
  using Params = AwsConnectorInterface::DescribeEBSVolumesParams;

  explicit DescribeVolumesOp(Params params);
  ~DescribeVolumesOp() override;

  // The record of one described volume (without the attribute stage's
  // mark and the alias names).
  static AwsConnectorInterface::BlockDeviceMapping ToBlockDeviceMapping(
      const Aws::EC2::Volume& volume);
  // The SDK's text of a volume state; "unknown" for one it does not know.
  static std::string VolumeStateText(const std::string& state);

 protected:
  void StartImpl() override;

 private:
  using Volumes = std::unordered_map<std::string, AwsConnectorInterface::BlockDeviceMapping>;

  void MaybeDescribeVolumes();
  void OnVolumes(size_t batch_start, const Aws::EC2::DescribeVolumesOutcome& outcome);
  void MaybeDescribeVolumeAttribute();
  void OnAttribute(const Aws::EC2::DescribeVolumeAttributeOutcome& outcome);
  void MaybePopulateKMSAliases();
  void Retry(std::function<void()> step);
  void Post(std::function<void()> step);

  Params params_;
  std::shared_ptr<Aws::EC2::EC2Client> ec2_client_;
  size_t volume_index_ = 0;
  // The next page of a listing without ids; empty when none.
  std::string next_token_;
  Volumes::iterator attribute_cursor_;
};

}  // namespace velantra::kavix::cloud::aws
