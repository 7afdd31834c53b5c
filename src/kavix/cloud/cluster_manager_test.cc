// The choice of cloud, the connector context factory and the managers'
// start-up, with fake connectors and against the Azure stand-in.

#include "kavix/cloud/cluster_manager_interface.h"

#include <gtest/gtest.h>

#include "kavix/cloud/aws/aws_cluster_manager.h"
#include "kavix/cloud/azure/azure_cluster_manager.h"
#include "kavix/cloud/connectors/aws/aws_connector_base.h"
#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/connector_context_factory.h"
#include "kavix/cloud/connectors/gcp/gcp_connector_interface.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "kavix/cloud/gcp/gcp_cluster_manager.h"

namespace velantra::kavix::cloud {
namespace {

using base::Error;
using base::ErrorProto;

// Records what the factory passes on and refuses each login before returning, which lets a test
// see the error come back to the caller.
class FakeAzure : public azure::AzureConnector {
 public:
  void NewConnectorContext(NewConnectorContextParams params,
                           NewConnectorContextCallback done) override {
    last = std::move(params);
    ++calls;
    done(nullptr, Error(ErrorProto::kPermissionDenied, "fake login"));
  }
  NewConnectorContextParams last;
  int calls = 0;
};

// Answers at once with a null context and a default Error, which the tests read as kNoError.
class FakeAws : public AWSConnectorBase {
 public:
  void NewConnectorContext(NewConnectorContextParams params,
                           NewConnectorContextCallback done) override {
    last = std::move(params);
    done(nullptr, Error());
  }
  NewConnectorContextParams last;
};

class FakeGcp : public GcpConnectorInterface {
 public:
  void NewConnectorContext(NewConnectorContextParams params,
                           NewConnectorContextCallback done) override {
    last = std::move(params);
    done(nullptr, Error());
  }
  void RefreshAccessToken(RefreshAccessTokenParams, ErrorCallback) override {}
// The connector's request list applies this macro to its entries. An entry named Foo becomes an
// empty Foo(FooParams, ErrorCallback) override, so the fake can be instantiated without spelling
// out the requests; listener is not used.
#define FAKE_GCP_REQUEST(Name, listener) \
  void Name(Name##Params, ErrorCallback) override {}
  VELANTRA_GCP_CONNECTOR_REQUESTS(FAKE_GCP_REQUEST)
#undef FAKE_GCP_REQUEST
  NewConnectorContextParams last;
};

Credentials Azure() {
  Credentials c;
  auto* a = c.mutable_azure_credentials();
  a->set_subscription_id("s");
  a->set_application_id("a");
  a->set_application_key("topsecretkey");
  a->set_tenant_id("t");
  return c;
}

Credentials Aws() {
  Credentials c;
  c.mutable_aws_credentials()->set_access_key_id("id");
  c.mutable_aws_credentials()->set_secret_access_key("awssecret");
  return c;
}

class FactoryTest : public ::testing::Test {
 protected:
  FactoryTest() {
    component_ = std::make_shared<ComponentContext>();
    // The getters read the members through this when called, and the factory shares component_, so
    // a test can change a getter after the factory exists.
    component_->azure_connector_getter = [this] { return azure_; };
    component_->aws_connector_getter = [this] { return aws_; };
    component_->gcp_connector_getter = [this] { return gcp_; };
    factory_ = std::make_shared<ConnectorContextFactory>(component_);
  }
  Error Call(const Credentials& creds, std::shared_ptr<ConnectorContextFactory::ProxyConfig> proxy) {
    // The callback writes to this local, which works because the fakes answer before
    // NewConnectorContext returns. If no answer came, the test would see kUnknownError with "not
    // called".
    Error out(ErrorProto::kUnknownError, "not called");
    factory_->NewConnectorContext(creds, runner_, std::move(proxy),
                                  [&out](std::shared_ptr<ConnectorContext>, Error e) { out = e; },
                                  true, true);
    return out;
  }

