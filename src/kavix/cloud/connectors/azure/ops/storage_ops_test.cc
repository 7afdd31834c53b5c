// The storage operations of the create_cluster road against the stand-in:
// accounts, keys, SAS tokens, containers, listings, copies and the upload
// tool.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/copy_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_account_op.h"
#include "kavix/cloud/connectors/azure/ops/find_sas_token_op.h"
#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"
#include "kavix/cloud/connectors/azure/ops/list_storage_containers_op.h"
#include "kavix/cloud/connectors/azure/ops/page_list_model_testing.h"
#include "kavix/cloud/connectors/azure/ops/upload_vhd_file_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "kavix/cloud/connectors/azure/testing/azurite_testing.h"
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
  // The factor 0.001 shrinks the connector's waits a thousandfold, so retry delays of many seconds
  // take milliseconds. The curl delay flags are process-wide, which is why their values are saved
  // before they are overwritten and put back in the destructor.
  StorageOpsTest() : env_(0.001) {
    saved_min_curl_ = FLAGS_kavix_azure_connector_min_curl_delay_ms;
    saved_max_curl_ = FLAGS_kavix_azure_connector_max_curl_delay_ms;
    // Request-level resends wait 1 ms each here.
    FLAGS_kavix_azure_connector_min_curl_delay_ms = 1000;
    // With the minimum and the maximum equal, the delay between resends has one possible value and
    // cannot grow from one send to the next.
    FLAGS_kavix_azure_connector_max_curl_delay_ms = 1000;
  }
  ~StorageOpsTest() override {
    FLAGS_kavix_azure_connector_min_curl_delay_ms = saved_min_curl_;
    FLAGS_kavix_azure_connector_max_curl_delay_ms = saved_max_curl_;
  }

  // Creates a connector context for the given kind of subscription and waits for it. A failed
  // login is recorded as a test failure but does not stop the test, so the returned context may be
  // unusable in that case.
  std::shared_ptr<ConnectorContext> Login(SubscriptionType type = kAzureCommercial) {
    AzureConnectorInterface::NewConnectorContextParams params;
    params.azure_credentials = env_.Credentials(type);
    params.runner = env_.NewRunner();
    params.op_context = env_.NewOpContext(nullptr);
    // The callback delivers two values and a Waiter carries one, so they are bundled.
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

  // Fills in the three fields that the operations' parameter types share. The operation context
  // uses the connector context's own runner. Fields such as `result` are left for the caller,
  // since not each parameter type has them.
  template <typename P>
  P Params(const std::shared_ptr<ConnectorContext>& context) {
    P p;
    p.op_context = env_.NewOpContext(context->runner());
    p.connector_context = context;
    p.progress_reporter = [this](std::string text) {
      // The reporter may be called from a runner thread while the test thread reads the list,
      // hence the lock here and in Progress().
      std::lock_guard<std::mutex> l(progress_mu_);
      progress_.push_back(std::move(text));
    };
    return p;
  }

  // Runs a facade call that reports only an Error.
  template <typename P, typename M>
  Error Run(M method, P params) {
    // `method` is a member pointer of the facade, which lets one helper serve each call whose
    // callback takes just an Error. The Waiter is captured by reference and lives on this stack
    // frame until Wait returns.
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
    // The result starts as a copy of `*out`, which lets a test pass entries in and see whether the
    // listing appends to them or replaces them.
    p.result = std::make_shared<Results>(*out);
    // A second reference taken before `p` is moved into the call; without it the result could not
    // be read back.
    auto result = p.result;
    Error e = Run(&AzureConnector::ListStorageContainers, std::move(p));
    *out = *result;
    return e;
  }

  // Looks the key up through the facade in the group kRg and copies the result out even when the
  // call fails.
  Error FindKey(const std::shared_ptr<ConnectorContext>& c, const std::string& account,
                AzureConnectorInterface::ListEntityResult* out) {
    auto p = Params<AzureConnectorInterface::ListStorageKeyParams>(c);
    p.resource_group_name = kRg;
    p.storage_account_name = account;
    p.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
    // A marker value: a failing lookup that still wrote to the result would overwrite it, and
    // tests compare against it.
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
  // Flag values from before this fixture, restored by the destructor so that later tests in the
  // process see them unchanged.
  int64_t saved_min_curl_ = 0;
  int64_t saved_max_curl_ = 0;
};

// Five containers at two per page fill three pages, and the added empty page comes before them, so
// a complete listing takes four requests.
TEST_F(StorageOpsTest, ContainerListingFollowsMarkersAcrossPages) {
  auto c = Login();
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  // Storing an empty blob "x" is how a container comes into being here. The name "b&c" is there
  // because "&" would break a query or an XML body that was not escaped.
  for (const char* name : {"a", "b&c", "d", "e", "f"}) si.PutStoredBlob("acct1", name, "x", "", false);
  si.SetStorageListPageSize(2);
  si.AddEmptyStorageListPage();
  // Cleared after the login, so the counts below cover the listing alone.
  si.ClearLog();
  Results got;
  got.push_back({"kept"});
  ASSERT_EQ(ListContainers(c, "acct1", &got).type(), ErrorProto::kNoError);
  std::vector<std::string> names;
  for (const auto& r : got) names.push_back(r.name);
  // The entry given before stays; an empty first page with a marker does
  // not end the listing; markers (with "/", "=" and "&") go out escaped.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b&c", "d", "e", "f"}));
  // Index 2 because "kept" is at 0 and "a" at 1. The id is built from the account and the raw
  // container name, without URL escaping.
  EXPECT_EQ(got[2].id, "acct1/c/b&c");
  const auto log = si.Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].target, "/?comp=list");
  EXPECT_EQ(log[0].host, "acct1.blob.core.windows.net");
  // The third request: the first got the empty page, the second "a" and "b&c", so this one resumes
  // at "d". Unescaped, its marker reads "/acct1/d&=", and a bare "&" would have split the query
  // there.
  EXPECT_EQ(log[2].target, "/?comp=list&marker=%2Facct1%2Fd%26%3D");
}

// Pairs each kind of bad answer with the error it must become and with the number of requests it
// may cost. One request means the answer is final; ten is the full number of sends a retry helper
// makes, so 408 and 504 are resent until that is used up.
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
    // The previous case's fault has no limit, so without this it would still be in force for the
    // next one.
    si.ClearFaults();
    AzureStandIn::Fault f;
    f.host = "acct1.blob.core.windows.net";
    f.status = k.status;
    // A negative count keeps the fault active for each further request; the time-out rows need it
    // to fail ten times in a row.
    f.count = -1;
    f.body = k.body;
    si.AddFault(f);
    si.ClearLog();
    Results got;
    const Error e = ListContainers(c, "acct1", &got);
    EXPECT_EQ(e.type(), k.type) << k.status << " " << e;
    // Holds for the 403 row too: that call reports no error, yet it must not invent entries.
    EXPECT_TRUE(got.empty()) << k.status;
    EXPECT_EQ(static_cast<int>(si.Log().size()), k.requests) << k.status;
  }
  // The part below builds on the same account and error mapping, so its result would say little
  // after a failure above.
  if (::testing::Test::HasFailure()) return;
  // The container creation's own listing does not skip a refusal.
  si.ClearFaults();
  AzureStandIn::Fault f;
  // Limiting the fault to the blob host lets the key lookup, which goes to the management host,
  // succeed. The refusal then hits the listing that container creation makes before it creates
  // anything.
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
  // "vhds" is absent: a refused listing ends the chain before the creation request.
  EXPECT_EQ(si.StoredContainers("acct1"), std::vector<std::string>{"a"});
}

// Covers the good answer first, then answers that must be refused, and last an account that does
// not exist.
TEST_F(StorageOpsTest, KeyLookupTakesTheFirstOfTwoKeys) {
  auto c = Login();
  auto& si = env_.stand_in();
  // Two explicit keys, so that the test can tell the first from the second.
  si.AddStorageAccount(kRg, "acct1", {"a2V5MQ==", "a2V5Mg=="});
  si.ClearLog();
  AzureConnectorInterface::ListEntityResult r;
  ASSERT_EQ(FindKey(c, "acct1", &r).type(), ErrorProto::kNoError);
  EXPECT_EQ(r.name, "a2V5MQ==");
  // The id names the key, never holds it.
  EXPECT_EQ(r.id, "acct1/k/key1");
  // The count also shows that a single request is enough: the lookup does not read the account
  // separately.
  ASSERT_EQ(si.Log().size(), 1u);
  EXPECT_EQ(si.Log()[0].method, "POST");
  EXPECT_EQ(si.Log()[0].target,
            "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg1/providers/"
            "Microsoft.Storage/storageAccounts/acct1/listKeys?api-version=2018-07-01");
  // One key, three keys, and two keys of which the first has no value. The lookup wants exactly
  // two complete keys, so each of these is an error even where a usable key is present.
  const struct {
    const char* body;
  } bad[] = {
      {R"({"keys":[{"keyName":"key1","value":"b25l"}]})"},
      {R"({"keys":[{"keyName":"key1","value":"b25l"},{"keyName":"key2","value":"dHdv"},{"keyName":"key3","value":"dGhyZWU="}]})"},
      {R"({"keys":[{"keyName":"key1"},{"keyName":"key2","value":"dHdv"}]})"},
  };
  for (const auto& b : bad) {
    si.SetListKeysBody("acct1", b.body);
    // A new capture per body: the values in a rejected answer are still keys, and an error path
    // that logged the body would expose them.
    LogCapture logs;
    AzureConnectorInterface::ListEntityResult got;
    const Error e = FindKey(c, "acct1", &got);
    EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << b.body;
    EXPECT_EQ(e.error_detail(), "Did not find two keys for the storage account.");
    // The result is written only on success, so the marker set by FindKey survives.
    EXPECT_EQ(got.name, "untouched");
    for (const char* secret : {"b25l", "dHdv", "dGhyZWU="}) {
      EXPECT_EQ(logs.text().find(secret), std::string::npos) << secret;
    }
  }
  AzureConnectorInterface::ListEntityResult got;
  EXPECT_EQ(FindKey(c, "missing", &got).type(), ErrorProto::kNonExistent);
}

