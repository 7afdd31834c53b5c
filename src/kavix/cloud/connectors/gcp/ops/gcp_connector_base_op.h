#pragma once

// The common base of every GCP operation: progress reporting tied to
// operation-id renewal, the request headers, the Compute URL prefix, the
// retry rule with its token refresh and usage-limit cases, the parsing of a
// reply into a schema message, the periodic waiting report and the naming
// of cluster VMs and disks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include <gflags/gflags_declare.h>
#include <google/protobuf/message.h>

#include "kavix/cloud/connectors/connector_context.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_interface.h"
#include "open_util/misc/base_op.h"
#include "util/net/curl/curl_http_rpc.h"

DECLARE_int64(gcp_connector_retry_interval_msecs);
DECLARE_int32(gcp_ops_max_retries);
DECLARE_int64(gcp_connector_min_retry_interval_msecs);
DECLARE_int64(gcp_connector_max_retry_interval_msecs);
DECLARE_int32(kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
DECLARE_int32(kavix_cloud_gcp_resource_status_check_interval_msecs);
DECLARE_int32(kavix_cloud_gcp_maximum_name_length);

namespace velantra::kavix::cloud::gcp {

class GcpConnectorBaseOp : public misc::BaseOp {
 public:
  using BaseParams = GcpConnectorInterface::BaseParams;

  static const std::unordered_set<std::string> usage_limit_reason_codes;

  ~GcpConnectorBaseOp() override;

  // A token expiry: an entry of "error.details" whose "reason" is
  // ACCESS_TOKEN_EXPIRED (any entry: the service does not promise an
  // order).
  static bool IsTokenExpiryError(const std::string& body);
  // A usage limit: the first entry of "error.errors" has domain
  // "usageLimits" and one of the reasons of usage_limit_reason_codes.
  static bool IsUsageLimitError(const std::string& body);
  bool IsTokenExpiryError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc) const;
  bool IsUsageLimitError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc) const;

  // max(min(min_interval x 2^attempt, max_interval), retry_interval) in
  // milliseconds, unscaled.
  static int64_t GetRetryDelayMsecs(int32_t attempt);

  static std::string GetInstanceNamePrefix(const std::string& cluster_name);
  static std::string GetInstanceName(const std::string& cluster_name, int32_t index);
  static std::string GetDiskName(const std::string& vm_name, int32_t index, bool is_ssd);
  static std::string GetBaseName(const std::string& name, const std::string& delimiters);

  int32_t num_retries() const { return num_retries_; }
  bool refresh_in_progress() const { return refresh_in_progress_; }
  const std::string& error_detail() const { return error_detail_; }
  void SetError(int32_t type, std::string detail) {
    error_ = type;
    error_detail_ = std::move(detail);
  }

 protected:
  GcpConnectorBaseOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                     std::shared_ptr<ConnectorContext> connector_context,
                     std::function<void(std::string)> progress_reporter);

  void AutoRefresh(std::string label);

  // A new request from the context's client; null, with the outcome set,
  // when the context has none.
  std::shared_ptr<util::net::CurlHttpRpc> CreateRpc();
  // "Authorization: Bearer <token>" and "Content-Type: application/json".
  void SetCommonHeaders(const std::shared_ptr<util::net::CurlHttpRpc>& rpc) const;
  // https://<compute host>/compute/v1/projects/<project>; the credentials'
  // project when `project_id` is empty.
  std::string GetURLPrefix(const std::string& project_id) const;

  // Parses the reply into `message` (unknown members skipped). True when it
  // did not parse: the outcome is then kCloudInternalError naming the
  // message type, and `message` is left as it was.
  bool IsCheckAndSetParseResponseError(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                       google::protobuf::Message* message);

  // Whether a failed request is sent again; true clears the outcome. A
  // token expiry joins the context's refresh (one login per context).
  bool ShouldRetryOp(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, bool retry_all_errors);
  // Runs `step` on the runner after GetRetryDelayMsecs(num_retries_),
  // scaled, and not before a refresh this operation waits for has ended.
  void ScheduleRetry(std::function<void()> step);

  // Sends `rpc` with `timeout_msecs`; `replied` runs on the runner with it,
  // not once the operation is gone.
  void SendOnRunner(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                    std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> replied,
                    int32_t timeout_msecs);

  // POSTs the JSON `body` to `url` with the common headers (both logged at
  // verbose level 1) and the connection time-out flag; false, with the
  // outcome set, when no request could be made.
  bool PostJson(const std::string& url, const std::string& body,
                std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> replied);

  // Starts `child`, which `done` keeps alive; `done` runs on the runner, not
  // once this operation is gone.
  void StartChild(const std::shared_ptr<misc::BaseOp>& child, std::function<void()> done);

  // Runs `step` on the runner after `msecs`, scaled (a re-poll).
  void RunAfter(std::function<void()> step, int64_t msecs);

  // The context's clock (the wall clock when it has none), and the time
  // `secs` from now on it, the wait scaled.
  int64_t NowUsecs() const;
  int64_t DeadlineUsecs(int32_t secs) const;

  // Finishes on the runner (at once when already there).
  void FinishOnRunner();

  void TraceError(const std::string& text);

  // A child operation's request with this operation's contexts and
  // `reporter`.
  template <typename P>
  P ChildParams(std::function<void(std::string)> reporter) const {
    P p;
    p.op_context = context_;
    p.connector_context = connector_context_;
    p.progress_reporter = std::move(reporter);
    return p;
  }

  std::function<void(std::string)> progress_reporter_;
  std::shared_ptr<GcpConnectorContext> connector_context_;
  std::string auto_refresh_label_;
  int32_t num_retries_ = 0;
  bool refresh_in_progress_ = false;

 private:
  void RefreshDone();

  std::function<void()> retry_after_refresh_;
};

}  // namespace velantra::kavix::cloud::gcp
