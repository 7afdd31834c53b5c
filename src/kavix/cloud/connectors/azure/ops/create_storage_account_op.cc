/*
 * Makes sure a storage account exists, creating it when a lookup finds none.
 * CheckIfStorageAccountExists sends a GET, and ExistsReply ends the op, waits for an account still
 * being set up, or calls CreateStorageAccount. The PUT may finish at once (200) or go on in the
 * background (202), in which case a GetOperationStatusOp follows it and StatusDone takes over its
 * outcome. error_ carries the result between these steps, so it is cleared when a missing account
 * turns out to be the normal case.
 */
#include "kavix/cloud/connectors/azure/ops/create_storage_account_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

// These tags override the built-in "provider" tag and are themselves overridden by tags in the
// op's params.
DEFINE_string(kavix_cloud_azure_storage_account_tags, "",
              "Comma separated list of custom tags to attach to Storage Account.Tag format "
              "should be tag_key1:tag_value1,tag_key2:tag_value2");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

// Applies to the lookup, which goes through the retry helper; the PUT is repeated by RetryLater
// instead.
constexpr int kMaxSends = 10;
// Used both between reads of an unsettled account and as the status op's interval; it also turns
// the deadline flag into a number of waits.
constexpr int kStatusPollSecs = 60;

// The account's provisioning state, "" when the reply names none.
std::string ProvisioningState(const std::string& body) {
  Json::Value root;
  // Unreadable JSON gives "" as well, which ExistsReply treats like a settled account.
  if (!JsonUtil::ConvertStringToJSON(body, &root) || !root.isObject()) return "";
  const Json::Value& props = root["properties"];
  if (!props.isObject() || !props["provisioningState"].isString()) return "";
  return props["provisioningState"].asString();
}

}  // namespace

CreateStorageAccountOp::CreateStorageAccountOp(
    AzureConnectorInterface::CreateStorageAccountParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                           params.resource_group_name),
      params_(std::move(params)),
      response_(std::make_shared<CreateStorageAccountResponse>()) {}

// Callbacks hold a bare `this`: mute them first, then wait for those already running, before the
// members are destroyed.
CreateStorageAccountOp::~CreateStorageAccountOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Adds the well-formed pairs to tags and reports the others without stopping. "env:prod,team"
// stores env=prod and reports "team"; "a:b:c" has three parts and is reported too, so a value
// cannot contain a colon. A repeated key keeps its last value.
void CreateStorageAccountOp::ParseTagsFlag(
    const std::string& value, std::map<std::string, std::string>* tags,
    const std::function<void(const std::string&)>& report) {
  for (const auto& item : Split(value, ",", true, true)) {
    const auto parts = Split(item, ":", true, true);
    if (parts.size() == 2) {
      (*tags)[parts[0]] = parts[1];
      continue;
    }
    report("Tag " + item +
           " is incorrect: flag kavix_cloud_azure_storage_account_tags must follow the format "
           "tag_key1:tag_value1,tag_key2:tag_value2 (key:value,key:value)");
  }
}

void CreateStorageAccountOp::Progress(const std::string& text) {
  Trace(text);
  progress_reporter_(text);
}

// The lookup and the PUT share this URL. The format adds the slash after the endpoint, so
// endpoint_url() should not end in one.
std::string CreateStorageAccountOp::AccountUrl() const {
  return StringPrintf(
      "%s/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Storage/storageAccounts/%s"
      "?api-version=%s",
      azure_context_->endpoint_url().c_str(), azure_context_->subscription_id().c_str(),
      resource_group_.c_str(), params_.storage_account_name.c_str(), GetAPIVersion().c_str());
}

