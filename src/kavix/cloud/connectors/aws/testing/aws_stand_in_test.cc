// The AWS stand-in as signed clients see it: requests signed by botocore's
// signer or curl's own are taken, tampered ones refused with the service's
// codes; the routes, faults and the masked log.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/aws/testing/aws_stand_in_wire.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "kavix/cloud/connectors/aws/testing/sigv4_verifier.h"
#include "open_util/base/bounded_wait_testing.h"

namespace velantra::kavix::cloud::aws::testing {
namespace {

namespace stand_in = ::velantra::kavix::cloud::testing;

constexpr char kEc2[] = "https://ec2.us-east-1.amazonaws.com/";
constexpr char kSts[] = "https://sts.us-east-1.amazonaws.com/";
// Sorted: Debian 12's curl signs the query in the order it is given.
constexpr char kDescribe[] =
    "?Action=DescribeInstanceStatus&IncludeAllInstances=true&Version=2016-11-15";
// With instance ids ("&InstanceId.1=...") or filters ("&Filter.1.Name=..."),
// in sorted order.
std::string Describe(const std::string& extra) {
  // The two kinds of extra parameters belong at different places in byte order: "Filter" sorts
  // between "Action" and "IncludeAllInstances", while "InstanceId" sorts after it ('c' before 's'
  // in the third letter). A new kind of parameter needs its own place here, or curl's signature
  // over the unsorted query will not match.
  const bool filter = extra.starts_with("&Filter.");
  return std::string(kEc2) + "?Action=DescribeInstanceStatus" + (filter ? extra : "") +
         "&IncludeAllInstances=true" + (filter ? "" : extra) + "&Version=2016-11-15";
}
constexpr char kForm[] = "application/x-www-form-urlencoded; charset=utf-8";

// Makes one word for the shell that popen starts. A quote inside ends the quoted part, is added
// escaped, and opens a new one: it's becomes 'it'\''s'. Without this the "&" in a URL would end
// the command, and a blank in a header value would split it.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened yields an empty string instead of an error, so a caller for whom
// emptiness matters has to check for it, as the log test does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The output of `command` (stdout), and its exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  // popen runs the command through the shell, so a caller quotes its own words with Quote() and
  // may add redirections.
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  // Reads to the end of the output before pclose, because a child that fills the pipe would
  // otherwise block while we wait for it to exit. Appending by length keeps zero bytes in a reply.
  for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  // A child ended by a signal has no exit status, so -1 stands for it and cannot be mistaken for a
  // real status of 0 to 255.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A Python with botocore (the image's, or Debian's), or empty.
std::string BotocorePython() {
  // The search starts up to two Python processes, so its result is kept for the life of the test
  // process, including the empty result when neither has botocore.
  static const std::string found = [] {
    for (const char* py : {"/root/.pyenv/shims/python3", "/usr/bin/python3"}) {
      // access() rules out a missing interpreter cheaply. The import then decides, since a Python
      // can be installed without botocore; its exit status is 0 just when the import works.
      if (access(py, X_OK) == 0 &&
          RunCommand(std::string(py) + " -c 'import botocore.auth' 2>/dev/null").second == 0) {
        return std::string(py);
      }
    }
    return std::string();
  }();
  return found;
}

// Signs with botocore: the headers to send, as JSON members.
constexpr char kSignScript[] = R"(
import datetime, json, sys, types
import botocore.auth, botocore.awsrequest, botocore.credentials
a = json.load(open(sys.argv[1]))
if a["offset_secs"]:
    shift = datetime.timedelta(seconds=a["offset_secs"])
    if hasattr(botocore.auth, "get_current_datetime"):
        now = botocore.auth.get_current_datetime
        botocore.auth.get_current_datetime = lambda: now() + shift
    else:  # an older botocore (Debian's) reads the clock through its datetime import
        class Shifted(datetime.datetime):
            @classmethod
            def utcnow(cls):
                return datetime.datetime.utcnow() + shift
        botocore.auth.datetime = types.SimpleNamespace(datetime=Shifted, timedelta=datetime.timedelta)
creds = botocore.credentials.Credentials(a["key"], a["secret"], a["token"] or None)
req = botocore.awsrequest.AWSRequest(method=a["method"], url=a["url"], data=a["body"].encode(),
                                     headers=a["headers"])
auth = botocore.auth.S3SigV4Auth if a["service"] == "s3" else botocore.auth.SigV4Auth
auth(creds, a["service"], a["region"]).add_auth(req)
print(json.dumps(dict(req.headers.items())))
)";

struct Reply {
  int status = 0;  // 0: no HTTP answer
  std::string body;
};

// The tests fill this by position, as in {key, secret, token, region, service}, so the order of
// the fields matters. region and service go into the credential scope and have to agree with the
// host called, unless a refusal is wanted. offset_secs shifts the signing clock in BotoHeaders()
// alone; CurlSigned() does not look at it.
struct Signer {
  std::string key;
  std::string secret;
  std::string token;
  std::string region = "us-east-1";
  std::string service = "ec2";
  int offset_secs = 0;
};

class AwsStandInTest : public ::testing::Test {
 protected:
  // Static because the constructor calls it while env_ is still to be built. The process id keeps
  // test binaries running side by side apart, and the counter keeps the tests of one process
  // apart, so no test reads another's log lines.
  static AwsStandIn::Options LoggedOptions() {
    static std::atomic<int> n{0};
    AwsStandIn::Options o;
    o.imds = true;
    o.request_log = ::testing::TempDir() + "/aws_stand_in_requests_" + std::to_string(getpid()) +
                    "_" + std::to_string(++n) + ".jsonl";
    return o;
  }
  AwsStandInTest() : env_(LoggedOptions()) {}
  // The destructor's body runs before env_ is destroyed, so the options holding the path can still
  // be read here.
  ~AwsStandInTest() override { ::unlink(env_.stand_in().options().request_log.c_str()); }

  AwsStandIn& si() { return env_.stand_in(); }
  std::string Tmp(const std::string& name) {
    return si().options().dir + "/" + name;
  }
  Signer User() { return Signer{si().key().access_key_id, si().key().secret_access_key, ""}; }
  // The session token has to travel with the temporary key pair. The service is a parameter
  // because the same credentials are used for both EC2 and STS, each with its own scope.
  static Signer Temporary(const AwsStandIn::IssuedCredentials& c, const std::string& service) {
    return Signer{c.access_key_id, c.secret_access_key, c.session_token, "us-east-1", service};
  }

