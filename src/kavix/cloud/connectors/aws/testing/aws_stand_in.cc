/*
 * Answers requests the way AWS endpoints do, over TLS on a loopback port, and optionally serves
 * instance metadata over plain HTTP. In Handle the host name gives the service and region, then a
 * scripted fault, the signature check, the hold gate and the service routes follow in that order;
 * a status of kUnhandled passes the request on to the next step. Server threads share the secrets,
 * issued credentials, held actions and logs under mu_. Helpers ending in Locked expect that mutex
 * to be held, while NewRequestId and MaskSecrets take it themselves and so must be called without
 * it.
 */
#include "kavix/cloud/connectors/aws/testing/aws_stand_in.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>

#include <glog/logging.h>
#include <json/json.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"
#include "kavix/cloud/connectors/aws/testing/sigv4_verifier.h"

namespace velantra::kavix::cloud::aws::testing {

namespace stand_in = ::velantra::kavix::cloud::testing;

namespace wire {

std::map<std::string, std::string> RequestParams(const stand_in::StandInRequest& req) {
  std::map<std::string, std::string> out;
  const size_t q = req.target.find('?');
  if (q != std::string::npos) out = stand_in::ParseForm(req.target.substr(q + 1));
  if (req.method == "POST") {
    // Body fields are written over query fields, so a POST that carries the same key in both
    // places ends up with the body's value.
    for (auto& [k, v] : stand_in::ParseForm(req.body)) out[k] = v;
  }
  return out;
}

// Works one character at a time, so the ampersand of an inserted entity is not escaped again: a&b<
// becomes a&amp;b&lt;.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Wraps one code and message in the envelope of the given protocol. The XML forms use the escaped
// copies; the JSON form passes the raw strings, since the JSON writer does its own quoting.
stand_in::StandInResponse ErrorReply(AwsStandIn::Protocol protocol, int status,
                                     const std::string& code, const std::string& message,
                                     const std::string& request_id) {
  stand_in::StandInResponse r;
  r.status = status;
  const std::string c = XmlEscape(code), m = XmlEscape(message);
  switch (protocol) {
    case AwsStandIn::Protocol::kEc2:
      r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error><Code>" + c +
               "</Code><Message>" + m + "</Message></Error></Errors><RequestID>" + request_id +
               "</RequestID></Response>";
      r.headers.emplace_back("Content-Type", "text/xml;charset=UTF-8");
      break;
    case AwsStandIn::Protocol::kQuery:
      // The query protocol says whose fault it was: a 503 is reported as Receiver, a 403 as
      // Sender.
      r.body = "<ErrorResponse><Error><Type>" + std::string(status >= 500 ? "Receiver" : "Sender") +
               "</Type><Code>" + c + "</Code><Message>" + m + "</Message></Error><RequestId>" +
               request_id + "</RequestId></ErrorResponse>";
      r.headers.emplace_back("Content-Type", "text/xml");
      r.headers.emplace_back("x-amzn-RequestId", request_id);
      break;
    case AwsStandIn::Protocol::kJson: {
      Json::Value v;
      v["__type"] = code;
      v["message"] = message;
      r.body = stand_in::CompactJson(v);
      r.headers.emplace_back("Content-Type", "application/x-amz-json-1.1");
      r.headers.emplace_back("x-amzn-RequestId", request_id);
      break;
    }
    case AwsStandIn::Protocol::kS3:
      r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + c + "</Code><Message>" +
               m + "</Message></Error>";
      r.headers.emplace_back("Content-Type", "application/xml");
      r.headers.emplace_back("x-amz-request-id", request_id);
      break;
  }
  return r;
}

stand_in::StandInResponse XmlReply(const std::string& xml, const std::string& request_id) {
  return stand_in::StandInResponse{
      200, xml, {{"Content-Type", "text/xml;charset=UTF-8"}, {"x-amzn-RequestId", request_id}},
      false};
}

stand_in::StandInResponse JsonReply(const Json::Value& out, const std::string& request_id) {
  return stand_in::StandInResponse{200,
                                   stand_in::CompactJson(out),
                                   {{"Content-Type", "application/x-amz-json-1.1"},
                                    {"x-amzn-RequestId", request_id}},
                                   false};
}

std::string Iso8601(int64_t epoch_secs) { return FormatUtc(epoch_secs, "%Y-%m-%dT%H:%M:%SZ"); }

int64_t NowSecs() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An unknown state gives 0, which is also the code of pending.
int Ec2StateCode(const std::string& state) {
  static const std::map<std::string, int> kCodes = {
      {"pending", 0},     {"running", 16},  {"shutting-down", 32},
      {"terminated", 48}, {"stopping", 64}, {"stopped", 80}};
  auto it = kCodes.find(state);
  return it == kCodes.end() ? 0 : it->second;
}

}  // namespace wire

namespace {

// Marks a response that nothing has filled in yet. It is negative so that it can't be confused
// with an HTTP status or with the 0 of a dropped connection.
constexpr int kUnhandled = -1;

// Partition domains, longest first so "amazonaws.com.cn" wins.
const char* const kDomains[] = {"amazonaws.com.cn", "sc2s.sgov.gov", "c2s.ic.gov",
                                "amazonaws.com"};

// The dash at the end of each prefix keeps the two isolated partitions apart: us-isob-east-1 does
// not start with "us-iso-". Regions without a prefix listed here, the us-gov ones included, use
// the common domain.
std::string DomainOf(const std::string& region) {
  if (region.starts_with("cn-")) return "amazonaws.com.cn";
  if (region.starts_with("us-isob-")) return "sc2s.sgov.gov";
  if (region.starts_with("us-iso-")) return "c2s.ic.gov";
  return "amazonaws.com";
}

// The region global services (IAM, global STS) sign for, per partition.
std::string GlobalRegion(const std::string& domain) {
  if (domain == "amazonaws.com.cn") return "cn-north-1";
  if (domain == "c2s.ic.gov") return "us-iso-east-1";
  if (domain == "sc2s.sgov.gov") return "us-isob-east-1";
  return "us-east-1";
}

// The error code an envelope carries, for the log.
std::string ErrorCodeOf(const std::string& body) {
  // Tries the XML marker first, then the JSON one, which is written without a space after the
  // colon. The body {"__type":"ThrottlingException"} gives ThrottlingException; a body with
  // neither marker gives an empty string.
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"<Code>", "</Code>"},
                                    {"\"__type\":\"", "\""}}) {
    const size_t at = body.find(open);
    if (at == std::string::npos) continue;
    const size_t end = body.find(close, at + open.size());
    if (end != std::string::npos) return body.substr(at + open.size(), end - at - open.size());
  }
  return "";
}

