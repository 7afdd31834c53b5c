#pragma once

// Lists the zones of one region of a project (a zones listing filtered by
// the region's URL), over every page, in the answer's order.

#include <string>
#include <vector>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class FetchAvailabilityZonesOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::FetchAvailabilityZonesParams;
  explicit FetchAvailabilityZonesOp(Params params);

 protected:
  void StartImpl() override;
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching zones for region " + params_.region; }
  void ReportRetry(int32_t count) override { ReportRetryTrace("Retry attempt ", count); }

 private:
  Params params_;
  std::vector<std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
