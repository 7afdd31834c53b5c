/*
 * Declares a paged query for one region whose pairs reach the caller through the shared map in its
 * params. The overrides give the query its URL, page reader, messages and final step.
 */
#pragma once

// Lists the subnetworks of one region of a project: subnetwork name to the
// name of its network.

#include <string>
#include <unordered_map>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class ListSubnetsOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::ListSubnetsParams;
  explicit ListSubnetsOp(Params params);

 protected:
  void StartImpl() override { StartQuery("Fetching VPC Network Info"); }
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching subnets in region: " + params_.region; }
  void ReportRetry(int32_t count) override {
    ReportRetryProgress("Retrying fetching subnets. Retry count: ", count);
  }

 private:
  Params params_;
  // Subnetwork name to network name for the pages read so far. It stays private until Complete, so
  // a failed listing leaves the caller's map untouched.
  std::unordered_map<std::string, std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