std::string RandomText(size_t n, const std::string& alphabet) {
  // One generator per thread lets server threads draw without a lock.
  static thread_local std::mt19937_64 rng(std::random_device{}());
  // The alphabet must not be empty, or the upper bound would wrap around.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(alphabet[pick(rng)]);
  return out;
}

constexpr char kUpperDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// How a protocol answers a fault or a refusal without a code of its own.
std::pair<int, std::string> DefaultError(AwsStandIn::Protocol p, int status, bool throttle) {
  using P = AwsStandIn::Protocol;
  // Throttling replaces the requested status with the protocol's own: a query service asked for
  // 503 still answers 400 Throttling.
  if (throttle) {
    switch (p) {
      case P::kEc2: return {503, "RequestLimitExceeded"};
      case P::kQuery: return {400, "Throttling"};
      case P::kJson: return {400, "ThrottlingException"};
      case P::kS3: return {503, "SlowDown"};
    }
  }
  switch (status) {
    case 400: return {status, p == P::kJson ? "ValidationException" : p == P::kEc2 ? "InvalidParameterValue" : p == P::kS3 ? "InvalidRequest" : "ValidationError"};
    case 403: return {status, p == P::kJson ? "AccessDeniedException" : p == P::kEc2 ? "UnauthorizedOperation" : "AccessDenied"};
    // Keeps 429 but borrows the protocol's throttling code, so EC2 gives 429 with
    // RequestLimitExceeded.
    case 429: return {status, DefaultError(p, status, true).second};
    case 500: return {status, p == P::kEc2 || p == P::kS3 ? "InternalError" : "InternalFailure"};
    case 503: return {status, p == P::kEc2 ? "Unavailable" : "ServiceUnavailable"};
    default: return {status, "ServiceUnavailable"};
  }
}

// The refusals of the signature check, per protocol.
enum class AuthFault {
  kMissing,
  kMalformed,
  kUnknownKey,
  kBadSignature,
  kSkewed,
  kWrongScope,
  kBadToken,
  kExpiredToken,
  kPayloadHash,
};

