/*
 * Runs the common life of an Azure operation, from construction through reply checks and retry
 * decisions to its finish. The reply checks return true on failure and leave the outcome in error_
 * and error_detail_; ShouldRetryOp then reads error_ to allow another run, and CleanupAndFinishOp
 * reads it to choose whether cleanup comes before Finish. Progress lines pass through a wrapper
 * that also gives the operation id a chance to be renewed. Callbacks that capture the operation go
 * through muter_, which has to be muted before the base destructor runs. Static helpers handle
 * XPath queries, account names and nested Azure error JSON.
 */
#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"

#include <cctype>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_log_masking.h"

DEFINE_int32(kavix_azure_connector_op_refresh_interval_secs, 30,
             "Interval of the periodic operation-id refresh of Azure operations.");
DEFINE_int32(kavix_azure_connector_operation_status_retry_interval_secs, 30,
             "Refresh op id interval in secs.");
DEFINE_int64(kavix_azure_connector_min_curl_delay_ms, 60000,
             "Step of the delay before an Azure request is sent again.");
DEFINE_int64(kavix_azure_connector_max_curl_delay_ms, 240000,
             "Largest delay before an Azure request is sent again.");
DEFINE_int64(kavix_azure_connector_max_retry_after_secs, 600,
             "Longest wait before a resend that a Retry-After header may ask for.");
DEFINE_int64(kavix_azure_connector_request_retry_deadline_secs, 3600,
             "Longest time one Azure request is sent again (resends and operation "
             "retries); then it fails with its last status.");
DEFINE_int32(kavix_azure_connector_max_azure_requests_limit, 50,
             "Most Azure requests in flight in the process.");
DEFINE_int32(kavix_azure_ops_max_retries, 7, "Most retries of one Azure operation.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

constexpr size_t kMaxStorageAccountNameLength = 24;

// Compact JSON of a value with the line feed the writer ends it with.
std::string CompactWithNewline(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

// The search resumes after the inserted text, so the loop ends even if the replacement contains
// the searched string. That string must not be empty: it would match at every position and the
// loop would not end.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text->find(from, pos)) != std::string::npos) {
    text->replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Backslash-quote to quote; backslash-n and backslash-r sequences dropped.
void Unescape(std::string* text) {
  // Takes off one level of quote escaping: three backslashes and a quote become two backslashes
  // and a quote.
  ReplaceAll(text, "\\\"", "\"");
  ReplaceAll(text, "\\n", "");
  ReplaceAll(text, "\\r", "");
}

// Accepts null and returns null for a wrong type or absent name, so lookups can be nested without
// checks in between. The type test comes first because isMember must not be called on, say, a
// string or an array. The result points into the given value and lives only as long as it does.
const Json::Value* Member(const Json::Value* v, const char* name) {
  if (v == nullptr || !v->isObject() || !v->isMember(name)) return nullptr;
  return &(*v)[name];
}

const Json::Value* First(const Json::Value* v) {
  if (v == nullptr || !v->isArray() || v->empty()) return nullptr;
  return &(*v)[0];
}

// The parser's message is dropped, since callers only ask whether the text is JSON.
bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

}  // namespace

AzureConnectorBaseOp::AzureConnectorBaseOp(
    std::shared_ptr<const misc::BaseOp::Context> op_context,
    std::shared_ptr<ConnectorContext> connector_context,
    std::function<void(std::string)> progress_reporter, std::string resource_group)
    : BaseOp(op_context, true), resource_group_(std::move(resource_group)) {
  CHECK(context_);
  CHECK(!context_->mem_tracer_component.empty());
  CHECK(runner_);
  const auto concurrency = runner_->MaxConcurrency();
  // Members such as error_ and retries_ are changed without a lock, so the operation depends on
  // runner callbacks not overlapping.
  CHECK(concurrency.first == 1);
  CHECK(progress_reporter);
  // Renewal rides on progress: each reported line is followed by a call that may refresh the
  // operation id.
  progress_reporter_ = [this, reporter = std::move(progress_reporter)](std::string line) {
    reporter(std::move(line));
    MaybeRefreshOperationId(30, false);
  };
  muter_.Wrap(&progress_reporter_);
  // Goes through the reporter, so an operation that is merely waiting still reports and gets its
  // chance of renewal.
  std::function<void()> tick = [this] { progress_reporter_("Periodic refresh of op id"); };
  muter_.Wrap(&tick);
  // Without a clock getter in the context no periodic refresh is started, and renewal depends on
  // the operation's own progress lines.
  if (context_->now_usecs_getter) {
    AutoRefreshOperationId(FLAGS_kavix_azure_connector_op_refresh_interval_secs,
                           std::move(tick), nullptr, 0);
  }
  // Yields null for another kind of context. Construction still succeeds, and the CHECK in
  // SetCommonHeaders stops the first request instead.
  azure_context_ = std::dynamic_pointer_cast<AzureConnectorContext>(connector_context);
}

// Derived members are already gone at this point, so a callback arriving now would touch destroyed
// state; derived destructors must mute first or the process aborts.
AzureConnectorBaseOp::~AzureConnectorBaseOp() { CHECK(muter_.CallbacksMuted()); }

void AzureConnectorBaseOp::TraceError(const std::string& text) {
  LOG(ERROR) << util::net::MaskSecretsForLog(text);
  if (mem_tracer_) mem_tracer_->Print(0, util::net::MaskSecretsForLog(text));
}

void AzureConnectorBaseOp::SetCommonHeaders(const std::shared_ptr<CurlHttpRpc>& rpc) {
  // Every operation runs with the Azure connector context: the header needs
  // its token.
  CHECK(azure_context_) << "Azure request without an Azure connector context";
  rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameAuthorization,
                                 "Bearer " + azure_context_->access_token());
  rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameContentType,
                                 CurlHttpRpc::kHeaderContenTypeJson);
}