  // Sends with the curl program through the stand-in's CA and address.
  // `extra`: further curl words (already quoted).
  Reply Curl(const std::string& method, const std::string& url,
             const std::vector<std::pair<std::string, std::string>>& headers,
             const std::string& body, const std::string& extra = "") {
    // Several threads call Curl() at once in the held-requests test, so the counter is atomic and
    // each request gets a body file of its own.
    static std::atomic<int> n{0};
    const std::string body_file = Tmp("body" + std::to_string(++n));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl opens it.
    std::ofstream(body_file) << body;
    // curl writes the body, then a newline and the status code, which puts both into one output
    // that is split again below. The backslash is doubled so that curl, not the C++ compiler,
    // turns \n into the newline.
    std::string cmd = "curl -sS -X " + method + " -w '\\n%{http_code}' " + extra;
    if (url.starts_with("https://")) {
      cmd += " --cacert " + Quote(program_ca_.empty() ? si().ca_file() : program_ca_) +
             " --connect-to " +
             Quote("::127.0.0.1:" + std::to_string(program_port_ ? program_port_ : si().port()));
    }
    for (const auto& [name, value] : headers) cmd += " -H " + Quote(name + ": " + value);
    // --data-binary sends the file byte for byte. Plain --data would strip line breaks from it,
    // and the body would no longer match the hash that was signed.
    if (!body.empty()) cmd += " --data-binary @" + Quote(body_file);
    cmd += " " + Quote(url) + " 2>/dev/null";
    // curl's exit status is not used. When a connection is dropped curl fails but still prints its
    // code as 000, which ends up as status 0.
    auto [out, rc] = RunCommand(cmd);
    Reply r;
    // The last newline is the one curl was told to write, as nothing but digits follows it, so
    // newlines inside a body survive: "a\nb\n200" gives body "a\nb" and status 200. With no
    // newline at all, as when curl cannot be started, the Reply keeps its defaults.
    const size_t nl = out.rfind('\n');
    if (nl != std::string::npos) {
      r.body = out.substr(0, nl);
      r.status = std::atoi(out.c_str() + nl + 1);
    }
    return r;
  }

  // Signed by curl's own SigV4.
  Reply CurlSigned(const Signer& s, const std::string& method, const std::string& url,
                   const std::string& body = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!body.empty()) headers.push_back({"Content-Type", kForm});
    // curl's signing option has no place for a session token, so it is passed as an ordinary
    // header. Without it the temporary keys would arrive as a key pair with no session.
    if (!s.token.empty()) headers.push_back({"X-Amz-Security-Token", s.token});
    return Curl(method, url, headers, body,
                "--aws-sigv4 " + Quote("aws:amz:" + s.region + ":" + s.service) + " --user " +
                    Quote(s.key + ":" + s.secret));
  }

  // The headers botocore's signer adds; empty without botocore.
  std::map<std::string, std::string> BotoHeaders(const Signer& s, const std::string& method,
                                                 const std::string& url, const std::string& body) {
    // The arguments go through a JSON file rather than the command line, so bodies, secrets and
    // URLs need no quoting and reach Python unchanged. Callers check that BotocorePython() found
    // an interpreter before coming here.
    Json::Value a;
    a["method"] = method;
    a["url"] = url;
    a["body"] = body;
    // Set explicitly so that a request without a body still passes an empty JSON object, not null,
    // as its headers.
    a["headers"] = Json::Value(Json::objectValue);
    if (!body.empty()) a["headers"]["Content-Type"] = kForm;
    a["key"] = s.key;
    a["secret"] = s.secret;
    a["token"] = s.token;
    a["region"] = s.region;
    a["service"] = s.service;
    a["offset_secs"] = s.offset_secs;
    // The two files have fixed names and are rewritten on each call, so this method must not run
    // on several threads at once, unlike Curl().
    std::ofstream(Tmp("sign.py")) << kSignScript;
    std::ofstream(Tmp("sign.json")) << stand_in::CompactJson(a);
    auto [out, rc] = RunCommand(BotocorePython() + " " + Quote(Tmp("sign.py")) + " " +
                         Quote(Tmp("sign.json")));
    Json::Value headers;
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one.
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(stand_in::ParseJsonObject(out, &headers)) << out;
    // Keyed by name so that a test case can change one signed header in place. The lookup is
    // case-sensitive: a wrongly cased name would add a second header instead of altering the
    // signed one.
    std::map<std::string, std::string> result;
    for (const auto& name : headers.getMemberNames()) result[name] = headers[name].asString();
    return result;
  }

  AwsTestEnv env_;
  // Set: requests go to a stand-in program instead.
  std::string program_ca_;
  int program_port_ = 0;
};

