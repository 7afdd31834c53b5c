/*
 * Checks request signing three ways: against a fixed canonical request and signature, against
 * botocore, and against the signature curl puts on a real request to a loopback server. Each test
 * fills an HttpRequest, lets the signer write its headers into that same object, and then reads
 * the Authorization header back. Signing times are passed in instead of taken from a clock,
 * because the signature covers the timestamp and both sides must use the same one. The two
 * comparison tests skip when their outside tool is not available.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_sigv4_signer.h"

#include <gtest/gtest.h>

#include <regex>

#include "kavix/cloud/connectors/aws/sdk/sigv4_oracle_testing.h"
#include "util/net/curl/curl_test_server.h"

namespace Aws::Client {
namespace {

using Auth::AWSCredentials;
using Http::HttpMethod;
using Http::HttpRequest;
using Utils::DateFormat;
using Utils::DateTime;

constexpr char kKeyId[] = "AKIDEXAMPLE";
constexpr char kSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// A bad timestamp is reported with EXPECT, since a fatal ASSERT works only in functions returning
// void; the test therefore goes on and fails with the offending text in its output.
DateTime At(const char* basic) {
  DateTime t(basic, DateFormat::ISO_8601_BASIC);
  EXPECT_TRUE(t.WasParseSuccessful()) << basic;
  return t;
}

// Carries no date or Authorization header, so whatever the tests find of those was put there by
// the signer.
HttpRequest ListUsers() {
  HttpRequest r;
  r.method = HttpMethod::HTTP_GET;
  r.host = "iam.amazonaws.com";
  r.query = {{"Action", "ListUsers"}, {"Version", "2010-05-08"}};
  r.SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  return r;
}

TEST(SigV4, PublishedListUsersExample) {
  HttpRequest r = ListUsers();
  const AWSAuthV4Signer signer("iam", "us-east-1");
  ASSERT_TRUE(signer.SignRequest(r, AWSCredentials(kKeyId, kSecret),
                                 At("20150830T123600Z")));
  // Read after signing, because the x-amz-date line exists only once SignRequest has added that
  // header. Authorization is absent from the expected text: a signature cannot cover itself.
  EXPECT_EQ(signer.CanonicalRequest(r, nullptr),
            "GET\n/\nAction=ListUsers&Version=2010-05-08\n"
            "content-type:application/x-www-form-urlencoded; charset=utf-8\n"
            "host:iam.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
            "content-type;host;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The credential scope repeats the date part of the timestamp, so 20150830T123600Z gives
  // 20150830, followed by region and service in the reverse of the constructor's order.
  EXPECT_EQ(r.GetHeader("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/"
            "aws4_request, SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
  EXPECT_EQ(r.Url(), "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08");
}

TEST(SigV4, ResignReplacesTheOldSignatureAndRefusesMissingKeys) {
  HttpRequest r = ListUsers();
  const AWSAuthV4Signer signer("iam", "us-east-1");
  // The first signing uses a session token, so that the second, without one, has something stale
  // to clear away.
  ASSERT_TRUE(signer.SignRequest(r, AWSCredentials(kKeyId, kSecret, "tok1"),
                                 At("20150830T123600Z")));
  const std::string first = r.GetHeader("Authorization");
  // A resend with long-term keys a minute later: one date, no token left.
  ASSERT_TRUE(signer.SignRequest(r, AWSCredentials(kKeyId, kSecret),
                                 At("20150830T123700Z")));
  // Counts by walking the header list, because GetHeader hands back one value and would not reveal
  // a second header of the same name.
  int authorizations = 0, dates = 0;
  for (const auto& [name, value] : r.headers()) {
    authorizations += name == "Authorization";
    dates += name == "X-Amz-Date";
  }
  EXPECT_EQ(authorizations, 1);
  EXPECT_EQ(dates, 1);
  // A token left over from the first signing would be sent along with keys it does not belong to.
  EXPECT_FALSE(r.HasHeader("X-Amz-Security-Token"));
  EXPECT_EQ(r.GetHeader("X-Amz-Date"), "20150830T123700Z");
  EXPECT_NE(r.GetHeader("Authorization"), first);

  HttpRequest untouched = ListUsers();
  // An empty secret must be refused before the request is changed: neither header may appear.
  EXPECT_FALSE(signer.SignRequest(untouched, AWSCredentials(kKeyId, ""),
                                  At("20150830T123600Z")));
  EXPECT_FALSE(untouched.HasHeader("Authorization"));
  EXPECT_FALSE(untouched.HasHeader("X-Amz-Date"));
}

// One request to be signed by both sides. The entries below are initialised by position, so a
// field added or moved here shifts each of them.
struct OracleCase {
  const char* name;
  const char* service;
  const char* region;
  // Switches two signer settings at once: the payload goes unsigned and the path is not escaped
  // again.
  bool s3;
  HttpMethod method;
  const char* host;
  // Written unencoded, blanks and percent signs included; the request and signer do the encoding.
  std::string path;
  HttpRequest::Pairs query;
  HttpRequest::Pairs headers;
  std::string body;
  const char* token;
};

// Query values and paths are given raw, while form bodies are already percent-encoded, because a
// body is hashed exactly as it is sent. The names appear only in failure messages.
std::vector<OracleCase> OracleCases() {
  const char* kForm = "application/x-www-form-urlencoded; charset=utf-8";
  return {
      {"form values with + = & ~, blanks and UTF-8", "ec2", "us-east-1", false,
       HttpMethod::HTTP_POST, "ec2.us-east-1.amazonaws.com", "/", {},
       {{"Content-Type", kForm}},
       "Action=DescribeInstanceStatus&Version=2016-11-15&Filter.1.Value.1=a%2Bb%3Dc%26d~e%20f%C3%A9",
       ""},
      {"repeated and unsorted query names", "ec2", "eu-west-1", false, HttpMethod::HTTP_GET,
       "ec2.eu-west-1.amazonaws.com", "/",
       {{"Version", "2016-11-15"}, {"InstanceId.2", "i-b"}, {"Action", "DescribeInstanceStatus"},
        {"InstanceId.1", "i-a"}, {"Tag", "z"}, {"Tag", "a b"}, {"Name", "x+y=~&"},
        {"Unicode", "\xc3\xa9t\xc3\xa9"}},
       {}, "", ""},
      {"a session token", "sts", "us-west-2", false, HttpMethod::HTTP_POST,
       "sts.us-west-2.amazonaws.com", "/", {}, {{"Content-Type", kForm}},
       "Action=AssumeRole&RoleArn=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fr&"
       "RoleSessionName=s&Version=2011-06-15",
       "FwoGZXIvYXdzEBYaDOtoken/with+plus="},
      {"S3 PUT with an unsigned payload and a key with /, a blank and %", "s3", "us-east-1", true,
       HttpMethod::HTTP_PUT, "bucket-1.s3.us-east-1.amazonaws.com",
       "/dir/sub dir/100% done.txt", {}, {{"Content-Type", "application/octet-stream"}},
       "payload bytes", ""},
      {"an empty body with spaced header values", "ec2", "ap-south-1", false, HttpMethod::HTTP_GET,
       "ec2.ap-south-1.amazonaws.com", "/", {{"Action", "DescribeRegions"}},
       {{"X-Custom", "  a   b  c "}, {"User-Agent", "ignored/1.0"}}, "", ""},
      {"a path that needs encoding outside S3", "execute-api", "us-east-1", false,
       HttpMethod::HTTP_GET, "abc.execute-api.us-east-1.amazonaws.com",
       "/stage/a b/c%d", {}, {}, "", "tok"},
  };
}

// Gathers all requests into one JSON array so that botocore is asked once; the answers are matched
// to ours by index.
TEST(SigV4, AgreesWithBotocore) {
  const std::vector<OracleCase> cases = OracleCases();
  const DateTime now = At("20261228T091500Z");
  Json::Value requests(Json::arrayValue);
  std::vector<std::string> ours;
  for (const OracleCase& c : cases) {
    HttpRequest r;
    r.method = c.method;
    r.host = c.host;
    r.path = c.path;
    r.query = c.query;
    r.body = c.body;
    // Built from the case's own headers and not from the signed request, so the oracle never sees
    // the date, token or Authorization header our signer added. Pairs in an array keep their
    // order.
    Json::Value headers(Json::arrayValue);
    for (const auto& [name, value] : c.headers) {
      r.SetHeader(name, value);
      Json::Value h(Json::arrayValue);
      h.append(name);
      h.append(value);
      headers.append(h);
    }
    // In SigV4 the canonical path is encoded once for S3 but twice for other services, hence the
    // flag that is the inverse of s3.
    const AWSAuthV4Signer signer(
        c.service, c.region,
        c.s3 ? AWSAuthV4Signer::PayloadSigningPolicy::Never
             : AWSAuthV4Signer::PayloadSigningPolicy::RequestDependent,
        /*url_escape_path=*/!c.s3);
    ASSERT_TRUE(signer.SignRequest(r, AWSCredentials(kKeyId, kSecret, c.token), now));
    // With signing policy Never, this literal stands where the hash of the body would otherwise
    // go.
    if (c.s3) {
      EXPECT_EQ(r.GetHeader("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
    }
    ours.push_back(r.GetHeader("Authorization"));

    Json::Value j;
    j["method"] = Http::HttpMethodName(c.method);
    j["url"] = r.Url();
    j["headers"] = headers;
    j["body"] = c.body;
    j["service"] = c.service;
    j["region"] = signer.region();
    j["key"] = kKeyId;
    j["secret"] = kSecret;
    j["token"] = c.token;
    j["s3"] = c.s3;
    j["timestamp"] = now.ToGmtString(DateFormat::ISO_8601_BASIC);
    requests.append(j);
  }
  std::string missing;
  const std::vector<std::string> theirs =
      Testing::BotocoreAuthorizations(requests, &missing);
  // Tested before the sizes are compared, so a machine without the tool reports a skip and not a
  // failure.
  if (!missing.empty()) {
    GTEST_SKIP() << missing;
  }
  // Must be fatal, as the loop below indexes both vectors with the same i.
  ASSERT_EQ(theirs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(ours[i], theirs[i]) << cases[i].name;
  }
}

