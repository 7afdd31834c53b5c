#pragma once

// Creates one HTTPS-triggered cloud function and, when asked, waits until
// it is ACTIVE, up to a deadline, and hands back its trigger URL. A name
// that is taken keeps the existing function: its status decides.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

DECLARE_int32(kavix_cloud_gcp_cloud_function_deploy_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class DeployCloudFunctionOp : public GcpMutationOp {
 public:
  using Params = GcpConnectorInterface::DeployCloudFunctionParams;

  static constexpr char kGCPCloudFunctionDeployingStatus[] = "DEPLOY_IN_PROGRESS";
  static constexpr char kGCPCloudFunctionActiveStatus[] = "ACTIVE";

  explicit DeployCloudFunctionOp(Params params);
  ~DeployCloudFunctionOp() override;

  // The creation's body.
  std::string RequestBody() const;

 protected:
  void StartImpl() override;

 private:
  void DeployCloudFunction();
  void Deployed(const Rpc& rpc);
  void CheckDeploymentStatus();
  void Checked(const Rpc& rpc, int32_t type, const CloudFunction& function);
  void Fail(int32_t type, std::string detail);
  void ScheduleCheck();
  int64_t NowUsecs() const;
  int64_t ElapsedSecs() const;

  const Params params_;
  int32_t status_retry_count_ = 0;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
