#pragma once

// What the GCP mutation operations share: one request sent with the common
// headers and its answer brought back to the runner, and the common end of
// a failed request (resent as the retry rule grants, else logged and
// finished).

#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class CloudFunction;

class GcpMutationOp : public GcpConnectorBaseOp {
 public:
  // https://<functions host>/v1/projects/<p>/locations/<r>/functions, and
  // "/<name>" when `name` is not empty; each piece percent-encoded.
  static std::string CloudFunctionUrl(const std::string& project, const std::string& region,
                                      const std::string& name);

 protected:
  using Rpc = std::shared_ptr<util::net::CurlHttpRpc>;
  using GcpConnectorBaseOp::GcpConnectorBaseOp;

  // Sends `type` to `url` (with `body` when not empty); `handler` runs on
  // the runner unless the operation is gone. False, finished with the
  // context's fault, when there is no client.
  bool SendRequest(util::net::TypeProto type, const std::string& url, const std::string& body,
                   std::function<void(const Rpc&)> handler,
                   int timeout_msecs = FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);

  // Stores `type` and `detail`; when the retry rule grants a resend, logs
  // "<retry_log> <count>" and schedules `again`; else logs the failure of
  // `what` with the reply and finishes. True when resent.
  bool RetryOrFail(const Rpc& rpc, int32_t type, std::string detail, const std::string& what,
                   const std::string& retry_log, std::function<void()> again);

  // Reads one cloud function; `done` gets the request, the mapped type
  // (kCloudInternalError when the reply does not parse) and the function.
  void GetCloudFunction(const std::string& project, const std::string& region,
                        const std::string& name,
                        std::function<void(const Rpc&, int32_t, const CloudFunction&)> done);

  // Every request on a connection of its own (no silent resend by the
  // HTTP library when a kept-alive one dies).
  bool fresh_connections_ = false;
};

}  // namespace velantra::kavix::cloud::gcp
