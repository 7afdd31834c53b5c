#pragma once

// The address, netmask and gateway of one subnet, from its CIDR block.

#include <cstdint>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

// A subnet's CIDR block taken apart.
struct SubnetCidr {
  std::string address;  // the written address part, unchanged
  std::string netmask;  // dotted
  uint32_t netmask_network_order = 0;
  std::string gateway;  // the first address of the masked network, dotted
};

enum class SubnetCidrFault { kNone, kParts, kMaskBits, kAddress };

// Splits `cidr_block` at '/' (parts trimmed, empty parts dropped): two
// parts, an IPv4 address and a prefix length of 0 to 32. Fills `out` up to
// the first fault.
SubnetCidrFault ParseSubnetCidr(const std::string& cidr_block, SubnetCidr* out);

class GetSubnetInfoOp : public AwsConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string region;
    std::string subnet_id;
  };

  explicit GetSubnetInfoOp(Params params);
  ~GetSubnetInfoOp() override;

  // Valid after a success.
  const std::string& subnet_ip() const { return subnet_ip_; }
  const std::string& subnet_mask() const { return subnet_mask_; }
  const std::string& subnet_gateway() const { return subnet_gateway_; }
  const std::string& cidr_block() const { return cidr_block_; }
  uint32_t netmask() const { return netmask_; }

 protected:
  void StartImpl() override;

 private:
  void OnSubnets(const Aws::EC2::DescribeSubnetsOutcome& outcome);
  void OnAnswer(const Aws::EC2::DescribeSubnetsResult& result);

  Params params_;
  std::shared_ptr<Aws::EC2::EC2Client> ec2_client_;
  std::string cidr_block_;
  std::string subnet_ip_;
  std::string subnet_mask_;
  uint32_t netmask_ = 0;
  std::string subnet_gateway_;
};

}  // namespace velantra::kavix::cloud::aws
