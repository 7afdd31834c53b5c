#include "kavix/cloud/connectors/aws/aws_connector_context.h"

#include <memory>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/base/proto_redaction.h"
#include "kavix/cloud/connectors/aws/aws_connector.h"
#include "kavix/cloud/connectors/component_context.h"
#include "kavix/cloud/connectors/connector_context_factory.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;

constexpr char kSecretKey[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYSECRETKEY";
constexpr char kCapPassword[] = "cap-password-4f9a1c";
constexpr char kCapPrivateKey[] = "-----BEGIN PRIVATE KEY-----MIIEvQcapkey";
constexpr char kProxyPassword[] = "proxy-password-77e2";

AwsCredentials KeyCredentials(SubscriptionType type = kAWSCommercial) {
  AwsCredentials creds;
  creds.set_access_key_id("AKIDCONTEXTTEST");
  creds.set_secret_access_key(kSecretKey);
  creds.set_subscription_type(type);
  return creds;
}

// Every CAP field set, the role last unless `skip` names a field to leave
// empty.
AwsCredentials C2SCredentials(const std::string& skip = "") {
  AwsCredentials creds;
  creds.set_subscription_type(kAWSC2S);
  auto* cap = creds.mutable_c2s_server_cap_info();
  cap->set_role("cap-role");
  if (skip != "base_url") cap->set_base_url("https://cap.example.test/");
  if (skip != "agency") cap->set_agency("agency");
  if (skip != "mission") cap->set_mission("mission");
  if (skip != "password") cap->set_decrypted_password(kCapPassword);
  if (skip != "server_ca") cap->set_server_ca_certificate("server-ca-pem");
  if (skip != "client_cert") cap->set_client_certificate("client-cert-pem");
  if (skip != "client_key") cap->set_client_private_key(kCapPrivateKey);
  return creds;
}

std::shared_ptr<AwsConnectorContext> MakeContext(const AwsCredentials& creds,
                                                 std::string proxy_host = "",
                                                 std::string proxy_user = "",
                                                 std::string proxy_password = "") {
  return std::make_shared<AwsConnectorContext>(
      "", -1, 7, std::make_shared<thread::ManualRunner>(),
      std::make_shared<const AwsCredentials>(creds), std::move(proxy_host), 3128,
      std::move(proxy_user), std::move(proxy_password), false, false);
}

TEST(AwsConnectorContextTest, CopiesCredentialsAndMakesSixEmptyCaches) {
  AwsCredentials creds = KeyCredentials(kAWSGovCloud);
  creds.set_iam_role_arn("arn:aws-us-gov:iam::1:role/r");
  creds.set_cp_iam_role_arn("arn:aws-us-gov:iam::1:role/cp");
  creds.set_endpoint("ignored");
  auto context = std::make_shared<AwsConnectorContext>(
      "endpoint/", 42, 9, std::make_shared<thread::ManualRunner>(),
      std::make_shared<const AwsCredentials>(creds), "proxy.local", 8080, "user", "pw", true,
      true);
  EXPECT_EQ(context->access_key_id(), "AKIDCONTEXTTEST");
  EXPECT_EQ(context->secret_access_key(), kSecretKey);
  EXPECT_EQ(context->iam_role_arn(), "arn:aws-us-gov:iam::1:role/r");
  EXPECT_EQ(context->cp_iam_role_arn(), "arn:aws-us-gov:iam::1:role/cp");
  EXPECT_EQ(context->subscription_type(), kAWSGovCloud);
  EXPECT_EQ(context->proxy_host(), "proxy.local");
  EXPECT_EQ(context->proxy_port(), 8080);
  EXPECT_EQ(context->proxy_user_name(), "user");
  EXPECT_EQ(context->proxy_password(), "pw");
  EXPECT_TRUE(context->drevan_mode());
  EXPECT_TRUE(context->use_default_credentials());
  EXPECT_EQ(context->endpoint_url(), "endpoint/");
  EXPECT_EQ(context->version(), 42);
  EXPECT_EQ(context->instance_id(), 9);
  // No CAP record: every C2S member is empty.
  EXPECT_TRUE(context->c2s_cap_role().empty());
  EXPECT_TRUE(context->c2s_cap_base_url().empty());
  EXPECT_TRUE(context->c2s_access_key_id().empty());
  ASSERT_TRUE(context->ec2_client_map() && context->ebs_client_map() &&
              context->cloud_formation_client_map() && context->ssm_client_map() &&
              context->rds_client_map() && context->s3_client_map());
  EXPECT_EQ(context->ec2_client_map()->Size() + context->s3_client_map()->Size(), 0);
  EXPECT_NE(static_cast<const void*>(context->ec2_client_map().get()),
            static_cast<const void*>(context->rds_client_map().get()));
  ASSERT_TRUE(context->http_client());
}

TEST(AwsConnectorContextTest, RoleOnlyAndC2SRecords) {
  AwsCredentials role_only;
  role_only.set_iam_role_arn("arn:aws:iam::1:role/r");
  EXPECT_EQ(MakeContext(role_only)->iam_role_arn(), "arn:aws:iam::1:role/r");

  auto c2s = MakeContext(C2SCredentials());
  EXPECT_EQ(c2s->c2s_cap_role(), "cap-role");
  EXPECT_EQ(c2s->c2s_cap_agency(), "agency");
  EXPECT_EQ(c2s->c2s_cap_mission(), "mission");
  EXPECT_EQ(c2s->c2s_cap_password(), kCapPassword);
  EXPECT_EQ(c2s->c2s_cap_client_private_key(), kCapPrivateKey);
  EXPECT_EQ(c2s->c2s_cap_server_ca_certificate(), "server-ca-pem");
  EXPECT_EQ(c2s->c2s_cap_client_certificate(), "client-cert-pem");
  EXPECT_EQ(c2s->c2s_cap_base_url(), "https://cap.example.test/");
  EXPECT_TRUE(c2s->c2s_access_key_id().empty());
  EXPECT_TRUE(c2s->c2s_secret_access_key().empty());
  EXPECT_TRUE(c2s->c2s_session_token().empty());
}

TEST(AwsConnectorContextTest, NeedsRefreshOnlyForC2S) {
  const struct {
    SubscriptionType type;
    bool needs_refresh;
  } kCases[] = {{kAWSCommercial, false}, {kAWSGovCloud, false}, {kAWSC2S, true}};
  for (const auto& c : kCases) {
    AwsCredentials creds = KeyCredentials(c.type);
    std::shared_ptr<ConnectorContext> context = MakeContext(creds);
    EXPECT_EQ(context->NeedsRefresh(), c.needs_refresh) << c.type;
  }
}

// The HTTP client takes the proxy only with the flag; the user and
// password only together.
TEST(AwsConnectorContextTest, HttpClientProxy) {
  const bool saved = FLAGS_kavix_cloud_use_proxy_to_fetch_cluster_instance;
  const struct {
    bool flag;
    const char* host;
    const char* user;
    const char* password;
    const char* want_host;
    const char* want_user;
    const char* want_password;
  } kCases[] = {
      {false, "proxy.local", "u", "p", "", "", ""},
      {true, "proxy.local", "u", "p", "proxy.local", "u", "p"},
      {true, "proxy.local", "u", "", "proxy.local", "", ""},
      {true, "proxy.local", "", "p", "proxy.local", "", ""},
      {true, "", "u", "p", "", "", ""},
  };
  for (const auto& c : kCases) {
    FLAGS_kavix_cloud_use_proxy_to_fetch_cluster_instance = c.flag;
    auto context = MakeContext(KeyCredentials(), c.host, c.user, c.password);
    const auto& params = context->http_client_params();
    SCOPED_TRACE(std::string(c.host) + "/" + c.user + "/" + c.password + " flag " +
                 std::to_string(c.flag));
    EXPECT_EQ(params.proxy_host, c.want_host);
    if (*c.want_host) {
      EXPECT_EQ(params.proxy_port, 3128);
    }
    EXPECT_EQ(params.proxy_username, c.want_user);
    EXPECT_EQ(params.proxy_password, c.want_password);
    // The SDK clients get the proxy regardless of the flag.
    EXPECT_EQ(context->proxy_host(), c.host);
  }
  FLAGS_kavix_cloud_use_proxy_to_fetch_cluster_instance = saved;
}

TEST(AwsConnectorContextDeathTest, BrokenCredentials) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AwsCredentials no_secret;
  no_secret.set_access_key_id("AKID");
  EXPECT_DEATH(MakeContext(no_secret), "Check failed: !secret_access_key_.empty\\(\\) ");
  EXPECT_DEATH(MakeContext(AwsCredentials()),
               "Check failed: !access_key_id_.empty\\(\\) \\|\\| !iam_role_arn_.empty\\(\\) "
               "\\|\\| !c2s_cap_role_.empty\\(\\) ");
  const struct {
    const char* skip;
    const char* member;
  } kCap[] = {{"base_url", "c2s_cap_base_url_"},
              {"agency", "c2s_cap_agency_"},
              {"mission", "c2s_cap_mission_"},
              {"password", "c2s_cap_password_"},
              {"server_ca", "c2s_cap_server_ca_certificate_"},
              {"client_cert", "c2s_cap_client_certificate_"},
              {"client_key", "c2s_cap_client_private_key_"}};
  for (const auto& c : kCap) {
    EXPECT_DEATH(MakeContext(C2SCredentials(c.skip)),
                 std::string("Check failed: !") + c.member + "\\.empty\\(\\) ")
        << c.skip;
  }
}

