#include "kavix/cloud/connectors/azure/ops/get_blob_range_op.h"

#include <openssl/evp.h>
#include <openssl/md5.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

DEFINE_int32(kavix_cloud_azure_max_data_size_mb, 10,
             "Maximum data range allowed to download in one rest call.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

std::string Md5Base64(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, len));
  return out;
}

}  // namespace

GetBlobRangeOp::GetBlobRangeOp(AzureConnectorInterface::GetBlobRangeParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<AzureConnectorInterface::GetBlobRangeResult>()) {
  blob_url_ = BlobUrlOrBuild(params_.blob_url, params_.storage_account_name,
                             params_.storage_container_name, params_.blob_name, azure_context_);
}

GetBlobRangeOp::~GetBlobRangeOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetBlobRangeOp::StartImpl() {
  CHECK(!params_.storage_access_key.empty());
  CHECK(!blob_url_.empty());
  const int64_t max_bytes = int64_t{FLAGS_kavix_cloud_azure_max_data_size_mb} << 20;
  // One read holds its whole range in memory: it must be bounded.
  if (params_.range_start < 0 || params_.range_length <= 0 || params_.range_length > max_bytes) {
    SetError(ErrorProto::kInvalidRequest,
             StringPrintf("Sanity check failed at line: range_start >= 0 && 0 < range_length <= "
                          "%ld (kavix_cloud_azure_max_data_size_mb)",
                          static_cast<long>(max_bytes)));
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  result_->blob_name = params_.blob_name;
  std::string url = blob_url_;
  if (!params_.snapshot.empty()) {
    url = AppendQuery(url, "snapshot=" + params_.snapshot);
    result_->snapshot = params_.snapshot;
  }
  Trace(StringPrintf("Initiating get blob range, sending URL: %s", UrlWithoutQuery(url).c_str()));
  SendWithRetries(
      [this, url](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kGet);
        rpc->request()->set_url(url);
        rpc->request()->SetHeaderField(
            "x-ms-range", StringPrintf("bytes=%ld-%ld", static_cast<long>(params_.range_start),
                                       static_cast<long>(params_.range_start +
                                                         params_.range_length - 1)));
        if (params_.get_content_md5 && params_.range_length <= kMaxMd5RangeBytes) {
          rpc->request()->SetHeaderField("x-ms-range-get-content-md5", "true");
        }
        Sign(rpc, params_.storage_account_name, params_.storage_access_key, true);
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { Reply(rpc); });
}

void GetBlobRangeOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  // The reply's own buffer becomes the result: one copy of the body in all.
  result_->data = rpc->response()->TakeBodyString();
  const std::string length_text = ResponseHeader(rpc, "Content-Length");
  result_->content_length = length_text.empty() ? -1 : strtoll(length_text.c_str(), nullptr, 10);
  // A cut transfer or a wrong digest must not pass for the blob's bytes.
  if (result_->content_length != static_cast<int64_t>(result_->data.size())) {
    SetError(ErrorProto::kTransportError,
             StringPrintf("Blob range read: Content-Length %s but %zu bytes received",
                          length_text.c_str(), result_->data.size()));
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  if (HttpStatus(rpc) == 206) {
    result_->range_start = params_.range_start;
    result_->content_md5 = ResponseHeader(rpc, "Content-MD5");
  }
  if (params_.get_content_md5 && params_.range_length <= kMaxMd5RangeBytes) {
    if (result_->content_md5.empty()) {
      SetError(ErrorProto::kCloudInternalError, "Blob range read: no Content-MD5 in the reply");
    } else if (result_->content_md5 != Md5Base64(result_->data)) {
      SetError(ErrorProto::kTransportError, "Blob range read: Content-MD5 does not match the data");
    }
    if (error_ != ErrorProto::kNoError) TraceError(error_detail_);
  }
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