TEST(SigV4VerifierTest, PublishedListUsersExample) {
  // Checks the verifier against a signature with a known answer, with no signer, network or clock
  // involved. If this fails along with the tests below, the fault lies in the computation itself
  // and not in how requests are sent or received.
  SigV4Request req{"GET",
                   "/?Action=ListUsers&Version=2010-05-08",
                   {{"host", "iam.amazonaws.com"},
                    {"content-type", "application/x-www-form-urlencoded; charset=utf-8"},
                    {"x-amz-date", "20150830T123600Z"}},
                   ""};
  SigV4Authorization auth;
  ASSERT_TRUE(ParseSigV4Authorization(
      "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
      "SignedHeaders=content-type;host;x-amz-date, Signature=5d672d79c15b13162d9279b0855cfba6789a8"
      "edb4c82c400e06b5924a6f2b5d7",
      &auth));
  EXPECT_EQ(ExpectedSignature(req, auth, "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                              "20150830T123600Z", false),
            auth.signature);
  // The first string has a credential scope without its closing aws4_request, the second has no
  // Credential at all, and the third is another scheme. Each must be refused by the parser, before
  // there is a signature to compare.
  for (const std::string bad :
       {"AWS4-HMAC-SHA256 Credential=AKID/20150830/us-east-1/iam, SignedHeaders=host, Signature=00",
        "AWS4-HMAC-SHA256 SignedHeaders=host, Signature=00", "Bearer abc"}) {
    EXPECT_FALSE(ParseSigV4Authorization(bad, &auth)) << bad;
  }
}

TEST_F(AwsStandInTest, CurlSignedGetAndPostAreTaken) {
  si().AddInstance("us-east-1", "i-0123456789abcdef0", {{"running", "ok", "ok"}});
  // The second argument lists the principals that may assume the role. Without the user's ARN in
  // it the AssumeRole call below would be answered with 403.
  si().AddRole(env_.RoleArn("r1"), {si().key().principal_arn});
  Reply get = CurlSigned(User(), "GET", std::string(kEc2) + kDescribe);
  EXPECT_EQ(get.status, 200) << get.body;
  EXPECT_NE(get.body.find("<instanceId>i-0123456789abcdef0</instanceId>"), std::string::npos);
  Reply post = CurlSigned(
      Signer{User().key, User().secret, "", "us-east-1", "sts"}, "POST", kSts,
      "Action=AssumeRole&Version=2011-06-15&RoleSessionName=s1&RoleArn=" + env_.RoleArn("r1"));
  EXPECT_EQ(post.status, 200) << post.body;
  // Fatal because the next request indexes the first entry.
  ASSERT_EQ(si().Issued().size(), 1u);
  // The temporary keys sign too, with their session token.
  Reply temp = CurlSigned(Temporary(si().Issued()[0], "ec2"), "GET", std::string(kEc2) + kDescribe);
  EXPECT_EQ(temp.status, 200) << temp.body;
  EXPECT_EQ(si().Log().back().access_key_id, si().Issued()[0].access_key_id);
}

TEST_F(AwsStandInTest, BotocoreSignedRequestsAndTheRefusals) {
  if (BotocorePython().empty()) GTEST_SKIP() << "botocore is missing (python3-botocore)";
  si().AddRole(env_.RoleArn("r1"), {si().key().principal_arn});
  si().AddInstance("us-east-1", "i-0123456789abcdef0", {{"running", "ok", "ok"}});
  const std::string assume =
      "Action=AssumeRole&Version=2011-06-15&RoleSessionName=s1&RoleArn=" + env_.RoleArn("r1");
  Signer sts = User();
  sts.service = "sts";
  // One request and its expected answer. The signer decides what is signed, and `change`, when
  // set, alters the headers afterwards, so the two together cover both wrongly signed and tampered
  // requests.
  struct Case {
    std::string name;
    Signer signer;
    std::string method, url, body;
    // Applied to the signed headers before sending.
    std::function<void(std::map<std::string, std::string>*)> change;
    int status;
    std::string code;
  };
  Signer wrong_key = User();
  // This pairs a known key id with a wrong secret, and the next signer pairs an unknown key id
  // with the right secret. EC2 answers both with AuthFailure, but STS tells them apart:
  // SignatureDoesNotMatch for the first, InvalidClientTokenId for the second.
  wrong_key.secret = "not-the-secret-key-of-this-access-key-id";
  Signer unknown = User();
  unknown.key = "AKIAUNKNOWN000000000";
  Signer skewed = User();
  // Signed an hour in the past, and the STS one 20 minutes in the future. The signatures are
  // correct for the dates they carry, so the refusals come from the date: RequestExpired from EC2,
  // SignatureDoesNotMatch from STS.
  skewed.offset_secs = -3600;
  Signer skewed_sts = sts;
  skewed_sts.offset_secs = 1200;
  Signer other_region = User();
  // The host stays in us-east-1, so the signature is consistent in itself but its scope names the
  // wrong region.
  other_region.region = "us-west-2";
  Signer stray_token = sts;
  stray_token.token = "a-token-no-one-issued";
  const std::string describe = std::string(kEc2) + kDescribe;
  const Signer s3{User().key, User().secret, "", "us-east-1", "s3"};
  // S3 signs the path as sent, whereas the other services encode it once more for signing. The %20
  // and %25 make the two rules give different signatures, and the script picks botocore's S3
  // signer for this service.
  const std::string s3_object = "https://bucket.s3.us-east-1.amazonaws.com/dir/a%20b%25c";
  const Signer iam{User().key, User().secret, "", "us-east-1", "iam"};
  const Signer gov_iam{User().key, User().secret, "", "us-gov-west-1", "iam"};
  // Rows that expect NoSuchBucket, UnknownOperationException or InvalidAction are successes for
  // the signature: those answers come from the routes, which a badly signed request does not
  // reach.
  const std::vector<Case> cases = {
      {"ec2 get", User(), "GET", describe, "", nullptr, 200, ""},
      {"unsorted and repeated query", User(), "GET",
       std::string(kEc2) + "?Version=2016-11-15&InstanceId.2=i-0123456789abcdef0&"
                           "Action=DescribeInstanceStatus&InstanceId.1=i-0123456789abcdef0",
       "", nullptr, 200, ""},
      {"sts post", sts, "POST", kSts, assume, nullptr, 200, ""},
      {"ec2 wrong key", wrong_key, "GET", describe, "", nullptr, 401, "AuthFailure"},
      {"sts wrong key", Signer{wrong_key.key, wrong_key.secret, "", "us-east-1", "sts"}, "POST",
       kSts, assume, nullptr, 403, "SignatureDoesNotMatch"},
      {"ec2 unknown key", unknown, "GET", describe, "", nullptr, 401, "AuthFailure"},
      {"sts unknown key", Signer{unknown.key, unknown.secret, "", "us-east-1", "sts"}, "POST", kSts,
       assume, nullptr, 403, "InvalidClientTokenId"},
      {"ec2 date an hour ago", skewed, "GET", describe, "", nullptr, 400, "RequestExpired"},
      {"sts date ahead", skewed_sts, "POST", kSts, assume, nullptr, 403, "SignatureDoesNotMatch"},
      {"signed header changed", User(), "GET", describe, "",
       [](auto* h) { (*h)["X-Amz-Date"][14] = (*h)["X-Amz-Date"][14] == '0' ? '1' : '0'; }, 401,
       "AuthFailure"},
      {"content type changed", sts, "POST", kSts, assume,
       [](auto* h) { (*h)["Content-Type"] = "application/x-www-form-urlencoded"; }, 403,
       "SignatureDoesNotMatch"},
      {"unsigned date", User(), "GET", describe, "",
       [](auto* h) {
         auto& a = (*h)["Authorization"];
         // Cuts the 11 characters of ";x-amz-date" from the list of signed headers, so
         // "host;x-amz-date" becomes "host". The date header is still sent but the signature no
         // longer claims to cover it. If the text were absent, replace() would throw.
         a.replace(a.find(";x-amz-date"), 11, "");
       },
       401, "AuthFailure"},
      {"scope of another region", other_region, "GET", describe, "", nullptr, 401, "AuthFailure"},
      {"token of no session", stray_token, "POST", kSts, assume, nullptr, 403,
       "InvalidClientTokenId"},
      // Signatures hold for the other protocols and the global hosts; past
      // the check the routes answer (no bucket is held here).
      {"s3 key with slash, blank and percent", s3, "PUT", s3_object, "data", nullptr, 404,
       "NoSuchBucket"},
      {"s3 payload hash changed", s3, "PUT", s3_object, "data",
       [](auto* h) { (*h)["X-Amz-Content-SHA256"] = Sha256Hex("other data"); }, 400,
       "XAmzContentSHA256Mismatch"},
      {"json 1.1", Signer{User().key, User().secret, "", "us-east-1", "kms"}, "POST",
       "https://kms.us-east-1.amazonaws.com/", "{}", nullptr, 400, "UnknownOperationException"},
      {"global iam", iam, "GET", "https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08",
       "", nullptr, 400, "InvalidAction"},
      {"govcloud iam", gov_iam, "GET",
       "https://iam.us-gov.amazonaws.com/?Action=ListUsers&Version=2010-05-08", "", nullptr, 400,
       "InvalidAction"},
      {"govcloud iam signed for us-east-1", iam, "GET",
       "https://iam.us-gov.amazonaws.com/?Action=ListUsers&Version=2010-05-08", "", nullptr, 403,
       "SignatureDoesNotMatch"},
  };
  for (const auto& c : cases) {
    auto headers = BotoHeaders(c.signer, c.method, c.url, c.body);
    // Runs after signing, so the header sent differs from the header signed. The date row flips
    // index 14, the last digit of the seconds in a value such as 20150830T123600Z. That moves the
    // time by nine seconds at most, so the signature is what fails and not the age of the request.
    if (c.change) c.change(&headers);
    std::vector<std::pair<std::string, std::string>> sent(headers.begin(), headers.end());
    Reply r = Curl(c.method, c.url, sent, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.code.empty()) {
      EXPECT_EQ(si().Log().back().error_code, c.code) << c.name;
    }
  }
  // A body changed after signing.
  auto headers = BotoHeaders(sts, "POST", kSts, assume);
  // STS requests carry no separate payload hash header, so the added parameter shows up as a
  // signature mismatch. The S3 row above has such a header and gets a code of its own.
  Reply changed = Curl("POST", kSts, {headers.begin(), headers.end()}, assume + "&DurationSeconds=900");
  EXPECT_EQ(changed.status, 403);
  EXPECT_NE(changed.body.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos);
}

TEST_F(AwsStandInTest, DescribeInstanceStatusWalksScriptedSteps) {
  // A step is the instance's state, then its system status, then its instance status. The third
  // step gives the two statuses different values, so swapping them would be noticed.
  si().AddInstance("us-east-1", "i-0aaaaaaaaaaaaaaa1",
                   {{"pending", "", ""}, {"running", "initializing", "initializing"},
                    {"running", "ok", "impaired"}});
  si().AddInstance("us-west-2", "i-0bbbbbbbbbbbbbbb2", {{"stopped", "", ""}});
  const std::string one = Describe("&InstanceId.1=i-0aaaaaaaaaaaaaaa1");
  std::vector<std::string> seen;
  // Each describe call moves the instance one step on. Four calls for three steps also show what
  // happens past the end.
  for (int i = 0; i < 4; ++i) {
    Reply r = CurlSigned(User(), "GET", one);
    ASSERT_EQ(r.status, 200) << r.body;
    seen.push_back(r.body);
  }
  EXPECT_NE(seen[0].find("<code>0</code><name>pending</name>"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find("<systemStatus><status>not-applicable</status>"), std::string::npos);
  EXPECT_NE(seen[1].find("<name>running</name>"), std::string::npos);
  EXPECT_NE(seen[1].find("<status>initializing</status><details><item><name>reachability</name>"
                         "<status>initializing</status>"),
            std::string::npos);
  EXPECT_NE(seen[2].find("<instanceStatus><status>impaired</status><details><item><name>"
                         "reachability</name><status>failed</status>"),
            std::string::npos);
  // The last step repeats.
  const auto without_id = [](std::string body) {
    const size_t at = body.find("<requestId>");
    return body.erase(at, body.find("</requestId>") - at);
  };
  EXPECT_EQ(without_id(seen[3]), without_id(seen[2]));
  EXPECT_EQ(si().DescribeCount("i-0aaaaaaaaaaaaaaa1"), 4);

  // Without IncludeAllInstances only running ones are listed; a region
  // without instances has an empty set.
  Signer west = User();
  // The signer's region has to follow the host, or the call would be refused for its scope before
  // any instances are looked up.
  west.region = "us-west-2";
  Reply running_only = CurlSigned(
      west, "GET", "https://ec2.us-west-2.amazonaws.com/?Action=DescribeInstanceStatus&Version=2016-11-15");
  EXPECT_NE(running_only.body.find("<instanceStatusSet/>"), std::string::npos) << running_only.body;
  Signer central = User();
  central.region = "eu-central-1";
  Reply empty = CurlSigned(central, "GET",
                           "https://ec2.eu-central-1.amazonaws.com/" + std::string(kDescribe));
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("<instanceStatusSet/>"), std::string::npos) << empty.body;

  // Filters (sorted before Version as curl signs them in order).
  si().AddInstance("us-east-1", "i-0ddddddddddddddd4", {{"stopped", "", ""}}, "us-east-1c");
  const std::string stopped = CurlSigned(
      User(), "GET", Describe("&Filter.1.Name=instance-state-name&Filter.1.Value.1=stopped")).body;
  // After the four calls above, the first instance rests on its last step, running, so the filter
  // on stopped leaves it out. Using this filter earlier in the test would not change that, but
  // fewer steps or a stopped last step would.
  EXPECT_NE(stopped.find("i-0ddddddddddddddd4"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("i-0aaaaaaaaaaaaaaa1"), std::string::npos);
  const std::string zone = CurlSigned(
      User(), "GET", Describe("&Filter.1.Name=availability-zone&Filter.1.Value.1=us-east-1a")).body;
  // The first instance was added without a zone and is expected in us-east-1a, while the second
  // was put into us-east-1c explicitly.
  EXPECT_NE(zone.find("i-0aaaaaaaaaaaaaaa1"), std::string::npos) << zone;
  EXPECT_EQ(zone.find("i-0ddddddddddddddd4"), std::string::npos);

  // The third row mixes a known id with an unknown one: a single missing id refuses the whole
  // request instead of returning the part that was found. "vm-12" fails on its form, before it is
  // looked up.
  const struct {
    std::string ids;
    std::string code;
  } errors[] = {
      {"&Filter.1.Name=tag-key&Filter.1.Value.1=x", "InvalidParameterValue"},
      {"&InstanceId.1=i-0ccccccccccccccc3", "InvalidInstanceID.NotFound"},
      {"&InstanceId.1=i-0aaaaaaaaaaaaaaa1&InstanceId.2=i-0ccccccccccccccc3",
       "InvalidInstanceID.NotFound"},
      {"&InstanceId.1=vm-12", "InvalidInstanceID.Malformed"},
  };
  for (const auto& e : errors) {
    Reply r = CurlSigned(User(), "GET", Describe(e.ids));
    EXPECT_EQ(r.status, 400) << e.ids;
    // EC2 has an envelope of its own, Response/Errors/Error with a RequestID at the end, unlike
    // the ErrorResponse of STS that the role test looks for.
    EXPECT_NE(r.body.find("<Response><Errors><Error><Code>" + e.code + "</Code>"), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("</Errors><RequestID>"), std::string::npos);
  }
  Reply unknown = CurlSigned(User(), "GET", std::string(kEc2) + "?Action=RunWishes&Version=2016-11-15");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.body.find("<Code>InvalidAction</Code>"), std::string::npos);
}

// DescribeInstances refuses what EC2 refuses, pages by the token it hands
// out, and DeleteStack takes a stack's instances with it (an unknown stack
// is no error).
TEST_F(AwsStandInTest, DescribeInstancesRefusalsAndDeleteStack) {
  for (int i = 1; i <= 6; ++i) {
    AwsStandIn::DescribedInstance d;
    d.instance_id = "i-0" + std::to_string(i);
    d.private_ip = "10.0.0." + std::to_string(i);
    si().AddDescribedInstance("us-east-1", d);
  }
  // curl signs the query as written: give it in sorted order.
  const auto sorted_url = [](const std::string& host, const std::string& query) {
    // Splits at "&", drops the empty part before a leading "&", sorts and joins again.
    // "&Action=DescribeInstances&Version=2016-11-15&MaxResults=5" comes out as
    // "Action=DescribeInstances&MaxResults=5&Version=2016-11-15" after the host and "?".
    std::vector<std::string> parts;
    std::stringstream in(query);
    for (std::string part; std::getline(in, part, '&');) {
      if (!part.empty()) parts.push_back(part);
    }
    std::sort(parts.begin(), parts.end());
    std::string url = host + "?";
    for (const auto& part : parts) url += part + "&";
    // Removes the "&" left after the last part. The query must hold at least one part, or this
    // would remove the "?".
    url.pop_back();
    return url;
  };
  const std::string actions = "&Action=DescribeInstances&Version=2016-11-15";
  // `code` is a piece of text looked for in the body: an error code for refusals, and for the 200
  // rows an element of the result. The token handed out is the number of instances already given,
  // so NextToken=5 starts at the sixth, i-06. A page size of 4 is refused and 5 is taken.
  const struct {
    const char* query;
    int status;
    const char* code;
  } kCases[] = {
      {"&MaxResults=4", 400, "InvalidParameterValue"},
      {"&MaxResults=1001", 400, "InvalidParameterValue"},
      {"&InstanceId.1=i-01&MaxResults=5", 400, "InvalidParameterCombination"},
      {"&InstanceId.1=vol-01", 400, "InvalidInstanceID.Malformed"},
      {"&InstanceId.1=i-0999", 400, "InvalidInstanceID.NotFound"},
      {"&Filter.1.Name=owner-alias&Filter.1.Value.1=x", 400, "InvalidParameterValue"},
      {"&MaxResults=5&NextToken=zz", 400, "InvalidParameterValue"},
      {"&MaxResults=5", 200, "<nextToken>5</nextToken>"},
      {"&MaxResults=5&NextToken=5", 200, "<instanceId>i-06</instanceId>"},
      {"&Filter.1.Name=private-ip-address&Filter.1.Value.1=10.0.0.3", 200,
       "<instanceId>i-03</instanceId>"},
  };
  for (const auto& c : kCases) {
    const Reply r = CurlSigned(User(), "GET", sorted_url(kEc2, actions + c.query));
    EXPECT_EQ(r.status, c.status) << c.query << ": " << r.body;
    EXPECT_NE(r.body.find(c.code), std::string::npos) << c.query << ": " << r.body;
  }

  AwsStandIn::Stack stack;
  // The middle value is the physical id, which ties the stack to the instance i-01 added above.
  // Deleting the stack removes instances through this link.
  stack.resources = {{"N1", "i-01", "AWS::EC2::Instance"}};
  si().AddStack("us-east-1", "c1", stack);
  Signer cf = User();
  cf.service = "cloudformation";
  const std::string cf_host = "https://cloudformation.us-east-1.amazonaws.com/";
  for (const char* name : {"c1", "never-made"}) {
    const Reply r = CurlSigned(
        cf, "GET",
        sorted_url(cf_host, std::string("&Action=DeleteStack&Version=2010-05-15&StackName=") + name));
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    EXPECT_NE(r.body.find("<DeleteStackResponse"), std::string::npos) << r.body;
  }
  // i-02 is not among the stack's resources and has to survive, which shows that the deletion
  // follows the link and does not clear the region.
  EXPECT_FALSE(si().HasDescribedInstance("us-east-1", "i-01"));
  EXPECT_TRUE(si().HasDescribedInstance("us-east-1", "i-02"));
  const std::string describe =
      sorted_url(cf_host, "&Action=DescribeStacks&StackName=c1&Version=2010-05-15");
  // The deleted stack can be seen once as DELETE_IN_PROGRESS, and the next call finds it gone. The
  // two requests are the same, so their order and number matter: another describe call in between
  // would use up the state expected here.
  EXPECT_NE(CurlSigned(cf, "GET", describe).body.find("DELETE_IN_PROGRESS"), std::string::npos);
  const Reply gone = CurlSigned(cf, "GET", describe);
  EXPECT_EQ(gone.status, 400);
  EXPECT_NE(gone.body.find("does not exist"), std::string::npos) << gone.body;
}

TEST_F(AwsStandInTest, AssumeRoleForNamedPrincipalsAndChains) {
  const std::string first = env_.RoleArn("first"), second = env_.RoleArn("second");
  si().AddRole(first, {si().key().principal_arn});
  si().AddRole(second, {first});  // only sessions of the first role
  Signer user = User();
  user.service = "sts";
  // The role ARN goes last but for `extra`, which is appended as written and so has to start with
  // "&" and be form-encoded already.
  auto assume = [&](const Signer& s, const std::string& role, const std::string& extra = "") {
    return CurlSigned(s, "POST", kSts,
                      "Action=AssumeRole&Version=2011-06-15&RoleSessionName=sess-1&RoleArn=" + role +
                          extra);
  };
  Reply refused = assume(user, second);
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>"),
            std::string::npos)
      << refused.body;
  EXPECT_NE(refused.body.find("is not authorized to perform: sts:AssumeRole on resource: " + second),
            std::string::npos);
  // A role that does not exist gets the same 403 as one that may not be assumed.
  EXPECT_EQ(assume(user, env_.RoleArn("nowhere")).status, 403);
  EXPECT_TRUE(si().Issued().empty());

  // Taken before the call so that the expiry can be bounded from both sides: not earlier than this
  // plus 3600 seconds, and not later than the time after the call plus 3600. An exact comparison
  // would fail when a second passes in between.
  const int64_t before = wire::NowSecs();
  Reply one = assume(user, first);
  ASSERT_EQ(one.status, 200) << one.body;
  ASSERT_EQ(si().Issued().size(), 1u);
  // A copy, as later calls issue more credentials and these are still needed for signing and for
  // the check of the log.
  const auto creds = si().Issued()[0];
  EXPECT_NE(one.body.find("<AccessKeyId>" + creds.access_key_id + "</AccessKeyId>"), std::string::npos);
  EXPECT_NE(one.body.find("<Arn>arn:aws:sts::123456789012:assumed-role/first/sess-1</Arn>"),
            std::string::npos);
  EXPECT_NE(one.body.find("<Expiration>" + wire::Iso8601(creds.expiration_secs) + "</Expiration>"),
            std::string::npos);
  EXPECT_GE(creds.expiration_secs, before + 3600);
  EXPECT_LE(creds.expiration_secs, wire::NowSecs() + 3600);

  // Chaining: the second role, signed with the first one's keys.
  const Signer session = Temporary(creds, "sts");
  // Credentials that were themselves obtained by assuming a role may not ask for two hours. The
  // refusal is a ValidationError and not AccessDenied, and the same call with 900 seconds
  // succeeds, so the duration alone is at fault.
  Reply chained_long = assume(session, second, "&DurationSeconds=7200");
  EXPECT_EQ(chained_long.status, 400);
  EXPECT_NE(chained_long.body.find("<Code>ValidationError</Code>"), std::string::npos);
  Reply two = assume(session, second, "&DurationSeconds=900");
  ASSERT_EQ(two.status, 200) << two.body;
  EXPECT_EQ(si().Log().back().access_key_id, creds.access_key_id);
  EXPECT_EQ(si().Log().back().action, "AssumeRole");
  ASSERT_EQ(si().Issued().size(), 2u);
  EXPECT_LE(si().Issued()[1].expiration_secs, wire::NowSecs() + 900);

  for (const std::string bad : {"&RoleSessionName=x", "&RoleSessionName=has%20blank",
                                "&DurationSeconds=60"}) {
    Reply r = CurlSigned(user, "POST", kSts,
                         "Action=AssumeRole&Version=2011-06-15&RoleArn=" + first + bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_NE(r.body.find("<Code>ValidationError</Code>"), std::string::npos) << r.body;
  }
  // Ends the issued sessions at once, so no test has to wait for a real expiry. The call below is
  // the one that would otherwise be allowed.
  si().ExpireIssued();
  Reply expired = assume(session, second);
  EXPECT_EQ(expired.status, 400);
  EXPECT_NE(expired.body.find("<Code>ExpiredToken</Code>"), std::string::npos) << expired.body;
}

TEST_F(AwsStandInTest, InstanceMetadataV2) {
  const std::string base = si().ImdsEndpoint();
  const std::string token_url = base + "/latest/api/token";
  const std::string creds_url = base + "/latest/meta-data/iam/security-credentials/";
  // The refusals come first, while no token has been handed out: a missing or zero lifetime is
  // 400, the wrong method on the token path is 405, and reading credentials with no token or an
  // invented one is 401.
  EXPECT_EQ(Curl("PUT", token_url, {}, "").status, 400);
  EXPECT_EQ(Curl("PUT", token_url, {{"X-aws-ec2-metadata-token-ttl-seconds", "0"}}, "").status, 400);
  EXPECT_EQ(Curl("GET", token_url, {{"X-aws-ec2-metadata-token-ttl-seconds", "60"}}, "").status, 405);
  EXPECT_EQ(Curl("GET", creds_url, {}, "").status, 401);
  EXPECT_EQ(Curl("GET", creds_url, {{"X-aws-ec2-metadata-token", "made-up"}}, "").status, 401);
  Reply token = Curl("PUT", token_url, {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}}, "");
  ASSERT_EQ(token.status, 200);
  const std::vector<std::pair<std::string, std::string>> with = {
      {"X-aws-ec2-metadata-token", token.body}};
  // The path ending in a slash lists the role's name, and that name appended to it gives the
  // credentials. This is the same two-step lookup that a client on an instance makes.
  Reply role = Curl("GET", creds_url, with, "");
  EXPECT_EQ(role.status, 200);
  EXPECT_EQ(role.body, si().options().imds_role);
  EXPECT_EQ(Curl("GET", creds_url + "another-role", with, "").status, 404);
  Reply creds = Curl("GET", creds_url + role.body, with, "");
  ASSERT_EQ(creds.status, 200);
  Json::Value v;
  ASSERT_TRUE(stand_in::ParseJsonObject(creds.body, &v)) << creds.body;
  EXPECT_EQ(v["Code"].asString(), "Success");
  EXPECT_EQ(v["Type"].asString(), "AWS-HMAC");
  // Credentials from the metadata service are recorded in the same list as those from AssumeRole.
  // That is why the EC2 call at the end accepts them.
  EXPECT_EQ(v["Expiration"].asString(), wire::Iso8601(si().Issued().at(0).expiration_secs));
  // The same credentials until they run out; they sign EC2 requests.
  EXPECT_EQ(Curl("GET", creds_url + role.body, with, "").body, creds.body);
  Signer node{v["AccessKeyId"].asString(), v["SecretAccessKey"].asString(), v["Token"].asString()};
  EXPECT_EQ(CurlSigned(node, "GET", std::string(kEc2) + kDescribe).status, 200);
}

