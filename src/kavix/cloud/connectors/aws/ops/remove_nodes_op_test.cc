#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"
#include "kavix/cloud/connectors/aws/ops/wait_for_stack_state_nano_op.h"
#include "open_util/base/bounded_wait_testing.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

// An unreadable file is recorded with EXPECT and the test goes on, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
Json::Value Load(const std::string& name) {
  Json::Value v;
  EXPECT_TRUE(JsonUtil::ReadFile(std::string(AWS_OPS_TESTDATA) + "/" + name, &v, false)) << name;
  return v;
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(JsonUtil::ConvertStringToJSON(text, &v)) << text;
  return v;
}

// A fresh directory for as long as the object lives, removed with its contents, so template files
// of one test do not reach another.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char d[] = "/tmp/remove_nodes_XXXXXX";
    path_ = mkdtemp(d);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(RemoveNodesOpEditTest, GoldenTemplate) {
  const Json::Value in = Load("remove_nodes_cluster.json");
  Json::Value out;
  std::string why;
  ASSERT_EQ(RemoveNodesOp::EditTemplate(in, {"10.0.0.1"}, &out, &why), ErrorProto::kNoError) << why;
  // N1, N1Eth0, N1Disk0 and N1Disk0Attach go; N10 and its resources stay.
  EXPECT_EQ(out, Load("remove_nodes_cluster_without_n1.json"));
  EXPECT_EQ(in, Load("remove_nodes_cluster.json")) << "the input is left alone";

  // The edited template passes the linter, when it is installed.
  if (system("cfn-lint --version >/dev/null 2>&1") != 0) {
    // The golden comparisons have run by now, and a failure recorded there still stands; only the
    // lint is left out.
    GTEST_SKIP() << "cfn-lint is not installed; the lint of the edited template is skipped";
  }
  TempDir dir;
  const std::string path = dir.path() + "/edited.json";
  ASSERT_TRUE(JsonUtil::WriteFile(path, out));
  const int rc = system(("cfn-lint " + path + " >&2").c_str());
  // The exit status is a bit mask in which 2 marks errors: a status of 4 gives 4 & 2 = 0 and
  // passes, 6 gives 2 and fails. A linter that did not exit normally counts as 2, thus as a
  // failure.
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) & 2 : 2, 0) << "cfn-lint found errors";
}

TEST(RemoveNodesOpEditTest, Cases) {
  const std::string kMeta = "Node.1+(x";  // not a pattern: taken as it stands
  // NodeA1+(xDisk0 and Node11+(xDisk0 are near misses that would go too if the dot in Node.1+(x
  // stood for any character. EthOrphan holds an address but has nothing before "Eth", so it can
  // neither doom a VM nor add a reference.
  const Json::Value meta = Parse(R"({"Resources":{
      "Node.1+(x":{"Type":"AWS::EC2::Instance"},
      "Node.1+(xEth0":{"Properties":{"PrivateIpAddresses":[{"PrivateIpAddress":"10.0.0.5"}]}},
      "Node.1+(xDisk0":{},
      "NodeA1+(xDisk0":{},
      "Node11+(xDisk0":{},
      "N7":{}, "N7Eth0":{"Properties":{"PrivateIpAddresses":[{"PrivateIpAddress":"10.0.0.7"}]}},
      "EthOrphan":{"Properties":{"PrivateIpAddresses":[{"PrivateIpAddress":"10.0.0.9"}]}}},
    "Outputs":{"InstanceId":{"Value":{"Fn::Join":[":",[{"Ref":"Node.1+(x"},{"Ref":"N7"}]]}}}})");
  // The expected resources and references matter only for kNoError, so the refusals leave them
  // empty and give the error text.
  const struct {
    const char* name;
    Json::Value in;
    std::unordered_set<std::string> ips;
    ErrorProto::Type type;
    Strings resources_left;
    Strings refs;
    std::string why;
  } kCases[] = {
      {"metacharacters in the VM id", meta, {"10.0.0.5"}, ErrorProto::kNoError,
       {"EthOrphan", "N7", "N7Eth0", "Node11+(xDisk0", "NodeA1+(xDisk0"}, {"N7"}, ""},
      {"the last VM, other resources left", meta, {"10.0.0.5", "10.0.0.7"},
       ErrorProto::kInvalidRequest, {}, {}, RemoveNodesOp::kAllVmsText},
      {"an address no VM holds", meta, {"10.0.0.99"}, ErrorProto::kInvalidRequest, {}, {},
       "No VM of the stack holds the address 10.0.0.99"},
      {"an address of a resource that names no VM", meta, {"10.0.0.9"},
       ErrorProto::kInvalidRequest, {}, {}, "No VM of the stack holds the address 10.0.0.9"},
      {"no Resources", Parse(R"({"Outputs":{}})"), {"10.0.0.1"}, ErrorProto::kInvalidRequest, {},
       {}, "'Resources' element is not present in the template"},
      {"only the VM's resources", Parse(R"({"Resources":{"N1":{},"N1Eth0":{"Properties":
          {"PrivateIpAddresses":[{"PrivateIpAddress":"10.0.0.1"}]}}}})"),
       {"10.0.0.1"}, ErrorProto::kInvalidRequest, {}, {}, RemoveNodesOp::kAllVmsText},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Json::Value out;
    std::string why;
    ASSERT_EQ(RemoveNodesOp::EditTemplate(c.in, c.ips, &out, &why), c.type);
    EXPECT_EQ(why, c.why);
    // After a refusal `out` may be half edited, so its content is not compared.
    if (c.type != ErrorProto::kNoError) continue;
    // getMemberNames returns the keys sorted, so the expected names have to be listed in that
    // order.
    EXPECT_EQ(out["Resources"].getMemberNames(), c.resources_left);
    // Collected as a list and not a set, so a wrong order or a repeated reference fails the
    // comparison as well.
    Strings refs;
    for (const auto& r : out["Outputs"]["InstanceId"]["Value"]["Fn::Join"][1]) {
      refs.push_back(r["Ref"].asString());
    }
    EXPECT_EQ(refs, c.refs);
  }
  EXPECT_FALSE(kMeta.empty());
}

