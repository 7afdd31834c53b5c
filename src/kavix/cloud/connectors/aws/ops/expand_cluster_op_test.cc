#include "kavix/cloud/connectors/aws/ops/expand_cluster_op.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"
#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"
#include "open_util/base/bounded_wait_testing.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;
using Strings = std::vector<std::string>;

constexpr char kRegion[] = "us-east-1";
constexpr char kBucket[] = "cf-bucket";
constexpr char kType[] = "m5.2xlarge";

// A file that cannot be opened gives an empty string, not a failure, so callers that need content
// must check for it.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExpandClusterOpTest : public ::testing::Test {
 protected:
  ExpandClusterOpTest() {
    // mkdtemp writes the final name into this array, so it must be writable; dir_ takes a copy
    // before the array goes out of scope.
    char d[] = "/tmp/expand_cluster_XXXXXX";
    dir_ = mkdtemp(d);
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    FLAGS_velantra_aws_cloud_formation_templates_dir = dir_;
    FLAGS_velantra_aws_src_cloud_formation_template_file_path = dir_ + "/source.json";
    // The temporary stream is closed at the end of this statement, so the source template is
    // complete on disk before any op reads it.
    std::ofstream(dir_ + "/source.json")
        << R"({"Resources":{},"Outputs":{"InstanceId":{"Value":{"Fn::Join":[":",[]]}}}})";
    // The running stack: three VMs at 10.0.0.4 to 10.0.0.6.
    running_ = Slurp(std::string(AWS_OPS_TESTDATA) + "/three_new_vms.json");
    rig_.stand_in().AddBucket(kRegion, kBucket);
    for (int i = 1; i <= 3; ++i) {
      AwsStandIn::DescribedInstance instance;
      instance.instance_id = "i-0000000" + std::to_string(i);
      instance.private_ip = "10.0.0." + std::to_string(i + 3);
      instance.instance_type = kType;
      rig_.stand_in().AddDescribedInstance(kRegion, instance);
      rig_.stand_in().AddInstance(kRegion, instance.instance_id, {{"running", "ok", "ok"}});
    }
    ResetStack();
    info_.set_name("c1");
    info_.set_physical_location(kRegion);
    // The description covers only the nodes to add, not the resulting total: two here, with
    // addresses apart from the three in use.
    info_.set_num_vms(2);
    info_.set_vm_ip_addresses("10.0.0.8,10.0.0.9");
    AWSCloudClusterInfo* a = aws();
    a->set_instance_type(kType);
    a->set_ami_id("ami-0123456789abcdef0");
    a->set_vpn_subnet_id("subnet-0a1b2c3d");
    a->set_security_group_id("sg-0a1b2c3d");
    a->set_ssd_type("gp2");
    a->set_ssd_capacity_gb(512);
    a->set_num_hdds_per_vm(3);
    a->set_hdd_capacity_gb(2048);
    a->set_availability_zone("us-east-1a");
    a->set_vm_prefix("c1");
    a->set_iam_resources_prefix("c1");
    a->set_s3_bucket_name(kBucket);
  }
  ~ExpandClusterOpTest() override { (void)std::system(("rm -rf '" + dir_ + "'").c_str()); }

  AWSCloudClusterInfo* aws() { return info_.mutable_provider_cluster_info()->mutable_aws_cluster_info(); }

  // Puts c1 back to three nodes. A successful run leaves its five-node template in the stack, so a
  // second run without this would start from five nodes and generate a template of another size.
  // Resources pair c1VM1 with i-00000001 and so on, the ids registered in the constructor.
  void ResetStack(std::vector<std::string> update_statuses = {}) {
    AwsStandIn::Stack stack;
    stack.template_body = running_;
    for (int i = 1; i <= 3; ++i) {
      stack.resources.push_back({"c1VM" + std::to_string(i), "i-0000000" + std::to_string(i)});
    }
    if (!update_statuses.empty()) stack.update_statuses = std::move(update_statuses);
    rig_.stand_in().AddStack(kRegion, "c1", stack);
  }

  // The op gets a pointer to info_, not a copy, so info_ must be set up before the op starts and
  // left alone until it ends.
  std::shared_ptr<ExpandClusterOp> Make() {
    const auto base = rig_.Base();
    return std::make_shared<ExpandClusterOp>(ExpandClusterOp::Params{
        base.context, base.connector_context, base.progress_reporter, &info_});
  }
  // Returns the op after it has run, so that callers can read its error; an op that ends in an
  // error is no failure here.
  std::shared_ptr<ExpandClusterOp> Run() {
    auto op = Make();
    EXPECT_TRUE(rig_.Run(op));
    return op;
  }

  // Counts since the last ClearLog, refused requests included.
  int Count(const std::string& action) {
    int n = 0;
    for (const auto& a : rig_.Actions()) n += a == action;
    return n;
  }
  // The template objects put and deleted, by key.
  void S3Calls(Strings* puts, Strings* deletes) {
    // Keeps only requests whose host starts with "cf-bucket.s3."; rfind with position 0 is a
    // prefix test. Any method other than PUT lands in deletes, and targets keep their leading
    // slash.
    for (const auto& r : rig_.stand_in().Log()) {
      if (r.host.rfind(std::string(kBucket) + ".s3.", 0) != 0) continue;
      (r.method == "PUT" ? puts : deletes)->push_back(r.target);
    }
  }
  // The size of the template this expansion generates.
  int64_t GeneratedSize() {
    // Measures by running a real expansion and reading the file it leaves behind. That run also
    // changes the stack, so the caller has to call ResetStack before expecting the same size
    // again.
    EXPECT_EQ(Run()->error(), ErrorProto::kNoError);
    const int64_t size = static_cast<int64_t>(Slurp(dir_ + "/c1_template.json").size());
    EXPECT_GT(size, 0);
    return size;
  }

  // Declared first, so it saves the flags before the constructor body changes them and restores
  // them only after the other members are gone.
  gflags::FlagSaver saver_;
  std::string dir_;
  testing::StandInRig rig_;
  CloudClusterInfo info_;
  std::string running_;
};

