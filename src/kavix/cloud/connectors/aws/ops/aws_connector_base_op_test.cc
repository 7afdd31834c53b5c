#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/sdk/aws_retry_strategy.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "open_util/thread/test_runner.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/module.h"

VELANTRA_DECLARE_MODULE_INITIALIZER(kavix_cloud_connectors_aws_ops_tls_warning);

namespace velantra::kavix::cloud::aws {
namespace {

// The command line of the AWS connector core: name, type, default, help text
// and the source that defines each flag.
TEST(AwsConnectorFlagsTest, NamesTypesDefaultsAndHelp) {
  constexpr char kOps[] = "kavix/cloud/connectors/aws/ops/aws_connector_base_op.cc";
  constexpr char kContext[] = "kavix/cloud/connectors/aws/aws_connector_context.cc";
  constexpr char kFlags[] = "kavix/cloud/connectors/aws/flags.cc";
  const struct {
    const char* name;
    const char* type;
    const char* default_value;
    const char* help;
    const char* file;
    const void* storage;  // what the header declares
  } kFlagTable[] = {
      {"aws_connector_instance_wait_timeout_secs", "int64", "1800",
       "The time given for WaitInstance operation to wait for an instance to reach a certain "
       "instance state. If this is set to -1, then the timeout is disabled.",
       kOps, &FLAGS_aws_connector_instance_wait_timeout_secs},
      {"aws_connector_instance_pending_wait_timeout_secs", "int64", "300",
       "Maximum time we should wait at pending state after which we should timeout. If this is "
       "set to -1, then the timeout is disabled.",
       kOps, &FLAGS_aws_connector_instance_pending_wait_timeout_secs},
      {"aws_connector_retry_interval_msecs", "int32", "5000",
       "The time after which retry is performed when waiting for AWS operations.", kOps, &FLAGS_aws_connector_retry_interval_msecs},
      {"aws_connector_max_retries", "int32", "1",
       "Maximum number of times to retry in case of retryable errors", kOps, &FLAGS_aws_connector_max_retries},
      {"kavix_cloud_connector_aws_max_retries", "int32", "7",
       "Maximum number of times to retry ops in case of retryable errors", kOps, &FLAGS_kavix_cloud_connector_aws_max_retries},
      {"aws_ops_max_long_retries", "int32", "4000",
       "Maximum number of times to retry ops in case of long retryable errors.", kOps, &FLAGS_aws_ops_max_long_retries},
      {"kavix_aws_connector_connection_timeout_ms", "int64", "25000",
       "Connection timeout in milliseconds", kOps, &FLAGS_kavix_aws_connector_connection_timeout_ms},
      {"kavix_aws_connector_request_timeout_ms", "int64", "25000",
       "Request timeout in milliseconds", kOps, &FLAGS_kavix_aws_connector_request_timeout_ms},
      {"kavix_aws_assumerole_credential_load_freq_secs", "int64", "3600",
       "Assume role credential load frequency in seconds, the assumed credential will expire "
       "after this duration.",
       kOps, &FLAGS_kavix_aws_assumerole_credential_load_freq_secs},
      {"aws_connector_min_retry_interval_msecs", "int64", "2000",
       "Minimum retry interval while polling the AWS API.", kOps, &FLAGS_aws_connector_min_retry_interval_msecs},
      {"aws_connector_max_retry_interval_msecs", "int64", "30000",
       "Maximum retry interval while polling the AWS API.", kOps, &FLAGS_aws_connector_max_retry_interval_msecs},
      {"kavix_aws_connector_default_region", "string", "us-east-1",
       "Default region to use while getting available regions", kOps, &FLAGS_kavix_aws_connector_default_region},
      {"kavix_aws_connector_crash_on_reaching_instance_state_failure", "bool", "true",
       "This flag is for debugging purpose", kOps, &FLAGS_kavix_aws_connector_crash_on_reaching_instance_state_failure},
      {"kavix_aws_connector_keep_failed_status_instance", "bool", "false",
       "This flag is for debugging purpose", kOps, &FLAGS_kavix_aws_connector_keep_failed_status_instance},
      {"kavix_aws_default_aws_gov_cloud_region", "string", "us-gov-west-1",
       "Default AWS Gov Cloud region.", kOps, &FLAGS_kavix_aws_default_aws_gov_cloud_region},
      {"kavix_aws_connector_min_curl_delay_ms", "int64", "30000",
       "Min delay during curl retries", kOps, &FLAGS_kavix_aws_connector_min_curl_delay_ms},
      {"kavix_aws_connector_max_curl_delay_ms", "int64", "60000",
       "Max possible delay during curl retries", kOps, &FLAGS_kavix_aws_connector_max_curl_delay_ms},
      {"kavix_aws_connector_max_aws_requests_limit", "int32", "50",
       "Max possible number of requests to Aws", kOps, &FLAGS_kavix_aws_connector_max_aws_requests_limit},
      {"kavix_aws_default_c2s_region", "string", "us-iso-east-1", "Default AWS C2S region.",
       kOps, &FLAGS_kavix_aws_default_c2s_region},
      {"kavix_aws_connector_pooled_executor_num_threads", "int32", "75",
       "Number of threads in the thread pool used by AWS SDK clients", kOps, &FLAGS_kavix_aws_connector_pooled_executor_num_threads},
      {"kavix_aws_connector_verify_ssl", "bool", "true",
       "Whether to verify SSL certificate validation.", kOps, &FLAGS_kavix_aws_connector_verify_ssl},
      {"kavix_aws_use_default_region_for_sts_assume_role", "bool", "true",
       "Whether to use default region while creating STS client to do role chaining.", kOps, &FLAGS_kavix_aws_use_default_region_for_sts_assume_role},
      {"kavix_aws_connector_client_max_num_connections", "int32", "75",
       "Maximum number of HTTP connections to a single server used by the client.", kOps, &FLAGS_kavix_aws_connector_client_max_num_connections},
      {"kavix_cloud_use_proxy_to_fetch_cluster_instance", "bool", "false",
       "This determines whether we should use proxy server(if provided) to fetch the cluster "
       "instance details.",
       kContext, &FLAGS_kavix_cloud_use_proxy_to_fetch_cluster_instance},
      {"aws_ebs_volume_types", "string", "gp2,gp3,io1,io2,sc1,st1,standard",
       "Comma-separated list of supported AWS EBS volume types.", kFlags, &FLAGS_aws_ebs_volume_types},
      {"aws_ebs_provisioned_iops_volume_types", "string", "gp3,io1,io2",
       "Comma-separated list of supported AWS EBS volume types that support IOPS "
       "provisioning.",
       kFlags, &FLAGS_aws_ebs_provisioned_iops_volume_types},
      {"aws_ebs_provisioned_throughput_volume_types", "string", "gp3",
       "Comma-separated list of supported AWS EBS volume types that support Throughput "
       "provisioning.",
       kFlags, &FLAGS_aws_ebs_provisioned_throughput_volume_types},
      {"kavix_aws_connector_wait_scale", "double", "1",
       "Factor applied to every wait of the AWS connector (operation and SDK retry delays, "
       "polls, time limits); below 1 only for tests against a stand-in.",
       kFlags, &FLAGS_kavix_aws_connector_wait_scale},
  };
  for (const auto& flag : kFlagTable) {
    gflags::CommandLineFlagInfo info;
    ASSERT_TRUE(gflags::GetCommandLineFlagInfo(flag.name, &info)) << flag.name;
    EXPECT_EQ(info.type, flag.type) << flag.name;
    EXPECT_EQ(info.default_value, flag.default_value) << flag.name;
    EXPECT_TRUE(info.is_default) << flag.name;
    EXPECT_EQ(info.description, flag.help) << flag.name;
    EXPECT_TRUE(info.filename.ends_with(flag.file)) << flag.name << ": " << info.filename;
    EXPECT_EQ(info.flag_ptr, flag.storage) << flag.name;
  }
}

TEST(AwsConnectorFlagsTest, TlsVerificationOffIsWarnedAtStart) {
  gflags::FlagSaver saver;
  constexpr char kWarning[] =
      "--kavix_aws_connector_verify_ssl is off: the server certificates of AWS endpoints are "
      "not verified";
  {
    LogCapture log;
    EXPECT_FALSE(WarnIfAwsTlsVerificationOff());
    EXPECT_EQ(log.Count("verify_ssl"), 0);
  }
  ASSERT_FALSE(gflags::SetCommandLineOption("kavix_aws_connector_verify_ssl", "false").empty());
  LogCapture log;
  // What the program framework runs once the command line is parsed.
  ModuleInitializer_kavix_cloud_connectors_aws_ops_tls_warning();
  EXPECT_TRUE(log.Logged(google::GLOG_WARNING, kWarning)) << log.text();
  EXPECT_TRUE(WarnIfAwsTlsVerificationOff());
  EXPECT_EQ(log.Count(kWarning), 2);
}


// --- SDK clients and credentials.

using testing::AwsStandIn;
using testing::AwsTestEnv;

// Opens the base's client and credential members to the tests.
class ClientsOp : public AwsConnectorBaseOp {
 public:
  ClientsOp(std::shared_ptr<const misc::BaseOp::Context> context,
            std::shared_ptr<ConnectorContext> connector_context,
            std::function<void(std::string)> progress_reporter)
      : AwsConnectorBaseOp(std::move(context), std::move(connector_context),
                           std::move(progress_reporter)) {}
  using AwsConnectorBaseOp::CreateAwsClientConfig;
  using AwsConnectorBaseOp::CreateIAMClient;
  using AwsConnectorBaseOp::GetAssumeRoleCredentialsProvider;
  using AwsConnectorBaseOp::GetAwsClientDefaultRegion;
  using AwsConnectorBaseOp::GetCloudFormationClient;
  using AwsConnectorBaseOp::GetEBSClient;
  using AwsConnectorBaseOp::GetEC2Client;
  using AwsConnectorBaseOp::GetKeyBasedCredentials;
  using AwsConnectorBaseOp::GetKMSClient;
  using AwsConnectorBaseOp::GetRDSClient;
  using AwsConnectorBaseOp::GetS3Client;
  using AwsConnectorBaseOp::GetSSMClient;
  void StartImpl() override { Finish(); }
  void Report(const std::string& text) { progress_reporter_(text); }
};

struct ContextSetup {
  SubscriptionType type = kAWSCommercial;
  // Empty: no keys.
  std::string access_key_id;
  std::string secret_access_key;
  std::string iam_role_arn;
  std::string cp_iam_role_arn;
  std::string proxy_host;
  std::string proxy_user;
  std::string proxy_password;
  bool drevan_mode = false;
  bool use_default_credentials = false;
};

std::shared_ptr<AwsConnectorContext> MakeContext(const ContextSetup& setup) {
  auto creds = std::make_shared<AwsCredentials>();
  creds->set_subscription_type(setup.type);
  creds->set_access_key_id(setup.access_key_id);
  creds->set_secret_access_key(setup.secret_access_key);
  creds->set_iam_role_arn(setup.iam_role_arn);
  creds->set_cp_iam_role_arn(setup.cp_iam_role_arn);
  return std::make_shared<AwsConnectorContext>(
      "", -1, 1, std::make_shared<thread::ManualRunner>(), std::move(creds), setup.proxy_host,
      3128, setup.proxy_user, setup.proxy_password, setup.drevan_mode,
      setup.use_default_credentials);
}

std::shared_ptr<ClientsOp> MakeOp(std::shared_ptr<ConnectorContext> context) {
  auto op_context = std::make_shared<misc::BaseOp::Context>();
  op_context->mem_tracer_component = "AwsClientsTest";
  return std::make_shared<ClientsOp>(std::move(op_context), std::move(context),
                                     [](std::string) {});
}

std::shared_ptr<ClientsOp> MakeOp(const ContextSetup& setup) { return MakeOp(MakeContext(setup)); }

ContextSetup Keys(SubscriptionType type = kAWSCommercial) {
  ContextSetup setup;
  setup.type = type;
  setup.access_key_id = "AKIDCLIENTSTEST";
  setup.secret_access_key = "clients-test-secret";
  return setup;
}

TEST(AwsClientConfigTest, DefaultRegionPerPartition) {
  const struct {
    SubscriptionType type;
    const char* region;
  } kCases[] = {{kAWSCommercial, "us-east-1"},
                {kAWSGovCloud, "us-gov-west-1"},
                {kAWSC2S, "us-iso-east-1"}};
  for (const auto& c : kCases) {
    auto op = MakeOp(Keys(c.type));
    EXPECT_EQ(op->GetAwsClientDefaultRegion(), c.region) << c.type;
    EXPECT_EQ(op->CreateAwsClientConfig("").region, c.region) << c.type;
    EXPECT_EQ(op->CreateAwsClientConfig("eu-west-1").region, "eu-west-1") << c.type;
  }
}

TEST(AwsClientConfigDeathTest, UnknownSubscriptionType) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto op = MakeOp(Keys(kAzureCommercial));
  EXPECT_DEATH(op->GetAwsClientDefaultRegion(), "Unknown subscription type: 1");
  EXPECT_DEATH(op->GetCloudFormationClient(""), "Check failed: !region_name.empty\\(\\) ");
}

TEST(AwsClientConfigTest, Table) {
  const struct {
    const char* name;
    ContextSetup setup;
    const char* user_agent;
    const char* proxy_host;
    const char* proxy_user;
    const char* proxy_password;
    bool pooled_executor;
  } kCases[] = {
      {"plain", Keys(), "APN/1.0 Velantra/1.0 Standard/1.0", "", "", "", false},
      {"drevan", [] { auto s = Keys(); s.drevan_mode = true; return s; }(),
       "APN/1.0 Velantra/1.0 DREVAN/1.0", "", "", "", false},
      {"default credentials", [] { ContextSetup s; s.use_default_credentials = true;
                                   s.iam_role_arn = "arn:aws:iam::1:role/r"; return s; }(),
       "APN/1.0 Velantra/1.0 Standard/1.0", "", "", "", true},
      {"proxy with user", [] { auto s = Keys(); s.proxy_host = "proxy.local";
                               s.proxy_user = "u"; s.proxy_password = "p"; return s; }(),
       "APN/1.0 Velantra/1.0 Standard/1.0", "proxy.local", "u", "p", false},
      {"proxy, user without password", [] { auto s = Keys(); s.proxy_host = "proxy.local";
                                            s.proxy_user = "u"; return s; }(),
       "APN/1.0 Velantra/1.0 Standard/1.0", "proxy.local", "", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto config = MakeOp(c.setup)->CreateAwsClientConfig("us-west-2");
    EXPECT_EQ(config.region, "us-west-2");
    EXPECT_EQ(config.userAgent, c.user_agent);
    EXPECT_EQ(config.connectTimeoutMs, 25000);
    EXPECT_EQ(config.requestTimeoutMs, 25000);
    EXPECT_EQ(config.maxConnections, 75u);
    EXPECT_TRUE(config.verifySSL);
    EXPECT_EQ(config.proxyHost, c.proxy_host);
    EXPECT_EQ(config.proxyPort, *c.proxy_host ? 3128u : 0u);
    EXPECT_EQ(config.proxyUserName, c.proxy_user);
    EXPECT_EQ(config.proxyPassword, c.proxy_password);
    EXPECT_TRUE(config.endpointOverride.empty());
    // One resend of a retryable error, after exactly the scale of 5000 ms.
    auto* strategy = dynamic_cast<AwsRetryStrategy*>(config.retryStrategy.get());
    ASSERT_TRUE(strategy);
    const Aws::Client::AWSError retryable(Aws::Client::CoreErrors::SERVICE_UNAVAILABLE,
                                          "ServiceUnavailable", "busy", true);
    EXPECT_TRUE(strategy->ShouldRetry(retryable, 0));
    EXPECT_FALSE(strategy->ShouldRetry(retryable, 1));
    EXPECT_EQ(strategy->CalculateDelayBeforeNextRetry(retryable, 0), 5000);
    auto* pooled =
        dynamic_cast<Aws::Utils::Threading::PooledThreadExecutor*>(config.executor.get());
    EXPECT_EQ(pooled != nullptr, c.pooled_executor);
    EXPECT_EQ(config.executor != nullptr, c.pooled_executor);
    if (pooled) {
      EXPECT_EQ(pooled->pool_size(), 75u);
    }
  }
  gflags::FlagSaver saver;
  FLAGS_kavix_aws_connector_verify_ssl = false;
  FLAGS_aws_connector_max_retries = 3;
  FLAGS_kavix_aws_connector_client_max_num_connections = 9;
  FLAGS_kavix_aws_connector_connection_timeout_ms = 1234;
  const auto config = MakeOp(Keys())->CreateAwsClientConfig("");
  EXPECT_FALSE(config.verifySSL);
  EXPECT_EQ(config.maxConnections, 9u);
  EXPECT_EQ(config.connectTimeoutMs, 1234);
  const Aws::Client::AWSError retryable(Aws::Client::CoreErrors::THROTTLING, "Throttling", "",
                                        true);
  EXPECT_TRUE(config.retryStrategy->ShouldRetry(retryable, 2));
  EXPECT_FALSE(config.retryStrategy->ShouldRetry(retryable, 3));
}

TEST(AwsCredentialsChoiceTest, KeyBasedCredentials) {
  auto keys = MakeOp(Keys())->GetKeyBasedCredentials();
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->GetAWSAccessKeyId(), "AKIDCLIENTSTEST");
  EXPECT_EQ(keys->GetAWSSecretKey(), "clients-test-secret");
  EXPECT_TRUE(keys->GetSessionToken().empty());
  ContextSetup role;
  role.iam_role_arn = "arn:aws:iam::1:role/r";
  EXPECT_FALSE(MakeOp(role)->GetKeyBasedCredentials());
}

// The requests of one DescribeInstanceStatus call through a client the
// base made: who signed each, in order.
std::vector<AwsStandIn::LoggedRequest> Describe(AwsTestEnv* env,
                                                const std::shared_ptr<Aws::EC2::EC2Client>& ec2,
                                                bool want_success) {
  env->stand_in().ClearLog();
  Aws::EC2::DescribeInstanceStatusRequest request;
  request.IncludeAllInstances = true;
  const auto outcome = ec2->DescribeInstanceStatus(request);
  EXPECT_EQ(outcome.IsSuccess(), want_success)
      << (outcome.IsSuccess() ? "" : outcome.GetError().GetMessage());
  return env->stand_in().Log();
}

class AwsClientsStandInTest : public ::testing::Test {
 protected:
  AwsClientsStandInTest() {
    user_ = env_.stand_in().key();
    env_.stand_in().AddRole(kFirstRole, {user_.principal_arn});
    // Only sessions of the first role may assume the second.
    env_.stand_in().AddRole(kSecondRole,
                            {"arn:aws:iam::123456789012:role/first"});
    env_.stand_in().AddRole(kGovRole, {user_.principal_arn});
  }
  ~AwsClientsStandInTest() override {
    unsetenv("AWS_ACCESS_KEY_ID");
    unsetenv("AWS_SECRET_ACCESS_KEY");
    EXPECT_EQ(env_.guard_hits(), 0);
    // No secret key, session token or signature it handed out or checked
    // reached the log of the test.
    EXPECT_EQ(env_.LeakIn(log_.text()), "") << "reached the log";
  }

