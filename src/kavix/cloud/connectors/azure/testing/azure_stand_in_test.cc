// The stand-in as the connector's HTTP client sees it.

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/testing/azure_stand_in_wire.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "marvend/vault/util/azure_request_signer.h"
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
  // Static because it runs in the constructor's initialiser list, before the members exist. The
  // process id and the counter together give each fixture its own log file, so tests run in
  // parallel processes or one after another do not mix their lines.
  static AzureStandIn::Options LoggedOptions() {
    static std::atomic<int> n{0};
    AzureStandIn::Options o;
    // In process 4321 the first fixture logs to stand_in_requests_4321_1.jsonl and the second to
    // stand_in_requests_4321_2.jsonl.
    o.request_log = ::testing::TempDir() + "/stand_in_requests_" + std::to_string(getpid()) +
                    "_" + std::to_string(++n) + ".jsonl";
    return o;
  }
  StandInTest() : env_(1.0, LoggedOptions()) {}
  // The destructor body runs before env_ is destroyed, so the log path can still be read from the
  // options here.
  ~StandInTest() override { ::unlink(env_.stand_in().options().request_log.c_str()); }

  // Returns the finished rpc rather than a status, so that a caller can also examine requests that
  // failed below HTTP. With with_token set it goes through Token, which may first send a request
  // of its own; that inner call passes false, which is what ends the recursion.
  CurlHttpRpc::Ptr Call(util::net::TypeProto type, const std::string& url,
                        const std::string& body = "", bool with_token = true,
                        CurlHttpClientInterface::Params params = CurlHttpClientInterface::Params()) {
    // Overrides whatever the caller put in params. Send has to finish before it returns, because
    // the callback below writes to a local variable by reference and the result is read straight
    // afterwards.
    params.max_concurrent_requests = -1;  // synchronous
    auto client = std::make_shared<CurlNewHttpClient>(nullptr, params);
    auto rpc = client->CreateCurlHttpRpc(nullptr);
    rpc->set_type(type);
    rpc->request()->set_url(url);
    if (with_token) rpc->request()->SetHeaderField("Authorization", "Bearer " + Token());
    if (!body.empty()) rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
    bool done = false;
    rpc->request()->Send([&done] { done = true; }, 10000);
    // The callback is expected on failure too: the refused certificates and dropped connections in
    // the tests below pass through this check.
    EXPECT_TRUE(done);
    return rpc;
  }

  // At most one token request is sent per test once a token is held. The test that counts log
  // lines depends on this.
  std::string Token() {
    if (token_.empty()) token_ = TokenFor("https://management.azure.com/");
    return token_;
  }
  // Asks the login host for a token by the client credentials grant and does not cache it, so each
  // call is one more POST. The values are form-escaped because a resource is itself a URL, with
  // colons and slashes.
  std::string TokenFor(const std::string& resource) {
    const auto& o = env_.stand_in().options();
    using googleapis::client::EscapeForUrl;
    auto rpc = Call(util::net::kPost,
                    "https://login.microsoftonline.com/" + o.tenant_id + "/oauth2/token",
                    "grant_type=client_credentials&client_id=" + EscapeForUrl(o.client_id) +
                        "&resource=" + EscapeForUrl(resource) +
                        "&client_secret=" + EscapeForUrl(o.client_secret),
                    false);
    const std::string body = rpc->response()->body_zcbuf()->ToString();
    // The 16 is the length of the searched text, so at points to the first character of the token.
    // For {"access_token":"abc"} the match is at 1, at becomes 17, the closing quote is at 20 and
    // three characters are taken. The reply must have no space after the colon.
    const size_t at = body.find("\"access_token\":\"") + 16;
    return body.substr(at, body.find('"', at) - at);
  }
  // Gives an empty string when there is no response or no body, so it can be streamed into a
  // failure message whatever became of the request.
  static std::string Body(const CurlHttpRpc::Ptr& rpc) {
    return rpc->response() && rpc->response()->body_zcbuf()
               ? rpc->response()->body_zcbuf()->ToString()
               : "";
  }
  // Reads the file as it stands at the moment of the call, so take it after the last request that
  // should appear in it.
  std::string RequestLog() {
    std::ifstream in(env_.stand_in().options().request_log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string Sub() { return env_.stand_in().options().subscription_id; }
  // The host_path must start with a slash and carry no query, since the question mark is added
  // here. Further parameters can be appended to the result with an ampersand.
  std::string RgUrl(const std::string& host_path, const std::string& version = "2015-01-01") {
    return "https://management.azure.com" + host_path + "?api-version=" + version;
  }
  // Needs a response to be present. For requests that may fail in transport, check the mapped
  // error instead.
  static int Status(const CurlHttpRpc::Ptr& rpc) { return rpc->response()->http_status(); }

  // Built anew for every test, so seeded resources, faults and logs do not carry over from one
  // test to another.
  AzureTestEnv env_;
  // Token for the management.azure.com audience; empty until Token is first called.
  std::string token_;
};

TEST_F(StandInTest, CertificateIsCheckedAgainstItsCa) {
  CurlHttpClientInterface::Params no_ca;
  no_ca.ssl_ca_cert_file = "";
  auto refused = Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01"),
                      "", false, no_ca);
  // The TLS handshake fails before any HTTP exchange, so there is no status to look at and the
  // check goes by the mapped error.
  EXPECT_EQ(base::Error::FromCurlHttpRpc(refused), ErrorProto::kSSLCertificateError);
  // A host it holds no certificate for reaches it too, and is refused.
  auto unknown = Call(util::net::kGet, "https://unknown.example.test/", "", false);
  EXPECT_EQ(base::Error::FromCurlHttpRpc(unknown), ErrorProto::kSSLCertificateError);
  // The same URL with the default parameters succeeds, which ties the first refusal to the missing
  // CA and not to the address.
  auto ok = Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01"));
  EXPECT_EQ(Status(ok), 200);
}

