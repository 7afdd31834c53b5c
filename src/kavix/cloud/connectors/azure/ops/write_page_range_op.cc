#include "kavix/cloud/connectors/azure/ops/write_page_range_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

DEFINE_int32(kavix_cloud_azure_max_page_size_mb, 4,
             "Maximum page size in mb to be written in one rest call.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {
constexpr int64_t kPage = 512;

std::string Range(int64_t first, int64_t length) {
  return StringPrintf("bytes=%ld-%ld", static_cast<long>(first),
                      static_cast<long>(first + length - 1));
}
}  // namespace

WritePageRangeOp::WritePageRangeOp(AzureConnectorInterface::WritePageRangeParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)) {
  CHECK(!params_.storage_access_key.empty() || params_.is_sas_dest);
  if (params_.dest_blob_url.empty()) {
    CHECK(!params_.is_sas_dest);
    CHECK(!params_.storage_account_name.empty());
    CHECK(!params_.storage_container_name.empty());
    CHECK(!params_.dest_blob_name.empty());
    params_.dest_blob_url =
        StringPrintf("%s%s.blob.%s/%s/%s", "https://", params_.storage_account_name.c_str(),
                     GetStorageServiceUrlSuffix(azure_context_).c_str(),
                     params_.storage_container_name.c_str(), params_.dest_blob_name.c_str());
  }
}

WritePageRangeOp::~WritePageRangeOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string WritePageRangeOp::CheckRange(const AzureConnectorInterface::WritePageRangeParams& p) {
  const int64_t max_bytes = int64_t{FLAGS_kavix_cloud_azure_max_page_size_mb} << 20;
  if (p.length <= 0 || p.length % kPage != 0 || p.dest_offset < 0 || p.dest_offset % kPage != 0) {
    return "offset and length must be non-negative multiples of 512, length above 0";
  }
  if (p.length > max_bytes) {
    return StringPrintf("length above %ld bytes (kavix_cloud_azure_max_page_size_mb)",
                        static_cast<long>(max_bytes));
  }
  if (p.write_from_url && (p.src_offset < 0 || p.src_offset % kPage != 0)) {
    return "source offset must be a non-negative multiple of 512";
  }
  if (!p.write_from_url && !p.clear_pages && (!p.data || p.data->size() != p.length)) {
    return "data must hold exactly length bytes";
  }
  return "";
}

void WritePageRangeOp::StartImpl() {
  CHECK(!params_.dest_blob_url.empty());
  if (const std::string problem = CheckRange(params_); !problem.empty()) {
    SetError(ErrorProto::kInvalidRequest, "Sanity check failed at line: " + problem);
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  SendWithRetries(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        const std::string url = AppendQuery(params_.dest_blob_url, "comp=page");
        // A SAS destination carries its signature in the query.
        Trace("Initiating put page range with URL: " + UrlWithoutQuery(url));
        rpc->request()->set_url(url);
        rpc->set_type(util::net::kPut);
        auto& req = *rpc->request();
        if (params_.write_from_url) {
          req.SetHeaderField("x-ms-version", "2018-11-09");
          req.SetHeaderField("Content-Length", "0");
          req.SetHeaderField("x-ms-page-write", "update");
          req.SetHeaderField("x-ms-source-range", Range(params_.src_offset, params_.length));
          req.SetHeaderField("x-ms-copy-source", params_.src_blob_url);
          req.SetHeaderField("x-ms-range", Range(params_.dest_offset, params_.length));
        } else {
          req.SetHeaderField("x-ms-version", "2019-02-02");
          req.SetHeaderField("Content-Length",
                             params_.clear_pages ? "0" : std::to_string(params_.data->size()));
          req.SetHeaderField("x-ms-page-write", params_.clear_pages ? "clear" : "update");
          req.SetHeaderField(params_.clear_pages ? "Range" : "x-ms-range",
                             Range(params_.dest_offset, params_.length));
          if (!params_.clear_pages) {
            req.set_body_zcbuf(params_.data);
          }
        }
        if (!params_.is_sas_dest) {
          Sign(rpc, params_.storage_account_name, params_.storage_access_key, false);
        }
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        if (rpc->response()) VLOG(1) << "WritePageRange Response: " << rpc->response()->ToString();
        if (!IsCheckAndSetPermissionError(rpc, false) &&
            CurlHttpRpc::Response::IsHttpStatusCodeError(HttpStatus(rpc))) {
          SetError(ErrorProto::kCloudInternalError,
                   StringPrintf("WritePageRange failed with http status code: %d", HttpStatus(rpc)));
          TraceError(error_detail_);
        }
        CleanupAndFinishOp();
      });
}

}  // namespace velantra::kavix::cloud::azure
