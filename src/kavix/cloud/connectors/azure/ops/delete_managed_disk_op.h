#pragma once

// Deletes one managed disk. A 409 (the disk is still attached or busy) is
// tried again after a pause that grows by a minute per attempt; an
// accepted deletion is followed to its end; a disk already gone counts as
// deleted.

#include <cstdint>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"

DECLARE_int32(kavix_cloud_azure_delete_managed_disk_max_retries);

namespace velantra::kavix::cloud::azure {

class DeleteManagedDiskOp : public AzureComputeOp {
 public:
  explicit DeleteManagedDiskOp(AzureConnectorInterface::DeleteManagedDiskParams params);
  ~DeleteManagedDiskOp() override;

  std::string GetAPIVersion() const { return "2018-06-01"; }
  int32_t num_attempts() const { return num_attempts_; }

 protected:
  void StartImpl() override;

 private:
  void Reply(const Rpc& rpc);

  std::string disk_name_;
  int32_t num_attempts_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
