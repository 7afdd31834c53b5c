// The current cluster configuration as the installer's dump script writes
// it. The record holds passwords and keys: it goes through a private file
// of our own and is never logged.
#pragma once

#include <utility>

#include <gflags/gflags.h>

#include "configs/cluster_config.pb.h"
#include "util/utils/err.h"

DECLARE_string(cluster_config_dump_script);

namespace velantra::hal {

// Runs the script as root with the path of a new 0600 file in a 0700
// directory made for the run; both are removed on every way out.
std::pair<configs::ClusterConfigProto, utils::Err> GetClusterConfig();

}  // namespace velantra::hal
