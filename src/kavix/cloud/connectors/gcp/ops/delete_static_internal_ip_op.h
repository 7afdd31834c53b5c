#pragma once

// Releases a static internal address by name; one that is not there counts
// as released.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

namespace velantra::kavix::cloud::gcp {

class DeleteStaticInternalIpOp : public GcpMutationOp {
 public:
  struct Params : BaseParams {
    std::string name;
    std::string region;
    // Empty: the credentials' project.
    std::string project_id;
  };

  explicit DeleteStaticInternalIpOp(Params params);
  ~DeleteStaticInternalIpOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeleteStaticInternalIp();
  void Deleted(const Rpc& rpc);

  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
