#pragma once

// Lists the names of a project's VPC networks, in the answer's order.

#include <string>
#include <vector>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class ListVpcOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::ListVpcParams;
  explicit ListVpcOp(Params params);

 protected:
  void StartImpl() override { StartQuery("Fetching VPC Network Info"); }
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching VPCs in project: " + params_.project_id; }
  void ReportRetry(int32_t count) override {
    ReportRetryProgress("Retrying fetching VPCs. Retry count: ", count);
  }

 private:
  Params params_;
  std::vector<std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