// Translates one refusal into the status and code of each protocol. Faults that a protocol does
// not tell apart share its general code: a skewed clock is RequestExpired for EC2 but
// SignatureDoesNotMatch for a query service.
std::pair<int, std::string> AuthError(AwsStandIn::Protocol p, AuthFault f) {
  using P = AwsStandIn::Protocol;
  using F = AuthFault;
  switch (p) {
    case P::kEc2:
      if (f == F::kMissing) return {401, "MissingAuthenticationToken"};
      if (f == F::kSkewed || f == F::kExpiredToken) return {400, "RequestExpired"};
      return {401, "AuthFailure"};
    case P::kQuery:
      switch (f) {
        case F::kMissing: return {403, "MissingAuthenticationToken"};
        case F::kMalformed: return {400, "IncompleteSignature"};
        case F::kUnknownKey:
        case F::kBadToken: return {403, "InvalidClientTokenId"};
        case F::kExpiredToken: return {400, "ExpiredToken"};
        default: return {403, "SignatureDoesNotMatch"};
      }
    case P::kJson:
      switch (f) {
        case F::kMissing: return {400, "MissingAuthenticationTokenException"};
        case F::kMalformed: return {400, "IncompleteSignatureException"};
        case F::kUnknownKey:
        case F::kBadToken: return {400, "UnrecognizedClientException"};
        case F::kExpiredToken: return {400, "ExpiredTokenException"};
        default: return {400, "InvalidSignatureException"};
      }
    case P::kS3:
      switch (f) {
        case F::kMissing: return {403, "AccessDenied"};
        case F::kMalformed:
        case F::kWrongScope: return {400, "AuthorizationHeaderMalformed"};
        case F::kUnknownKey: return {403, "InvalidAccessKeyId"};
        case F::kSkewed: return {403, "RequestTimeTooSkewed"};
        case F::kBadToken: return {400, "InvalidToken"};
        case F::kExpiredToken: return {400, "ExpiredToken"};
        case F::kPayloadHash: return {400, "XAmzContentSHA256Mismatch"};
        default: return {403, "SignatureDoesNotMatch"};
      }
  }
  return {403, "AccessDenied"};
}

}  // namespace

AwsStandIn::AwsStandIn(Options options)
    : options_(std::move(options)), ca_(new stand_in::StandInCa) {
  // Only a directory made here is remembered in tmp_dir_, so the destructor leaves a caller's
  // directory alone.
  if (options_.dir.empty()) {
    tmp_dir_ = stand_in::MakeTempDir("aws_stand_in");
    options_.dir = tmp_dir_;
  }
  if (options_.keys.empty()) {
    options_.keys.push_back(KeyPair{"AKIASTANDIN00000001", "StandIn/Secret+Key=0001/abcdefghijklmn",
                                    "arn:aws:iam::" + options_.account_id + ":user/standin"});
  }
  for (const auto& k : options_.keys) {
    // An empty session token marks a long-term key. Its expiration of 0 has no effect, because
    // CheckSignature looks at the expiry only when there is a token.
    secrets_[k.access_key_id] = Secret{k.secret_access_key, "", k.principal_arn, 0};
  }
  // A certificate wildcard stands for a single label: *.amazonaws.com covers iam.amazonaws.com but
  // not ec2.us-east-1.amazonaws.com. That is why names are added for each region below, with a
  // further one for buckets.
  std::vector<std::string> cert_hosts = {"*.amazonaws.com", "*.us-gov.amazonaws.com",
                                         "*.amazonaws.com.cn", "*.c2s.ic.gov", "*.sc2s.sgov.gov"};
  // These hosts make up the connect-to list, which sends clients to the loopback port; the
  // certificate names are kept separately.
  hosts_ = {"iam.amazonaws.com", "iam.us-gov.amazonaws.com", "sts.amazonaws.com"};
  for (const auto& region : options_.regions) {
    const std::string domain = DomainOf(region);
    cert_hosts.push_back("*." + region + "." + domain);
    cert_hosts.push_back("*.s3." + region + "." + domain);
    for (const char* service : {"ec2", "sts"}) {
      hosts_.push_back(std::string(service) + "." + region + "." + domain);
    }
  }
  for (const auto& h : options_.extra_hosts) cert_hosts.push_back(h);
  server_ = std::make_unique<stand_in::StandInServer>(ca_->ServerContext(cert_hosts),
                                                      "text/xml;charset=UTF-8");
  // The port has to be known before the client files are written, because ConnectToList puts it
  // into them.
  port_ = server_->port();
  std::tie(ca_file_, connect_to_file_) =
      stand_in::WriteClientFiles(options_.dir, CaPem(), ConnectToList());
  // Started only after the keys, hosts and files are in place, since a handler may run on another
  // thread from this point on.
  server_->Start([this](const Request& req) { return Handle(req, false); });
  if (options_.imds) {
    // The null TLS context makes this a plain HTTP server. While imds_port_ is 0, ImdsEndpoint
    // returns an empty string.
    imds_ = std::make_unique<stand_in::StandInServer>(nullptr, "text/plain");
    imds_port_ = imds_->port();
    imds_->Start([this](const Request& req) { return Handle(req, true); });
  }
  LOG(INFO) << "AWS stand-in serving on 127.0.0.1:" << port_
            << (imds_port_ ? ", instance metadata on 127.0.0.1:" + std::to_string(imds_port_) : "");
}

