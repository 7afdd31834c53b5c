// The operation base's reply checks, retry rule, cleanup and utilities.

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using util::net::CurlHttpRpc;

// Exposes the base's protected checks to the tests and counts cleanups. StartImpl does nothing, so
// a test sets the operation's state by hand instead of having a request produce it.
class ProbeOp : public AzureConnectorBaseOp {
 public:
  ProbeOp(std::shared_ptr<const misc::BaseOp::Context> context)
      : AzureConnectorBaseOp(std::move(context), nullptr, [](std::string) {}, "rg") {}
  // Muting and waiting belong in the most derived destructor: once it returns, `cleanups` and the
  // overrides are gone, and a callback still running would reach a half-destroyed object.
  ~ProbeOp() override {
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
  }
  using AzureConnectorBaseOp::CleanupAndFinishOp;
  using AzureConnectorBaseOp::IsCheckAndSetErrors;
  using AzureConnectorBaseOp::IsCheckAndSetPermissionError;
  using AzureConnectorBaseOp::ShouldRetryOp;
  int cleanups = 0;

 protected:
  void StartImpl() override {}
  // Calls back into CleanupAndFinishOp, which called it. The two would recurse without end unless
  // the base remembers that cleanup has been done; CleanupRunsOnceBeforeFinishing relies on that.
  void CleanupAndFinishOpHelper() override {
    ++cleanups;
    CleanupAndFinishOp();
  }
};

// Builds the rpc as it looks after a transfer that ended and was parsed, with the HTTP status also
// mapped to the status code, so the checks can run without a network.
CurlHttpRpc::Ptr Reply(int status, const char* body) {
  auto rpc = std::make_shared<CurlHttpRpc>(0);
  rpc->set_status(util::net::kResponseParsed);
  rpc->response()->set_http_status(status);
  rpc->response()->set_status_code(CurlHttpRpc::Response::ConvertHttpStatusToStatusCode(status));
  // A null body leaves the response without one, which differs from an empty body: 403 with ""
  // quotes the (empty) Azure response, while 403 with null reports invalid credentials.
  if (body != nullptr) rpc->response()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  return rpc;
}

class BaseOpTest : public ::testing::Test {
 protected:
  // The context is filled through a non-const pointer first, because the operations take it as
  // const. Work queued on the manual runner waits until a test calls RunReady.
  BaseOpTest() : runner_(std::make_shared<thread::ManualRunner>()) {
    auto context = std::make_shared<misc::BaseOp::Context>();
    context->runner = runner_;
    context->mem_tracer_component = "KavixCloudConnector";
    context_ = context;
  }
  std::shared_ptr<ProbeOp> NewOp() { return std::make_shared<ProbeOp>(context_); }

  std::shared_ptr<thread::ManualRunner> runner_;
  std::shared_ptr<const misc::BaseOp::Context> context_;
};

// Runs each reply through a new operation, since the error stays in the operation. A 200 is not
// enough for success: the body must be there and must fit the expected message, so an empty body,
// a JSON array and an object that does not fit TokenResponse all fail, with different details.
TEST_F(BaseOpTest, ReplyChecks) {
  struct Case {
    int status;
    const char* body;
    bool error;
    ErrorProto::Type type;
    std::string detail;
  } cases[] = {
      {403, "", true, ErrorProto::kPermissionDenied,
       "Unable to complete the task. RPC status: 403,  Azure response: "},
      {403, nullptr, true, ErrorProto::kPermissionDenied, "Invalid credentials provided."},
      {404, nullptr, true, ErrorProto::kNonExistent, "Unable to complete the task, rpc status: 404"},
      {200, "", true, ErrorProto::kInvalidRequest, "Got no response for a request sent to Azure."},
      {200, "{}", false, ErrorProto::kNoError, ""},
      {200, "[1]", true, ErrorProto::kCloudInternalError,
       "Unable to parse TokenResponse response."},
      {200, "{\"expiresIn\":5}", true, ErrorProto::kCloudInternalError,
       "Unable to parse TokenResponse response."},
  };
  for (const auto& c : cases) {
    auto op = NewOp();
    TokenResponse message;
    EXPECT_EQ(op->IsCheckAndSetErrors(Reply(c.status, c.body), &message), c.error) << c.status;
    EXPECT_EQ(op->error(), c.type) << c.status;
    EXPECT_EQ(op->error_detail(), c.detail) << c.status;
    // "{}" is a valid reply with no fields set, so the message serializes to zero bytes.
    if (!c.error) {
      EXPECT_EQ(message.ByteSizeLong(), 0u);
    }
  }
}