// Two retry levels are stacked here. Each round of the operation makes up to ten sends through its
// helper; when a round fails with a retryable error, the whole operation starts again after a
// delay. The log line "Retry Attempt: n" belongs to the outer level only.
TEST_F(StorageOpsTest, KeyLookupRetriesTheOperationWithGrowingDelays) {
  auto c = Login();
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  AzureStandIn::Fault f;
  f.path_prefix = "/subscriptions/00000000-0000-0000-0000-000000000001/resourcegroups/rg1/providers/microsoft.storage/storageaccounts/acct1/listkeys";
  f.status = 503;
  // Three operation-level rounds of ten sends fail, the fourth passes.
  f.count = 30;
  si.AddFault(f);
  LogCapture logs;
  AzureConnectorInterface::ListEntityResult r;
  ASSERT_EQ(FindKey(c, "acct1", &r).type(), ErrorProto::kNoError);
  EXPECT_EQ(r.name, si.StorageKeys("acct1")[0]);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(logs.Logged(google::INFO, "Retry Attempt: " + std::to_string(n))) << n;
  }
  // Nominal delays in milliseconds, before the test's scaling. They double from the second to the
  // third, but the fourth stops at 30000 instead of reaching 32000.
  EXPECT_EQ(GetRetryDelayMsecs(1), 5000);
  EXPECT_EQ(GetRetryDelayMsecs(2), 8000);
  EXPECT_EQ(GetRetryDelayMsecs(3), 16000);
  EXPECT_EQ(GetRetryDelayMsecs(4), 30000);
  // After the last op-level retry the error stands.
  si.ClearFaults();
  // Now no round can pass. Seven retries follow the first round, so the operation gives up after
  // eight rounds.
  f.count = -1;
  si.AddFault(f);
  const Error e = FindKey(c, "acct1", &r);
  EXPECT_EQ(e.type(), ErrorProto::kRetry) << e;
  // The capture also holds the lines of the first lookup, but that one ended at attempt 3, so a
  // line for attempt 7 can only come from this call.
  EXPECT_TRUE(logs.Logged(google::INFO, "Retry Attempt: 7"));
}

// Walks one account through its states: absent, created, ready, still being provisioned, and
// failed. The same parameters serve all four calls, and the request log tells whether a call
// created something or merely read.
TEST_F(StorageOpsTest, AccountCreationReadsThenCreatesAndFollowsTheCreation) {
  auto c = Login();
  auto& si = env_.stand_in();
  // The creation is answered as pending twice before it completes, which gives the two 202 polls
  // and the final 200 in the log below.
  si.SetAccountCreatePolls(2);
  const std::string saved_tags = FLAGS_kavix_cloud_azure_storage_account_tags;
  // Two entries with a purpose each: "team" also comes in through the parameters with the value
  // "red", and "bad" has no colon. The flag is global to the process, hence the saved copy.
  FLAGS_kavix_cloud_azure_storage_account_tags = "team: blue ,bad";
  auto p = Params<AzureConnectorInterface::CreateStorageAccountParams>(c);
  p.storage_account_name = "vhdacct";
  p.location = "westus";
  p.sku_name = "Premium_LRS";
  p.resource_group_name = kRg;
  p.kind = "Storage";
  p.supports_https_traffic_only = true;
  // Must win over "team: blue" from the flag; the body below holds "red".
  p.tags.push_back(std::make_shared<std::pair<std::string, std::string>>("team", "red"));
  si.ClearLog();
  Waiter<std::pair<Error, std::shared_ptr<CreateStorageAccountResponse>>> w;
  connector_->CreateStorageAccount(p, [&w](Error e, std::shared_ptr<CreateStorageAccountResponse> r) {
    w.Set({e, r});
  });
  std::pair<Error, std::shared_ptr<CreateStorageAccountResponse>> got;
  ASSERT_TRUE(w.Wait(&got));
  // Restored once the first call has ended, so the calls further down run with the earlier tags.
  FLAGS_kavix_cloud_azure_storage_account_tags = saved_tags;
  ASSERT_EQ(got.first.type(), ErrorProto::kNoError) << got.first;
  EXPECT_EQ(got.second->name(), "vhdacct");
  // Compared as text, so the order of the JSON members and the absence of spaces are part of the
  // expectation. The "provider" tag is added by the operation and is not among the parameters.
  EXPECT_EQ(si.LastStorageBody("put_account"),
            std::string("{\"location\":\"westus\",\"properties\":{\"supportsHttpsTrafficOnly\":true},"
                        "\"sku\":{\"name\":\"Premium_LRS\"},\"kind\":\"Storage\",\"tags\":{"
                        "\"provider\":\"") +
                AzureConnector::ProviderGuid() + "\",\"team\":\"red\"}}");
  const auto log = si.Log();
  // One read answered 404, one PUT answered 202, two pending polls and one completed poll: five
  // requests.
  ASSERT_EQ(log.size(), 5u);
  // The target is expected with two leading slashes, exactly as it is sent; changing how the URL
  // is joined breaks this comparison.
  const std::string path =
      "//subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg1/providers/"
      "Microsoft.Storage/storageAccounts/vhdacct?api-version=2018-02-01";
  EXPECT_EQ(log[0].method + " " + log[0].target + " " + std::to_string(log[0].status),
            "GET " + path + " 404");
  EXPECT_EQ(log[1].method + " " + log[1].target + " " + std::to_string(log[1].status),
            "PUT " + path + " 202");
  EXPECT_EQ(log[2].status, 202);
  EXPECT_EQ(log[3].status, 202);
  EXPECT_EQ(log[4].status, 200);
  const auto progress = Progress();
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Storage account vhdacct created."),
            progress.end());
  // The malformed tag is reported once and then left out; it does not fail the creation.
  EXPECT_EQ(std::count_if(progress.begin(), progress.end(),
                          [](const std::string& t) { return t.find("Tag bad is incorrect") == 0; }),
            1);

  // Now it exists: nothing is created, whatever the parameters say.
  si.ClearLog();
  Waiter<std::pair<Error, std::shared_ptr<CreateStorageAccountResponse>>> w2;
  connector_->CreateStorageAccount(p, [&w2](Error e, std::shared_ptr<CreateStorageAccountResponse> r) {
    w2.Set({e, r});
  });
  ASSERT_TRUE(w2.Wait(&got));
  EXPECT_EQ(got.first.type(), ErrorProto::kNoError);
  // A single read settles it: the account is found ready, so neither a PUT nor a poll follows.
  EXPECT_EQ(si.Log().size(), 1u);

  // One still being provisioned is read again until it is ready.
  si.SetAccountProvisioningState("vhdacct", "ResolvingDNS");
  si.ClearLog();
  Waiter<std::pair<Error, std::shared_ptr<CreateStorageAccountResponse>>> w3;
  connector_->CreateStorageAccount(p, [&w3](Error e, std::shared_ptr<CreateStorageAccountResponse> r) {
    w3.Set({e, r});
  });
  // Waits up to about two seconds for the second read, which proves that the operation saw the
  // unfinished state and came back. Switching to "Succeeded" earlier could let the first read
  // pass, and nothing would be tested.
  for (int i = 0; i < 2000 && si.Log().size() < 2; ++i) usleep(1000);
  si.SetAccountProvisioningState("vhdacct", "Succeeded");
  ASSERT_TRUE(w3.Wait(&got));
  EXPECT_EQ(got.first.type(), ErrorProto::kNoError);
  EXPECT_GE(si.Log().size(), 2u);
  // Waiting for an account must not turn into creating it again, so reads are the only requests
  // allowed.
  for (const auto& entry : si.Log()) EXPECT_EQ(entry.method, "GET");

  // One that failed never becomes ready: refused on the first read.
  si.SetAccountProvisioningState("vhdacct", "Failed");
  si.ClearLog();
  Waiter<std::pair<Error, std::shared_ptr<CreateStorageAccountResponse>>> w4;
  connector_->CreateStorageAccount(p, [&w4](Error e, std::shared_ptr<CreateStorageAccountResponse> r) {
    w4.Set({e, r});
  });
  ASSERT_TRUE(w4.Wait(&got));
  EXPECT_EQ(got.first.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(got.first.error_detail(), "Storage account vhdacct exists in provisioning state Failed");
  // A retry would show as a second read; "Failed" is treated as an end state, unlike
  // "ResolvingDNS" above.
  EXPECT_EQ(si.Log().size(), 1u);
}

// Feeds the flag parser directly, without a server call. A piece needs exactly one colon with text
// on both sides after trimming. In "a:1,,b" the empty piece is skipped silently and "b" is
// reported, which makes one report. In " a : 1 ,:2, c: " the first piece gives a=1, while the
// empty key and the empty value make two reports.
TEST_F(StorageOpsTest, TagsFlagTable) {
  const struct {
    const char* value;
    std::map<std::string, std::string> tags;
    int reports;
  } cases[] = {
      {"a:1, b:2", {{"a", "1"}, {"b", "2"}}, 0},
      {"a:1,,b", {{"a", "1"}}, 1},
      {"a:1:x", {}, 1},
      {" a : 1 ,:2, c: ", {{"a", "1"}}, 2},
      {"", {}, 0},
  };
  for (const auto& k : cases) {
    std::map<std::string, std::string> tags;
    int reports = 0;
    CreateStorageAccountOp::ParseTagsFlag(k.value, &tags, [&reports](const std::string& text) {
      ++reports;
      // Each report has to show the expected format, so that a user can correct the flag from the
      // message alone.
      EXPECT_NE(text.find("tag_key1:tag_value1,tag_key2:tag_value2"), std::string::npos);
    });
    EXPECT_EQ(tags, k.tags) << k.value;
    EXPECT_EQ(reports, k.reports) << k.value;
  }
}

// Checks the request body with a fixed clock first, then the same operation end to end with the
// real clock.
TEST_F(StorageOpsTest, AccountSasBodyAndToken) {
  // 10 March 2026 12:00:00.750 UTC.
  const int64_t now = int64_t{1773144000} * 1000000 + 750000;
  // The window runs from one day before `now` to one day after it, in whole seconds: the extra
  // 750000 microseconds do not appear. Starting in the past tolerates a server clock that runs
  // behind.
  EXPECT_EQ(FindSASTokenOp::RequestBody(now),
            "{ \"signedServices\": \"b\", \"signedResourceTypes\": \"o\", \"signedPermission\": "
            "\"r\", \"signedIp\": \"\", \"signedProtocol\": \"https\", \"signedStart\": "
            "\"2026-03-09T12:00:00Z\", \"signedExpiry\": \"2026-03-11T12:00:00Z\", \"keyToSign\": "
            "\"key1\" }");
  auto c = Login(kAzureStackCommercial);
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  auto p = Params<AzureConnectorInterface::ListStorageKeyParams>(c);
  p.resource_group_name = kRg;
  p.storage_account_name = "acct1";
  p.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
  auto result = p.result;
  // Run as an operation object rather than through the facade, so the test waits on its completion
  // callback and then reads the error from the object.
  auto op = std::make_shared<FindSASTokenOp>(std::move(p));
  Waiter<int> w;
  op->Start([&w] { w.Set(1); }, true, nullptr);
  int done = 0;
  ASSERT_TRUE(w.Wait(&done));
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(result->id, "acct1/sas");
  EXPECT_NE(result->name.find("&sig="), std::string::npos);
  const std::string body = si.LastStorageBody("listaccountsas");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(body, m, std::regex("\"signedStart\": \"([^\"]+)\", \"signedExpiry\": \"([^\"]+)\"")));
  // Parses a timestamp as UTC. timegm is used because mktime would apply the machine's local time
  // zone and shift the comparison with the wall clock.
  auto parse = [](const std::string& text) {
    struct tm t = {};
    strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t);
    return static_cast<int64_t>(timegm(&t));
  };
  EXPECT_EQ(parse(m[2].str()) - parse(m[1].str()), 2 * 86400);
  // Start plus one day should be the moment of the request; five seconds of slack cover the time
  // between building the body and this check.
  EXPECT_NEAR(static_cast<double>(parse(m[1].str()) + 86400), WallTime::NowUsecs() / 1e6, 5);
  EXPECT_EQ(si.Log().back().target,
            "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg1/providers/"
            "Microsoft.Storage/storageAccounts/acct1/ListAccountSas?api-version=2016-12-01");
}

