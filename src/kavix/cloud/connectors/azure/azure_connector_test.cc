// The facade, the login and the status poll against the stand-in.

#include "kavix/cloud/connectors/azure/azure_connector.h"

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector_context.h"
#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/azure/ops/login_op.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;
using testing::AzureStandIn;
using testing::AzureTestEnv;
using testing::Waiter;

class AzureConnectorTest : public ::testing::Test {
 protected:
  AzureConnectorTest() : env_(0.001) {}

  struct LoginResult {
    std::shared_ptr<ConnectorContext> context;
    Error error;
  };

  LoginResult NewContext(SubscriptionType type, std::shared_ptr<thread::ClosureRunner> op_runner =
                                                    nullptr) {
    AzureConnectorInterface::NewConnectorContextParams params;
    params.azure_credentials = env_.Credentials(type);
    params.runner = env_.NewRunner();
    params.op_context = env_.NewOpContext(op_runner);
    Waiter<LoginResult> w;
    connector_->NewConnectorContext(std::move(params),
                                    [&w](std::shared_ptr<ConnectorContext> c, Error e) {
                                      w.Set(LoginResult{c, e});
                                    });
    LoginResult result;
    EXPECT_TRUE(w.Wait(&result));
    return result;
  }

  Error Refresh(const std::shared_ptr<ConnectorContext>& context) {
    AzureConnectorInterface::RefreshAccessTokenParams params;
    params.op_context = env_.NewOpContext(context->runner());
    params.connector_context = context;
    Waiter<Error> w;
    connector_->RefreshAccessToken(std::move(params), [&w](Error e) { w.Set(e); });
    Error e;
    EXPECT_TRUE(w.Wait(&e));
    return e;
  }

  Error PollStatus(const std::shared_ptr<ConnectorContext>& context, std::string location,
                   std::string operation_id, std::string* body = nullptr) {
    AzureConnectorInterface::GetOperationStatusParams params;
    params.op_context = env_.NewOpContext(context->runner());
    params.connector_context = context;
    params.progress_reporter = [](std::string) {};
    params.location = std::move(location);
    params.try_after_secs = params.location.empty() ? -1 : 60;
    params.operation_id = std::move(operation_id);
    params.result = std::make_shared<AzureConnectorInterface::GetOperationStatusResult>();
    params.result->response_body = "untouched";
    auto result = params.result;
    Waiter<Error> w;
    connector_->GetOperationStatus(std::move(params), [&w](Error e) { w.Set(e); });
    Error e;
    EXPECT_TRUE(w.Wait(&e));
    if (body) *body = result->response_body;
    return e;
  }

  static std::shared_ptr<AzureConnectorContext> Azure(const std::shared_ptr<ConnectorContext>& c) {
    return std::dynamic_pointer_cast<AzureConnectorContext>(c);
  }

  AzureTestEnv env_;
  std::shared_ptr<AzureConnector> connector_ = std::make_shared<AzureConnector>();
};

TEST_F(AzureConnectorTest, LoginForEachSubscriptionType) {
  const struct {
    SubscriptionType type;
    std::string endpoint;
    std::string token_target;
    bool metadata;
  } cases[] = {
      {kAzureCommercial, "https://management.azure.com/", "/tenant-0001/oauth2/token", false},
      {kAzureGovCloud, "https://management.usgovcloudapi.net/", "/tenant-0001/oauth2/token", false},
      {kAzureStackCommercial, "https://management.local.azurestack.test/",
       "/tenant-0001/oauth2/token", true},
      {kAzureStackADFS, "https://management.local.azurestack.test/", "/adfs/oauth2/token", true},
  };
  for (const auto& c : cases) {
    env_.stand_in().ClearLog();
    auto result = NewContext(c.type);
    ASSERT_EQ(result.error.type(), ErrorProto::kNoError) << c.type << " " << result.error;
    auto context = Azure(result.context);
    EXPECT_EQ(context->endpoint_url(), c.endpoint);
    EXPECT_TRUE(context->NeedsRefresh());
    EXPECT_FALSE(context->access_token().empty());
    EXPECT_GT(context->access_token_expires_on(), WallTime::NowUsecs() / 1000000);
    const auto log = env_.stand_in().Log();
    ASSERT_EQ(log.size(), c.metadata ? 2u : 1u) << c.type;
    if (c.metadata) {
      // The endpoint's own slash stays: the path starts with "//".
      EXPECT_EQ(log[0].target, "//metadata/endpoints?api-version=2017-03-30");
      EXPECT_EQ(log[0].host, "management.local.azurestack.test");
    }
    EXPECT_EQ(log.back().method, "POST");
    EXPECT_EQ(log.back().target, c.token_target) << c.type;
    EXPECT_EQ(log.back().host, c.type == kAzureGovCloud        ? "login.microsoftonline.us"
                               : c.type == kAzureStackADFS     ? "adfs.local.azurestack.test"
                                                               : "login.microsoftonline.com");
  }
}