TEST_F(StandInTest, PathsFoldCaseAndDoubleSlashes) {
  // Created as Rg1 and then read back as rg1 and RG1, with the doubled slash once at the front and
  // once in the middle. All spellings must reach the one stored group.
  EXPECT_EQ(Status(Call(util::net::kPut, RgUrl("/subscriptions/" + Sub() + "/resourceGroups/Rg1"),
                        "{\"location\":\"westus\"}")),
            201);
  for (const std::string path : {"//subscriptions/" + Sub() + "/resourcegroups/rg1",
                                 "/SUBSCRIPTIONS/" + Sub() + "//resourceGroups/RG1"}) {
    auto rpc = Call(util::net::kGet, RgUrl(path));
    EXPECT_EQ(Status(rpc), 200) << path;
  }
  // The group exists and the token is good, so only the version can cause this 400.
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
  // The status is what the client should read, or -1 where the connection is dropped and there is
  // no reply. The type is what the client's error mapping should make of it.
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
  // Each fault is spent completely before the next is added. The 503 case has a count of 2, so two
  // requests get 503 and the third gets 200.
  for (const auto& c : cases) {
    env_.stand_in().AddFault(c.fault);
    const int times = c.fault.count;
    for (int i = 0; i < times; ++i) {
      auto rpc = Call(util::net::kGet, url);
      EXPECT_EQ(base::Error::FromCurlHttpRpc(rpc), c.type) << c.status;
      // Skipped for the dropped connection, where there is no HTTP status to read.
      if (c.status > 0) EXPECT_EQ(Status(rpc), c.status);
      if (c.fault.retry_after_secs >= 0) {
        std::string value;
        EXPECT_TRUE(rpc->response()->GetHeaderField("Retry-After", &value));
        EXPECT_EQ(value, "7");
      }
    }
    // Shows that the fault ended after its count, and also that nothing is left over to disturb
    // the next case.
    EXPECT_EQ(Status(Call(util::net::kGet, url)), 200) << "fault not used up: " << c.status;
  }
  // A reply slower than the request's time-out.
  env_.stand_in().AddFault({"GET", prefix, "", 0, 1, -1, 1500});
  {
    // The client is built by hand because Call fixes the time-out at 10000 ms, while this request
    // must give up after 300 ms against a reply held back for 1500 ms. It carries no token, so the
    // delay has to apply before a refusal could be sent.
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
  // A fault status of 0 leaves the normal reply in place and only the delay of 300 ms applies.
  env_.stand_in().AddFault(slow);
  // The token is already cached from the loop above, so the measured span covers this one request.
  const int64_t start = WallTime::NowUsecs();
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 200);
  // The clock counts microseconds: 300 ms is 300000, and the bound of 290000 leaves 10 ms for
  // timer inaccuracy.
  EXPECT_GE(WallTime::NowUsecs() - start, 290000);
}

