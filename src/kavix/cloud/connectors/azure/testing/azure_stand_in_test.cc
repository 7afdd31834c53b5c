// The stand-in as the connector's HTTP client sees it.

#include <fstream>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "util/misc/url_escape.h"
#include "util/net/curl/curl_new_http_client.h"

namespace velantra::kavix::cloud::azure::testing {
namespace {

using base::ErrorProto;
using util::net::CurlHttpClientInterface;
using util::net::CurlHttpRpc;
using util::net::CurlNewHttpClient;

class StandInTest : public ::testing::Test {
 protected:
  StandInTest() : env_(1.0) {}

  CurlHttpRpc::Ptr Call(util::net::TypeProto type, const std::string& url,
                        const std::string& body = "", bool with_token = true,
                        CurlHttpClientInterface::Params params = CurlHttpClientInterface::Params()) {
    params.max_concurrent_requests = -1;  // synchronous
    auto client = std::make_shared<CurlNewHttpClient>(nullptr, params);
    auto rpc = client->CreateCurlHttpRpc(nullptr);
    rpc->set_type(type);
    rpc->request()->set_url(url);
    if (with_token) rpc->request()->SetHeaderField("Authorization", "Bearer " + Token());
    if (!body.empty()) rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
    bool done = false;
    rpc->request()->Send([&done] { done = true; }, 10000);
    EXPECT_TRUE(done);
    return rpc;
  }

  std::string Token() {
    if (!token_.empty()) return token_;
    const auto& o = env_.stand_in().options();
    using googleapis::client::EscapeForUrl;
    auto rpc = Call(util::net::kPost,
                    "https://login.microsoftonline.com/" + o.tenant_id + "/oauth2/token",
                    "grant_type=client_credentials&client_id=" + EscapeForUrl(o.client_id) +
                        "&resource=" + EscapeForUrl("https://management.azure.com/") +
                        "&client_secret=" + EscapeForUrl(o.client_secret),
                    false);
    const std::string body = rpc->response()->body_zcbuf()->ToString();
    const size_t at = body.find("\"access_token\":\"") + 16;
    token_ = body.substr(at, body.find('"', at) - at);
    return token_;
  }

  std::string Sub() { return env_.stand_in().options().subscription_id; }
  std::string RgUrl(const std::string& host_path, const std::string& version = "2015-01-01") {
    return "https://management.azure.com" + host_path + "?api-version=" + version;
  }
  static int Status(const CurlHttpRpc::Ptr& rpc) { return rpc->response()->http_status(); }

