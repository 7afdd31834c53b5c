#pragma once

// Creates one persistent disk, zonal or regional: blank, from an image or
// from a snapshot; optionally waits until it is READY and hands back its
// id, name, description and status.

#include <cstdint>
#include <memory>
#include <string>

#include <json/json.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class CreateDiskOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::CreateDiskParams;
  enum class Mode { kBlank, kImage, kSnapshot };

  explicit CreateDiskOp(Params params);
  ~CreateDiskOp() override;

  // The mode named by the source field that is set; an empty text, or why
  // the request cannot be served.
  static std::string ChooseMode(const Params& params, Mode* mode);
  // The request body; `prefix` is the project's Compute URL prefix.
  static Json::Value Body(const Params& params, Mode mode, const std::string& prefix);

 protected:
  void StartImpl() override;

 private:
  void CreateDisk();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CheckDiskStatus();

  Params params_;
  Mode mode_ = Mode::kBlank;
  bool is_regional_ = false;
  int32_t disk_not_found_count_ = 0;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