AwsStandIn::~AwsStandIn() {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Set under the mutex so that a handler between testing the hold condition and going to sleep
    // can't miss it.
    stopping_ = true;
  }
  // Handlers parked in the hold gate must be woken before the servers stop, or they would still be
  // waiting while their server shuts down.
  hold_cv_.notify_all();
  faults_.Stop();
  server_->Stop();
  if (imds_) imds_->Stop();
  if (!tmp_dir_.empty()) {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(tmp_dir_, ec);
  }
}

std::string AwsStandIn::ImdsEndpoint() const {
  return imds_port_ ? "http://127.0.0.1:" + std::to_string(imds_port_) : "";
}

std::string AwsStandIn::ConnectToList() const { return stand_in::ConnectToList(hosts_, port_); }

std::string AwsStandIn::CaPem() const { return ca_->CaPem(); }

std::pair<std::string, std::string> AwsStandIn::IssueCertificateFiles(
    const std::vector<std::string>& hosts, const std::string& name) {
  return ca_->IssueCertificateFiles(options_.dir, hosts, name);
}

void AwsStandIn::AddKeyPair(KeyPair pair) {
  std::lock_guard<std::mutex> l(mu_);
  // The fields are copied here before the pair is moved away below. An access key id that is
  // already present gets the new secret.
  secrets_[pair.access_key_id] = Secret{pair.secret_access_key, "", pair.principal_arn, 0};
  options_.keys.push_back(std::move(pair));
}

void AwsStandIn::AddFault(Fault fault) { faults_.Add(std::move(fault)); }
void AwsStandIn::ClearFaults() { faults_.Clear(); }
bool AwsStandIn::LoadFaultScript(const std::string& path, std::string* error) {
  return faults_.Load(path, error);
}

AwsStandIn::Protocol AwsStandIn::ProtocolOf(const std::string& service) {
  if (service == "ec2") return Protocol::kEc2;
  if (service == "s3") return Protocol::kS3;
  if (service == "kms" || service == "ssm") return Protocol::kJson;
  // Services not named above count as query services, among them iam, sts and cloudformation. So
  // does the empty service of an unrecognised host.
  return Protocol::kQuery;
}

// Reads a host name from its end: the partition domain, then the region, then the service. With
// us-west-2 configured, ec2.us-west-2.amazonaws.com gives ec2 in us-west-2, and
// my.bucket.s3.us-west-2.amazonaws.com gives s3 there, dots in the bucket name included. An empty
// endpoint means the host is unknown, and Handle answers it with UnknownEndpoint.
AwsStandIn::Endpoint AwsStandIn::EndpointOf(const std::string& host) const {
  for (const char* d : kDomains) {
    const std::string domain = d;
    // Requires a dot and at least one character before the domain, so neither the bare domain nor
    // a name that merely ends in the same letters matches.
    if (host.size() <= domain.size() + 1 || !host.ends_with("." + domain)) continue;
    const auto labels = stand_in::SplitText(host.substr(0, host.size() - domain.size() - 1), '.');
    // A single label is a global endpoint: iam.amazonaws.com must be signed for us-east-1.
    if (labels.size() == 1) return Endpoint{labels[0], GlobalRegion(domain)};
    const std::string& last = labels.back();
    if (labels.size() == 2 && last == "us-gov") return Endpoint{labels[0], "us-gov-west-1"};
    // The last label has to be a configured region. A real region missing from the options is
    // therefore treated as unknown, except that a final s3 label means a bucket host without a
    // region.
    if (std::find(options_.regions.begin(), options_.regions.end(), last) ==
        options_.regions.end()) {
      // "bucket.s3.amazonaws.com"
      if (last == "s3") return Endpoint{"s3", GlobalRegion(domain)};
      return Endpoint{};
    }
    if (labels.size() == 2) return Endpoint{labels[0], last};
    // "bucket.s3.region.domain"
    if (labels[labels.size() - 2] == "s3") return Endpoint{"s3", last};
    return Endpoint{};
  }
  return Endpoint{};
}

