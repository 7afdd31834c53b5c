#pragma once

// Settings of the cluster's management CLI as the AWS operations run it on
// a node (the cluster-create and register-target requests).

#include <string>

#include <gflags/gflags_declare.h>

DECLARE_string(velantra_aws_ivra_cli_file_path);
DECLARE_string(cluster_username);
DECLARE_string(cluster_password);
DECLARE_string(cluster_password_file);
DECLARE_bool(skip_password_prompt);
DECLARE_bool(skip_force_password_change);

namespace velantra::kavix::cloud::aws {

// The cluster password: the content of --cluster_password_file when it is
// named (a regular file only its owner may read), else --cluster_password.
// False, with `error` set, when the file does not qualify.
bool ClusterPassword(std::string* password, std::string* error);

}  // namespace velantra::kavix::cloud::aws