TEST_F(ExpandClusterOpTest, AddsTwoNodesInline) {
  auto op = Run();
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  Json::Value now;
  ASSERT_TRUE(JsonUtil::ConvertStringToJSON(*rig_.stand_in().StackTemplate(kRegion, "c1"), &now));
  // c1VM1 and c1VM3 must survive from the running stack, while c1VM4 and c1VM5Eth0 show that the
  // numbering of new nodes goes on after 3.
  for (const char* vm : {"c1VM1", "c1VM3", "c1VM4", "c1VM5Eth0"}) {
    EXPECT_TRUE(now["Resources"].isMember(vm)) << vm;
  }
  // Three existing instance ids plus two new ones.
  EXPECT_EQ(now["Outputs"]["InstanceId"]["Value"]["Fn::Join"][1].size(), 5u);
  // One lookup for each existing node; the two new addresses are not looked up.
  EXPECT_EQ(Count("DescribeInstances"), 3);
  Strings puts, deletes;
  S3Calls(&puts, &deletes);
  EXPECT_TRUE(puts.empty() && deletes.empty());
  const auto progress = rig_.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "Checking if a cluster with the given name already exists.");
  EXPECT_EQ(progress.back(), "Instances are up and running.");
  const Strings in_order = {"Fetching the node instance type.", "Generating cloud formation template.",
                            "Loading cloud formation template.", "Validating cloud formation template.",
                            "Updating the stack using the template.",
                            "Cloud formation stack: c1 is created"};
  // Matches a subsequence: at moves on only when the next expected text turns up, and other lines
  // may come between. It reaches 6 only if all the texts appear in this order.
  size_t at = 0;
  for (const auto& p : progress) {
    if (at < in_order.size() && p == in_order[at]) ++at;
  }
  EXPECT_EQ(at, in_order.size()) << "progress out of order";
}

