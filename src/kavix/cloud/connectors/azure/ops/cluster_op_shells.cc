#include "kavix/cloud/connectors/azure/ops/cluster_op_shells.h"

#include <gflags/gflags.h>

#include "kavix/base/error.h"

namespace velantra::kavix::cloud::azure {

ClusterOpShell::~ClusterOpShell() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ClusterOpShell::StartImpl() {
  SetError(base::ErrorProto::kInvalidRequest, std::string(name_) + ": not built");
  TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
