#include "qa/lib/restRuntime/rest_runtime.h"

#include <fstream>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "qa/lib/restRuntime/operation.h"
#include "qa/lib/restRuntime/testing/loopback_peer.h"
#include "qa/lib/swaggerConnector/models/registry.h"

DECLARE_string(rest_runtime_bearer_token_file);
DECLARE_string(curl_http_default_ssl_ca_cert_file);

namespace velantra::qa::rest {
namespace {

using testing::LoopbackPeer;
using testing::Scripted;
using namespace std::chrono_literals;

TEST(PathWriterTest, JoinsCleansAndEscapesOneSegment) {
  struct Case {
    std::string base, pattern, value, want;
  } cases[] = {
      {"/ivraservices/api/v1", "/public/roles/{name}", "a/b c", "/ivraservices/api/v1/public/roles/a%2Fb%20c"},
      {"/base//", "//x/./y/../{name}", "k-_.~$&+:=@", "/base/x/k-_.~$&+:=@"},
      {"/base", "/x/{name}/", "%?#é", "/base/x/%25%3F%23%C3%A9/"},
      {"/", "/", "", "/"},
  };
  for (const Case& c : cases) {
    auto p = BuildPath(c.base, c.pattern, {{"name", c.value}});
    ASSERT_TRUE(p) << c.pattern << ": " << p.error();
    EXPECT_EQ(*p, c.want);
  }
  // Values that another resource would answer: the collection, the parent.
  for (std::string bad : {"", ".", ".."}) {
    auto p = BuildPath("/b", "/public/staticRoutes/{ip}", {{"ip", bad}});
    ASSERT_FALSE(p) << bad;
    EXPECT_NE(p.error().find("ip"), std::string::npos) << p.error();
  }
  EXPECT_FALSE(BuildPath("/b", "/x/{id}", {}));
}

TEST(QueryWriterTest, FormEncodedInByteOrder) {
  std::map<std::string, std::vector<std::string>> q = {
      {"sids", {"a,b"}}, {"Zed", {"x y"}}, {"domain", {""}}, {"a~", {"&=+/"}}};
  EXPECT_EQ(EncodeQuery(q), "Zed=x+y&a~=%26%3D%2B%2F&domain=&sids=a%2Cb");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(MediaTypeTest, ParsedOrRefusedAsTheParserSays) {
  struct Case {
    std::string header, want;
    bool ok;
  } cases[] = {
      {"application/json", "application/json", true},
      {"Application/JSON; charset=UTF-8", "application/json", true},
      {"text/html;charset=\"utf-8\"", "text/html", true},
      {"text", "text", true},
      {"application/", "mime: expected token after slash", false},
      {"application json", "mime: expected slash after first token", false},
      {"/json", "mime: no media type", false},
      {"a/b c", "mime: unexpected content after media subtype", false},
      {"a/b; charset", "mime: invalid media parameter", false},
  };
  for (const Case& c : cases) {
    auto r = ParseMediaType(c.header);
    ASSERT_EQ(bool(r), c.ok) << c.header;
    EXPECT_EQ(c.ok ? *r : r.error(), c.want) << c.header;
  }
  for (std::string_view t : {"application/json", "application/xml", "text/plain", "text/html", "text/csv",
                             "application/octet-stream"})
    EXPECT_NE(ConsumerFor(t), nullptr) << t;
  EXPECT_EQ(ConsumerFor("image/png"), nullptr);
}

TEST(FirstJsonValueTest, OnlyTheFirstValueIsRead) {
  EXPECT_EQ(FirstJsonValue("  \n"), "");
  EXPECT_EQ(FirstJsonValue(R"( {"a":"}{"} {"b":2})"), R"({"a":"}{"})");
  EXPECT_EQ(FirstJsonValue("[1,[2]] [3]"), "[1,[2]]");
  EXPECT_EQ(FirstJsonValue("true false"), "true");
  EXPECT_EQ(FirstJsonValue(R"("a\"b" 1)"), R"("a\"b")");
  EXPECT_EQ(FirstJsonValue("<html>"), "<html>");
}

TEST(DumpTest, CredentialsMasked) {
  const std::string out = MaskForDump("POST /x HTTP/1.1\r\nAuthorization: Bearer abc123\r\n\r\n",
                                      R"({"username":"u","password":"hunter22","nested":{"s3SecretKey":"k9"}})");
  EXPECT_EQ(out.find("abc123"), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter22"), std::string::npos) << out;
  EXPECT_EQ(out.find("k9"), std::string::npos) << out;
  EXPECT_NE(out.find("\"u\""), std::string::npos) << out;
}

// Rows of the shapes the tables hold, on real models.
const OpRow kGetText{"t", "GetAlertById", "GetAlertByID", "GET", "/public/alerts/{id}",
                     {PathParam("id", Kind::kText)}, BodyKind::kNone, {}, {Ok("Alert")}};
const OpRow kGetList{"t", "GetAlerts", "GetAlerts", "GET", "/public/alerts",
                     {List("alertIdList", Kind::kTexts), Opt("endDateUsecs", Kind::kI64), Req("maxAlerts", Kind::kI32)},
                     BodyKind::kNone, {}, {OkList("Alert")}};
const OpRow kPost{"t", "GenerateAccessToken", "GenerateAccessToken", "POST", "/public/accessTokens",
                  {}, BodyKind::kModel, "AccessTokenCredential", {Created("AccessToken")}};
const OpRow kDelete{"t", "RemoveVlan", "RemoveVlan", "DELETE", "/public/vlans/{id}",
                    {PathParam("id", Kind::kI32)}, BodyKind::kNone, {}, {NoContent()}};
const OpRow kGetBody{"t", "GetWithBody", "GetWithBody", "GET", "/odd", {}, BodyKind::kModel, "RequestError",
                     {Ok("RequestError")}};
const OpRow kPartition{"t", "GetClusterPartitionById", "GetClusterPartitionByID", "GET",
                       "/public/clusterPartitions/{id}", {PathParam("id", Kind::kI64)}, BodyKind::kNone, {},
                       {Ok("ClusterPartition"), NotFoundError()}};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.PointClients();
    client_ = std::make_unique<TagClient>(NewTransport("localhost", "/ivraservices/api/v1", {"https"}),
                                          StandardFormats());
  }
  Reply Call(const OpRow& row, Params p = {}) { return client_->Call(row, &p); }

  gflags::FlagSaver saver_;
  LoopbackPeer peer_;
  std::unique_ptr<TagClient> client_;
};

TEST_F(RuntimeTest, WireForm) {
  // A GET without a body carries no Content-Type; the query is sorted.
  peer_.Script({.body = "[]"});
  auto r = Call(kGetList, Params().With("alertIdList", std::vector<std::string>{"a", "b c"}).With("endDateUsecs", int64_t{0}));
  ASSERT_TRUE(r.ok()) << r.error->Error();
  auto seen = peer_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/ivraservices/api/v1/public/alerts?alertIdList=a%2Cb+c&endDateUsecs=0&maxAlerts=0");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
  EXPECT_EQ(seen[0].headers.count("cookie"), 0u);
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);

  // A body: JSON, one line feed, its length; <>& unescaped.
  peer_.Clear();
  models::Record cred(*models::FindModel("AccessTokenCredential"));
  cred.Set("username", models::Value{std::string("<a&b>")});
  peer_.Script({.status = 201, .body = R"({"accessToken":"tok","tokenType":"Bearer"})"});
  r = Call(kPost, Params().WithBody(cred));
  ASSERT_TRUE(r.ok()) << r.error->Error();
  seen = peer_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, *cred.ToJson() + "\n");
  EXPECT_NE(seen[0].body.find(R"("<a&b>")"), std::string::npos);
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].headers["content-length"], std::to_string(seen[0].body.size()));

  // A body-less DELETE still names its type; a body on GET travels.
  peer_.Clear();
  peer_.SetFallback({.status = 204, .body = ""});
  ASSERT_TRUE(Call(kDelete, Params().WithID(-7)).ok());
  peer_.SetFallback({.status = 200, .body = "{}"});
  ASSERT_TRUE(Call(kGetBody).ok());
  seen = peer_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].path, "/ivraservices/api/v1/public/vlans/-7");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "{}\n");
  EXPECT_EQ(seen[1].headers["content-type"], "application/json");
}