// An answer with status 200 does not prove that a token came back. A present but empty token and a
// missing one are treated alike, and neither may touch the result.
TEST_F(StorageOpsTest, EmptyOrMissingSasTokenIsAnError) {
  // Served by a scripted reply in place of the route.
  auto c = Login();
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  for (const char* body : {"{\"accountSasToken\":\"\"}", "{}"}) {
    // Drops whatever is left of the previous body's fault, so each round is answered by its own
    // body.
    si.ClearFaults();
    AzureStandIn::Fault f;
    // Matches on the method alone. It is added after the login, so the login's own requests do not
    // meet it and the token request does.
    f.method = "POST";
    f.status = 200;
    f.body = body;
    si.AddFault(f);
    auto p = Params<AzureConnectorInterface::ListStorageKeyParams>(c);
    p.resource_group_name = kRg;
    p.storage_account_name = "acct1";
    p.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
    p.result->name = "untouched";
    auto result = p.result;
    auto op = std::make_shared<FindSASTokenOp>(std::move(p));
    Waiter<int> w;
    op->Start([&w] { w.Set(1); }, true, nullptr);
    int done = 0;
    ASSERT_TRUE(w.Wait(&done));
    EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError) << body;
    EXPECT_EQ(op->error_detail(), "Did not find SAS token for the storage account.");
    EXPECT_EQ(result->name, "untouched");
  }
}

// Creation runs as a chain of key lookup, listing and PUT. Both clouds share the first two steps;
// the last goes to the management host on the commercial cloud and to the account's blob host on
// Azure Stack, as the table's hosts and targets show.
TEST_F(StorageOpsTest, ContainerCreationChainOnBothRoads) {
  auto& si = env_.stand_in();
  const struct {
    SubscriptionType type;
    const char* account;
    const char* create_host;
    const char* create_target;
  } cases[] = {
      {kAzureCommercial, "pubacct", "management.azure.com",
       "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg1/providers/"
       "Microsoft.Storage/storageAccounts/pubacct/blobServices/default/containers/vhds"
       "?api-version=2018-07-01"},
      {kAzureStackCommercial, "stackacct", "stackacct.blob.local.azurestack.test",
       "/vhds?restype=container"},
  };
  for (const auto& k : cases) {
    auto c = Login(k.type);
    si.AddStorageAccount(kRg, k.account);
    si.PutStoredBlob(k.account, "Vhds", "x", "", false);
    // Builds new parameters on each call, because they are moved into the facade; it is used twice
    // per case, before and after the container exists.
    auto create = [&]() {
      auto p = Params<AzureConnectorInterface::CreateStorageContainerParams>(c);
      p.storage_account_name = k.account;
      p.storage_container_name = "vhds";
      p.resource_group_name = kRg;
      Waiter<std::pair<Error, std::shared_ptr<CreateStorageContainerResponse>>> w;
      connector_->CreateStorageContainer(
          std::move(p), [&w](Error e, std::shared_ptr<CreateStorageContainerResponse> r) {
            w.Set({e, r});
          });
      std::pair<Error, std::shared_ptr<CreateStorageContainerResponse>> got;
      EXPECT_TRUE(w.Wait(&got));
      return got;
    };
    si.ClearLog();
    auto got = create();
    ASSERT_EQ(got.first.type(), ErrorProto::kNoError) << k.account << " " << got.first;
    EXPECT_EQ(got.second->name(), "vhds");
    auto log = si.Log();
    // Key, listing (a name in other letter case is another container), creation.
    ASSERT_EQ(log.size(), 3u) << k.account;
    EXPECT_NE(log[0].target.find("/listKeys?"), std::string::npos);
    EXPECT_EQ(log[1].target, "/?comp=list");
    EXPECT_EQ(log[2].method, "PUT");
    EXPECT_EQ(log[2].host, k.create_host);
    EXPECT_EQ(log[2].target, k.create_target);
    // Both spellings are present afterwards. A comparison that ignored case would have taken
    // "Vhds" for the wanted container and skipped the PUT.
    EXPECT_EQ(si.StoredContainers(k.account), (std::vector<std::string>{"Vhds", "vhds"}));
    // Found by the listing now: no creation.
    si.ClearLog();
    got = create();
    EXPECT_EQ(got.first.type(), ErrorProto::kNoError);
    // Key lookup and listing. Having the container already is a success, so the caller may repeat
    // a creation.
    EXPECT_EQ(si.Log().size(), 2u);
  }
  // The Resource Manager road's retries start again at the key lookup.
  auto c = Login(kAzureCommercial);
  si.AddStorageAccount(kRg, "retryacct");
  AzureStandIn::Fault f;
  f.method = "PUT";
  f.host = "management.azure.com";
  f.status = 503;
  // Two PUTs fail and the third passes. As each round repeats all three steps, the log ends with 3
  // x 3 = 9 requests and three key lookups. Resending the PUT alone would have given five requests
  // and one lookup.
  f.count = 2;
  si.AddFault(f);
  si.ClearLog();
  auto p = Params<AzureConnectorInterface::CreateStorageContainerParams>(c);
  p.storage_account_name = "retryacct";
  p.storage_container_name = "vhds";
  p.resource_group_name = kRg;
  Waiter<Error> w;
  connector_->CreateStorageContainer(
      std::move(p), [&w](Error e, std::shared_ptr<CreateStorageContainerResponse>) { w.Set(e); });
  Error e;
  ASSERT_TRUE(w.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  int key_lookups = 0;
  // The comparison yields a bool that adds 1 for each lookup request.
  for (const auto& entry : si.Log()) key_lookups += entry.target.find("/listKeys?") != std::string::npos;
  EXPECT_EQ(key_lookups, 3);
  EXPECT_EQ(si.Log().size(), 9u);
}

// 202 and 204 are success codes in HTTP, but neither says that a container was created, so the
// operation must not report one.
TEST_F(StorageOpsTest, ContainerCreationWantsACreatedContainer) {
  auto c = Login(kAzureCommercial);
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  for (int status : {202, 204}) {
    si.ClearFaults();
    AzureStandIn::Fault f;
    f.method = "PUT";
    // Method and host together single out the creation request; the lookup before it is a POST to
    // the same host and must pass.
    f.host = "management.azure.com";
    f.status = status;
    f.body = "{}";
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
    EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << status;
  }
}

// Adds two accounts: one holding a page blob to copy, and one as the destination. The source URL
// carries its own read permission, while the destination is written with its account key.
class CopyBlobTest : public StorageOpsTest {
 protected:
  void SetUp() override {
    context_ = Login();
    auto& si = env_.stand_in();
    si.AddStorageAccount(kRg, "srcacct");
    si.AddStorageAccount(kRg, "destacct");
    si.PutStoredBlob("srcacct", "vhds", "image.vhd", std::string(4096, 'v'), true);
    // The placeholder exists only to create the destination container "vhds".
    si.PutStoredBlob("destacct", "vhds", "placeholder", "", false);
    // The blob service reads another account's blob only with a SAS it
    // signed for that blob.
    const std::string sas = si.BlobReadSas("srcacct", "vhds", "image.vhd");
    source_url_ = "https://srcacct.blob.core.windows.net/vhds/image.vhd?" + sas;
    // Skips the five characters of "&sig=" and keeps the signature, which tests then search for in
    // the captured logs.
    sig_ = sas.substr(sas.find("&sig=") + 5);
  }

  // Copies to the fixed destination destacct/vhds/image.vhd. Without `with_key` the key field
  // stays empty and the operation has to look it up first.
  Error Copy(const std::string& src_url, bool with_key = true, bool status_only = false) {
    auto p = Params<AzureConnectorInterface::CopyBlobParams>(context_);
    p.resource_group_name = kRg;
    p.src_blob_url = src_url;
    p.dest_blob_name = "image.vhd";
    p.dest_storage_account_name = "destacct";
    p.dest_storage_container_name = "vhds";
    if (with_key) p.dest_storage_access_key = env_.stand_in().StorageKeys("destacct")[0];
    p.is_status_request = status_only;
    // The call returns once the copy has reached an end state, so the returned Error covers the
    // copy itself and not just its acceptance.
    p.wait_for_completion = true;
    return Run(&AzureConnector::CopyBlob, std::move(p));
  }

  std::string source_url_;
  std::string sig_;
  std::shared_ptr<ConnectorContext> context_;
};

// Covers three endings: success, a reported failure and a state the connector does not know.
TEST_F(CopyBlobTest, FollowsPendingCopiesToTheirEnd) {
  auto& si = env_.stand_in();
  // The first state answers the PUT and the next two answer the HEAD polls, which explains the
  // three requests expected below.
  si.ScriptCopyStates({"pending", "pending", "success"});
  si.ClearLog();
  LogCapture logs;
  ASSERT_EQ(Copy(source_url_).type(), ErrorProto::kNoError);
  const auto log = si.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[1].method, "HEAD");
  EXPECT_EQ(log[2].method, "HEAD");
  AzureStandIn::StoredBlob blob;
  ASSERT_TRUE(si.GetStoredBlob("destacct", "vhds", "image.vhd", &blob));
  EXPECT_EQ(blob.data, std::string(4096, 'v'));
  // The service must receive the complete URL with its SAS, while the log lines checked next may
  // show only the part before the query.
  EXPECT_EQ(blob.copy_source, source_url_);
  EXPECT_TRUE(logs.Logged(google::INFO, "Blob copied successfully."));
  EXPECT_EQ(logs.text().find(sig_), std::string::npos);
  // The comma right after ".vhd" is part of the check: it shows that the URL was cut there and no
  // query follows.
  EXPECT_NE(logs.text().find("source URL: https://srcacct.blob.core.windows.net/vhds/image.vhd, "),
            std::string::npos);

  // The second argument is the description that comes with the failed state; it has to reach the
  // error detail word for word.
  si.ScriptCopyStates({"pending", "failed"}, "500 InternalError Copy failed.");
  Error e = Copy(source_url_);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "CopyBlob failed. status failed description: 500 InternalError Copy failed.");

  // An unknown state ends the operation. Treating it like "pending" would poll on until the
  // deadline.
  si.ScriptCopyStates({"pending", "gone"});
  e = Copy(source_url_);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "CopyBlob ended in unknown status gone");
}

