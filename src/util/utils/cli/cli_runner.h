// Runs the cluster's management CLI `ivra_cli` with the configured program,
// output format and login, and recognises the error objects it prints.
#pragma once

#include <string>
#include <vector>

#include <gflags/gflags.h>

#include "util/utils/err.h"
#include "util/utils/exec_utils.h"

DECLARE_string(ivra_cli_file_path);
DECLARE_string(ivra_user);
DECLARE_string(ivra_password);
DECLARE_string(ivra_password_file);
DECLARE_int32(ivra_cli_run_timeout_secs);

namespace velantra::utils::cli {

// The login password: flag ivra_password when set, else the content of the
// file named by ivra_password_file (which must not be readable by group or
// others), else the environment variable IVRA_PASSWORD, else the built-in
// administrator password of a new cluster.
struct PasswordResult {
  std::string password;
  Err err;
};
PasswordResult IvraPassword();

// Runs ivra_cli with "--output=prettyjson", the login and `args`. The run is
// killed after ivra_cli_run_timeout_secs (0: no limit).
ExecResult LocalCliExec(const std::vector<std::string>& args);

struct CliError {
  std::string message;
  int64_t code = 0;
  bool is_error = false;
};

// Whether a CLI output is an error report: a JSON object with a non-zero
// "errorCode", or text that is not JSON (code -1). Empty output, `null`, a
// list of objects and objects without an error code are not errors.
CliError HasCliError(const std::string& output);

}  // namespace velantra::utils::cli
