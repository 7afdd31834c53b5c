/*
 * Exercises the credential sources and the clients that sign with them against servers on the
 * local machine. The default chain tests steer the chain through environment variables, a
 * temporary home directory and a small metadata server that insists on the session token. The
 * StsTest fixture runs an HTTPS server that answers for both the STS and the EC2 host name and
 * numbers the temporary keys it issues, so a test can tell from a key id which issue it came from.
 * Request counts show what was cached, and recorded requests show which key signed them. Two tests
 * also search the captured log for secrets.
 */
#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"
#include "open_util/base/log_capture_testing.h"
#include "util/net/curl/curl_http_client_interface.h"
#include "util/net/curl/curl_test_server.h"

namespace Aws {
namespace {

using Testing::HttpsTestServer;
using Testing::ServedReply;
using Testing::ServedRequest;

// Sets environment variables for one test and puts back what was there.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied before the change, since setenv may
  // invalidate the pointer getenv returned, and a null entry records that the variable was unset,
  // which differs from empty.
  void Set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old == nullptr ? nullptr : new std::string(old));
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    // Undone in reverse, because a name set twice is saved twice and only its first entry holds
    // the original. AWS_EC2_METADATA_DISABLED set to "true" and then "false" goes back to "true"
    // first and to its original value last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second == nullptr) {
        unsetenv(it->first.c_str());
      } else {
        setenv(it->first.c_str(), it->second->c_str(), 1);
        delete it->second;
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string*>> saved_;
};

// Every variable the default chain reads, cleared.
void ClearChainEnv(ScopedEnv* env) {
  // HOME is not in this list, so each test sets it itself; otherwise the chain could read the real
  // credentials file of whoever runs the test.
  for (const char* n : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                        "AWS_SHARED_CREDENTIALS_FILE", "AWS_PROFILE",
                        "AWS_EC2_METADATA_SERVICE_ENDPOINT"}) {
    env->Set(n, nullptr);
  }
  // Disabled, not cleared: with the variable unset the chain would go on to ask the default
  // metadata address.
  env->Set("AWS_EC2_METADATA_DISABLED", "true");
}

// Adds the sources from the lowest precedence up, so each step shows the new one winning over
// those already there. One chain object serves throughout, which also shows that the environment
// and the file are read afresh on each call.
TEST(DefaultChainTest, EnvironmentThenFileThenInstanceMetadata) {
  ScopedEnv env;
  ClearChainEnv(&env);
  const std::string home = Testing::TempPath("aws_home");
  mkdir(home.c_str(), 0700);
  mkdir((home + "/.aws").c_str(), 0700);
  env.Set("HOME", home.c_str());
  Auth::DefaultAWSCredentialsProviderChain chain;
  // No keys in the environment, no file yet and metadata disabled: the chain ends with empty
  // credentials.
  EXPECT_TRUE(chain.GetAWSCredentials().IsEmpty());

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the chain reads it. The text has a comment, another profile ahead of the default
  // one, and uneven blanks around names and values.
  std::ofstream(home + "/.aws/credentials")
      << "# keys\n[other]\naws_access_key_id = AKOTHER\naws_secret_access_key = s0\n"
         "[default]\n aws_access_key_id=AKFILE \naws_secret_access_key = sfile\n"
         "aws_session_token = tfile\n";
  auto c = chain.GetAWSCredentials();
  EXPECT_EQ(c.GetAWSAccessKeyId(), "AKFILE");
  EXPECT_EQ(c.GetAWSSecretKey(), "sfile");
  EXPECT_EQ(c.GetSessionToken(), "tfile");
  // The same file now yields the other section, so the profile name is not remembered from the
  // call before.
  env.Set("AWS_PROFILE", "other");
  EXPECT_EQ(chain.GetAWSCredentials().GetAWSAccessKeyId(), "AKOTHER");

  env.Set("AWS_ACCESS_KEY_ID", "AKENV");
  env.Set("AWS_SECRET_ACCESS_KEY", "senv");
  c = chain.GetAWSCredentials();
  EXPECT_EQ(c.GetAWSAccessKeyId(), "AKENV");
  // The result comes whole from the environment, where AWS_SESSION_TOKEN is unset, so the token is
  // empty.
  EXPECT_EQ(c.GetSessionToken(), "");
  // The file goes first, then the inner directory, since rmdir removes only empty ones.
  unlink((home + "/.aws/credentials").c_str());
  rmdir((home + "/.aws").c_str());
  rmdir(home.c_str());
}

