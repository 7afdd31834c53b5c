#pragma once

// Checks, before anything is created, that a new cluster's network can
// work: no requested private address is held by a network interface of the
// subscription (every page of the listing, every IP configuration), and the
// VPN virtual network holds the named subnet with an address prefix.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class GetNicAddressResponse;

class ValidateParamsOp : public NetworkOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::string resource_group_name;
    std::function<void(std::string)> progress_reporter;
    std::string vm_ip_addresses;
    std::string vpn_resource_group_name;
    std::string vpn_virtual_network_name;
    std::string vpn_subnet_name;
  };

  explicit ValidateParamsOp(Params params);
  ~ValidateParamsOp() override;

  // The first address of `requested` that an interface of `page` holds, in
  // any of its IP configurations; empty when none. `seen` gets every
  // address the page holds, in order.
  static std::string FindAddressInUse(const GetNicAddressResponse& page,
                                      const std::vector<std::string>& requested,
                                      std::vector<std::string>* seen);

 protected:
  void StartImpl() override;

 private:
  void ValidateIPAdresses(std::string url);
  void NicPage(const RpcPtr& rpc);
  void ValidateVPNDetails();
  void VnetReply(const RpcPtr& rpc);

  const std::vector<std::string> vm_ip_addresses_;
  const std::string vpn_resource_group_name_;
  const std::string vpn_virtual_network_name_;
  const std::string vpn_subnet_name_;
  int32_t pages_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
