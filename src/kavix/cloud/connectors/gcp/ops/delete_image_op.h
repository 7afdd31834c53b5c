#pragma once

// Deletes one global custom image of the project without waiting for the
// service to complete it; an image that is gone already counts as deleted.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class DeleteImageOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string image_name;
  };

  explicit DeleteImageOp(Params params);
  ~DeleteImageOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeleteImage();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