// Inline up to the inline limit, through S3 above it up to the S3 limit;
// an uploaded object goes on every path after the upload.
TEST_F(ExpandClusterOpTest, TemplateSizeLimitsAndTheS3Object) {
  const int64_t size = GeneratedSize();
  // The first case below leaves both limits at 0 and expects an inline update, which holds only
  // while the template fits CloudFormation's own inline limit of 51200 bytes.
  ASSERT_LT(size, 51200) << "the defaults would send it inline";
  // Both limits are inclusive: a template of exactly size bytes goes inline at inline_limit =
  // size, and through S3 at inline_limit = size - 1 with s3_limit = size. The uploaded field means
  // that the object was stored, so it is false for a refused upload although a PUT was sent.
  const struct {
    const char* name;
    int64_t inline_limit, s3_limit;
    std::string fault_action;
    std::vector<std::string> update_statuses;
    ErrorProto::Type type;
    bool uploaded;
  } kCases[] = {
      {"both limits unset: CloudFormation's own", 0, 0, "", {}, ErrorProto::kNoError, false},
      {"at the inline limit", size, size, "", {}, ErrorProto::kNoError, false},
      {"one byte above it", size - 1, size, "", {}, ErrorProto::kNoError, true},
      {"above the S3 limit too", size - 1, size - 1, "", {}, ErrorProto::kCloudInternalError,
       false},
      {"validation refused", size - 1, size, "ValidateTemplate", {}, ErrorProto::kInvalidRequest,
       true},
      {"update refused", size - 1, size, "UpdateStack", {}, ErrorProto::kInvalidRequest, true},
      {"update rolled back", size - 1, size, "",
       {"UPDATE_IN_PROGRESS", "UPDATE_ROLLBACK_IN_PROGRESS", "UPDATE_ROLLBACK_COMPLETE"},
       ErrorProto::kCloudInternalError, true},
      {"upload refused", size - 1, size, "PutObject", {}, ErrorProto::kPermissionDenied, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The limits are exact to the byte, so each case must generate from the same three-node stack
    // that size was measured on.
    ResetStack(c.update_statuses);
    rig_.stand_in().ClearLog();
    rig_.stand_in().ClearFaults();
    aws()->set_max_cf_template_size_supported_inline(c.inline_limit);
    aws()->set_max_cf_template_size_supported_s3_bucket(c.s3_limit);
    // The upload is matched by its HTTP method, the CloudFormation calls by their action name. The
    // 403 is expected to surface as kPermissionDenied, the 400 as kInvalidRequest.
    if (!c.fault_action.empty()) {
      AwsStandIn::Fault fault;
      if (c.fault_action == "PutObject") {
        fault.method = "PUT";
      } else {
        fault.action = c.fault_action;
      }
      fault.status = c.fault_action == "PutObject" ? 403 : 400;
      fault.code = c.fault_action == "PutObject" ? "AccessDenied" : "ValidationError";
      rig_.stand_in().AddFault(fault);
    }
    // Progress builds up over all cases, so this marks where the lines of this run begin.
    const size_t before = rig_.progress().size();
    auto op = Run();
    EXPECT_EQ(op->error(), c.type) << op->error_detail();
    Strings puts, deletes;
    S3Calls(&puts, &deletes);
    // The condition groups as (uploaded or PutObject) ? 1 : 0; a refused PUT is in the log as
    // well.
    EXPECT_EQ(puts.size(), c.uploaded || c.fault_action == "PutObject" ? 1u : 0u);
    // The checks below concern an object that was stored, and a refused upload stored none.
    if (c.fault_action == "PutObject") continue;
    // Compares keys as well as counts, so deleting some other object would fail too; for inline
    // cases both lists are empty.
    EXPECT_EQ(deletes, puts) << "the object goes whatever the outcome";
    if (!puts.empty()) {
      EXPECT_EQ(puts[0].rfind("/cftemplate", 0), 0u);
      EXPECT_FALSE(rig_.stand_in().S3Object(kBucket, puts[0].substr(1)));
      const auto progress = rig_.progress();
      ASSERT_GE(progress.size(), before + 2);
      EXPECT_EQ(progress.back(), "Template deleted from the bucket successfully.");
      if (c.type == ErrorProto::kNoError) {
        // The third line from the end: the wait for the instances must be over before the removal
        // reports its own two lines.
        EXPECT_EQ(progress[progress.size() - 3], "Instances are up and running.");
      }
    }
    // Expected once if the run succeeded, if the update itself was refused, or if it was accepted
    // and rolled back. A template that is too large or fails validation must stop before it.
    EXPECT_EQ(Count("UpdateStack"),
              c.type == ErrorProto::kNoError || c.fault_action == "UpdateStack" ||
                      !c.update_statuses.empty()
                  ? 1
                  : 0);
  }

  // The object cannot be deleted: that failure is the outcome, after an
  // update that went through or one that did not.
  for (const bool update_refused : {false, true}) {
    SCOPED_TRACE(update_refused ? "update refused too" : "update done");
    ResetStack();
    rig_.stand_in().ClearLog();
    rig_.stand_in().ClearFaults();
    aws()->set_max_cf_template_size_supported_inline(size - 1);
    aws()->set_max_cf_template_size_supported_s3_bucket(size);
    rig_.stand_in().AddFault({.method = "DELETE", .status = 403, .code = "AccessDenied"});
    // Alone, this fault would end the op with kInvalidRequest, as in the table above; the same
    // kPermissionDenied in both rounds shows that the delete failure replaces the earlier error.
    if (update_refused) {
      rig_.stand_in().AddFault({.status = 400, .code = "ValidationError", .action = "UpdateStack"});
    }
    auto op = Run();
    EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied) << op->error_detail();
    EXPECT_EQ(op->error_detail(), "Failed to delete the template file from S3 bucket: cf-bucket with "
                                  "error: 16");
    EXPECT_EQ(Count("UpdateStack"), 1);
  }

  // Above the inline limit with no bucket named: refused, nothing sent.
  aws()->set_s3_bucket_name("");
  // One byte below the size, so that the template needs the bucket; at size itself it would go
  // inline.
  aws()->set_max_cf_template_size_supported_inline(size - 1);
  ResetStack();
  rig_.stand_in().ClearLog();
  rig_.stand_in().ClearFaults();
  auto op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(op->error_detail(), "S3 bucket not provided to upload the CF Template");
  EXPECT_EQ(Count("ValidateTemplate"), 0);
}