// curl signs a GET and a POST to a loopback server; ours, given the same
// request and time, must produce the same Authorization.
TEST(SigV4, AgreesWithCurl) {
  int status = 0;
  // Help output goes through one stream with errors merged in, so a machine without curl also ends
  // up in the skip below.
  const std::string help = Testing::RunCommand("curl --help all 2>&1", &status);
  if (help.find("--aws-sigv4") == std::string::npos) {
    GTEST_SKIP() << "curl without --aws-sigv4";
  }
  velantra::util::net::testing::TestHttpServer server(
      [](const velantra::util::net::testing::ReceivedRequest&) {
        return velantra::util::net::testing::TestHttpServer::Response(200, "OK", "");
      });
  // `args` is pasted into the shell command as it stands and so carries its own quotes. `body`
  // must repeat the data given there, because our request is rebuilt from it.
  struct Case {
    const char* args;
    HttpMethod method;
    const char* path_and_query;
    std::string body;
  };
  const Case kCases[] = {
      {"", HttpMethod::HTTP_GET, "/?Action=DescribeRegions&Version=2016-11-15", ""},
      {"-X POST -H 'Content-Type: application/x-www-form-urlencoded' "
       "--data-binary 'Action=DescribeInstanceStatus&Version=2016-11-15'",
       HttpMethod::HTTP_POST, "/", "Action=DescribeInstanceStatus&Version=2016-11-15"},
  };
  for (const Case& c : kCases) {
    // The option names region and service, which must match the signer built further down. The URL
    // is quoted because its & would otherwise end the shell command.
    const std::string cmd = std::string("curl -s -o /dev/null --aws-sigv4 aws:amz:us-east-1:ec2 --user ") +
                            kKeyId + ":" + kSecret + " " + c.args + " '" +
                            server.Url(c.path_and_query) + "'";
    Testing::RunCommand(cmd, &status);
    ASSERT_EQ(status, 0) << cmd;
  }
  // Each curl run finishes before the next begins, so received[i] belongs to kCases[i].
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& got = received[i];
    const std::string auth = got.Header("authorization");
    std::smatch m;
    // Captures up to the next comma, for example "host;x-amz-date".
    ASSERT_TRUE(std::regex_search(auth, m, std::regex("SignedHeaders=([^,]+)"))) << auth;
    HttpRequest r;
    r.method = kCases[i].method;
    r.scheme = "http";
    r.host = "127.0.0.1";
    r.port = server.port();
    const std::string pq = kCases[i].path_and_query;
    const size_t q = pq.find('?');
    // Without a '?', q is npos and the whole string becomes the path.
    r.path = pq.substr(0, q);
    if (q != std::string::npos) {
      std::string rest = pq.substr(q + 1);
      size_t start = 0;
      while (start <= rest.size()) {
        const size_t amp = rest.find('&', start);
        // For "Action=DescribeRegions&Version=2016-11-15" the first & is at 22, so the pair is
        // characters 0 to 21 and the next starts at 23. On the last pair amp is npos, the length
        // is huge and substr stops at the end.
        const std::string kv = rest.substr(start, amp - start);
        const size_t eq = kv.find('=');
        // No percent-decoding takes place, and each pair needs an '='; the queries in kCases meet
        // both conditions.
        r.query.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
      }
    }
    r.body = kCases[i].body;
    // The headers curl signed, as it sent them.
    std::string names = m[1].str();
    for (size_t start = 0; start <= names.size();) {
      const size_t semi = names.find(';', start);
      const std::string name = names.substr(start, semi - start);
      // Host and date are left out because the signer derives them from r and the time it is
      // given.
      if (name != "host" && name != "x-amz-date") r.SetHeader(name, got.Header(name));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    const AWSAuthV4Signer signer("ec2", "us-east-1");
    // Reusing curl's timestamp is what makes the signatures comparable.
    ASSERT_TRUE(signer.SignRequest(
        r, AWSCredentials(kKeyId, kSecret),
        DateTime(got.Header("x-amz-date"), DateFormat::ISO_8601_BASIC)));
    // Compares the whole header, so scope, signed header list and signature must all match.
    EXPECT_EQ(r.GetHeader("Authorization"), auth) << got.request_line;
  }
}

}  // namespace
}  // namespace Aws::Client