TEST_F(CopyBlobTest, MissingSourceAndKeyLookup) {
  auto& si = env_.stand_in();
  LogCapture logs;
  // The query includes a recognizable signature, so its absence from the log can be checked even
  // though the copy fails.
  Error e = Copy("https://srcacct.blob.core.windows.net/vhds/none.vhd?sv=1&sig=c2VjcmV0c2ln");
  EXPECT_EQ(e.type(), ErrorProto::kNonExistent);
  EXPECT_EQ(e.error_detail(),
            "Source blob does not exist: https://srcacct.blob.core.windows.net/vhds/none.vhd");
  EXPECT_EQ(logs.text().find("c2VjcmV0c2ln"), std::string::npos);
  // Without a key the first request is the key lookup, and the copy is
  // signed with the key found.
  si.ClearLog();
  ASSERT_EQ(Copy(source_url_, false).type(), ErrorProto::kNoError);
  const auto log = si.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].target.find("/destacct/listKeys?"), std::string::npos);
  EXPECT_EQ(log[1].host, "destacct.blob.core.windows.net");
  // rfind with position 0 matches only at the start, so the test is that the header begins with
  // "SharedKey destacct:".
  EXPECT_EQ(si.LastBlobRequestHeaders()["authorization"].rfind("SharedKey destacct:", 0), 0u);
}

// A service that never finishes a copy must not hold the operation for ever.
TEST_F(CopyBlobTest, ACopyThatStaysPendingEndsAtTheDeadline) {
  auto& si = env_.stand_in();
  const int32_t saved = FLAGS_kavix_cloud_azure_copy_blob_deadline_secs;
  // 120 s scaled: 120 ms, about four polls of 30 ms.
  FLAGS_kavix_cloud_azure_copy_blob_deadline_secs = 120;
  // The single scripted state has to last for each poll, so that the deadline is the one thing
  // that can end this copy.
  si.ScriptCopyStates({"pending"});
  const Error e = Copy(source_url_);
  FLAGS_kavix_cloud_azure_copy_blob_deadline_secs = saved;
  EXPECT_EQ(e.type(), ErrorProto::kTimeout) << e;
  // The copy and at least one poll; a loaded machine may fit no more.
  EXPECT_GE(si.Log().size(), 2u);
  // The upper bound shows that the operation waits between polls rather than sending them back to
  // back.
  EXPECT_LE(si.Log().size(), 8u);
}

class UploadVhdTest : public StorageOpsTest {
 protected:
  void SetUp() override {
    // Finds the helper program relative to the running test binary: up two directories, then into
    // "testing". /proc/self/exe makes this independent of the working directory, but requires
    // Linux.
    tool_ = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "testing/azure_vhd_utils_stand_in";
    ASSERT_TRUE(std::filesystem::exists(tool_)) << tool_ << ": build azure_vhd_utils_stand_in";
    saved_cmd_ = FLAGS_kavix_cloud_azure_vhd_utils_cmd;
    FLAGS_kavix_cloud_azure_vhd_utils_cmd = tool_;
    dir_ = env_.stand_in().options().dir;
    argv_file_ = dir_ + "/argv.txt";
    setenv("VHD_UPLOAD_STANDIN_ARGV_FILE", argv_file_.c_str(), 1);
    setenv("VHD_UPLOAD_STANDIN_PID_FILE", (dir_ + "/pid.txt").c_str(), 1);
    setenv("FLAGS_curl_http_default_ssl_ca_cert_file", env_.stand_in().ca_file().c_str(), 1);
    setenv("FLAGS_curl_http_default_connect_to", env_.stand_in().ConnectToList().c_str(), 1);
    context_ = Login();
    env_.stand_in().AddStorageAccount(kRg, "vhdacct");
    env_.stand_in().PutStoredBlob("vhdacct", "vhds", "placeholder", "", false);
    // 6 MiB and a bit: two pieces of 4 MiB at most.
    image_ = dir_ + "/my image $(touch x); `id` 'q'.vhd";
    // The extra 100 bytes leave the size off the 512-byte page grid, so the tool has to pad the
    // last page.
    std::string data(6 * 1024 * 1024 + 100, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::ofstream(image_, std::ios::binary) << data;
    image_data_ = data;
  }
  // Environment variables outlive a test, so those set in SetUp and in Upload are removed here;
  // otherwise a later test's children would inherit them.
  void TearDown() override {
    FLAGS_kavix_cloud_azure_vhd_utils_cmd = saved_cmd_;
    for (const char* name : {"VHD_UPLOAD_STANDIN_ARGV_FILE", "VHD_UPLOAD_STANDIN_PID_FILE",
                             "VHD_UPLOAD_STANDIN_SCRIPT", "FLAGS_curl_http_default_ssl_ca_cert_file",
                             "FLAGS_curl_http_default_connect_to"}) {
      unsetenv(name);
    }
  }

  // Runs one upload to its end and returns the operation, so that a test can read its error,
  // detail and number of attempts. `script` lists what the tool does on successive runs: "1,2,0"
  // means exit status 1, then 2, then success.
  std::shared_ptr<UploadVHDFileOp> Upload(const std::string& script,
                                          std::shared_ptr<ConnectorContext> context = nullptr) {
    setenv("VHD_UPLOAD_STANDIN_SCRIPT", script.c_str(), 1);
    // The tool's record covers several runs, so an old one has to go for Runs() to describe this
    // upload alone.
    std::remove(argv_file_.c_str());
    // Lets a test supply a context with other settings, such as a proxy; the usual one is the
    // default.
    if (!context) context = context_;
    UploadVHDFileOp::Params p;
    p.op_context = env_.NewOpContext(context_->runner());
    p.connector_context = context;
    p.progress_reporter = [this](std::string text) {
      std::lock_guard<std::mutex> l(progress_mu_);
      progress_.push_back(std::move(text));
    };
    p.resource_group_name = kRg;
    p.storage_account_name = "vhdacct";
    p.storage_access_key = env_.stand_in().StorageKeys("vhdacct")[0];
    p.storage_container_name = "vhds";
    p.local_vhd_path = image_;
    // Like the image path, this name holds a space and shell characters, and it has a directory
    // part that must stay inside one blob name.
    p.blob_name = "dir/a b;c|d.vhd";
    auto op = std::make_shared<UploadVHDFileOp>(std::move(p));
    Waiter<int> w;
    op->Start([&w] { w.Set(1); }, true, nullptr);
    int done = 0;
    EXPECT_TRUE(w.Wait(&done, 60));
    return op;
  }

  // The words of each run.
  std::vector<std::vector<std::string>> Runs() {
    // Starts with one open, empty run; each "--end--" line closes it and opens the next. "a",
    // "--end--", "b", "--end--" thus gives {a}, {b}, {}, and the pop_back below removes that last
    // one. Words without a closing line are dropped with it, and a missing file gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    std::ifstream in(argv_file_);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "--end--") {
        runs.emplace_back();
      } else {
        runs.back().push_back(line);
      }
    }
    runs.pop_back();
    return runs;
  }

  std::string tool_;
  std::string saved_cmd_;
  std::string dir_;
  std::string argv_file_;
  std::string image_;
  std::string image_data_;
  std::shared_ptr<ConnectorContext> context_;
};

// The tool gets the real key among its words, while the log and the tracer may show only a masked
// form.
TEST_F(UploadVhdTest, UploadsWithTheToolsWordsAndMasksTheKey) {
  LogCapture logs;
  auto op = Upload("0");
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(op->error_detail(), "");
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::string key = env_.stand_in().StorageKeys("vhdacct")[0];
  // The order and number of words are fixed here: sixteen without a proxy. The image path and the
  // blob name are single words despite their spaces.
  EXPECT_EQ(runs[0], (std::vector<std::string>{
                         tool_, "upload", "--localvhdpath", image_, "--stgaccountname", "vhdacct",
                         "--stgaccountkey", key, "--containername", "vhds", "--blobname",
                         "dir/a b;c|d.vhd", "--parallelism", "2", "--baseurl",
                         "core.windows.net"}));
  AzureStandIn::StoredBlob blob;
  ASSERT_TRUE(env_.stand_in().GetStoredBlob("vhdacct", "vhds", "dir/a b;c|d.vhd", &blob));
  std::string padded = image_data_;
  // Rounds up to whole 512-byte pages: 6291556 bytes become 6291968, and the added 412 bytes are
  // zero.
  padded.resize((padded.size() + 511) / 512 * 512, '\0');
  EXPECT_TRUE(blob.data == padded);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/x"));
  EXPECT_EQ(logs.text().find(key), std::string::npos);
  // Checks the words after the mask too, which shows that just the key was replaced and the rest
  // of the command is still readable.
  EXPECT_NE(logs.text().find("--stgaccountkey <masked> --containername vhds"), std::string::npos);
  EXPECT_NE(logs.text().find("VHD file uploader stdout: Uploaded"), std::string::npos);
  // The first run succeeded, so no retry may be logged.
  EXPECT_EQ(logs.text().find("Retry Attempt"), std::string::npos);
  // The tracer is optional; where there is one, it is held to the same rule as the log.
  if (op->mem_tracer()) EXPECT_EQ(op->mem_tracer()->ToString(false).find(key), std::string::npos);

  // With a proxy: twenty words.
  auto proxied = std::make_shared<AzureConnectorContext>(
      "https://management.azure.com/", -1, 0, context_->runner(), env_.Credentials(), "10.0.0.9",
      3128, "", "");
  // Status 3 ends the operation after one run. The words are what matters here, so the upload need
  // not succeed.
  op = Upload("3", proxied);
  ASSERT_EQ(Runs().size(), 1u);
  const auto words = Runs()[0];
  // The sixteen words from before plus two proxy options with their values.
  ASSERT_EQ(words.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(words.end() - 4, words.end()),
            (std::vector<std::string>{"--http_proxy_ip", "10.0.0.9", "--http_proxy_port", "3128"}));
}

