#include "kavix/cloud/connectors/azure/ops/get_disk_info_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

GetDiskInfoOp::GetDiskInfoOp(AzureConnectorInterface::ManagedDiskParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<DiskOrSnapshotInfo>()) {
  CHECK(!params_.disk_id.empty());
}

GetDiskInfoOp::~GetDiskInfoOp() { StopCallbacks(); }

std::string GetDiskInfoOp::GetAPIVersion() const {
  return IsAzureStack() ? "2019-03-01" : "2021-12-01";
}

void GetDiskInfoOp::StartImpl() {
  Trace(StringPrintf("Get info for Disk: %s", params_.disk_id.c_str()));
  const std::string url = ComputeUrl("disks", params_.disk_id, GetAPIVersion());
  Trace(StringPrintf("Initiating GetDiskInfo request with url: %s", url.c_str()));
  SendDirect(NewRpc(util::net::kGet, url), [this](Rpc rpc) { Reply(rpc); });
}

void GetDiskInfoOp::Reply(const Rpc& rpc) {
  progress_reporter_(StringPrintf("Got info of disk: %s", params_.disk_id.c_str()));
  if (rpc->response()) VLOG(1) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  if (IsCheckAndSetParseResponseError(rpc, result_.get())) {
    LOG(ERROR) << "Error in parsing disk info: " << error_detail_;
    CleanupAndFinishOp();
    return;
  }
  FillDiskSizeBytes(result_.get(), true);
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
