#pragma once

// Lists the Serverless VPC Access connectors of a project in one location
// and keeps the ready ones: connector name to network.

#include <string>
#include <unordered_map>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class ListVPCConnectorsOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::ListVPCConnectorsParams;
  explicit ListVPCConnectorsOp(Params params);

 protected:
  void StartImpl() override { StartQuery("Fetching VPC connectors"); }
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override {
    return "Fetching vpc connectors in project: " + params_.project_id + " in region " +
           params_.region;
  }
  void ReportRetry(int32_t count) override {
    ReportRetryProgress("Retrying fetching vpc connectors. Retry count: ", count);
  }

 private:
  Params params_;
  std::unordered_map<std::string, std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