// Shows which endings of the tool are worth another run. Status 1 is retried until eight runs are
// used up, status 3 is final even after part of the data went out, and death by a signal is final
// too. The row "1,2,0" recovers on its third run and must leave no detail behind from the two
// failures.
TEST_F(UploadVhdTest, ExitStatusesAndRetries) {
  const struct {
    const char* script;
    ErrorProto::Type type;
    const char* detail;
    size_t runs;
  } cases[] = {
      {"1", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 1", 8},
      {"3", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 3", 1},
      {"partial:3", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 3", 1},
      {"kill", ErrorProto::kCloudClusterCreateError, "killed by signal 9 ", 1},
      {"1,2,0", ErrorProto::kNoError, "", 3},
  };
  for (const auto& k : cases) {
    LogCapture logs;
    {
      // progress_ gathers over the whole test, so it is emptied for the exact count below;
      // reporters may run on another thread, hence the lock.
      std::lock_guard<std::mutex> l(progress_mu_);
      progress_.clear();
    }
    auto op = Upload(k.script);
    EXPECT_EQ(op->error(), k.type) << k.script;
    EXPECT_EQ(op->error_detail(), k.detail) << k.script;
    EXPECT_EQ(Runs().size(), k.runs) << k.script;
    int retry_lines = 0;
    for (size_t n = 1; n < k.runs; ++n) {
      // The space after the number keeps attempt 1 from matching a longer number such as 10. A
      // case with n runs must log n - 1 retries.
      retry_lines += logs.text().find("Retry Attempt: " + std::to_string(n) + " ") != std::string::npos;
    }
    EXPECT_EQ(retry_lines, static_cast<int>(k.runs) - 1) << k.script;
    const auto progress = Progress();
    if (k.type != ErrorProto::kNoError) {
      // One message for the final failure only; the runs in between do not reach the user.
      ASSERT_EQ(progress.size(), 1u) << k.script;
      EXPECT_EQ(progress[0], std::string("VHD file uploader failed with error code: 22, details: ") + k.detail);
    }
  }
  AzureStandIn::StoredBlob blob;
  // The partial upload left a page blob with its first piece written.
  ASSERT_TRUE(env_.stand_in().GetStoredBlob("vhdacct", "vhds", "dir/a b;c|d.vhd", &blob));

  // A path that names no program.
  FLAGS_kavix_cloud_azure_vhd_utils_cmd = dir_ + "/no such tool";
  auto op = Upload("0");
  EXPECT_EQ(op->error(), ErrorProto::kCloudClusterCreateError);
  // 127 is the status commonly used for a command that cannot be found. Another try cannot help,
  // so there is just one attempt.
  EXPECT_EQ(op->error_detail(), "Subprocess failed, exit code: 127");
  EXPECT_EQ(op->attempts(), 1);
}

// The first run never ends by itself. The operation has to kill it at the time-out, count that as
// a retryable failure and start the tool again.
TEST_F(UploadVhdTest, AHungToolIsKilledWithItsProcessGroup) {
  const int32_t saved = FLAGS_kavix_cloud_azure_vhd_upload_timeout_secs;
  // 1000 s scaled: 1 s, so that the second run, which exits at once, is
  // never killed on a loaded machine.
  FLAGS_kavix_cloud_azure_vhd_upload_timeout_secs = 1000;
  LogCapture logs;
  // "hang" uses up the first run; status 3 makes the second one end at once with a final error,
  // which gives exactly two attempts.
  auto op = Upload("hang,3");
  FLAGS_kavix_cloud_azure_vhd_upload_timeout_secs = saved;
  // Killed at the time-out, then run again (and ended by the status 3).
  EXPECT_EQ(op->error(), ErrorProto::kCloudClusterCreateError) << op->error_detail();
  EXPECT_EQ(op->attempts(), 2);
  // The message gives the flag's nominal 1000 seconds, although the scaled wait here was one
  // second.
  EXPECT_NE(logs.text().find("Retry Attempt: 1 after VHD file uploader did not finish within 1000 seconds"),
            std::string::npos);
  // The tool wrote its process id to this file. A negative pid addresses the whole process group,
  // and signal 0 delivers nothing but tells whether the group still has members.
  int pid = 0;
  std::ifstream(dir_ + "/pid.txt") >> pid;
  // Checked first because kill(0, 0) would address the test's own process group.
  ASSERT_GT(pid, 0);
  // The group (the tool and the child it started) is gone.
  for (int i = 0; i < 2000 && kill(-pid, 0) == 0; ++i) usleep(1000);
  EXPECT_NE(kill(-pid, 0), 0);
}

// A whole storage road with verbose logs: no key, SAS signature or token
// that it used shows in them.
TEST_F(UploadVhdTest, NoSecretReachesTheLog) {
  auto& si = env_.stand_in();
  const int32_t saved_v = FLAGS_v;
  // Level 2 turns on the VLOG output as well, where request details would most likely appear. It
  // is set before the capture starts and restored after the last step.
  SetVerboseLogLevelForTesting(2);
  LogCapture logs;
  auto ap = Params<AzureConnectorInterface::CreateStorageAccountParams>(context_);
  ap.storage_account_name = "roadacct";
  ap.location = "westus";
  ap.sku_name = "Premium_LRS";
  ap.resource_group_name = kRg;
  ap.kind = "Storage";
  Waiter<Error> aw;
  connector_->CreateStorageAccount(ap, [&aw](Error e, std::shared_ptr<CreateStorageAccountResponse>) { aw.Set(e); });
  Error e;
  ASSERT_TRUE(aw.Wait(&e));
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  AzureConnectorInterface::ListEntityResult key;
  ASSERT_EQ(FindKey(context_, "roadacct", &key).type(), ErrorProto::kNoError);
  auto cp = Params<AzureConnectorInterface::CreateStorageContainerParams>(context_);
  cp.storage_account_name = "roadacct";
  cp.storage_container_name = "vhds";
  cp.resource_group_name = kRg;
  Waiter<Error> cw;
  connector_->CreateStorageContainer(cp, [&cw](Error e, std::shared_ptr<CreateStorageContainerResponse>) { cw.Set(e); });
  ASSERT_TRUE(cw.Wait(&e));
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  ASSERT_EQ(Upload("0")->error(), ErrorProto::kNoError);
  auto tp = Params<AzureConnectorInterface::ListStorageKeyParams>(context_);
  tp.resource_group_name = kRg;
  tp.storage_account_name = "vhdacct";
  tp.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
  auto token = tp.result;
  auto sas_op = std::make_shared<FindSASTokenOp>(std::move(tp));
  Waiter<int> sw;
  sas_op->Start([&sw] { sw.Set(1); }, true, nullptr);
  int done = 0;
  ASSERT_TRUE(sw.Wait(&done));
  ASSERT_EQ(sas_op->error(), ErrorProto::kNoError);
  auto copy = Params<AzureConnectorInterface::CopyBlobParams>(context_);
  copy.resource_group_name = kRg;
  // The blob that Upload stored, with its name percent-encoded: %20 is the space, %3B the
  // semicolon and %7C the bar. The token found above forms the query.
  copy.src_blob_url = "https://vhdacct.blob.core.windows.net/vhds/dir/a%20b%3Bc%7Cd.vhd?" + token->name;
  copy.dest_blob_name = "image.vhd";
  copy.dest_storage_account_name = "roadacct";
  copy.dest_storage_container_name = "vhds";
  copy.wait_for_completion = true;
  // One poll is forced, so the log lines of the polling path are part of the capture too.
  si.ScriptCopyStates({"pending", "success"});
  ASSERT_EQ(Run(&AzureConnector::CopyBlob, copy).type(), ErrorProto::kNoError);
  SetVerboseLogLevelForTesting(saved_v);
  const std::string text = logs.text();
  // Proves that the capture holds the road's output; with an empty text the searches below would
  // pass without testing anything.
  ASSERT_NE(text.find("Blob copied successfully."), std::string::npos);
  std::vector<std::string> secrets = si.IssuedStorageSecrets();
  for (const auto& t : si.IssuedTokens()) secrets.push_back(t);
  // Guards the loop in the same way: an empty list of secrets would check nothing.
  EXPECT_GE(secrets.size(), 7u);
  for (const auto& secret : secrets) {
    // The failure message prints only the first six characters, so the test does not itself reveal
    // the secret.
    EXPECT_EQ(text.find(secret), std::string::npos) << "leaked: " << secret.substr(0, 6) << "...";
  }
}

using UploadVhdMemoryTest = UploadVhdTest;

// Output is logged piece by piece and never gathered: a talkative tool does
// not grow the process. VHD_UPLOAD_SPAM_BYTES sets the amount (100 MB).
TEST_F(UploadVhdMemoryTest, ProgressOutputDoesNotGrowMemory) {
  const char* env = getenv("VHD_UPLOAD_SPAM_BYTES");
  // 100 << 20 is 104857600 bytes; the environment variable allows a larger run without a rebuild.
  const int64_t bytes = env ? atoll(env) : int64_t{100} << 20;
  const int32_t saved_level = FLAGS_minloglevel;
  // The pieces still pass through the log calls, but are not written out.
  FLAGS_minloglevel = google::WARNING;
  rusage before;
  // ru_maxrss is the highest resident size the process has ever had, so the difference shows
  // growth during the upload even if the memory was given back before the second reading.
  getrusage(RUSAGE_SELF, &before);
  auto op = Upload("spam:" + std::to_string(bytes));
  rusage after;
  getrusage(RUSAGE_SELF, &after);
  FLAGS_minloglevel = saved_level;
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  // Peak resident size, kilobytes.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024);
}

// Lists accounts on both clouds, then blobs in one container, with two entries per page
// throughout.
TEST_F(StorageOpsTest, AccountAndBlobListings) {
  auto& si = env_.stand_in();
  // The kinds decide what is listed: "StorageV2" and "BlobStorage" are, "FileStorage" and an empty
  // kind are not. "storagev2" is left out as well, so the comparison respects letter case.
  si.AddStorageAccount(kRg, "acct1", {}, "StorageV2");
  si.AddStorageAccount(kRg, "acct2", {}, "FileStorage");
  si.AddStorageAccount(kRg, "acct3", {}, "storagev2");
  si.AddStorageAccount(kRg, "acct4", {}, "");
  si.AddStorageAccount("rg2", "acct5", {}, "BlobStorage");
  si.SetStorageListPageSize(2);
  for (SubscriptionType type : {kAzureCommercial, kAzureStackCommercial}) {
    auto c = Login(type);
    auto p = Params<AzureConnectorInterface::ListStorageAccountsParams>(c);
    p.result = std::make_shared<Results>();
    auto result = p.result;
    si.ClearLog();
    ASSERT_EQ(Run(&AzureConnector::ListStorageAccounts, p).type(), ErrorProto::kNoError);
    std::vector<std::string> names;
    for (const auto& r : *result) names.push_back(r.name);
    // Only the kinds that hold blobs, across three pages.
    EXPECT_EQ(names, (std::vector<std::string>{"acct1", "acct5"}));
    // Five accounts at two per page. The filter works on the received pages, so accounts it drops
    // still count for paging.
    EXPECT_EQ(si.Log().size(), 3u);
    // Each cloud is asked with its own API version; sending the newer one to Azure Stack would
    // fail this check.
    EXPECT_NE(si.Log()[0].target.find(type == kAzureCommercial ? "api-version=2018-07-01"
                                                               : "api-version=2017-10-01"),
              std::string::npos);
    EXPECT_EQ((*result)[1].id,
              "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg2/providers/"
              "Microsoft.Storage/storageAccounts/acct5");
    // With a resource group the same call is narrowed to it, so acct1 disappears from the result.
    p.resource_group_name = "rg2";
    p.result = std::make_shared<Results>();
    result = p.result;
    ASSERT_EQ(Run(&AzureConnector::ListStorageAccounts, p).type(), ErrorProto::kNoError);
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].name, "acct5");
  }
  auto c = Login();
  AzureStandIn::Fault f;
  f.method = "GET";
  // The account listing reports a refusal, unlike the container listing, where the facade skips
  // it. The fault is used up by this call, since the blob listing below succeeds.
  f.status = 403;
  si.AddFault(f);
  auto p = Params<AzureConnectorInterface::ListStorageAccountsParams>(c);
  p.result = std::make_shared<Results>();
  EXPECT_EQ(Run(&AzureConnector::ListStorageAccounts, p).type(), ErrorProto::kPermissionDenied);

  // Blobs: their URLs, across pages; a missing container is an error.
  si.PutStoredBlob("acct1", "vhds", "a/b.vhd", "x", false);
  si.PutStoredBlob("acct1", "vhds", "c.vhd", "x", false);
  si.PutStoredBlob("acct1", "vhds", "d.vhd", "x", false);
  auto bp = Params<AzureConnectorInterface::ListStorageBlobsParams>(c);
  bp.storage_account_name = "acct1";
  bp.storage_access_key = si.StorageKeys("acct1")[0];
  bp.storage_container_name = "vhds";
  bp.result = std::make_shared<Results>();
  auto blobs = bp.result;
  ASSERT_EQ(Run(&AzureConnector::ListStorageBlobs, bp).type(), ErrorProto::kNoError);
  // Three blobs need two pages, so this also covers following a blob listing's marker.
  ASSERT_EQ(blobs->size(), 3u);
  // The slash inside the blob name stays a slash in the URL, so the name looks like a path below
  // the container.
  EXPECT_EQ((*blobs)[0].name, "https://acct1.blob.core.windows.net/vhds/a/b.vhd");
  EXPECT_EQ((*blobs)[0].id, "acct1/c/vhds/b/a/b.vhd");
  bp.storage_container_name = "none";
  bp.result = std::make_shared<Results>();
  EXPECT_EQ(Run(&AzureConnector::ListStorageBlobs, bp).type(), ErrorProto::kNonExistent);
}

// Gets two service SAS tokens, uses them for a page copy between blobs, then checks how a missing
// snapshot and an unexpected status are reported.
TEST_F(StorageOpsTest, ServiceSasAndPageWritesThroughTheStandIn) {
  auto c = Login();
  auto& si = env_.stand_in();
  si.AddStorageAccount(kRg, "acct1");
  auto sp = Params<AzureConnectorInterface::ListServiceSASParams>(c);
  sp.resource_group_name = kRg;
  sp.storage_account_name = "acct1";
  sp.canonicalized_resource_path = "/blob/acct1/vhds/src.vhd";
  sp.signed_expiry = "2030-01-01T00:00:00Z";
  sp.signed_permission = "r";
  sp.signed_protocol = "https";
  sp.signed_resource = "b";
  using SasReply = std::pair<Error, std::shared_ptr<AzureConnectorInterface::ListServiceSASResult>>;
  // Captures `sp` by reference and passes it afresh on each call, so changing its fields is enough
  // to ask for a different token.
  const auto list_sas = [&] {
    Waiter<SasReply> w;
    connector_->ListServiceSAS(sp, [&w](Error e, std::shared_ptr<AzureConnectorInterface::ListServiceSASResult> r) {
      w.Set({e, r});
    });
    SasReply reply;
    EXPECT_TRUE(w.Wait(&reply));
    return reply;
  };
  const SasReply sas = list_sas();
  ASSERT_EQ(sas.first.type(), ErrorProto::kNoError) << sas.first;
  EXPECT_NE(sas.second->service_sas_token.find("&sig="), std::string::npos);
  // All six keys, empty ones too, in their order.
  EXPECT_EQ(si.LastStorageBody("listservicesas"),
            "{\"canonicalizedResource\":\"/blob/acct1/vhds/src.vhd\",\"signedExpiry\":"
            "\"2030-01-01T00:00:00Z\",\"signedIp\":\"\",\"signedPermission\":\"r\","
            "\"signedProtocol\":\"https\",\"signedResource\":\"b\"}");

  // Put Page From URL into a SAS destination: no Shared Key, and the log
  // shows the URL without its query. The destination has a SAS of its own.
  sp.canonicalized_resource_path = "/blob/acct1/vhds/dest.vhd";
  // The source token allows only reading; writing the destination needs one with its own
  // permission and path.
  sp.signed_permission = "w";
  const SasReply dest_sas = list_sas();
  ASSERT_EQ(dest_sas.first.type(), ErrorProto::kNoError) << dest_sas.first;
  si.PutStoredBlob("acct1", "vhds", "src.vhd", std::string(1024, 's'), true);
  // Filled with zeros, so the page of "s" that arrives from the source is easy to recognize.
  si.PutStoredBlob("acct1", "vhds", "dest.vhd", std::string(2048, '\0'), true);
  LogCapture logs;
  auto wp = Params<AzureConnectorInterface::WritePageRangeParams>(c);
  wp.dest_blob_url = "https://acct1.blob.core.windows.net/vhds/dest.vhd?" +
                     dest_sas.second->service_sas_token;
  // The destination URL already authorizes the write, so the request must carry no Authorization
  // header; no account key is passed either.
  wp.is_sas_dest = true;
  wp.write_from_url = true;
  wp.src_blob_url = "https://acct1.blob.core.windows.net/vhds/src.vhd?" + sas.second->service_sas_token;
  wp.src_offset = 512;
  wp.dest_offset = 1024;
  wp.length = 512;
  ASSERT_EQ(Run(&AzureConnector::WritePageRange, wp).type(), ErrorProto::kNoError);
  const auto headers = si.LastBlobRequestHeaders();
  EXPECT_EQ(headers.count("authorization"), 0u);
  // HTTP ranges include their last byte: 512 + 512 - 1 = 1023 for the source, and 1024 + 512 - 1 =
  // 1535 for the destination.
  EXPECT_EQ(headers.at("x-ms-source-range"), "bytes=512-1023");
  EXPECT_EQ(headers.at("x-ms-range"), "bytes=1024-1535");
  AzureStandIn::StoredBlob dest;
  ASSERT_TRUE(si.GetStoredBlob("acct1", "vhds", "dest.vhd", &dest));
  EXPECT_EQ(dest.data.substr(1024, 512), std::string(512, 's'));
  // Skips the four characters of "sig=" so that the search is for the signature itself.
  const std::string sig = sas.second->service_sas_token.substr(sas.second->service_sas_token.find("sig=") + 4);
  EXPECT_EQ(logs.text().find(sig), std::string::npos);
  const std::string& dest_token = dest_sas.second->service_sas_token;
  EXPECT_EQ(logs.text().find(dest_token.substr(dest_token.find("sig=") + 4)), std::string::npos);
  // The line break right after ".vhd" shows that the URL ends there and the token was cut off.
  EXPECT_NE(logs.text().find("Initiating put page range with URL: https://acct1.blob.core.windows.net/vhds/dest.vhd\n"),
            std::string::npos);

  // An earlier snapshot that is gone.
  AzureStandIn::Fault f;
  f.host = "acct1.blob.core.windows.net";
  f.status = 404;
  f.body = "<?xml version=\"1.0\"?><Error><Code>PreviousSnapshotNotFound</Code></Error>";
  // Stays in force, so a retry would fail as well and show up as a second request in the log.
  f.count = -1;
  si.AddFault(f);
  si.ClearLog();
  auto gp = Params<AzureConnectorInterface::GetPageRangesParams>(c);
  gp.storage_account_name = "acct1";
  gp.storage_container_name = "vhds";
  gp.storage_access_key = si.StorageKeys("acct1")[0];
  gp.blob_name = "dest.vhd";
  gp.prev_snapshot = "2026-01-01T00:00:00.0000000Z";
  Waiter<Error> pw;
  connector_->GetPageRanges(gp, [&pw](Error e, std::shared_ptr<AzureConnectorInterface::GetPageRangesResult>) {
    pw.Set(e);
  });
  Error e;
  ASSERT_TRUE(pw.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNonExistent) << e;
  // A refusal is final: one request, no operation-level retries.
  EXPECT_EQ(si.Log().size(), 1u);

  // A snapshot answered with 200 instead of 201.
  si.ClearFaults();
  f.status = 200;
  f.body = "";
  // The fault is reused with an empty body and a limit of one, so it answers the snapshot request
  // and is then gone.
  f.count = 1;
  si.AddFault(f);
  auto snap = Params<AzureConnectorInterface::SnapshotBlobParams>(c);
  snap.storage_account_name = "acct1";
  snap.storage_container_name = "vhds";
  snap.storage_access_key = si.StorageKeys("acct1")[0];
  snap.blob_name = "dest.vhd";
  Waiter<Error> snw;
  connector_->SnapshotBlob(snap, [&snw](Error e, std::shared_ptr<AzureConnectorInterface::SnapshotBlobResult>) {
    snw.Set(e);
  });
  ASSERT_TRUE(snw.Wait(&e));
  // 200 is a success in general, but a created snapshot is announced with 201, so anything else is
  // an error that names the status.
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "Snapshot creation failed with http status code: 200");
}

