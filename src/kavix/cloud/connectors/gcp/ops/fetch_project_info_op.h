#pragma once

// Reads one project's id, name, default service account and common
// instance metadata.

#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class FetchProjectInfoOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::FetchProjectInfoParams;
  explicit FetchProjectInfoOp(Params params);

 protected:
  void StartImpl() override;
  // The project goes into the path as given: an empty one is not the
  // credentials' project.
  std::string Url() override;
  bool Paged() const override { return false; }
  void BeforeRequest() override { TraceStep("FetchProjectInfo"); }
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching properties of project " + params_.project_id; }
  void ReportRetry(int32_t count) override { ReportRetryTrace("Retry attempt ", count); }

 private:
  Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