  // The default chain (the first STS client's) finds the user's keys in
  // the environment.
  void UserKeysInEnvironment() {
    setenv("AWS_ACCESS_KEY_ID", user_.access_key_id.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", user_.secret_access_key.c_str(), 1);
  }

  static constexpr char kFirstRole[] = "arn:aws:iam::123456789012:role/first";
  static constexpr char kSecondRole[] = "arn:aws:iam::123456789012:role/second";
  static constexpr char kGovRole[] = "arn:aws-us-gov:iam::123456789012:role/gov";

  LogCapture log_;
  AwsTestEnv env_;
  AwsStandIn::KeyPair user_;
};

// Keys, one role, a chained role and the default chain: who signs what,
// as the stand-in saw it.
TEST_F(AwsClientsStandInTest, CredentialsAsSeenAtTheStandIn) {
  UserKeysInEnvironment();
  {
    ContextSetup keys;
    keys.access_key_id = user_.access_key_id;
    keys.secret_access_key = user_.secret_access_key;
    const auto log = Describe(&env_, MakeOp(keys)->GetEC2Client("us-west-2"), true);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "DescribeInstanceStatus");
    EXPECT_EQ(log[0].host, "ec2.us-west-2.amazonaws.com");
    EXPECT_EQ(log[0].access_key_id, user_.access_key_id);
  }
  {
    ContextSetup role;
    role.iam_role_arn = kFirstRole;
    const auto log = Describe(&env_, MakeOp(role)->GetEC2Client("us-west-2"), true);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].action, "AssumeRole");
    EXPECT_EQ(log[0].access_key_id, user_.access_key_id);
    // The flag's default: STS of the default region.
    EXPECT_EQ(log[0].host, "sts.us-east-1.amazonaws.com");
    const auto issued = env_.stand_in().Issued();
    ASSERT_FALSE(issued.empty());
    EXPECT_EQ(log[1].action, "DescribeInstanceStatus");
    EXPECT_EQ(log[1].access_key_id, issued.back().access_key_id);
  }
  {
    ContextSetup chained;
    chained.iam_role_arn = kSecondRole;
    chained.cp_iam_role_arn = kFirstRole;
    const size_t before = env_.stand_in().Issued().size();
    const auto log = Describe(&env_, MakeOp(chained)->GetEC2Client("eu-west-1"), true);
    const auto issued = env_.stand_in().Issued();
    ASSERT_EQ(issued.size(), before + 2);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].action, "AssumeRole");
    EXPECT_EQ(log[0].access_key_id, user_.access_key_id);
    EXPECT_EQ(log[1].action, "AssumeRole");
    // The second role is asked for with the first role's temporary keys.
    EXPECT_EQ(log[1].access_key_id, issued[before].access_key_id);
    EXPECT_NE(issued[before].principal_arn.find("assumed-role/first/"), std::string::npos);
    EXPECT_EQ(log[2].action, "DescribeInstanceStatus");
    EXPECT_EQ(log[2].access_key_id, issued[before + 1].access_key_id);
  }
  {
    // Default-credentials mode: the chain's keys sign the request itself;
    // the role is not assumed.
    ContextSetup chain;
    chain.use_default_credentials = true;
    chain.iam_role_arn = kFirstRole;
    const auto log = Describe(&env_, MakeOp(chain)->GetEC2Client(""), true);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].host, "ec2.us-east-1.amazonaws.com");
    EXPECT_EQ(log[0].access_key_id, user_.access_key_id);
  }
}

