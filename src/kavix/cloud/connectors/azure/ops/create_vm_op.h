#pragma once

// Creates one VM unless it exists: its network interfaces one after the
// other, then the VM PUT, then its provisioning polled until it leaves
// "Creating"/"Updating", then (when asked) a deallocation. An existing VM
// is the result as it stands.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

DECLARE_string(kavix_cloud_azure_convertor_vm_admin_password);
DECLARE_int32(kavix_cloud_azure_create_vm_status_deadline_secs);

namespace velantra::kavix::cloud::azure {

class CreateVMOp : public AzureComputeOp {
 public:
  explicit CreateVMOp(AzureConnectorInterface::CreateVMParams params);
  ~CreateVMOp() override;

  const std::shared_ptr<VMInfo>& result() const { return vm_info_; }

  std::string GetAPIVersion() const { return "2020-12-01"; }
  // The admin password of a VM made from an image: the setting (or its file
  // or environment variable), else 12 random characters.
  static std::string GetAdminPassword();
  // The PUT's body; `password` goes into the OS profile of an image VM.
  CreateVMRequest BuildRequest(const std::string& password) const;

 protected:
  void StartImpl() override;

 private:
  void MaybeCreateNetworkInterfaces();
  void MaybeCreateNetworkInterface();
  void CreateNetworkInterface();
  void CreateAzureVM();
  void GetVMCreationStatus();
  void MaybePowerOffVM();
  void FailLogged(int type, const std::string& detail);

  AzureConnectorInterface::CreateVMParams params_;
  NetworkProfile network_profile_;
  uint32_t nic_index_ = 0;
  std::shared_ptr<VMInfo> vm_info_;
  int64_t poll_deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
