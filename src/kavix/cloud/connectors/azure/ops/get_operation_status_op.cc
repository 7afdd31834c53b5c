#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"

#include <libxml/parser.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/misc/xml_library.h"

DEFINE_int32(kavix_azure_connector_operation_status_deadline_secs, 6 * 3600,
             "Longest time an Azure long-running request is followed; then its "
             "status poll ends with a time-out.");
DEFINE_int32(kavix_azure_connector_operation_status_min_poll_secs, 5,
             "Least pause between two status polls of an operation id.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

constexpr int kMaxAttempts = 10;
constexpr char kStatusXPath[] = "/*[local-name()='Operation']/*[local-name()='Status']";

int32_t RetryAfterSecs(const std::shared_ptr<CurlHttpRpc>& rpc) {
  std::string value;
  if (!rpc->response() || !rpc->response()->GetHeaderField("Retry-After", &value)) return -1;
  const int64_t secs = ParseRetryAfterSecs(value, WallTime::NowUsecs() / 1000000);
  return static_cast<int32_t>(std::min<int64_t>(secs, INT32_MAX));
}

}  // namespace

GetOperationStatusOp::GetOperationStatusOp(
    AzureConnectorInterface::GetOperationStatusParams params)
    : AzureConnectorBaseOp(std::move(params.op_context), std::move(params.connector_context),
                           std::move(params.progress_reporter), ""),
      location_(std::move(params.location)),
      try_after_secs_(params.try_after_secs),
      operation_id_(std::move(params.operation_id)),
      result_(std::move(params.result)) {}

GetOperationStatusOp::~GetOperationStatusOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  retrier_.reset();
}

int64_t GetOperationStatusOp::NowUsecs() const {
  return context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
}

void GetOperationStatusOp::StartImpl() {
  started_usecs_ = NowUsecs();
  if (!operation_id_.empty()) {
    CHECK_EQ(location_.size(), 0UL);
    CHECK_EQ(try_after_secs_, -1);
    CheckStatusUsingOperationId();
    return;
  }
  CHECK_GT(location_.size(), 0UL);
  CHECK_GT(try_after_secs_, 0);
  ScheduleCheckStatusUsingLocationUrl();
}

bool GetOperationStatusOp::NextDelaySecs(int32_t base_secs, int32_t* delay_secs) {
  // Azure's Retry-After is a floor: polling sooner only earns more 429s.
  *delay_secs = std::max(base_secs, retry_after_secs_);
  const int64_t deadline_msecs = ScaledWaitMsecs(
      static_cast<int64_t>(FLAGS_kavix_azure_connector_operation_status_deadline_secs) * 1000);
  const int64_t elapsed_msecs = (NowUsecs() - started_usecs_) / 1000;
  if (elapsed_msecs + ScaledWaitMsecs(int64_t{*delay_secs} * 1000) <= deadline_msecs) {
    return true;
  }
  SetError(ErrorProto::kTimeout,
           StringPrintf("Operation status still not final after %d seconds",
                        FLAGS_kavix_azure_connector_operation_status_deadline_secs));
  TraceError(error_detail_);
  return false;
}

void GetOperationStatusOp::ScheduleCheckStatusUsingLocationUrl() {
  int32_t delay_secs = 0;
  if (!NextDelaySecs(try_after_secs_, &delay_secs)) {
    Finish();
    return;
  }
  // The URL may carry a signature: only its path is reported.
  progress_reporter_(StringPrintf("Scheduling operation status check after %d seconds using "
                                  "location: %s",
                                  delay_secs, location_.substr(0, location_.find('?')).c_str()));
  std::function<void()> check = [this] { CheckStatusUsingLocationURL(); };
  muter_.Wrap(&check);
  runner_->Add(std::move(check), ScaledWaitMsecs(int64_t{delay_secs} * 1000));
}

void GetOperationStatusOp::Poll(
    std::function<void(const std::shared_ptr<CurlHttpRpc>&)> setup,
    void (GetOperationStatusOp::*reply)(const std::shared_ptr<CurlHttpRpc>&)) {
  ++polls_;
  retrier_ = std::make_shared<CurlRPCRetryHelper>(mem_tracer_, progress_reporter_, runner_,
                                                  kMaxAttempts);
  CurlRPCRetryHelper* retrier = retrier_.get();
  retrier_->SetCurlRpcSetupCb([this, retrier, setup = std::move(setup)] {
    auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(util::net::kGet);
    setup(rpc);
    retrier->SetCurlHttpRpc(std::move(rpc));
  });
  std::function<void(std::shared_ptr<CurlHttpRpc>)> done =
      [this, reply](std::shared_ptr<CurlHttpRpc> rpc) { (this->*reply)(rpc); };
  muter_.Wrap(&done);
  retrier_->Send(std::move(done),
                 FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void GetOperationStatusOp::CheckStatusUsingLocationURL() {
  Poll(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        SetCommonHeaders(rpc);
        rpc->request()->set_url(location_);
        VLOG(2) << "Requesting location url: " << location_.substr(0, location_.find('?'));
      },
      &GetOperationStatusOp::LocationReply);
}

void GetOperationStatusOp::LocationReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  MaybeRefreshOperationId(30, false);
  progress_reporter_("Got back the operation status");
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  retry_after_secs_ = RetryAfterSecs(rpc);
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (error_ == ErrorProto::kRetry) {
    error_ = ErrorProto::kNoError;
    ScheduleCheckStatusUsingLocationUrl();
    return;
  }
  if (IsCheckAndSetPermissionError(rpc, false)) {
    Finish();
    return;
  }
  const int status = rpc->response()->http_status();
  if (status == 200 || status == 204) {
    if (result_ && rpc->response()->body_zcbuf()) {
      result_->response_body = rpc->response()->body_zcbuf()->ToString();
    }
    Finish();
    return;
  }
  if (status == 202) {
    std::string location;
    if (rpc->response()->GetHeaderField(CurlHttpRpc::kHeaderNameLocation, &location) &&
        !location.empty()) {
      location_ = std::move(location);
      VLOG(2) << "URL Location to check status: " << location_.substr(0, location_.find('?'));
      ScheduleCheckStatusUsingLocationUrl();
      return;
    }
    SetError(ErrorProto::kCloudInternalError, "Unable to find Location in the response.");
  } else {
    SetError(ErrorProto::kCloudInternalError,
             StringPrintf("Request was not accepted, status: %d", status));
  }
  TraceError(error_detail_);
  Finish();
}