TEST_F(StandInTest, FaultScriptAndAsyncOperationHeader) {
  const std::string script = env_.stand_in().options().dir + "/faults.txt";
  // The temporary stream is closed at the end of the statement, so the text is on disk before it
  // is loaded. The last line is malformed on purpose: loading must still succeed and keep the two
  // good rules.
  std::ofstream(script) << "GET /subscriptions/ 429 1 3\nGET - 500 1\nbad line\n";
  ASSERT_TRUE(env_.stand_in().LoadFaultScript(script));
  const std::string url = RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01");
  // Both rules match this GET and are used up in script order, 429 and then 500, before normal
  // service returns. The token POST that precedes the first GET does not consume either of them,
  // as they name GET.
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 429);
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 500);
  EXPECT_EQ(Status(Call(util::net::kGet, url)), 200);
  // Minted with one pending poll ahead of the final 200, so this first GET still sees 202.
  auto rpc = Call(util::net::kGet, env_.stand_in().MintStatusUrl(1, 200, "{}",
                                                                "management.azure.com", true));
  EXPECT_EQ(Status(rpc), 202);
  // Only the presence of the header is checked, hence the null value pointer.
  EXPECT_TRUE(rpc->response()->GetHeaderField("Azure-AsyncOperation", nullptr));
}

TEST_F(StandInTest, UploadsWithExpectContinueAreAnsweredAtOnce) {
  // libcurl asks "Expect: 100-continue" for bodies above 1 MiB and would
  // otherwise wait a second.
  const std::string body(2 << 20, 'x');
  // No token is cached yet, so the span also includes the token POST made inside Call.
  const int64_t start = WallTime::NowUsecs();
  auto rpc = Call(util::net::kPut, RgUrl("/subscriptions/" + Sub() + "/resourcegroups/big"), body);
  EXPECT_EQ(Status(rpc), 201);
  EXPECT_LT(WallTime::NowUsecs() - start, 900000);
}

TEST_F(StandInTest, LogMasksSignaturesAndTokens) {
  // The reply is of no interest; the request is sent only to put a signature into a logged target.
  Call(util::net::kGet, RgUrl("/subscriptions/" + Sub() + "/resourcegroups", "2016-07-01") +
                            "&sig=SECRETSIG&st=x");
  const std::string token = Token();
  // Looks at request targets only. Headers, bodies and replies are covered by the test of the
  // request log file.
  for (const auto& entry : env_.stand_in().Log()) {
    EXPECT_EQ(entry.target.find("SECRETSIG"), std::string::npos);
    EXPECT_EQ(entry.target.find(token), std::string::npos);
  }
}

