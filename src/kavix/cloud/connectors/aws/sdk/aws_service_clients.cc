/*
 * Constructs the connector's service clients and carries out STS AssumeRole and EC2
 * DescribeInstanceStatus. Both calls run alike: fill the query parameters, send them through the
 * base client, pass on its error or parse the XML body, and turn an unreadable body into a
 * MalformedReply error. STSAssumeRoleCredentialsProvider builds on AssumeRole and caches the
 * temporary credentials under a mutex.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"
#include "kavix/cloud/connectors/aws/sdk/xml_reader.h"

namespace Aws {

using Client::AWSClient;
using Client::ClientConfiguration;
using Client::Protocol;

namespace {

// Wraps fixed credentials in a provider, so that the base client is given a provider by every
// constructor.
std::shared_ptr<Auth::AWSCredentialsProvider> Fixed(const Auth::AWSCredentials& c) {
  return std::make_shared<Auth::SimpleAWSCredentialsProvider>(c);
}

std::shared_ptr<Auth::AWSCredentialsProvider> DefaultChain() {
  return std::make_shared<Auth::DefaultAWSCredentialsProviderChain>();
}

// The error of a 2xx reply whose body is not what the action answers.
Client::AWSError MalformedReply(const std::string& action, const std::string& why) {
  // Not retryable, since the service did answer. The status is left at 0, so the error text shows
  // none.
  return Client::AWSError(Client::CoreErrors::UNKNOWN, "MalformedReply",
                          action + " reply unreadable: " + why, false);
}

}  // namespace

// Defines the three constructors that AWS_SERVICE_CLIENT_CONSTRUCTORS declares in the header. The
// arguments after Name initialise AWSClient::Service by position, so their order in the uses below
// must follow that type.
#define AWS_DEFINE_CONSTRUCTORS(Ns, Name, ...)                                      \
  Ns::Name::Name(const Auth::AWSCredentials& credentials,                           \
                 const ClientConfiguration& config)                                 \
      : AWSClient(config, AWSClient::Service{__VA_ARGS__}, Fixed(credentials)) {}   \
  Ns::Name::Name(std::shared_ptr<Auth::AWSCredentialsProvider> provider,            \
                 const ClientConfiguration& config)                                 \
      : AWSClient(config, AWSClient::Service{__VA_ARGS__}, std::move(provider)) {}  \
  Ns::Name::Name(const ClientConfiguration& config)                                 \
      : AWSClient(config, AWSClient::Service{__VA_ARGS__}, DefaultChain()) {}

// STS has no error table of its own and passes null; MakeError accepts a null lookup and then uses
// the core codes alone.
AWS_DEFINE_CONSTRUCTORS(STS, STSClient, "sts", "sts", Protocol::kQuery, false, nullptr)
AWS_DEFINE_CONSTRUCTORS(EC2, EC2Client, "ec2", "ec2", Protocol::kEc2Query, false, &EC2::EC2ErrorForCode)
AWS_DEFINE_CONSTRUCTORS(EBS, EBSClient, "ebs", "ebs", Protocol::kJson, false, &EBS::EBSErrorForCode)
AWS_DEFINE_CONSTRUCTORS(CloudFormation, CloudFormationClient, "cloudformation",
                        "cloudformation", Protocol::kQuery, false,
                        &CloudFormation::CloudFormationErrorForCode)
AWS_DEFINE_CONSTRUCTORS(SSM, SSMClient, "ssm", "ssm", Protocol::kJson, false, &SSM::SSMErrorForCode)
AWS_DEFINE_CONSTRUCTORS(RDS, RDSClient, "rds", "rds", Protocol::kQuery, false, &RDS::RDSErrorForCode)
AWS_DEFINE_CONSTRUCTORS(IAM, IAMClient, "iam", "iam", Protocol::kQuery, true, &IAM::IAMErrorForCode)
AWS_DEFINE_CONSTRUCTORS(KMS, KMSClient, "kms", "kms", Protocol::kJson, false, &KMS::KMSErrorForCode)
#undef AWS_DEFINE_CONSTRUCTORS

namespace S3 {

// Shared by the three constructors below, which are written out because they also take a signing
// policy and an addressing flag that the macro does not know.
const AWSClient::Service kS3{"s3", "s3", Protocol::kRestXml, false, &S3ErrorForCode};

S3Client::S3Client(const Auth::AWSCredentials& credentials, const ClientConfiguration& config,
                   PayloadSigningPolicy policy, bool use_virtual_addressing,
                   US_EAST_1_REGIONAL_ENDPOINT_OPTION /*us_east_1*/)
    : AWSClient(config, kS3, Fixed(credentials), policy),
      use_virtual_addressing_(use_virtual_addressing) {}

