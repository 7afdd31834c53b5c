#include "kavix/cloud/connectors/azure/ops/get_blob_properties_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {
int64_t HeaderInt(const std::shared_ptr<CurlHttpRpc>& rpc, const char* name) {
  const std::string text = ResponseHeader(rpc, name);
  char* end = nullptr;
  const long long v = strtoll(text.c_str(), &end, 10);
  return end && *end == '\0' ? v : 0;
}
}  // namespace

GetBlobPropertiesOp::GetBlobPropertiesOp(AzureConnectorInterface::GetBlobPropertiesParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      storage_account_name_(std::move(params.storage_account_name)),
      storage_container_name_(std::move(params.storage_container_name)),
      storage_access_key_(std::move(params.storage_access_key)),
      blob_name_(std::move(params.blob_name)),
      blob_url_(std::move(params.blob_url)),
      snapshot_(std::move(params.snapshot)),
      result_(std::make_shared<BlobProperties>()) {
  blob_url_ = BlobUrlOrBuild(blob_url_, storage_account_name_, storage_container_name_, blob_name_,
                             azure_context_);
}

GetBlobPropertiesOp::~GetBlobPropertiesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetBlobPropertiesOp::StartImpl() {
  CHECK(!storage_access_key_.empty());
  CHECK(!blob_url_.empty());
  CHECK(!storage_account_name_.empty());
  std::string url = blob_url_;
  if (!snapshot_.empty()) {
    url = AppendQuery(url, "snapshot=" + snapshot_);
    result_->set_snapshot_id(snapshot_);
  }
  Trace(StringPrintf("Initiating get blob properties, sending URL: %s", url.c_str()));
  SendOnce(
      [this, url](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kHead);
        rpc->request()->set_url(url);
        Sign(rpc, storage_account_name_, storage_access_key_, true);
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { Reply(rpc); });
}

void GetBlobPropertiesOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  VLOG(1) << "Response: " << rpc->response()->ToString();
  if (HttpStatus(rpc) != 200) {
    SetError(ErrorProto::kCloudInternalError,
             StringPrintf("Get blob properties failed with http status code: %d", HttpStatus(rpc)));
    LOG(ERROR) << error_detail_;
    CleanupAndFinishOp();
    return;
  }
  const int64_t size = HeaderInt(rpc, "Content-Length");
  result_->set_blob_size_bytes(size);
  result_->set_blob_logical_size_bytes(size - 512);
  result_->set_blob_sequence_number(HeaderInt(rpc, "x-ms-blob-sequence-number"));
  result_->set_blob_etag(ResponseHeader(rpc, "ETag"));
  result_->set_lease_state(ResponseHeader(rpc, "x-ms-lease-state"));
  result_->set_lease_status(ResponseHeader(rpc, "x-ms-lease-status"));
  result_->set_blob_url(blob_url_);
  // Host, container, then the whole blob name: a name may hold "/".
  const auto segments = Split(blob_url_, "/", true, true);
  if (segments.size() >= 4) {
    result_->set_storage_container(segments[2]);
    std::string name = segments[3];
    for (size_t i = 4; i < segments.size(); ++i) name += "/" + segments[i];
    result_->set_blob_name(name);
  }
  result_->set_storage_account(storage_account_name_);
  result_->set_storage_access_key(storage_access_key_);
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
