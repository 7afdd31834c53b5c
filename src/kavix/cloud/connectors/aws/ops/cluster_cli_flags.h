#pragma once

// Settings of the cluster's management CLI as the AWS operations run it on
// a node (the cluster-create and register-target requests).

#include <gflags/gflags_declare.h>

DECLARE_string(velantra_aws_ivra_cli_file_path);
DECLARE_string(cluster_username);
DECLARE_string(cluster_password);
DECLARE_bool(skip_password_prompt);
DECLARE_bool(skip_force_password_change);