S3Client::S3Client(std::shared_ptr<Auth::AWSCredentialsProvider> provider,
                   const ClientConfiguration& config, PayloadSigningPolicy policy,
                   bool use_virtual_addressing, US_EAST_1_REGIONAL_ENDPOINT_OPTION)
    : AWSClient(config, kS3, std::move(provider), policy),
      use_virtual_addressing_(use_virtual_addressing) {}

S3Client::S3Client(const ClientConfiguration& config, PayloadSigningPolicy policy,
                   bool use_virtual_addressing, US_EAST_1_REGIONAL_ENDPOINT_OPTION)
    : AWSClient(config, kS3, DefaultChain(), policy),
      use_virtual_addressing_(use_virtual_addressing) {}

}  // namespace S3

namespace STS {

// Checks the document from the outside in: well-formed XML, the right root, complete credentials,
// a readable expiry. The result is filled in only after the last check, so a failure leaves it as
// it was.
bool ParseAssumeRoleResult(const std::string& xml, AssumeRoleResult* out, std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  if (!doc.WasParseSuccessful()) {
    *error = doc.GetErrorMessage();
    return false;
  }
  const auto root = doc.GetRootElement();
  // Catches well-formed XML of another kind, which would otherwise be reported as incomplete
  // credentials.
  if (root.GetName() != "AssumeRoleResponse") {
    *error = "not an AssumeRoleResponse";
    return false;
  }
  const auto result = root.FirstChild("AssumeRoleResult");
  const auto creds = result.FirstChild("Credentials");
  const std::string id = creds.ChildText("AccessKeyId");
  const std::string secret = creds.ChildText("SecretAccessKey");
  const std::string token = creds.ChildText("SessionToken");
  const Utils::DateTime expiry(creds.ChildText("Expiration"), Utils::DateFormat::ISO_8601);
  // Temporary credentials need all three parts: a request signed with the key pair but sent
  // without the session token is refused.
  if (id.empty() || secret.empty() || token.empty()) {
    *error = "credentials incomplete";
    return false;
  }
  // The provider below compares this time with the clock to judge whether its cache is fresh, so
  // credentials without it are of no use there.
  if (!expiry.WasParseSuccessful()) {
    *error = "credentials without a readable Expiration";
    return false;
  }
  out->Credentials = Auth::AWSCredentials(id, secret, token, expiry);
  // The role's ARN and ID are not checked and may be empty in a successful result.
  out->AssumedRoleArn = result.FirstChild("AssumedRoleUser").ChildText("Arn");
  out->AssumedRoleId = result.FirstChild("AssumedRoleUser").ChildText("AssumedRoleId");
  return true;
}

Client::Outcome<AssumeRoleResult> STSClient::AssumeRole(const AssumeRoleRequest& request) const {
  Query::QueryParams p("AssumeRole", "2011-06-15");
  p.Add("RoleArn", request.RoleArn);
  p.Add("RoleSessionName", request.RoleSessionName);
  // Optional values are sent only when set, so that the service applies its own rules for an
  // absent parameter and does not see an empty or zero one.
  if (!request.ExternalId.empty()) p.Add("ExternalId", request.ExternalId);
  if (request.DurationSeconds > 0) {
    p.Add("DurationSeconds", std::to_string(request.DurationSeconds));
  }
  const auto reply = MakeQueryRequest(p.FormBody());
  // Outcome converts implicitly from an error or a result, so the type of each return value
  // decides between failure and success.
  if (!reply.IsSuccess()) return reply.GetError();
  AssumeRoleResult result;
  std::string why;
  if (!ParseAssumeRoleResult(reply.GetResult().body, &result, &why)) {
    return MalformedReply("AssumeRole", why);
  }
  return result;
}

}  // namespace STS