std::string AwsStandIn::ActionOf(const Request& req, Protocol protocol) {
  if (protocol == Protocol::kJson) {
    auto it = req.headers.find("x-amz-target");
    if (it == req.headers.end()) return "";
    const size_t dot = it->second.rfind('.');
    // The target header carries a service prefix before the last dot, so AmazonSSM.GetParameter
    // gives GetParameter.
    return dot == std::string::npos ? it->second : it->second.substr(dot + 1);
  }
  // S3 requests name no action; the method and path carry the operation.
  if (protocol == Protocol::kS3) return "";
  const size_t q = req.target.find('?');
  if (q != std::string::npos) {
    auto params = stand_in::ParseForm(req.target.substr(q + 1));
    // An Action in the query string wins over one in the body.
    if (params.count("Action")) return params["Action"];
  }
  return stand_in::ParseForm(req.body)["Action"];
}

std::string AwsStandIn::NewRequestId() {
  std::lock_guard<std::mutex> l(mu_);
  char buf[48];
  const int64_t n = ++next_id_;
  // The counter fills the last group in hex, so request 26 ends in 00000000001a. Ids are therefore
  // unique within one instance and follow the order of the calls.
  snprintf(buf, sizeof(buf), "5ea7d1e0-0000-4000-8000-%012lx", static_cast<unsigned long>(n));
  return buf;
}

AwsStandIn::Response AwsStandIn::Handle(const Request& req, bool imds) {
  const Endpoint ep = imds ? Endpoint{} : EndpointOf(req.host);
  const Protocol protocol = ProtocolOf(ep.service);
  const std::string action = imds ? "" : ActionOf(req, protocol);
  std::string access_key_id;
  Response resp;
  resp.status = kUnhandled;
  // Faults are matched before the signature is checked, so a scripted answer also reaches unsigned
  // or badly signed requests. A fault with only a delay leaves the status at kUnhandled, and the
  // request is then served normally.
  if (std::optional<Fault> hit = faults_.Match(req, action)) {
    const Fault& fault = *hit;
    if (fault.delay_msecs > 0) faults_.Delay(fault.delay_msecs);
    // When a fault sets several outcomes, the first of these branches wins: drop, malformed body,
    // given body, then status alone.
    if (fault.drop_connection) {
      resp = Response{0, "", {}, true};
    } else if (fault.malformed_body) {
      resp = Response{200,
                      protocol == Protocol::kJson ? "{\"unterminated\": [1, 2" : "<Unclosed><Reply>",
                      {}, false};
    } else if (!fault.body.empty()) {
      resp = Response{fault.status, fault.body, {}, false};
    } else if (fault.status > 0) {
      // The word "throttle" is not sent as a code; it selects the protocol's own throttling status
      // and code. Any other non-empty code replaces the default one and keeps the status.
      auto [status, code] = DefaultError(protocol, fault.status, fault.code == "throttle");
      if (!fault.code.empty() && fault.code != "throttle") code = fault.code;
      resp = wire::ErrorReply(protocol, status, code, "Scripted fault.", NewRequestId());
    }
    // A negative value means no header, while 0 is sent as it is. A reply from normal routing
    // never gets this header, even after a scripted delay.
    if (resp.status != kUnhandled && fault.retry_after_secs >= 0) {
      resp.headers.emplace_back("Retry-After", std::to_string(fault.retry_after_secs));
    }
  }
  if (resp.status == kUnhandled) {
    if (imds) {
      resp = HandleImds(req);
    } else if (ep.service.empty()) {
      resp = wire::ErrorReply(Protocol::kQuery, 400, "UnknownEndpoint",
                              "No AWS endpoint is known for " + req.host + ".", NewRequestId());
    } else {
      std::string principal;
      // Fills the key id as soon as the header parses, so a refused request can still be logged
      // with its key. The principal is filled only on success, which is signalled by kUnhandled.
      resp = CheckSignature(req, ep, &access_key_id, &principal);
      if (resp.status == kUnhandled) {
        std::unique_lock<std::mutex> l(mu_);
        // Held actions match by name, and "*" holds all of them. Testing stopping_ here is what
        // lets the destructor release the waiters.
        const auto holding = [&] {
          return !stopping_ && (held_actions_.count("*") || held_actions_.count(action));
        };
        if (holding()) {
          // Counted under the mutex, so a caller polling held() can tell that a request has
          // reached the gate before letting it go.
          ++held_;
          // The wait gives up mu_, so other requests go on meanwhile. The lock ends with this
          // block, before routing, because building an error reply takes the mutex again.
          hold_cv_.wait(l, [&] { return !holding(); });
          --held_;
        }
      }
      // Gets the first chance at every accepted request; only what it leaves as kUnhandled goes to
      // the routes by service.
      if (resp.status == kUnhandled) resp = RouteQueryFamilies(req, ep, action, principal);
      if (resp.status == kUnhandled) {
        if (ep.service == "ec2") {
          resp = RouteEc2(req, ep, action);
        } else if (ep.service == "sts") {
          resp = RouteSts(req, action, principal);
        } else if (ep.service == "cloudformation") {
          resp = RouteCloudFormation(req, ep, action);
        } else if (ep.service == "ssm") {
          resp = RouteSsm(req, ep, action, principal);
        } else if (protocol == Protocol::kJson) {
          resp = wire::ErrorReply(protocol, 400, "UnknownOperationException", "", NewRequestId());
        } else if (protocol == Protocol::kS3) {
          resp = wire::ErrorReply(protocol, 501, "NotImplemented",
                                  "A header you provided implies functionality that is not "
                                  "implemented.",
                                  NewRequestId());
        } else {
          resp = wire::ErrorReply(protocol, 400, "InvalidAction",
                                  "The action " + action + " is not valid for this web service.",
                                  NewRequestId());
        }
      }
    }
  }
  std::string signature;
  if (auto it = req.headers.find("authorization"); it != req.headers.end()) {
    const size_t at = it->second.find("Signature=");
    if (at != std::string::npos) {
      // The 10 is the length of "Signature=". When the signature ends the header, the search gives
      // npos, and the resulting oversized count makes substr take the rest of the string.
      signature = it->second.substr(at + 10, it->second.find_first_of(", ", at) - (at + 10));
    }
  }
  {
    std::lock_guard<std::mutex> l(mu_);
    // Signatures of refused and faulted requests are kept too, not just those that passed the
    // check.
    if (!signature.empty()) signatures_.push_back(std::move(signature));
    // A dropped connection is logged with status -1, and an error code is looked for only from
    // status 300 upwards.
    log_.push_back(LoggedRequest{req.method, req.host, stand_in::MaskTarget(req.target), action,
                                 access_key_id, resp.drop ? -1 : resp.status,
                                 resp.status >= 300 ? ErrorCodeOf(resp.body) : ""});
  }
  // Called after the lock above is released, because WriteRequestLog takes mu_ itself.
  if (!options_.request_log.empty()) WriteRequestLog(req, resp, imds);
  return resp;
}