void CreateStorageAccountOp::CheckIfStorageAccountExists() {
  std::function<void(std::string)> progress = [this](std::string text) {
    VLOG(1) << "progress: " << text;
    MaybeRefreshOperationId(30, false);
  };
  muter_.Wrap(&progress);
  // A new helper is made for each lookup, so a later poll starts with its full number of sends.
  retry_helper_ = std::make_shared<CurlRPCRetryHelper>(mem_tracer_, std::move(progress), runner_,
                                                       kMaxSends);
  // The setup callback is stored in the helper itself; capturing the shared_ptr there would make
  // the helper keep itself alive.
  CurlRPCRetryHelper* helper = retry_helper_.get();
  // Makes a new rpc and hands it to the helper, so a repeated send does not reuse the previous
  // one.
  std::function<void()> setup = [this, helper] {
    const std::string url = AccountUrl();
    auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
    helper->SetCurlHttpRpc(rpc);
    rpc->set_type(util::net::kGet);
    SetCommonHeaders(rpc);
    rpc->request()->set_url(url);
    VLOG(1) << "Fetching storage account info using url: " << url;
  };
  muter_.Wrap(&setup);
  retry_helper_->SetCurlRpcSetupCb(std::move(setup));
  std::function<void(std::shared_ptr<CurlHttpRpc>)> reply =
      [this](std::shared_ptr<CurlHttpRpc> rpc) { ExistsReply(rpc); };
  muter_.Wrap(&reply);
  retry_helper_->Send(std::move(reply),
                      FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void CreateStorageAccountOp::ExistsReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  error_ = base::Error::FromCurlHttpRpc(rpc);
  // A missing account is the reason to create one, not a failure, so the error is cleared before
  // going on.
  if (error_ == ErrorProto::kNonExistent) {
    SetError(ErrorProto::kNoError, "");
    CreateStorageAccount();
    return;
  }
  StorageAccountResponse::Value account;
  // The || order matters: the body is parsed only after the permission and empty-reply checks have
  // passed.
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &account)) {
    CleanupAndFinishOp();
    return;
  }
  // An account still being provisioned has no usable keys yet: the next
  // step (the key lookup) would fail on it.
  const std::string state = ProvisioningState(FetchResponseStr(rpc));
  // A failed account never becomes usable: waiting on it only delays the
  // failure.
  if (state == "Failed") {
    SetError(ErrorProto::kCloudInternalError,
             "Storage account " + params_.storage_account_name +
                 " exists in provisioning state Failed");
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  // An empty state falls through and counts as existing; any named state other than "Succeeded" or
  // "Failed" is waited on.
  if (!state.empty() && state != "Succeeded") {
    // With a deadline of 300 seconds this gives 300 / 60 = 5 waits, and the sixth unsettled reply
    // fails. A deadline under 60 divides to 0, which max raises to one wait.
    const int max_waits =
        std::max(1, FLAGS_kavix_azure_connector_operation_status_deadline_secs / kStatusPollSecs);
    // Counted in a member because each wait ends in a new lookup; a local count would start over.
    if (++provisioning_waits_ > max_waits) {
      SetError(ErrorProto::kTimeout,
               "Storage account " + params_.storage_account_name +
                   " is still in provisioning state " + state);
      TraceError(error_detail_);
      CleanupAndFinishOp();
      return;
    }
    VLOG(1) << "Storage account " << params_.storage_account_name << " is " << state
            << ", reading it again";
    // Repeats the whole lookup, so an account that has disappeared in the meantime is created.
    std::function<void()> again = [this] { CheckIfStorageAccountExists(); };
    muter_.Wrap(&again);
    runner_->Add(std::move(again), ScaledWaitMsecs(int64_t{kStatusPollSecs} * 1000));
    return;
  }
  // The parsed account is local to this method: response_ stays as constructed when the account
  // was already there.
  Progress("Storage account " + params_.storage_account_name + " already exists.");
  CleanupAndFinishOp();
}

