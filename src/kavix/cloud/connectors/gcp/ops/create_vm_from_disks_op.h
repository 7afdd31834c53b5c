#pragma once

// Rebuilds one VM on disks that exist (a restore): the insert of every
// instance setting given, resent as the retry rule grants since a 409 is
// taken as this restore's own VM only when its "velantra-restore-id"
// metadata matches; then reads of the VM until it has left its transient
// states (bounded). The VM's name and id go back in the result.

#include <cstdint>
#include <string>

#include <gflags/gflags_declare.h>
#include <json/value.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

DECLARE_bool(gcp_retry_all_errors_in_create_vm_from_disks);

namespace velantra::kavix::cloud::gcp {

inline constexpr char kVelantraRestoreMetadataKey[] = "velantra-restore-id";

class CreateVMFromDisksOp : public GcpMutationOp {
 public:
  using Params = GcpConnectorInterface::CreateVMFromDisksParams;

  explicit CreateVMFromDisksOp(Params params);
  ~CreateVMFromDisksOp() override;

  // The insert body; false, with `why`, when the disks hold no or several
  // boot disks.
  static bool PopulateVMInfo(const Params& params, Json::Value* body, std::string* why);

  int32_t inserts() const { return inserts_; }

 protected:
  void StartImpl() override;

 private:
  void Fail(int32_t type, std::string detail);
  void CreateVMFromDisks();
  void Inserted(const Rpc& rpc);
  void VerifyRestoreId();
  void CheckVMStatus();

  Params params_;
  Json::Value body_;
  int32_t not_found_count_ = 0;
  int32_t inserts_ = 0;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