TEST_F(AwsStandInTest, ScriptedFaults) {
  const std::string describe = std::string(kEc2) + kDescribe;
  // A code n times, then the route.
  si().AddFault({"", "", "", 503, 2, -1, 0, false, "", "RequestLimitExceeded",
                 "DescribeInstanceStatus"});
  // The fault has a count of 2: two calls are hit, the third finds it used up and reaches the
  // route.
  for (int i = 0; i < 2; ++i) {
    Reply r = CurlSigned(User(), "GET", describe);
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("<Code>RequestLimitExceeded</Code>"), std::string::npos) << r.body;
  }
  EXPECT_EQ(CurlSigned(User(), "GET", describe).status, 200);
  // Other actions are not hit.
  AwsStandIn::Fault for_ever;
  for_ever.action = "AssumeRole";
  for_ever.status = 400;
  for_ever.code = "throttle";
  // A count of -1 does not run out, so the fault has to be removed with ClearFaults() before the
  // next part of the test.
  for_ever.count = -1;
  si().AddFault(for_ever);
  EXPECT_EQ(CurlSigned(User(), "GET", describe).status, 200);
  si().ClearFaults();

  // One in three, for ever.
  AwsStandIn::Fault throttle;
  throttle.code = "throttle";
  // Each third matching request is hit: of six calls, the third and the sixth. No action is set,
  // so the fault is not tied to one operation.
  throttle.one_in = 3;
  throttle.count = -1;
  si().AddFault(throttle);
  std::vector<int> statuses;
  for (int i = 0; i < 6; ++i) statuses.push_back(CurlSigned(User(), "GET", describe).status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 503, 200, 200, 503}));
  si().ClearFaults();

  // The envelope of each protocol, with the service's throttling code.
  const struct {
    // `headers` is the value of X-Amz-Target, by which the JSON protocol names its operation; the
    // other protocols leave it out.
    std::string url;
    std::string headers;
    int status;
    std::string body;
  } envelopes[] = {
      {describe, "", 503, "<Response><Errors><Error><Code>RequestLimitExceeded</Code><Message>"},
      {kSts, "", 400, "<ErrorResponse><Error><Type>Sender</Type><Code>Throttling</Code><Message>"},
      {"https://kms.us-east-1.amazonaws.com/", "TrentService.Decrypt", 400,
       "{\"__type\":\"ThrottlingException\",\"message\":"},
      {"https://bucket.s3.us-east-1.amazonaws.com/key", "", 503, "<Error><Code>SlowDown</Code>"},
  };
  for (const auto& e : envelopes) {
    // Neither status nor count is set. The code "throttle" is turned into each service's own
    // status and code, and one request uses the fault up, so none is left over for the script
    // below. The requests are unsigned, which shows that a fault is answered ahead of the
    // signature check.
    AwsStandIn::Fault f;
    f.code = "throttle";
    si().AddFault(f);
    Reply r = Curl("POST", e.url, e.headers.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                    : std::vector<std::pair<std::string, std::string>>{{"X-Amz-Target", e.headers}},
                   "{}");
    EXPECT_EQ(r.status, e.status) << e.url;
    EXPECT_NE(r.body.find(e.body), std::string::npos) << r.body;
  }

  // A malformed body, a dropped connection, from a script file.
  std::ofstream(Tmp("faults.txt")) << "# one a line\n"
                                      "action=DescribeInstanceStatus malformed=1\n"
                                      "action=DescribeInstanceStatus drop=1\n"
                                      "GET / 500 1\n";
  std::string error;
  ASSERT_TRUE(si().LoadFaultScript(Tmp("faults.txt"), &error)) << error;
  // The three lines of the script are used up in the order written, one per call: the malformed
  // body, the dropped connection, then the 500. Reordering these calls or the lines breaks the
  // test.
  Reply malformed = CurlSigned(User(), "GET", describe);
  EXPECT_EQ(malformed.status, 200);
  EXPECT_EQ(malformed.body, "<Unclosed><Reply>");
  EXPECT_EQ(CurlSigned(User(), "GET", describe).status, 0);
  EXPECT_EQ(si().Log().back().status, -1);
  Reply internal = CurlSigned(User(), "GET", describe);
  EXPECT_EQ(internal.status, 500);
  EXPECT_NE(internal.body.find("<Code>InternalError</Code>"), std::string::npos);
  // The misspelled name is deliberate. The message has to give the file and the line, so that a
  // typing error in a script is found and not silently ignored.
  std::ofstream(Tmp("bad_faults.txt")) << "action=X stauts=503\n";
  EXPECT_FALSE(si().LoadFaultScript(Tmp("bad_faults.txt"), &error));
  EXPECT_NE(error.find("bad_faults.txt:1: unknown name \"stauts\""), std::string::npos) << error;

  // A slow reply holds its request in flight until the delay is over.
  AwsStandIn::Fault slow;
  // With a status of 0 the fault adds just its delay, and the route then answers as usual, hence
  // the 200 below.
  slow.status = 0;
  slow.delay_msecs = 1000;
  si().AddFault(slow);
  si().ResetPeak();
  Reply late;
  // The call runs on a thread so that this one can watch the request while it is pending. `late`
  // is written there and read after join(), which is what makes the access free of a race.
  std::thread caller([&] { late = CurlSigned(User(), "GET", describe); });
  ::velantra::testing::ExpectHoldsWithin(std::chrono::seconds(20), "the slow request in flight",
                                         [&] { return si().in_flight() == 1; });
  caller.join();
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(si().in_flight(), 0);
  EXPECT_EQ(si().peak_in_flight(), 1);
}

