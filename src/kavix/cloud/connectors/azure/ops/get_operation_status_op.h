#pragma once

// Follows a long-running Azure request to its end: polls the Location URL
// of its 202 reply until 200 or 204 (Location mode), or a classic
// management URL of an operation id until its XML status is final.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"
#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"

DECLARE_int32(kavix_azure_connector_operation_status_deadline_secs);
DECLARE_int32(kavix_azure_connector_operation_status_min_poll_secs);

namespace velantra::kavix::cloud::azure {

class GetOperationStatusOp : public AzureConnectorBaseOp {
 public:
  explicit GetOperationStatusOp(AzureConnectorInterface::GetOperationStatusParams params);
  ~GetOperationStatusOp() override;

  int32_t polls() const { return polls_; }

  enum class XmlStatus { kRead, kNotXml, kNoStatus };
  // The text of the one Status element under the root Operation element
  // of a classic status reply (names matched without their namespace).
  static XmlStatus ReadClassicStatus(const std::string& body, std::string* status);

 protected:
  void StartImpl() override;

 private:
  void ScheduleCheckStatusUsingLocationUrl();
  void CheckStatusUsingLocationURL();
  void LocationReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void ScheduleCheckStatusUsingOperationId();
  void CheckStatusUsingOperationId();
  void OperationIdReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  // Sends one GET built by `setup`, its reply to `reply`.
  void Poll(std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> setup,
            void (GetOperationStatusOp::*reply)(const std::shared_ptr<util::net::CurlHttpRpc>&));
  // Seconds to wait before the next poll; false (error set) past the
  // deadline.
  bool NextDelaySecs(int32_t base_secs, int32_t* delay_secs);
  int64_t NowUsecs() const;

  std::string location_;
  int32_t try_after_secs_;
  std::string operation_id_;
  std::shared_ptr<CurlRPCRetryHelper> retrier_;
  std::shared_ptr<AzureConnectorInterface::GetOperationStatusResult> result_;
  // Retry-After of the last reply, seconds; -1 without one.
  int32_t retry_after_secs_ = -1;
  int64_t started_usecs_ = 0;
  int32_t polls_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