// Runs the whole metadata exchange twice over: first with the switch on, when the server must see
// nothing, then with it off, when three requests must fetch the credentials and a further call
// must add none.
TEST(DefaultChainTest, InstanceMetadataV2WithItsTokenAndTheDisableSwitch) {
  ScopedEnv env;
  ClearChainEnv(&env);
  // Leaves the file source with nothing to open, so the chain gets as far as the metadata source.
  env.Set("HOME", "/nonexistent");
  using velantra::util::net::testing::ReceivedRequest;
  using velantra::util::net::testing::TestHttpServer;
  // Plays the metadata service and enforces its protocol, so a client that skips a step gets an
  // error status instead of credentials.
  TestHttpServer imds([](const ReceivedRequest& r) {
    if (r.request_line.starts_with("PUT /latest/api/token ") &&
        r.Header("x-aws-ec2-metadata-token-ttl-seconds") == "21600") {
      return TestHttpServer::Response(200, "OK", "imds-token-1");
    }
    // Stands after the PUT branch, as that is the one request made before a token exists.
    if (r.Header("x-aws-ec2-metadata-token") != "imds-token-1") {
      return TestHttpServer::Response(401, "Unauthorized", "");
    }
    // The blank after the path ends the match there, so this branch takes only the listing and not
    // the path of the role itself. The reply ends in a newline, which the provider has to cut off
    // before it builds the next path.
    if (r.request_line.starts_with("GET /latest/meta-data/iam/security-credentials/ ")) {
      return TestHttpServer::Response(200, "OK", "node-role\n");
    }
    if (r.request_line.starts_with("GET /latest/meta-data/iam/security-credentials/node-role ")) {
      return TestHttpServer::Response(
          200, "OK",
          "{\"Code\":\"Success\",\"AccessKeyId\":\"ASIAIMDS\",\"SecretAccessKey\":\"simds\","
          "\"Token\":\"timds\",\"Expiration\":\"2099-01-01T00:00:00Z\"}");
    }
    return TestHttpServer::Response(404, "Not Found", "");
  });
  env.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", ("http://127.0.0.1:" + std::to_string(imds.port())).c_str());
  Auth::DefaultAWSCredentialsProviderChain chain;
  // The endpoint is already reachable here, so the empty result is due to the switch and not to a
  // failed connection.
  EXPECT_TRUE(chain.GetAWSCredentials().IsEmpty());
  EXPECT_TRUE(imds.requests().empty()) << "asked while AWS_EC2_METADATA_DISABLED=true";

  // Takes effect on the existing chain, because the provider reads the switch on every call.
  env.Set("AWS_EC2_METADATA_DISABLED", "false");
  gflags::FlagSaver flags;
  velantra::SetVerboseLogLevelForTesting(3);
  // Must be in place before the call whose log lines it is to hold.
  velantra::LogCapture log;
  const auto c = chain.GetAWSCredentials();
  for (const char* secret : {"imds-token-1", "simds", "timds"}) {
    EXPECT_EQ(log.text().find(secret), std::string::npos) << secret << " in the log";
  }
  EXPECT_EQ(c.GetAWSAccessKeyId(), "ASIAIMDS");
  EXPECT_EQ(c.GetSessionToken(), "timds");
  EXPECT_EQ(c.GetExpiration().ToGmtString(Utils::DateFormat::ISO_8601), "2099-01-01T00:00:00Z");
  // One PUT for the token, one GET for the role name and one for its credentials. The expiry in
  // 2099 is far outside the refresh margin, so the next call is answered from the cache and the
  // count stays at three.
  EXPECT_EQ(imds.requests().size(), 3u);
  // Kept until shortly before the expiry.
  EXPECT_EQ(chain.GetAWSCredentials().GetAWSAccessKeyId(), "ASIAIMDS");
  EXPECT_EQ(imds.requests().size(), 3u);
}

