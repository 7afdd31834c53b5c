#include "kavix/cloud/connectors/azure/ops/list_storage_accounts_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using util::net::CurlHttpRpc;

ListStorageAccountsOp::ListStorageAccountsOp(
    AzureConnectorInterface::ListStorageAccountsParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      result_(std::move(params.result)) {
  CHECK(result_);
}

ListStorageAccountsOp::~ListStorageAccountsOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string ListStorageAccountsOp::GetAPIVersion() const {
  return IsAzureStackEntity(azure_context_->subscription_type()) ? "2017-10-01" : "2018-07-01";
}

void ListStorageAccountsOp::StartImpl() {
  url_ = StringPrintf("%ssubscriptions/%s", azure_context_->endpoint_url().c_str(),
                      azure_context_->subscription_id().c_str());
  if (!resource_group_.empty()) url_ += "/resourceGroups/" + resource_group_;
  url_ += "/providers/Microsoft.Storage/storageAccounts?api-version=" + GetAPIVersion();
  ListStorageAccounts();
}

void ListStorageAccountsOp::ListStorageAccounts() {
  SendWithRetries(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kGet);
        SetCommonHeaders(rpc);
        VLOG(2) << "Fetching storage accounts info using url: " << url_;
        rpc->request()->set_url(url_);
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { Reply(rpc); });
}

void ListStorageAccountsOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  RefreshOperationId();
  StorageAccountResponse reply;
  if (IsCheckAndSetErrors(rpc, &reply)) {
    CleanupAndFinishOp();
    return;
  }
  VLOG(2) << "Number of storage accounts received: " << reply.value_size();
  for (const auto& account : reply.value()) {
    if (!IsValidStorageAccountType(account.kind())) continue;
    AzureConnectorInterface::ListEntityResult entry;
    entry.name = account.name();
    entry.id = account.id();
    entry.location = account.location();
    result_->push_back(std::move(entry));
  }
  if (reply.has_next_url() && !reply.next_url().empty()) {
    url_ = reply.next_url();
    ListStorageAccounts();
    return;
  }
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
