#pragma once

// Deletes one cluster VM: its static internal address, then (with the
// flag) its deletion protection, then the instance; a failed step is
// recorded and the next one still runs, and a VM found gone ends the
// chain. DeleteInstanceOp runs the same chain with its own settings.

#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

DECLARE_bool(kavix_cloud_enable_deletion_protection_proxy_vm);

namespace velantra::kavix::cloud {
class CloudClusterInfo;
}  // namespace velantra::kavix::cloud

namespace velantra::kavix::cloud::gcp {

// The chain's steps; the two operations differ in where zone, region and
// project come from, whether the protection step runs and whether the
// DELETE is resent.
class DeleteVMChainOp : public GcpMutationOp {
 protected:
  struct Chain {
    std::string vm_name;
    std::string zone;
    std::string region;
    std::string project_id;
    bool disable_protection = true;
    bool retry_delete = false;
    // The opening of the DELETE's failure line.
    std::string delete_line = "Deleting VM: ";
    // Progress texts of the steps (none when false).
    bool report_steps = false;
    // The caller's own reporter (the steps' texts renew no operation id);
    // empty: the operation's.
    std::function<void(std::string)> reporter;
  };
  using GcpMutationOp::GcpMutationOp;

  void RunChain(Chain chain);
  // After an accepted DELETE; the default finishes.
  virtual void Deleted() { EndChain(); }
  // Finishes; an outcome without error takes back the failure of an
  // earlier step, which a resent DELETE's retry rule had cleared (a leaked
  // address is no success).
  void EndChain();

  Chain chain_;

 private:
  void DeleteStaticInternalIp();
  void DisableDeletionProtection();
  void DeleteVM();
  void Report(const std::string& text);
  void Record(int32_t type, const std::string& detail, const std::string& line);

  int32_t step_type_ = 0;
  std::string step_detail_;
};

class DeleteVMInstanceOp : public DeleteVMChainOp {
 public:
  struct Params : BaseParams {
    std::string vm_name;
    // Kept alive by the caller; zone and region come from it.
    const CloudClusterInfo* cluster_info = nullptr;
  };

  explicit DeleteVMInstanceOp(Params params);
  ~DeleteVMInstanceOp() override;

 protected:
  void StartImpl() override;

 private:
  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