// Separates two kinds of refusal: text that is not XML, and XML whose ranges make no sense. The
// bad ranges are, in order, one without an end, one with two starts, one that is not a number, and
// one that ends before it starts. An empty list is valid and gives no ranges.
TEST(PageListParseTest, Table) {
  const struct {
    const char* body;
    GetPageRangesOp::Parse parse;
    size_t pages;
    size_t clears;
  } cases[] = {
      {"<PageList><PageRange><Start>0</Start><End>511</End></PageRange><ClearRange><Start>512"
       "</Start><End>1023</End></ClearRange></PageList>",
       GetPageRangesOp::Parse::kRead, 1, 1},
      {"<PageList/>", GetPageRangesOp::Parse::kRead, 0, 0},
      {"<PageList><PageRange><Start>0</Start></PageRange></PageList>",
       GetPageRangesOp::Parse::kBadRanges, 0, 0},
      {"<PageList><PageRange><Start>0</Start><Start>1</Start><End>2</End></PageRange></PageList>",
       GetPageRangesOp::Parse::kBadRanges, 0, 0},
      {"<PageList><PageRange><Start>x</Start><End>2</End></PageRange></PageList>",
       GetPageRangesOp::Parse::kBadRanges, 0, 0},
      {"<PageList><PageRange><Start>9</Start><End>2</End></PageRange></PageList>",
       GetPageRangesOp::Parse::kBadRanges, 0, 0},
      {"not xml", GetPageRangesOp::Parse::kNotXml, 0, 0},
  };
  for (const auto& k : cases) {
    AzureConnectorInterface::GetPageRangesResult r;
    EXPECT_EQ(GetPageRangesOp::ParsePageList(k.body, &r), k.parse) << k.body;
    // The counts mean something only after a successful read, so the other rows check just the
    // verdict.
    if (k.parse == GetPageRangesOp::Parse::kRead) {
      EXPECT_EQ(r.page_ranges.size(), k.pages) << k.body;
      EXPECT_EQ(r.clear_ranges.size(), k.clears) << k.body;
    }
  }
}

