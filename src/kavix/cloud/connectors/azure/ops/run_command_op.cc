#include "kavix/cloud/connectors/azure/ops/run_command_op.h"

#include <algorithm>
#include <cctype>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

DEFINE_int32(kavix_azure_run_command_op_max_retries, 10,
             "Max number of retries to execute the Run Command Op.");
DEFINE_int32(kavix_azure_run_command_op_busy_wait_deadline_secs, 3600,
             "How long a run command waits in all for another run command on the same VM to "
             "end before it fails.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr int64_t kBusyWaitMsecs = 30000;
constexpr char kBusyMessage[] =
    "Run command extension execution is in progress. Please wait for completion before "
    "invoking a run command.";
constexpr char kStdErrCode[] = "ComponentStatus/StdErr/succeeded";
constexpr char kStdOutCode[] = "ComponentStatus/StdOut/succeeded";

bool ContainsNoCase(const std::string& text, const std::string& word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// The status entries of a final status text: a JSON list, or an object
// holding one under "value"; anything else has none.
Json::Value Entries(const std::string& output) {
  Json::Value json;
  if (!JsonUtil::ConvertStringToJSON(output, &json)) return Json::Value(Json::arrayValue);
  if (json.isObject() && json["value"].isArray()) return json["value"];
  if (json.isArray()) return json;
  return Json::Value(Json::arrayValue);
}

std::string MessageOf(const Json::Value& entry) {
  if (!entry.isObject() || !entry["message"].isString()) return "";
  return entry["message"].asString();
}

}  // namespace

std::string RunCommandOp::MarkerLine() {
  return std::string("echo \"") + kSuccessMarker + " rc=$?\"";
}

RunCommandOp::Verdict RunCommandOp::JudgeOutput(const std::string& output,
                                                const std::string& command_id,
                                                std::string* message) {
  const Json::Value entries = Entries(output);
  std::string stdout_text;
  std::string stderr_text;
  std::string first_message;
  std::string stderr_message;
  bool has_stderr_entry = false;
  for (Json::ArrayIndex i = 0; i < entries.size(); ++i) {
    const Json::Value& e = entries[i];
    const std::string code = e.isObject() && e["code"].isString() ? e["code"].asString() : "";
    const std::string text = MessageOf(e);
    if (i == 0) first_message = text;
    if (code == kStdErrCode && !has_stderr_entry) {
      has_stderr_entry = true;
      stderr_message = text;
      stderr_text += text;
    } else if (code == kStdOutCode) {
      stdout_text += text;
    } else {
      // One message holding both streams: "...[stdout]\n...\n[stderr]\n...".
      const size_t err = text.rfind("[stderr]");
      stdout_text += text.substr(0, err);
      if (err != std::string::npos) stderr_text += text.substr(err + 8);
    }
  }
  if (entries.empty()) {
    // Not a status list: judge the text as it is.
    stdout_text = output;
    stderr_text = output;
  }
  *message = command_id == "RunShellScript" ? first_message : stderr_message;
  if (stdout_text.find(std::string(kSuccessMarker) + " rc=0") != std::string::npos) {
    return Verdict::kSucceeded;
  }
  return ContainsNoCase(stderr_text, "error") ? Verdict::kRetryable : Verdict::kFailed;
}

RunCommandOp::RunCommandOp(AzureConnectorInterface::RunCommandParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      vm_name_(std::move(params.vm_name)),
      run_command_request_(std::move(params.run_command_request)),
      result_(std::make_shared<std::string>()) {}

RunCommandOp::~RunCommandOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void RunCommandOp::StartImpl() {
  progress_reporter_("Running command in VM: " + vm_name_);
  if (SanityCheckFailed(run_command_request_ != nullptr, "run_command_request") ||
      SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()") ||
      SanityCheckFailed(!vm_name_.empty(), "!vm_name.empty()")) {
    FinishOnRunner();
    return;
  }
  run_command_request_->add_script(MarkerLine());
  RunCommand();
}

void RunCommandOp::RunCommand() {
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.method = util::net::kPost;
        outgoing.url = Endpoint() + "subscriptions/" + Subscription() + "/resourcegroups/" +
                   resource_group_ + "/providers/Microsoft.Compute/virtualMachines/" + vm_name_ +
                   "/runcommand?api-version=2017-03-30";
        CHECK(JsonUtil::ProtoToJsonString(*run_command_request_, &outgoing.body));
        // The body is not logged: script lines can carry credentials.
        VLOG(2) << "Running command on VM: " << vm_name_;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc); });
}

