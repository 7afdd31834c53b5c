#pragma once

// Lists the addresses reserved in one region of a project and keeps those
// in use (with users), so that a VM is not given a taken address.

#include <string>
#include <unordered_set>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class ListIpAddressesOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::ListIpAddressesParams;
  explicit ListIpAddressesOp(Params params);

  // Filled once every page was read.
  const std::unordered_set<std::string>& used_ip_addresses() const { return used_ip_addresses_; }

 protected:
  void StartImpl() override { StartQuery("Fetching Ip addresses"); }
  std::string Url() override;
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching ip addresses in region: " + params_.region; }
  void ReportRetry(int32_t count) override {
    ReportRetryProgress("Retrying fetching ip addresses. Retry count: ", count);
  }

 private:
  Params params_;
  std::unordered_set<std::string> found_;
  std::unordered_set<std::string> used_ip_addresses_;
};

}  // namespace velantra::kavix::cloud::gcp