TEST_F(AwsStandInTest, HeldRequestsStayInFlightUntilReleased) {
  si().HoldRequests("DescribeInstanceStatus", true);
  si().ResetPeak();
  std::vector<std::thread> callers;
  // Sized before the threads start, because each thread holds a reference to an element and a
  // growing vector would move them.
  std::vector<Reply> replies(3);
  for (auto& reply : replies) {
    // `reply` is itself a reference, so capturing it by reference binds to the vector's element
    // and stays valid after the loop has moved on.
    callers.emplace_back([&] { reply = CurlSigned(User(), "GET", std::string(kEc2) + kDescribe); });
  }
  ::velantra::testing::ExpectHoldsWithin(std::chrono::seconds(30), "three held requests",
                                         [&] { return si().held() == 3; });
  EXPECT_EQ(si().in_flight(), 3);
  // Other actions pass.
  Signer sts = User();
  sts.service = "sts";
  EXPECT_EQ(CurlSigned(sts, "POST", kSts, "Action=GetCallerIdentity&Version=2011-06-15").status, 400);
  // Must come before the joins, or the callers would still be waiting for their replies.
  si().HoldRequests("DescribeInstanceStatus", false);
  for (auto& t : callers) t.join();
  for (const auto& reply : replies) EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(si().peak_in_flight(), 4);
  EXPECT_EQ(si().held(), 0);
}

