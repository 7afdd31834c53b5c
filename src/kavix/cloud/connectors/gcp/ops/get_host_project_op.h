#pragma once

// Asks which project is the Shared VPC host of a project; a project in no
// Shared VPC (204) leaves the caller's string as it was.

#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class GetHostProjectOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::GetHostProjectParams;
  explicit GetHostProjectOp(Params params);

 protected:
  void StartImpl() override { StartQuery("Fetching host project of " + params_.project_id); }
  std::string CheckInput() override;
  std::string Url() override;
  bool Paged() const override { return false; }
  void BeforeRequest() override;
  bool TakeStatus(int http_status) override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  std::string FailureText(const std::string& type) override;
  bool FailureHasBody() const override { return true; }
  std::string FinalLine() override { return "Getting host project of  " + params_.project_id; }
  void ReportRetry(int32_t count) override;

 private:
  Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
