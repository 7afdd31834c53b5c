#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/net/curl/curl_log_masking.h"

DEFINE_int64(gcp_connector_retry_interval_msecs, 5000,
             "The time after which retry is performed when waiting for GCP operations.");
DEFINE_int32(gcp_ops_max_retries, 7,
             "Maximum number of times to retry ops in case of retryable errors");
DEFINE_int64(gcp_connector_min_retry_interval_msecs, 2000,
             "Minimum retry interval while polling the GCP API.");
DEFINE_int64(gcp_connector_max_retry_interval_msecs, 30000,
             "Maximum retry interval while polling the GCP API.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

constexpr int32_t kOpIdRefreshSecs = 30;

bool ParseObject(const std::string& body, Json::Value* out) {
  if (body.empty()) return false;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(body.data(), body.data() + body.size(), out, &errors) && out->isObject();
}

// The array `name` inside the object member "error"; null when absent.
const Json::Value* ErrorArray(const Json::Value& root, const char* name) {
  const Json::Value& error = root["error"];
  if (!error.isObject() || !error.isMember(name) || !error[name].isArray()) return nullptr;
  return &error[name];
}

bool StringMemberIs(const Json::Value& v, const char* name, const std::string& expected) {
  return v.isObject() && v.isMember(name) && v[name].isString() && v[name].asString() == expected;
}

}  // namespace

const std::unordered_set<std::string> GcpConnectorBaseOp::usage_limit_reason_codes = {
    "userRateLimitExceeded", "rateLimitExceeded", "sharingRateLimitExceeded"};

GcpConnectorBaseOp::GcpConnectorBaseOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                                       std::shared_ptr<ConnectorContext> connector_context,
                                       std::function<void(std::string)> progress_reporter)
    : BaseOp(std::move(op_context), true) {
  CHECK(context_);
  CHECK(!context_->mem_tracer_component.empty());
  CHECK(runner_);
  const auto concurrency = runner_->MaxConcurrency();
  CHECK(concurrency.first == 1);
  CHECK(progress_reporter);
  progress_reporter_ = [this, reporter = std::move(progress_reporter)](std::string text) {
    reporter(std::move(text));
    MaybeRefreshOperationId(kOpIdRefreshSecs, false);
  };
  muter_.Wrap(&progress_reporter_);
  connector_context_ = std::dynamic_pointer_cast<GcpConnectorContext>(connector_context);
}

GcpConnectorBaseOp::~GcpConnectorBaseOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GcpConnectorBaseOp::AutoRefresh(std::string label) {
  if (!context_->op_id_func || !context_->now_usecs_getter) {
    progress_reporter_(
        "Auto refresh won't work as operation_id_fun or approx_walltime_usecs_func or both are "
        "missing.");
    return;
  }
  auto_refresh_label_ = std::move(label);
  std::function<void()> step = [this] {
    const int64_t elapsed_secs = (context_->now_usecs_getter() - start_usecs_) / 1000000;
    progress_reporter_(StringPrintf("Waiting for %s. Elapsed time: %ld secs, Newopid: %ld",
                                    auto_refresh_label_.c_str(), elapsed_secs, op_id()));
  };
  muter_.Wrap(&step);
  AutoRefreshOperationId(kOpIdRefreshSecs, std::move(step), nullptr, 0);
}

std::shared_ptr<CurlHttpRpc> GcpConnectorBaseOp::CreateRpc() {
  if (!connector_context_) {
    SetError(ErrorProto::kInvalidRequest, "The operation has no GCP connector context.");
    return nullptr;
  }
  if (!connector_context_->http_client()) {
    SetError(ErrorProto::kInvalidRequest, connector_context_->http_client_error());
    return nullptr;
  }
  return connector_context_->http_client()->CreateCurlHttpRpc(nullptr);
}

void GcpConnectorBaseOp::SetCommonHeaders(const std::shared_ptr<CurlHttpRpc>& rpc) const {
  const std::string token = connector_context_ ? connector_context_->access_token() : "";
  rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameAuthorization, "Bearer " + token);
  rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameContentType,
                                 CurlHttpRpc::kHeaderContenTypeJson);
}

std::string GcpConnectorBaseOp::GetURLPrefix(const std::string& project_id) const {
  std::string project = project_id;
  if (project.empty() && connector_context_ && connector_context_->credentials()) {
    project = connector_context_->credentials()->project_id();
  }
  return "https://" + FLAGS_kavix_cloud_gcp_compute_host + "/compute/v1/projects/" + project;
}