class RemoveNodesOpStandInTest : public ::testing::Test {
 protected:
  RemoveNodesOpStandInTest() {
    // A small factor for the connector's waits, so that polling the stack does not slow the tests
    // down.
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    FLAGS_velantra_aws_cloud_formation_templates_dir = dir_.path();
    // Kept as raw text and not as parsed JSON, so a test can check that the stack's template is
    // unchanged byte for byte.
    std::ifstream in(std::string(AWS_OPS_TESTDATA) + "/remove_nodes_cluster.json");
    std::stringstream s;
    s << in.rdbuf();
    body_ = s.str();
    testing::AwsStandIn::Stack stack;
    stack.template_body = body_;
    rig_.stand_in().AddStack("us-east-1", "c1", stack);
    info_.set_name("c1");
    info_.set_physical_location("us-east-1");
  }

  // The op reads info_ through a pointer while it runs, so the addresses are set first and must
  // stay put until rig_.Run returns. The EXPECT covers only that the op ended in time; its error
  // is left to the caller.
  std::shared_ptr<RemoveNodesOp> Run(const std::string& ips) {
    info_.set_vm_ip_addresses(ips);
    const auto base = rig_.Base();
    auto op = std::make_shared<RemoveNodesOp>(
        RemoveNodesOp::Params{base.context, base.connector_context, base.progress_reporter, &info_});
    EXPECT_TRUE(rig_.Run(op));
    return op;
  }

  // Declared first, so it is destroyed last and puts the flags back after the other members are
  // gone.
  gflags::FlagSaver saver_;
  TempDir dir_;
  testing::StandInRig rig_;
  CloudClusterInfo info_;
  std::string body_;
};

TEST_F(RemoveNodesOpStandInTest, RemovesOneNode) {
  // The blanks and empty parts must not count as addresses, or the op would refuse this as a
  // request for several VMs.
  auto op = Run(" 10.0.0.1 , ,");
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  const std::string file = dir_.path() + "/c1_template.json";
  const auto progress = rig_.progress();
  // The first six texts and the last one are compared; whatever is reported between them is left
  // open.
  const Strings head(progress.begin(), progress.begin() + 6);
  EXPECT_EQ(head, (Strings{"Checking if a cluster with the given name exists.",
                           "Deleting VMs from the template.",
                           "Writing the updated template to file: " + file,
                           "Loading cloud formation template.",
                           "Validating cloud formation template.",
                           "Updating the stack using the template."}));
  EXPECT_EQ(progress.back(), "Cloud formation stack: c1 is updated");
  // Both sides are parsed, so differences in spacing or key order do not matter.
  EXPECT_EQ(Parse(*rig_.stand_in().StackTemplate("us-east-1", "c1")),
            Load("remove_nodes_cluster_without_n1.json"));
  Json::Value written;
  ASSERT_TRUE(JsonUtil::ReadFile(file, &written, false));
  EXPECT_EQ(written, Load("remove_nodes_cluster_without_n1.json"));
  // Fixes the order: the template is validated before the update is sent, and the stack's state is
  // asked for only after it.
  EXPECT_EQ(rig_.Actions(), (Strings{"GetTemplate", "ValidateTemplate", "UpdateStack",
                                     "DescribeStacks", "DescribeStacks", "DescribeStacks"}));
}