TEST_F(StandInTest, ResourceGroupsItDoesNotHoldAreNotFound) {
  const std::string group = RgUrl("/subscriptions/" + Sub() + "/resourcegroups/nosuchgroup");
  // Reading and deleting must give the same answer, an error that carries the code and also names
  // the group asked for.
  for (auto type : {util::net::kGet, util::net::kDelete}) {
    auto rpc = Call(type, group);
    EXPECT_EQ(Status(rpc), 404) << type;
    EXPECT_NE(Body(rpc).find("\"code\":\"ResourceGroupNotFound\""), std::string::npos) << Body(rpc);
    EXPECT_NE(Body(rpc).find("nosuchgroup"), std::string::npos) << Body(rpc);
  }
  // A group it holds goes once.
  EXPECT_EQ(Status(Call(util::net::kPut, group, "{\"location\":\"westus\"}")), 201);
  // The group is gone as soon as the 202 is sent: the second DELETE gets 404 without anyone
  // polling for completion.
  EXPECT_EQ(Status(Call(util::net::kDelete, group)), 202);
  EXPECT_EQ(Status(Call(util::net::kDelete, group)), 404);
}

TEST_F(StandInTest, TokensAreGoodForTheirAudienceOnly) {
  const std::string path = "/subscriptions/" + Sub() + "/resourcegroups";
  // A token is requested for resource and then used at host. The table shows that a trailing slash
  // makes no difference, that management.core.windows.net is accepted for management.azure.com,
  // and that public and government tokens are not interchangeable.
  struct Case {
    const char* resource;
    const char* host;
    int status;
  } cases[] = {
      {"https://management.azure.com/", "management.azure.com", 200},
      {"https://management.azure.com", "management.azure.com", 200},
      {"https://management.core.windows.net/", "management.azure.com", 200},
      {"https://management.usgovcloudapi.net/", "management.usgovcloudapi.net", 200},
      {"https://vault.azure.net/", "management.azure.com", 401},
      {"https://management.usgovcloudapi.net/", "management.azure.com", 401},
      {"https://management.azure.com/", "management.usgovcloudapi.net", 401},
      {"", "management.azure.com", 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " at " + c.host);
    CurlHttpClientInterface::Params p;
    p.max_concurrent_requests = -1;
    // Call cannot be used here, as it attaches the cached management.azure.com token and each case
    // needs its own audience.
    auto client = std::make_shared<CurlNewHttpClient>(nullptr, p);
    auto rpc = client->CreateCurlHttpRpc(nullptr);
    rpc->set_type(util::net::kGet);
    rpc->request()->set_url(std::string("https://") + c.host + path + "?api-version=2016-07-01");
    rpc->request()->SetHeaderField("Authorization", "Bearer " + TokenFor(c.resource));
    rpc->request()->Send([] {}, 10000);
    EXPECT_EQ(Status(rpc), c.status) << Body(rpc);
    if (c.status == 401) {
      // The code in the body tells a wrong audience apart from other reasons for a 401.
      EXPECT_NE(Body(rpc).find("InvalidAuthenticationTokenAudience"), std::string::npos)
          << Body(rpc);
    }
  }
  // The storage routes of Resource Manager check the same.
  auto rpc = Call(util::net::kGet, RgUrl(path + "/x/providers/Microsoft.Storage/storageAccounts",
                                         "2018-07-01"), "", false);
  // Group x was never created, so a 401 instead of a 404 shows that the token is checked before
  // the resource is looked up.
  EXPECT_EQ(Status(rpc), 401);
}