bool GcpConnectorBaseOp::IsCheckAndSetParseResponseError(const std::shared_ptr<CurlHttpRpc>& rpc,
                                                         google::protobuf::Message* message) {
  const std::string body = FetchResponseStr(rpc);
  // The reader leaves the caller's message as it was when the body fails.
  const base::Error error = ReadRestReply(body, message);
  if (error.type() != ErrorProto::kNoError) {
    SetError(error.type(), error.error_detail());
    TraceError(error_detail_ + ", response: " + body);
    return true;
  }
  VLOG(2) << "Response: " << util::net::MaskSecretsForLog(MaskDiskKeys(body));
  return false;
}

bool GcpConnectorBaseOp::IsTokenExpiryError(const std::string& body) {
  Json::Value root;
  if (!ParseObject(body, &root)) return false;
  const Json::Value* details = ErrorArray(root, "details");
  if (details == nullptr) return false;
  for (const auto& entry : *details) {
    if (StringMemberIs(entry, "reason", "ACCESS_TOKEN_EXPIRED")) return true;
  }
  return false;
}

bool GcpConnectorBaseOp::IsUsageLimitError(const std::string& body) {
  Json::Value root;
  if (!ParseObject(body, &root)) return false;
  const Json::Value* errors = ErrorArray(root, "errors");
  if (errors == nullptr || errors->empty()) return false;
  const Json::Value& first = (*errors)[0];
  if (!StringMemberIs(first, "domain", "usageLimits")) return false;
  if (!first.isMember("reason") || !first["reason"].isString()) return false;
  return usage_limit_reason_codes.count(first["reason"].asString()) > 0;
}

bool GcpConnectorBaseOp::IsTokenExpiryError(const std::shared_ptr<CurlHttpRpc>& rpc) const {
  return rpc && IsTokenExpiryError(FetchResponseStr(rpc));
}

bool GcpConnectorBaseOp::IsUsageLimitError(const std::shared_ptr<CurlHttpRpc>& rpc) const {
  return rpc && IsUsageLimitError(FetchResponseStr(rpc));
}

bool GcpConnectorBaseOp::ShouldRetryOp(const std::shared_ptr<CurlHttpRpc>& rpc,
                                       bool retry_all_errors) {
  const bool expired = IsTokenExpiryError(rpc);
  const bool retryable = error_ == ErrorProto::kRetry || error_ == ErrorProto::kTimeout;
  if (!retryable && !IsUsageLimitError(rpc) && !expired && !retry_all_errors) return false;
  ++num_retries_;
  if (num_retries_ > FLAGS_gcp_ops_max_retries) return false;
  if (expired) {
    if (refresh_in_progress_) {
      LOG(INFO) << "Ongoing refresh for current connector context, skipping.";
    } else if (connector_context_) {
      refresh_in_progress_ = true;
      std::function<void()> done = [this] { RefreshDone(); };
      muter_.Wrap(&done);
      // The login may end after this operation and its runner are gone: the
      // waiter keeps the runner.
      auto waiter = [runner = runner_, done = std::move(done)] { runner->Add(done); };
      if (connector_context_->JoinRefresh(std::move(waiter))) {
        LOG(INFO) << "GCP authentication token expired, initiating refresh.";
        auto login = std::make_shared<LoginOp>(context_, connector_context_);
        // The context's refresh ends when the login's completion goes,
        // also when the login is refused at start and never completes.
        std::shared_ptr<void> end_refresh(
            nullptr, [ctx = connector_context_](void*) { ctx->EndRefresh(); });
        login->Start([end_refresh]() mutable { end_refresh.reset(); },
                     true, login);
      } else {
        LOG(INFO) << "Ongoing refresh for current connector context, skipping.";
      }
    }
  }
  SetError(ErrorProto::kNoError, "");
  return true;
}

void GcpConnectorBaseOp::RefreshDone() {
  refresh_in_progress_ = false;
  LOG(INFO) << "GCP session refreshed";
  if (retry_after_refresh_) {
    auto step = std::move(retry_after_refresh_);
    retry_after_refresh_ = nullptr;
    step();
  }
}