// Runs the checks in a fixed order, and the first one that fails decides the error code: header
// form, signed headers, key, clock, scope, session token, S3 payload hash, and last the signature
// itself. A request with both an unknown key and a wrong region is thus refused for the key.
AwsStandIn::Response AwsStandIn::CheckSignature(const Request& req, const Endpoint& ep,
                                                std::string* access_key_id,
                                                std::string* principal) {
  const Protocol protocol = ProtocolOf(ep.service);
  const bool s3 = protocol == Protocol::kS3;
  // Takes mu_ through NewRequestId, so it must not be called while the mutex is held.
  auto refuse = [&](AuthFault f, const std::string& message) {
    auto [status, code] = AuthError(protocol, f);
    return wire::ErrorReply(protocol, status, code, message, NewRequestId());
  };
  auto header = [&](const std::string& name) -> std::string {
    auto it = req.headers.find(name);
    return it == req.headers.end() ? "" : it->second;
  };
  const std::string authorization = header("authorization");
  if (authorization.empty()) {
    return refuse(AuthFault::kMissing, "Request is missing Authentication Token");
  }
  SigV4Authorization auth;
  if (!ParseSigV4Authorization(authorization, &auth)) {
    return refuse(AuthFault::kMalformed,
                  "Authorization header requires 'Credential', 'Signature' and 'SignedHeaders' "
                  "parameters.");
  }
  *access_key_id = auth.access_key_id;
  const auto signs = [&](const std::string& name) {
    return std::find(auth.signed_headers.begin(), auth.signed_headers.end(), name) !=
           auth.signed_headers.end();
  };
  if (!signs("host")) {
    return refuse(AuthFault::kMalformed, "'Host' must be a 'SignedHeader' in the AWS Authorization.");
  }
  const std::string amz_date = header("x-amz-date");
  const int64_t when = ParseAmzDate(amz_date);
  // A negative time means the date did not parse. The date header must also be signed, or it could
  // be changed without affecting the signature.
  if (when < 0 || !signs("x-amz-date")) {
    return refuse(AuthFault::kMalformed,
                  "Authorization header requires existence of a signed 'X-Amz-Date' header.");
  }
  std::optional<Secret> secret;
  {
    // The entry is copied out so that the later checks run without the lock while other threads
    // add or expire credentials.
    std::lock_guard<std::mutex> l(mu_);
    auto it = secrets_.find(auth.access_key_id);
    if (it != secrets_.end()) secret = it->second;
  }
  if (!secret) {
    return refuse(AuthFault::kUnknownKey, "The security token included in the request is invalid.");
  }
  const int64_t now = wire::NowSecs();
  // The window is open on both sides: with a skew of 300 seconds, a request from 301 seconds ago
  // or 301 seconds ahead is refused. The message always gives the lower bound and whole minutes,
  // here 5.
  if (when < now - options_.clock_skew_secs || when > now + options_.clock_skew_secs) {
    return refuse(AuthFault::kSkewed, "Signature expired: " + amz_date + " is now earlier than " +
                                          FormatAmzDate(now - options_.clock_skew_secs) +
                                          " (" + FormatAmzDate(now) + " - " +
                                          std::to_string(options_.clock_skew_secs / 60) +
                                          " min.)");
  }
  // The first eight characters of the timestamp are its YYYYMMDD part, which must equal the day in
  // the credential scope.
  if (auth.date != amz_date.substr(0, 8)) {
    return refuse(AuthFault::kBadSignature,
                  "Date in Credential scope does not match YYYYMMDD from ISO-8601 version of date "
                  "from HTTP: '" + auth.date + "' != '" + amz_date.substr(0, 8) + "'");
  }
  // For global endpoints the expected region is the one EndpointOf assigns, so a call to the
  // global iam host signed for another region fails here.
  if (auth.service != ep.service || auth.region != ep.region) {
    return refuse(AuthFault::kWrongScope, "Credential should be scoped to a valid region and "
                                          "service: expected '" + ep.region + "/" + ep.service +
                                          "', got '" + auth.region + "/" + auth.service + "'.");
  }
  // Temporary credentials must come with exactly their own token. A long-term key sent with any
  // token is refused in the branch further down.
  if (!secret->session_token.empty()) {
    if (!ConstantTimeEquals(header("x-amz-security-token"), secret->session_token)) {
      return refuse(AuthFault::kBadToken,
                    "The security token included in the request is invalid.");
    }
    // An expiry equal to the current second already counts as expired, so ExpireIssued takes
    // effect at once.
    if (secret->expiration_secs <= now) {
      return refuse(AuthFault::kExpiredToken,
                    "The security token included in the request is expired");
    }
  } else if (!header("x-amz-security-token").empty()) {
    return refuse(AuthFault::kBadToken, "The security token included in the request is invalid.");
  }
  if (s3) {
    const std::string hash = header("x-amz-content-sha256");
    if (hash.empty()) {
      return wire::ErrorReply(protocol, 400, "InvalidRequest",
                              "Missing required header for this request: x-amz-content-sha256",
                              NewRequestId());
    }
    // UNSIGNED-PAYLOAD skips the comparison with the body; any other value has to be the body's
    // SHA-256 in hex.
    if (hash != "UNSIGNED-PAYLOAD" && hash != Sha256Hex(req.body)) {
      return refuse(AuthFault::kPayloadHash,
                    "The provided 'x-amz-content-sha256' header does not match what was computed.");
    }
  }
  SigV4Request sreq{req.method, req.target, req.headers, req.body};
  // Rebuilds the signature from the received request and the stored secret. The S3 flag is passed
  // on to both this and the canonical request logged on a mismatch.
  const std::string expected = ExpectedSignature(sreq, auth, secret->secret_access_key, amz_date, s3);
  if (!ConstantTimeEquals(expected, auth.signature)) {
    // Comparing this text with the client's own canonical request shows where the two differ. It
    // is masked because the headers can include a session token.
    LOG(INFO) << "Signature mismatch; the canonical request here:\n"
              << MaskSecrets(CanonicalRequest(sreq, auth, s3));
    return refuse(AuthFault::kBadSignature,
                  "The request signature we calculated does not match the signature you "
                  "provided. Check your AWS Secret Access Key and signing method. Consult the "
                  "service documentation for details.");
  }
  *principal = secret->principal_arn;
  return Response{kUnhandled, "", {}, false};
}

