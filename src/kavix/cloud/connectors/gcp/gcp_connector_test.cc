#include "kavix/cloud/connectors/gcp/gcp_connector.h"

#include <atomic>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "open_util/base/bounded_wait_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::Error;
using base::ErrorProto;
using testing::GcpStandIn;
using testing::GcpTestEnv;
using testing::Waiter;

struct NewContextResult {
  std::shared_ptr<ConnectorContext> context;
  Error error;
};

class GcpConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  GcpConnectorInterface::NewConnectorContextParams Params(
      std::shared_ptr<thread::ClosureRunner> op_runner) {
    GcpConnectorInterface::NewConnectorContextParams p;
    p.gcp_credentials = env_.Credentials();
    p.instance_id = 4;
    p.runner = env_.NewRunner();
    p.op_context = env_.NewOpContext(std::move(op_runner));
    return p;
  }

  NewContextResult NewContext(GcpConnector* connector,
                              GcpConnectorInterface::NewConnectorContextParams p) {
    Waiter<NewContextResult> done;
    connector->NewConnectorContext(std::move(p),
                                   [&done](std::shared_ptr<ConnectorContext> c, Error e) {
                                     done.Set(NewContextResult{std::move(c), std::move(e)});
                                   });
    NewContextResult r;
    EXPECT_TRUE(done.Wait(&r));
    return r;
  }

  GcpTestEnv env_;
};

TEST_F(GcpConnectorTest, NewConnectorContextLogsIn) {
  GcpConnector connector;
  auto p = Params(nullptr);
  auto op_context = p.op_context;
  auto runner = p.runner;
  std::atomic<int> refreshes{0};
  p.op_id_refresh_listener = [&] { ++refreshes; };
  const NewContextResult r = NewContext(&connector, std::move(p));
  EXPECT_EQ(r.error.type(), ErrorProto::kNoError) << r.error.ToString();
  auto ctx = std::dynamic_pointer_cast<GcpConnectorContext>(r.context);
  ASSERT_TRUE(ctx);
  ASSERT_EQ(env_.stand_in().IssuedTokens().size(), 1U);
  EXPECT_EQ(ctx->access_token(), env_.stand_in().IssuedTokens()[0]);
  EXPECT_EQ(ctx->instance_id(), 4);
  EXPECT_EQ(ctx->runner(), runner);
  // An operation context without a runner gets the context's.
  EXPECT_EQ(op_context->runner, runner);

  // An operation context with a runner of its own keeps it.
  auto own = env_.NewRunner();
  auto p2 = Params(own);
  auto op_context2 = p2.op_context;
  EXPECT_EQ(NewContext(&connector, std::move(p2)).error.type(), ErrorProto::kNoError);
  EXPECT_EQ(op_context2->runner, own);

  // RefreshAccessToken logs the same context in again.
  GcpConnectorInterface::RefreshAccessTokenParams rp;
  rp.op_context = op_context;
  rp.connector_context = ctx;
  Waiter<Error> refreshed;
  connector.RefreshAccessToken(std::move(rp), [&](Error e) { refreshed.Set(std::move(e)); });
  Error e;
  ASSERT_TRUE(refreshed.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError);
  EXPECT_EQ(ctx->access_token(), env_.stand_in().IssuedTokens().back());
  EXPECT_EQ(env_.stand_in().IssuedTokens().size(), 3U);
}

TEST_F(GcpConnectorTest, FailedLoginStillHandsTheContext) {
  GcpConnector connector;
  auto p = Params(nullptr);
  auto creds = env_.Credentials();
  creds->set_client_email_address("nobody@standin-project.iam.gserviceaccount.com");
  p.gcp_credentials = creds;
  const NewContextResult r = NewContext(&connector, std::move(p));
  EXPECT_TRUE(r.context);
  EXPECT_EQ(r.error.type(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(r.error.error_detail(), "Invalid credentials. Invalid grant: account not found");

  // A proxy port the client cannot take fails the login, not the process.
  auto bad = Params(nullptr);
  bad.proxy_host = "proxy.example";
  bad.proxy_port = int64_t{1} << 33;
  const NewContextResult r2 = NewContext(&connector, std::move(bad));
  EXPECT_TRUE(r2.context);
  EXPECT_EQ(r2.error.type(), ErrorProto::kInvalidRequest);
}

TEST_F(GcpConnectorTest, RequestsWithoutAnOperationAnswerNotBuilt) {
  GcpConnector connector;
  std::vector<std::string> details;
  auto collect = [&details](Error e) {
    EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
    details.push_back(e.error_detail());
  };
  std::vector<std::string> expected;
#define CALL_REQUEST(Name, listener)                       \
  connector.Name(GcpConnectorInterface::Name##Params{}, collect); \
  expected.push_back(#Name ": ");
  VELANTRA_GCP_CONNECTOR_REQUESTS(CALL_REQUEST)
#undef CALL_REQUEST
  EXPECT_EQ(expected.size(), 33U);
  // Each answer names its request: "not built", or what a built one's
  // record lacks.
  ASSERT_EQ(details.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(details[i].starts_with(expected[i])) << details[i];
  }
}

TEST_F(GcpConnectorTest, DestroyedFacadeCallsNothingAfterwards) {
  GcpStandIn::Fault slow;
  slow.method = "POST";
  slow.status = 200;
  slow.delay_msecs = 300;
  env_.stand_in().AddFault(slow);
  std::atomic<int> calls{0};
  {
    GcpConnector connector;
    connector.NewConnectorContext(Params(nullptr),
                                  [&](std::shared_ptr<ConnectorContext>, Error) { ++calls; });
  }
  // The login still runs to its end; its completion finds the facade muted.
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "the login finished",
                    [&] { return env_.active_ops() == 0; });
  EXPECT_EQ(env_.stand_in().IssuedTokens().size(), 1U);
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