void CreateStorageAccountOp::CreateStorageAccount() {
  Progress("Creating storage account " + params_.storage_account_name);
  auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
  rpc->set_type(util::net::kPut);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(AccountUrl());
  CreateStorageAccountRequest request;
  request.set_location(params_.location);
  // Written sorted below: the message's map has no fixed order.
  std::map<std::string, std::string> tags;
  // Later sources overwrite earlier ones: provider, then the flag, then params_. With env:dev in
  // the flag and env=prod in params_, env=prod is sent.
  tags["provider"] = AzureConnector::ProviderGuid();
  std::map<std::string, std::string> flag_tags;
  ParseTagsFlag(FLAGS_kavix_cloud_azure_storage_account_tags, &flag_tags,
                [this](const std::string& text) { Progress(text); });
  for (const auto& [k, v] : flag_tags) tags[k] = v;
  for (const auto& tag : params_.tags) {
    if (tag) tags[tag->first] = tag->second;
  }
  request.mutable_sku()->set_name(params_.sku_name);
  request.set_kind(params_.kind);
  request.mutable_properties()->set_supportshttpstrafficonly(params_.supports_https_traffic_only);
  std::string req_str;
  CHECK(JsonUtil::ProtoToJsonString(request, &req_str));
  // The tags go last, where the message puts its map field, keys sorted.
  Json::Value json_tags(Json::objectValue);
  for (const auto& [k, v] : tags) json_tags[k] = v;
  // The splice below cuts off the closing brace, so the text must end in one; anything else aborts
  // here before broken JSON is sent.
  CHECK(!req_str.empty() && req_str.back() == '}');
  req_str.pop_back();
  // {"kind":"x"} becomes {"kind":"x","tags":{...}}. For an empty object just "{" is left, of size
  // 1, and the comma is left out.
  req_str += std::string(req_str.size() > 1 ? "," : "") + "\"tags\":" +
             JsonUtil::ToCompactString(json_tags) + "}";
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(req_str));
  VLOG(2) << "Sending create storage account for: " << params_.storage_account_name;
  // Sent without the retry helper. The lambda holds rpc so that CreateReply can still read the
  // response.
  SendDirect(rpc, &muter_, runner_.get(), [this, rpc] { CreateReply(rpc); });
}

void CreateStorageAccountOp::CreateReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  error_ = base::Error::FromCurlHttpRpc(rpc);
  // error_ must be set from the rpc first, as RetryLater is not given the rpc. A retry runs
  // CreateStorageAccount again and so builds a new request.
  if (RetryLater([this] { CreateStorageAccount(); })) return;
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  const int status = HttpStatus(rpc);
  if (status == 200) {
    // Written for its side effect: an empty body sets error_ and skips the parse, and a failed
    // parse sets error_ as well.
    IsCheckAndSetEmptyResponseError(rpc) || IsCheckAndSetParseResponseError(rpc, response_.get());
    if (error_ == ErrorProto::kNoError) {
      Progress("Storage account " + params_.storage_account_name + " created.");
    }
    CleanupAndFinishOp();
    return;
  }
  // Accepted but not finished. Location is the only handle on the work still running, so a reply
  // without it is an error.
  if (status == 202) {
    const std::string location = ResponseHeader(rpc, "Location");
    if (location.empty()) {
      SetError(ErrorProto::kCloudInternalError, "Unable to find Location in the response.");
      TraceError(error_detail_);
      CleanupAndFinishOp();
      return;
    }
    // The query part is kept out of the log; the status op below gets the full Location.
    VLOG(2) << "URL Location to check status: " << UrlWithoutQuery(location);
    AzureConnectorInterface::GetOperationStatusParams sp;
    sp.op_context = context_;
    sp.connector_context = azure_context_;
    sp.progress_reporter = [](std::string text) { VLOG(1) << "progress: " << text; };
    sp.location = location;
    sp.try_after_secs = kStatusPollSecs;
    auto status_op = std::make_shared<GetOperationStatusOp>(std::move(sp));
    // The capture keeps the status op alive until StatusDone has read its outcome.
    std::function<void()> done = [this, status_op] { StatusDone(status_op); };
    muter_.Wrap(&done);
    runner_->Wrap(&done, false, true, false);
    status_op->Start(std::move(done), true, nullptr);
    return;
  }
  // Any status other than 200 or 202 ends up here, a 201 included.
  SetError(ErrorProto::kCloudInternalError,
           StringPrintf("Request was not accepted, status: %d", status));
  TraceError(error_detail_);
  CleanupAndFinishOp();
}

void CreateStorageAccountOp::StatusDone(const std::shared_ptr<GetOperationStatusOp>& status) {
  // Takes over the child's error and detail; on success this leaves error_ at kNoError.
  SetError(status->error(), status->error_detail());
  if (error_ == ErrorProto::kNoError) {
    // The 202 path parses no account body, so the name is the one field of response_ filled in
    // here.
    response_->set_name(params_.storage_account_name);
    Progress("Storage account " + params_.storage_account_name + " created.");
  }
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
