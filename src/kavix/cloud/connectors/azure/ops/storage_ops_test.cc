// The storage operations of the create_cluster road against the stand-in:
// accounts, keys, SAS tokens, containers, listings, copies and the upload
// tool.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/copy_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_account_op.h"
#include "kavix/cloud/connectors/azure/ops/find_sas_token_op.h"
#include "kavix/cloud/connectors/azure/ops/list_storage_containers_op.h"
#include "kavix/cloud/connectors/azure/ops/upload_vhd_file_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;
using testing::AzureStandIn;
using testing::AzureTestEnv;
using testing::Waiter;
using Results = AzureConnectorInterface::ListEntityResults;

constexpr char kRg[] = "rg1";

class StorageOpsTest : public ::testing::Test {
 protected:
  StorageOpsTest() : env_(0.001) {
    saved_min_curl_ = FLAGS_kavix_azure_connector_min_curl_delay_ms;
    saved_max_curl_ = FLAGS_kavix_azure_connector_max_curl_delay_ms;
    // Request-level resends wait 1 ms each here.
    FLAGS_kavix_azure_connector_min_curl_delay_ms = 1000;
    FLAGS_kavix_azure_connector_max_curl_delay_ms = 1000;
  }
  ~StorageOpsTest() override {
    FLAGS_kavix_azure_connector_min_curl_delay_ms = saved_min_curl_;
    FLAGS_kavix_azure_connector_max_curl_delay_ms = saved_max_curl_;
  }

  std::shared_ptr<ConnectorContext> Login(SubscriptionType type = kAzureCommercial) {
    AzureConnectorInterface::NewConnectorContextParams params;
    params.azure_credentials = env_.Credentials(type);
    params.runner = env_.NewRunner();
    params.op_context = env_.NewOpContext(nullptr);
    struct R {
      std::shared_ptr<ConnectorContext> c;
      Error e;
    };
    Waiter<R> w;
    connector_->NewConnectorContext(std::move(params), [&w](std::shared_ptr<ConnectorContext> c,
                                                            Error e) { w.Set(R{c, e}); });
    R r;
    EXPECT_TRUE(w.Wait(&r));
    EXPECT_EQ(r.e.type(), ErrorProto::kNoError) << r.e;
    return r.c;
  }

  template <typename P>
  P Params(const std::shared_ptr<ConnectorContext>& context) {
    P p;
    p.op_context = env_.NewOpContext(context->runner());
    p.connector_context = context;
    p.progress_reporter = [this](std::string text) {
      std::lock_guard<std::mutex> l(progress_mu_);
      progress_.push_back(std::move(text));
    };
    return p;
  }

  // Runs a facade call that reports only an Error.
  template <typename P, typename M>
  Error Run(M method, P params) {
    Waiter<Error> w;
    (connector_.get()->*method)(std::move(params), [&w](Error e) { w.Set(e); });
    Error e;
    EXPECT_TRUE(w.Wait(&e, 60));
    return e;
  }

  Error ListContainers(const std::shared_ptr<ConnectorContext>& c, const std::string& account,
                       Results* out) {
    auto p = Params<AzureConnectorInterface::ListStorageContainersParams>(c);
    p.storage_account_name = account;
    p.storage_access_key = env_.stand_in().StorageKeys(account).at(0);
    p.result = std::make_shared<Results>(*out);
    auto result = p.result;
    Error e = Run(&AzureConnector::ListStorageContainers, std::move(p));
    *out = *result;
    return e;
  }

  Error FindKey(const std::shared_ptr<ConnectorContext>& c, const std::string& account,
                AzureConnectorInterface::ListEntityResult* out) {
    auto p = Params<AzureConnectorInterface::ListStorageKeyParams>(c);
    p.resource_group_name = kRg;
    p.storage_account_name = account;
    p.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
    p.result->name = "untouched";
    auto result = p.result;
    Error e = Run(&AzureConnector::ListStorageKey, std::move(p));
    *out = *result;
    return e;
  }

  std::vector<std::string> Progress() {
    std::lock_guard<std::mutex> l(progress_mu_);
    return progress_;
  }

  AzureTestEnv env_;
  std::shared_ptr<AzureConnector> connector_ = std::make_shared<AzureConnector>();
  std::mutex progress_mu_;
  std::vector<std::string> progress_;
  int64_t saved_min_curl_ = 0;
  int64_t saved_max_curl_ = 0;
};

TEST_F(StorageOpsTest, ContainerListingFollowsMarkersAcrossPages) {
  auto c = Login();
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  for (const char* name : {"a", "b&c", "d", "e", "f"}) si.PutStoredBlob("acct1", name, "x", "", false);
  si.SetStorageListPageSize(2);
  si.AddEmptyStorageListPage();
  si.ClearLog();
  Results got;
  got.push_back({"kept"});
  ASSERT_EQ(ListContainers(c, "acct1", &got).type(), ErrorProto::kNoError);
  std::vector<std::string> names;
  for (const auto& r : got) names.push_back(r.name);
  // The entry given before stays; an empty first page with a marker does
  // not end the listing; markers (with "/", "=" and "&") go out escaped.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b&c", "d", "e", "f"}));
  EXPECT_EQ(got[2].id, "acct1/c/b&c");
  const auto log = si.Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/?comp=list");
  EXPECT_EQ(log[0].host, "acct1.blob.core.windows.net");
  EXPECT_EQ(log[2].target, "/?comp=list&marker=%2Facct1%2Fd%26%3D");
}

TEST_F(StorageOpsTest, ContainerListingFailures) {
  auto c = Login();
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  si.PutStoredBlob("acct1", "a", "x", "", false);
  const struct {
    int status;
    const char* body;
    ErrorProto::Type type;
    int requests;
  } cases[] = {
      // Only a refusal of the account is skipped, and that on the facade.
      {403, "<Error/>", ErrorProto::kNoError, 1},
      {404, "<Error/>", ErrorProto::kNonExistent, 1},
      // Time-outs are resent, then reported: they are not an empty listing.
      {408, "<Error/>", ErrorProto::kTimeout, 10},
      {504, "<Error/>", ErrorProto::kTimeout, 10},
      {200, "this is not xml <", ErrorProto::kRetry, 1},
  };
  for (const auto& k : cases) {
    si.ClearFaults();
    AzureStandIn::Fault f;
    f.host = "acct1.blob.core.windows.net";
    f.status = k.status;
    f.count = -1;
    f.body = k.body;
    si.AddFault(f);
    si.ClearLog();
    Results got;
    const Error e = ListContainers(c, "acct1", &got);
    EXPECT_EQ(e.type(), k.type) << k.status << " " << e;
    EXPECT_TRUE(got.empty()) << k.status;
    EXPECT_EQ(static_cast<int>(si.Log().size()), k.requests) << k.status;
  }
  if (::testing::Test::HasFailure()) return;
  // The container creation's own listing does not skip a refusal.
  si.ClearFaults();
  AzureStandIn::Fault f;
  f.host = "acct1.blob.core.windows.net";
  f.status = 403;
  f.count = -1;
  si.AddFault(f);
  auto p = Params<AzureConnectorInterface::CreateStorageContainerParams>(c);
  p.storage_account_name = "acct1";
  p.storage_container_name = "vhds";
  p.resource_group_name = kRg;
  Waiter<Error> w;
  connector_->CreateStorageContainer(
      std::move(p), [&w](Error e, std::shared_ptr<CreateStorageContainerResponse>) { w.Set(e); });
  Error e;
  ASSERT_TRUE(w.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied) << e;
  EXPECT_EQ(si.StoredContainers("acct1"), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