void GetOperationStatusOp::ScheduleCheckStatusUsingOperationId() {
  int32_t delay_secs = 0;
  // Without a pause of its own, this mode would poll back to back.
  if (!NextDelaySecs(std::max(try_after_secs_,
                              FLAGS_kavix_azure_connector_operation_status_min_poll_secs),
                     &delay_secs)) {
    Finish();
    return;
  }
  progress_reporter_(StringPrintf("Operation id: %s is in progress", operation_id_.c_str()));
  LOG(INFO) << "Next status check of operation id " << operation_id_ << " after " << delay_secs
            << " seconds";
  std::function<void()> check = [this] { CheckStatusUsingOperationId(); };
  muter_.Wrap(&check);
  runner_->Add(std::move(check), ScaledWaitMsecs(int64_t{delay_secs} * 1000));
}

void GetOperationStatusOp::CheckStatusUsingOperationId() {
  Poll(
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameContentType,
                                       CurlHttpRpc::kHeaderContentTypeXml);
        rpc->request()->SetHeaderField("x-ms-version", "2014-02-01");
        rpc->request()->set_url(StringPrintf("%s/%s/operations/%s",
                                             azure_context_->endpoint_url().c_str(),
                                             azure_context_->subscription_id().c_str(),
                                             operation_id_.c_str()));
      },
      &GetOperationStatusOp::OperationIdReply);
}

GetOperationStatusOp::XmlStatus GetOperationStatusOp::ReadClassicStatus(const std::string& body,
                                                                       std::string* status) {
  status->clear();
  ::velantra::util::misc::XmlLibraryReady();
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "noname.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return XmlStatus::kNotXml;
  xmlXPathObjectPtr match = GetMatchingXPathObject(doc, kStatusXPath);
  if (match == nullptr) {
    xmlFreeDoc(doc);
    return XmlStatus::kNoStatus;
  }
  // More than one Status element is no status Azure sends: left empty.
  if (match->nodesetval->nodeNr == 1) {
    xmlChar* text = xmlNodeGetContent(match->nodesetval->nodeTab[0]);
    if (text != nullptr) *status = reinterpret_cast<const char*>(text);
    xmlFree(text);
  }
  xmlXPathFreeObject(match);
  xmlFreeDoc(doc);
  return XmlStatus::kRead;
}

void GetOperationStatusOp::OperationIdReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  RefreshOperationId();
  progress_reporter_("Got back the operation status");
  retry_after_secs_ = RetryAfterSecs(rpc);
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (error_ == ErrorProto::kRetry) {
    error_ = ErrorProto::kNoError;
    ScheduleCheckStatusUsingOperationId();
    return;
  }
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc)) {
    Finish();
    return;
  }
  const std::string body = FetchResponseStr(rpc);
  VLOG(2) << "Response from Azure is: " << body;
  std::string status;
  switch (ReadClassicStatus(body, &status)) {
    case XmlStatus::kNotXml:
      SetError(ErrorProto::kRetry, "Create cloud service failed, return invalid xml.");
      TraceError(StringPrintf("%s response: %s", error_detail_.c_str(), body.c_str()));
      Finish();
      return;
    case XmlStatus::kNoStatus:
      SetError(ErrorProto::kRetry, "Get operation status failed. Unable to extract xPath.");
      TraceError(StringPrintf("%s response: %s", error_detail_.c_str(), body.c_str()));
      Finish();
      return;
    case XmlStatus::kRead:
      break;
  }
  if (status == "InProgress") {
    ScheduleCheckStatusUsingOperationId();
    return;
  }
  if (status == "Failed") {
    SetError(ErrorProto::kCloudInternalError, "Async operation failed.");
  } else if (status != "Succeeded") {
    SetError(ErrorProto::kCloudInternalError,
             "Unknown operation status: \"" + status.substr(0, 64) + "\"");
  }
  if (error_ != ErrorProto::kNoError) {
    TraceError(StringPrintf("%s response: %s", error_detail_.c_str(), body.c_str()));
  }
  Finish();
}

}  // namespace velantra::kavix::cloud::azure
