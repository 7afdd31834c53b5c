/*
 * Gets an access token with one POST, or on Azure Stack with a metadata GET followed by that POST,
 * and stores it in the connector context. resource_ carries the audience between the steps: it
 * starts as the endpoint URL, is replaced by the first audience of the metadata on Azure Stack,
 * and goes into the request body. The subscription type then decides which of two methods reads
 * the reply. Failed requests and refused replies set an error, while an Azure AD token turned down
 * by AcceptsToken is only logged.
 */
#include "kavix/cloud/connectors/azure/ops/login_op.h"

#include <charconv>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/walltime.h"
#include "util/misc/url_escape.h"

// AcceptsToken multiplies the reply's expires_in by this, so it is a factor and not a number of
// seconds.
DEFINE_int32(kavix_cloud_azure_access_token_expire_buffer, 2,
             "Access token returned by Azure should not be valid more than this buffer "
             "value multiplied by the duration for the token is valid.");
// Must be a bare host, because TokenUrl puts the scheme before it and the tenant path after it.
DEFINE_string(kavix_cloud_azure_public_token_host, "login.microsoftonline.com",
              "Host of the Azure AD token service of the public cloud.");
DEFINE_string(kavix_cloud_azure_gov_token_host, "login.microsoftonline.us",
              "Host of the Azure AD token service of the government cloud.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

namespace {

constexpr int kMaxAttempts = 10;

// True only if the text is a decimal number to its last character: "3600" parses, "3600s" stops
// early, "+5" is not taken by from_chars, and a value beyond 64 bits is a range error. After a
// false return *out may still have changed, as with "3600s".
bool ParseInt64(const std::string& text, int64_t* out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Gives -1 when the rpc has no response, so the error logs can call it for a request that got no
// answer.
int HttpStatus(const std::shared_ptr<CurlHttpRpc>& rpc) {
  return rpc->response() ? rpc->response()->http_status() : -1;
}

}  // namespace

std::shared_ptr<LoginOp> LoginOp::CreatePtr(
    std::shared_ptr<const misc::BaseOp::Context> op_context,
    std::shared_ptr<ConnectorContext> connector_context) {
  return std::make_shared<LoginOp>(std::move(op_context), std::move(connector_context));
}

LoginOp::LoginOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                 std::shared_ptr<ConnectorContext> connector_context)
    : AzureConnectorBaseOp(std::move(op_context), std::move(connector_context),
                           [](std::string) {}, "") {
  // The methods below use azure_context_ without a null test, so a missing one has to stop here.
  CHECK(azure_context_) << "The login needs an Azure connector context";
}

LoginOp::~LoginOp() {
  // The wrapped callbacks capture this, so they are muted and waited for first, and the retry
  // helper is dropped only after that.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  retrier_.reset();
}

void LoginOp::StartImpl() {
  // Outside Azure Stack the endpoint URL is itself the audience asked for, and HandleAzureAdReply
  // compares the reply's resource with it.
  resource_ = azure_context_->endpoint_url();
  if (IsAzureStackEntity(azure_context_->subscription_type())) {
    FetchResourcePath();
  } else {
    FetchAccessToken();
  }
}

void LoginOp::FetchResourcePath() {
  retrier_ = std::make_shared<CurlRPCRetryHelper>(mem_tracer_, progress_reporter_, runner_,
                                                  kMaxAttempts);
  CurlRPCRetryHelper* retrier = retrier_.get();
  // The helper keeps this callback, so it captures the helper as a raw pointer; a shared one would
  // form a cycle that keeps the helper alive.
  retrier_->SetCurlRpcSetupCb([this, retrier] {
    auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(util::net::kGet);
    rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameContentType,
                                   CurlHttpRpc::kHeaderContenTypeFormUrlEncoded);
    rpc->request()->set_url(resource_ + "/metadata/endpoints?api-version=2017-03-30");
    retrier->SetCurlHttpRpc(std::move(rpc));
  });
  std::function<void(std::shared_ptr<CurlHttpRpc>)> done =
      [this](std::shared_ptr<CurlHttpRpc> rpc) { FetchResourcePathDone(rpc); };
  muter_.Wrap(&done);
  retrier_->Send(std::move(done),
                 FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void LoginOp::FetchResourcePathDone(const std::shared_ptr<CurlHttpRpc>& rpc) {
  EndpointResponse reply;
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &reply)) {
    Finish();
    return;
  }
  // The size is tested first, because audiences(0) must not be read from an empty list.
  if (reply.authentication().audiences_size() == 0 ||
      reply.authentication().audiences(0).empty()) {
    SetError(ErrorProto::kCloudInternalError,
             "The Azure Stack metadata names no token audience.");
    TraceError(error_detail_);
    Finish();
    return;
  }
  // From here on resource_ is the audience and no longer the endpoint, so the metadata URL cannot
  // be built from it again.
  resource_ = reply.authentication().audiences(0);
  LOG(INFO) << "Fetched resource path for azure stack: " << resource_;
  FetchAccessToken();
}