// Checks the parser alone, without a server, for one good document and for several that must each
// be refused with its own message.
TEST(DefaultChainTest, InstanceCredentialsDocuments) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  };
  // The fourth document has no Code and still gets as far as its Expiration, which shows that Code
  // may be left out. "[1]" is valid JSON but not an object, and the last text breaks off in the
  // middle.
  const Case kCases[] = {
      {"{\"Code\":\"Success\",\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"S\",\"Token\":\"T\","
       "\"Expiration\":\"2030-01-01T00:00:00Z\"}", ""},
      {"{\"Code\":\"Failure\",\"AccessKeyId\":\"A\"}", "instance credentials not a success: Failure"},
      {"{\"Code\":\"Success\",\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"S\",\"Token\":\"T\"}",
       "instance credentials without Expiration"},
      {"{\"AccessKeyId\":\"A\",\"SecretAccessKey\":\"S\",\"Token\":\"T\",\"Expiration\":\"soon\"}",
       "instance credentials with a malformed Expiration"},
      {"[1]", "JSON reply is not an object"},
      {"{\"AccessKeyId\":", "malformed JSON reply"},
  };
  // The expected error decides both checks: an empty one means that ParseCredentials must return
  // true and leave `error` empty.
  for (const Case& c : kCases) {
    Auth::AWSCredentials out;
    std::string error;
    EXPECT_EQ(Auth::InstanceProfileCredentialsProvider::ParseCredentials(c.json, &out, &error),
              std::string(c.error).empty())
        << c.json;
    EXPECT_EQ(error, c.error) << c.json;
  }
}

constexpr char kStsHost[] = "sts.us-east-1.amazonaws.com";
constexpr char kEc2Host[] = "ec2.us-east-1.amazonaws.com";
constexpr char kFirstRole[] = "arn:aws:iam::123456789012:role/first";
constexpr char kSecondRole[] = "arn:aws:iam::123456789012:role/second";

// Reads the key id out of a signed request's Authorization header. The 11 is the length of
// "Credential=", and the id ends at the first slash after it: "Credential=AKIDBASE/..." gives
// "AKIDBASE".
std::string KeyIdOf(const ServedRequest& r) {
  const std::string auth = r.Header("authorization");
  const size_t start = auth.find("Credential=") + 11;
  return auth.substr(start, auth.find('/', start) - start);
}

// Gives the first field of that name. A missing field and an empty one both come back as "", so a
// test for empty() covers the two.
std::string FormValue(const std::string& body, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> form;
  Query::ParseForm(body, &form);
  for (const auto& [n, v] : form) {
    if (n == name) return v;
  }
  return "";
}

// STS that lets AKIDBASE assume the first role and only the first role's
// temporary keys assume the second; each issue gets keys TMPn, token TOKn.
class StsTest : public ::testing::Test {
 protected:
  StsTest() {
    server_ = std::make_unique<HttpsTestServer>(
        std::vector<std::string>{kStsHost, kEc2Host}, [this](const ServedRequest& r) {
          return Reply(r);
        });
    // Sends connections for both host names to the local server, so the clients can keep using the
    // real names. flags_ has saved the old value by now, as members are initialized before this
    // body runs, and restores it when the fixture goes.
    FLAGS_curl_http_default_connect_to = server_->ConnectTo();
    config_.caFile = server_->ca_file();
    config_.retryStrategy.reset();
  }

  // Runs on the server's thread. The Host header selects the service: EC2 requests get whatever
  // the test last stored, STS requests go through the role check below.
  ServedReply Reply(const ServedRequest& r) {
    if (r.Header("host") == kEc2Host) {
      std::lock_guard<std::mutex> l(mu_);
      return ec2_reply_;
    }
    const std::string role = FormValue(r.body, "RoleArn");
    const std::string key = KeyIdOf(r);
    // The second role needs both the key and the token of issue number 1, so a client that sent
    // the temporary key without its token would be refused.
    const bool allowed = (role == kFirstRole && key == "AKIDBASE") ||
                         (role == kSecondRole && key == "TMP1" &&
                          r.Header("x-amz-security-token") == "TOK1");
    // Refusing an empty session name means that a provider built with empty strings must still
    // send a name of its own, or the tests that do so would fail.
    if (!allowed || FormValue(r.body, "RoleSessionName").empty()) {
      return {403,
              "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>" +
                  key + " may not assume " + role + "</Message></Error></ErrorResponse>"};
    }
    // Counted only after the check, so refusals use up no number and the first success in a test
    // is TMP1.
    const int n = ++issued_;
    // Worked out at issue time, so a test must change lifetime_millis_ before the call that
    // fetches the keys.
    const std::string expiry =
        Utils::DateTime(Utils::DateTime::Now().Millis() + lifetime_millis_)
            .ToGmtString(Utils::DateFormat::ISO_8601);
    return {200, "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
                 "<AssumeRoleResult><Credentials><AccessKeyId>TMP" + std::to_string(n) +
                 "</AccessKeyId><SecretAccessKey>SECRET" + std::to_string(n) +
                 "</SecretAccessKey><SessionToken>TOK" + std::to_string(n) +
                 "</SessionToken><Expiration>" + expiry + "</Expiration></Credentials>"
                 "<AssumedRoleUser><Arn>" + role + "/s</Arn><AssumedRoleId>AROA:s"
                 "</AssumedRoleId></AssumedRoleUser></AssumeRoleResult></AssumeRoleResponse>"};
  }

