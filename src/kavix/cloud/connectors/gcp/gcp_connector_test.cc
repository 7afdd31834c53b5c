#include "kavix/cloud/connectors/gcp/gcp_connector.h"

#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_context.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"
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

  // The outcome of one request started by `fn` with its done callback.
  template <typename Fn>
  static Error Call(Fn fn) {
    Waiter<Error> done;
    fn([&done](Error e) { done.Set(std::move(e)); });
    Error e;
    EXPECT_TRUE(done.Wait(&e));
    return e;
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

// An empty record is refused by name, whether its operation is built or not.
TEST_F(GcpConnectorTest, EmptyRecordsAreRefusedByName) {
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
  ASSERT_EQ(details.size(), expected.size());
  for (size_t i = 0; i < details.size(); ++i) {
    EXPECT_TRUE(details[i].starts_with(expected[i])) << details[i];
  }
}

// A query through the facade: the result reaches the record's holder, the
// outcome the callback; a record without a progress callback is refused
// instead of ending the process.
TEST_F(GcpConnectorTest, QueriesRunTheirOperation) {
  GcpConnector connector;
  const NewContextResult ctx = NewContext(&connector, Params(nullptr));
  ASSERT_EQ(ctx.error.type(), ErrorProto::kNoError);
  env_.stand_in().PutResource("compute/v1/projects/standin-project/global/networks",
                              R"({"name": "n1"})");
  GcpConnectorInterface::ListVpcParams p;
  p.op_context = env_.NewOpContext(env_.NewRunner());
  p.connector_context = ctx.context;
  p.progress_reporter = [](std::string) {};
  p.op_id_refresh_listener = [] {};
  p.networks = std::make_shared<std::vector<std::string>>();
  auto networks = p.networks;
  Waiter<Error> done;
  connector.ListVpc(p, [&](Error e) { done.Set(std::move(e)); });
  Error e;
  ASSERT_TRUE(done.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(*networks, std::vector<std::string>{"n1"});

  p.progress_reporter = nullptr;
  Waiter<Error> refused;
  connector.ListVpc(p, [&](Error e) { refused.Set(std::move(e)); });
  ASSERT_TRUE(refused.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(networks->size(), 1U);
}

TEST_F(GcpConnectorTest, BuiltRequestsRunTheirOperations) {
  GcpConnector connector;
  const NewContextResult r = NewContext(&connector, Params(nullptr));
  ASSERT_EQ(r.error.type(), ErrorProto::kNoError) << r.error.ToString();
  env_.stand_in().mutate().SetProjectMetadata(GcpTestEnv::kProject, {{"ssh-keys", "bob:x"}});
  GcpConnectorInterface::UpdateProjectMetadataParams p;
  p.op_context = env_.NewOpContext(env_.NewRunner());
  p.connector_context = r.context;
  p.progress_reporter = [](std::string) {};
  p.project_id = GcpTestEnv::kProject;
  p.username = "alice";
  p.public_key = "ssh-rsa AAA";
  Waiter<Error> done;
  connector.UpdateProjectMetadata(std::move(p), [&done](Error e) { done.Set(std::move(e)); });
  Error e;
  ASSERT_TRUE(done.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(env_.stand_in().mutate().ProjectMetadata(GcpTestEnv::kProject),
            (testing::GcpMutateRoutes::Items{{"ssh-keys", "bob:x\nalice:ssh-rsa AAA"}}));
}

TEST_F(GcpConnectorTest, InstanceStopAndDeletionThroughTheFacade) {
  GcpConnector connector;
  const NewContextResult r = NewContext(&connector, Params(nullptr));
  ASSERT_EQ(r.error.type(), ErrorProto::kNoError) << r.error.ToString();
  testing::GcpDiskFamily::Instance vm;
  vm.project = GcpTestEnv::kProject;
  vm.zone = "us-east1-b";
  vm.name = "vm-1";
  vm.deletion_protection = true;
  env_.stand_in().disks().SetInstance(vm);
  env_.stand_in().disks().set_stop_reads(0);
  GcpConnectorInterface::StopInstanceParams stop;
  stop.op_context = env_.NewOpContext(env_.NewRunner());
  stop.connector_context = r.context;
  stop.progress_reporter = [](std::string) {};
  stop.instance_name = "vm-1";
  stop.zone = "us-east1-b";
  Error e = Call([&](auto cb) { connector.StopInstance(stop, cb); });
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(env_.stand_in().disks().GetInstance(GcpTestEnv::kProject, "us-east1-b", "vm-1")->status,
            "TERMINATED");

  GcpConnectorInterface::DeleteInstanceParams del;
  del.op_context = env_.NewOpContext(env_.NewRunner());
  del.connector_context = r.context;
  del.progress_reporter = [](std::string) {};
  del.instance_name = "vm-1";
  del.region = "us-east1";
  del.zone = "us-east1-b";
  e = Call([&](auto cb) { connector.DeleteInstance(del, cb); });
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_FALSE(env_.stand_in().disks().GetInstance(GcpTestEnv::kProject, "us-east1-b", "vm-1"));
}

TEST_F(GcpConnectorTest, InventoryAndInstanceKeysThroughTheFacade) {
  GcpConnector connector;
  const NewContextResult r = NewContext(&connector, Params(nullptr));
  ASSERT_EQ(r.error.type(), ErrorProto::kNoError) << r.error.ToString();
  testing::GcpDiskFamily::Instance vm;
  vm.project = GcpTestEnv::kProject;
  vm.zone = "us-east1-b";
  vm.name = "vm-1";
  env_.stand_in().disks().SetInstance(vm);
  GcpConnectorInterface::FetchInstancesParams list;
  list.op_context = env_.NewOpContext(env_.NewRunner());
  list.connector_context = r.context;
  list.progress_reporter = [](std::string) {};
  list.zone = "us-east1-b";
  list.instances = std::make_shared<std::vector<GcpConnectorInterface::Instance>>();
  Error e = Call([&](auto cb) { connector.FetchInstances(list, cb); });
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  ASSERT_EQ(list.instances->size(), 1u);
  EXPECT_EQ(list.instances->front().name, "vm-1");

  GcpConnectorInterface::UpdateInstanceMetadataParams keys;
  keys.op_context = env_.NewOpContext(env_.NewRunner());
  keys.connector_context = r.context;
  keys.progress_reporter = [](std::string) {};
  keys.project_id = GcpTestEnv::kProject;
  keys.zone = "us-east1-b";
  keys.instance_name = "vm-1";
  keys.username = "bob";
  keys.public_key = "ssh-rsa AAAA bob";
  keys.key_value = std::make_shared<GcpConnectorInterface::KeyValue>(
      GcpConnectorInterface::KeyValue{"velantra-restore-task", "t1"});
  e = Call([&](auto cb) { connector.UpdateInstanceMetadata(keys, cb); });
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  const auto after = env_.stand_in().disks().GetInstance(GcpTestEnv::kProject, "us-east1-b", "vm-1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->metadata.front(),
            (std::pair<std::string, std::string>{"ssh-keys", "bob:ssh-rsa AAAA bob"}));
}

TEST_F(GcpConnectorTest, CloudFunctionDeletionThroughTheFacade) {
  GcpConnector connector;
  const NewContextResult r = NewContext(&connector, Params(nullptr));
  ASSERT_EQ(r.error.type(), ErrorProto::kNoError) << r.error.ToString();
  env_.stand_in().mutate().PutFunction(GcpTestEnv::kProject, "us-east1", "fn", {});
  GcpConnectorInterface::DeleteCloudFunctionParams p;
  p.op_context = env_.NewOpContext(env_.NewRunner());
  p.connector_context = r.context;
  p.progress_reporter = [](std::string) {};
  p.project_id = GcpTestEnv::kProject;
  p.region = "us-east1";
  p.function_name = "fn";
  Waiter<Error> done;
  connector.DeleteCloudFunction(std::move(p), [&done](Error e) { done.Set(std::move(e)); });
  Error e;
  ASSERT_TRUE(done.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_FALSE(env_.stand_in().mutate().FunctionExists(GcpTestEnv::kProject, "us-east1", "fn"));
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