// What the factory's AWS branch hands the connector, and what comes back.
class AwsConnectorFactoryTest : public ::testing::Test {
 protected:
  AwsConnectorFactoryTest() {
    auto component = std::make_shared<ComponentContext>();
    component->aws_connector_getter = [] { return std::make_shared<AwsConnector>(); };
    factory_ = std::make_shared<ConnectorContextFactory>(component);
  }

  // The outcome of NewConnectorContext; `done` runs before it returns.
  std::pair<std::shared_ptr<ConnectorContext>, base::Error> Make(
      const AwsCredentials& aws, std::shared_ptr<ConnectorContextFactory::ProxyConfig> proxy,
      bool drevan_mode, bool use_pooled_executor) {
    Credentials creds;
    *creds.mutable_aws_credentials() = aws;
    std::pair<std::shared_ptr<ConnectorContext>, base::Error> out;
    int calls = 0;
    factory_->NewConnectorContext(
        creds, runner_, std::move(proxy),
        [&](std::shared_ptr<ConnectorContext> context, base::Error error) {
          ++calls;
          out = {std::move(context), std::move(error)};
        },
        drevan_mode, use_pooled_executor);
    EXPECT_EQ(calls, 1);
    return out;
  }

  std::shared_ptr<thread::ManualRunner> runner_ = std::make_shared<thread::ManualRunner>();
  std::shared_ptr<ConnectorContextFactory> factory_;
};