TEST_F(RuntimeTest, PathValuesThatAddressAnotherResourceSendNothing) {
  for (std::string v : {"", ".", ".."}) {
    auto r = Call(kGetText, Params().With("id", v));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, ErrorKind::kWriter) << r.error->Error();
  }
  // Never set: the empty text, refused too.
  EXPECT_EQ(client_->Call(kGetText).error->kind, ErrorKind::kWriter);
  EXPECT_EQ(peer_.requests(), 0);
  ASSERT_TRUE(Call(kGetText, Params().With("id", std::string("a/ b"))).ok());
  EXPECT_EQ(peer_.seen().at(0).path, "/ivraservices/api/v1/public/alerts/a%2F%20b");
}

TEST_F(RuntimeTest, ZeroTimeoutFailsBeforeAnythingIsSentOrRead) {
  int reads = 0;
  Params p;
  p.WithTimeout(0ns);
  Operation op = Describe(kGetList, &p);
  op.reader = [&reads](const Response&, const Consumer&) {
    ++reads;
    return Reply{};
  };
  auto transport = NewTransport("localhost", "/b", {});
  Reply r = transport->Submit(op);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, ErrorKind::kTimeout);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(peer_.requests(), 0);
  // A method the client does not know is not sent as another one.
  Params q;
  Operation brew = Describe(kGetList, &q);
  brew.method = "BREW";
  EXPECT_EQ(transport->Submit(brew).error->kind, ErrorKind::kWriter);
  EXPECT_EQ(peer_.requests(), 0);
  // A record the engine makes holds the default of 30 seconds.
  EXPECT_EQ(Params().timeout(), 30s);
}