bool AzureConnectorBaseOp::IsCheckAndSetEmptyResponseError(
    const std::shared_ptr<CurlHttpRpc>& rpc) {
  const auto& response = rpc->response();
  // A missing response, a missing body and a zero-length body all count as empty. The HTTP status
  // is not looked at, so a 204 reply fails this check too.
  if (response && response->body_zcbuf() && response->body_zcbuf()->size() > 0) return false;
  SetError(ErrorProto::kInvalidRequest, "Got no response for a request sent to Azure.");
  TraceError(error_detail_);
  return true;
}

bool AzureConnectorBaseOp::IsCheckAndSetParseResponseError(
    const std::shared_ptr<CurlHttpRpc>& rpc, google::protobuf::Message* message,
    bool sensitive) {
  const std::string body = FetchResponseStr(rpc);
  if (!JsonUtil::JsonStringToProto(body, message, true)) {
    // The detail names the expected message type, for example "Unable to parse StatusResponse
    // response."; the body goes only to the trace line below.
    SetError(ErrorProto::kCloudInternalError,
             StringPrintf("Unable to parse %s response.", message->GetDescriptor()->name().c_str()));
    TraceError(error_detail_ + ", response: " + (sensitive ? "<not shown>" : body));
    return true;
  }
  if (!sensitive) VLOG(1) << "Response: " << util::net::MaskSecretsForLog(body);
  return false;
}

bool AzureConnectorBaseOp::IsCheckAndSetPermissionError(const std::shared_ptr<CurlHttpRpc>& rpc,
                                                        bool clean_error_message) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  // Written on success too, so this call wipes an earlier error type, while error_detail_ keeps
  // its old text.
  error_ = type;
  if (type == ErrorProto::kNoError) return false;
  const int http_status = rpc->response() ? rpc->response()->http_status() : -1;
  LOG(ERROR) << "Curl response status code: " << http_status << " Error: " << type;
  // First of three choices, where a later one overwrites an earlier one: this text by error type,
  // then the reply body if there is one, then curl's own message if no reply was parsed. A 409
  // with body X ends as "Unable to complete the task. RPC status: 409,  Azure response: X".
  std::string detail = type == ErrorProto::kPermissionDenied
                           ? std::string("Invalid credentials provided.")
                           : StringPrintf("Unable to complete the task, rpc status: %d", http_status);
  if (rpc->response() && rpc->response()->body_zcbuf()) {
    std::string text = FetchResponseStr(rpc);
    if (clean_error_message) text = CleanAzureErrorMessage(text);
    detail = StringPrintf("Unable to complete the task. RPC status: %d,  Azure response: %s",
                          http_status, text.c_str());
  }
  // No reply at all: the HTTP status is no status, curl's text says what
  // happened.
  if (rpc->status() != util::net::kResponseParsed && rpc->response() &&
      !rpc->response()->status_message().empty()) {
    detail = "Unable to complete the task, no reply from Azure: " +
             util::net::MaskSecretsForLog(rpc->response()->status_message());
  }
  error_detail_ = std::move(detail);
  TraceError(error_detail_);
  return true;
}

bool AzureConnectorBaseOp::IsCheckAndSetErrors(const std::shared_ptr<CurlHttpRpc>& rpc,
                                               google::protobuf::Message* message,
                                               bool sensitive) {
  // The order matters: a failed call's body is not the expected message, and an empty body should
  // get its own error rather than a parse error. The first check that fails sets the error and the
  // others do not run.
  return IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
         IsCheckAndSetParseResponseError(rpc, message, sensitive);
}

bool AzureConnectorBaseOp::ShouldRetryOp() {
  if (!IsRetryableCurlError(error_)) return false;
  ++retries_;
  // Counted before the comparison: with a limit of 7, the seventh retryable failure may still run
  // again and the eighth may not.
  if (retries_ > FLAGS_kavix_azure_ops_max_retries) return false;
  const int64_t now_usecs =
      context_ && context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
  // The clock starts at the first retryable failure, not at the start of the operation, so time
  // spent in the first run does not count.
  if (first_retry_usecs_ < 0) first_retry_usecs_ = now_usecs;
  const int64_t deadline_msecs =
      ScaledWaitMsecs(FLAGS_kavix_azure_connector_request_retry_deadline_secs * 1000);
  if ((now_usecs - first_retry_usecs_) / 1000 > deadline_msecs) {
    LOG(ERROR) << "No more retries: the operation has been retried for longer than "
               << FLAGS_kavix_azure_connector_request_retry_deadline_secs << " seconds";
    return false;
  }
  // Only an allowed retry clears the error. On the false paths it stays, so the caller can finish
  // with the last failure.
  SetError(ErrorProto::kNoError, "");
  return true;
}

