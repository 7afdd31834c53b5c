#include "kavix/cloud/connectors/azure/ops/set_blob_properties_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {
// Set Blob Properties clears each of these that it does not carry: they are
// read first and sent again.
const struct {
  const char* read;
  const char* write;
} kKeptHeaders[] = {
    {"Content-Type", "x-ms-blob-content-type"},
    {"Content-Encoding", "x-ms-blob-content-encoding"},
    {"Content-Language", "x-ms-blob-content-language"},
    {"Content-MD5", "x-ms-blob-content-md5"},
    {"Content-Disposition", "x-ms-blob-content-disposition"},
    {"Cache-Control", "x-ms-blob-cache-control"},
};
}  // namespace

SetBlobPropertiesOp::SetBlobPropertiesOp(AzureConnectorInterface::SetBlobPropertiesParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      storage_account_name_(std::move(params.storage_account_name)),
      storage_container_name_(std::move(params.storage_container_name)),
      storage_access_key_(std::move(params.storage_access_key)),
      blob_name_(std::move(params.blob_name)),
      blob_url_(std::move(params.blob_url)),
      blob_size_bytes_(params.blob_content_length),
      content_length_(StringPrintf("%ld", static_cast<long>(params.blob_content_length))) {
  blob_url_ = BlobUrlOrBuild(blob_url_, storage_account_name_, storage_container_name_, blob_name_,
                             azure_context_);
}

SetBlobPropertiesOp::~SetBlobPropertiesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void SetBlobPropertiesOp::StartImpl() {
  CHECK(!storage_access_key_.empty());
  CHECK(!blob_url_.empty());
  CHECK(!storage_account_name_.empty());
  // A page blob's size is a whole number of pages.
  if (blob_size_bytes_ < 0 || blob_size_bytes_ % 512 != 0) {
    SetError(ErrorProto::kInvalidRequest,
             "Sanity check failed at line: blob_size_bytes >= 0 && blob_size_bytes % 512 == 0");
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  SendOnce(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kHead);
        rpc->request()->set_url(blob_url_);
        Sign(rpc, storage_account_name_, storage_access_key_, true);
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { HeadReply(rpc); });
}

void SetBlobPropertiesOp::HeadReply(const std::shared_ptr<CurlHttpRpc>& head) {
  if (IsCheckAndSetPermissionError(head, false)) {
    CleanupAndFinishOp();
    return;
  }
  const std::string url = AppendQuery(blob_url_, "comp=properties");
  Trace(StringPrintf("Initiating set blob properties, sending URL: %s", UrlWithoutQuery(url).c_str()));
  SendOnce(
      [this, url, head](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kPut);
        rpc->request()->SetHeaderField("x-ms-content-length", content_length_);
        rpc->request()->SetHeaderField("x-ms-blob-content-length", content_length_);
        for (const auto& h : kKeptHeaders) {
          const std::string value = ResponseHeader(head, h.read);
          if (!value.empty()) rpc->request()->SetHeaderField(h.write, value);
        }
        rpc->request()->SetHeaderField("Content-Length", "0");
        rpc->request()->set_url(url);
        Sign(rpc, storage_account_name_, storage_access_key_, true);
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { Reply(rpc); });
}

void SetBlobPropertiesOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  VLOG(1) << "Response: " << rpc->response()->ToString();
  if (HttpStatus(rpc) != 200) {
    SetError(ErrorProto::kCloudInternalError,
             StringPrintf("Set blob properties failed with http status code: %d", HttpStatus(rpc)));
    LOG(ERROR) << error_detail_;
  }
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
