#pragma once

// The common base of every Azure connector operation: progress reporting
// tied to operation-id renewal, the common REST headers, the checks that
// turn a finished call into the operation's error, the operation-level
// retry rule and finishing with an optional cleanup step.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>
#include <google/protobuf/message.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "kavix/cloud/connectors/azure/azure_connector_context.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/misc/base_op.h"
#include "util/net/curl/curl_http_rpc.h"

DECLARE_int32(kavix_azure_connector_op_refresh_interval_secs);
DECLARE_int32(kavix_azure_connector_operation_status_retry_interval_secs);
DECLARE_int64(kavix_azure_connector_min_curl_delay_ms);
DECLARE_int64(kavix_azure_connector_max_curl_delay_ms);
DECLARE_int32(kavix_azure_connector_max_azure_requests_limit);
DECLARE_int64(kavix_azure_connector_max_retry_after_secs);
DECLARE_int64(kavix_azure_connector_request_retry_deadline_secs);
DECLARE_int32(kavix_azure_ops_max_retries);

namespace velantra::kavix::cloud::azure {

class AzureConnectorBaseOp : public misc::BaseOp {
 public:
  struct BaseParams {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string resource_group;
  };

  ~AzureConnectorBaseOp() override;

  // The caller owns the result (xmlXPathFreeObject); null when nothing
  // matches.
  static xmlXPathObjectPtr GetMatchingXPathObject(xmlDocPtr doc, const std::string& expression);

  // The two strings lower-cased, letters and digits only, cut to the 24
  // characters a storage account name may have.
  static std::string GenerateAcceptableAccountName(const std::string& a, const std::string& b);

  // The error nested by Resource Manager inside a failed deployment's
  // message, as "Error Code: ...\nError Message: ...\n"; else the text with
  // its escapes taken off.
  static std::string CleanAzureErrorMessage(const std::string& text);

  template <typename P>
  static void CopyBaseParams(P* dest, const P& src) {
    dest->op_context = src.op_context;
    dest->connector_context = src.connector_context;
    dest->progress_reporter = src.progress_reporter;
  }

  int32_t retries() const { return retries_; }
  const std::string& error_detail() const { return error_detail_; }
  void SetError(int32_t type, std::string detail) {
    error_ = type;
    error_detail_ = std::move(detail);
  }

 protected:
  AzureConnectorBaseOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                       std::shared_ptr<ConnectorContext> connector_context,
                       std::function<void(std::string)> progress_reporter,
                       std::string resource_group);

  // "Authorization: Bearer <token>" and "Content-Type: application/json".
  void SetCommonHeaders(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  bool IsCheckAndSetEmptyResponseError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  // `sensitive`: the reply carries secrets (tokens, keys, SAS); its body is
  // then never logged.
  bool IsCheckAndSetParseResponseError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                       google::protobuf::Message* message,
                                       bool sensitive = false);
  bool IsCheckAndSetPermissionError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                    bool clean_error_message);
  bool IsCheckAndSetErrors(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                           google::protobuf::Message* message, bool sensitive = false);

  // Whether to run again after GetRetryDelayMsecs(retries()); resets the
  // error when so.
  bool ShouldRetryOp();

  void CleanupAndFinishOp();
  // Undo partial work, then call CleanupAndFinishOp again.
  virtual void CleanupAndFinishOpHelper();

  void TraceError(const std::string& text);

  std::function<void(std::string)> progress_reporter_;
  std::string resource_group_;
  std::shared_ptr<AzureConnectorContext> azure_context_;
  int32_t retries_ = 0;
  // When ShouldRetryOp first allowed a retry; -1 before.
  int64_t first_retry_usecs_ = -1;
  bool cleanup_started_ = false;
};

}  // namespace velantra::kavix::cloud::azure
