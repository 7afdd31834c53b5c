#pragma once

// EC2 instances of a region, by ids or by zone, tags and private address,
// page by page, each as the connector's instance record with the details
// of its EBS volumes. Instances the backup side must not see are dropped.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

DECLARE_int32(velantra_aws_fetch_instances_max_results);
DECLARE_bool(brevast_aws_allow_uefi_preferred_boot_type);

namespace velantra::kavix::cloud::aws {

class FetchInstancesOp : public AwsConnectorBaseOp {
 public:
  using Params = AwsConnectorInterface::FetchInstancesParams;

  static constexpr char kProxyTagKey[] = "velantra_fleet_instance";
  static constexpr char kProxyTagValue[] = "velantra_fleet_instance";
  static constexpr char kSorvikTagKey[] = "velantra::tarquel::uuid";
  static constexpr char kSorvikTagSubstring[] = "RMS-AWS-SORVIK";
  // EC2 refuses a page size outside this range.
  static constexpr int kMinMaxResults = 5;
  static constexpr int kMaxMaxResults = 1000;

  explicit FetchInstancesOp(Params params);
  ~FetchInstancesOp() override;

  // The record of one EC2 instance, without its volumes; nullopt when the
  // instance is dropped under `params`' switches and the settings.
  static std::optional<AwsConnectorInterface::Instance> ToInstance(
      const Aws::EC2::Instance& instance, const Params& params);
  // The page size sent: the setting, held inside what EC2 takes.
  static int PageSize();

 protected:
  void StartImpl() override;

 private:
  void FetchInstances();
  void OnInstances(const Aws::EC2::DescribeInstancesOutcome& outcome);
  void AddInstanceDetailsToResult(const Aws::EC2::Instance& instance);
  void FetchVolumesInfo();
  void OnVolumes(const misc::BaseOp& child,
                 const AwsConnectorInterface::DescribeEBSVolumesResult& volumes);

  Params params_;
  std::shared_ptr<Aws::EC2::EC2Client> ec2_client_;
  std::string next_token_;
  // Instance id -> its EBS volume ids, in the order the instances came.
  std::vector<std::pair<std::string, std::vector<std::string>>> instance_volume_ids_;
};

}  // namespace velantra::kavix::cloud::aws