// Each waiter tests its own condition again when woken. Releasing one action does not free it
// while "*" is still held.
void AwsStandIn::HoldRequests(const std::string& action, bool hold) {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (hold) {
      held_actions_.insert(action);
    } else {
      held_actions_.erase(action);
    }
  }
  hold_cv_.notify_all();
}

int AwsStandIn::held() const {
  std::lock_guard<std::mutex> l(mu_);
  return held_;
}

std::vector<AwsStandIn::LoggedRequest> AwsStandIn::Log() const {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}

void AwsStandIn::ClearLog() {
  std::lock_guard<std::mutex> l(mu_);
  log_.clear();
}

std::vector<std::string> AwsStandIn::KnownSecrets() const {
  std::lock_guard<std::mutex> l(mu_);
  return KnownSecretsLocked();
}

std::vector<std::string> AwsStandIn::ReceivedSignatures() const {
  std::lock_guard<std::mutex> l(mu_);
  return signatures_;
}

std::vector<std::string> AwsStandIn::KnownSecretsLocked() const {
  std::vector<std::string> secrets;
  // Expired credentials are never removed from the map here, so their secrets go on being masked
  // in later output.
  for (const auto& [id, s] : secrets_) {
    secrets.push_back(s.secret_access_key);
    if (!s.session_token.empty()) secrets.push_back(s.session_token);
  }
  for (const auto& [token, expiry] : imds_tokens_) secrets.push_back(token);
  return stand_in::SecretForms(secrets);
}

