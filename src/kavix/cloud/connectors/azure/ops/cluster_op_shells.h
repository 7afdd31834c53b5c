#pragma once

// The creation operations the Azure cluster manager starts, with the
// inputs they take. Their steps come with their own build; until then each
// finishes at once, saying it is not built.

#include <memory>
#include <string>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

// Finishes with kInvalidRequest "<name>: not built".
class ClusterOpShell : public NetworkOpBase {
 protected:
  ClusterOpShell(const char* name, std::shared_ptr<const misc::BaseOp::Context> op_context,
                 std::shared_ptr<ConnectorContext> connector_context,
                 std::function<void(std::string)> progress_reporter)
      : NetworkOpBase(std::move(op_context), std::move(connector_context),
                      std::move(progress_reporter), ""),
        name_(name) {}
  ~ClusterOpShell() override;
  void StartImpl() override;

 private:
  const char* const name_;
};

// Input of the operations that read the caller's description through a
// pointer the caller keeps alive until they finish.
struct ClusterInfoOpParams {
  std::shared_ptr<const misc::BaseOp::Context> op_context;
  std::shared_ptr<ConnectorContext> connector_context;
  const CloudClusterInfo* cloud_cluster_info = nullptr;
  std::function<void(std::string)> progress_reporter;
};

class CreateClusterOp : public ClusterOpShell {
 public:
  using Params = ClusterInfoOpParams;
  explicit CreateClusterOp(Params params)
      : ClusterOpShell("CreateClusterOp", std::move(params.op_context),
                       std::move(params.connector_context), std::move(params.progress_reporter)) {}
};

class CreateVelantraVMsOp : public ClusterOpShell {
 public:
  using Params = ClusterInfoOpParams;
  explicit CreateVelantraVMsOp(Params params)
      : ClusterOpShell("CreateVelantraVMsOp", std::move(params.op_context),
                       std::move(params.connector_context), std::move(params.progress_reporter)) {}
};

}  // namespace velantra::kavix::cloud::azure
