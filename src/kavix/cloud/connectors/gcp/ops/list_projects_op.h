#pragma once

// Lists the ids of the active projects the credentials can see, over every
// page, leaving out projects that carry the backup-project label.

#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

DECLARE_string(velantra_backup_project_tag);

namespace velantra::kavix::cloud::gcp {

class ListProjectsOp : public GcpQueryOp {
 public:
  using Params = GcpConnectorInterface::ListProjectsParams;
  explicit ListProjectsOp(Params params);

 protected:
  void StartImpl() override;
  std::string Url() override { return ListProjectsUrl(); }
  // All pages of one listing share one retry budget.
  bool ResetRetriesPerPage() const override { return false; }
  void BeforeRequest() override;
  bool ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) override;
  void Complete() override;
  std::string FailureText(const std::string& type) override;
  std::string FinalLine() override { return "Fetching accessible projects "; }
  void ReportRetry(int32_t count) override;

 private:
  Params params_;
  std::vector<std::string> found_;
};

}  // namespace velantra::kavix::cloud::gcp