  std::shared_ptr<thread::ClosureRunner> runner_ = std::make_shared<thread::EventDriver>(1, "f", 1);
  std::shared_ptr<FakeAzure> azure_ = std::make_shared<FakeAzure>();
  std::shared_ptr<FakeAws> aws_ = std::make_shared<FakeAws>();
  std::shared_ptr<FakeGcp> gcp_ = std::make_shared<FakeGcp>();
  std::shared_ptr<ComponentContext> component_;
  std::shared_ptr<ConnectorContextFactory> factory_;
};

// Azure is looked at first, so a record that also has AWS credentials makes one Azure call. The
// result is that connector's refusal, not the success FakeAws would give.
TEST_F(FactoryTest, CloudChoiceAndRecords) {
  Credentials both = Azure();
  both.mutable_aws_credentials()->CopyFrom(Aws().aws_credentials());
  EXPECT_EQ(Call(both, nullptr).type(), ErrorProto::kPermissionDenied);
  ASSERT_EQ(azure_->calls, 1);
  EXPECT_EQ(azure_->last.azure_credentials->application_key(), "topsecretkey");
  EXPECT_EQ(azure_->last.runner, runner_);
  EXPECT_EQ(azure_->last.proxy_port, -1);
  EXPECT_EQ(azure_->last.op_context->mem_tracer_component, "KavixCloudConnector");
  // The runner travels beside the operation context, not in it.
  EXPECT_FALSE(azure_->last.op_context->runner);

  EXPECT_EQ(Call(Aws(), nullptr).type(), ErrorProto::kNoError);
  // Both flags come from the two true arguments in Call.
  EXPECT_TRUE(aws_->last.drevan_mode);
  EXPECT_TRUE(aws_->last.use_pooled_executor);
  Credentials gcp;
  gcp.mutable_gcp_credentials()->set_project_id("p");
  EXPECT_EQ(Call(gcp, nullptr).type(), ErrorProto::kNoError);
  EXPECT_EQ(gcp_->last.gcp_credentials->project_id(), "p");
  // A record with no cloud part ends the process instead of giving an error; gtest runs the call
  // in a child process.
  EXPECT_DEATH(Call(Credentials(), nullptr), "Unsupported environment type: ");
}

TEST_F(FactoryTest, ProxyMoves) {
  using Proxy = ConnectorContextFactory::ProxyConfig;
  // Each row gives the proxy record, what the connector should see and what is left afterwards. An
  // empty host means no proxy: port -1 and the record untouched. With a host but no userid, the
  // password stays behind. With both, all three strings are moved out and left empty, while port,
  // a plain number, is copied and stays 3128.
  const struct {
    Proxy in;
    std::string host;
    int32_t port;
    std::string user, password;
    Proxy after;
  } cases[] = {
      {{"", 3128, "u", "p"}, "", -1, "", "", {"", 3128, "u", "p"}},
      {{"proxy", 3128, "", "p"}, "proxy", 3128, "", "", {"", 3128, "", "p"}},
      {{"proxy", 3128, "u", "p"}, "proxy", 3128, "u", "p", {"", 3128, "", ""}},
  };
  for (const auto& c : cases) {
    auto proxy = std::make_shared<Proxy>(c.in);
    Call(Azure(), proxy);
    EXPECT_EQ(azure_->last.proxy_host, c.host);
    EXPECT_EQ(azure_->last.proxy_port, c.port);
    EXPECT_EQ(azure_->last.proxy_userid, c.user);
    EXPECT_EQ(azure_->last.proxy_password, c.password);
    EXPECT_EQ(proxy->host, c.after.host);
    EXPECT_EQ(proxy->port, c.after.port);
    EXPECT_EQ(proxy->userid, c.after.userid);
    EXPECT_EQ(proxy->password, c.after.password);
  }
}

// The contexts are separate objects but draw on one counter, so two requests in a row give
// neighbouring numbers.
TEST_F(FactoryTest, OperationIdsFromOneIssuerAndSilentAfterward) {
  auto a = factory_->NewBaseOpContext();
  auto b = factory_->NewBaseOpContext();
  EXPECT_NE(a, b);
  int64_t id_a = -1, id_b = -1;
  a->op_id_func(false, &id_a);
  b->op_id_func(false, &id_b);
  EXPECT_EQ(id_b, id_a + 1);
  // A context can outlive the factory. Its id function then leaves the output alone, so id_c keeps
  // its -1.
  factory_.reset();
  int64_t id_c = -1;
  a->op_id_func(false, &id_c);
  EXPECT_EQ(id_c, -1);
}

// The getter is cleared after the factory was built, so it has to be looked up per call. Unlike
// unsupported credentials, this comes back as an error the caller can handle.
TEST_F(FactoryTest, MissingConnectorGetterIsAnError) {
  component_->aws_connector_getter = nullptr;
  const Error e = Call(Aws(), nullptr);
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
}

TEST(ClusterManagerTest, CreatePtrChoosesByCredentials) {
  ClusterManagerInterface::Params params;
  params.component_context = std::make_shared<ComponentContext>();
  Credentials azure_gcp = Azure();
  azure_gcp.mutable_gcp_credentials()->set_project_id("p");
  params.cloud_credentials = std::make_shared<Credentials>(azure_gcp);
  auto manager = ClusterManagerInterface::CreatePtr(params);
  auto* az = dynamic_cast<azure::AzureClusterManager*>(manager.get());
  ASSERT_NE(az, nullptr);
  // No driver was given, so the manager made its own, with two workers.
  EXPECT_EQ(az->ed()->MaxConcurrency().first, 2);
  // A copy of the Params keeps its pointers and shares the objects.
  EXPECT_TRUE(params.cloud_credentials);

  // AWS goes before GCP, and this time the manager must use the very driver it was given.
  Credentials aws_gcp = Aws();
  aws_gcp.mutable_gcp_credentials()->set_project_id("p");
  params.cloud_credentials = std::make_shared<Credentials>(aws_gcp);
  params.ed = std::make_shared<thread::EventDriver>(4, "tool", 1);
  auto aws = ClusterManagerInterface::CreatePtr(params);
  ASSERT_NE(dynamic_cast<aws::AwsClusterManager*>(aws.get()), nullptr);
  EXPECT_EQ(dynamic_cast<aws::AwsClusterManager*>(aws.get())->ed(), params.ed);

  Credentials gcp;
  // Calling the mutable accessor is enough to make the part present; no field in it has to be set
  // for GCP to be chosen.
  gcp.mutable_gcp_credentials();
  params.cloud_credentials = std::make_shared<Credentials>(gcp);
  ClusterManagerInterface::Params moved = params;
  auto g = ClusterManagerInterface::CreatePtr(std::move(moved));
  EXPECT_NE(dynamic_cast<gcp::GcpClusterManager*>(g.get()), nullptr);
  EXPECT_FALSE(moved.cloud_credentials);
}

// The first two deaths come from CreatePtr itself, the last two from constructing the chosen
// manager, as CreatePtr looks for the cloud's part and not for the fields in it. Each death
// happens in a child process, so params can be reused.
TEST(ClusterManagerDeathTest, RefusedCredentials) {
  ClusterManagerInterface::Params params;
  EXPECT_DEATH(ClusterManagerInterface::CreatePtr(params), "params.cloud_credentials");
  Credentials none;
  params.cloud_credentials = std::make_shared<Credentials>(none);
  EXPECT_DEATH(ClusterManagerInterface::CreatePtr(params), "Unsupported Cloud credentials: ");
  Credentials no_key = Azure();
  no_key.mutable_azure_credentials()->clear_application_key();
  params.cloud_credentials = std::make_shared<Credentials>(no_key);
  EXPECT_DEATH(ClusterManagerInterface::CreatePtr(params), "has_application_key");
  Credentials aws_no_secret = Aws();
  aws_no_secret.mutable_aws_credentials()->clear_secret_access_key();
  params.cloud_credentials = std::make_shared<Credentials>(aws_no_secret);
  EXPECT_DEATH(ClusterManagerInterface::CreatePtr(params), "has_secret_access_key");
}

// Runs the real path through CreatePtr, the factory and the Azure connector, with the test
// environment in place of the cloud. Each step waits for its answer before the next, since the
// callbacks arrive later and write to locals here.
TEST(ClusterManagerTest, AzureManagerLogsInThroughTheFactory) {
  azure::testing::AzureTestEnv env(0.001);
  auto component = std::make_shared<ComponentContext>();
  auto connector = std::make_shared<azure::AzureConnector>();
  auto factory = std::make_shared<ConnectorContextFactory>(component);
  component->azure_connector_getter = [connector] { return connector; };
  component->connector_factory_getter = [factory] { return factory; };
  Credentials creds;
  *creds.mutable_azure_credentials() = *env.Credentials(kAzureCommercial);
  ClusterManagerInterface::Params params;
  params.cloud_credentials = std::make_shared<Credentials>(creds);
  params.component_context = component;
  params.ed = std::make_shared<thread::EventDriver>(4, "tool", 1);
  auto manager = ClusterManagerInterface::CreatePtr(params);
  azure::testing::Waiter<Error> init;
  manager->Initialize([&init](Error e) { init.Set(e); });
  Error e;
  ASSERT_TRUE(init.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  azure::testing::Waiter<Error> refresh;
  manager->RefreshAccessToken([&refresh](Error e) { refresh.Set(e); });
  ASSERT_TRUE(refresh.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  azure::testing::Waiter<Error> create;
  // Sizes the tool checks before any request; no location or type: refused.
  CloudClusterInfo info;
  info.set_name("c");
  info.set_num_vms(1);
  info.set_azure_num_vms_per_storage_account(1);
  manager->CreateCloudCluster(&info, [](std::string) {}, [&create](Error e) { create.Set(e); });
  ASSERT_TRUE(create.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  // The waiters were declared after manager and would be destroyed before it. Dropping it here
  // lets its destructor silence and wait for callbacks while they still exist.
  manager.reset();
  // The factory and the component record hold each other, as in the tool.
  component->connector_factory_getter = nullptr;
  factory.reset();
}

}  // namespace
}  // namespace velantra::kavix::cloud
