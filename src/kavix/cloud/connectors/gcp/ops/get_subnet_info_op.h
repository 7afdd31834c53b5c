#pragma once

// Reads one subnetwork (its gateway and address range) for the cluster
// creation; the name may be "<project>/<subnetwork>" for a subnetwork of
// another project, such as a Shared VPC host.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

namespace velantra::kavix::cloud::gcp {

class GetSubnetInfoOp : public GcpQueryOp {
 public:
  struct Params : BaseParams {
    std::string subnet_name;
    std::string region;
  };

  explicit GetSubnetInfoOp(Params params);

  // Null until an answer was read.
  const std::shared_ptr<GetSubnetInfoResult>& result() const { return result_; }

  // The project ("" for the credentials' one) and subnetwork of `name`;
  // false when a name with "/" lacks either.
  static bool SplitSubnetName(const std::string& name, std::string* project,
                              std::string* subnet);

 protected:
  void StartImpl() override { StartQuery(""); }
  std::string CheckInput() override;
  std::string Url() override;
  bool Paged() const override { return false; }
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "GetSubnetInfo"; }
  void ReportRetry(int32_t count) override { ReportRetryTrace("Retry attempt: ", count); }

 private:
  Params params_;
  std::shared_ptr<GetSubnetInfoResult> result_;
};

}  // namespace velantra::kavix::cloud::gcp