namespace Auth {

// A negative load frequency becomes 0, which switches the age limit off. The value is widened
// before the multiplication: 3000000 seconds are 3000000000 ms, more than 32 bits hold.
STSAssumeRoleCredentialsProvider::STSAssumeRoleCredentialsProvider(
    std::string role_arn, std::string session_name, std::string external_id,
    int load_frequency_secs, std::shared_ptr<STS::STSClient> sts_client)
    : role_arn_(std::move(role_arn)),
      session_name_(std::move(session_name)),
      external_id_(std::move(external_id)),
      load_frequency_millis_(static_cast<int64_t>(std::max(load_frequency_secs, 0)) * 1000),
      sts_client_(std::move(sts_client)) {}

// Returns a copy made under the lock, because a refresh on another thread may rewrite the text.
// The call waits while such a refresh is running.
std::string STSAssumeRoleCredentialsProvider::last_error() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_error_;
}

// The lock is held across the request to STS. Threads that arrive during a refresh wait and then
// find the new credentials, so a successful refresh costs one AssumeRole for all of them. The
// price is that a slow STS call holds up every caller.
AWSCredentials STSAssumeRoleCredentialsProvider::GetAWSCredentials() {
  std::lock_guard<std::mutex> l(mu_);
  const int64_t now = Utils::DateTime::Now().Millis();
  // Fresh means present, more than five minutes from expiry and, if a load frequency is set,
  // loaded less than that long ago. Credentials valid for 3600 seconds are thus reused for about
  // 3300; with a load frequency of 900 they are replaced after 900.
  const bool fresh = !cached_.IsEmpty() &&
                     cached_.GetExpiration().Millis() - kRefreshBeforeExpiryMillis > now &&
                     (load_frequency_millis_ == 0 || now - loaded_millis_ < load_frequency_millis_);
  if (fresh) return cached_;
  STS::AssumeRoleRequest request;
  request.RoleArn = role_arn_;
  // The service wants a session name; an empty one gets a name of its own.
  request.RoleSessionName =
      session_name_.empty() ? "velantra-" + std::to_string(now) : session_name_;
  request.ExternalId = external_id_;
  const auto outcome = sts_client_->AssumeRole(request);
  if (!outcome.IsSuccess()) {
    last_error_ = "AssumeRole of " + role_arn_ + " failed: " + outcome.GetError().ToString();
    LOG(ERROR) << last_error_;
    // The caller gets empty credentials and finds the reason in last_error. An earlier set is
    // dropped even if it had some minutes left.
    cached_ = AWSCredentials();
    return cached_;
  }
  last_error_.clear();
  cached_ = outcome.GetResult().Credentials;
  // This is the time from before the request, so the age includes the call itself and the reload
  // comes slightly early, not late.
  loaded_millis_ = now;
  return cached_;
}

}  // namespace Auth

