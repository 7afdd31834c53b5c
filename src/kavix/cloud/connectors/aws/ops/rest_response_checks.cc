// The checks of a finished REST request that turn its outcome into the
// operation's error record.

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_log_masking.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

int StatusOf(const std::shared_ptr<CurlHttpRpc>& rpc) {
  return rpc->response() ? rpc->response()->http_status() : -1;
}

}  // namespace

bool AwsConnectorBaseOp::IsCheckAndSetPermissionError(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  error_ = type;
  if (type == ErrorProto::kNoError) return false;
  const int status = StatusOf(rpc);
  LOG(ERROR) << "Curl response status code: " << status << " Error: " << static_cast<int>(type);
  error_detail_ = type == ErrorProto::kPermissionDenied
                      ? std::string("Invalid credentials provided.")
                      : StringPrintf("Unable to complete the task, rpc status: %d", status);
  if (rpc->response() && rpc->response()->body_zcbuf()) {
    error_detail_ = StringPrintf("Unable to complete the task. RPC status: %d, response: %s",
                                 status, FetchResponseStr(rpc).c_str());
  }
  LOG(INFO) << util::net::MaskSecretsForLog(error_detail_);
  if (mem_tracer_) mem_tracer_->Print(0, error_detail_);
  return true;
}

bool AwsConnectorBaseOp::IsCheckAndSetEmptyResponseError(
    const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (rpc->response() && rpc->response()->body_zcbuf() &&
      rpc->response()->body_zcbuf()->size() > 0) {
    return false;
  }
  error_ = ErrorProto::kInvalidRequest;
  error_detail_ = "Got no response for a request.";
  LOG(ERROR) << error_detail_;
  if (mem_tracer_) mem_tracer_->Print(0, error_detail_);
  return true;
}

bool AwsConnectorBaseOp::IsCheckAndSetParseResponseError(const std::shared_ptr<CurlHttpRpc>& rpc,
                                                         google::protobuf::Message* message) {
  const std::string body = FetchResponseStr(rpc);
  if (JsonUtil::JsonStringToProto(body, message, true)) {
    VLOG(1) << "Response: " << util::net::MaskSecretsForLog(body);
    return false;
  }
  error_ = ErrorProto::kCloudInternalError;
  error_detail_ = "Unable to parse the response.";
  const std::string text = error_detail_ + ", response: " + body;
  LOG(ERROR) << util::net::MaskSecretsForLog(text);
  if (mem_tracer_) mem_tracer_->Print(0, text);
  return true;
}

}  // namespace velantra::kavix::cloud::aws
