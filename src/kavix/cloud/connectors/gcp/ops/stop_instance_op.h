#pragma once

// Stops one VM instance (the request resent as the retry rule grants) and,
// when asked, checks until it shows TERMINATED or STOPPED, up to a
// deadline.

#include <cstdint>
#include <memory>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class StopInstanceOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::StopInstanceParams;

  explicit StopInstanceOp(Params params);
  ~StopInstanceOp() override;

  int32_t status_checks() const { return status_checks_; }

 protected:
  void StartImpl() override;

 private:
  void StopInstance();
  void CheckInstanceStatus();

  const Params params_;
  int64_t deadline_usecs_ = 0;
  int32_t status_checks_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
