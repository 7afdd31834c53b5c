#pragma once

// Creates a VM from existing disks by deploying a cloned-VM template
// inlined in the request, follows the deployment once a minute and, on
// success, reads the new VM's listing entry back for the caller.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

DECLARE_int32(kavix_cloud_azure_max_status_check_requests);
DECLARE_string(kavix_cloud_azure_clone_vm_full_template_path);
DECLARE_string(kavix_cloud_azure_clone_vm_full_template_path_old);
DECLARE_string(kavix_cloud_azure_clone_vm_full_template_path2);
DECLARE_string(kavix_cloud_azure_clone_vm_full_template_path2_old);
DECLARE_string(kavix_cloud_azure_clone_vm_managed_disk_template_path);
DECLARE_string(kavix_cloud_azure_clone_vm_managed_disk_template_path_old);

namespace velantra::kavix::cloud::azure {

class CreateClonedVMOp : public AzureComputeOp {
 public:
  explicit CreateClonedVMOp(AzureConnectorInterface::CreateClonedVMParams params);
  ~CreateClonedVMOp() override;

  // The template file of this request's case.
  std::string TemplatePath() const;
  // The deployment request with the placeholder still in place of the
  // template.
  CreateClonedVMRequest BuildRequest() const;
  // `json` with its quoted placeholder replaced by `template_text`; false
  // when the placeholder is missing or misplaced.
  static bool InlineTemplate(const std::string& template_text, std::string* json);
  static const char* Placeholder();

  int32_t num_status_checks() const { return num_status_checks_; }

 protected:
  void StartImpl() override;

 private:
  bool ValidateRequest();
  void ProcessRequest();
  void Reply(const Rpc& rpc);
  void ReRun();
  void FetchVMDetails();

  AzureConnectorInterface::CreateClonedVMParams params_;
  bool checking_status_ = false;
  int32_t num_status_checks_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