TEST_F(RuntimeTest, Replies) {
  const std::string html = "<html><body>Internal Server Error</body></html>";
  struct Case {
    std::string name;
    const OpRow* row;
    Scripted reply;
    std::optional<ErrorKind> error;  // none: success
    std::string text;                // the record's or the error's text (a prefix)
  } cases[] = {
      {"empty 2xx body, model", &kGetText, {.body = ""}, {}, "[GET /public/alerts/{id}][200] getAlertByIdOK  &{"},
      {"blank 2xx body, list", &kGetList, {.body = " \n"}, {}, "[GET /public/alerts][200] getAlertsOK  []"},
      {"204 body not read", &kDelete, {.status = 204, .body = "not json"}, {}, "[DELETE /public/vlans/{id}][204] removeVlanNoContent "},
      {"declared 404", &kPartition, {.status = 404, .body = R"({"errorCode":"x"})"}, ErrorKind::kDeclared,
       "[GET /public/clusterPartitions/{id}][404] getClusterPartitionByIdNotFound "},
      {"undeclared status", &kGetText, {.status = 418, .body = R"({"errorCode":"teapot","message":"m"})"},
       ErrorKind::kDefault, "[GET /public/alerts/{id}][418] GetAlertById default  &{ErrorCode:teapot Message:m}"},
      {"undeclared 2xx", &kPost, {.status = 200, .body = ""}, ErrorKind::kDefault,
       "[POST /public/accessTokens][200] GenerateAccessToken default  &{ErrorCode: Message:}"},
      {"no Content-Type is JSON", &kGetList, {.body = "[{}]", .no_type = true}, {}, "[GET /public/alerts][200] getAlertsOK  [0x"},
      {"charset dropped", &kGetList, {.body = "[]", .headers = {{"Content-Type", "application/json; charset=utf-8"}}}, {}, "[GET /public/alerts][200]"},
      {"image/png", &kGetText, {.body = "x", .headers = {{"Content-Type", "image/png"}}}, ErrorKind::kNoConsumer, "no consumer: \"image/png\""},
      {"unparsable type", &kGetText, {.body = "{}", .headers = {{"Content-Type", "application/"}}}, ErrorKind::kContentType,
       "parse content type: mime: expected token after slash"},
      {"two JSON values", &kGetText, {.status = 500, .body = R"({"errorCode":"one"} {"errorCode":"two"})"}, ErrorKind::kDefault,
       "[GET /public/alerts/{id}][500] GetAlertById default  &{ErrorCode:one Message:}"},
      {"500 HTML page", &kGetText, {.status = 500, .body = html, .headers = {{"Content-Type", "text/html"}}}, ErrorKind::kDecode, "text consumer"},
      {"500 bad JSON", &kGetText, {.status = 500, .body = "{oops"}, ErrorKind::kDecode, "RequestError"},
      {"list for a model", &kPartition, {.body = "[]"}, ErrorKind::kDecode, "ClusterPartition"},
      {"XML error body", &kGetText,
       {.status = 503, .body = "<RequestError><ErrorCode>busy</ErrorCode><Message>later</Message></RequestError>",
        .headers = {{"Content-Type", "application/xml"}}},
       ErrorKind::kDefault, "[GET /public/alerts/{id}][503] GetAlertById default  &{ErrorCode:busy Message:later}"},
      {"CSV for a record", &kGetText, {.body = "a,b", .headers = {{"Content-Type", "text/csv"}}}, ErrorKind::kDecode, "csv"},
      {"bytes for a record", &kGetText, {.body = "", .headers = {{"Content-Type", "application/octet-stream"}}},
       ErrorKind::kDecode, "byte stream"},
      {"empty text body", &kGetText, {.body = "", .headers = {{"Content-Type", "text/plain"}}}, {},
       "[GET /public/alerts/{id}][200] getAlertByIdOK  &{"},
      {"dropped", &kDelete, {.drop = true}, ErrorKind::kConnect, "exchange failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.Script(c.reply);
    Params p;
    if (c.row == &kGetText) p.With("id", std::string("a1"));
    Reply r = Call(*c.row, p);
    ASSERT_EQ(r.ok(), !c.error.has_value()) << (r.ok() ? r.result->Error() : r.error->Error());
    if (c.error) {
      EXPECT_EQ(r.error->kind, *c.error);
      EXPECT_EQ(r.error->Error().substr(0, c.text.size()), c.text) << r.error->Error();
      if (r.error->kind == ErrorKind::kDefault) {
        EXPECT_EQ(r.error->record->Code(), c.reply.status);
      }
    } else {
      EXPECT_EQ(r.result->Error().substr(0, c.text.size()), c.text) << r.result->Error();
    }
  }
}

TEST_F(RuntimeTest, SlowRepliesEndAtTheDeadline) {
  for (Scripted slow : {Scripted{.delay_msecs = 1500}, Scripted{.body = std::string(64, ' ') + "{}", .body_delay_msecs = 1500}}) {
    peer_.Script(slow);
    Reply r = Call(kGetText, Params().With("id", std::string("a")).WithTimeout(300ms));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, ErrorKind::kTimeout) << r.error->Error();
  }
}

