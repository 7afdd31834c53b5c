#pragma once

// Deletes one cloud function and, when asked, waits until it can no longer
// be found, for a bounded number of checks. One that is not there counts
// as deleted.

#include <cstdint>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

namespace velantra::kavix::cloud::gcp {

class DeleteCloudFunctionOp : public GcpMutationOp {
 public:
  using Params = GcpConnectorInterface::DeleteCloudFunctionParams;

  explicit DeleteCloudFunctionOp(Params params);
  ~DeleteCloudFunctionOp() override;

  // Checks that still found the function.
  int32_t deletion_check_count() const { return deletion_check_count_; }

 protected:
  void StartImpl() override;

 private:
  void DeleteCloudFunction();
  void Deleted(const Rpc& rpc);
  void CheckDeletionStatus();
  void Checked(const Rpc& rpc, int32_t type);

  const Params params_;
  int32_t deletion_check_count_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