// The streaming reader against the tree walk on the same bodies, whole and
// cut into buffer pieces at random points.
TEST(PageListParseTest, StreamingReaderMatchesTreeWalk) {
  // Chosen for the places where two parsers could differ: namespace prefixes, comments, text split
  // by entities or CDATA, nested elements, signs and leading zeros, and truncated documents.
  // 9223372036854775807 is the largest signed 64-bit value, and the body after it goes one beyond.
  std::vector<std::string> bodies = {
      "<PageList><PageRange><Start>0</Start><End>511</End></PageRange></PageList>",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PageList>\n  <PageRange><Start>0</Start>"
      "<End>511</End></PageRange>\n  <ClearRange><Start>512</Start><End>1023</End></ClearRange>"
      "\n</PageList>\n",
      "<x:PageList xmlns:x=\"urn:a\"><x:PageRange><x:Start>1</x:Start><x:End>2</x:End>"
      "</x:PageRange></x:PageList>",
      "<PageList><PageRange a=\"1\"><!-- c --><Start>&#49;2</Start><End><![CDATA[3]]>4</End>"
      "<Other>9</Other></PageRange><NextMarker>m</NextMarker></PageList>",
      "<PageList><PageRange><Start>1<b>2</b></Start><End>99</End></PageRange></PageList>",
      "<PageList><PageRange><Start>0001</Start><End>-0</End></PageRange></PageList>",
      "<PageList><PageRange><Start>-0</Start><End>0</End></PageRange></PageList>",
      "<PageList><PageRange><Start> 1</Start><End>2</End></PageRange></PageList>",
      "<PageList><PageRange><Start>+1</Start><End>2</End></PageRange></PageList>",
      "<PageList><PageRange><Start></Start><End>2</End></PageRange></PageList>",
      "<PageList><PageRange><Start>-</Start><End>2</End></PageRange></PageList>",
      "<PageList><PageRange><Start>0</Start><End>9223372036854775807</End></PageRange></PageList>",
      "<PageList><PageRange><Start>0</Start><End>9223372036854775808</End></PageRange></PageList>",
      "<PageList><PageRange><Start>-9223372036854775808</Start><End>0</End></PageRange></PageList>",
      "<PageList><PageRange><Start>1</Start><End>2</End><End>3</End></PageRange></PageList>",
      "<PageList><Wrap><PageRange><Start>x</Start></PageRange></Wrap></PageList>",
      "<PageList><PageRange><Start>1</Start><X><End>2</End></X></PageRange></PageList>",
      "<Other><PageRange><Start>1</Start><End>2</End></PageRange></Other>",
      "<PageList><PageRange><Start>1</Start><End>2</End></PageRange></PageList><Junk/>",
      "<PageList><PageRange><Start>x</Start><End>2</End></PageRange>",
      "<PageList><PageRange><Start>&amp;</Start><End>2</End></PageRange></PageList>",
      "<PageList><PageRange><Start>&bogus;</Start><End>2</End></PageRange></PageList>",
      "<!DOCTYPE PageList [<!ENTITY n \"5\">]><PageList><PageRange><Start>&n;</Start><End>6</End>"
      "</PageRange></PageList>",
      "",
      "   ",
      "not xml",
      "\xef\xbb\xbf<PageList><ClearRange><Start>7</Start><End>7</End></ClearRange></PageList>",
  };
  // A fixed seed makes the random bodies and cuts the same on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  // Loose fragments, many of them unbalanced on their own, that turn up between well-formed ranges
  // and produce broken nesting or stray text.
  const char* pieces[] = {"<PageRange>", "</PageRange>", "<ClearRange>", "</ClearRange>",
                          "<Start>",     "</Start>",     "<End>",        "</End>",
                          "12",          "-3",           "x",            " ",
                          "0",           "<b/>",         "&#50;",        "<![CDATA[4]]>"};
  for (int n = 0; n < 300; ++n) {
    std::string body = "<PageList>";
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      if (rng() % 3 != 0) {
        // Mostly well-formed ranges, so that reads succeed often enough.
        const char* kind = rng() % 2 ? "PageRange" : "ClearRange";
        const int64_t a = static_cast<int64_t>(rng() % 5000);
        // The end is the start plus -1, 0 or 1. For a = 10 that is 9, 10 or 11, so about one range
        // in three ends before it starts and has to be refused.
        body += std::string("<") + kind + "><Start>" + std::to_string(a) + "</Start><End>" +
                std::to_string(a + static_cast<int64_t>(rng() % 3) - 1) + "</End></" + kind + ">";
      } else {
        body += pieces[rng() % std::size(pieces)];
      }
    }
    bodies.push_back(body + "</PageList>");
  }
  int reads = 0;
  for (const std::string& body : bodies) {
    AzureConnectorInterface::GetPageRangesResult want;
    const auto want_parse = testing::ModelParsePageList(body, &want);
    AzureConnectorInterface::GetPageRangesResult whole;
    EXPECT_EQ(GetPageRangesOp::ParsePageList(body, &whole), want_parse) << body;
    ZeroCopyBuffer split;
    for (size_t at = 0; at < body.size();) {
      // Pieces of one to nine bytes, so cuts fall inside tags, numbers and entities; the reader
      // must carry its state from one buffer to the next.
      const size_t len = std::min(body.size() - at, static_cast<size_t>(1 + rng() % 9));
      split.Append(body.substr(at, len));
      at += len;
    }
    AzureConnectorInterface::GetPageRangesResult pieces_read;
    EXPECT_EQ(GetPageRangesOp::ParsePageList(split, &pieces_read), want_parse) << body;
    if (want_parse != GetPageRangesOp::Parse::kRead) continue;
    ++reads;
    // Both readings are compared with the model, the whole body and the split one, so a difference
    // caused by the cuts alone is noticed too.
    for (const auto* got : {&whole, &pieces_read}) {
      EXPECT_EQ(got->page_ranges, want.page_ranges) << body;
      EXPECT_EQ(got->clear_ranges, want.clear_ranges) << body;
    }
  }
  // If nearly all the bodies were refused, the ranges themselves would hardly be compared; this
  // keeps the generator useful.
  EXPECT_GT(reads, 50);
  // A NUL byte is no XML character; the tree parser took one for the end of
  // its input.
  AzureConnectorInterface::GetPageRangesResult r;
  // The explicit length of 13 keeps the two NUL bytes after the 11 characters; a plain C string
  // would end before them.
  EXPECT_EQ(GetPageRangesOp::ParsePageList(std::string("<PageList/>\0\0", 13), &r),
            GetPageRangesOp::Parse::kNotXml);
}

// The blob operations against the blob emulator, whose Shared Key check
// every request must pass.
class AzuriteBlobTest : public StorageOpsTest {
 protected:
  static constexpr char kAccount[] = "azacct";
  static constexpr char kKey[] = "YXp1cml0ZSBzdG9yYWdlIHRlc3Qga2V5IG9mIGF6YWNjdCEh";

  void SetUp() override {
    std::string why;
    // A stated reason means the emulator could not be installed and the test is skipped; without
    // one it was simply never installed, which counts as a failure.
    if (testing::Azurite::Find(&why).empty()) {
      if (!why.empty()) GTEST_SKIP() << "scripts/install-deps could not install the blob emulator: " << why;
      FAIL() << "The blob emulator is missing: run scripts/install-deps";
    }
    ASSERT_TRUE(azurite_.Start(&env_.stand_in(), kAccount, kKey,
                               {"azacct.blob.core.windows.net", "azacct.blob.local.azurestack.test"}));
    saved_connect_to_ = FLAGS_curl_http_default_connect_to;
    std::string list;
    for (const auto& e : azurite_.connect_to()) list += e + ",";
    FLAGS_curl_http_default_connect_to = list + saved_connect_to_;
    // The emulator's key comes first because the lookup takes the first of two; the other one
    // would not sign correctly for it.
    env_.stand_in().AddStorageAccount(kRg, kAccount, {kKey, "c2Vjb25kIGtleQ=="});
    context_ = Login();
    stack_context_ = Login(kAzureStackCommercial);
  }
  void TearDown() override { FLAGS_curl_http_default_connect_to = saved_connect_to_; }

  // Fills in the blob coordinates and the key on top of Params; the blob's own name is left out
  // because its field differs between the parameter types.
  template <typename P>
  P Blob(const std::shared_ptr<ConnectorContext>& c) {
    P p = Params<P>(c);
    p.resource_group_name = kRg;
    p.storage_account_name = kAccount;
    p.storage_container_name = "vhds";
    p.storage_access_key = kKey;
    return p;
  }

  // Like Run, for calls that also return an object. T has to be given by the caller, while the
  // other two types are deduced from the arguments.
  template <typename T, typename P, typename M>
  std::pair<Error, std::shared_ptr<T>> RunWithResult(M method, P params) {
    Waiter<std::pair<Error, std::shared_ptr<T>>> w;
    (connector_.get()->*method)(std::move(params),
                                [&w](Error e, std::shared_ptr<T> r) { w.Set({e, r}); });
    std::pair<Error, std::shared_ptr<T>> got;
    EXPECT_TRUE(w.Wait(&got, 60));
    return got;
  }

  testing::Azurite azurite_;
  std::string saved_connect_to_;
  std::shared_ptr<ConnectorContext> context_;
  std::shared_ptr<ConnectorContext> stack_context_;
};

