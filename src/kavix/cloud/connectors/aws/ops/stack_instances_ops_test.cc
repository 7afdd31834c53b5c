// The stack instance listing and the start and stop of a stack's
// instances, against the stand-in's stacks and instance model.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/ops/list_stack_instances_nano_op.h"
#include "kavix/cloud/connectors/aws/ops/stack_ops_testing.h"
#include "kavix/cloud/connectors/aws/ops/update_stack_instance_state_op.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;
namespace fs = std::filesystem;

constexpr char kRegion[] = "us-west-2";
constexpr char kStack[] = "c1";

AwsStandIn::StackResource Instance(const std::string& id) {
  return {"VM" + id, id, "AWS::EC2::Instance", "CREATE_COMPLETE"};
}
AwsStandIn::StackResource Other(const std::string& type) {
  return {type.substr(type.rfind(':') + 1), "x-" + type, type, "CREATE_COMPLETE"};
}

// Three pages of two, an instance not made yet, and a type that differs
// only in letter case; the second page throttled once.
TEST(StackInstanceListingTest, PagesInOrder) {
  testing::StandInStackRig rig;
  AwsStandIn::Stack stack;
  stack.resources = {Instance("i-00000001"), Other("AWS::EC2::NetworkInterface"),
                     Instance(""), Other("AWS::EC2::Volume"),
                     Other("AWS::EC2::instance"), Instance("i-00000003")};
  rig.env.stand_in().AddStack(kRegion, kStack, stack);
  rig.env.stand_in().SetStackResourcesPageSize(2);
  AwsStandIn::Fault throttle;
  throttle.code = "throttle";
  throttle.action = "ListStackResources";
  throttle.one_in = 2;
  rig.env.stand_in().AddFault(throttle);
  auto p = rig.Params<ListStackInstancesNanoOp::Params>();
  p.cf_client = rig.clients->GetCloudFormationClient(kRegion);
  p.stack_name = kStack;
  auto op = std::make_shared<ListStackInstancesNanoOp>(std::move(p));
  ASSERT_EQ(rig.Run(op).type(), ErrorProto::kNoError);
  EXPECT_EQ(*op->instance_ids(), (std::vector<std::string>{"i-00000001", "", "i-00000003"}));
  EXPECT_EQ(rig.Requests("ListStackResources"), 4);
  EXPECT_EQ(rig.Count("Retrying..."), 1);

  // A refusal that no resend mends: one attempt.
  rig.env.stand_in().AddFault({.status = 403, .count = 1, .code = "AccessDenied",
                               .action = "ListStackResources"});
  auto q = rig.Params<ListStackInstancesNanoOp::Params>();
  q.cf_client = rig.clients->GetCloudFormationClient(kRegion);
  q.stack_name = kStack;
  auto denied = std::make_shared<ListStackInstancesNanoOp>(std::move(q));
  const base::Error e = rig.Run(denied);
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(e.error_detail(),
            "Failed to list resources associated with the stack: c1, with error: Scripted fault.");
}

class StackInstanceStateTest : public ::testing::Test {
 protected:
  StackInstanceStateTest() : rig_(LoggedOptions()) {}

  static AwsStandIn::Options LoggedOptions() {
    AwsStandIn::Options o;
    o.request_log = (fs::temp_directory_path() /
                     ("stack_instances_requests_" + std::to_string(getpid()) + ".jsonl"))
                        .string();
    return o;
  }
  ~StackInstanceStateTest() override { fs::remove(rig_.env.stand_in().options().request_log); }

  base::Error Update(bool start) {
    auto p = rig_.Params<UpdateStackInstanceStateOp::Params>();
    p.region = kRegion;
    p.stack_name = kStack;
    p.start_instances = start;
    return rig_.Run(std::make_shared<UpdateStackInstanceStateOp>(std::move(p)));
  }

  // The bodies of the requests for `action`, in order.
  std::vector<std::string> Bodies(const std::string& action) {
    std::vector<std::string> out;
    std::ifstream in(rig_.env.stand_in().options().request_log);
    for (std::string line; std::getline(in, line);) {
      Json::Value v;
      if (!JsonUtil::ConvertStringToJSON(line, &v)) continue;
      const std::string body = v["body"].asString();
      if (body.find("Action=" + action + "&") != std::string::npos) out.push_back(body);
    }
    return out;
  }

  testing::StandInStackRig rig_;
};