  AzureTestEnv env_;
  std::string token_;
};

TEST_F(StandInTest, CertificateIsCheckedAgainstItsCa) {
  CurlHttpClientInterface::Params no_ca;
  no_ca.ssl_ca_cert_file = "";
  auto refused = Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01"),
                      "", false, no_ca);
  EXPECT_EQ(base::Error::FromCurlHttpRpc(refused), ErrorProto::kSSLCertificateError);
  // A host it holds no certificate for reaches it too, and is refused.
  auto unknown = Call(util::net::kGet, "https://unknown.example.test/", "", false);
  EXPECT_EQ(base::Error::FromCurlHttpRpc(unknown), ErrorProto::kSSLCertificateError);
  auto ok = Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01"));
  EXPECT_EQ(Status(ok), 200);
}

TEST_F(StandInTest, PathsFoldCaseAndDoubleSlashes) {
  EXPECT_EQ(Status(Call(util::net::kPut, RgUrl("/subscriptions/" + Sub() + "/resourceGroups/Rg1"),
                        "{\"location\":\"westus\"}")),
            201);
  for (const std::string path : {"//subscriptions/" + Sub() + "/resourcegroups/rg1",
                                 "/SUBSCRIPTIONS/" + Sub() + "//resourceGroups/RG1"}) {
    auto rpc = Call(util::net::kGet, RgUrl(path));
    EXPECT_EQ(Status(rpc), 200) << path;
  }
  auto wrong = Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups/rg1", "2099-01-01"));
  EXPECT_EQ(Status(wrong), 400);
  EXPECT_NE(wrong->response()->body_zcbuf()->ToString().find("InvalidApiVersionParameter"),
            std::string::npos);
  // Its own tokens only.
  CurlHttpClientInterface::Params params;
  auto rpc = Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups/rg1"), "", false);
  EXPECT_EQ(Status(rpc), 401);
}

TEST_F(StandInTest, ScriptedFaults) {
  const std::string url = RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01");
  const std::string prefix = "/subscriptions/" + Sub() + "/resourcegroups";
  struct Case {
    AzureStandIn::Fault fault;
    int status;
    ErrorProto::Type type;
  } cases[] = {
      {{"GET", prefix, "", 429, 1, 7}, 429, ErrorProto::kRetry},
      {{"GET", prefix, "", 503, 2}, 503, ErrorProto::kRetry},
      {{"GET", prefix, "", 409, 1}, 409, ErrorProto::kAlreadyExists},
      {{"GET", prefix, "", 204, 1}, 204, ErrorProto::kNoError},
      {{"GET", prefix, "", 0, 1, -1, 0, true}, -1, ErrorProto::kTransportError},
  };
  for (const auto& c : cases) {
    env_.stand_in().AddFault(c.fault);
    const int times = c.fault.count;
    for (int i = 0; i < times; ++i) {
      auto rpc = Call(util::net::kGet, url);
      EXPECT_EQ(base::Error::FromCurlHttpRpc(rpc), c.type) << c.status;
      if (c.status > 0) EXPECT_EQ(Status(rpc), c.status);
      if (c.fault.retry_after_secs >= 0) {
        std::string value;
        EXPECT_TRUE(rpc->response()->GetHeaderField("Retry-After", &value));
        EXPECT_EQ(value, "7");
      }
    }
    EXPECT_EQ(Status(Call(util::net::kGet, url)), 200) << "fault not used up: " << c.status;
  }
  // A reply slower than the request's time-out.
  env_.stand_in().AddFault({"GET", prefix, "", 0, 1, -1, 1500});
  {
    CurlHttpClientInterface::Params params;
    params.max_concurrent_requests = -1;
    auto client = std::make_shared<CurlNewHttpClient>(nullptr, params);
    auto rpc = client->CreateCurlHttpRpc(nullptr);
    rpc->request()->set_url(url);
    rpc->request()->Send([] {}, 300);
    EXPECT_EQ(base::Error::FromCurlHttpRpc(rpc), ErrorProto::kTimeout);
  }
  // A slow reply.
  AzureStandIn::Fault slow{"GET", prefix, "", 0, 1, -1, 300};
  env_.stand_in().AddFault(slow);
  const int64_t start = WallTime::NowUsecs();
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 200);
  EXPECT_GE(WallTime::NowUsecs() - start, 290000);
}

TEST_F(StandInTest, FaultScriptAndAsyncOperationHeader) {
  const std::string script = env_.stand_in().options().dir + "/faults.txt";
  std::ofstream(script) << "GET /subscriptions/ 429 1 3\nGET - 500 1\nbad line\n";
  ASSERT_TRUE(env_.stand_in().LoadFaultScript(script));
  const std::string url = RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01");
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 429);
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 500);
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 200);
  auto rpc = Call(util::net::kGet, env_.stand_in().MintStatusUrl(1, 200, "{}",
                                                                "management.azure.com", true));
  EXPECT_EQ(Status(rpc), 202);
  EXPECT_TRUE(rpc->response()->GetHeaderField("Azure-AsyncOperation", nullptr));
}

TEST_F(StandInTest, UploadsWithExpectContinueAreAnsweredAtOnce) {
  // libcurl asks "Expect: 100-continue" for bodies above 1 MiB and would
  // otherwise wait a second.
  const std::string body(2 << 20, 'x');
  const int64_t start = WallTime::NowUsecs();
  auto rpc = Call(util::net::kPut, RgUrl("/subscriptions/" + Sub() + "/resourcegroups/big"), body);
  EXPECT_EQ(Status(rpc), 201);
  EXPECT_LT(WallTime::NowUsecs() - start, 900000);
}

TEST_F(StandInTest, LogMasksSignaturesAndTokens) {
  Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01") +
                            "&sig=SECRETSIG&st=x");
  const std::string token = Token();
  for (const auto& entry : env_.stand_in().Log()) {
    EXPECT_EQ(entry.target.find("SECRETSIG"), std::string::npos);
    EXPECT_EQ(entry.target.find(token), std::string::npos);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure::testing