namespace EC2 {
namespace {

// Serves the system status and the instance status alike, as both elements hold an overall status
// and a list of named checks.
InstanceStatusSummary ReadSummary(const Utils::Xml::XmlNode& node) {
  InstanceStatusSummary s;
  s.Status = node.ChildText("status");
  for (const auto& item : node.FirstChild("details").Children("item")) {
    s.Details.push_back({item.ChildText("name"), item.ChildText("status")});
  }
  return s;
}

}  // namespace

bool ParseDescribeInstanceStatus(const std::string& xml, DescribeInstanceStatusResult* out,
                                 std::string* error) {
  const auto doc = Utils::Xml::XmlDocument::CreateFromXmlString(xml);
  if (!doc.WasParseSuccessful()) {
    *error = doc.GetErrorMessage();
    return false;
  }
  const auto root = doc.GetRootElement();
  if (root.GetName() != "DescribeInstanceStatusResponse") {
    *error = "not a DescribeInstanceStatusResponse";
    return false;
  }
  // Drops what an earlier parse left, so a reused result does not mix two replies. Entries are
  // added as they are read, so after a failure the list may hold part of the reply and must not be
  // used.
  out->InstanceStatuses.clear();
  for (const auto& item : root.FirstChild("instanceStatusSet").Children("item")) {
    InstanceStatus s;
    s.InstanceId = item.ChildText("instanceId");
    // One entry without an ID fails the whole reply, since its status could not be assigned to an
    // instance.
    if (s.InstanceId.empty()) {
      *error = "an instance status without an instanceId";
      return false;
    }
    s.AvailabilityZone = item.ChildText("availabilityZone");
    const auto state = item.FirstChild("instanceState");
    const std::string code = state.ChildText("code");
    char* end = nullptr;
    // With an empty code strtol is not called and end stays null; the test below therefore has to
    // check for the empty code before it reads *end.
    const long code_value = code.empty() ? -1 : strtol(code.c_str(), &end, 10);
    // Accepts a whole decimal number from 0 to 65535 and takes everything else as -1, the field's
    // default: "16" gives 16, while "16x" and "70000" give -1. The range check also makes the cast
    // to int lossless.
    s.InstanceStateCode =
        code.empty() || *end != '\0' || code_value < 0 || code_value > 65535
            ? -1
            : static_cast<int>(code_value);
    s.InstanceStateName = state.ChildText("name");
    s.SystemStatus = ReadSummary(item.FirstChild("systemStatus"));
    s.InstanceStatusChecks = ReadSummary(item.FirstChild("instanceStatus"));
    out->InstanceStatuses.push_back(std::move(s));
  }
  // Handed to the caller, who puts it in the next request's NextToken to go on; this code does not
  // fetch further pages itself.
  out->NextToken = root.ChildText("nextToken");
  return true;
}

Client::Outcome<DescribeInstanceStatusResult> EC2Client::DescribeInstanceStatus(
    const DescribeInstanceStatusRequest& request) const {
  Query::QueryParams p("DescribeInstanceStatus", "2016-11-15");
  p.AddList("InstanceId", request.InstanceIds, /*ec2=*/true);
  // By default the service reports running instances only; this asks for those in other states
  // too.
  if (request.IncludeAllInstances) p.Add("IncludeAllInstances", "true");
  if (request.MaxResults > 0) p.Add("MaxResults", std::to_string(request.MaxResults));
  if (!request.NextToken.empty()) p.Add("NextToken", request.NextToken);
  const auto reply = MakeQueryRequest(p.FormBody());
  if (!reply.IsSuccess()) return reply.GetError();
  DescribeInstanceStatusResult result;
  std::string why;
  // The partly filled result of a failed parse is discarded here and does not reach the caller.
  if (!ParseDescribeInstanceStatus(reply.GetResult().body, &result, &why)) {
    return MalformedReply("DescribeInstanceStatus", why);
  }
  return result;
}

void EC2Client::DescribeInstanceStatusAsync(
    const DescribeInstanceStatusRequest& request,
    const DescribeInstanceStatusResponseReceivedHandler& handler) const {
  // The task holds its own copies of request and handler, so the caller's may go away after this
  // call. The client is captured as a bare pointer and must outlive the queued task.
  const bool queued = SubmitAsync([this, request, handler] {
    handler(this, request, DescribeInstanceStatus(request));
  });
  // Without this branch a caller waiting for the handler would wait for ever. As the handler then
  // runs inside this call, the caller must not hold a lock that the handler takes.
  if (!queued) {
    handler(this, request,
            Client::MakeNetworkError("DescribeInstanceStatus could not be queued on the "
                                     "client's executor"));
  }
}

}  // namespace EC2
}  // namespace Aws
