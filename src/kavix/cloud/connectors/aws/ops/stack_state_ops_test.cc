// The CloudFormation stack reads: the stack description, the template
// fetch and the stack state wait, against the stand-in's stacks, and their
// resend timing on a fake clock.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/ops/describe_aws_cf_stack_op.h"
#include "kavix/cloud/connectors/aws/ops/get_stack_template_nano_op.h"
#include "kavix/cloud/connectors/aws/ops/list_stack_instances_nano_op.h"
#include "kavix/cloud/connectors/aws/ops/stack_ops_testing.h"
#include "kavix/cloud/connectors/aws/ops/wait_for_stack_state_nano_op.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_errors.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;
namespace Cf = Aws::CloudFormation;

constexpr char kRegion[] = "us-west-2";
constexpr char kStack[] = "c1";

class StackStandInTest : public ::testing::Test {
 protected:
  std::shared_ptr<Cf::CloudFormationClient> Client() {
    return rig_.clients->GetCloudFormationClient(kRegion);
  }

  base::Error Wait(WaitForStackStateNanoOp::DesiredState desired) {
    auto p = rig_.Params<WaitForStackStateNanoOp::Params>();
    p.cf_client = Client();
    p.stack_name = kStack;
    p.desired_state = desired;
    return rig_.Run(std::make_shared<WaitForStackStateNanoOp>(std::move(p)));
  }

  void AddStack(std::vector<std::string> statuses) {
    AwsStandIn::Stack s;
    s.statuses = std::move(statuses);
    rig_.env.stand_in().AddStack(kRegion, kStack, std::move(s));
  }

  testing::StandInStackRig rig_;
};

// Every status 0 to 13 for each awaited end, the status first and then the
// awaited end: a status that keeps the wait polling takes two polls.
TEST_F(StackStandInTest, WaitActsOnEveryStatus) {
  enum Action { kPoll, kDone, kCreateFailed, kUnexpected, kDeleteFailed, kUpdateFailed };
  const struct {
    const char* status;  // "" : no status (0)
    Action create, del, update;
  } kRows[] = {
      {"", kUnexpected, kUnexpected, kUpdateFailed},
      {"CREATE_IN_PROGRESS", kPoll, kUnexpected, kUpdateFailed},
      {"CREATE_FAILED", kCreateFailed, kUnexpected, kUpdateFailed},
      {"CREATE_COMPLETE", kDone, kUnexpected, kUpdateFailed},
      {"ROLLBACK_IN_PROGRESS", kCreateFailed, kUnexpected, kUpdateFailed},
      {"ROLLBACK_FAILED", kCreateFailed, kUnexpected, kUpdateFailed},
      {"ROLLBACK_COMPLETE", kCreateFailed, kUnexpected, kUpdateFailed},
      {"DELETE_IN_PROGRESS", kUnexpected, kPoll, kUpdateFailed},
      {"DELETE_FAILED", kUnexpected, kDeleteFailed, kUpdateFailed},
      {"DELETE_COMPLETE", kUnexpected, kDone, kUpdateFailed},
      {"UPDATE_IN_PROGRESS", kUnexpected, kUnexpected, kPoll},
      {"UPDATE_COMPLETE_CLEANUP_IN_PROGRESS", kUnexpected, kUnexpected, kPoll},
      {"UPDATE_COMPLETE", kUnexpected, kUnexpected, kDone},
      {"UPDATE_ROLLBACK_IN_PROGRESS", kUnexpected, kUnexpected, kUpdateFailed},
  };
  const struct {
    WaitForStackStateNanoOp::DesiredState desired;
    const char* end;
    const char* waiting;
    const char* done_line;
  } kStates[] = {
      {WaitForStackStateNanoOp::kCreateComplete, "CREATE_COMPLETE", "created", "Stack: c1 created."},
      {WaitForStackStateNanoOp::kDeleteComplete, "DELETE_COMPLETE", "deleted",
       "Stack: c1 is deleted."},
      {WaitForStackStateNanoOp::kUpdateComplete, "UPDATE_COMPLETE", "updated",
       "Stack: c1 is updated."},
  };
  for (int value = 0; value < static_cast<int>(std::size(kRows)); ++value) {
    const auto& row = kRows[value];
    for (int s = 0; s < 3; ++s) {
      const auto& state = kStates[s];
      const Action action = s == 0 ? row.create : s == 1 ? row.del : row.update;
      SCOPED_TRACE(std::string(row.status) + " awaiting " + state.end);
      AddStack({row.status, state.end});
      rig_.ClearProgress();
      rig_.log.Clear();
      const int before = rig_.env.stand_in().StackDescribeCount(kRegion, kStack);
      const base::Error e = Wait(state.desired);
      const int polls = rig_.env.stand_in().StackDescribeCount(kRegion, kStack) - before;
      const std::string v = std::to_string(value);
      switch (action) {
        case kPoll:
        case kDone:
          EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.error_detail();
          EXPECT_EQ(polls, action == kPoll ? 2 : 1);
          EXPECT_TRUE(rig_.log.Logged(google::GLOG_INFO, state.done_line));
          EXPECT_EQ(rig_.Count("Waiting for the cloud formation stack to be " +
                               std::string(state.waiting) + ". Elapsed time: 0 secs"),
                    action == kPoll ? 1 : 0);
          break;
        case kCreateFailed:
          EXPECT_EQ(e.type(), ErrorProto::kCloudClusterCreateError);
          EXPECT_EQ(e.error_detail(), "Failed to create the stack: c1 with error: " + v);
          break;
        case kUnexpected:
          EXPECT_EQ(e.type(), s == 0 ? ErrorProto::kCloudClusterCreateError
                                     : ErrorProto::kCloudInternalError);
          EXPECT_EQ(e.error_detail(), "Unexpected stack status: " + v);
          break;
        case kDeleteFailed:
          EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
          EXPECT_EQ(e.error_detail(), "Failed to delete the stack: c1 with error: 8");
          break;
        case kUpdateFailed:
          EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
          EXPECT_EQ(e.error_detail(), "Failed to update the stack: c1 with error: " + v);
          break;
      }
      if (action != kPoll && action != kDone) {
        EXPECT_EQ(polls, 1);
        EXPECT_TRUE(rig_.log.Logged(google::GLOG_ERROR, e.error_detail()));
      }
    }
  }
}

