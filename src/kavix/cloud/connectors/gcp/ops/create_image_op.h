#pragma once

// Creates a global custom image from a raw disk file in Cloud Storage and
// waits until the image is READY: an image of that name that exists already
// is waited for too. A FAILED image, or one not ready by the deadline, ends
// the wait with an error.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_int32(kavix_cloud_gcp_image_ready_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class CreateImageOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string bucket_name;
    std::string object_name;
    std::string image_name;
  };

  explicit CreateImageOp(Params params);
  ~CreateImageOp() override;

  // {"name":<image>,"rawDisk":{"source":<storage URL>/<bucket>/<object>}}.
  static std::string RequestBody(const Params& params);

 protected:
  void StartImpl() override;

 private:
  void CreateImage();
  void Created(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CheckImageStatus();
  void Checked(int32_t type, const std::string& detail, const std::string& status);
  void Fail(int32_t type, std::string detail);

  Params params_;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