// A retry is granted for kRetry and not for kPermissionDenied, which also leaves the count at 0.
// Failures 1 to 7 are granted and clear the error; the eighth is refused and keeps kRetry, yet is
// still counted, hence retries() of 8.
TEST_F(BaseOpTest, ShouldRetryOpOverEightFailures) {
  auto op = NewOp();
  op->SetError(ErrorProto::kPermissionDenied, "x");
  EXPECT_FALSE(op->ShouldRetryOp());
  EXPECT_EQ(op->retries(), 0);
  for (int i = 1; i <= 8; ++i) {
    // Set again in every round, because a granted retry has reset the error to kNoError.
    op->SetError(ErrorProto::kRetry, "busy");
    const bool again = op->ShouldRetryOp();
    EXPECT_EQ(again, i <= 7) << i;
    EXPECT_EQ(op->error(), i <= 7 ? ErrorProto::kNoError : ErrorProto::kRetry) << i;
  }
  EXPECT_EQ(op->retries(), 8);
}

// Moves a fake clock instead of waiting. A failure exactly at the deadline is still retried, and
// one 1000 microseconds later is not. With three failures in all, the limit on the number of
// retries cannot be what stops it.
TEST_F(BaseOpTest, ShouldRetryOpStopsAtTheRetryDeadline) {
  int64_t now_usecs = 1000000;
  auto context = std::make_shared<misc::BaseOp::Context>(*context_);
  context->now_usecs_getter = [&now_usecs] { return now_usecs; };
  const double saved_scale = FLAGS_kavix_azure_connector_wait_scale;
  // The flag is global to the process, so it is put back at the end. The checks in between are
  // EXPECTs, which do not leave the test early and skip that.
  FLAGS_kavix_azure_connector_wait_scale = 1;
  auto op = std::make_shared<ProbeOp>(context);
  op->SetError(ErrorProto::kRetry, "busy");
  EXPECT_TRUE(op->ShouldRetryOp());
  now_usecs += FLAGS_kavix_azure_connector_request_retry_deadline_secs * 1000000;
  op->SetError(ErrorProto::kRetry, "busy");
  EXPECT_TRUE(op->ShouldRetryOp());
  now_usecs += 1000;
  op->SetError(ErrorProto::kRetry, "busy");
  EXPECT_FALSE(op->ShouldRetryOp());
  // The last status stands.
  EXPECT_EQ(op->error(), ErrorProto::kRetry);
  EXPECT_EQ(op->error_detail(), "busy");
  FLAGS_kavix_azure_connector_wait_scale = saved_scale;
}

// The first CleanupAndFinishOp runs the helper, whose nested call must go on to finish rather than
// clean up again, so the count stays at 1. `done` is checked after a second RunReady, as the
// finish may be queued on the runner.
TEST_F(BaseOpTest, CleanupRunsOnceBeforeFinishing) {
  auto op = NewOp();
  bool done = false;
  op->Start([&done] { done = true; }, true, nullptr);
  runner_->RunReady();
  op->SetError(ErrorProto::kRetry, "failed");
  op->CleanupAndFinishOp();
  EXPECT_EQ(op->cleanups, 1);
  runner_->RunReady();
  EXPECT_TRUE(done);
}