  // Each call makes a new client with the long-term pair, which has no session token, and with
  // config_ as it stands at that moment.
  std::shared_ptr<STS::STSClient> BaseSts() {
    return std::make_shared<STS::STSClient>(Auth::AWSCredentials("AKIDBASE", "base-secret"),
                                            config_);
  }

  gflags::FlagSaver flags_;
  Client::ClientConfiguration config_;
  // Atomic because the server's thread uses these two while the test's thread may set the
  // lifetime.
  std::atomic<int> issued_{0};
  std::atomic<int64_t> lifetime_millis_{3600 * 1000};

  // The server's thread reads it; a reply read through a socket orders
  // nothing that a thread checker can see.
  void SetEc2Reply(ServedReply reply) {
    std::lock_guard<std::mutex> l(mu_);
    ec2_reply_ = std::move(reply);
  }

 private:
  // Guards ec2_reply_.
  std::mutex mu_;
  ServedReply ec2_reply_;

 protected:
  // Last, so its threads end before the state they read goes.
  std::unique_ptr<HttpsTestServer> server_;
};

TEST_F(StsTest, AssumeRoleIsKeptUntilNearItsExpiry) {
  // An empty session name is passed here on purpose; the server would answer 403 if none were
  // sent.
  Auth::STSAssumeRoleCredentialsProvider provider(kFirstRole, "", "", 3600, BaseSts());
  auto c = provider.GetAWSCredentials();
  EXPECT_EQ(c.GetAWSAccessKeyId(), "TMP1");
  EXPECT_EQ(c.GetAWSSecretKey(), "SECRET1");
  EXPECT_EQ(c.GetSessionToken(), "TOK1");
  EXPECT_EQ(provider.GetAWSCredentials().GetAWSAccessKeyId(), "TMP1");
  // Two calls but one request: the second was served from what the provider kept.
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(FormValue(server_->requests()[0].body, "Action"), "AssumeRole");

  // Credentials that expire within the refresh margin are fetched anew.
  lifetime_millis_ = 60 * 1000;
  // A new provider starts with nothing kept, so its first call is issue 2. Those keys last only 60
  // seconds, which is inside the margin, so the second call fetches issue 3. With the one request
  // from before, the server has seen three.
  Auth::STSAssumeRoleCredentialsProvider short_lived(kFirstRole, "s", "", 3600, BaseSts());
  EXPECT_EQ(short_lived.GetAWSCredentials().GetAWSAccessKeyId(), "TMP2");
  EXPECT_EQ(short_lived.GetAWSCredentials().GetAWSAccessKeyId(), "TMP3");
  EXPECT_EQ(server_->requests().size(), 3u);
}