TEST_F(RuntimeTest, DroppedRepliesToPostAndDeleteAreNotResent) {
  // A kept connection first, so that a silent resend would have one to use.
  ASSERT_TRUE(Call(kGetText, Params().With("id", std::string("a"))).ok());
  peer_.SetFallback({.drop = true});
  EXPECT_EQ(Call(kPost).error->kind, ErrorKind::kConnect);
  EXPECT_EQ(Call(kDelete, Params().WithID(1)).error->kind, ErrorKind::kConnect);
  EXPECT_EQ(peer_.requests(), 3);
}

TEST_F(RuntimeTest, RedirectsWithinTheOriginOnly) {
  const std::string self = "https://localhost/ivraservices/api/v1/public/alerts/a";
  for (int i = 0; i < kMaxRedirects; ++i) peer_.Script({.status = 307, .body = "", .headers = {{"Location", self}}});
  ASSERT_TRUE(Call(kGetText, Params().With("id", std::string("a"))).ok());
  EXPECT_EQ(peer_.requests(), kMaxRedirects + 1);

  peer_.Clear();
  peer_.SetFallback({.status = 302, .body = "", .headers = {{"Location", "/elsewhere"}}});
  Reply r = Call(kGetText, Params().With("id", std::string("a")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, ErrorKind::kRedirects);
  EXPECT_EQ(peer_.seen().size(), size_t(kMaxRedirects + 1));

  // Another host (which the connect-to list would bring here): not followed,
  // the 3xx is the reply.
  peer_.Clear();
  peer_.SetFallback({.status = 307, .body = "", .headers = {{"Location", "https://other.example/x"}}});
  r = Call(kPost);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, ErrorKind::kDefault);
  EXPECT_EQ(r.error->record->Code(), 307);
  EXPECT_EQ(peer_.seen().size(), 1u);

  // 303 after a POST: a GET without the body.
  peer_.Clear();
  peer_.SetFallback({.status = 201, .body = "{}"});
  peer_.Script({.status = 303, .body = "", .headers = {{"Location", "/ivraservices/api/v1/public/accessTokens"}}});
  ASSERT_TRUE(Call(kPost).ok());
  auto seen = peer_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(RuntimeTest, NoCookiesKept) {
  peer_.Script({.body = "{}", .headers = {{"Set-Cookie", "session=s1; Path=/"}}});
  ASSERT_TRUE(Call(kGetText, Params().With("id", std::string("a"))).ok());
  ASSERT_TRUE(Call(kGetText, Params().With("id", std::string("a"))).ok());
  EXPECT_EQ(peer_.seen().at(1).headers.count("cookie"), 0u);
}

TEST_F(RuntimeTest, BearerTokenWhenSet) {
  const std::string file = peer_.ca_file() + ".token";
  std::ofstream(file) << "tok-123\n";
  FLAGS_rest_runtime_bearer_token_file = file;
  TagClient c(NewTransport("localhost", "/b", {}), nullptr);
  ASSERT_TRUE(c.Call(kGetText, &Params().With("id", std::string("a"))).ok());
  EXPECT_EQ(peer_.seen().at(0).headers["authorization"], "Bearer tok-123");

  FLAGS_rest_runtime_bearer_token_file = file + ".missing";
  TagClient broken(NewTransport("localhost", "/b", {}), nullptr);
  Params p;
  p.With("id", std::string("a"));
  EXPECT_EQ(broken.Call(kGetText, &p).error->kind, ErrorKind::kWriter);
  EXPECT_EQ(peer_.requests(), 1);
}

TEST_F(RuntimeTest, TlsRefusalsAreNotResent) {
  // System roots only: the test CA is unknown.
  FLAGS_curl_http_default_ssl_ca_cert_file = "";
  TagClient no_ca(NewTransport("localhost", "/b", {}), nullptr);
  Params p;
  p.With("id", std::string("a"));
  Reply r = no_ca.Call(kGetText, &p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, ErrorKind::kTls) << r.error->Error();
  // A host the certificate does not name.
  peer_.PointClients();
  TagClient other(NewTransport("other.example", "/b", {}), nullptr);
  r = other.Call(kPost);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, ErrorKind::kTls) << r.error->Error();
  EXPECT_EQ(peer_.requests(), 0);
}

