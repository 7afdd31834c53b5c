/*
 * Decides from one resource group lookup whether a cluster may use the given name. StartImpl sends
 * the request and Reply judges the answer, after RetryLater has had the chance to run StartImpl
 * again. A missing group is success when the caller wants to create it and failure when it wants
 * to use it; a found group is the reverse. Unless a retry is scheduled, each path ends in
 * FinishOnRunner with the verdict in the error.
 */
#include "kavix/cloud/connectors/azure/ops/check_cloud_service_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

CheckCloudServiceOp::CheckCloudServiceOp(Params params)
    : NetworkOpBase(std::move(params.context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      use_existing_resource_group_(params.use_existing_resource_group) {}

CheckCloudServiceOp::~CheckCloudServiceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string CheckCloudServiceOp::ResourceGroupUrl(const std::string& endpoint,
                                                  const std::string& subscription,
                                                  const std::string& name) {
  // Nothing separates the endpoint from "subscriptions", so the endpoint must end in a slash.
  return StringPrintf("%ssubscriptions/%s/resourcegroups/%s?api-version=2015-01-01",
                      endpoint.c_str(), subscription.c_str(), name.c_str());
}

void CheckCloudServiceOp::StartImpl() {
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()")) {
    FinishOnRunner();
    return;
  }
  OutgoingRequest outgoing;
  outgoing.url = ResourceGroupUrl(Endpoint(), Subscription(), resource_group_);
  SendDirect(outgoing, [this](const RpcPtr& rpc) { Reply(rpc); });
}

void CheckCloudServiceOp::Reply(const RpcPtr& rpc) {
  // Must come before the test of error_, which relies on the state this call leaves. When it
  // answers true the operation goes on, so finishing here would end it too early.
  if (RetryLater(rpc, [this] { StartImpl(); })) return;
  if (error_ == ErrorProto::kNonExistent) {
    if (use_existing_resource_group_) {
      error_detail_ = "The given resource group does not exist.Provide a valid resource group name";
      TraceError(error_detail_);
    } else {
      SetError(ErrorProto::kNoError, "");
    }
    FinishOnRunner();
    return;
  }
  ResourceGroupDetails details;
  if (IsCheckAndSetErrors(rpc, &details)) {
    FinishOnRunner();
    return;
  }
  // A reply without an id counts as no conflict.
  if (details.has_id() && !use_existing_resource_group_) {
    SetError(ErrorProto::kAlreadyExists,
             "Cloud cluster has a conflict with existing azure cloud service. Try a different "
             "name for the cloud cluster.");
    TraceError(error_detail_);
  } else {
    SetError(ErrorProto::kNoError, "");
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