// The second provider's STS client takes its own signing keys from the first provider. One call on
// the second therefore sets off two requests: AKIDBASE assumes the first role and gets TMP1, then
// TMP1 assumes the second role and gets TMP2.
TEST_F(StsTest, ChainedRoleIsAssumedWithTheFirstRolesTemporaryKeys) {
  auto first = std::make_shared<Auth::STSAssumeRoleCredentialsProvider>(kFirstRole, "", "",
                                                                        3600, BaseSts());
  auto chained_sts = std::make_shared<STS::STSClient>(first, config_);
  Auth::STSAssumeRoleCredentialsProvider second(kSecondRole, "", "", 3600, chained_sts);
  const auto c = second.GetAWSCredentials();
  EXPECT_EQ(c.GetAWSAccessKeyId(), "TMP2") << second.last_error();
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(KeyIdOf(seen[0]), "AKIDBASE");
  // Long-term keys carry no session token, so the header must not appear on the first request,
  // while the second must have it.
  EXPECT_EQ(seen[0].Header("x-amz-security-token"), "");
  EXPECT_EQ(KeyIdOf(seen[1]), "TMP1");
  EXPECT_EQ(seen[1].Header("x-amz-security-token"), "TOK1");
  EXPECT_EQ(FormValue(seen[1].body, "RoleArn"), kSecondRole);
}

TEST_F(StsTest, RefusedAssumeRoleGivesAClearErrorAndCachesNothing) {
  // The base keys may not assume the second role directly.
  Auth::STSAssumeRoleCredentialsProvider provider(kSecondRole, "", "", 3600, BaseSts());
  EXPECT_TRUE(provider.GetAWSCredentials().IsEmpty());
  EXPECT_NE(provider.last_error().find("AccessDenied (HTTP 403): AKIDBASE may not assume"),
            std::string::npos)
      << provider.last_error();
  // A second attempt goes back to the server, which makes two requests: a refusal is not
  // remembered as an answer.
  EXPECT_TRUE(provider.GetAWSCredentials().IsEmpty());
  EXPECT_EQ(server_->requests().size(), 2u);
  // A client over it sends nothing unsigned.
  EC2::EC2Client ec2(std::make_shared<Auth::STSAssumeRoleCredentialsProvider>(
                         kSecondRole, "", "", 3600, BaseSts()),
                     config_);
  // The provider under this client is refused too, so it has no keys to sign with and the call
  // must fail before anything goes to EC2.
  const auto outcome = ec2.DescribeInstanceStatus({});
  ASSERT_FALSE(outcome.IsSuccess());
  EXPECT_EQ(outcome.GetError().GetExceptionName(), "MissingAuthenticationToken");
  // Checks hosts and not a count, because asking for the keys adds STS requests of its own.
  for (const auto& r : server_->requests()) EXPECT_EQ(r.Header("host"), kStsHost);
}

// Takes three paths that might log a secret: a chained role that succeeds, a role that is refused,
// and an EC2 call that keeps failing with 503.
TEST_F(StsTest, NoSecretReachesTheLogEvenVerbose) {
  velantra::SetVerboseLogLevelForTesting(3);
  velantra::LogCapture log;
  auto first = std::make_shared<Auth::STSAssumeRoleCredentialsProvider>(kFirstRole, "", "",
                                                                        3600, BaseSts());
  Auth::STSAssumeRoleCredentialsProvider second(
      kSecondRole, "", "", 3600, std::make_shared<STS::STSClient>(first, config_));
  ASSERT_FALSE(second.GetAWSCredentials().IsEmpty());
  Auth::STSAssumeRoleCredentialsProvider refused(kSecondRole, "", "", 3600, BaseSts());
  ASSERT_TRUE(refused.GetAWSCredentials().IsEmpty());
  SetEc2Reply({503, "<Response><Errors><Error><Code>Unavailable</Code></Error></Errors></Response>"});
  // The fixture leaves the strategy unset, so one is installed here, before the EC2 client is
  // built from config_.
  config_.retryStrategy = std::make_shared<Client::DefaultRetryStrategy>(1, 0);
  EC2::EC2Client ec2(first, config_);
  ASSERT_FALSE(ec2.DescribeInstanceStatus({}).IsSuccess());

  std::vector<std::string> secrets = {"base-secret", "SECRET1", "SECRET2", "TOK1", "TOK2"};
  // Signatures count as secrets as well. The 10 is the length of "Signature=", and the rest of the
  // header is taken as its value.
  for (const auto& r : server_->requests()) {
    const std::string auth = r.Header("authorization");
    secrets.push_back(auth.substr(auth.find("Signature=") + 10));
  }
  // Five fixed secrets plus at least four signatures: three STS requests and one or more to EC2.
  // Fewer would mean that a path above did not run.
  ASSERT_GE(secrets.size(), 9u);
  const std::string text = log.text();
  // Without this, an empty capture would pass the search below while proving nothing.
  EXPECT_FALSE(text.empty());
  for (const auto& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log";
  }
}