void RunCommandOp::Reply(const RpcPtr& rpc) {
  MaybeRefreshOperationId(30, false);
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    const std::string body = FetchResponseStr(rpc);
    VLOG(2) << "Response from Azure: " << body;
    Json::Value json;
    if (!JsonUtil::ConvertStringToJSON(body, &json) || !json.isObject()) {
      LOG(ERROR) << "Coudn't parse the azure response.";
      FinishOnRunner();
      return;
    }
    const Json::Value& message = json["error"]["message"];
    if (rpc->response() && rpc->response()->http_status() == 409 && message.isString() &&
        message.asString() == kBusyMessage) {
      // Bounded in all: a run that never ends must not hold us for ever.
      if ((busy_waits_ + 1) * kBusyWaitMsecs >
          int64_t{FLAGS_kavix_azure_run_command_op_busy_wait_deadline_secs} * 1000) {
        SetError(ErrorProto::kCloudInternalError,
                 StringPrintf("Another run command is still in progress on VM %s after %d "
                              "seconds.",
                              vm_name_.c_str(),
                              FLAGS_kavix_azure_run_command_op_busy_wait_deadline_secs));
        TraceError(error_detail_);
        FinishOnRunner();
        return;
      }
      ++busy_waits_;
      LOG(INFO) << "Command execution is already in progress, will retry after 30 sec.";
      SetError(ErrorProto::kNoError, "");
      After(kBusyWaitMsecs, [this] { RunCommand(); });
      return;
    }
    FinishOnRunner();
    return;
  }
  const int status = rpc->response()->http_status();
  if (status == 200) {
    // The output came at once: judged like a polled one.
    CheckCommandExitCode(FetchResponseStr(rpc));
    return;
  }
  if (status == 202) {
    std::string location;
    if (!rpc->response()->GetHeaderField(util::net::CurlHttpRpc::kHeaderNameLocation, &location) ||
        location.empty()) {
      SetError(ErrorProto::kCloudInternalError, "Unable to find location header in the response.");
      LOG(ERROR) << error_detail_;
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    VLOG(2) << "URL Location to check status: " << location.substr(0, location.find('?'));
    GetOperationStatus(std::move(location));
    return;
  }
  SetError(ErrorProto::kCloudInternalError,
           "Unable to complete the task. RPC status: " + std::to_string(status) +
               ",  Azure response: " + FetchResponseStr(rpc));
  LOG(ERROR) << error_detail_;
  TraceError(error_detail_);
  FinishOnRunner();
}

void RunCommandOp::GetOperationStatus(std::string location) {
  status_result_ = std::make_shared<AzureConnectorInterface::GetOperationStatusResult>();
  AzureConnectorInterface::GetOperationStatusParams params;
  params.op_context = context_;
  params.connector_context = azure_context_;
  params.progress_reporter = progress_reporter_;
  params.location = std::move(location);
  params.try_after_secs = FLAGS_kavix_azure_connector_operation_status_retry_interval_secs;
  params.result = status_result_;
  auto status_op = std::make_shared<GetOperationStatusOp>(std::move(params));
  std::function<void()> done = [this, status_op] {
    if (status_op->error() != ErrorProto::kNoError) {
      SetError(status_op->error(), status_op->error_detail());
      FinishOnRunner();
      return;
    }
    CheckCommandExitCode(status_result_->response_body);
  };
  runner_->Wrap(&done, false, false, true);
  muter_.Wrap(&done);
  status_op->Start(std::move(done), true, nullptr);
}

void RunCommandOp::CheckCommandExitCode(const std::string& output) {
  VLOG(2) << "RunCommandResponse: " << output;
  *result_ = output;
  std::string message;
  const Verdict verdict = JudgeOutput(output, run_command_request_->commandid(), &message);
  if (verdict == Verdict::kSucceeded) {
    LOG(INFO) << kSuccessMarker;
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
    return;
  }
  if (verdict == Verdict::kRetryable) {
    LOG(ERROR) << "The command returned an error. Response: " << output;
    const int32_t n = ++retries_;
    if (n < FLAGS_kavix_azure_run_command_op_max_retries) {
      LOG(INFO) << "Retry Attempt: " << n;
      After(GetRetryDelayMsecs(n), [this] { RunCommand(); });
      return;
    }
  }
  LOG(ERROR) << "The script didn't complete successfully: " << output;
  SetError(ErrorProto::kCloudInternalError,
           StringPrintf("The script execution failed with error: %s", message.c_str()));
  TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
