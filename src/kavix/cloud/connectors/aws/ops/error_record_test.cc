// What an AWS operation does with a failed call: its error record, the
// retry budget it counts and the checks of a finished REST request.

#include <memory>
#include <string>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/aws_connector_context.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/rds_params.pb.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using util::net::CurlHttpRpc;

// Opens the base op's error and retry helpers to the tests through using-declarations. The op is
// not started here: the tests put an error in place with Record, call one helper and read the
// record back.
class TestOp : public AwsConnectorBaseOp {
 public:
  TestOp(std::shared_ptr<const misc::BaseOp::Context> context,
         std::shared_ptr<ConnectorContext> connector_context)
      : AwsConnectorBaseOp(std::move(context), std::move(connector_context), [](std::string) {}) {}
  using AwsConnectorBaseOp::ConvertAWSErrorToKavixError;
  using AwsConnectorBaseOp::ConvertRDSErrorToKavixError;
  using AwsConnectorBaseOp::GetRetryDelayMsecs;
  using AwsConnectorBaseOp::IsCheckAndSetEmptyResponseError;
  using AwsConnectorBaseOp::IsCheckAndSetParseResponseError;
  using AwsConnectorBaseOp::IsCheckAndSetPermissionError;
  using AwsConnectorBaseOp::ShouldRetry;
  void StartImpl() override {}

  // Sets the record as a failed call would, so that a test can see whether a helper clears,
  // replaces or keeps it.
  void Record(int32_t type, std::string detail) {
    error_ = type;
    error_detail_ = std::move(detail);
  }
  const std::string& detail() const { return error_detail_; }
  int32_t num_retries() const { return num_retries_; }
};

class ErrorRecordTest : public ::testing::Test {
 protected:
  ErrorRecordTest() {
    auto context = std::make_shared<misc::BaseOp::Context>();
    context->runner = runner_;
    context->mem_tracer_component = "kavix";
    auto credentials = std::make_shared<AwsCredentials>();
    credentials->set_access_key_id("AKIDTEST");
    credentials->set_secret_access_key("not-a-secret");
    credentials->set_subscription_type(kAWSCommercial);
    // runner_ already exists here, since its member initializer runs before the constructor body.
    connector_context_ = std::make_shared<AwsConnectorContext>(
        "", 1, 1, runner_, credentials, "", 0, "", "", false, false);
    op_ = std::make_shared<TestOp>(context, connector_context_);
  }

  // A parsed response with the given status code. A null body leaves the body buffer unset, while
  // "" sets an empty one; the permission check words its detail differently for the two.
  static std::shared_ptr<CurlHttpRpc> Finished(util::net::HttpStatusCodeProto code,
                                               const char* body) {
    auto rpc = std::make_shared<CurlHttpRpc>(1);
    rpc->set_status(util::net::kResponseParsed);
    rpc->response()->set_status_code(code);
    rpc->response()->set_http_status(static_cast<int>(code));
    if (body != nullptr) rpc->response()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
    return rpc;
  }

  // Puts gflags values back when the fixture goes, so a flag changed in one test does not reach
  // the next.
  gflags::FlagSaver saver_;
  std::shared_ptr<thread::ManualRunner> runner_ = std::make_shared<thread::ManualRunner>();
  std::shared_ptr<AwsConnectorContext> connector_context_;
  std::shared_ptr<TestOp> op_;
};

// The same number 205 gives three different answers, because an error number has a meaning only
// within its own service. The type of the error object picks the overload, so an error passed on
// as another service's type would be judged by the wrong table.
TEST_F(ErrorRecordTest, EachServiceHasItsOwnOverload) {
  const Aws::Client::AWSError not_found_205(205, "X", "m", false);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::EC2::EC2Error(not_found_205)),
            ErrorProto::kNonExistent);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::SSM::SSMError(not_found_205)),
            ErrorProto::kRetry);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::S3::S3Error(not_found_205)),
            ErrorProto::kInvalidRequest);
  // RDS has a function name of its own rather than one more overload.
  EXPECT_EQ(op_->ConvertRDSErrorToKavixError(Aws::RDS::RDSError(not_found_205)),
            ErrorProto::kInvalidRequest);
  // A throttled call is retried, whichever service throttled it.
  const Aws::Client::AWSError throttled(Aws::Client::CoreErrors::THROTTLING, "Throttling", "m",
                                        true);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(
                Aws::CloudFormation::CloudFormationError(throttled)),
            ErrorProto::kRetry);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::SSM::SSMError(throttled)), ErrorProto::kRetry);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::IAM::IAMError(throttled)), ErrorProto::kRetry);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::KMS::KMSError(throttled)), ErrorProto::kRetry);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::EBS::EBSError(throttled)), ErrorProto::kRetry);
  EXPECT_EQ(op_->ConvertAWSErrorToKavixError(Aws::EC2::EC2Error(throttled)), ErrorProto::kRetry);
  EXPECT_EQ(op_->ConvertRDSErrorToKavixError(Aws::RDS::RDSError(throttled)), ErrorProto::kRetry);
}