// What ends a wait besides a status: the stack gone, refusals, a listing
// without the stack, transient poll faults and the deadline.
TEST_F(StackStandInTest, WaitEndsOnAnswersWithoutAStatus) {
  const struct {
    const char* name;
    WaitForStackStateNanoOp::DesiredState desired;
    std::vector<std::string> statuses;
    std::vector<AwsStandIn::Fault> faults;
    bool other_name;
    ErrorProto::Type type;
    std::string detail;
    int retries;  // "Retrying..." reports
  } kCases[] = {
      {"deleted while waiting", WaitForStackStateNanoOp::kDeleteComplete,
       {"DELETE_IN_PROGRESS", AwsStandIn::kStackGone}, {}, false, ErrorProto::kNoError, "", 0},
      {"not there when awaiting a creation", WaitForStackStateNanoOp::kCreateComplete,
       {AwsStandIn::kStackGone}, {}, false, ErrorProto::kInvalidRequest,
       "Stack with id c1 does not exist", 0},
      {"a validation error that is not about existence", WaitForStackStateNanoOp::kDeleteComplete,
       {"DELETE_IN_PROGRESS"},
       {{.status = 400, .code = "ValidationError", .action = "DescribeStacks"}}, false,
       ErrorProto::kInvalidRequest, "Scripted fault.", 0},
      {"listed under another name", WaitForStackStateNanoOp::kDeleteComplete,
       {"DELETE_IN_PROGRESS"}, {}, true, ErrorProto::kNonExistent, "Stack: c1 is not found", 0},
      {"throttled twice, then polled on", WaitForStackStateNanoOp::kCreateComplete,
       {"CREATE_IN_PROGRESS", "CREATE_COMPLETE"},
       {{.count = 2, .code = "throttle", .action = "DescribeStacks"}}, false,
       ErrorProto::kNoError, "", 2},
      {"a dropped poll", WaitForStackStateNanoOp::kUpdateComplete,
       {"UPDATE_IN_PROGRESS", "UPDATE_COMPLETE"},
       {{.drop_connection = true, .action = "DescribeStacks"}}, false, ErrorProto::kNoError, "", 1},
      {"throttled past the budget", WaitForStackStateNanoOp::kCreateComplete,
       {"CREATE_IN_PROGRESS"}, {{.count = -1, .code = "throttle", .action = "DescribeStacks"}},
       false, ErrorProto::kRetry, "Scripted fault.", 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rig_.env.stand_in().ClearFaults();
    rig_.ClearProgress();
    AwsStandIn::Stack stack;
    stack.statuses = c.statuses;
    stack.listed_under_other_name = c.other_name;
    rig_.env.stand_in().AddStack(kRegion, kStack, std::move(stack));
    for (const auto& f : c.faults) rig_.env.stand_in().AddFault(f);
    const base::Error e = Wait(c.desired);
    EXPECT_EQ(e.type(), c.type) << e.error_detail();
    EXPECT_NE(e.error_detail().find(c.detail), std::string::npos) << e.error_detail();
    EXPECT_EQ(rig_.Count("Retrying..."), c.retries);
  }
}

TEST_F(StackStandInTest, WaitHasADeadline) {
  FLAGS_velantra_aws_stack_status_wait_timeout_secs = 1;
  AddStack({"CREATE_IN_PROGRESS"});
  const base::Error e = Wait(WaitForStackStateNanoOp::kCreateComplete);
  EXPECT_EQ(e.type(), ErrorProto::kTimeout);
  EXPECT_EQ(e.error_detail(), "Stack: c1 did not reach its end state within 1 secs");
}

// The template fetch and the description: found, unknown, refused, and a
// body that is not JSON.
TEST_F(StackStandInTest, TemplateAndDescription) {
  AwsStandIn::Stack stack;
  stack.template_body = R"({"Resources":{"c1VM1":{"Type":"AWS::EC2::Instance"}}})";
  stack.outputs = {{"InstanceId", "i-0a:i-0b"}};
  rig_.env.stand_in().AddStack(kRegion, kStack, stack);
  stack.template_body = "{not json";
  rig_.env.stand_in().AddStack(kRegion, "broken", stack);
  const auto fetch = [&](const std::string& name) {
    auto p = rig_.Params<GetStackTemplateNanoOp::Params>();
    p.region = kRegion;
    p.stack_name = name;
    auto op = std::make_shared<GetStackTemplateNanoOp>(std::move(p));
    const base::Error e = rig_.Run(op);
    return std::make_pair(e, e.type() == ErrorProto::kNoError ? op->stack_template() : nullptr);
  };
  const auto describe = [&](const std::string& name) {
    auto p = rig_.Params<DescribeAWSCFStackOp::Params>();
    p.region = kRegion;
    p.stack_name = name;
    auto op = std::make_shared<DescribeAWSCFStackOp>(std::move(p));
    const base::Error e = rig_.Run(op);
    return std::make_pair(e, op->stack());
  };

  auto [found, tmpl] = fetch(kStack);
  ASSERT_EQ(found.type(), ErrorProto::kNoError);
  EXPECT_EQ((*tmpl)["Resources"]["c1VM1"]["Type"].asString(), "AWS::EC2::Instance");
  auto [described, record] = describe(kStack);
  ASSERT_EQ(described.type(), ErrorProto::kNoError);
  ASSERT_EQ(record->Outputs.size(), 1u);
  EXPECT_EQ(record->Outputs[0].OutputKey, "InstanceId");
  EXPECT_EQ(record->Outputs[0].OutputValue, "i-0a:i-0b");
  EXPECT_EQ(record->StackStatus, Cf::Model::StackStatus::CREATE_COMPLETE);

  rig_.log.Clear();
  EXPECT_EQ(fetch("c2").first.type(), ErrorProto::kNonExistent);
  EXPECT_EQ(describe("c2").first.type(), ErrorProto::kNonExistent);
  EXPECT_EQ(rig_.log.text().find("E2"), std::string::npos) << "an unknown stack is no error";

  auto [broken, none] = fetch("broken");
  EXPECT_EQ(broken.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(broken.error_detail(), "");
  EXPECT_TRUE(rig_.log.Logged(google::GLOG_ERROR,
                              "Failed to convert the template body for stack: broken to json value"));

  // A bad name is refused with a ValidationError too; the name is not free.
  rig_.env.stand_in().AddFault({.status = 400, .count = 2, .code = "ValidationError"});
  const base::Error refused = fetch(kStack).first;
  EXPECT_EQ(refused.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(refused.error_detail(),
            "Failed to get template body for the stack: c1 with error: Scripted fault.");
  EXPECT_EQ(describe(kStack).first.type(), ErrorProto::kInvalidRequest);
}

// A CloudFormation client whose answers come from a script at once (the
// last entry repeats), noting the fake time of each request.
class ScriptedCfClient : public Cf::CloudFormationClient {
 public:
  explicit ScriptedCfClient(const int64_t* now_msecs)
      : CloudFormationClient(Aws::Auth::AWSCredentials("AKIDTEST", "not-a-secret"),
                             Aws::Client::ClientConfiguration()),
        now_msecs_(now_msecs) {}

  void DescribeStacksAsync(const Cf::Model::DescribeStacksRequest& request,
                           const Handler<Cf::Model::DescribeStacksRequest,
                                         Cf::Model::DescribeStacksResult>& handler) const override {
    if (const auto* e = Next()) return handler(this, request, *e);
    Cf::Model::DescribeStacksResult r;
    r.Stacks.resize(1);
    r.Stacks[0].StackName = request.StackName;
    handler(this, request, r);
  }
  void GetTemplateAsync(const Cf::Model::GetTemplateRequest& request,
                        const Handler<Cf::Model::GetTemplateRequest, Cf::Model::GetTemplateResult>&
                            handler) const override {
    if (const auto* e = Next()) return handler(this, request, *e);
    handler(this, request, Cf::Model::GetTemplateResult{"{}"});
  }
  // `pages` pages of one instance each, the tokens "1", "2", ...
  void ListStackResourcesAsync(
      const Cf::Model::ListStackResourcesRequest& request,
      const Handler<Cf::Model::ListStackResourcesRequest, Cf::Model::ListStackResourcesResult>&
          handler) const override {
    tokens.push_back(request.NextToken);
    if (const auto* e = Next()) return handler(this, request, *e);
    const int page = request.NextToken.empty() ? 0 : std::stoi(request.NextToken);
    Cf::Model::ListStackResourcesResult r;
    r.StackResourceSummaries.push_back(
        {"VM" + std::to_string(page), "i-0000000" + std::to_string(page), "AWS::EC2::Instance"});
    if (page + 1 < pages) r.NextToken = std::to_string(page + 1);
    handler(this, request, r);
  }

  // Errors to answer with; an empty entry is a success.
  std::vector<std::optional<Aws::Client::AWSError>> script;
  mutable std::vector<int64_t> request_msecs;
  int pages = 1;
  mutable std::vector<std::string> tokens;  // of the listing's requests

 private:
  const Aws::Client::AWSError* Next() const {
    request_msecs.push_back(*now_msecs_);
    const auto& e = script[std::min(request_msecs.size() - 1, script.size() - 1)];
    return e ? &*e : nullptr;
  }
  const int64_t* now_msecs_;
};

// Runs `op` on the rig's manual runner, the clock moving a second at a time.
bool RunOnFakeTime(testing::StackOpsRig& rig, int64_t* now_msecs,
                   const std::shared_ptr<AwsConnectorBaseOp>& op) {
  bool done = false;
  op->Start([&] { done = true; }, true);
  rig.runner->RunReady();
  for (int i = 0; i < 400 && !done; ++i) {
    *now_msecs += 1000;
    rig.Advance(1000);
  }
  return done;
}

// The resend rule the description, the template fetch and the instance
// listing share, on fake time: 4000, 8000, 16000 and then 30000 ms apart,
// 7 resends at most.
TEST(StackCallRetryTest, ResendTiming) {
  const Aws::Client::AWSError throttled =
      Aws::Client::MakeError("Throttling", "Rate exceeded", 400, Cf::CloudFormationErrorForCode);
  const Aws::Client::AWSError denied =
      Aws::Client::MakeError("AccessDenied", "not allowed", 403, Cf::CloudFormationErrorForCode);
  const Aws::Client::AWSError dropped = Aws::Client::MakeNetworkError("connection reset");
  const struct {
    const char* name;
    std::vector<std::optional<Aws::Client::AWSError>> script;
    ErrorProto::Type type;
    std::vector<int64_t> request_msecs;
  } kCases[] = {
      {"throttled throughout", {throttled}, ErrorProto::kRetry,
       {0, 4000, 12000, 28000, 58000, 88000, 118000, 148000}},
      {"dropped, then answered", {dropped, dropped, std::nullopt}, ErrorProto::kNoError,
       {0, 4000, 12000}},
      {"denied", {denied}, ErrorProto::kPermissionDenied, {0}},
  };
  enum Kind { kDescribe, kFetch, kList };
  for (const Kind kind : {kDescribe, kFetch, kList}) {
    const bool fetch = kind == kFetch;
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(kind == kFetch    ? "template fetch, "
                               : kind == kList ? "instance listing, "
                                               : "description, ") +
                   c.name);
      testing::StackOpsRig rig;
      int64_t now_msecs = 0;
      auto client = std::make_shared<ScriptedCfClient>(&now_msecs);
      client->script = c.script;
      std::shared_ptr<AwsConnectorBaseOp> op;
      if (kind == kList) {
        auto p = rig.Params<ListStackInstancesNanoOp::Params>();
        p.cf_client = client;
        p.stack_name = kStack;
        op = std::make_shared<ListStackInstancesNanoOp>(std::move(p));
      } else if (fetch) {
        auto p = rig.Params<GetStackTemplateNanoOp::Params>();
        p.cf_client = client;
        p.stack_name = kStack;
        op = std::make_shared<GetStackTemplateNanoOp>(std::move(p));
      } else {
        // The description takes the region's client: answer through the
        // cache's entry.
        rig.connector_context->cloud_formation_client_map()->Insert(kRegion, client);
        auto p = rig.Params<DescribeAWSCFStackOp::Params>();
        p.region = kRegion;
        p.stack_name = kStack;
        op = std::make_shared<DescribeAWSCFStackOp>(std::move(p));
      }
      ASSERT_TRUE(RunOnFakeTime(rig, &now_msecs, op));
      EXPECT_EQ(op->error(), c.type);
      EXPECT_EQ(client->request_msecs, c.request_msecs);
      EXPECT_EQ(std::count(rig.progress.begin(), rig.progress.end(), "Retrying..."),
                static_cast<long>(c.request_msecs.size() - 1));
      if (c.type == ErrorProto::kNoError) {
        EXPECT_EQ(op->error_detail(), "");
      }
      if (c.type == ErrorProto::kRetry) {
        EXPECT_EQ(op->error_detail(),
                  kind == kFetch ? "Failed to get template body for the stack: c1 with error: "
                                   "Rate exceeded"
                  : kind == kList
                      ? "Failed to list resources associated with the stack: c1, with error: "
                        "Rate exceeded"
                      : "Failed to describe stack: c1 with error: Rate exceeded");
      }
    }
  }
}

// Each page of the listing gets the whole resend budget: with one resend
// allowed, a throttled first page and a throttled second page both pass.
TEST(StackCallRetryTest, ListingResendsPerPage) {
  gflags::FlagSaver saver;
  FLAGS_kavix_cloud_connector_aws_max_retries = 1;
  const Aws::Client::AWSError throttled =
      Aws::Client::MakeError("Throttling", "Rate exceeded", 400, Cf::CloudFormationErrorForCode);
  testing::StackOpsRig rig;
  int64_t now_msecs = 0;
  auto client = std::make_shared<ScriptedCfClient>(&now_msecs);
  client->pages = 2;
  client->script = {throttled, std::nullopt, throttled, std::nullopt};
  auto p = rig.Params<ListStackInstancesNanoOp::Params>();
  p.cf_client = client;
  p.stack_name = kStack;
  auto op = std::make_shared<ListStackInstancesNanoOp>(std::move(p));
  ASSERT_TRUE(RunOnFakeTime(rig, &now_msecs, op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(client->tokens, (std::vector<std::string>{"", "", "1", "1"}));
  EXPECT_EQ(client->request_msecs, (std::vector<int64_t>{0, 4000, 4000, 8000}));
  EXPECT_EQ(*op->instance_ids(), (std::vector<std::string>{"i-00000000", "i-00000001"}));
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
