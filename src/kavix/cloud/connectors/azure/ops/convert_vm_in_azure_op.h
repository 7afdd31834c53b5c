#pragma once

// Makes an imported VM's disk (a VHD blob) bootable in Azure: a temporary
// converter VM gets the disk as a data disk, scripts run on it mount the
// guest's root, add the Hyper-V drivers to its initramfs images and set
// eth0 to DHCP, then the disk is detached and the converter VM deleted.
// Every step after the creation runs even when an earlier one failed, so
// the converter VM never outlives a run unless asked to; the first failure
// is what the operation ends with.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/ops/run_command_op.h"

DECLARE_string(brevast_cloud_converter_vm_custom_mount_points);
DECLARE_bool(brevast_azure_skip_converter_vm_deletion);

namespace velantra::kavix::cloud::azure {

// Every conversion of an imported VM.
class ConvertVMToAzureInterfaceOp : public AzureComputeOp {
 public:
  ~ConvertVMToAzureInterfaceOp() override;

 protected:
  ConvertVMToAzureInterfaceOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                              std::shared_ptr<ConnectorContext> connector_context,
                              std::function<void(std::string)> progress_reporter,
                              std::string resource_group);

  // The step that changes the guest.
  virtual void RunInstallScripts() = 0;
};

// The conversion inside Azure with a converter VM.
class ConvertVMInAzureOp : public ConvertVMToAzureInterfaceOp {
 public:
  static constexpr char kImportType[] = "velantratessvar";

  explicit ConvertVMInAzureOp(AzureConnectorInterface::ImportVMParams params);
  ~ConvertVMInAzureOp() override;

  // The custom mount points of `setting`, in order, each once. False, with
  // *bad the first offending entry, unless every entry is an absolute path
  // of letters, digits, "/", "_" and "-" other than the ones the setting's
  // help forbids: the points go into scripts run as root.
  static bool ParseMountPoints(const std::string& setting, std::vector<std::string>* points,
                               std::string* bad);
  // The four scripts' commands for these mount points.
  struct Scripts {
    std::vector<std::string> initial_setup;
    std::vector<std::string> mount;
    std::vector<std::string> install;
    std::vector<std::string> unmount;
  };
  static Scripts BuildScripts(const std::vector<std::string>& mount_points);
  // The script lines sent for `commands`.
  static std::vector<std::string> ScriptLines(const std::vector<std::string>& commands,
                                              bool skip_exit_on_error);

 protected:
  void StartImpl() override;
  void RunInstallScripts() override;

 private:
  void CheckConverterVM();
  void CreateConverterVM();
  void RunInitialSetupScript();
  void MountFilesystems();
  void UnmountFilesystems();
  void DetachDisk();
  void DeleteConverterVM();
  // After a failed detach: the converter VM's compute, interface and OS
  // disk go, but no blob of its data disks, which may still be the
  // imported disk.
  void DeleteConverterVMKeepingDataDisks();
  void DeleteConverterNic();
  void DeleteConverterOSDisk();
  std::shared_ptr<RunCommandOp> CreateRunCommandOp(std::vector<std::string> commands,
                                                   bool skip_exit_on_error);
  // Runs `commands`; `next_ok` or `next_failed` (after recording) follows.
  void RunScript(const char* progress, std::vector<std::string> commands,
                 bool skip_exit_on_error, void (ConvertVMInAzureOp::*next_ok)(),
                 void (ConvertVMInAzureOp::*next_failed)());
  // A step's outcome becomes the operation's error; a failure is logged.
  void TakeStepError(int type, const std::string& detail);
  // Keeps the current error as the run's failure unless one is kept.
  void RecordFailure();
  void FinishConversion();
  std::function<void(std::string)> WrappedReporter();
  // A sub-operation's contexts and the wrapped progress reporter.
  template <typename P>
  void FillChildParams(P* params);
  std::string ConverterOSDiskUri() const;

  AzureConnectorInterface::ImportVMParams params_;
  std::string converter_vm_name_;
  std::vector<std::string> mount_commands_;
  std::vector<std::string> install_commands_;
  std::vector<std::string> initial_setup_commands_;
  std::vector<std::string> unmount_commands_;
  std::string bad_mount_point_;
  bool mount_points_ok_ = true;
  std::string failure_message_;
  int failure_type_ = 0;
};

// The conversion for an import type; empty for a type without one.
class ImportVMOpFactory {
 public:
  static std::shared_ptr<ConvertVMToAzureInterfaceOp> CreatePtr(
      AzureConnectorInterface::ImportVMParams params);
};

}  // namespace velantra::kavix::cloud::azure