TEST_F(ErrorRecordTest, BudgetCountsEveryCallOverTheOperationsLife) {
  // ShouldRetry counts first, so on pass i the delay is worked out from i retries: 2000 << 1 is
  // 4000 for the first, then 8000 and 16000. The fourth would be 32000 and is held at 30000, as
  // are the rest.
  for (int i = 1; i <= 7; ++i) {
    EXPECT_TRUE(op_->ShouldRetry(ErrorProto::kRetry)) << i;
    EXPECT_EQ(op_->GetRetryDelayMsecs(op_->num_retries()),
              std::min<int64_t>(int64_t{2000} << i, 30000));
  }
  // The eighth call is refused although the type can be retried, and it is counted too, which
  // gives the 8 below.
  EXPECT_FALSE(op_->ShouldRetry(ErrorProto::kRetry));
  EXPECT_EQ(op_->num_retries(), 8);

  // A type that is not retried answers false at once, but counts.
  auto fresh = std::make_shared<TestOp>(op_->context(), connector_context_);
  EXPECT_FALSE(fresh->ShouldRetry(ErrorProto::kTimeout));
  EXPECT_EQ(fresh->num_retries(), 1);
  // The refused timeout has used one of the seven, so only six retries are left (i from 2 to 7),
  // and the call after them is refused.
  for (int i = 2; i <= 7; ++i) EXPECT_TRUE(fresh->ShouldRetry(ErrorProto::kRetry)) << i;
  EXPECT_FALSE(fresh->ShouldRetry(ErrorProto::kCloudNetworkConnectionError));
}

TEST_F(ErrorRecordTest, RetryClearsTheRecordAndRefusalKeepsIt) {
  op_->Record(ErrorProto::kRetry, "throttled");
  // Without an argument, ShouldRetry judges the recorded error. When it agrees to a retry it wipes
  // type and detail, so an old failure can't show up as the result of a later success.
  EXPECT_TRUE(op_->ShouldRetry());
  EXPECT_EQ(op_->error(), ErrorProto::kNoError);
  EXPECT_EQ(op_->detail(), "");

  op_->Record(ErrorProto::kInvalidState, "wrong state");
  EXPECT_FALSE(op_->ShouldRetry());
  EXPECT_EQ(op_->error(), ErrorProto::kInvalidState);
  EXPECT_EQ(op_->detail(), "wrong state");

  // Used up: the operation ends with what it recorded.
  for (int i = 0; i < 10; ++i) op_->ShouldRetry(ErrorProto::kRetry);
  op_->Record(ErrorProto::kRetry, "still throttled");
  EXPECT_FALSE(op_->ShouldRetry());
  EXPECT_EQ(op_->error(), ErrorProto::kRetry);
  EXPECT_EQ(op_->detail(), "still throttled");
}

// Covers a 403 with a body, without one and with an empty one, then a 404 and a 200. The check
// answers true for a 404 as well, but records kNonExistent, so a true answer alone does not mean
// that access was denied.
TEST_F(ErrorRecordTest, PermissionCheck) {
  const struct {
    util::net::HttpStatusCodeProto code;
    const char* body;
    bool want;
    ErrorProto::Type type;
    const char* detail;
  } kCases[] = {
      {util::net::kForbidden, R"({"message":"denied"})", true, ErrorProto::kPermissionDenied,
       R"(Unable to complete the task. RPC status: 403, response: {"message":"denied"})"},
      {util::net::kForbidden, nullptr, true, ErrorProto::kPermissionDenied,
       "Invalid credentials provided."},
      {util::net::kForbidden, "", true, ErrorProto::kPermissionDenied,
       "Unable to complete the task. RPC status: 403, response: "},
      {util::net::kNotFound, nullptr, true, ErrorProto::kNonExistent,
       "Unable to complete the task, rpc status: 404"},
      {util::net::kOk, "{}", false, ErrorProto::kNoError, "before"},
  };
  for (const auto& c : kCases) {
    // "before" marks the record, so the 200 case can show that a passing check leaves the detail
    // alone.
    op_->Record(ErrorProto::kNoError, "before");
    EXPECT_EQ(op_->IsCheckAndSetPermissionError(Finished(c.code, c.body)), c.want) << c.code;
    EXPECT_EQ(op_->error(), c.type) << c.code;
    EXPECT_EQ(op_->detail(), c.detail) << c.code;
  }
}

TEST_F(ErrorRecordTest, EmptyAndParseChecks) {
  const struct {
    const char* body;
    bool want;
  } kEmpty[] = {{nullptr, true}, {"", true}, {"x", false}};
  for (const auto& c : kEmpty) {
    op_->Record(ErrorProto::kNoError, "");
    EXPECT_EQ(op_->IsCheckAndSetEmptyResponseError(Finished(util::net::kOk, c.body)), c.want)
        << (c.body ? c.body : "(none)");
    // For the body "x" only the answer is checked, not the record.
    if (c.want) {
      EXPECT_EQ(op_->error(), ErrorProto::kInvalidRequest);
      EXPECT_EQ(op_->detail(), "Got no response for a request.");
    }
  }

  Tag tag;
  op_->Record(ErrorProto::kNoError, "");
  // The JSON has a field that Tag does not know; it is skipped, and the known key is still read.
  EXPECT_FALSE(op_->IsCheckAndSetParseResponseError(
      Finished(util::net::kOk, R"({"key":"k","value":"v","unknown":[1,2]})"), &tag));
  EXPECT_EQ(tag.key(), "k");
  EXPECT_EQ(op_->error(), ErrorProto::kNoError);

  LogCapture log;
  EXPECT_TRUE(op_->IsCheckAndSetParseResponseError(Finished(util::net::kOk, "<xml/>"), &tag));
  EXPECT_EQ(op_->error(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(op_->detail(), "Unable to parse the response.");
  // The log line is the recorded detail followed by the response body. The body goes to the log
  // only: the detail checked above does not have it.
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "Unable to parse the response., response: <xml/>"));
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
