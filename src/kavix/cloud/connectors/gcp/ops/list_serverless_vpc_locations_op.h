/*
 * Declares a paged query whose results leave through the shared vector in its params, not through
 * an accessor. StartImpl starts the query, and the other overrides supply its URL, page reader,
 * messages and completion.
 */
#pragma once

// Lists the short names of the locations where Serverless VPC Access
// serves a project.

#include <string>
#include <vector>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class ListServerlessVPCLocationsOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::ListServerlessVPCLocationsParams;
  explicit ListServerlessVPCLocationsOp(Params params);

 protected:
  void StartImpl() override { StartQuery("Fetching Serverless VPC locations info"); }
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching locations in project: " + params_.project_id; }
  void ReportRetry(int32_t count) override;

 private:
  Params params_;
  // Names from the pages read so far, kept apart from the caller's vector until Complete.
  std::vector<std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