TEST(CleanAzureErrorMessageTest, Cases) {
  // The outer "message" is a string that itself holds JSON, with its quotes and line breaks
  // escaped. The code and message worth showing are in the inner details, so the text has to be
  // parsed twice.
  const std::string deployment =
      R"({"status":"Failed","properties":{"error":{"code":"DeploymentFailed","details":[{"message":)"
      R"("{\r\n  \"error\": {\r\n    \"details\": [{\"code\": \"Conflict\", \"message\": \"In use\"}]\r\n  }\r\n}"}]}}})";
  EXPECT_EQ(AzureConnectorBaseOp::CleanAzureErrorMessage(deployment),
            "Error Code: \"Conflict\"\nError Message: \"In use\"\n");
  // Without that nested shape the input comes back as text, with \" turned into a plain quote and
  // the two-character sequences \n and \r dropped. The result is meant for reading: the second
  // case is no longer valid JSON.
  const struct {
    std::string in, out;
  } fallbacks[] = {
      {"not json \\\"q\\\" a\\nb\\rc", "not json \"q\" abc"},
      {R"({"error":{"code":"Conflict","message":"A \"b\""}})",
       R"({"error":{"code":"Conflict","message":"A "b""}})"},
      {R"({"properties":{"error":{"details":[{"message":"plain text"}]}}})",
       R"({"properties":{"error":{"details":[{"message":"plain text"}]}}})"},
      {R"({"properties":{"error":{"details":[]}}})", R"({"properties":{"error":{"details":[]}}})"},
      {"", ""},
  };
  for (const auto& c : fallbacks) {
    EXPECT_EQ(AzureConnectorBaseOp::CleanAzureErrorMessage(c.in), c.out) << c.in;
  }
}

// Storage account names allow lower-case letters and digits, at most 24. Underscore, dash and dot
// are therefore dropped, and 30 + 1 characters are cut to 24.
TEST(GenerateAcceptableAccountNameTest, LowerCasedAndBounded) {
  EXPECT_EQ(AzureConnectorBaseOp::GenerateAcceptableAccountName("My_Cluster-01", "Disk.A"),
            "mycluster01diska");
  EXPECT_EQ(AzureConnectorBaseOp::GenerateAcceptableAccountName(std::string(30, 'a'), "b").size(),
            24u);
}

// The document has a default namespace, so a plain /Operation would not match; local-name()
// ignores the namespace. No match and a malformed expression both give null. The caller frees a
// hit, and does so before the document its nodes point into.
TEST(GetMatchingXPathObjectTest, MatchesAndMisses) {
  const std::string xml = "<Operation xmlns=\"urn:x\"><Status>Ok</Status></Operation>";
  xmlDocPtr doc = xmlReadMemory(xml.data(), xml.size(), "noname.xml", nullptr, 0);
  ASSERT_NE(doc, nullptr);
  xmlXPathObjectPtr hit = AzureConnectorBaseOp::GetMatchingXPathObject(
      doc, "/*[local-name()='Operation']/*[local-name()='Status']");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->nodesetval->nodeNr, 1);
  xmlXPathFreeObject(hit);
  EXPECT_EQ(AzureConnectorBaseOp::GetMatchingXPathObject(doc, "/Nothing"), nullptr);
  EXPECT_EQ(AzureConnectorBaseOp::GetMatchingXPathObject(doc, "///["), nullptr);
  xmlFreeDoc(doc);
}

// The check sits in the constructor: building an operation on this runner must already end the
// process, before any Start.
TEST(BaseOpDeathTest, RunnerMustBeSerial) {
  auto context = std::make_shared<misc::BaseOp::Context>();
  context->runner = std::make_shared<thread::EventDriver>(2, "wide", 1);
  context->mem_tracer_component = "KavixCloudConnector";
  EXPECT_DEATH(ProbeOp op(context), "concurrency.first == 1");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
