#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/gcp/ops/login_op.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_disks.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/misc/jwt_utils.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp::testing {
namespace {

// Status is the HTTP code, or -1 when the call ended with no response object.
struct Reply {
  int status = 0;
  std::string body;
};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class GcpStandInTest : public ::testing::Test {
 protected:
  // Without a key pair no JWT can be signed, so the test is skipped. The skip returns from here at
  // once and leaves context_ null, which is harmless as the test body does not run.
  void SetUp() override {
    if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    context_ = env_.NewContext(env_.NewRunner());
  }

  // Makes one blocking request. The body is used for POST only, and an empty authorization sends
  // no such header at all, which is how the tests ask without credentials.
  Reply Send(const std::string& method, const std::string& url, const std::string& body,
             const std::string& authorization = "") {
    auto rpc = context_->http_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(method == "POST"     ? util::net::kPost
                  : method == "DELETE" ? util::net::kDelete
                                       : util::net::kGet);
    rpc->request()->set_url(url);
    if (!authorization.empty()) rpc->request()->SetHeaderField("Authorization", authorization);
    if (method == "POST") {
      rpc->request()->SetHeaderField("Content-Type", "application/x-www-form-urlencoded");
      rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
    }
    // The callback holds a reference to this local, so the wait has to come before the response is
    // read and before the function returns.
    Waiter<bool> done;
    rpc->request()->Send([&done] { done.Set(true); }, 10000);
    bool ok = false;
    EXPECT_TRUE(done.Wait(&ok));
    Reply r;
    r.status = rpc->response() ? rpc->response()->http_status() : -1;
    r.body = FetchResponseStr(rpc);
    return r;
  }

  // A JWT signed with `pem` over `claims` (and `alg` in its header).
  static std::string Jwt(const Json::Value& claims, const std::string& pem,
                         const std::string& alg = "RS256") {
    // The signature covers the encoded text "header.claims", not the raw JSON, so the very same
    // string must be signed and sent. A different alg changes the header alone: the signature is
    // still computed the same way, which lets a test have a token refused for the algorithm it
    // names.
    Json::Value header;
    header["alg"] = alg;
    header["typ"] = "JWT";
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    const std::string input = LoginOp::EncodeBase64(Json::writeString(w, header)) + "." +
                              LoginOp::EncodeBase64(Json::writeString(w, claims));
    return input + "." +
           LoginOp::EncodeBase64(googleapis::client::JwtUtils::ComputeSignature(input, pem));
  }

  // A claim set the token endpoint accepts, with a lifetime of 3600 seconds from now. Tests spoil
  // one aspect of it at a time, so a refusal can be put down to that aspect.
  Json::Value Claims() const {
    Json::Value c;
    c["iss"] = env_.account().email();
    c["aud"] = "https://accounts.google.com/o/oauth2/token";
    c["scope"] = "https://www.googleapis.com/auth/cloud-platform";
    c["iat"] = Json::Int64(Now());
    c["exp"] = Json::Int64(Now() + 3600);
    return c;
  }

  // The grant type is percent-encoded because the body is a form; the JWT is appended as it is.
  Reply Token(const std::string& jwt) {
    return Send("POST", "https://accounts.google.com/o/oauth2/token",
                "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + jwt);
  }

  // Declared before context_ so that it is destroyed after it. The environment's destructor waits
  // for its runners to have no other owner, and a context still alive at that point could hold
  // one.
  GcpTestEnv env_;
  std::shared_ptr<GcpConnectorContext> context_;
};

TEST_F(GcpStandInTest, TokenEndpointRefusesWhatTheServiceRefuses) {
  TestServiceAccount other("other@standin-project.iam.gserviceaccount.com");
  ASSERT_TRUE(other.ok());
  // One change to a good request and the refusal it must bring. An empty error means the token is
  // granted; otherwise the error must match exactly and the description need only contain the
  // given part.
  struct Case {
    const char* name;
    std::function<void(Json::Value*)> edit;
    std::string pem;  // empty: the account's own key
    std::string alg = "RS256";
    std::string error;
    std::string description_part;
  };
  // The edits call Now() when their case runs, not when the table is built. The time cases each
  // break one limit: "expired" still spans 3600 seconds (from -7200 to -3600) but lies in the
  // past, "too long" starts now and spans 7200, and "from the future" spans just 600 (from +3000
  // to +3600) but starts too late.
  const std::vector<Case> cases = {
      {"good", [](Json::Value*) {}, "", "RS256", "", ""},
      {"signed by another key", [](Json::Value*) {}, other.private_pem(), "RS256", "invalid_grant",
       "Invalid JWT Signature."},
      {"unknown issuer",
       [](Json::Value* c) { (*c)["iss"] = "nobody@standin-project.iam.gserviceaccount.com"; }, "",
       "RS256", "invalid_grant", "account not found"},
      {"other audience", [](Json::Value* c) { (*c)["aud"] = "https://example.com/token"; }, "",
       "RS256", "invalid_grant", "audience"},
      {"no scope", [](Json::Value* c) { c->removeMember("scope"); }, "", "RS256", "invalid_scope",
       "scope"},
      {"foreign scope", [](Json::Value* c) { (*c)["scope"] = "https://evil.example/auth/x"; }, "",
       "RS256", "invalid_scope", "scope"},
      {"expired", [](Json::Value* c) {
         (*c)["iat"] = Json::Int64(Now() - 7200);
         (*c)["exp"] = Json::Int64(Now() - 3600);
       }, "", "RS256", "invalid_grant", "iat and exp"},
      {"too long", [](Json::Value* c) { (*c)["exp"] = Json::Int64(Now() + 7200); }, "", "RS256",
       "invalid_grant", "iat and exp"},
      {"from the future", [](Json::Value* c) {
         (*c)["iat"] = Json::Int64(Now() + 3000);
         (*c)["exp"] = Json::Int64(Now() + 3600);
       }, "", "RS256", "invalid_grant", "iat and exp"},
      {"iat as text", [](Json::Value* c) { (*c)["iat"] = std::to_string(Now()); }, "", "RS256",
       "invalid_grant", "integers"},
      {"other algorithm", [](Json::Value*) {}, "", "HS256", "invalid_grant", "algorithm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value claims = Claims();
    c.edit(&claims);
    // Signed after the edit, so a changed claim is refused for its content and not for a stale
    // signature.
    const Reply r = Token(Jwt(claims, c.pem.empty() ? env_.account().private_pem() : c.pem, c.alg));
    Json::Value body;
    ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(r.body, &body)) << r.body;
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(body["token_type"].asString(), "Bearer");
      EXPECT_EQ(body["expires_in"].asInt(), 3599);
      EXPECT_FALSE(body["access_token"].asString().empty());
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(body["error"].asString(), c.error);
      EXPECT_NE(body["error_description"].asString().find(c.description_part), std::string::npos)
          << r.body;
    }
  }
  // Not the JWT grant, and not a JWT at all.
  const Reply wrong_grant = Send("POST", "https://accounts.google.com/o/oauth2/token",
                                 "grant_type=client_credentials&client_secret=x");
  EXPECT_EQ(wrong_grant.status, 400);
  EXPECT_NE(wrong_grant.body.find("unsupported_grant_type"), std::string::npos);
  // Three parts joined by dots, the outer shape of a JWT, so counting the parts is not enough to
  // accept it.
  EXPECT_EQ(Token("not.a.jwt").status, 400);
}

TEST_F(GcpStandInTest, BearerChecksAndExpiry) {
  // The operation exists before any request, so a 401 below can only come from the credentials and
  // the 404 only from the changed name.
  env_.stand_in().SetOperation(GcpTestEnv::kProject, "z1", "op1", {{"DONE", {}, ""}});
  const std::string url = "https://compute.googleapis.com/compute/v1/projects/" +
                          std::string(GcpTestEnv::kProject) + "/zones/z1/operations/op1";
  Json::Value body;
  ::velantra::kavix::cloud::testing::ParseJsonObject(Token(Jwt(Claims(), env_.account().private_pem())).body,
                                                     &body);
  const std::string token = body["access_token"].asString();
  // An empty token would also spoil the log check below, since searching for an empty string finds
  // it at position 0.
  ASSERT_FALSE(token.empty());

  EXPECT_EQ(Send("GET", url, "").status, 401);
  EXPECT_EQ(Send("GET", url, "", "Bearer made-up").status, 401);
  const Reply ok = Send("GET", url, "", "Bearer " + token);
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("\"id\":\""), std::string::npos) << "ids are strings: " << ok.body;
  // A valid token with an unknown name gives 404, not 401: the caller is known, the operation is
  // not.
  EXPECT_EQ(Send("GET", url + "-missing", "", "Bearer " + token).status, 404);

