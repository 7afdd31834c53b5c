#include "kavix/cloud/connectors/azure/ops/find_sas_token_op.h"

#include <ctime>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

DEFINE_int32(kavix_cloud_azure_account_sas_window_secs, 86400,
             "The account SAS token is valid from this many seconds before the request to as "
             "many after it.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

std::string UtcText(int64_t secs) {
  const time_t t = static_cast<time_t>(secs);
  struct tm tm_utc;
  gmtime_r(&t, &tm_utc);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
  return buf;
}

}  // namespace

FindSASTokenOp::FindSASTokenOp(AzureConnectorInterface::ListStorageKeyParams params)
    : StorageOpBase(std::move(params.op_context), std::move(params.connector_context),
                           std::move(params.progress_reporter),
                           std::move(params.resource_group_name)),
      storage_account_name_(std::move(params.storage_account_name)),
      result_(std::move(params.result)) {
  CHECK(result_);
}

FindSASTokenOp::~FindSASTokenOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string FindSASTokenOp::RequestBody(int64_t now_usecs) {
  const int64_t window_usecs = int64_t{FLAGS_kavix_cloud_azure_account_sas_window_secs} * 1000000;
  // Whole seconds, floored also before the epoch.
  auto secs = [](int64_t usecs) { return usecs >= 0 ? usecs / 1000000 : -((-usecs + 999999) / 1000000); };
  return StringPrintf(
      "{ \"signedServices\": \"b\", \"signedResourceTypes\": \"o\", \"signedPermission\": \"r\", "
      "\"signedIp\": \"\", \"signedProtocol\": \"https\", \"signedStart\": \"%s\", "
      "\"signedExpiry\": \"%s\", \"keyToSign\": \"key1\" }",
      UtcText(secs(now_usecs - window_usecs)).c_str(),
      UtcText(secs(now_usecs + window_usecs)).c_str());
}

void FindSASTokenOp::StartImpl() {
  auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
  rpc->set_type(util::net::kPost);
  SetCommonHeaders(rpc);
  const std::string url = StringPrintf(
      "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Storage/storageAccounts/%s/"
      "ListAccountSas?api-version=2016-12-01",
      azure_context_->endpoint_url().c_str(), azure_context_->subscription_id().c_str(),
      resource_group_.c_str(), storage_account_name_.c_str());
  VLOG(2) << "Finding storage account SAS with url: " << url;
  rpc->request()->set_url(url);
  const int64_t now =
      context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
  const std::string body = RequestBody(now);
  VLOG(2) << "parameters body: " << body;
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  SendDirect(rpc, &muter_, runner_.get(), [this, rpc] { Reply(rpc); });
}

void FindSASTokenOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (RetryLater([this] { StartImpl(); })) return;
  ListSASTokenResponse reply;
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &reply, true)) {
    CleanupAndFinishOp();
    return;
  }
  // An empty token would only show up later as an opaque refusal of the copy.
  if (!reply.has_accountsastoken() || reply.accountsastoken().empty()) {
    SetError(ErrorProto::kCloudInternalError, "Did not find SAS token for the storage account.");
    LOG(ERROR) << error_detail_ << ", details: " << reply.ShortDebugString();
    CleanupAndFinishOp();
    return;
  }
  result_->name = reply.accountsastoken();
  // The token stays out of the id, which callers may log.
  result_->id = storage_account_name_ + "/sas";
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