TEST_F(RuntimeTest, DumpWhenAskedForAtTheTransportsMaking) {
  setenv("SWAGGER_DEBUG", "1", 1);
  TagClient dumping(NewTransport("localhost", "/b", {}), nullptr);
  unsetenv("SWAGGER_DEBUG");
  TagClient quiet(NewTransport("localhost", "/b", {}), nullptr);
  models::Record cred(*models::FindModel("AccessTokenCredential"));
  cred.Set("password", models::Value{std::string("pw-in-dump")});
  peer_.SetFallback({.status = 201, .body = R"({"accessToken":"tok-in-dump"})"});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(quiet.Call(kPost, &Params().WithBody(cred)).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("POST https://"), std::string::npos);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(dumping.Call(kPost, &Params().WithBody(cred)).ok());
  const std::string dump = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(dump.find("POST https://localhost/b/public/accessTokens HTTP/1.1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("HTTP/1.1 201"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("pw-in-dump"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("tok-in-dump"), std::string::npos) << dump;
}

TEST(SchemeTest, ChoiceOrder) {
  EXPECT_EQ(ChooseScheme({}, {"https"}), "https");
  EXPECT_EQ(ChooseScheme({"http", "https"}, {}), "https");
  EXPECT_EQ(ChooseScheme({"http"}, {"https"}), "http");
  EXPECT_EQ(ChooseScheme({}, {}), "http");
}

}  // namespace
}  // namespace velantra::qa::rest