TEST_F(AzureConnectorTest, TokenRequestIsEscapedByteForByte) {
  auto runner = env_.NewRunner();
  auto context = env_.NewContext(kAzureCommercial, runner);
  LoginOp op(env_.NewOpContext(runner), context);
  EXPECT_EQ(op.TokenUrl(), "https://login.microsoftonline.com/tenant-0001/oauth2/token");
  // resource_ is set when the login starts; before that it is empty.
  EXPECT_EQ(op.TokenRequestBody(),
            "grant_type=client_credentials&client_id=client-0001&resource=&client_secret="
            "s3cr%2Bt%2F%3D%26x");
  EXPECT_EQ(LoginOp::FormatTokenRequestBody("client-0001", "https://management.azure.com/",
                                            "s3cr+t/=&x"),
            "grant_type=client_credentials&client_id=client-0001&resource=https%3A%2F%2F"
            "management.azure.com%2F&client_secret=s3cr%2Bt%2F%3D%26x");
  auto adfs = env_.NewContext(kAzureStackADFS, runner);
  LoginOp adfs_op(env_.NewOpContext(runner), adfs);
  EXPECT_EQ(adfs_op.TokenUrl(), "https://adfs.local.azurestack.test/adfs/oauth2/token");
}

TEST_F(AzureConnectorTest, ExpiryRuleEdges) {
  const int64_t now = 1000000;
  EXPECT_TRUE(LoginOp::AcceptsToken(now + 3599, 3599, 0, now));
  EXPECT_FALSE(LoginOp::AcceptsToken(now + 3599, 3599, now + 3599, now));  // not newer
  EXPECT_TRUE(LoginOp::AcceptsToken(now + 3600, 3599, now + 3599, now));
  EXPECT_FALSE(LoginOp::AcceptsToken(now + 2 * 3599, 3599, 0, now));  // at the buffer's end
  EXPECT_TRUE(LoginOp::AcceptsToken(now + 2 * 3599 - 1, 3599, 0, now));
  // Past 2038.
  const int64_t far = 4102444800;
  EXPECT_TRUE(LoginOp::AcceptsToken(far, far - now, 0, now));
}

