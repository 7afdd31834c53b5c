#pragma once

// Deletes one VM instance for the connector facade: its static internal
// address, its deletion protection, the instance (resent as the retry rule
// grants) and, when asked, a wait until a read of it answers 404, up to a
// deadline.

#include <cstdint>

#include "kavix/cloud/connectors/gcp/ops/delete_vm_instance_op.h"

namespace velantra::kavix::cloud::gcp {

class DeleteInstanceOp : public DeleteVMChainOp {
 public:
  using Params = GcpConnectorInterface::DeleteInstanceParams;

  explicit DeleteInstanceOp(Params params);
  ~DeleteInstanceOp() override;

  int32_t deletion_checks() const { return deletion_checks_; }

 protected:
  void StartImpl() override;
  void Deleted() override;

 private:
  void CheckInstanceDeletionStatus();

  const Params params_;
  int64_t deadline_usecs_ = 0;
  int32_t deletion_checks_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
