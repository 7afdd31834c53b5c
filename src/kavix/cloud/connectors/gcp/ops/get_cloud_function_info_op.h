#pragma once

// Reads one cloud function once: its resource name, status text as the
// service gives it, and HTTPS trigger URL. It never waits on the status.

#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class GetCloudFunctionInfoOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::GetCloudFunctionInfoParams;
  explicit GetCloudFunctionInfoOp(Params params);

 protected:
  void StartImpl() override { StartQuery("Getting Cloud Function Info"); }
  std::string Url() override;
  bool Paged() const override { return false; }
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching info of function " + params_.function_name; }
  void ReportRetry(int32_t count) override;

 private:
  Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