TEST_F(AwsClientsStandInTest, StsRegionPerFlagAndPartition) {
  UserKeysInEnvironment();
  gflags::FlagSaver saver;
  for (const bool use_default_region : {true, false}) {
    FLAGS_kavix_aws_use_default_region_for_sts_assume_role = use_default_region;
    ContextSetup gov;
    gov.type = kAWSGovCloud;
    gov.iam_role_arn = kGovRole;
    const auto log = Describe(&env_, MakeOp(gov)->GetEC2Client("us-gov-east-1"), true);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].host, use_default_region ? "sts.us-gov-west-1.amazonaws.com"
                                              : "sts.us-gov-east-1.amazonaws.com");
    EXPECT_EQ(log[1].host, "ec2.us-gov-east-1.amazonaws.com");
  }
}

// A refused AssumeRole: a clear error, no request sent unsigned, and
// nothing cached (the next call asks STS again).
TEST_F(AwsClientsStandInTest, RefusedAssumeRole) {
  UserKeysInEnvironment();
  ContextSetup role;
  role.iam_role_arn = "arn:aws:iam::123456789012:role/nobody-may";
  auto ec2 = MakeOp(role)->GetEC2Client("us-west-2");
  for (int i = 0; i < 2; ++i) {
    env_.stand_in().ClearLog();
    const auto outcome = ec2->DescribeInstanceStatus({});
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "MissingAuthenticationToken");
    // It says which role was refused and why.
    EXPECT_NE(outcome.GetError().GetMessage().find(
                  "no AWS credentials to sign the ec2 request with: AssumeRole of "
                  "arn:aws:iam::123456789012:role/nobody-may failed: AccessDenied"),
              std::string::npos)
        << outcome.GetError().GetMessage();
    const auto log = env_.stand_in().Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "AssumeRole");
    EXPECT_EQ(log[0].error_code, "AccessDenied");
  }
}