TEST_F(AwsConnectorFactoryTest, MakesAnAwsContextWithProxyAndSwitches) {
  auto proxy = std::make_shared<ConnectorContextFactory::ProxyConfig>();
  proxy->host = "proxy.local";
  proxy->port = 3128;
  proxy->userid = "user";
  proxy->password = kProxyPassword;
  auto [context, error] = Make(KeyCredentials(), proxy, true, true);
  ASSERT_EQ(error.type(), ErrorProto::kNoError) << error.error_detail();
  auto aws = std::dynamic_pointer_cast<AwsConnectorContext>(context);
  ASSERT_TRUE(aws);
  EXPECT_EQ(aws->runner(), runner_);
  EXPECT_EQ(aws->access_key_id(), "AKIDCONTEXTTEST");
  EXPECT_EQ(aws->proxy_host(), "proxy.local");
  EXPECT_EQ(aws->proxy_port(), 3128);
  EXPECT_EQ(aws->proxy_user_name(), "user");
  EXPECT_EQ(aws->proxy_password(), kProxyPassword);
  EXPECT_TRUE(aws->drevan_mode());
  EXPECT_TRUE(aws->use_default_credentials());

  auto [plain, plain_error] = Make(KeyCredentials(), nullptr, false, false);
  aws = std::dynamic_pointer_cast<AwsConnectorContext>(plain);
  ASSERT_TRUE(aws);
  EXPECT_TRUE(aws->proxy_host().empty());
  EXPECT_FALSE(aws->drevan_mode());
  EXPECT_FALSE(aws->use_default_credentials());
}

// Credentials the context would end the process on, and C2S (whose
// temporary keys nothing fetches), get a one-line error instead.
TEST_F(AwsConnectorFactoryTest, RefusesWhatCannotWork) {
  AwsCredentials no_secret;
  no_secret.set_access_key_id("AKID");
  AwsCredentials bad_type = KeyCredentials();
  bad_type.set_subscription_type(kAzureCommercial);
  const struct {
    const char* name;
    AwsCredentials creds;
    ErrorProto::Type type;
    const char* text;
  } kCases[] = {
      {"c2s", C2SCredentials(), ErrorProto::kNotSupported,
       "AWS C2S connections are not supported: the access portal's temporary credentials "
       "cannot be fetched"},
      {"no secret", no_secret, ErrorProto::kInvalidInput,
       "AWS credentials: access_key_id is set without secret_access_key"},
      {"nothing", AwsCredentials(), ErrorProto::kInvalidInput,
       "AWS credentials: neither access_key_id nor iam_role_arn is set"},
      {"azure type", bad_type, ErrorProto::kInvalidInput,
       "AWS credentials: unknown subscription type 1"},
  };
  for (const auto& c : kCases) {
    LogCapture log;
    auto [context, error] = Make(c.creds, nullptr, false, false);
    EXPECT_FALSE(context) << c.name;
    EXPECT_EQ(error.type(), c.type) << c.name;
    EXPECT_EQ(error.error_detail(), c.text) << c.name;
    EXPECT_EQ(log.Count(kCapPassword) + log.Count(kCapPrivateKey) + log.Count(kSecretKey), 0);
  }
}

// The CAP password, the private key, the secret key and the proxy password
// reach neither the context's log nor the credentials' text form.
TEST(AwsConnectorContextTest, SecretsStayOutOfLogsAndTextForms) {
  AwsCredentials creds = C2SCredentials();
  creds.set_access_key_id("AKIDCONTEXTTEST");
  creds.set_secret_access_key(kSecretKey);
  LogCapture log;
  auto context = MakeContext(creds, "proxy.local", "user", kProxyPassword);
  EXPECT_EQ(log.Count("Creating Kavix AWS connector context with version: -1, instance_id: 7, "
                      "subscription_type: 6"),
            1);
  Credentials wrapped;
  *wrapped.mutable_aws_credentials() = creds;
  for (const std::string& text :
       {log.text(), RedactedDebugString(creds), RedactedShortDebugString(wrapped)}) {
    for (const char* secret : {kCapPassword, kCapPrivateKey, kSecretKey, kProxyPassword}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
