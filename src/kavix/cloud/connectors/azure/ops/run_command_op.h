#pragma once

// Runs a shell script on one Azure VM through the run-command interface,
// waits for it to end and judges its output. A closing echo of a success
// marker with the script's last exit status tells a run that reached its
// end and succeeded from one that did not; a failed run whose standard
// error reports an error is run again, a busy VM is waited for.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

DECLARE_int32(kavix_azure_run_command_op_max_retries);
DECLARE_int32(kavix_azure_run_command_op_busy_wait_deadline_secs);

namespace velantra::kavix::cloud::azure {

class RunCommandOp : public NetworkOpBase {
 public:
  static constexpr char kSuccessMarker[] = "Velantra script completed successfully.";
  // The line appended to every script.
  static std::string MarkerLine();

  enum class Verdict { kSucceeded, kRetryable, kFailed };
  // Judges a run's final status text. On a failure, *message is the
  // message the text gives for `command_id`.
  static Verdict JudgeOutput(const std::string& output, const std::string& command_id,
                             std::string* message);

  explicit RunCommandOp(AzureConnectorInterface::RunCommandParams params);
  ~RunCommandOp() override;

  // The final status text of the last run (empty when none ended).
  const std::shared_ptr<std::string>& result() const { return result_; }
  int32_t busy_waits() const { return busy_waits_; }

 protected:
  void StartImpl() override;

 private:
  void RunCommand();
  void Reply(const RpcPtr& rpc);
  void GetOperationStatus(std::string location);
  // Finishes, or schedules a rerun.
  void CheckCommandExitCode(const std::string& output);

  const std::string vm_name_;
  std::shared_ptr<RunCommandRequest> run_command_request_;
  std::shared_ptr<AzureConnectorInterface::GetOperationStatusResult> status_result_;
  std::shared_ptr<std::string> result_;
  int32_t busy_waits_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
