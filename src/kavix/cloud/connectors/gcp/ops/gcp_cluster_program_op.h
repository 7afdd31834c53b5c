#pragma once

// The base of the operations that run one of the cluster's own programs on
// the node addresses (the cluster creator, the register-target program):
// the management-client settings they share, one bounded run of the
// program with its argument words (no shell), the password masked in
// every log line, and the run's end as an error.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"
#include "util/misc/subprocess_op.h"

DECLARE_string(velantra_gcp_ivra_cli_file_path);
DECLARE_string(issue_ivra_cli_timeout_minutes);
DECLARE_string(gcp_cluster_username);
DECLARE_string(gcp_cluster_password);
DECLARE_string(gcp_cluster_password_file);
DECLARE_bool(gcp_cluster_skip_password_prompt);
DECLARE_bool(gcp_cluster_skip_force_password_change);
DECLARE_int32(gcp_cluster_program_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class GcpClusterProgramOp : public GcpConnectorBaseOp {
 public:
  static constexpr char kPasswordFlag[] = "-cluster_password=";
  // How the detail of a run that exited with a status other than 0 starts.
  static constexpr char kExitDetailPrefix[] = "Subprocess failed, exit code: ";

  // The cluster password: the content of --gcp_cluster_password_file when
  // it is named (a regular file only its owner may read), else
  // --gcp_cluster_password. False, with `error` set, when there is none.
  static bool ClusterPassword(std::string* password, std::string* error);

  static const char* TrueFalse(bool value) { return value ? "true" : "false"; }

  // The management client's user, password, prompt and forced-change
  // words, in the order both programs take them.
  static std::vector<std::string> ClientWords(const std::string& password);

  // The words joined by blanks, the value of the password word masked.
  static std::string DisplayText(const std::vector<std::string>& argv);

  // The outcome of a run: kNoError for exit 0, else kCloudClusterCreateError
  // with the status or the signal in the detail (an exit status is no error
  // type of ours: 1 would read as "retry", 2 as a time-out).
  static void RunOutcome(const ::ProcessReturnCode& rc, int32_t* type,
                         std::string* detail);

 protected:
  using GcpConnectorBaseOp::GcpConnectorBaseOp;
  ~GcpClusterProgramOp() override;

  // Runs `argv` once; argv[0] without a slash is looked up on PATH. `done`
  // runs on the runner with the outcome, not once this operation is gone.
  // A run past --gcp_cluster_program_deadline_secs is killed (kTimeout).
  void RunProgram(std::vector<std::string> argv, const std::string& event_driver_name,
                  std::function<void(int32_t type, std::string detail)> done);

 private:
  int64_t deadline_id_ = -1;
  bool timed_out_ = false;
};

}  // namespace velantra::kavix::cloud::gcp
