#include "kavix/cloud/connectors/gcp/ops/login_op.h"

#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/proto_redaction.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_ops_testing.h"
#include "kavix/cloud/connectors/gcp/testing/gcp_test_env.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;
using testing::GcpTestEnv;
using testing::ReadTextFile;
using testing::Waiter;

// What openssl makes of a file: `cmd` with IN and OUT replaced.
std::string Shell(const std::string& cmd) {
  const std::string out = ::testing::TempDir() + "/shell_out.txt";
  if (std::system((cmd + " > '" + out + "'").c_str()) != 0) return "<failed: " + cmd + ">";
  std::string text = ReadTextFile(out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Base64url without padding as openssl and tr make it.
std::string OpensslBase64Url(const std::string& file) {
  return Shell("openssl base64 -A -in '" + file + "' | tr '+/' '-_' | tr -d '='");
}

class LoginOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env_.account().ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  // Runs a login on a context whose token is "old-token"; gives its outcome.
  base::Error Login(std::shared_ptr<GcpConnectorContext> ctx) {
    auto runner = env_.NewRunner();
    auto op = std::make_shared<LoginOp>(env_.NewOpContext(runner), ctx);
    Waiter<base::Error> done;
    LoginOp* raw = op.get();
    runner->Add([&, op] {
      op->Start([&done, raw] {
        done.Set(base::Error(static_cast<ErrorProto::Type>(raw->error()), raw->error_detail()));
      }, true, op);
    });
    base::Error error;
    EXPECT_TRUE(done.Wait(&error));
    return error;
  }

  GcpTestEnv env_;
};

TEST_F(LoginOpTest, JwtByteForByte) {
  auto runner = env_.NewRunner();
  auto ctx = env_.NewContext(runner);
  LoginOp op(env_.NewOpContext(runner), ctx);
  op.set_now_secs_for_claims([] { return int64_t{1700000000}; });
  const std::string jwt = op.CreateJwt();
  const auto parts = Split(jwt, ".");
  ASSERT_EQ(parts.size(), 3U) << "a JWT of three segments";
  EXPECT_EQ(parts[0], "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9");
  EXPECT_EQ(jwt.find_first_of("=+/"), std::string::npos);

  const std::string dir = env_.account().dir();
  WriteFile(dir + "/claims.json",
            "{\"aud\":\"https://accounts.google.com/o/oauth2/token\",\"exp\":1700003600,"
            "\"iat\":1700000000,\"iss\":\"" + env_.account().email() +
                "\",\"scope\":\"https://www.googleapis.com/auth/devstorage.full_control "
                "https://www.googleapis.com/auth/devstorage.read_write "
                "https://www.googleapis.com/auth/cloud-platform "
                "https://www.googleapis.com/auth/compute\"}");
  EXPECT_EQ(parts[1], OpensslBase64Url(dir + "/claims.json"));

  // RS256 is deterministic: openssl signs the same input to the same bytes,
  // and verifies ours with the public key.
  WriteFile(dir + "/input.txt", parts[0] + "." + parts[1]);
  ASSERT_EQ(std::system(("openssl dgst -sha256 -sign '" + env_.account().private_key_file() +
                         "' -out '" + dir + "/sig.bin' '" + dir + "/input.txt'")
                            .c_str()),
            0);
  EXPECT_EQ(parts[2], OpensslBase64Url(dir + "/sig.bin"));
  EXPECT_EQ(parts[2].size(), 342U);
  std::string ours = parts[2];
  for (char& c : ours) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (ours.size() % 4) ours.push_back('=');
  WriteFile(dir + "/ours.b64", ours);
  WriteFile(dir + "/key.pub", env_.account().public_pem());
  EXPECT_EQ(Shell("openssl base64 -d -A -in '" + dir + "/ours.b64' -out '" + dir +
                  "/ours.bin' && openssl dgst -sha256 -verify '" + dir + "/key.pub' -signature '" +
                  dir + "/ours.bin' '" + dir + "/input.txt'"),
            "Verified OK");

  const std::string body = LoginOp::TokenRequestBody(jwt);
  EXPECT_EQ(body, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" + jwt);
}

TEST_F(LoginOpTest, RepliesOfTheTokenEndpoint) {
  const int saved_timeout = FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs;
  struct Case {
    const char* name;
    std::optional<GcpStandIn::Fault> fault;
    bool unknown_account;
    ErrorProto::Type type;
    std::string detail;
    bool replaced;
  };
  auto fault = [](int status, std::string body, int delay_msecs = 0) {
    GcpStandIn::Fault f;
    f.method = "POST";
    f.status = status;
    f.body = std::move(body);
    f.delay_msecs = delay_msecs;
    return f;
  };
  const Case cases[] = {
      {"200", std::nullopt, false, ErrorProto::kNoError, "", true},
      {"200 without access_token", fault(200, R"({"token_type":"Bearer","expires_in":3599})"),
       false, ErrorProto::kPermissionDenied, "Invalid credentials. ", false},
      {"400 with a description", std::nullopt, true, ErrorProto::kPermissionDenied,
       "Invalid credentials. Invalid grant: account not found", false},
      {"401 without one", fault(401, "{}"), false, ErrorProto::kPermissionDenied,
       "Invalid credentials. ", false},
      {"502 HTML", fault(502, "<html><body>Bad Gateway</body></html>"), false, ErrorProto::kRetry,
       "Invalid credentials. ", false},
      {"time-out", fault(200, "", 3000), false, ErrorProto::kTimeout, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.stand_in().ClearFaults();
    env_.stand_in().ClearLog();
    if (c.fault) env_.stand_in().AddFault(*c.fault);
    FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs =
        c.fault && c.fault->delay_msecs > 0 ? 300 : saved_timeout;
    auto creds = env_.Credentials();
    if (c.unknown_account) creds->set_client_email_address("nobody@standin-project.iam.gserviceaccount.com");
    auto ctx = std::make_shared<GcpConnectorContext>("", -1, 0, env_.NewRunner(), creds, "", -1,
                                                     "", "");
    ctx->SetAccessToken("old-token");
    const base::Error error = Login(ctx);
    EXPECT_EQ(error.type(), c.type);
    EXPECT_EQ(error.error_detail(), c.detail);
    const auto issued = env_.stand_in().IssuedTokens();
    if (c.replaced) {
      ASSERT_FALSE(issued.empty());
      EXPECT_EQ(ctx->access_token(), issued.back());
    } else {
      EXPECT_EQ(ctx->access_token(), "old-token");
    }
    // A request that timed out is answered (and logged) only later.
    if (c.type == ErrorProto::kTimeout) continue;
    const auto log = env_.stand_in().Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, "/o/oauth2/token");
    EXPECT_EQ(log[0].authorization, "") << "the token request carries no Authorization header";
    EXPECT_EQ(log[0].body,
              "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=<masked>");
  }
  FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs = saved_timeout;
}

TEST_F(LoginOpTest, AKeyThatCannotSignIsRefusedBeforeSending) {
  auto creds = env_.Credentials();
  creds->set_encrypted_client_private_key("-----BEGIN PRIVATE KEY-----\nnot a key\n");
  auto ctx = std::make_shared<GcpConnectorContext>("", -1, 0, env_.NewRunner(), creds, "", -1, "",
                                                   "");
  const base::Error error = Login(ctx);
  EXPECT_EQ(error.type(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(env_.stand_in().token_requests(), 0);
}

// However many operations of one context meet the expiry while a refresh
// runs, one login is made, and their retries follow it with the new token.
TEST_F(LoginOpTest, OneLoginPerContextWhileARefreshRuns) {
  constexpr int kOps = 6;
  auto ctx = env_.NewContext(env_.NewRunner());
  ctx->SetAccessToken("old-token");
  // The login is slow enough that every retry's own delay passes first.
  GcpStandIn::Fault slow;
  slow.method = "POST";
  slow.status = 200;
  slow.delay_msecs = 200;
  env_.stand_in().AddFault(slow);
  const std::string expired = GcpStandIn::ErrorBody(401, "expired", "expired");
  std::vector<std::shared_ptr<testing::ProbeOp>> ops;
  std::vector<std::shared_ptr<thread::ClosureRunner>> runners;
  Waiter<std::string> seen[kOps];
  for (int i = 0; i < kOps; ++i) {
    runners.push_back(env_.NewRunner());
    ops.push_back(std::make_shared<testing::ProbeOp>(env_.NewOpContext(runners[i]), ctx,
                                                     [](std::string) {}));
  }
  for (int i = 0; i < kOps; ++i) {
    runners[i]->Add([&, i] {
      ops[i]->SetError(ErrorProto::kPermissionDenied, "expired");
      ASSERT_TRUE(ops[i]->ShouldRetryOp(testing::RpcWithReply(*ctx, expired), false));
      ops[i]->ScheduleRetry([&, i] { seen[i].Set(ctx->access_token()); });
    });
  }
  for (int i = 0; i < kOps; ++i) {
    std::string token;
    ASSERT_TRUE(seen[i].Wait(&token)) << i;
    EXPECT_NE(token, "old-token") << "retry " << i << " ran before the refresh ended";
  }
  EXPECT_EQ(env_.stand_in().token_requests(), 1);
  for (int i = 0; i < kOps; ++i) {
    Waiter<bool> drained;
    runners[i]->Add([&] {
      ops[i].reset();
      drained.Set(true);
    });
    bool ok = false;
    ASSERT_TRUE(drained.Wait(&ok));
  }
}

// No token, JWT or private key reaches a log line, an error text or a
// debug string, through logins, refused logins and an expiry refresh.
TEST_F(LoginOpTest, NoSecretInAnyLogLine) {
  const int saved_v = FLAGS_v;
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  auto ctx = env_.NewContext(env_.NewRunner());
  std::vector<std::string> texts;
  texts.push_back(Login(ctx).ToString());
  auto refused = env_.Credentials();
  refused->set_client_email_address("nobody@standin-project.iam.gserviceaccount.com");
  texts.push_back(Login(std::make_shared<GcpConnectorContext>("", -1, 0, env_.NewRunner(),
                                                              refused, "", -1, "", ""))
                      .ToString());
  GcpStandIn::Fault html;
  html.method = "POST";
  html.status = 502;
  html.body = "<html>bad gateway</html>";
  env_.stand_in().AddFault(html);
  texts.push_back(Login(ctx).ToString());
  // An expiry: the operation's refresh logs in again.
  env_.stand_in().ExpireTokens();
  auto runner = env_.NewRunner();
  auto op = std::make_shared<testing::ProbeOp>(env_.NewOpContext(runner), ctx, [](std::string) {});
  Waiter<bool> retried;
  runner->Add([&] {
    op->SetError(ErrorProto::kPermissionDenied, "expired");
    EXPECT_TRUE(op->ShouldRetryOp(
        testing::RpcWithReply(*ctx, GcpStandIn::ErrorBody(401, "expired", "expired")), false));
    op->ScheduleRetry([&] { retried.Set(true); });
  });
  bool ok = false;
  ASSERT_TRUE(retried.Wait(&ok));
  Waiter<bool> gone;
  runner->Add([&] {
    op.reset();
    gone.Set(true);
  });
  ASSERT_TRUE(gone.Wait(&ok));
  SetVerboseLogLevelForTesting(saved_v);
  ASSERT_EQ(env_.stand_in().IssuedTokens().size(), 2U);
  texts.push_back(RedactedDebugString(*env_.Credentials()));

  std::vector<std::string> secrets = env_.stand_in().KnownSecrets();
  // The private key's body lines.
  for (const auto& line : Split(env_.account().private_pem(), "\n", true, true)) {
    if (line.find("PRIVATE KEY") == std::string::npos) secrets.push_back(line);
  }
  ASSERT_GT(secrets.size(), 4U);
  const std::string all = log.text();
  for (const auto& secret : secrets) {
    EXPECT_EQ(all.find(secret), std::string::npos) << "a secret in the log: " << secret.substr(0, 12);
    for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << t;
  }
  EXPECT_NE(all.find("JWT claims JSON: "), std::string::npos) << "the verbose log was on";
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
