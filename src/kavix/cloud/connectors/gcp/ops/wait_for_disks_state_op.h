#pragma once

// Waits until every disk of a listing (zonal disks with a name prefix and,
// with a region, the region's disks) shows one status, up to a deadline.

#include <cstdint>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class ListDisksResult;

class WaitForDisksStateOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string zone;
    std::string disk_name_prefix;
    std::string desired_state;
    std::string region;
  };

  explicit WaitForDisksStateOp(Params params);
  ~WaitForDisksStateOp() override;

  // Listings made so far.
  int32_t polls() const { return polls_; }

 protected:
  void StartImpl() override;

 private:
  void QueryDisks();
  void CheckDisksState(const std::shared_ptr<const ListDisksResult>& result);

  Params params_;
  int64_t deadline_usecs_ = 0;
  int32_t polls_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