TEST_F(AwsStandInTest, RequestLogMasksSecrets) {
  si().AddRole(env_.RoleArn("r1"), {si().key().principal_arn});
  Signer user = User();
  user.service = "sts";
  ASSERT_EQ(CurlSigned(user, "POST", kSts,
                       "Action=AssumeRole&Version=2011-06-15&RoleSessionName=s1&RoleArn=" +
                           env_.RoleArn("r1"))
                .status,
            200);
  // Refused, yet useful: it sends a session token and a signature made with temporary keys, so
  // both kinds of secret pass through the log.
  Reply sts = CurlSigned(Temporary(si().Issued()[0], "sts"), "POST", kSts,
                         "Action=AssumeRole&Version=2011-06-15&RoleSessionName=s2&RoleArn=" +
                             env_.RoleArn("r1"));
  EXPECT_EQ(sts.status, 403);  // a session of r1 is not named by r1
  Reply token = Curl("PUT", si().ImdsEndpoint() + "/latest/api/token",
                     {{"X-aws-ec2-metadata-token-ttl-seconds", "60"}}, "");
  Curl("GET", si().ImdsEndpoint() + "/latest/meta-data/iam/security-credentials/" +
                  si().options().imds_role,
       {{"X-aws-ec2-metadata-token", token.body}}, "");
  const std::string log = ReadFile(si().options().request_log);
  // An empty log would satisfy each "not found" check below without proving anything.
  ASSERT_FALSE(log.empty());
  const auto secrets = si().KnownSecrets();
  EXPECT_GE(secrets.size(), 6u);  // the key, two sessions' secrets and tokens, the IMDS token
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  // The two signed requests' signatures, as sent, and none in the log.
  const auto signatures = si().ReceivedSignatures();
  // Just the two STS calls are signed; the two metadata calls carry a token instead. A signature
  // is an HMAC-SHA256 in hex, 32 bytes and so 64 characters.
  ASSERT_EQ(signatures.size(), 2u);
  for (const auto& signature : signatures) {
    EXPECT_EQ(signature.size(), 64u) << signature;
    EXPECT_EQ(log.find(signature), std::string::npos) << signature;
  }
  std::istringstream lines(log);
  int n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    Json::Value v;
    ASSERT_TRUE(stand_in::ParseJsonObject(line, &v)) << line;
    const std::string auth = v["headers"].get("authorization", "").asString();
    if (!auth.empty()) {
      // Only the signature's value is replaced. The credential part stays readable, so a log line
      // still tells which key signed the request.
      EXPECT_TRUE(auth.ends_with("Signature=<masked>")) << auth;
      EXPECT_NE(auth.find("Credential="), std::string::npos);
    }
  }
  // One line for each request, refused ones included: two to STS and two to the metadata service.
  EXPECT_EQ(n, 4);
}