// An ADFS hub is found by region and domain, with no tenant in the path; otherwise the host comes
// from a flag and the tenant id is the first path segment. The parts taken from the context are
// escaped, while the flag's host is used as it stands.
std::string LoginOp::TokenUrl() const {
  if (IsAzureStackADFSEntity(azure_context_->subscription_type())) {
    return "https://adfs." + EscapeForUrl(azure_context_->azure_stack_region()) + "." +
           EscapeForUrl(azure_context_->azure_stack_hub_domain_name()) + "/adfs/oauth2/token";
  }
  const std::string& host = azure_context_->subscription_type() == kAzureGovCloud
                                ? FLAGS_kavix_cloud_azure_gov_token_host
                                : FLAGS_kavix_cloud_azure_public_token_host;
  return "https://" + host + "/" + EscapeForUrl(azure_context_->tenant_id()) + "/oauth2/token";
}

std::string LoginOp::TokenRequestBody() const {
  return FormatTokenRequestBody(azure_context_->application_id(), resource_,
                                azure_context_->application_key());
}

// Each value is escaped before it is joined, so an "&" or "=" inside the key stays part of the key
// and does not start a new form field: "a&b" is sent as "a%26b".
std::string LoginOp::FormatTokenRequestBody(const std::string& application_id,
                                            const std::string& resource,
                                            const std::string& application_key) {
  return "grant_type=client_credentials&client_id=" + EscapeForUrl(application_id) +
         "&resource=" + EscapeForUrl(resource) + "&client_secret=" + EscapeForUrl(application_key);
}

void LoginOp::FetchAccessToken() {
  retrier_ = std::make_shared<CurlRPCRetryHelper>(mem_tracer_, progress_reporter_, runner_,
                                                  kMaxAttempts);
  CurlRPCRetryHelper* retrier = retrier_.get();
  // URL and body are built when this callback runs, so resource_ must hold the audience by then.
  // That is why Azure Stack logins call FetchAccessToken only once the metadata reply is in.
  retrier_->SetCurlRpcSetupCb([this, retrier] {
    auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(util::net::kPost);
    rpc->request()->SetHeaderField(CurlHttpRpc::kHeaderNameContentType,
                                   CurlHttpRpc::kHeaderContenTypeFormUrlEncoded);
    rpc->request()->set_url(TokenUrl());
    rpc->request()->set_body_zcbuf(
        ZeroCopyBuffer::FromString(TokenRequestBody()));
    retrier->SetCurlHttpRpc(std::move(rpc));
  });
  std::function<void(std::shared_ptr<CurlHttpRpc>)> done =
      [this](std::shared_ptr<CurlHttpRpc> rpc) { FetchAccessTokenDone(rpc); };
  muter_.Wrap(&done);
  retrier_->Send(std::move(done),
                 FLAGS_kavix_cloud_azure_access_token_http_connection_timeout_msecs);
}

