#include "kavix/cloud/connectors/azure/ops/snapshot_blob_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/get_blob_properties_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

SnapshotBlobOp::SnapshotBlobOp(AzureConnectorInterface::SnapshotBlobParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      storage_account_name_(std::move(params.storage_account_name)),
      storage_container_name_(std::move(params.storage_container_name)),
      storage_access_key_(std::move(params.storage_access_key)),
      blob_name_(std::move(params.blob_name)),
      blob_url_(std::move(params.blob_url)),
      result_(std::make_shared<AzureConnectorInterface::SnapshotBlobResult>()) {
  blob_url_ = BlobUrlOrBuild(blob_url_, storage_account_name_, storage_container_name_, blob_name_,
                             azure_context_);
}

SnapshotBlobOp::~SnapshotBlobOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void SnapshotBlobOp::StartImpl() {
  CHECK(!storage_access_key_.empty());
  CHECK(!blob_url_.empty());
  // A URL with a query already takes "&".
  const std::string url = AppendQuery(blob_url_, "comp=snapshot");
  VLOG(1) << "Initiating snapshot blob, sending URL: " << UrlWithoutQuery(url);
  SendOnce(
      [this, url](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kPut);
        rpc->request()->set_url(url);
        Sign(rpc, storage_account_name_, storage_access_key_, true);
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(""));
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { Reply(rpc); });
}

void SnapshotBlobOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  VLOG(1) << "Response: " << rpc->response()->ToString();
  if (HttpStatus(rpc) != 201) {
    SetError(ErrorProto::kCloudInternalError,
             StringPrintf("Snapshot creation failed with http status code: %d", HttpStatus(rpc)));
    LOG(ERROR) << error_detail_;
    CleanupAndFinishOp();
    return;
  }
  result_->blob_name = blob_name_;
  result_->snapshot_id = ResponseHeader(rpc, "x-ms-snapshot");
  result_->blob_etag = ResponseHeader(rpc, "ETag");
  VLOG(1) << "Snapshot created with snapshot id: " << result_->snapshot_id
          << " Snapshot etag: " << result_->blob_etag;
  GetSnapshotInfo();
}

void SnapshotBlobOp::GetSnapshotInfo() {
  AzureConnectorInterface::GetBlobPropertiesParams p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.resource_group_name = resource_group_;
  p.storage_account_name = storage_account_name_;
  p.storage_container_name = storage_container_name_;
  p.storage_access_key = storage_access_key_;
  p.blob_name = blob_name_;
  p.snapshot = result_->snapshot_id;
  auto op = std::make_shared<GetBlobPropertiesOp>(std::move(p));
  std::function<void()> done = [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      SetError(op->error(), "Failed to get blob info with error: " + base::Error::ToString(op->error()));
      LOG(ERROR) << error_detail_;
    } else {
      result_->blob_size_bytes = op->result()->blob_size_bytes();
      result_->blob_logical_size_bytes = op->result()->blob_logical_size_bytes();
    }
    CleanupAndFinishOp();
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  op->Start(std::move(done), true, nullptr);
}

}  // namespace velantra::kavix::cloud::azure
