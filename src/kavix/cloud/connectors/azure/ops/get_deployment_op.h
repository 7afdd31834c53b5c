#pragma once

// Reads what a finished deployment made for one resource group: the private
// addresses of the cluster's interfaces there (every page of the listing)
// and the VPN subnet's gateway and mask.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

// One resource group's deployment outcome, shared by the deployment, the
// reader above and the cluster creation.
struct DeploymentResult {
  std::vector<std::string> private_ips;
  std::vector<std::string> nic_names;
  std::string subnet_id;
  std::string subnet_gateway;
  std::string subnet_mask;
  std::string vm_name;
  std::string resource_group_name;
};

class GetDeploymentOp : public NetworkOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::string resource_group_name;
    std::function<void(std::string)> progress_reporter;
    std::string vpn_resource_group_name;
    std::string vpn_virtual_network_name;
    std::string vpn_subnet_name;
    std::string vm_ip_addresses;
    std::shared_ptr<DeploymentResult> result;
  };

  explicit GetDeploymentOp(Params params);
  ~GetDeploymentOp() override;

  // Gateway (last octet plus 1) and mask of an "a.b.c.d/n" prefix, n from 1
  // to 31. False with the failed condition in *condition otherwise.
  static bool ParseAddressPrefix(const std::string& prefix, std::string* gateway,
                                 std::string* mask, std::string* condition);

 protected:
  void StartImpl() override;

 private:
  void FetchNics(std::string url);
  void NicPage(const RpcPtr& rpc);
  void FetchSubnetInfo();
  void VnetReply(const RpcPtr& rpc);

  const std::string vpn_resource_group_name_;
  const std::string vpn_virtual_network_name_;
  const std::string vpn_subnet_name_;
  const std::vector<std::string> vm_ips_;
  const std::shared_ptr<DeploymentResult> result_;
  int32_t pages_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
