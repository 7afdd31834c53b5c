/*
 * Defines the settings for the cluster's management CLI and picks the cluster password from a file
 * or from a flag.
 */
#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"

#include <gflags/gflags.h>

#include "util/utils/secret_file.h"

DEFINE_string(velantra_aws_ivra_cli_file_path, "ivra_cli", "Path to ivra_cli.");
DEFINE_string(cluster_username, "admin", "Cluster Username.");
// The built-in account's first password; a setting, never a constant.
DEFINE_string(cluster_password, "vrelk", "Cluster Password.");
DEFINE_string(cluster_password_file, "",
              "File holding the cluster password (mode 0600); used instead of -cluster_password "
              "when set.");
DEFINE_bool(skip_password_prompt, true, "Whether to skip password prompt while using ivra_cli");
DEFINE_bool(skip_force_password_change, true,
            "Whether to skip force password change while using ivra_cli");

namespace velantra::kavix::cloud::aws {

bool ClusterPassword(std::string* password, std::string* error) {
  // A named file decides alone: if it cannot be read, the call fails and never falls back to
  // -cluster_password.
  if (FLAGS_cluster_password_file.empty()) {
    *password = FLAGS_cluster_password;
    return true;
  }
  auto [value, err] = utils::ReadSecretFile(FLAGS_cluster_password_file);
  // password is left untouched here, so a caller must use it only after a true result.
  if (err) {
    *error = err.text();
    return false;
  }
  *password = std::move(value);
  return true;
}

}  // namespace velantra::kavix::cloud::aws