TEST_F(StandInTest, BlobServiceChecksSharedKeySignatures) {
  auto& s = env_.stand_in();
  // Account and blob are seeded directly, not by requests, so the signature checks below do not
  // depend on the upload route.
  s.AddStorageAccount("rg", "acct1");
  s.PutStoredBlob("acct1", "c", "b", "data", false);
  const std::string key = s.StorageKeys("acct1")[0];
  const std::string other = s.StorageKeys("acct1")[1];
  // A key of the right shape that is not the account's.
  std::string wrong = key;
  // Changes one character to another valid base64 letter, so the key still decodes. The choice
  // between A and B makes sure that it differs from the original whatever that starts with.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  const std::string base = "https://acct1.blob.core.windows.net";
  struct Case {
    const char* name;
    util::net::TypeProto type;
    std::string url;
    std::string body;
    std::string key;
    // Changed after signing.
    std::pair<std::string, std::string> tampered;
    int status;
  } cases[] = {
      {"read", util::net::kGet, base + "/c/b", "", key, {}, 200},
      {"second key", util::net::kGet, base + "/c/b", "", other, {}, 200},
      {"listing with a query", util::net::kGet, base + "/c?restype=container&comp=list&prefix=b%2Fx",
       "", key, {}, 200},
      {"upload", util::net::kPut, base + "/c/new", "payload", key, {}, 201},
      {"wrong key", util::net::kGet, base + "/c/b", "", wrong, {}, 403},
      {"range changed after signing", util::net::kGet, base + "/c/b", "", key,
       {"x-ms-range", "bytes=0-1"}, 403},
      {"date changed after signing", util::net::kGet, base + "/c/b", "", key,
       {"x-ms-date", "Thu, 01 Jan 2015 00:00:00 GMT"}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurlHttpClientInterface::Params p;
    p.max_concurrent_requests = -1;
    auto client = std::make_shared<CurlNewHttpClient>(nullptr, p);
    auto rpc = client->CreateCurlHttpRpc(nullptr);
    rpc->set_type(c.type);
    rpc->request()->set_url(c.url);
    // These headers have to be in place before signing, because a Shared Key signature covers
    // Content-Length and the x-ms- headers.
    if (c.type == util::net::kPut) {
      rpc->request()->SetHeaderField("x-ms-blob-type", "BlockBlob");
      rpc->request()->SetHeaderField("Content-Length", std::to_string(c.body.size()));
      rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(c.body));
    }
    marvend::vault::util::AzureRequestSigner::AuthParams auth;
    auth.account_name = "acct1";
    auth.access_key = c.key;
    marvend::vault::util::AzureRequestSigningParams signing;
    signing.set_version_header = true;
    // Signs the request as it stands, so the method, URL and headers must all be final by now.
    ASSERT_TRUE(marvend::vault::util::AzureRequestSigner(auth).SignRequest(rpc, signing));
    // Set after signing on purpose. The signature no longer matches the headers sent, whether the
    // header is new, as x-ms-range is, or replaces the signed x-ms-date.
    if (!c.tampered.first.empty()) rpc->request()->SetHeaderField(c.tampered.first, c.tampered.second);
    rpc->request()->Send([] {}, 10000);
    EXPECT_EQ(Status(rpc), c.status) << Body(rpc);
    if (c.status == 403) {
      EXPECT_NE(Body(rpc).find("<Code>AuthenticationFailed</Code>"), std::string::npos) << Body(rpc);
    }
  }
  AzureStandIn::StoredBlob b;
  // Relies on the upload case of the loop having run, and shows that the body was stored and not
  // merely acknowledged.
  ASSERT_TRUE(s.GetStoredBlob("acct1", "c", "new", &b));
  EXPECT_EQ(b.data, "payload");
  // Without any signature.
  auto rpc = Call(util::net::kGet, base + "/c/b", "", false);
  EXPECT_EQ(Status(rpc), 403);
  // A SAS in the request's own query: signed by the account for this blob
  // and not expired.
  const std::string sas = s.BlobReadSas("acct1", "c", "b");
  std::string forged = sas;
  // Skips the four characters of "sig=" and overwrites the next four, so sig=Zk3xQ would become
  // sig=AAAAQ. The length and the rest of the query stay as issued.
  forged.replace(forged.find("sig=") + 4, 4, "AAAA");
  // The blob c/new exists from the upload above, so its 403 comes from the scope of the SAS and
  // not from a missing blob. The last case is validly signed but expired in 2001.
  struct SasCase {
    std::string url;
    int status;
  } sas_cases[] = {
      {base + "/c/b?" + sas, 200},
      {base + "/c/b?" + forged, 403},
      {base + "/c/new?" + sas, 403},  // another blob
      {base + "/c/b?" + s.BlobReadSas("acct1", "c", "b", "2001-01-01T00:00:00Z"), 403},
  };
  for (const auto& c : sas_cases) {
    // No bearer token is sent, which leaves the SAS as the only credential.
    auto r = Call(util::net::kGet, c.url, "", false);
    EXPECT_EQ(Status(r), c.status) << c.url << "\n" << Body(r);
  }
}

