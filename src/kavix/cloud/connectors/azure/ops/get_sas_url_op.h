#pragma once

// Grants time-limited shared access to a managed disk or snapshot
// (beginGetAccess) and returns the SAS URL of the final status. The URL is
// a credential: it is never logged. A grant that fails after Azure
// accepted it is revoked again.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class GetSASUrlOp : public AzureComputeOp {
 public:
  static constexpr const char* kAccessLevelWrite = AzureConnectorInterface::kAccessLevelWrite;

  explicit GetSASUrlOp(AzureConnectorInterface::GetSASUrlParams params);
  ~GetSASUrlOp() override;

  const std::shared_ptr<AzureConnectorInterface::GetSASUrlResult>& result() const {
    return result_;
  }
  std::string GetAPIVersion() const { return "2019-03-01"; }

 protected:
  void StartImpl() override;
  // After a failure past the accepted grant: revoke, then finish.
  void CleanupAndFinishOpHelper() override;

 private:
  void Reply(const Rpc& rpc);

  AzureConnectorInterface::GetSASUrlParams params_;
  std::shared_ptr<AzureConnectorInterface::GetSASUrlResult> result_;
  std::string async_operation_url_;
};

}  // namespace velantra::kavix::cloud::azure