// Each case must stop before a template is generated. The directory is new for each test, so
// c1_template.json could exist only if one of these runs had written it; a case that succeeds
// therefore cannot be added to this table.
TEST_F(ExpandClusterOpTest, NodeChecks) {
  // Interfaces are recognised by a resource name ending in "Eth0", case included: in the second
  // case "Eth0" and "c1VM1Eth0" count and "c1VM2eth0" does not, hence 2 lookups. A mismatch on all
  // three nodes still gives a single error detail. Malformed interfaces are refused before any
  // lookup is sent.
  const struct {
    const char* name;
    std::string template_body;
    std::string wanted_type;
    ErrorProto::Type type;
    int lookups;
    std::string detail;
  } kCases[] = {
      {"another instance type", running_, "m5.4xlarge", ErrorProto::kNotSupported, 3,
       "Node instance type m5.4xlarge does not match with the existing instance type m5.2xlarge "
       "of the cluster."},
      {"a node no instance holds",
       R"({"Resources":{"Eth0":{"Properties":{"PrivateIpAddresses":[{"PrivateIpAddress":"10.0.0.99"}]}},
           "c1VM1Eth0":{"Properties":{"PrivateIpAddresses":[{"PrivateIpAddress":"10.0.0.4"}]}},
           "c1VM2eth0":{}}})",
       kType, ErrorProto::kNotSupported, 2, "0 instances hold the node address 10.0.0.99; expected one"},
      {"no interface", R"({"Resources":{"c1VM1":{},"c1VM1eth0":{}}})", kType,
       ErrorProto::kNotSupported, 0, "No network interface found. Invalid stack template."},
      {"not an object", "[1]", kType, ErrorProto::kNotSupported, 0,
       "No network interface found. Invalid stack template."},
      {"interfaces of other shapes",
       R"({"Resources":{"AEth0":"x","BEth0":{"Properties":[1]},
           "CEth0":{"Properties":{"PrivateIpAddresses":["10.0.0.4"]}}}})",
       kType, ErrorProto::kNotSupported, 0,
       "A network interface of the stack template has no private address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AwsStandIn::Stack stack;
    stack.template_body = c.template_body;
    // Replaces the stack of the previous case. It has no resources, which is enough because none
    // of these runs gets as far as waiting for instances.
    rig_.stand_in().AddStack(kRegion, "c1", stack);
    rig_.stand_in().ClearLog();
    aws()->set_instance_type(c.wanted_type);
    auto op = Run();
    EXPECT_EQ(op->error(), c.type);
    EXPECT_EQ(op->error_detail(), c.detail);
    EXPECT_EQ(Count("DescribeInstances"), c.lookups);
    // Neither generated nor sent.
    EXPECT_FALSE(std::ifstream(dir_ + "/c1_template.json").good());
    EXPECT_EQ(Count("ValidateTemplate"), 0);
  }
  // No stack has this name, so the first request already settles the outcome and no other may
  // follow.
  info_.set_name("absent");
  rig_.stand_in().ClearLog();
  EXPECT_EQ(Run()->error(), ErrorProto::kNonExistent);
  EXPECT_EQ(rig_.Actions(), Strings{"GetTemplate"});
}

