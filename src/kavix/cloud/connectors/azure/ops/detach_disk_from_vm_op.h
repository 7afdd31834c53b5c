#pragma once

// Detaches the data disks whose VHD is a given blob from a VM: the VM is
// read, written back with those disks left out of its data-disk list, and
// polled until its provisioning state is final. The write-back edits the
// VM as Azure sent it, so members this code does not model stay.

#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"

namespace velantra::kavix::cloud::azure {

class DetachDiskFromVMOp : public AzureComputeOp {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string resource_group_name;
    std::string vm_name;
    std::string blob_uri;
  };

  explicit DetachDiskFromVMOp(Params params);
  ~DetachDiskFromVMOp() override;

  // The VM text with the data disks of `blob_uri` left out; false (text
  // untouched) when none carries it or the text is no VM object.
  static bool RemoveBlobFromVM(const std::string& vm_json, const std::string& blob_uri,
                               std::string* out);

 protected:
  void StartImpl() override;

 private:
  void UpdateVM();
  void GetVMUpdationStatus();
  void StatusReply(const Rpc& rpc);

  std::string vm_name_;
  std::string blob_uri_;
  std::string body_;
};

}  // namespace velantra::kavix::cloud::azure