// Covers a full reply, an empty one and unreadable ones, changing the stored reply between calls
// on the same client.
TEST_F(StsTest, DescribeInstanceStatus) {
  // The second item has no availability zone and no details, so the parser must treat both as
  // optional.
  SetEc2Reply({200,
                "<DescribeInstanceStatusResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">"
                "<requestId>r</requestId><instanceStatusSet>"
                "<item><instanceId>i-1</instanceId><availabilityZone>us-east-1a</availabilityZone>"
                "<instanceState><code>16</code><name>running</name></instanceState>"
                "<systemStatus><status>ok</status><details><item><name>reachability</name>"
                "<status>passed</status></item></details></systemStatus>"
                "<instanceStatus><status>initializing</status><details><item>"
                "<name>reachability</name><status>initializing</status></item></details>"
                "</instanceStatus></item>"
                "<item><instanceId>i-2</instanceId><instanceState><code>80</code>"
                "<name>stopped</name></instanceState><systemStatus><status>not-applicable"
                "</status></systemStatus><instanceStatus><status>not-applicable</status>"
                "</instanceStatus></item>"
                "</instanceStatusSet><nextToken>more</nextToken></DescribeInstanceStatusResponse>"});
  EC2::EC2Client ec2(Auth::AWSCredentials("AKIDBASE", "base-secret"), config_);
  EC2::DescribeInstanceStatusRequest request;
  request.InstanceIds = {"i-1", "i-2"};
  request.IncludeAllInstances = true;
  auto outcome = ec2.DescribeInstanceStatus(request);
  ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().ToString();
  const auto& r = outcome.GetResult();
  ASSERT_EQ(r.InstanceStatuses.size(), 2u);
  EXPECT_EQ(r.InstanceStatuses[0].InstanceId, "i-1");
  EXPECT_EQ(r.InstanceStatuses[0].AvailabilityZone, "us-east-1a");
  EXPECT_EQ(r.InstanceStatuses[0].InstanceStateCode, 16);
  EXPECT_EQ(r.InstanceStatuses[0].InstanceStateName, "running");
  EXPECT_EQ(r.InstanceStatuses[0].SystemStatus.Status, "ok");
  ASSERT_EQ(r.InstanceStatuses[0].SystemStatus.Details.size(), 1u);
  EXPECT_EQ(r.InstanceStatuses[0].SystemStatus.Details[0].Status, "passed");
  EXPECT_EQ(r.InstanceStatuses[0].InstanceStatusChecks.Status, "initializing");
  EXPECT_EQ(r.InstanceStatuses[1].InstanceStateName, "stopped");
  EXPECT_EQ(r.NextToken, "more");
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  // Compared as a whole, which also fixes the order of the parameters and the numbering of the
  // list from 1.
  EXPECT_EQ(seen[0].body,
            "Action=DescribeInstanceStatus&Version=2016-11-15&InstanceId.1=i-1&"
            "InstanceId.2=i-2&IncludeAllInstances=true");

  // An empty set is a valid answer and must give success with no statuses, unlike the bodies
  // below.
  SetEc2Reply({200, "<DescribeInstanceStatusResponse><instanceStatusSet/>"
                     "</DescribeInstanceStatusResponse>"});
  outcome = ec2.DescribeInstanceStatus({});
  ASSERT_TRUE(outcome.IsSuccess());
  EXPECT_TRUE(outcome.GetResult().InstanceStatuses.empty());

  // All three come with status 200, so the failure can only stem from reading the body: a wrong
  // root element, text that is not XML, and an item with nothing in it.
  for (const char* body : {"<html/>", "not xml", "<DescribeInstanceStatusResponse>"
                           "<instanceStatusSet><item/></instanceStatusSet>"
                           "</DescribeInstanceStatusResponse>"}) {
    SetEc2Reply({200, body});
    outcome = ec2.DescribeInstanceStatus({});
    ASSERT_FALSE(outcome.IsSuccess()) << body;
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "MalformedReply") << body;
    EXPECT_NE(outcome.GetError().GetMessage().find("DescribeInstanceStatus reply unreadable: "),
              std::string::npos);
  }
}

}  // namespace
}  // namespace Aws
