#pragma once

// Lists the names of a project's regions, over every page.

#include <string>
#include <vector>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class FetchRegionsOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::FetchRegionsParams;
  explicit FetchRegionsOp(Params params);

 protected:
  void StartImpl() override;
  // The project goes into the path as given.
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching regions of project " + params_.project_id; }
  void ReportRetry(int32_t count) override;

 private:
  Params params_;
  std::vector<std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
