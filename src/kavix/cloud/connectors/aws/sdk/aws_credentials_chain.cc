/*
 * Looks for AWS keys in three sources and hands back the first result that is not empty. A source
 * with nothing to offer returns empty credentials, not an error, and that is how the chain knows
 * to go on to the next. The environment and file sources read their input again on each call, so
 * changes show at once. The metadata source keeps its last result under a mutex and makes three
 * HTTP calls in a fixed order to renew it: token, role name, role credentials. When a renewal
 * fails, the kept credentials still serve until they expire.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_credentials_chain.h"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/sdk/aws_client.h"
#include "kavix/cloud/connectors/aws/sdk/aws_http.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"
#include "util/net/curl/curl_new_http_client.h"

namespace Aws::Auth {
namespace {

// Unset and set-to-empty look the same to callers, which is why they test with empty() alone.
std::string Env(const char* name) {
  const char* v = getenv(name);
  return v == nullptr ? "" : v;
}

// Strips carriage returns too, so files with CRLF line ends parse. A newline is not stripped;
// callers cut at it first. For " AKFILE " b is 1 and the last kept index 6, so six characters are
// taken.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

AWSCredentials EnvironmentAWSCredentialsProvider::GetAWSCredentials() {
  const std::string id = Env("AWS_ACCESS_KEY_ID");
  const std::string secret = Env("AWS_SECRET_ACCESS_KEY");
  // Half a pair counts as none, so the chain moves on instead of signing with a missing part. The
  // session token is optional.
  if (id.empty() || secret.empty()) return AWSCredentials();
  return AWSCredentials(id, secret, Env("AWS_SESSION_TOKEN"));
}

// Walks the text once, remembering the current section and taking keys only while it equals the
// profile. A key given twice keeps its last value.
AWSCredentials ProfileConfigFileAWSCredentialsProvider::ParseProfile(
    const std::string& text, const std::string& profile) {
  std::istringstream in(text);
  std::string line, section, id, secret, token;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // For "[default]", nine characters long, substr(1, 7) leaves "default".
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    if (section != profile) continue;
    // Splits at the first '=', so a value may itself contain '=', as base64 padding does.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "aws_access_key_id") id = value;
    if (key == "aws_secret_access_key") secret = value;
    if (key == "aws_session_token") token = value;
  }
  if (id.empty() || secret.empty()) return AWSCredentials();
  return AWSCredentials(id, secret, token);
}

AWSCredentials ProfileConfigFileAWSCredentialsProvider::GetAWSCredentials() {
  std::string path = Env("AWS_SHARED_CREDENTIALS_FILE");
  if (path.empty()) {
    const std::string home = Env("HOME");
    if (home.empty()) return AWSCredentials();
    path = home + "/.aws/credentials";
  }
  std::ifstream f(path);
  if (!f) return AWSCredentials();
  std::stringstream text;
  text << f.rdbuf();
  // The constructor's profile goes before AWS_PROFILE, and "default" is the last resort.
  std::string profile = profile_;
  if (profile.empty()) profile = Env("AWS_PROFILE");
  if (profile.empty()) profile = "default";
  return ParseProfile(text.str(), profile);
}

// Writes `out` only once all checks have passed, so a failed parse leaves the caller's object as
// it was.
bool InstanceProfileCredentialsProvider::ParseCredentials(const std::string& json,
                                                          AWSCredentials* out,
                                                          std::string* error) {
  ::Json::Value v;
  if (!Utils::Json::ParseObject(json, &v, error)) return false;
  // A missing Code is accepted; one that is present must be the string "Success".
  if (v.isMember("Code") && (!v["Code"].isString() || v["Code"].asString() != "Success")) {
    *error = "instance credentials not a success: " +
             (v["Code"].isString() ? v["Code"].asString() : std::string("(no code)"));
    return false;
  }
  for (const char* key : {"AccessKeyId", "SecretAccessKey", "Token", "Expiration"}) {
    if (!v[key].isString() || v[key].asString().empty()) {
      *error = std::string("instance credentials without ") + key;
      return false;
    }
  }
  const Utils::DateTime expiry(v["Expiration"].asString(), Utils::DateFormat::ISO_8601);
  // The cache decides by this time when to renew, so a document without a readable one is refused.
  if (!expiry.WasParseSuccessful()) {
    *error = "instance credentials with a malformed Expiration";
    return false;
  }
  *out = AWSCredentials(v["AccessKeyId"].asString(), v["SecretAccessKey"].asString(),
                        v["Token"].asString(), expiry);
  return true;
}

namespace {

// One plain HTTP exchange with the metadata service; the status, or -1 when
// no reply came.
int MetadataCall(velantra::util::net::CurlHttpClientInterface* http,
                 velantra::util::net::TypeProto method, const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string* body) {
  auto rpc = http->CreateCurlHttpRpc(nullptr);
  rpc->set_type(method);
  rpc->request()->set_url(url);
  for (const auto& [n, v] : headers) rpc->request()->SetHeaderField(n, v);
  if (method == velantra::util::net::kPut) {
    rpc->request()->set_body_zcbuf(velantra::ZeroCopyBuffer::FromString(""));
  }
  const bool done =
      Client::SendAndWait(rpc, InstanceProfileCredentialsProvider::kTimeoutMsecs,
                          InstanceProfileCredentialsProvider::kTimeoutMsecs * 3);
  // -1 can never equal 200, so one comparison at the call site covers both a lost exchange and a
  // bad status.
  if (!done || rpc->status() != velantra::util::net::kResponseParsed) return -1;
  *body = rpc->response()->TakeBodyString();
  return rpc->response()->http_status();
}

}  // namespace

AWSCredentials InstanceProfileCredentialsProvider::GetAWSCredentials() {
  // Compared in lower case, so "TRUE" disables as well, and checked before the lock or any
  // request.
  if (Utils::StringUtils::ToLower(Env("AWS_EC2_METADATA_DISABLED")) == "true") {
    return AWSCredentials();
  }
  // Held through the HTTP calls, so threads arriving during a renewal wait and then find the new
  // credentials in the cache.
  std::lock_guard<std::mutex> l(mu_);
  const Utils::DateTime now = Utils::DateTime::Now();
  // With an expiry at 12:00:00 the cached copy serves up to 11:55:00; from that instant on the
  // service is asked again.
  if (!cached_.IsEmpty() &&
      cached_.GetExpiration().Millis() - kRefreshBeforeExpiryMillis > now.Millis()) {
    return cached_;
  }
  // What is still valid serves while the service cannot be reached.
  const AWSCredentials fallback = cached_.IsExpired(now) ? AWSCredentials() : cached_;
  std::string endpoint = Env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (endpoint.empty()) endpoint = "http://169.254.169.254";
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  velantra::util::net::CurlHttpClientInterface::Params params;
  params.connection_timeout_msecs = kTimeoutMsecs;
  params.max_concurrent_requests = -1;
  // The default connect-to list stays: it is empty in production, and in
  // tests it is what keeps the metadata address from being reached.
  auto http = std::make_shared<velantra::util::net::CurlNewHttpClient>(nullptr, params);
  std::string token, role, doc;
  // The token comes first because both GETs must carry it. It is asked for 21600 seconds (six
  // hours) but fetched anew at each renewal.
  if (MetadataCall(http.get(), velantra::util::net::kPut, endpoint + "/latest/api/token",
                   {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}, &token) != 200 ||
      token.empty()) {
    LOG(WARNING) << "No instance metadata token from " << endpoint;
    return fallback;
  }
  const std::vector<std::pair<std::string, std::string>> auth = {
      {"X-aws-ec2-metadata-token", token}};
  const std::string base = endpoint + "/latest/meta-data/iam/security-credentials/";
  if (MetadataCall(http.get(), velantra::util::net::kGet, base, auth, &role) != 200 ||
      Trim(role).empty()) {
    LOG(WARNING) << "No instance role at " << endpoint;
    return fallback;
  }
  // Only the first line counts: "node-role\n" gives "node-role". Without a newline find returns
  // npos and the whole body is taken.
  role = Trim(role.substr(0, role.find('\n')));
  if (MetadataCall(http.get(), velantra::util::net::kGet,
                   base + Utils::StringUtils::URLEncode(role), auth, &doc) != 200) {
    LOG(WARNING) << "No credentials for instance role " << role;
    return fallback;
  }
  std::string error;
  AWSCredentials fresh;
  if (!ParseCredentials(doc, &fresh, &error)) {
    LOG(WARNING) << "Instance role " << role << ": " << error;
    return fallback;
  }
  // Replaced only after a complete parse, so a failed renewal keeps the old entry and the next
  // call tries again.
  cached_ = fresh;
  return cached_;
}

// The order of this list is the precedence. The two local sources come before the one that needs
// the network.
DefaultAWSCredentialsProviderChain::DefaultAWSCredentialsProviderChain()
    : providers_{std::make_shared<EnvironmentAWSCredentialsProvider>(),
                 std::make_shared<ProfileConfigFileAWSCredentialsProvider>(),
                 std::make_shared<InstanceProfileCredentialsProvider>()} {}

AWSCredentials DefaultAWSCredentialsProviderChain::GetAWSCredentials() {
  for (const auto& p : providers_) {
    AWSCredentials c = p->GetAWSCredentials();
    // Later sources are not asked once one has a key pair, so keys in the environment also spare
    // the metadata calls.
    if (!c.IsEmpty()) return c;
  }
  return AWSCredentials();
}

}  // namespace Aws::Auth
