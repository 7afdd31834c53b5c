#pragma once

// Reserves a VM's internal IP as a static internal address of its
// subnetwork. A name that is already taken counts as done only when the
// existing address holds the same IP.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

namespace velantra::kavix::cloud::gcp {

class CreateStaticInternalIpOp : public GcpMutationOp {
 public:
  struct Params : BaseParams {
    std::string ip_address;
    std::string name;
    std::string region;
    std::string subnet_name;
    // Empty: the credentials' project.
    std::string project_id;
    // The subnetwork's project (a shared VPC's host); empty: the
    // credentials' project, not `project_id`.
    std::string host_project_id;
  };

  explicit CreateStaticInternalIpOp(Params params);
  ~CreateStaticInternalIpOp() override;

 protected:
  void StartImpl() override;

 private:
  void CreateStaticInternalIp();
  void Created(const Rpc& rpc);
  // After a 409: reads the address under the name and compares its IP.
  void CheckExisting();
  void Checked(const Rpc& rpc);
  // Stores the failure and resends `step` as the retry rule grants.
  void Failed(const Rpc& rpc, int32_t type, void (CreateStaticInternalIpOp::*step)());
  std::string AddressUrl() const;

  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