TEST_F(RemoveNodesOpStandInTest, Refusals) {
  // An empty actions list means the refusal comes before any request is sent. Only the case that
  // names all the VMs needs the template, to find that none would be left, and so it expects
  // GetTemplate.
  const struct {
    const char* name;
    std::string ips;
    bool allow_multiple;
    ErrorProto::Type type;
    Strings actions;
  } kCases[] = {
      {"no address", "", false, ErrorProto::kInvalidRequest, {}},
      {"two while one at a time", "10.0.0.1,10.0.0.2", false, ErrorProto::kInvalidRequest, {}},
      {"all of them", "10.0.0.1,10.0.0.2,10.0.0.10", true, ErrorProto::kInvalidRequest,
       {"GetTemplate"}},
      {"only commas", " , ,", false, ErrorProto::kInvalidRequest, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FLAGS_velantra_aws_tool_allow_deleting_multiple_vms = c.allow_multiple;
    // The fixture lives through the whole loop, so without this the actions of earlier cases would
    // be counted again.
    rig_.stand_in().ClearLog();
    auto op = Run(c.ips);
    EXPECT_EQ(op->error(), c.type);
    EXPECT_FALSE(op->error_detail().empty());
    EXPECT_EQ(rig_.Actions(), c.actions);
    EXPECT_EQ(*rig_.stand_in().StackTemplate("us-east-1", "c1"), body_) << "stack unchanged";
  }
  // Two in one update when allowed.
  FLAGS_velantra_aws_tool_allow_deleting_multiple_vms = true;
  auto op = Run("10.0.0.1,10.0.0.102");
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  Json::Value now = Parse(*rig_.stand_in().StackTemplate("us-east-1", "c1"));
  // The whole list is compared, so a reference to a removed VM or a second one to N10 would fail
  // here.
  EXPECT_EQ(now["Outputs"]["InstanceId"]["Value"]["Fn::Join"][1], Parse(R"([{"Ref":"N10"}])"));
}

TEST_F(RemoveNodesOpStandInTest, CloudFaults) {
  info_.set_name("absent");
  EXPECT_EQ(Run("10.0.0.1")->error(), ErrorProto::kNonExistent);
  info_.set_name("c1");

  // The update rolled back.
  testing::AwsStandIn::Stack stack;
  stack.template_body = body_;
  // The update is accepted and then rolled back. The last status also ends in COMPLETE, yet the op
  // must report it as an error.
  stack.update_statuses = {"UPDATE_IN_PROGRESS", "UPDATE_ROLLBACK_IN_PROGRESS",
                           "UPDATE_ROLLBACK_COMPLETE"};
  rig_.stand_in().AddStack("us-east-1", "c1", stack);
  auto op = Run("10.0.0.1");
  EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(op->error_detail(), "Failed to update cloud formation stack with error: kCloudInternalError");

  // A refused validation sends no update.
  rig_.stand_in().AddStack("us-east-1", "c1", {.template_body = body_});
  rig_.stand_in().ClearLog();
  testing::AwsStandIn::Fault fault;
  fault.action = "ValidateTemplate";
  fault.status = 400;
  fault.code = "ValidationError";
  rig_.stand_in().AddFault(fault);
  op = Run("10.0.0.1");
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(rig_.Actions(), (Strings{"GetTemplate", "ValidateTemplate"}));
}

TEST_F(RemoveNodesOpStandInTest, LargeTemplateThroughS3AndRemovedOnEveryPath) {
  rig_.stand_in().AddBucket("us-east-1", "cf-bucket");
  auto* aws = info_.mutable_provider_cluster_info()->mutable_aws_cluster_info();
  aws->set_s3_bucket_name("cf-bucket");
  // This run leaves the limits unset and serves to learn the exact size of the edited file, around
  // which the cases below place their limits.
  ASSERT_EQ(Run("10.0.0.1")->error(), ErrorProto::kNoError);
  std::ifstream written(dir_.path() + "/c1_template.json", std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so the position is the file size. It is -1 if the open
  // failed, which the next check catches.
  const int64_t size = written.tellg();
  ASSERT_GT(size, 0);
  // With a file of S bytes, an inline limit of S sends it inline and S - 1 uploads it. An S3 limit
  // of 0 does not forbid uploads, as the second case shows; with both limits at S - 1 the op stops
  // before uploading, so there is nothing to delete either.
  const struct {
    const char* name;
    int64_t inline_limit, s3_limit;
    bool refuse_validation;
    ErrorProto::Type type;
    bool uploaded;
  } kCases[] = {
      {"at the inline limit", size, 0, false, ErrorProto::kNoError, false},
      {"one byte above it", size - 1, 0, false, ErrorProto::kNoError, true},
      {"validation refused", size - 1, 0, true, ErrorProto::kInvalidRequest, true},
      {"above the S3 limit too", size - 1, size - 1, false, ErrorProto::kInvalidRequest, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().AddStack("us-east-1", "c1", {.template_body = body_});
    rig_.stand_in().ClearLog();
    rig_.stand_in().ClearFaults();
    aws->set_max_cf_template_size_supported_inline(c.inline_limit);
    aws->set_max_cf_template_size_supported_s3_bucket(c.s3_limit);
    if (c.refuse_validation) {
      testing::AwsStandIn::Fault fault;
      fault.action = "ValidateTemplate";
      fault.status = 400;
      fault.code = "ValidationError";
      rig_.stand_in().AddFault(fault);
    }
    auto op = Run("10.0.0.1");
    EXPECT_EQ(op->error(), c.type) << op->error_detail();
    Strings puts, deletes;
    for (const auto& r : rig_.stand_in().Log()) {
      // Requests to the bucket are told by their host, which starts with the bucket's name; rfind
      // with position 0 is a prefix test.
      if (r.host.rfind("cf-bucket.s3.", 0) != 0) continue;
      (r.method == "PUT" ? puts : deletes).push_back(r.target);
    }
    EXPECT_EQ(puts.size(), c.uploaded ? 1u : 0u);
    // Equal lists mean that each uploaded object was deleted under the same target, and that
    // nothing was deleted when nothing was uploaded.
    EXPECT_EQ(deletes, puts) << "the object goes whatever the outcome";
    if (!puts.empty()) {
      EXPECT_EQ(puts[0].rfind("/cftemplate", 0), 0u);
      // substr(1) drops the target's leading slash, which is not part of the object key.
      EXPECT_FALSE(rig_.stand_in().S3Object("cf-bucket", puts[0].substr(1)));
    }
    if (c.type == ErrorProto::kNoError) {
      EXPECT_EQ(Parse(*rig_.stand_in().StackTemplate("us-east-1", "c1")),
                Load("remove_nodes_cluster_without_n1.json"));
    }
  }
}

TEST_F(RemoveNodesOpStandInTest, ASlowValidationHoldsNoRunner) {
  // The hold is placed before the op starts, so the validation request cannot slip through first.
  rig_.stand_in().HoldRequests("ValidateTemplate", true);
  info_.set_vm_ip_addresses("10.0.0.1");
  const auto base = rig_.Base();
  auto op = std::make_shared<RemoveNodesOp>(
      RemoveNodesOp::Params{base.context, base.connector_context, base.progress_reporter, &info_});
  cloud::testing::Waiter<bool> done;
  const auto& runner = base.context->runner;
  // Started by hand because rig_.Run would block until the op ends, while this test has to act in
  // the middle of it. The closures refer to locals, which therefore have to outlive them.
  runner->Add([&] { op->Start([&] { done.Set(true); }, true, op); });
  // While the validation is held, the runner still runs other work.
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "validation held",
                                         [&] { return rig_.stand_in().held() == 1; });
  // The rig's runner has a single thread: if the op blocked it while waiting for the reply, this
  // closure would not run and the wait would time out.
  cloud::testing::Waiter<bool> other;
  runner->Add([&] { other.Set(true); });
  bool ran = false;
  EXPECT_TRUE(other.Wait(&ran, 10) && ran);
  rig_.stand_in().HoldRequests("ValidateTemplate", false);
  bool finished = false;
  ASSERT_TRUE(done.Wait(&finished, 60) && finished);
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  // The op lets go of itself on the runner after its callback: the test ends
  // only then, so the rig's last hold never goes on the runner's own thread.
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(10000), "op released",
                                         [&] { return op.use_count() == 1; });
  // The count can drop to 1 while the closure that let go is still returning. On a single thread
  // this one runs only after it, so the runner is through with the op's work when the test ends.
  cloud::testing::Waiter<bool> drained;
  runner->Add([&] { drained.Set(true); });
  bool empty = false;
  EXPECT_TRUE(drained.Wait(&empty, 10) && empty);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
