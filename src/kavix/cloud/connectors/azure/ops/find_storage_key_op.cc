#include "kavix/cloud/connectors/azure/ops/find_storage_key_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

FindStorageKeyOp::FindStorageKeyOp(AzureConnectorInterface::ListStorageKeyParams params)
    : StorageOpBase(std::move(params.op_context), std::move(params.connector_context),
                           std::move(params.progress_reporter),
                           std::move(params.resource_group_name)),
      storage_account_name_(std::move(params.storage_account_name)),
      result_(std::move(params.result)) {
  CHECK(result_);
}

FindStorageKeyOp::~FindStorageKeyOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string FindStorageKeyOp::GetAPIVersion() const {
  return IsAzureStackEntity(azure_context_->subscription_type()) ? "2017-10-01" : "2018-07-01";
}

void FindStorageKeyOp::StartImpl() {
  SendWithRetries(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kPost);
        SetCommonHeaders(rpc);
        const std::string url = StringPrintf(
            "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Storage/storageAccounts/%s/"
            "listKeys?api-version=%s",
            azure_context_->endpoint_url().c_str(), azure_context_->subscription_id().c_str(),
            resource_group_.c_str(), storage_account_name_.c_str(), GetAPIVersion().c_str());
        VLOG(2) << "Finding storage key with url: " << url;
        rpc->request()->set_url(url);
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(""));
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { Reply(rpc); });
}

void FindStorageKeyOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  progress_reporter_("Heard back from Azure.");
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (RetryLater([this] { StartImpl(); })) return;
  ListStorageAccountKeyResponse reply;
  // The reply holds the keys: its body is never logged.
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &reply, true)) {
    CleanupAndFinishOp();
    return;
  }
  if (reply.keys_size() == 2 && reply.keys(0).has_value()) {
    result_->name = reply.keys(0).value();
    // The key stays out of the id, which callers may log.
    result_->id = storage_account_name_ + "/k/" + reply.keys(0).keyname();
    SetError(ErrorProto::kNoError, "");
    CleanupAndFinishOp();
    return;
  }
  SetError(ErrorProto::kCloudInternalError, "Did not find two keys for the storage account.");
  for (auto& key : *reply.mutable_keys()) key.clear_value();
  LOG(ERROR) << error_detail_ << ", details: " << reply.ShortDebugString();
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
