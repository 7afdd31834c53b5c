#pragma once

// Takes a snapshot of a zonal or regional disk and, when asked, waits until
// the snapshot is READY and hands back its id, name, description and
// status. A snapshot of that name that exists already counts as made.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

DECLARE_int32(kavix_cloud_gcp_snapshot_ready_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class CreateSnapshotOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::CreateSnapshotParams;

  explicit CreateSnapshotOp(Params params);
  ~CreateSnapshotOp() override;

  // The createSnapshot URL below `url_prefix`: regional when `region` is
  // set, else in the zone named by the last part of `zone`.
  static std::string CreateUrl(const std::string& url_prefix, const Params& params);
  // {"description":..,"labels":{..},"name":..}, labels only when there are.
  static std::string RequestBody(const Params& params);

 protected:
  void StartImpl() override;

 private:
  void CreateSnapshot();
  void Created(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CheckSnapshotStatus();
  void Checked(int32_t type, const std::string& detail,
               const GcpConnectorInterface::FetchSnapshotInfoResult& info);
  void Fail(int32_t type, std::string detail);
  void CheckAfter(int64_t msecs);

  Params params_;
  int32_t snapshot_not_found_count_ = 0;
  int64_t deadline_usecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