  // The same token that was just accepted must now fail, and with a body that the connector's own
  // check recognises as expiry.
  env_.stand_in().ExpireTokens();
  const Reply expired = Send("GET", url, "", "Bearer " + token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_TRUE(GcpConnectorBaseOp::IsTokenExpiryError(expired.body)) << expired.body;

  // The log shows no token and no JWT.
  for (const auto& entry : env_.stand_in().Log()) {
    // A JWT header is JSON that opens with a brace, a quote and a letter, which in base64 reads
    // "eyJ". Finding that text in a logged body would mean a JWT was kept.
    EXPECT_EQ(entry.authorization.find(token), std::string::npos);
    EXPECT_EQ(entry.body.find("eyJ"), std::string::npos) << entry.body;
  }
}

// Listings page with opaque tokens and refuse a token or a filter they
// cannot read, as the service does; an item outside a known collection is
// not found.
TEST_F(GcpStandInTest, ListingsPagesAndRefusals) {
  Json::Value body;
  ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(
      Token(Jwt(Claims(), env_.account().private_pem())).body, &body));
  const std::string bearer = "Bearer " + body["access_token"].asString();
  const std::string coll = "compute/v1/projects/p/zones";
  // Two of the three zones share the region "r 1". The blank in it makes the filter prove that the
  // query is unescaped and that a value may hold a blank.
  env_.stand_in().PutResource(coll, R"({"name": "z1", "region": "r 1"})");
  env_.stand_in().PutResource(coll, R"({"name": "z2", "region": "r2"})");
  env_.stand_in().PutResource(coll, R"({"name": "z3", "region": "r 1"})");
  // With one item a page, the filter's two matches take two pages: z1 with a next token, then z3
  // without one. z2 is passed over and takes up no page.
  env_.stand_in().SetPageSize(1);
  const std::string url = "https://compute.googleapis.com/" + coll;
  Reply r = Send("GET", url + "?filter=region%20eq%20r%201", "", bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(r.body, &body));
  EXPECT_EQ(body["items"][0]["name"].asString(), "z1");
  const std::string token = body["nextPageToken"].asString();
  ASSERT_FALSE(token.empty());
  // The filter is sent again with the token, and the token is escaped because it can hold
  // characters that mean something else in a query.
  r = Send("GET", url + "?filter=region%20eq%20r%201&pageToken=" +
                      googleapis::client::EscapeForUrl(token), "", bearer);
  ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(r.body, &body));
  EXPECT_EQ(body["items"][0]["name"].asString(), "z3");
  // The last page leaves the field out, which is what ends a client's paging loop.
  EXPECT_FALSE(body.isMember("nextPageToken"));
  // The token as sent unescaped: its "+" reads as a blank.
  EXPECT_EQ(Send("GET", url + "?pageToken=" + token, "", bearer).status, 400);
  EXPECT_EQ(Send("GET", url + "?filter=region%3Dr2", "", bearer).status, 400);
  EXPECT_EQ(Send("GET", url + "/z2", "", bearer).status, 200);
  EXPECT_EQ(Send("GET", url + "/z9", "", bearer).status, 404);
  EXPECT_EQ(Send("GET", url + "/z2", "", "").status, 401);
  // Nothing was put under project q, so its collection is unknown and answers 404 instead of an
  // empty list.
  EXPECT_EQ(Send("GET", "https://compute.googleapis.com/compute/v1/projects/q/zones", "", bearer)
                .status, 404);
}