void GcpConnectorBaseOp::ScheduleRetry(std::function<void()> step) {
  std::function<void()> fire = [this, step = std::move(step)]() mutable {
    if (refresh_in_progress_) {
      // The login this operation joined has not ended: the retry follows it.
      retry_after_refresh_ = std::move(step);
      return;
    }
    step();
  };
  muter_.Wrap(&fire);
  MaybeRefreshOperationId(kOpIdRefreshSecs, false);
  runner_->Add(std::move(fire), ScaledWaitMsecs(GetRetryDelayMsecs(num_retries_)));
}

int64_t GcpConnectorBaseOp::GetRetryDelayMsecs(int32_t attempt) {
  const int64_t min_msecs = FLAGS_gcp_connector_min_retry_interval_msecs;
  const int64_t max_msecs = FLAGS_gcp_connector_max_retry_interval_msecs;
  // Doubling past the maximum stops early, so a large attempt cannot
  // overflow.
  int64_t delay = std::max<int64_t>(min_msecs, 0);
  for (int32_t i = 0; i < attempt && delay < max_msecs; ++i) delay *= 2;
  if (attempt < 0) delay = min_msecs;
  return std::max(std::min(delay, max_msecs), FLAGS_gcp_connector_retry_interval_msecs);
}

void GcpConnectorBaseOp::SendOnRunner(
    const std::shared_ptr<CurlHttpRpc>& rpc,
    std::function<void(const std::shared_ptr<CurlHttpRpc>&)> replied, int32_t timeout_msecs) {
  std::function<void()> done = [rpc, replied = std::move(replied)] { replied(rpc); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, false, false);
  rpc->request()->Send(std::move(done), timeout_msecs);
}

bool GcpConnectorBaseOp::PostJson(
    const std::string& url, const std::string& body,
    std::function<void(const std::shared_ptr<CurlHttpRpc>&)> replied) {
  auto rpc = CreateRpc();
  if (!rpc) return false;
  rpc->set_type(util::net::kPost);
  SetCommonHeaders(rpc);
  VLOG(1) << "URL: " << url;
  VLOG(1) << "BODY: " << body;
  rpc->request()->set_url(url);
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  SendOnRunner(rpc, std::move(replied),
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
  return true;
}

void GcpConnectorBaseOp::StartChild(const std::shared_ptr<misc::BaseOp>& child,
                                    std::function<void()> done) {
  std::function<void()> step = [child, done = std::move(done)] { done(); };
  muter_.Wrap(&step);
  runner_->Wrap(&step, false, false, false);
  child->Start(std::move(step), true, nullptr);
}

void GcpConnectorBaseOp::RunAfter(std::function<void()> step, int64_t msecs) {
  muter_.Wrap(&step);
  MaybeRefreshOperationId(kOpIdRefreshSecs, false);
  runner_->Add(std::move(step), ScaledWaitMsecs(msecs));
}

int64_t GcpConnectorBaseOp::NowUsecs() const {
  return context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
}

int64_t GcpConnectorBaseOp::DeadlineUsecs(int32_t secs) const {
  return NowUsecs() + int64_t{ScaledWaitMsecs(int64_t{secs} * 1000)} * 1000;
}

void GcpConnectorBaseOp::FinishOnRunner() {
  if (!runner_ || runner_->IsWorkerThread(thread::ThreadId::Self())) {
    Finish();
    return;
  }
  std::function<void()> finish = [this] { Finish(); };
  muter_.Wrap(&finish);
  runner_->ExecuteOrAdd(std::move(finish));
}

void GcpConnectorBaseOp::TraceError(const std::string& text) {
  const std::string masked = util::net::MaskSecretsForLog(MaskDiskKeys(text));
  LOG(ERROR) << masked;
  if (mem_tracer_) mem_tracer_->Print(0, masked);
}

std::string GcpConnectorBaseOp::GetInstanceNamePrefix(const std::string& cluster_name) {
  return cluster_name + "-vm-";
}

std::string GcpConnectorBaseOp::GetInstanceName(const std::string& cluster_name, int32_t index) {
  return GetInstanceNamePrefix(cluster_name) + std::to_string(index);
}

std::string GcpConnectorBaseOp::GetDiskName(const std::string& vm_name, int32_t index,
                                            bool is_ssd) {
  return vm_name + (is_ssd ? "-ssd-" : "-hdd-") + std::to_string(index);
}

std::string GcpConnectorBaseOp::GetBaseName(const std::string& name,
                                            const std::string& delimiters) {
  if (name.empty()) return "";
  const auto parts = Split(name, delimiters, true, true);
  return parts.empty() ? "" : parts.back();
}

}  // namespace velantra::kavix::cloud::gcp