// One disk blob is created, written, partly cleared, read, snapshotted, resized and deleted. The
// steps depend on each other: sizes and contents expected later follow from the writes and the
// clear made earlier.
TEST_F(AzuriteBlobTest, PageBlobLifeCycle) {
  // The container, through the blob service (Azure Stack road).
  auto cp = Params<AzureConnectorInterface::CreateStorageContainerParams>(stack_context_);
  cp.storage_account_name = kAccount;
  cp.storage_container_name = "vhds";
  cp.resource_group_name = kRg;
  auto made = RunWithResult<CreateStorageContainerResponse>(&AzureConnector::CreateStorageContainer, cp);
  ASSERT_EQ(made.first.type(), ErrorProto::kNoError) << made.first;

  constexpr int64_t kMiB = 1 << 20;
  auto bp = Blob<AzureConnectorInterface::CreateBlobParams>(context_);
  bp.blob_name = "disk.vhd";
  bp.blob_length = 8 * kMiB;
  ASSERT_EQ(Run(&AzureConnector::CreateBlob, bp).type(), ErrorProto::kNoError);
  // An existing blob is not replaced by an empty one.
  EXPECT_EQ(Run(&AzureConnector::CreateBlob, bp).type(), ErrorProto::kAlreadyExists);

  std::string data(4 * kMiB, '\0');
  // The bytes run from 1 to 251 and are never zero, so a written page cannot be mistaken for a
  // cleared one. As 251 does not divide 512, neighbouring pages differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251 + 1);
  auto wp = Blob<AzureConnectorInterface::WritePageRangeParams>(context_);
  wp.dest_blob_name = "disk.vhd";
  wp.dest_offset = 0;
  wp.length = 4 * kMiB;
  wp.data = ZeroCopyBuffer::FromString(data);
  ASSERT_EQ(Run(&AzureConnector::WritePageRange, wp).type(), ErrorProto::kNoError);
  // A clear sends no data; the range alone says that bytes 1024 to 1535 become zero.
  wp.data = nullptr;
  wp.clear_pages = true;
  wp.dest_offset = 1024;
  wp.length = 512;
  ASSERT_EQ(Run(&AzureConnector::WritePageRange, wp).type(), ErrorProto::kNoError);
  // Misaligned ranges are refused before any request.
  wp.dest_offset = 100;
  EXPECT_EQ(Run(&AzureConnector::WritePageRange, wp).type(), ErrorProto::kInvalidRequest);

  auto gp = Blob<AzureConnectorInterface::GetPageRangesParams>(context_);
  gp.blob_name = "disk.vhd";
  auto ranges = RunWithResult<AzureConnectorInterface::GetPageRangesResult>(&AzureConnector::GetPageRanges, gp);
  ASSERT_EQ(ranges.first.type(), ErrorProto::kNoError) << ranges.first;
  int64_t written = 0;
  for (const auto& [first, last] : ranges.second->page_ranges) {
    // Both ends are included, hence the + 1. The 4 MiB written less the cleared page give 4193792
    // bytes, however the service splits them into ranges.
    written += last - first + 1;
    EXPECT_FALSE(first <= 1024 && last >= 1024) << first << "-" << last;
  }
  EXPECT_EQ(written, 4 * kMiB - 512);

  // 4 MiB is the largest range for which the MD5 is delivered. One byte more is still read in
  // full, but without the hash.
  for (int64_t length : {4 * kMiB, 4 * kMiB + 1}) {
    auto rp = Blob<AzureConnectorInterface::GetBlobRangeParams>(context_);
    rp.blob_name = "disk.vhd";
    rp.range_start = 0;
    rp.range_length = length;
    rp.get_content_md5 = true;
    auto read = RunWithResult<AzureConnectorInterface::GetBlobRangeResult>(&AzureConnector::GetBlobRange, rp);
    ASSERT_EQ(read.first.type(), ErrorProto::kNoError) << length << " " << read.first;
    ASSERT_EQ(static_cast<int64_t>(read.second->data.size()), length);
    EXPECT_EQ(read.second->content_md5.empty(), length > 4 * kMiB);
    // Samples a stretch behind the cleared page, and the next line the page itself, so a shift by
    // one page would show.
    EXPECT_EQ(read.second->data.substr(2048, 64), data.substr(2048, 64));
    EXPECT_EQ(read.second->data.substr(1024, 512), std::string(512, '\0'));
  }

  auto sp = Blob<AzureConnectorInterface::SnapshotBlobParams>(context_);
  sp.blob_name = "disk.vhd";
  auto snap = RunWithResult<AzureConnectorInterface::SnapshotBlobResult>(&AzureConnector::SnapshotBlob, sp);
  ASSERT_EQ(snap.first.type(), ErrorProto::kNoError) << snap.first;
  EXPECT_FALSE(snap.second->snapshot_id.empty());
  EXPECT_FALSE(snap.second->blob_etag.empty());
  EXPECT_EQ(snap.second->blob_size_bytes, 8 * kMiB);
  // Lower than the size by exactly the cleared page: 8388608 - 512 = 8388096. The upper 4 MiB were
  // never written, yet they still count here.
  EXPECT_EQ(snap.second->blob_logical_size_bytes, 8 * kMiB - 512);

  auto setp = Blob<AzureConnectorInterface::SetBlobPropertiesParams>(context_);
  setp.blob_name = "disk.vhd";
  setp.blob_content_length = 16 * kMiB;
  ASSERT_EQ(Run(&AzureConnector::SetBlobProperties, setp).type(), ErrorProto::kNoError);
  // Not a whole number of 512-byte pages, so it is refused and the size stays at 16 MiB, as read
  // below.
  setp.blob_content_length = 1000;
  EXPECT_EQ(Run(&AzureConnector::SetBlobProperties, setp).type(), ErrorProto::kInvalidRequest);
  auto pp = Blob<AzureConnectorInterface::GetBlobPropertiesParams>(context_);
  pp.blob_name = "disk.vhd";
  auto props = RunWithResult<BlobProperties>(&AzureConnector::GetBlobProperties, pp);
  ASSERT_EQ(props.first.type(), ErrorProto::kNoError) << props.first;
  EXPECT_EQ(props.second->blob_size_bytes(), 16 * kMiB);
  EXPECT_EQ(props.second->blob_name(), "disk.vhd");

  // The snapshot alone, then the blob with the snapshot it still has.
  auto snap2 = RunWithResult<AzureConnectorInterface::SnapshotBlobResult>(&AzureConnector::SnapshotBlob, sp);
  ASSERT_EQ(snap2.first.type(), ErrorProto::kNoError);
  auto dp = Blob<AzureConnectorInterface::DeleteBlobParams>(context_);
  dp.blob_name = "disk.vhd";
  dp.snapshot = snap.second->snapshot_id;
  ASSERT_EQ(Run(&AzureConnector::DeleteBlob, dp).type(), ErrorProto::kNoError);
  pp.snapshot = snap.second->snapshot_id;
  EXPECT_EQ(RunWithResult<BlobProperties>(&AzureConnector::GetBlobProperties, pp).first.type(),
            ErrorProto::kNonExistent);
  // With the snapshot name empty the same parameters now mean the blob itself.
  dp.snapshot.clear();
  dp.storage_access_key.clear();  // looked up
  ASSERT_EQ(Run(&AzureConnector::DeleteBlob, dp).type(), ErrorProto::kNoError);
  pp.snapshot.clear();
  EXPECT_EQ(RunWithResult<BlobProperties>(&AzureConnector::GetBlobProperties, pp).first.type(),
            ErrorProto::kNonExistent);
  // Deleting what is gone is done; a URI of another cloud is refused.
  EXPECT_EQ(Run(&AzureConnector::DeleteBlob, dp).type(), ErrorProto::kNoError);
  auto bad = Params<AzureConnectorInterface::DeleteBlobParams>(context_);
  // The host does not belong to the context's cloud, so the request is refused although the key is
  // valid Base64.
  bad.storage_uri = "http://azacct.blob.example.com/vhds/disk.vhd";
  bad.storage_access_key = kKey;
  EXPECT_EQ(Run(&AzureConnector::DeleteBlob, bad).type(), ErrorProto::kInvalidRequest);
}

// A key that cannot sign must not let the request go out unsigned: on the
// delete road a 404 would then pass for "deleted".
TEST_F(StorageOpsTest, AKeyThatIsNotBase64FailsEveryFamilyAndSendsNothing) {
  auto c = Login();
  auto& si = env_.stand_in();
  const std::string bad = "not*base64!";
  // Both keys are unusable, so the cases that look the key up get a bad one as well.
  si.AddStorageAccount(kRg, "acct1", {bad, bad});
  si.PutStoredBlob("acct1", "vhds", "b.vhd", std::string(1024, 'x'), true);
  // Takes any of the blob parameter types and fills in the fields they share, including the bad
  // key; cases that test the lookup clear the key again afterwards.
  auto blob = [&](auto p) {
    p.resource_group_name = kRg;
    p.storage_account_name = "acct1";
    p.storage_container_name = "vhds";
    p.storage_access_key = bad;
    return p;
  };
  auto with_result = [&](auto method, auto p) {
    Waiter<Error> w;
    (connector_.get()->*method)(std::move(p), [&w](Error e, auto) { w.Set(e); });
    Error e;
    EXPECT_TRUE(w.Wait(&e, 60));
    return e;
  };
  // Each entry builds its parameters when it is called, so nothing runs before the log is cleared
  // for it. A new operation that signs with the account key belongs in this list.
  const std::vector<std::pair<std::string, std::function<Error()>>> families = {
      {"list containers",
       [&] {
         auto p = Params<AzureConnectorInterface::ListStorageContainersParams>(c);
         p.storage_account_name = "acct1";
         p.storage_access_key = bad;
         p.result = std::make_shared<Results>();
         return Run(&AzureConnector::ListStorageContainers, std::move(p));
       }},
      {"list blobs",
       [&] {
         auto p = Params<AzureConnectorInterface::ListStorageBlobsParams>(c);
         p.storage_account_name = "acct1";
         p.storage_access_key = bad;
         p.storage_container_name = "vhds";
         p.result = std::make_shared<Results>();
         return Run(&AzureConnector::ListStorageBlobs, std::move(p));
       }},
      {"create container (looked-up key)",
       [&] {
         auto p = Params<AzureConnectorInterface::CreateStorageContainerParams>(c);
         p.storage_account_name = "acct1";
         p.storage_container_name = "new";
         p.resource_group_name = kRg;
         return with_result(&AzureConnector::CreateStorageContainer, std::move(p));
       }},
      {"delete blob",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::DeleteBlobParams>(c));
         p.blob_name = "b.vhd";
         return Run(&AzureConnector::DeleteBlob, std::move(p));
       }},
      {"delete blob (looked-up key)",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::DeleteBlobParams>(c));
         p.storage_access_key.clear();
         p.blob_name = "b.vhd";
         return Run(&AzureConnector::DeleteBlob, std::move(p));
       }},
      {"copy blob (looked-up key)",
       [&] {
         auto p = Params<AzureConnectorInterface::CopyBlobParams>(c);
         p.resource_group_name = kRg;
         p.src_blob_url = "https://acct1.blob.core.windows.net/vhds/b.vhd";
         p.dest_blob_name = "c.vhd";
         p.dest_storage_account_name = "acct1";
         p.dest_storage_container_name = "vhds";
         return Run(&AzureConnector::CopyBlob, std::move(p));
       }},
      {"snapshot blob",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::SnapshotBlobParams>(c));
         p.blob_name = "b.vhd";
         return with_result(&AzureConnector::SnapshotBlob, std::move(p));
       }},
      {"blob properties",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::GetBlobPropertiesParams>(c));
         p.blob_name = "b.vhd";
         return with_result(&AzureConnector::GetBlobProperties, std::move(p));
       }},
      {"set blob properties",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::SetBlobPropertiesParams>(c));
         p.blob_name = "b.vhd";
         p.blob_content_length = 2048;
         return Run(&AzureConnector::SetBlobProperties, std::move(p));
       }},
      {"blob range",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::GetBlobRangeParams>(c));
         p.blob_name = "b.vhd";
         p.range_length = 512;
         return with_result(&AzureConnector::GetBlobRange, std::move(p));
       }},
      {"page ranges",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::GetPageRangesParams>(c));
         p.blob_name = "b.vhd";
         return with_result(&AzureConnector::GetPageRanges, std::move(p));
       }},
      {"write page range",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::WritePageRangeParams>(c));
         p.dest_blob_name = "b.vhd";
         p.length = 512;
         p.data = ZeroCopyBuffer::FromString(std::string(512, 'w'));
         return Run(&AzureConnector::WritePageRange, std::move(p));
       }},
      {"create blob",
       [&] {
         auto p = blob(Params<AzureConnectorInterface::CreateBlobParams>(c));
         p.blob_name = "d.vhd";
         p.blob_length = 1024;
         return Run(&AzureConnector::CreateBlob, std::move(p));
       }},
  };
  for (const auto& [name, run] : families) {
    si.ClearLog();
    const Error e = run();
    EXPECT_EQ(e.type(), ErrorProto::kInvalidInput) << name << ": " << e;
    EXPECT_EQ(e.error_detail(), "the storage account key of acct1 is not valid Base64") << name;
    // The log need not be empty: a key lookup at the management host is allowed. Only hosts
    // containing ".blob." are ruled out, since that is where an unsigned request would go.
    for (const auto& r : si.Log()) {
      EXPECT_EQ(r.host.find(".blob."), std::string::npos) << name << ": " << r.method << " " << r.target;
    }
  }
  AzureStandIn::StoredBlob kept;
  // The stored state confirms it from the other side: the delete cases removed nothing, and the
  // container "new" was never created.
  EXPECT_TRUE(si.GetStoredBlob("acct1", "vhds", "b.vhd", &kept));
  EXPECT_EQ(si.StoredContainers("acct1"), std::vector<std::string>{"vhds"});
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
