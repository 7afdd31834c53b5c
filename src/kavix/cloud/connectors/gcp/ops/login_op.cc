#include "kavix/cloud/connectors/gcp/ops/login_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/misc/base64_escape.h"
#include "util/misc/jwt_utils.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

constexpr char kGrantType[] = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr int64_t kJwtLifetimeSecs = 3600;
constexpr const char* kScopePaths[] = {"/auth/devstorage.full_control",
                                       "/auth/devstorage.read_write", "/auth/cloud-platform",
                                       "/auth/compute"};

// Compact JSON, members in name order, with the writer's line end trimmed.
std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, value);
  const size_t begin = text.find_first_not_of(" \t\r\n");
  const size_t end = text.find_last_not_of(" \t\r\n");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

void Report(const std::shared_ptr<misc::MemTracer>* tracer, const std::string& text) {
  LOG(INFO) << text;
  if (tracer != nullptr && *tracer) (*tracer)->Print(0, text);
}

}  // namespace

LoginOp::LoginOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                 std::shared_ptr<ConnectorContext> connector_context)
    : GcpConnectorBaseOp(std::move(op_context), std::move(connector_context),
                         [this](std::string text) { Report(&mem_tracer_, text); }) {}

LoginOp::~LoginOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string LoginOp::EncodeBase64(const std::string& bytes) {
  std::string out;
  googleapis::strings::WebSafeBase64Escape(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           static_cast<int>(bytes.size()), &out, false);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string LoginOp::GetEncodedJwtHeader() const {
  Json::Value header;
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  const std::string text = CompactJson(header);
  VLOG(2) << "JWT header JSON: " << text;
  return EncodeBase64(text);
}

std::string LoginOp::GetEncodedJwtClaims() const {
  const auto credentials = connector_context_ ? connector_context_->credentials() : nullptr;
  if (iat_secs_ < 0) iat_secs_ = now_secs_ ? now_secs_() : WallTime::NowUsecs() / 1000000;
  std::string scope;
  for (const char* path : kScopePaths) {
    if (!scope.empty()) scope += " ";
    scope += FLAGS_kavix_cloud_gcp_scope_base_url + path;
  }
  Json::Value claims;
  claims["scope"] = scope;
  claims["iss"] = credentials ? credentials->client_email_address() : "";
  claims["aud"] = FLAGS_kavix_cloud_gcp_oauth2_token_url;
  claims["exp"] = Json::Int64(iat_secs_ + kJwtLifetimeSecs);
  claims["iat"] = Json::Int64(iat_secs_);
  const std::string text = CompactJson(claims);
  VLOG(2) << "JWT claims JSON: " << text;
  return EncodeBase64(text);
}

std::string LoginOp::GetEncodedSignature(const std::string& signing_input) const {
  const auto credentials = connector_context_ ? connector_context_->credentials() : nullptr;
  if (!credentials) return "";
  const std::string signature = googleapis::client::JwtUtils::ComputeSignature(
      signing_input, credentials->encrypted_client_private_key());
  return signature.empty() ? "" : EncodeBase64(signature);
}

std::string LoginOp::CreateJwt() const {
  const std::string claims = GetEncodedJwtClaims();
  const std::string header = GetEncodedJwtHeader();
  const std::string signing_input = header + "." + claims;
  const std::string signature = GetEncodedSignature(signing_input);
  if (signature.empty()) return "";
  return signing_input + "." + signature;
}

std::string LoginOp::TokenRequestBody(const std::string& jwt) {
  return "grant_type=" + googleapis::client::EscapeForUrl(kGrantType) + "&assertion=" + jwt;
}

void LoginOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("GCP_login_op");
  iat_secs_ = -1;
  const std::string jwt = CreateJwt();
  if (jwt.empty()) {
    // A key that cannot sign is the account's fault, not the service's.
    SetError(ErrorProto::kPermissionDenied,
             "Invalid credentials. The service account's private key cannot sign.");
    TraceError(error_detail_);
    Finish();
    return;
  }
  auto rpc = CreateRpc();
  if (!rpc) {
    TraceError(error_detail_);
    Finish();
    return;
  }
  rpc->set_type(util::net::kPost);
  rpc->request()->set_url(FLAGS_kavix_cloud_gcp_oauth2_token_url);
  rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameContentType,
                                 CurlHttpRpc::kHeaderContenTypeFormUrlEncoded);
  auto body = std::make_shared<ZeroCopyBuffer>(0);
  body->Append(TokenRequestBody(jwt));
  rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameContentLength,
                                 std::to_string(body->size()));
  rpc->request()->set_body_zcbuf(std::move(body));
  std::function<void()> done = [this, rpc] { TokenReplied(rpc); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, false, false);
  Report(&mem_tracer_, "Sending curl request.");
  rpc->request()->Send(std::move(done),
                       FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void LoginOp::ReadTokenReply(const std::string& body, std::string* token,
                             std::string* description) {
  token->clear();
  description->clear();
  Json::Value reply;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &reply, &errors) ||
      !reply.isObject()) {
    return;
  }
  // A member that is not a string reads as empty.
  if (reply["access_token"].isString()) *token = reply["access_token"].asString();
  if (reply["error_description"].isString()) *description = reply["error_description"].asString();
}

void LoginOp::TokenReplied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  Report(&mem_tracer_, "Received curl response.");
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (rpc->status() != util::net::kResponseParsed) {
    Finish();
    return;
  }
  // The reply carries the token: it is read here and never logged.
  std::string token;
  std::string description;
  ReadTokenReply(FetchResponseStr(rpc), &token, &description);
  if (token.empty()) {
    // A success status without a token is no login.
    if (error_ == ErrorProto::kNoError) error_ = ErrorProto::kPermissionDenied;
    error_detail_ = "Invalid credentials. " + description;
    TraceError(error_detail_);
    Finish();
    return;
  }
  connector_context_->SetAccessToken(std::move(token));
  Finish();
}

}  // namespace velantra::kavix::cloud::gcp
