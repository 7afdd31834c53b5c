#pragma once

// Reads one snapshot of a project into the caller's result record; a
// snapshot that does not exist ends it with kNonExistent after one request.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class FetchSnapshotInfoOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::FetchSnapshotInfoParams;

  explicit FetchSnapshotInfoOp(Params params);
  ~FetchSnapshotInfoOp() override;

  // One status check for a starter: its contexts and reporter, a fresh
  // result record.
  static std::shared_ptr<FetchSnapshotInfoOp> Check(const BaseParams& starter,
                                                    const std::string& snapshot_name,
                                                    const std::string& project_id);
  const GcpConnectorInterface::FetchSnapshotInfoResult& result() const { return *params_.result; }

  // <url_prefix>/global/snapshots/<name>, the name escaped.
  static std::string SnapshotUrl(const std::string& url_prefix, const std::string& snapshot_name);

 protected:
  void StartImpl() override;

 private:
  void FetchSnapshotInfo();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