// Temporary role credentials are asked for again only when near their
// expiry.
TEST_F(AwsClientsStandInTest, AssumedRoleIsRefreshedBeforeItsExpiry) {
  UserKeysInEnvironment();
  const struct {
    int lifetime_secs;
    int assume_role_calls;
  } kCases[] = {{3600, 1}, {240, 3}};  // below the 5 minutes kept in hand
  for (const auto& c : kCases) {
    AwsStandIn::Options options;
    options.credential_lifetime_secs = c.lifetime_secs;
    AwsTestEnv env(options);
    env.stand_in().AddRole(kFirstRole, {env.stand_in().key().principal_arn});
    setenv("AWS_ACCESS_KEY_ID", env.stand_in().key().access_key_id.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", env.stand_in().key().secret_access_key.c_str(), 1);
    ContextSetup role;
    role.iam_role_arn = kFirstRole;
    auto ec2 = MakeOp(role)->GetEC2Client("us-west-2");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ec2->DescribeInstanceStatus({}).IsSuccess());
    int assume_role = 0;
    for (const auto& request : env.stand_in().Log()) assume_role += request.action == "AssumeRole";
    EXPECT_EQ(assume_role, c.assume_role_calls) << c.lifetime_secs;
  }
}

// Default-credentials mode takes the keys from the environment, then the
// shared credentials file, then the instance metadata service.
TEST(AwsClientsDefaultChainTest, SourcesSeenAtTheStandIn) {
  AwsStandIn::Options options;
  options.imds = true;
  AwsTestEnv env(options);
  const auto& user = env.stand_in().key();
  const std::string home = ::testing::TempDir() + "/aws_clients_home";
  ASSERT_EQ(system(("mkdir -p " + home + "/.aws").c_str()), 0);
  const char* saved_home = getenv("HOME");
  const std::string saved = saved_home ? saved_home : "";
  setenv("HOME", home.c_str(), 1);
  std::remove((home + "/.aws/credentials").c_str());
  ContextSetup setup;
  setup.use_default_credentials = true;
  setup.iam_role_arn = "arn:aws:iam::123456789012:role/not-assumed";

  setenv("AWS_ACCESS_KEY_ID", user.access_key_id.c_str(), 1);
  setenv("AWS_SECRET_ACCESS_KEY", user.secret_access_key.c_str(), 1);
  auto log = Describe(&env, MakeOp(setup)->GetEC2Client(""), true);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].access_key_id, user.access_key_id) << "environment";
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");

  std::ofstream(home + "/.aws/credentials")
      << "[default]\naws_access_key_id = " << user.access_key_id
      << "\naws_secret_access_key = " << user.secret_access_key << "\n";
  log = Describe(&env, MakeOp(setup)->GetEC2Client(""), true);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].access_key_id, user.access_key_id) << "credentials file";
  std::remove((home + "/.aws/credentials").c_str());

  env.UseStandInMetadata();
  log = Describe(&env, MakeOp(setup)->GetEC2Client(""), true);
  const auto issued = env.stand_in().Issued();
  ASSERT_FALSE(issued.empty());
  // The metadata calls (token, role, credentials), then the request; no
  // AssumeRole in default-credentials mode.
  ASSERT_FALSE(log.empty());
  for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_TRUE(log[i].action.empty()) << i;
  EXPECT_EQ(log.back().action, "DescribeInstanceStatus");
  EXPECT_EQ(log.back().access_key_id, issued.back().access_key_id) << "instance metadata";
  EXPECT_EQ(env.guard_hits(), 0);
  setenv("HOME", saved.c_str(), 1);
}

