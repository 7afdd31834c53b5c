#pragma once

// Lists the subnetworks a project may use (over all regions, as a Shared
// VPC host grants them) and keeps those of one region: subnetwork name to
// network name.

#include <string>
#include <unordered_map>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class ListUsableSubnetsOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::ListUsableSubnetsParams;
  explicit ListUsableSubnetsOp(Params params);

  // Subnetwork and network names of `item` when it lies in `region`
  // (a full subnetwork URL of 10 parts); false otherwise.
  static bool TakeItem(const SharedSubnetInfoResult& item, const std::string& region,
                       std::string* subnet, std::string* network);

 protected:
  void StartImpl() override { StartQuery("Fetching usable subnets in host project"); }
  std::string CheckInput() override;
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching subnets in project: " + params_.project_id; }
  void ReportRetry(int32_t count) override {
    ReportRetryProgress("Retrying fetching subnets. Retry count: ", count);
  }

 private:
  Params params_;
  std::unordered_map<std::string, std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
