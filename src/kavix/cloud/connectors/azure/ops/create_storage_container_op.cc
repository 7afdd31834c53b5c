#include "kavix/cloud/connectors/azure/ops/create_storage_container_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/list_storage_containers_op.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

CreateStorageContainerOp::CreateStorageContainerOp(
    AzureConnectorInterface::CreateStorageContainerParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                           params.resource_group_name),
      storage_account_name_(std::move(params.storage_account_name)),
      storage_container_name_(std::move(params.storage_container_name)),
      result_(std::make_shared<CreateStorageContainerResponse>()) {}

CreateStorageContainerOp::~CreateStorageContainerOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::function<void(std::string)> CreateStorageContainerOp::ChildProgress() const {
  return [](std::string text) { VLOG(1) << "progress: " << text; };
}

void CreateStorageContainerOp::FetchStorageKey() {
  Trace(StringPrintf("Finding storage key for account: %s", storage_account_name_.c_str()));
  FetchKey(storage_account_name_, [this](const std::string& key) {
    storage_access_key_ = key;
    CheckIfStorageContainerExists();
  });
}

void CreateStorageContainerOp::CheckIfStorageContainerExists() {
  Trace(StringPrintf("Checking if the storage container: %s exists in the storage account: %s",
                     storage_container_name_.c_str(), storage_account_name_.c_str()));
  AzureConnectorInterface::ListStorageContainersParams lp;
  lp.op_context = context_;
  lp.connector_context = azure_context_;
  lp.progress_reporter = ChildProgress();
  lp.storage_account_name = storage_account_name_;
  lp.storage_access_key = storage_access_key_;
  // A listing that fails is not an empty one: creating on it could hide a
  // container that exists.
  lp.ignore_refused_account = false;
  lp.result = std::make_shared<AzureConnectorInterface::ListEntityResults>();
  auto listed = lp.result;
  auto op = std::make_shared<ListStorageContainersOp>(std::move(lp));
  std::function<void()> done = [this, op, listed] {
    SetError(op->error(), op->error_detail());
    if (error_ != ErrorProto::kNoError) {
      CleanupAndFinishOp();
      return;
    }
    for (const auto& entry : *listed) {
      if (entry.name == storage_container_name_) {
        result_->set_name(storage_container_name_);
        const std::string text = "Storage container " + storage_container_name_ + " already exists.";
        Trace(text);
        progress_reporter_(text);
        CleanupAndFinishOp();
        return;
      }
    }
    const std::string text = "Creating storage container: " + storage_container_name_;
    Trace(text);
    progress_reporter_(text);
    if (IsAzureStackEntity(azure_context_->subscription_type())) {
      CreateContainerUsingBlobServiceAPI();
    } else {
      CreateContainerUsingManagementServiceAPI();
    }
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  op->Start(std::move(done), true, nullptr);
}

void CreateStorageContainerOp::CreateContainerUsingBlobServiceAPI() {
  VLOG(1) << "Creating storage container using Blob APIs.";
  SendWithRetries(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kPut);
        const std::string url = StringPrintf(
            "%s%s%s/%s?restype=container", "https://", storage_account_name_.c_str(),
            (".blob." + GetStorageServiceUrlSuffix(azure_context_)).c_str(),
            storage_container_name_.c_str());
        Trace("Initiating create storage container with URL: " + url);
        rpc->request()->set_url(url);
        rpc->request()->SetHeaderField("Content-Length", "0");
        Sign(rpc, storage_account_name_, storage_access_key_, true);
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) { BlobReply(rpc); });
}

void CreateStorageContainerOp::BlobReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    if (error_ != ErrorProto::kAlreadyExists) {
      CleanupAndFinishOp();
      return;
    }
    // It came into being since the listing.
    SetError(ErrorProto::kNoError, "");
  }
  result_->set_name(storage_container_name_);
  CleanupAndFinishOp();
}

void CreateStorageContainerOp::CreateContainerUsingManagementServiceAPI() {
  VLOG(1) << "Creating storage container using Management APIs.";
  auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
  rpc->set_type(util::net::kPut);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(StringPrintf(
      "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Storage/storageAccounts/%s/"
      "blobServices/default/containers/%s?api-version=2018-07-01",
      azure_context_->endpoint_url().c_str(), azure_context_->subscription_id().c_str(),
      resource_group_.c_str(), storage_account_name_.c_str(), storage_container_name_.c_str()));
  CreateStorageContainerRequest request;
  std::string req_str;
  CHECK(JsonUtil::ProtoToJsonString(request, &req_str));
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(req_str));
  VLOG(2) << "Sending create storage container for: " << storage_container_name_;
  SendDirect(rpc, &muter_, runner_.get(), [this, rpc] { ManagementReply(rpc); });
}

void CreateStorageContainerOp::ManagementReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (RetryLater([this] { StartImpl(); })) return;
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  const int status = HttpStatus(rpc);
  // Only a created or existing container is an answer; another success
  // status would leave the caller with an empty result that looks fine.
  if (status != 200 && status != 201) {
    SetError(ErrorProto::kCloudInternalError,
             StringPrintf("Storage container creation not confirmed, status: %d", status));
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  if (IsCheckAndSetEmptyResponseError(rpc)) {
    CleanupAndFinishOp();
    return;
  }
  if (IsCheckAndSetParseResponseError(rpc, result_.get())) {
    LOG(ERROR) << "Could not parse the response. " << FetchResponseStr(rpc);
    CleanupAndFinishOp();
    return;
  }
  const std::string text = "Storage container " + result_->name() + " created.";
  Trace(text);
  progress_reporter_(text);
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