std::vector<Json::Value> ReadJsonLines(const std::string& path) {
  std::vector<Json::Value> out;
  std::ifstream in(path);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (reader->parse(line.data(), line.data() + line.size(), &v, &errors)) out.push_back(v);
  }
  return out;
}

TEST(AwsClientsWireTest, UserAgentInBothModes) {
  AwsStandIn::Options options;
  options.request_log = ::testing::TempDir() + "/aws_clients_user_agent.jsonl";
  std::remove(options.request_log.c_str());
  AwsTestEnv env(options);
  for (const bool drevan : {false, true}) {
    ContextSetup setup;
    setup.access_key_id = env.stand_in().key().access_key_id;
    setup.secret_access_key = env.stand_in().key().secret_access_key;
    setup.drevan_mode = drevan;
    ASSERT_TRUE(MakeOp(setup)->GetEC2Client("")->DescribeInstanceStatus({}).IsSuccess());
  }
  const auto lines = ReadJsonLines(options.request_log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["headers"]["user-agent"].asString(), "APN/1.0 Velantra/1.0 Standard/1.0");
  EXPECT_EQ(lines[1]["headers"]["user-agent"].asString(), "APN/1.0 Velantra/1.0 DREVAN/1.0");
  EXPECT_EQ(env.guard_hits(), 0);
}

