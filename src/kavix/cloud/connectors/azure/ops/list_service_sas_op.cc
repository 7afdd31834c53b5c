#include "kavix/cloud/connectors/azure/ops/list_service_sas_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

ListServiceSASOp::ListServiceSASOp(AzureConnectorInterface::ListServiceSASParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<AzureConnectorInterface::ListServiceSASResult>()) {}

ListServiceSASOp::~ListServiceSASOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ListServiceSASOp::StartImpl() {
  Trace("Generating SAS Url for: " + params_.canonicalized_resource_path);
  ListServiceSASRequest request;
  request.set_canonicalized_resource_path(params_.canonicalized_resource_path);
  request.set_signed_expiry(params_.signed_expiry);
  request.set_signed_ip(params_.signed_ip);
  request.set_signed_permission(params_.signed_permission);
  request.set_signed_protocol(params_.signed_protocol);
  request.set_signed_resource(params_.signed_resource);
  std::string body;
  CHECK(JsonUtil::ProtoToJsonString(request, &body));
  const std::string url = StringPrintf(
      "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Storage/storageAccounts/%s/"
      "ListServiceSas?api-version=2019-04-01",
      azure_context_->endpoint_url().c_str(), azure_context_->subscription_id().c_str(),
      resource_group_.c_str(), params_.storage_account_name.c_str());
  Trace("Generating SAS using url: " + url);
  VLOG(2) << "Sending generate SAS request for resource: " << params_.canonicalized_resource_path
          << " json: " << body;
  SendWithRetries(
      [this, url, body](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kPost);
        SetCommonHeaders(rpc);
        rpc->request()->set_url(url);
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        progress_reporter_("Got response for ListServiceSAS request for resource: " +
                           params_.canonicalized_resource_path);
        ListServiceSASResponse reply;
        // The reply holds the token: its body is never logged.
        if (IsCheckAndSetPermissionError(rpc, false) ||
            IsCheckAndSetParseResponseError(rpc, &reply, true)) {
          if (error_ == ErrorProto::kCloudInternalError) {
            LOG(ERROR) << "ListServiceSASResponse parse error." << error_detail_;
          }
          CleanupAndFinishOp();
          return;
        }
        // An empty token would only show up later as an opaque refusal.
        if (reply.service_sas_token().empty()) {
          SetError(ErrorProto::kCloudInternalError, "Did not find service SAS token in the reply.");
          TraceError(error_detail_);
          CleanupAndFinishOp();
          return;
        }
        result_->service_sas_token = reply.service_sas_token();
        CleanupAndFinishOp();
      });
}

}  // namespace velantra::kavix::cloud::azure