// The stand-in walks a started instance through pending and initializing
// checks to ok, and a stopped one through stopping; `polls` counts the
// status requests, which shows what the op waited for.
TEST_F(StackInstanceStateTest, StartAndStop) {
  using Step = AwsStandIn::InstanceStep;
  const std::vector<Step> kStopped = {{"stopped", "", ""}};
  const std::vector<Step> kRunning = {{"running", "ok", "ok"}};
  const struct {
    const char* name;
    bool start;
    std::vector<std::vector<Step>> instances;  // i-00000001, i-00000002, ...
    std::vector<std::string> listed;           // the stack's instance resources
    std::vector<AwsStandIn::Fault> faults;
    bool omit_second = false;  // the first status answer leaves i-00000002 out
    ErrorProto::Type type = ErrorProto::kNoError;
    std::string detail;
    int retries = 0;
    int polls = 0;
  } kCases[] = {
      {.name = "start: through initializing checks, a repeated id",
       .start = true,
       .instances = {kStopped, kStopped},
       .listed = {"i-00000001", "i-00000002", "i-00000001"},
       .polls = 3},
      {.name = "stop: through stopping",
       .start = false,
       .instances = {kRunning, kRunning},
       .listed = {"i-00000001", "i-00000002"},
       .polls = 2},
      {.name = "stop: a terminated one settles",
       .start = false,
       .instances = {kRunning, {{"stopping", "", ""}, {"terminated", "", ""}}},
       .listed = {"i-00000001", "i-00000002"},
       .polls = 2},
      {.name = "start: a terminated one fails the start",
       .start = true,
       .instances = {kRunning, {{"pending", "", ""}, {"terminated", "", ""}}},
       .listed = {"i-00000001", "i-00000002"},
       .type = ErrorProto::kInvalidState,
       .detail = "Instance: i-00000002 of stack: c1 is terminated and cannot be started",
       .polls = 2},
      {.name = "start: one missing from an answer is asked again",
       .start = true,
       .instances = {kRunning, kRunning},
       .listed = {"i-00000001", "i-00000002"},
       .omit_second = true,
       .polls = 2},
      {.name = "start: throttled once, then sent whole again",
       .start = true,
       .instances = {kStopped, kStopped},
       .listed = {"i-00000001", "i-00000002"},
       .faults = {{.count = 1, .code = "throttle", .action = "StartInstances"}},
       .retries = 1,
       .polls = 3},
      {.name = "status refused",
       .start = true,
       .instances = {kRunning},
       .listed = {"i-00000001"},
       .faults = {{.status = 403, .count = 1, .code = "UnauthorizedOperation",
                   .action = "DescribeInstanceStatus"}},
       .type = ErrorProto::kPermissionDenied,
       .detail = "Failed to get status for the instances associated with stack: c1, with error: "
                 "Scripted fault.",
       .polls = 1},
      {.name = "no instances",
       .start = true,
       .type = ErrorProto::kInvalidRequest,
       .detail = "No instances found in the stack: c1"},
      {.name = "listing refused",
       .start = true,
       .instances = {kRunning},
       .listed = {"i-00000001"},
       .faults = {{.status = 403, .count = 1, .code = "AccessDenied",
                   .action = "ListStackResources"}},
       .type = ErrorProto::kPermissionDenied,
       .detail =
           "Failed to list resources associated with the stack: c1, with error: Scripted fault."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto& stand_in = rig_.env.stand_in();
    stand_in.ClearFaults();
    rig_.ClearProgress();
    std::ofstream(stand_in.options().request_log, std::ios::trunc).close();
    for (size_t i = 0; i < c.instances.size(); ++i) {
      stand_in.AddInstance(kRegion, "i-0000000" + std::to_string(i + 1), c.instances[i]);
    }
    if (c.omit_second) stand_in.OmitInstance(kRegion, "i-00000002", 1);
    AwsStandIn::Stack stack;
    for (const auto& id : c.listed) stack.resources.push_back(Instance(id));
    stack.resources.push_back(Other("AWS::EC2::Volume"));
    stand_in.AddStack(kRegion, kStack, stack);
    for (const auto& f : c.faults) stand_in.AddFault(f);
    const base::Error e = Update(c.start);
    EXPECT_EQ(e.type(), c.type) << e.error_detail();
    EXPECT_EQ(e.error_detail(), c.detail);
    EXPECT_EQ(rig_.Count("Retrying..."), c.retries);
    const auto polls = Bodies("DescribeInstanceStatus");
    EXPECT_EQ(polls.size(), static_cast<size_t>(c.polls));
    // One elapsed-time report before every poll after the first.
    EXPECT_EQ(rig_.CountPrefix(std::string("Waiting for the instances to be ") +
                               (c.start ? "started" : "stopped") + ". Elapsed time: "),
              std::max(c.polls - 1, 0));
    const auto changes = Bodies(c.start ? "StartInstances" : "StopInstances");
    if (c.polls == 0) {
      EXPECT_TRUE(changes.empty());
      continue;
    }
    ASSERT_EQ(changes.size(), static_cast<size_t>(1 + c.retries));
    std::string expected;
    for (size_t i = 0; i < c.listed.size(); ++i) {
      expected += "&InstanceId." + std::to_string(i + 1) + "=" + c.listed[i];
    }
    EXPECT_NE(changes.back().find(expected), std::string::npos) << changes.back();
    const std::set<std::string> distinct(c.listed.begin(), c.listed.end());
    const std::string past = "InstanceId." + std::to_string(distinct.size() + 1) + "=";
    for (const auto& poll : polls) {
      EXPECT_NE(poll.find("IncludeAllInstances=true"), std::string::npos) << poll;
      EXPECT_EQ(poll.find(past), std::string::npos) << "an id asked twice: " << poll;
    }
    if (c.omit_second) {
      EXPECT_NE(polls.back().find("=i-00000002"), std::string::npos) << polls.back();
      EXPECT_EQ(polls.back().find("=i-00000001"), std::string::npos) << polls.back();
    }
  }
}

// Checks that never pass are waited on until the deadline.
TEST_F(StackInstanceStateTest, StartHasADeadline) {
  FLAGS_kavix_cloud_aws_instance_state_update_timeout_secs = 1;
  rig_.env.stand_in().AddInstance(kRegion, "i-00000001", {{"running", "impaired", "impaired"}});
  AwsStandIn::Stack stack;
  stack.resources = {Instance("i-00000001")};
  rig_.env.stand_in().AddStack(kRegion, kStack, stack);
  const base::Error e = Update(true);
  EXPECT_EQ(e.type(), ErrorProto::kTimeout);
  EXPECT_EQ(e.error_detail(), "1 instances of stack: c1 were not started within 1 secs");
  EXPECT_GT(rig_.Count("Waiting for the instances to be started. Elapsed time: 0 secs"), 0);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