// One client holds at most 75 requests at the stand-in at once.
TEST(AwsClientsWireTest, PeakConnectionsOfOneClient) {
  AwsTestEnv env;
  ContextSetup setup;
  setup.access_key_id = env.stand_in().key().access_key_id;
  setup.secret_access_key = env.stand_in().key().secret_access_key;
  auto ec2 = MakeOp(setup)->GetEC2Client("");
  env.stand_in().HoldRequests("DescribeInstanceStatus", true);
  constexpr int kCallers = 90;
  std::atomic<int> succeeded{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      if (ec2->DescribeInstanceStatus({}).IsSuccess()) succeeded.fetch_add(1);
    });
  }
  // Well inside the 25 s request time-out of the held requests.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (env.stand_in().held() < 75 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(env.stand_in().held(), 75);
  env.stand_in().HoldRequests("DescribeInstanceStatus", false);
  for (auto& t : callers) t.join();
  EXPECT_EQ(succeeded.load(), kCallers);
  EXPECT_EQ(env.stand_in().peak_in_flight(), 75);
}

// No test request reaches the instance metadata address: the env's guard
// catches it even with the metadata service switched on.
TEST(AwsClientsWireTest, GuardCatchesTheMetadataAddress) {
  AwsTestEnv env;
  unsetenv("AWS_EC2_METADATA_DISABLED");
  Aws::Auth::InstanceProfileCredentialsProvider imds;
  EXPECT_TRUE(imds.GetAWSCredentials().IsEmpty());
  EXPECT_GE(env.guard_hits(), 1);
}