TEST_F(StandInTest, DeploymentsRefuseAddressesAzureRefuses) {
  auto& s = env_.stand_in();
  s.SeedVpnNetwork("vpnrg", "vpnnet", "vpnsub", "127.0.0.0/24");
  // A NIC of another group holds .50.
  s.PutNetworkResource("/resourceGroups/other/providers/Microsoft.Network/networkInterfaces/n1",
                       "{\"id\":\"/subscriptions/x/resourceGroups/other/providers/Microsoft.Network/"
                       "networkInterfaces/n1\",\"properties\":{\"ipConfigurations\":[{\"properties\":"
                       "{\"privateIPAddress\":\"127.0.0.50\"}}]}}");
  // The target group of the deployments, stored directly under its resource path.
  s.PutNetworkResource("/resourceGroups/rg", "{\"name\":\"rg\"}");
  // Sends a deployment of two VMs whose template declares seven string parameters and whose
  // request gives a value for each. The extra text is appended to the given values only, which is
  // how a test supplies a parameter that the template lacks.
  const auto deploy = [&](const std::string& name, const std::string& ips, int start,
                          const std::string& extra = "") {
    std::string declared, given;
    for (const char* p : {"customVmName", "vpnResourceGroupName", "vpnVirtualNetworkName",
                          "vpnSubnetName", "numVMs", "vmIpAddresses", "vmStartIndex"}) {
      declared += std::string(declared.empty() ? "" : ",") + "\"" + p + "\":{\"type\":\"string\"}";
    }
    given = "\"customVmName\":{\"value\":\"" + name + "\"},\"vpnResourceGroupName\":{\"value\":"
            "\"vpnrg\"},\"vpnVirtualNetworkName\":{\"value\":\"vpnnet\"},\"vpnSubnetName\":"
            "{\"value\":\"vpnsub\"},\"numVMs\":{\"value\":\"2\"},\"vmIpAddresses\":{\"value\":\"" +
            ips + "\"},\"vmStartIndex\":{\"value\":\"" + std::to_string(start) + "\"}" + extra;
    return Call(util::net::kPut,
                RgUrl("/subscriptions/" + Sub() +
                          "/resourcegroups/rg/providers/Microsoft.Resources/deployments/" + name,
                      "2019-05-01"),
                "{\"properties\":{\"mode\":\"Incremental\",\"template\":{\"parameters\":{" +
                    declared + "}},\"parameters\":{" + given + "}}}");
  };
  struct Case {
    const char* ips;
    int start;
    const char* code;
  } cases[] = {
      {"300.1.1.1,127.0.0.11", 0, "InvalidRequestFormat"},
      {"127.0.0.10,127.0.0.11, 127.0.0.12", 1, "InvalidRequestFormat"},
      {"127.0.0.10,10.9.9.9", 0, "PrivateIPAddressNotInSubnet"},
      {"127.0.0.10,127.0.0.10", 0, "PrivateIPAddressInUse"},
      {"127.0.0.10,127.0.0.50", 0, "PrivateIPAddressInUse"},
      // Only the group's own slice counts.
      {"300.1.1.1,127.0.0.11,127.0.0.12", 1, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ips);
    // Names run from d0 to d5 in table order, so the one accepted case is d5.
    auto rpc = deploy("d" + std::to_string(n++), c.ips, c.start);
    if (c.code == nullptr) {
      EXPECT_EQ(Status(rpc), 201) << Body(rpc);
      continue;
    }
    EXPECT_EQ(Status(rpc), 400) << Body(rpc);
    EXPECT_NE(Body(rpc).find(std::string("\"code\":\"") + c.code + "\""), std::string::npos)
        << Body(rpc);
  }
  // Refused deployments must leave no record behind.
  EXPECT_EQ(s.DeploymentNames(), std::vector<std::string>{"d5"});
  // A parameter the template does not declare.
  auto rpc = deploy("d9", "127.0.0.20,127.0.0.21", 0, ",\"productOffer\":{\"value\":\"x\"}");
  EXPECT_EQ(Status(rpc), 400);
  EXPECT_NE(Body(rpc).find("'productOffer'"), std::string::npos) << Body(rpc);
}