TEST_F(GcpStandInTest, InstancesStopStartProtectionAndDeletion) {
  Json::Value login;
  ::velantra::kavix::cloud::testing::ParseJsonObject(
      Token(Jwt(Claims(), env_.account().private_pem())).body, &login);
  const std::string bearer = "Bearer " + login["access_token"].asString();
  // The third name shares the prefix "c1-vm-" but has an "x" where the filter below wants a digit,
  // so it must stay out of the listing.
  for (const char* name : {"c1-vm-0", "c1-vm-1", "c1-vm-x-vm-0"}) {
    GcpDiskFamily::Instance vm;
    vm.project = GcpTestEnv::kProject;
    vm.zone = "z1";
    vm.name = name;
    // Set on every VM so that the first DELETE below is refused.
    vm.deletion_protection = true;
    env_.stand_in().disks().SetInstance(vm);
  }
  env_.stand_in().disks().set_instance_page_size(1);
  const std::string url =
      std::string("https://compute.googleapis.com/compute/v1/projects/") + GcpTestEnv::kProject +
      "/zones/z1/instances";
  // Returns the names on a page and the token of the next; an empty token marks the last page.
  auto names = [](const Reply& r) {
    Json::Value v;
    Json::Reader().parse(r.body, v);
    std::vector<std::string> out;
    for (const auto& item : v["items"]) out.push_back(item["name"].asString());
    return std::make_pair(out, v["nextPageToken"].asString());
  };
  // The filter is a regular expression over the whole name.
  Reply r = Send("GET", url + "?filter=" + googleapis::client::EscapeForUrl("name eq c1-vm-[0-9]+"), "", bearer);
  ASSERT_EQ(r.status, 200) << r.body;
  auto page = names(r);
  EXPECT_EQ(page.first, std::vector<std::string>{"c1-vm-0"});
  r = Send("GET", url + "?filter=" + googleapis::client::EscapeForUrl("name eq c1-vm-[0-9]+") + "&pageToken=" +
                      page.second, "", bearer);
  EXPECT_EQ(names(r).first, std::vector<std::string>{"c1-vm-1"});
  EXPECT_TRUE(names(r).second.empty());

  // Each call is a fresh GET and moves a pending stop or start along, so the number and order of
  // these calls matter to the checks below.
  auto status = [&] {
    Json::Value v;
    Json::Reader().parse(Send("GET", url + "/c1-vm-0", "", bearer).body, v);
    return v["status"].asString();
  };
  // With 2, the first read after a stop still shows STOPPING and the second shows TERMINATED; a
  // start goes from STAGING to RUNNING in the same way. An extra read in between would shift the
  // expected values.
  env_.stand_in().disks().set_stop_reads(2);
  env_.stand_in().disks().set_start_reads(2);
  EXPECT_EQ(Send("POST", url + "/c1-vm-0/stop", "", bearer).status, 200);
  EXPECT_EQ(status(), "STOPPING");
  EXPECT_EQ(status(), "TERMINATED");
  EXPECT_EQ(Send("POST", url + "/c1-vm-0/start", "", bearer).status, 200);
  EXPECT_EQ(status(), "STAGING");
  EXPECT_EQ(status(), "RUNNING");

  // A protected VM is not deleted; without the protection it is.
  r = Send("DELETE", url + "/c1-vm-0", "", bearer);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("resourceIsProtected"), std::string::npos);
  EXPECT_EQ(Send("POST", url + "/c1-vm-0/setDeletionProtection?deletionProtection=false", "",
                 bearer).status, 200);
  // The same request that was refused goes through once the protection is off, and afterwards both
  // reading and deleting the VM give 404.
  EXPECT_EQ(Send("DELETE", url + "/c1-vm-0", "", bearer).status, 200);
  EXPECT_EQ(Send("GET", url + "/c1-vm-0", "", bearer).status, 404);
  EXPECT_EQ(Send("DELETE", url + "/c1-vm-0", "", bearer).status, 404);
}