TEST_F(AzureConnectorTest, RefusedRepliesKeepTheToken) {
  auto first = NewContext(kAzureCommercial);
  ASSERT_EQ(first.error.type(), ErrorProto::kNoError);
  auto context = Azure(first.context);
  const std::string token = context->access_token();
  const int64_t expires_on = context->access_token_expires_on();
  for (auto reply : {AzureStandIn::TokenReply::kWrongResource,
                     AzureStandIn::TokenReply::kLowerCaseBearer,
                     AzureStandIn::TokenReply::kNumericExpiresIn}) {
    env_.stand_in().SetTokenReply(reply);
    const Error e = Refresh(context);
    EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << static_cast<int>(reply) << e;
    EXPECT_EQ(context->access_token(), token);
  }
  // A stale token is not taken, and that is no error.
  env_.stand_in().SetTokenReply(AzureStandIn::TokenReply::kStaleExpiresOn);
  EXPECT_EQ(Refresh(context).type(), ErrorProto::kNoError);
  EXPECT_EQ(context->access_token(), token);
  EXPECT_EQ(context->access_token_expires_on(), expires_on);
  // A wrong secret: 401, permission denied, token kept.
  env_.stand_in().SetTokenReply(AzureStandIn::TokenReply::kNormal);
  env_.stand_in().AddFault({"POST", "", "login.microsoftonline.com", 401, 1, -1, 0, false,
                            "{\"error\":\"invalid_client\"}"});
  EXPECT_EQ(Refresh(context).type(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(context->access_token(), token);
  // Far in the future.
  env_.stand_in().SetTokenReply(AzureStandIn::TokenReply::kFarExpiresOn);
  EXPECT_EQ(Refresh(context).type(), ErrorProto::kNoError);
  EXPECT_EQ(context->access_token_expires_on(), 4102444800);
  EXPECT_NE(context->access_token(), token);
}

TEST_F(AzureConnectorTest, AdfsReplyWithWrongTokenTypeIsRefused) {
  env_.stand_in().SetTokenReply(AzureStandIn::TokenReply::kUpperCaseBearer);
  auto result = NewContext(kAzureStackADFS);
  ASSERT_TRUE(result.context);
  EXPECT_EQ(result.error.type(), ErrorProto::kCloudInternalError);
  EXPECT_TRUE(Azure(result.context)->access_token().empty());
}

TEST_F(AzureConnectorTest, FailedLoginStillHandsOverTheContext) {
  env_.stand_in().AddFault({"POST", "", "", 403, 1});
  auto runner = env_.NewRunner();
  auto result = NewContext(kAzureCommercial);
  ASSERT_TRUE(result.context);
  EXPECT_EQ(result.error.type(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(Azure(result.context)->access_token_expires_on(), 0);
}

TEST_F(AzureConnectorTest, MissingRunnerIsFilledFromTheContext) {
  AzureConnectorInterface::NewConnectorContextParams params;
  params.azure_credentials = env_.Credentials(kAzureCommercial);
  params.runner = env_.NewRunner();
  params.op_context = env_.NewOpContext(nullptr);
  auto op_context = params.op_context;
  auto runner = params.runner;
  Waiter<bool> w;
  connector_->NewConnectorContext(std::move(params),
                                  [&w](std::shared_ptr<ConnectorContext>, Error) { w.Set(true); });
  bool done;
  ASSERT_TRUE(w.Wait(&done));
  EXPECT_EQ(op_context->runner, runner);
}

TEST_F(AzureConnectorTest, ImportOfAnUnknownTypeIsRefused) {
  auto runner = env_.NewRunner();
  AzureConnectorInterface::ImportVMParams params;
  params.op_context = env_.NewOpContext(runner);
  params.import_type = "ova";
  Waiter<Error> w;
  connector_->ImportVM(std::move(params), [&w](Error e) { w.Set(e); });
  Error e;
  ASSERT_TRUE(w.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(e.error_detail(), "Unsupported VM import type: 'ova'");
}

TEST_F(AzureConnectorTest, StatusPollInLocationMode) {
  auto context = NewContext(kAzureCommercial).context;
  std::string body;
  // 202, 202 (each naming a new Location), then 204: the body stays.
  EXPECT_EQ(PollStatus(context, env_.stand_in().MintStatusUrl(2, 204, ""), "", &body).type(),
            ErrorProto::kNoError);
  EXPECT_EQ(body, "untouched");
  EXPECT_EQ(PollStatus(context, env_.stand_in().MintStatusUrl(1, 200, "{\"a\":1}"), "", &body)
                .type(),
            ErrorProto::kNoError);
  EXPECT_EQ(body, "{\"a\":1}");
  Error created = PollStatus(context, env_.stand_in().MintStatusUrl(0, 201, "{}"), "");
  EXPECT_EQ(created.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(created.error_detail(), "Request was not accepted, status: 201");
  EXPECT_EQ(PollStatus(context, env_.stand_in().MintStatusUrl(0, 404, "{}"), "").type(),
            ErrorProto::kNonExistent);
}

TEST_F(AzureConnectorTest, StatusPollEndsAtItsDeadline) {
  auto context = NewContext(kAzureCommercial).context;
  const int32_t saved = FLAGS_kavix_azure_connector_operation_status_deadline_secs;
  const int64_t saved_step = FLAGS_kavix_azure_connector_min_curl_delay_ms;
  FLAGS_kavix_azure_connector_operation_status_deadline_secs = 300;  // 300 ms scaled
  FLAGS_kavix_azure_connector_min_curl_delay_ms = 1000;
  env_.stand_in().AddFault({"GET", "/subscriptions/", "", 503, -1});
  const Error e = PollStatus(context, env_.stand_in().MintStatusUrl(0, 200, "{}"), "");
  EXPECT_EQ(e.type(), ErrorProto::kTimeout) << e;
  FLAGS_kavix_azure_connector_operation_status_deadline_secs = saved;
  FLAGS_kavix_azure_connector_min_curl_delay_ms = saved_step;
}

TEST_F(AzureConnectorTest, StatusPollByOperationId) {
  auto context = NewContext(kAzureCommercial).context;
  env_.stand_in().SetOperationStates("op-1", {"InProgress", "InProgress", "Succeeded"});
  EXPECT_EQ(PollStatus(context, "", "op-1").type(), ErrorProto::kNoError);
  env_.stand_in().SetOperationStates("op-2", {"InProgress", "Failed"});
  Error failed = PollStatus(context, "", "op-2");
  EXPECT_EQ(failed.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(failed.error_detail(), "Async operation failed.");
  env_.stand_in().SetOperationStates("op-3", {"!xml"});
  Error not_xml = PollStatus(context, "", "op-3");
  EXPECT_EQ(not_xml.type(), ErrorProto::kRetry);
  EXPECT_EQ(not_xml.error_detail(), "Create cloud service failed, return invalid xml.");
  env_.stand_in().SetOperationStates("op-4", {"Weird"});
  EXPECT_EQ(PollStatus(context, "", "op-4").type(), ErrorProto::kCloudInternalError);
}

TEST_F(AzureConnectorTest, OperationIdPollsPauseAtLeastTheFloorOrRetryAfter) {
  auto context = NewContext(kAzureCommercial).context;
  LogCapture log;
  env_.stand_in().SetOperationStates("op-5", {"InProgress", "InProgress", "Succeeded"});
  AzureStandIn::Fault f;
  f.method = "GET";
  std::string sub = env_.stand_in().options().subscription_id;
  for (char& ch : sub) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  f.path_prefix = "/" + sub + "/operations/op-5";
  f.status = 200;
  f.retry_after_secs = 30;
  f.body =
      "<Operation xmlns=\"http://schemas.microsoft.com/windowsazure\"><Status>InProgress</Status>"
      "</Operation>";
  env_.stand_in().AddFault(f);
  env_.stand_in().ClearLog();
  EXPECT_EQ(PollStatus(context, "", "op-5").type(), ErrorProto::kNoError);
  EXPECT_EQ(env_.stand_in().Log().size(), 4u);
  EXPECT_EQ(log.Count("Next status check of operation id op-5 after 30 seconds"), 1);
  EXPECT_EQ(log.Count("Next status check of operation id op-5 after 5 seconds"), 2);
  EXPECT_EQ(log.Count("Next status check of operation id op-5 after"), 3);
}

TEST_F(AzureConnectorTest, DestroyedFacadeNeverCallsBack) {
  auto context = NewContext(kAzureCommercial).context;
  env_.stand_in().AddFault({"GET", "", "", 0, 1, -1, 300});
  AzureConnectorInterface::GetOperationStatusParams params;
  params.op_context = env_.NewOpContext(context->runner());
  params.connector_context = context;
  params.progress_reporter = [](std::string) {};
  params.location = env_.stand_in().MintStatusUrl(0, 200, "{}");
  params.try_after_secs = 1;
  std::atomic<bool> called{false};
  connector_->GetOperationStatus(std::move(params), [&called](Error) { called = true; });
  connector_.reset();
  usleep(600000);
  EXPECT_FALSE(called);
}

// Verbose logging on for the whole suite: flags are set before its threads
// exist and restored after they are gone.
class SecretsTest : public AzureConnectorTest {
 public:
  static void SetUpTestSuite() {
    saved_v_ = FLAGS_v;
    SetVerboseLogLevelForTesting(2);
  }
  static void TearDownTestSuite() { SetVerboseLogLevelForTesting(saved_v_); }

 private:
  static int saved_v_;
};
int SecretsTest::saved_v_ = 0;

TEST_F(SecretsTest, SecretsStayOutOfLogs) {
  LogCapture log;
  auto result = NewContext(kAzureStackCommercial);
  ASSERT_EQ(result.error.type(), ErrorProto::kNoError);
  env_.stand_in().SetTokenReply(AzureStandIn::TokenReply::kNumericExpiresIn);
  Refresh(result.context);
  env_.stand_in().AddFault({"POST", "", "", 401, 1});
  Refresh(result.context);
  PollStatus(result.context, env_.stand_in().MintStatusUrl(1, 200, "{}") + "&sig=SASSIG", "");
  {
    // A context with proxy credentials.
    AzureConnectorContext with_proxy("https://management.azure.com/", -1, 0, env_.NewRunner(),
                                     env_.Credentials(kAzureCommercial), "127.0.0.1", 3128,
                                     "proxyuser", "PROXYPW");
  }
  const std::string text = log.text();
  EXPECT_EQ(text.find(env_.stand_in().options().client_secret), std::string::npos);
  EXPECT_EQ(text.find("s3cr%2Bt"), std::string::npos);
  EXPECT_EQ(text.find("SASSIG"), std::string::npos);
  EXPECT_EQ(text.find("PROXYPW"), std::string::npos);
  for (const auto& token : env_.stand_in().IssuedTokens()) {
    EXPECT_EQ(text.find(token), std::string::npos) << "token in the log";
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