void LoginOp::FetchAccessTokenDone(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    LOG(ERROR) << "Permission error. Http status code: " << HttpStatus(rpc);
    Finish();
    return;
  }
  if (IsCheckAndSetEmptyResponseError(rpc)) {
    LOG(ERROR) << "Empty response error. Http status: " << HttpStatus(rpc);
    Finish();
    return;
  }
  // Neither handler calls Finish: each sets an error, stores the token or leaves the stored one,
  // and the single call below completes the operation for both.
  if (IsAzureStackADFSEntity(azure_context_->subscription_type())) {
    HandleAdfsReply(rpc);
  } else {
    HandleAzureAdReply(rpc);
  }
  Finish();
}

void LoginOp::HandleAdfsReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  AzureStackADFSTokenResponse reply;
  // The body carries the access token, so the parse is told that its content is sensitive.
  if (IsCheckAndSetParseResponseError(rpc, &reply, /*sensitive=*/true)) {
    LOG(ERROR) << "Parse response error. Http status: " << HttpStatus(rpc);
    return;
  }
  // The match is exact: ADFS must answer "bearer" in lower case and Azure AD "Bearer", and neither
  // spelling passes for the other.
  if (reply.token_type() != "bearer" || reply.access_token().empty()) {
    SetError(ErrorProto::kCloudInternalError,
             "Refused token reply: token type \"" + reply.token_type() + "\"");
    TraceError(error_detail_);
    return;
  }
  // The lifetime is relative, so the expiry is counted from the local clock: at second 1000 an
  // expires_in of 3600 is stored as 4600. Unlike an Azure AD token, this one is not compared with
  // the stored expiry.
  azure_context_->SetAccessToken(reply.access_token(),
                                 WallTime::NowUsecs() / 1000000 + reply.expires_in());
}

// Both bounds are strict. With the flag at 2, now at 1000 and expires_in 3600, the expiry must lie
// below 1000 + 2 * 3600 = 8200: 4600 passes if the stored expiry is lower, while 8200 fails, and
// so does an expiry equal to the stored one.
bool LoginOp::AcceptsToken(int64_t expires_on, int64_t expires_in, int64_t stored_expires_on,
                           int64_t now_secs) {
  return expires_on > stored_expires_on &&
         expires_on < now_secs + FLAGS_kavix_cloud_azure_access_token_expire_buffer * expires_in;
}

void LoginOp::HandleAzureAdReply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  TokenResponse reply;
  if (IsCheckAndSetParseResponseError(rpc, &reply, /*sensitive=*/true)) {
    LOG(ERROR) << "Parse response error. Http status: " << HttpStatus(rpc);
    return;
  }
  if (reply.resource() != resource_ || reply.token_type() != "Bearer" ||
      reply.access_token().empty()) {
    // The message names the resource and the token type but leaves out the token, since it is also
    // traced.
    SetError(ErrorProto::kCloudInternalError,
             "Refused token reply: resource \"" + reply.resource() + "\", token type \"" +
                 reply.token_type() + "\"");
    TraceError(error_detail_);
    return;
  }
  LOG(INFO) << "Fetched access token from Azure that expires in: " << reply.expires_in()
            << " seconds" << " and expires on: " << reply.expires_on();
  // Azure AD sends both times as text, so they are parsed before they can be compared.
  int64_t expires_on = 0;
  int64_t expires_in = 0;
  if (!ParseInt64(reply.expires_on(), &expires_on) ||
      !ParseInt64(reply.expires_in(), &expires_in)) {
    SetError(ErrorProto::kCloudInternalError,
             "Refused token reply: expiry is not a decimal number");
    TraceError(error_detail_);
    return;
  }
  const int64_t stored = azure_context_->access_token_expires_on();
  VLOG(1) << "Current access token expires on: " << stored;
  // Cut down to whole seconds, the unit in which expires_on is compared.
  const int64_t now_secs = WallTime::NowUsecs() / 1000000;
  if (AcceptsToken(expires_on, expires_in, stored, now_secs)) {
    azure_context_->SetAccessToken(reply.access_token(), expires_on);
    return;
  }
  LOG(WARNING) << "Not updating stale access token, current token expires on: " << stored;
}

}  // namespace velantra::kavix::cloud::azure