TEST_F(GcpStandInTest, FaultsCarryTheServiceBodies) {
  // The request carries no token, yet the answer is the fault's 403 and not a 401: faults come
  // before the credentials check. A count of 1 is used up by that one request, which leaves the
  // next to the second fault.
  GcpStandIn::Fault limit;
  limit.status = 403;
  limit.code = "rateLimitExceeded";
  limit.count = 1;
  env_.stand_in().AddFault(limit);
  const Reply r = Send("GET", "https://compute.googleapis.com/compute/v1/projects/p", "");
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(GcpConnectorBaseOp::IsUsageLimitError(r.body)) << r.body;
  // For ever: a client resends once on a reused connection that closes.
  GcpStandIn::Fault drop;
  drop.drop_connection = true;
  drop.count = -1;
  env_.stand_in().AddFault(drop);
  // No HTTP status arrives on a dropped connection, so Send gives 0 or -1 depending on whether a
  // response object exists.
  EXPECT_LE(Send("GET", "https://compute.googleapis.com/compute/v1/projects/p", "").status, 0);
  env_.stand_in().ClearFaults();
}

// A copy tool lists its destination's prefix to tell an object from a
// folder: names holding the delimiter past the prefix fold into one common
// prefix each.
TEST_F(GcpStandInTest, StorageListingByPrefixFoldsFolders) {
  // Prefix "a" matches all but "x". With the delimiter, "a/b", "a/c/d" and "a/c/e" have a slash
  // after the prefix and fold into "a/", while "ab" stays a key. With prefix "a/", "a/b" has no
  // further slash and stays, and the other two fold into "a/c/".
  for (const char* o : {"a/b", "a/c/d", "a/c/e", "ab", "x"}) {
    env_.stand_in().mutate().PutObject("bkt", o, "12345");
  }
  Json::Value body;
  ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(
      Token(Jwt(Claims(), env_.account().private_pem())).body, &body));
  const std::string bearer = "Bearer " + body["access_token"].asString();
  const std::pair<const char*, const char*> cases[] = {
      {"?delimiter=/&prefix=a", "ab a/"},
      {"?delimiter=/&prefix=a/", "a/b a/c/"},
      {"?prefix=a", "a/b a/c/d a/c/e ab"},
      {"", "a/b a/c/d a/c/e ab x"},
      {"?prefix=none", ""},
  };
  // Takes keys and folded prefixes alike, in the order of the reply, so the expected strings also
  // fix that keys come before prefixes.
  const std::regex names("<(?:Key|Prefix)>([^<]+)</(?:Key|Prefix)>");
  for (const auto& [query, expected] : cases) {
    const Reply r = Send("GET", std::string("https://storage.googleapis.com/bkt/") + query, "", bearer);
    EXPECT_EQ(r.status, 200) << query;
    // The listing's own <Prefix> comes first: left out.
    std::string seen;
    // Every reply needs a closing Prefix tag, even for a query without a prefix, because substr
    // throws when the search finds nothing.
    const std::string from = r.body.substr(r.body.find("</Prefix>"));
    for (std::sregex_iterator it(from.begin(), from.end(), names), end; it != end; ++it) {
      seen += (seen.empty() ? "" : " ") + (*it)[1].str();
    }
    EXPECT_EQ(seen, expected) << query << ": " << r.body;
  }
  // Compared as literal text, so the order of the elements and the fixed modification time count
  // too. Size 5 is the length of "12345".
  const Reply one = Send("GET", "https://storage.googleapis.com/bkt/?prefix=x", "", bearer);
  EXPECT_NE(one.body.find("<Key>x</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified>"
                          "<ETag>\"827ccb0eea8a706c4c34a16891f84e7b\"</ETag><Size>5</Size>"),
            std::string::npos)
      << one.body;
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp::testing
