#pragma once

// Finds the region of a named subnetwork from the network that holds it,
// then lists that region's zones and hands back the region and its
// smallest zone name (byte order).

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/fetch_availability_zones_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class FetchSubnetPropertiesOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::FetchSubnetPropertiesParams;
  explicit FetchSubnetPropertiesOp(Params params);

  // The region of `subnet` among a network's subnetwork URLs ("" when not
  // listed); false when an entry read before it is no subnetwork URL.
  static bool FindRegion(const VpcNetworkInfo& network, const std::string& subnet,
                         std::string* region, std::string* bad_entry);

 protected:
  void StartImpl() override { StartQuery("Fetching VPC Network Info"); }
  std::string Url() override;
  bool Paged() const override { return false; }
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching info of vpc network " + params_.network_name; }
  void ReportRetry(int32_t count) override;

 private:
  void FetchZonesInRegion();
  void ZonesDone(const FetchAvailabilityZonesOp& child,
                 const GcpConnectorInterface::FetchAvailabilityZonesResult& zones);

  Params params_;
  std::string region_;
  std::string bad_entry_;
};

}  // namespace velantra::kavix::cloud::gcp