// Nodes that do not come up fail the expansion.
TEST_F(ExpandClusterOpTest, InstanceWaitFailureIsTheOutcome) {
  // ListStackResources belongs to the instance wait, so the stack update has already gone through
  // when this fault strikes.
  AwsStandIn::Fault fault;
  fault.action = "ListStackResources";
  fault.status = 403;
  fault.code = "AccessDenied";
  rig_.stand_in().AddFault(fault);
  auto op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied) << op->error_detail();
  // Only the start of the detail is fixed here; what follows the error name is left open.
  EXPECT_EQ(op->error_detail().rfind("Failed to checking instance status with error: "
                                     "kPermissionDenied", 0),
            0u)
      << op->error_detail();
  EXPECT_NE(rig_.progress().back(), "Instances are up and running.");
}

// The lookups share one client: no more are started than it has
// connections.
TEST_F(ExpandClusterOpTest, NodeLookupsBoundedByTheConnections) {
  // Fewer connections than the three nodes, so one lookup has to wait its turn.
  FLAGS_kavix_aws_connector_client_max_num_connections = 2;
  rig_.stand_in().HoldRequests("DescribeInstances", true);
  auto op = Make();
  cloud::testing::Waiter<bool> done;
  const auto runner = rig_.Base().context->runner;
  // Started by hand because Run returns only once the op has ended, which cannot happen while its
  // requests are held.
  runner->Add([&] { op->Start([&] { done.Set(true); }, true, op); });
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "two lookups held",
                                         [&] { return rig_.stand_in().held() == 2; });
  // The wait above ends as soon as two lookups are held; this pause gives a third one, if wrongly
  // started, time to show.
  usleep(100 * 1000);
  int started = 0;
  // Counts the line reported for each lookup started, since a surplus lookup could queue inside
  // the client and not show among the held requests.
  for (const auto& p : rig_.progress()) started += p == "Fetching the node instance type.";
  EXPECT_EQ(started, 2);
  rig_.stand_in().HoldRequests("DescribeInstances", false);
  bool finished = false;
  ASSERT_TRUE(done.Wait(&finished, 60) && finished);
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  // The lookup left waiting was sent once the others were answered.
  EXPECT_EQ(Count("DescribeInstances"), 3);
}

// The validation is sent like any call: the runner stays free meanwhile.
TEST_F(ExpandClusterOpTest, ASlowValidationHoldsNoRunner) {
  rig_.stand_in().HoldRequests("ValidateTemplate", true);
  auto op = Make();
  cloud::testing::Waiter<bool> done;
  const auto runner = rig_.Base().context->runner;
  runner->Add([&] { op->Start([&] { done.Set(true); }, true, op); });
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "validation held",
                                         [&] { return rig_.stand_in().held() == 1; });
  cloud::testing::Waiter<bool> other;
  // Posted while the validation is still held: it can run in time only if the op is not blocking
  // the runner. Releasing the validation before this check would make it prove nothing.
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
  // The count can drop while the runner is still inside the task that let go; a further task that
  // has run shows that the runner has moved past it.
  cloud::testing::Waiter<bool> drained;
  runner->Add([&] { drained.Set(true); });
  bool empty = false;
  EXPECT_TRUE(drained.Wait(&empty, 10) && empty);
}

// Destroyed while the validation is out: the stack update, a child, goes
// on by itself, but nothing of the expansion follows (no instance wait)
// and the done callback never runs.
TEST_F(ExpandClusterOpTest, DestroyedMidwayDoesNothingMore) {
  rig_.stand_in().HoldRequests("ValidateTemplate", true);
  auto op = Make();
  // Atomic because the runner would write it while the test thread reads it.
  std::atomic<bool> done{false};
  const auto runner = rig_.Base().context->runner;
  // Unlike the other tests, this one does not pass op to Start, so the running op is not kept
  // alive by that argument and can be destroyed below.
  runner->Add([&] { op->Start([&] { done = true; }, true); });
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "validation held",
                                         [&] { return rig_.stand_in().held() == 1; });
  ASSERT_TRUE(rig_.DestroyOnRunner(op));
  // Released only after the op is gone, so that the answer arrives with no expansion left to
  // continue.
  rig_.stand_in().HoldRequests("ValidateTemplate", false);
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "validation answered",
                                         [&] { return rig_.stand_in().held() == 0; });
  // That nothing happens cannot be waited for, so this leaves time for a stray instance wait or
  // callback to show up.
  usleep(300 * 1000);
  EXPECT_EQ(Count("ListStackResources"), 0);
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