TEST(AwsConnectorBaseOpTest, ProgressReachesTheCallerUntilMuted) {
  auto op_context = std::make_shared<misc::BaseOp::Context>();
  op_context->mem_tracer_component = "AwsClientsTest";
  std::vector<std::string> seen;
  auto op = std::make_shared<ClientsOp>(op_context, MakeContext(Keys()),
                                        [&seen](std::string text) { seen.push_back(text); });
  op->Report("one");
  op->muter()->MuteCallbacks();
  op->Report("two");
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

TEST(AwsConnectorBaseOpDeathTest, BrokenConstruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto op_context = std::make_shared<misc::BaseOp::Context>();
  op_context->mem_tracer_component = "AwsClientsTest";
  auto unnamed = std::make_shared<misc::BaseOp::Context>();
  const auto report = [](std::string) {};
  EXPECT_DEATH(ClientsOp(unnamed, MakeContext(Keys()), report),
               "Check failed: !context_->mem_tracer_component.empty\\(\\) ");
  EXPECT_DEATH(ClientsOp(op_context, MakeContext(Keys()), nullptr),
               "Check failed: progress_reporter_ ");
  auto other = std::make_shared<ConnectorContext>("", -1, 1, nullptr);
  EXPECT_DEATH(ClientsOp(op_context, other, report),
               "AWS operation without an AWS connector context");
}

TEST(AwsClientCacheTest, EmptyRegionIsTheDefaultRegion) {
  const struct {
    SubscriptionType type;
    const char* region;
  } kCases[] = {{kAWSCommercial, "us-east-1"}, {kAWSGovCloud, "us-gov-west-1"}};
  for (const auto& c : kCases) {
    auto context = MakeContext(Keys(c.type));
    auto op = MakeOp(context);
    auto ec2 = op->GetEC2Client("");
    EXPECT_EQ(ec2->config().region, c.region);
    EXPECT_EQ(op->GetEC2Client(c.region), ec2);
    // Another operation of the connection shares it.
    EXPECT_EQ(MakeOp(context)->GetEC2Client(c.region), ec2);
    EXPECT_EQ(context->ec2_client_map()->Size(), 1);
    EXPECT_EQ(op->GetS3Client(""), op->GetS3Client(c.region));
    EXPECT_EQ(op->GetRDSClient(""), op->GetRDSClient(c.region));
    EXPECT_TRUE(op->GetS3Client("")->use_virtual_addressing());
    EXPECT_NE(op->GetEC2Client("eu-west-1"), ec2);
    EXPECT_EQ(context->ec2_client_map()->Size(), 2);
  }
}

// 32 operations ask for the client of one new region at once: one client
// is made, and all of them get it.
TEST(AwsClientCacheTest, OneClientPerRegionUnderAMissStorm) {
  auto context = MakeContext(Keys());
  constexpr int kThreads = 32;
  std::vector<std::shared_ptr<ClientsOp>> ops;
  for (int i = 0; i < kThreads; ++i) ops.push_back(MakeOp(context));
  const struct {
    const char* creation_text;
    std::function<const void*(ClientsOp*)> get;
  } kCaches[] = {
      {"Creating New SSM client for region us-west-2",
       [](ClientsOp* op) -> const void* { return op->GetSSMClient("us-west-2").get(); }},
      {"Creating New EC2 Client for region us-west-2",
       [](ClientsOp* op) -> const void* { return op->GetEC2Client("us-west-2").get(); }},
      {"Creating New Cloud formation Client for region us-west-2",
       [](ClientsOp* op) -> const void* {
         return op->GetCloudFormationClient("us-west-2").get();
       }},
      {"Creating New EBS client for region us-west-2",
       [](ClientsOp* op) -> const void* { return op->GetEBSClient("us-west-2").get(); }},
  };
  for (const auto& cache : kCaches) {
    LogCapture log;
    std::atomic<int> ready{0};
    std::vector<const void*> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        got[i] = cache.get(ops[i].get());
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(log.Count(cache.creation_text), 1) << cache.creation_text;
    EXPECT_EQ(log.Count("already exists"), 0);
    for (const void* client : got) EXPECT_EQ(client, got[0]) << cache.creation_text;
    EXPECT_NE(got[0], nullptr);
  }
}

TEST(AwsClientCacheTest, KmsAndIamClientsPerCall) {
  auto op = MakeOp(Keys());
  LogCapture log;
  auto kms = op->GetKMSClient("eu-west-1");
  EXPECT_NE(op->GetKMSClient("eu-west-1"), kms);
  EXPECT_EQ(kms->config().region, "eu-west-1");
  EXPECT_EQ(log.Count("Creating New KMS Client for region eu-west-1"), 2);
  EXPECT_NE(op->CreateIAMClient(), op->CreateIAMClient());
}

TEST(AwsClientCacheTest, IamEndpointPerPartition) {
  const struct {
    SubscriptionType type;
    const char* log_line;
    const char* endpoint;
  } kCases[] = {
      {kAWSCommercial, "AWS client region: us-east-1, endpoint: ", "iam.amazonaws.com"},
      {kAWSGovCloud, "AWS client region: us-gov-west-1, endpoint: iam.us-gov.amazonaws.com",
       "iam.us-gov.amazonaws.com"},
  };
  for (const auto& c : kCases) {
    LogCapture log;
    auto op = MakeOp(Keys(c.type));
    op->set_mem_tracer(misc::MemTracer::CreatePtr("AwsClientsTest"));
    auto iam = op->CreateIAMClient();
    EXPECT_TRUE(log.Logged(google::GLOG_INFO, c.log_line)) << log.text();
    EXPECT_EQ(iam->endpoint(), c.endpoint);
    // The operation's trace has the line too.
    EXPECT_NE(op->mem_tracer()->ToString(false).find(c.log_line), std::string::npos);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
