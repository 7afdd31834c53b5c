#pragma once

// Creates one proxy (or fleet) VM from an image: the insert, sent once; on
// 409 a check that the existing VM's boot disk came from that image; the
// insert's zone operation followed (by flag); reads of the instance itself
// until RUNNING, bounded; then its internal address reserved as static.
// The name and address go back in the request's result.

#include <cstdint>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

DECLARE_bool(kavix_cloud_gcp_vm_use_external_nat);
DECLARE_bool(kavix_cloud_gcp_check_vmcreation_operation_status);
DECLARE_string(kavix_cloud_gcp_proxy_vm_tag);
DECLARE_bool(kavix_cloud_enable_deletion_protection_proxy_vm);

namespace velantra::kavix::cloud::gcp {

class CreateVMFromImageOp : public GcpMutationOp {
 public:
  using Params = GcpConnectorInterface::CreateVMFromImageParams;

  explicit CreateVMFromImageOp(Params params);
  ~CreateVMFromImageOp() override;

  // The operation id of an operation reply's selfLink (what follows its
  // "/operations/"); empty when it names none.
  static std::string OperationIdFromSelfLink(const std::string& self_link);

  int32_t status_reads() const { return status_reads_; }

 protected:
  void StartImpl() override;

 private:
  void Fail(int32_t type, std::string detail);
  void CreateVMFromImage();
  std::string InsertBody() const;
  void VerifySourceImage();
  void CheckOperationStatus(const std::string& operation_id);
  void CheckVMStatus();
  void StatusRead(const Rpc& rpc);
  void RetryStatus(const std::string& text, int64_t delay_msecs);
  void PromoteEphemeralIpToStaticIp();

  Params params_;
  std::string ip_address_;
  std::string subnet_name_;
  std::string subnet_project_;
  int32_t not_found_count_ = 0;
  int32_t status_reads_ = 0;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