void AzureConnectorBaseOp::CleanupAndFinishOp() {
  // The flag is set before the helper runs, so the helper's own call back into this method falls
  // through to Finish. An error raised during cleanup therefore does not start cleanup again.
  if (error_ != ErrorProto::kNoError && !cleanup_started_) {
    cleanup_started_ = true;
    CleanupAndFinishOpHelper();
    return;
  }
  // Finish runs at once only on a runner thread or when there is no runner; other threads hand it
  // to the runner, muted in case the operation is stopped first.
  if (!runner_ || runner_->IsWorkerThread(thread::ThreadId::Self())) {
    Finish();
    return;
  }
  std::function<void()> finish = [this] { Finish(); };
  muter_.Wrap(&finish);
  runner_->ExecuteOrAdd(std::move(finish));
}

// By default there is nothing to undo. An override has to end with CleanupAndFinishOp as well, or
// the operation never finishes.
void AzureConnectorBaseOp::CleanupAndFinishOpHelper() {
  cleanup_started_ = true;
  CleanupAndFinishOp();
}

xmlXPathObjectPtr AzureConnectorBaseOp::GetMatchingXPathObject(xmlDocPtr doc,
                                                               const std::string& expression) {
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (ctx == nullptr) {
    LOG(ERROR) << "Error in xmlXPathNewContext.";
    return nullptr;
  }
  xmlXPathObjectPtr result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), ctx);
  // The result does not belong to the context, so the context can go on every path. The nodes in
  // the result still point into doc, which must outlive it.
  xmlXPathFreeContext(ctx);
  if (result == nullptr) {
    LOG(ERROR) << "Error in xmlXPathEvalExpression.";
    return nullptr;
  }
  // An expression that yields a number or string, such as count(), has no node set and is treated
  // as no match. The object is freed here because the caller gets only null.
  if (result->nodesetval == nullptr || result->nodesetval->nodeNr == 0) {
    LOG(ERROR) << "No matching elements found.";
    xmlXPathFreeObject(result);
    return nullptr;
  }
  return result;
}

std::string AzureConnectorBaseOp::GenerateAcceptableAccountName(const std::string& a,
                                                                const std::string& b) {
  std::string out;
  // Unsigned, because isalnum and tolower are undefined for negative char values. "My-Disk" and
  // "Store_01" give "mydiskstore01". The first string fills the name first, so 24 or more usable
  // characters in it leave no room for the second, and input without letters or digits gives an
  // empty name.
  for (unsigned char c : a + b) {
    if (std::isalnum(c) && out.size() < kMaxStorageAccountNameLength) {
      out.push_back(static_cast<char>(std::tolower(c)));
    }
  }
  return out;
}

std::string AzureConnectorBaseOp::CleanAzureErrorMessage(const std::string& text) {
  Json::Value root;
  if (ParseJson(text, &root)) {
    // The message found here is itself a string holding JSON, which is why it is unescaped and
    // parsed a second time below.
    const Json::Value* message =
        Member(First(Member(Member(Member(&root, "properties"), "error"), "details")), "message");
    if (message != nullptr && !message->isNull()) {
      std::string inner_text = CompactWithNewline(*message);
      Unescape(&inner_text);
      if (inner_text.size() >= 2) {
        // Drops the opening quote and the writer's final line feed; the closing quote stays. For a
        // message of {} the text goes from "{}" plus line feed to {}" and still parses, because
        // the reader's default settings accept text after the value. The size check keeps the
        // unsigned subtraction from wrapping.
        inner_text = inner_text.substr(1, inner_text.size() - 2);
        Json::Value inner;
        if (ParseJson(inner_text, &inner)) {
          const Json::Value* detail = First(Member(Member(&inner, "error"), "details"));
          const Json::Value* code = Member(detail, "code");
          const Json::Value* msg = Member(detail, "message");
          if (code != nullptr && msg != nullptr && !code->isNull() && !msg->isNull()) {
            // The values are written as JSON, so strings keep their quotes, and the line feed
            // after each comes from CompactWithNewline.
            return "Error Code: " + CompactWithNewline(*code) + "Error Message: " +
                   CompactWithNewline(*msg);
          }
        }
      }
    }
  }
  // Every lookup or parse that fails above ends here, so text that is not JSON is returned too,
  // only unescaped.
  VLOG(2) << "Couldn't parse azure response: " << text;
  std::string out = text;
  Unescape(&out);
  return out;
}

}  // namespace velantra::kavix::cloud::azure
