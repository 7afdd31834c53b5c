#include "kavix/cloud/connectors/azure/ops/create_blob_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

CreateBlobOp::CreateBlobOp(AzureConnectorInterface::CreateBlobParams params, bool overwrite)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)),
      overwrite_(overwrite) {}

CreateBlobOp::~CreateBlobOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void CreateBlobOp::StartImpl() {
  SendWithRetries(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kPut);
        const std::string url = StringPrintf(
            "%s%s%s/%s/%s", "https://", params_.storage_account_name.c_str(),
            (".blob." + GetStorageServiceUrlSuffix(azure_context_)).c_str(),
            params_.storage_container_name.c_str(), params_.blob_name.c_str());
        rpc->request()->set_url(url);
        Trace("Initiating put blob with URL: " + url);
        rpc->request()->SetHeaderField("x-ms-version", "2018-11-09");
        rpc->request()->SetHeaderField("Content-Length", "0");
        rpc->request()->SetHeaderField("x-ms-blob-type", "PageBlob");
        rpc->request()->SetHeaderField("x-ms-blob-content-length",
                                       StringPrintf("%ld", static_cast<long>(params_.blob_length)));
        // A blob of that name holds data: keep it unless told otherwise.
        if (!overwrite_) rpc->request()->SetHeaderField("If-None-Match", "*");
        Sign(rpc, params_.storage_account_name, params_.storage_access_key,
             IsAzureStackEntity(azure_context_->subscription_type()));
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        if (rpc->response()) LOG(INFO) << "CreateBlob Response: " << rpc->response()->ToString();
        IsCheckAndSetPermissionError(rpc, false);
        CleanupAndFinishOp();
      });
}

}  // namespace velantra::kavix::cloud::azure