TEST_F(StandInTest, RequestLogKeepsEachRequestWithSecretsMasked) {
  auto& s = env_.stand_in();
  s.AddStorageAccount("rg", "acct1");
  const std::string token = Token();
  Call(util::net::kPut, RgUrl("/subscriptions/" + Sub() + "/resourcegroups/rg"),
       "{\"location\":\"westus\",\"adminPassword\":{\"value\":\"Pw-in-body-1\"}}");
  // The reply to this call contains the account keys, so it tests that replies are masked as well
  // as requests.
  auto keys = Call(util::net::kPost,
                   RgUrl("/subscriptions/" + Sub() +
                             "/resourceGroups/rg/providers/Microsoft.Storage/storageAccounts/"
                             "acct1/listKeys",
                         "2018-07-01"));
  ASSERT_EQ(Status(keys), 200) << Body(keys);
  Call(util::net::kGet, "https://acct1.blob.core.windows.net/c/b?sv=x&sig=SIGVALUE123", "", false);
  const std::string log = RequestLog();
  std::vector<Json::Value> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    Json::Value v;
    // Each line must parse as a JSON object by itself, which also proves that bodies with line
    // breaks do not split an entry.
    ASSERT_TRUE(wire::ParseObject(line, &v)) << line;
    for (const char* member : {"method", "url", "headers", "body", "status", "reply"}) {
      EXPECT_TRUE(v.isMember(member)) << member << " in " << line;
    }
    lines.push_back(v);
  }
  // Token, group PUT, listKeys and blob GET make four. Seeding the account is a direct call and
  // leaves no line.
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_EQ(lines[0]["method"].asString(), "POST");
  EXPECT_EQ(lines[0]["status"].asInt(), 200);
  EXPECT_NE(lines[0]["body"].asString().find("client_secret=<masked>"), std::string::npos);
  EXPECT_EQ(lines[1]["headers"]["authorization"].asString(), "Bearer <masked>");
  // Only the inner value is replaced, so the masked body keeps its JSON structure.
  EXPECT_NE(lines[1]["body"].asString().find("\"adminPassword\":{\"value\":\"<masked>\"}"),
            std::string::npos)
      << lines[1]["body"];
  EXPECT_EQ(lines[1]["url"].asString(),
            "https://management.azure.com/subscriptions/" + Sub() +
                "/resourcegroups/rg?api-version=2015-01-01");
  EXPECT_EQ(lines[3]["status"].asInt(), 403);
  EXPECT_NE(lines[3]["url"].asString().find("sig=<masked>"), std::string::npos);
  std::vector<std::string> secrets = s.KnownSecrets();
  secrets.insert(secrets.end(), {token, "Pw-in-body-1", "SIGVALUE123",
                                 s.options().client_secret});
  for (const auto& key : s.StorageKeys("acct1")) secrets.push_back(key);
  // The four named secrets and the account's two keys already make six, so a shorter list means
  // that something was not collected.
  ASSERT_GE(secrets.size(), 6u);
  // Searches the whole raw text, so a leak in any member of any line is found. An empty secret
  // would match at position 0 and fail the test.
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure::testing
