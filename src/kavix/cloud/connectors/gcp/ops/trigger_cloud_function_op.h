#pragma once

// Calls one HTTPS-triggered cloud function with a POST and hands back its
// answer. The connector's access token goes only to the cloud functions
// host of the credentials' project; the call is sent again only when it
// cannot have run (429, 503, a refused connection), never after a
// time-out, since a function need not be idempotent.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

DECLARE_int32(gcp_cloud_function_http_connection_timeout_msecs);
DECLARE_string(kavix_cloud_gcp_cloud_functions_trigger_domain);

namespace velantra::kavix::cloud::gcp {

class TriggerCloudFunctionOp : public GcpMutationOp {
 public:
  using Params = GcpConnectorInterface::TriggerCloudFunctionParams;

  explicit TriggerCloudFunctionOp(Params params);
  ~TriggerCloudFunctionOp() override;

  // Whether `url` is https://<region>-<project>.<trigger domain>/...: no
  // user, no port, a region, and `project`.
  static bool IsFunctionUrlOfProject(const std::string& url, const std::string& project);
  // Whether a failed call is sent again: it was refused before the
  // function ran.
  static bool ShouldRetryTriggerCloudFunction(const Rpc& rpc);

 protected:
  void StartImpl() override;

 private:
  void TriggerCloudFunction();
  void Triggered(const Rpc& rpc);

  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