TEST_F(AwsStandInTest, Program) {
  const std::string out = Tmp("program.out");
  std::ofstream(Tmp("program_faults.txt"))
      << "action=DescribeInstanceStatus status=503 code=RequestLimitExceeded count=1\n";
  // The secret holds "/" and "+", so the flag's parser has to take it whole after the colon.
  const std::string keys = "--aws_stand_in_keys=AKIAPROGRAM000000001:pr0gram/secret+key";
  // Region and id, then the steps separated by "|", each with its parts separated by "/": first
  // pending, then running with both statuses ok.
  const std::string instances =
      "--aws_stand_in_instances=us-east-1/i-0123456789abcdef0=pending|running/ok/ok";
  const std::string faults = "--aws_stand_in_fault_script=" + Tmp("program_faults.txt");
  const std::string log_dir = "--log_dir=" + si().options().dir;
  // The flag strings and descriptors are made ready before fork(), as allocating memory in the
  // child could block on a lock another thread held. Both descriptors close on exec; the copies
  // made by dup2 do not inherit that flag, so the program keeps just its standard output and
  // error.
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out_fd, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    dup2(out_fd, 1);
    dup2(null_fd, 2);
    execl(AWS_STAND_IN_PROGRAM, AWS_STAND_IN_PROGRAM, keys.c_str(), instances.c_str(),
          faults.c_str(), log_dir.c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit skips the exit handlers and buffered output that the child
    // copied from the test process.
    _exit(127);
  }
  close(out_fd);
  close(null_fd);
  ::velantra::testing::ExpectHoldsWithin(std::chrono::seconds(30), "the program's addresses", [&] {
    // The program picks its port itself, so the test waits for its printed addresses. This line is
    // taken as the sign that ca_file and port, read below, have been printed as well.
    return ReadFile(out).find("connect_to=") != std::string::npos;
  });
  const std::string text = ReadFile(out);
  const auto value = [&](const std::string& name) {
    // Takes the text between "name=" and the end of its line: "port=4431\n" gives "4431". The
    // first match counts, and the name has to be present.
    const size_t at = text.find(name + "=") + name.size() + 1;
    return text.substr(at, text.find('\n', at) - at);
  };
  program_ca_ = value("ca_file");
  program_port_ = std::atoi(value("port").c_str());
  const Signer signer{"AKIAPROGRAM000000001", "pr0gram/secret+key", ""};
  const std::string one = Describe("&InstanceId.1=i-0123456789abcdef0");
  // The first call is spent on the scripted 503 and does not move the instance on, so the second
  // still shows pending and the third running.
  EXPECT_EQ(CurlSigned(signer, "GET", one).status, 503);
  EXPECT_NE(CurlSigned(signer, "GET", one).body.find("<name>pending</name>"), std::string::npos);
  EXPECT_NE(CurlSigned(signer, "GET", one).body.find("<name>running</name>"), std::string::npos);
  EXPECT_EQ(CurlSigned(User(), "GET", one).status, 401);  // only the keys it was given
  // An exit status of 0 is expected, so the program has to handle the signal and leave by itself;
  // being killed by it would fail WIFEXITED.
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Its own log holds no secret.
  int logs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(si().options().dir)) {
    // The directory also holds files written by this test, so the program's logs are picked by
    // their name. The count afterwards makes sure that the search for the secret looked at
    // something.
    if (!entry.path().filename().string().starts_with("aws_stand_in.")) continue;
    ++logs;
    EXPECT_EQ(ReadFile(entry.path()).find("pr0gram/secret+key"), std::string::npos);
  }
  EXPECT_GT(logs, 0);

  // Bad words are refused with a line naming them.
  auto [message, rc] = RunCommand(std::string(AWS_STAND_IN_PROGRAM) +
                                  " --aws_stand_in_keys=nocolon 2>&1 >/dev/null");
  // The order of the redirections in the command matters: standard error goes to the pipe first
  // and standard output is dropped after that, so `message` holds the error text alone.
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(message, "--aws_stand_in_keys: expected ACCESS_KEY_ID:SECRET, got \"nocolon\"\n");
  std::tie(message, rc) = RunCommand(std::string(AWS_STAND_IN_PROGRAM) +
                                     " --aws_stand_in_subnets=us-east-1/subnet-1/vpc-1 2>&1 >/dev/null");
  EXPECT_EQ(rc, 1);
  // The value has three parts where four are needed. The message repeats the expected form and the
  // value as given, and it is compared whole, so a change of its wording has to be made here too.
  EXPECT_EQ(message, "--aws_stand_in_subnets: expected REGION/SUBNET_ID/VPC_ID/CIDR_BLOCK, got "
                     "\"us-east-1/subnet-1/vpc-1\"\n");
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws::testing