std::string AwsStandIn::MaskSecrets(const std::string& text) const {
  std::lock_guard<std::mutex> l(mu_);
  return stand_in::MaskText(text, KnownSecretsLocked());
}

void AwsStandIn::WriteRequestLog(const Request& req, const Response& resp, bool imds) {
  std::vector<std::string> forms;
  {
    std::lock_guard<std::mutex> l(mu_);
    // The strings to mask are gathered once under the lock; formatting and file writing then run
    // without it.
    forms = KnownSecretsLocked();
  }
  Json::Value line;
  line["method"] = req.method;
  line["url"] = (imds ? "http://" : "https://") + req.host + stand_in::MaskTarget(req.target);
  line["headers"] = Json::Value(Json::objectValue);
  for (const auto& [name, value] : req.headers) {
    std::string v = value;
    if (name == "authorization") {
      // Scheme, credential scope and signed headers stay readable.
      const size_t sig = v.find("Signature=");
      // Without a signature part only the scheme is kept. If the value has no space either, npos +
      // 1 wraps to 0 and the whole value is masked.
      v = sig == std::string::npos ? v.substr(0, v.find(' ') + 1) + "<masked>"
                                   : v.substr(0, sig + 10) + "<masked>";
    } else if (name == "x-amz-security-token" || name == "x-aws-ec2-metadata-token") {
      // Tokens are hidden entirely, whatever their value, because one this instance never issued
      // would not be among the known secrets.
      v = "<masked>";
    } else {
      v = stand_in::MaskText(v, forms);
    }
    line["headers"][name] = v;
  }
  line["body"] = stand_in::BodyForLog(req.body, forms);
  line["status"] = resp.drop ? -1 : resp.status;
  line["reply"] = stand_in::BodyForLog(resp.body, forms);
  stand_in::AppendLogLine(options_.request_log, stand_in::CompactJson(line));
}

// Creates temporary credentials and stores them twice: in secrets_, where CheckSignature finds
// them, and in issued_, which Issued returns. The caller must hold mu_.
AwsStandIn::IssuedCredentials AwsStandIn::IssueLocked(const std::string& principal,
                                                      int64_t lifetime_secs) {
  IssuedCredentials c;
  c.access_key_id = "ASIA" + RandomText(16, kUpperDigits);
  c.secret_access_key = RandomText(40, kBase64);
  c.session_token = "IQoJb3JpZ2luX2VjE" + RandomText(300, kBase64);
  c.principal_arn = principal;
  c.expiration_secs =
      wire::NowSecs() + std::min<int64_t>(lifetime_secs, options_.credential_lifetime_secs);
  secrets_[c.access_key_id] = Secret{c.secret_access_key, c.session_token, principal,
                                     c.expiration_secs};
  issued_.push_back(c);
  return c;
}

std::vector<AwsStandIn::IssuedCredentials> AwsStandIn::Issued() const {
  std::lock_guard<std::mutex> l(mu_);
  return issued_;
}

// Entries are expired rather than erased, so their next use is answered as an expired token and
// not as an unknown key.
void AwsStandIn::ExpireIssued() {
  std::lock_guard<std::mutex> l(mu_);
  const int64_t now = wire::NowSecs();
  for (auto& [id, s] : secrets_) {
    // Only temporary credentials have a session token, so long-term keys stay usable.
    if (!s.session_token.empty()) s.expiration_secs = now;
  }
  for (auto& c : issued_) c.expiration_secs = now;
}

}  // namespace velantra::kavix::cloud::aws::testing
