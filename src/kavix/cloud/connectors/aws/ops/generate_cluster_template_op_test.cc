/*
 * Runs the template generation on small source files in a temporary folder and checks the JSON
 * written, the errors returned and the text logged. Cluster makes a valid description, which the
 * tests bend as needed, and the fixture's Generate runs one op to its end. Large results are
 * compared with golden files and passed to cfn-lint if it is installed, small ones with literal
 * JSON. The last test runs the single-VM op alone, without the fixture, to look closely at its
 * volumes and devices.
 */
#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/aws/ops/generate_vm_template_op.h"
#include "kavix/cloud/connectors/aws/ops/stack_ops_testing.h"
#include "open_util/base/log_capture_testing.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
namespace fs = std::filesystem;

// The smallest source that is accepted for a new template: a "Resources" object and an instance
// join with an empty list.
constexpr char kSource[] =
    R"({"Resources":{},"Outputs":{"InstanceId":{"Value":{"Fn::Join":[":",[]]}}}})";

// Null when the file is missing or not JSON.
Json::Value ReadJson(const std::string& path) {
  std::ifstream in(path);
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string why;
  if (!in || !Json::parseFromStream(builder, in, &v, &why)) return Json::Value();
  return v;
}

// For texts the tests write themselves: jsoncpp's `>>` throws on bad JSON, which fails the test at
// once. ReadJson returns null instead, as a file may be absent.
Json::Value ParseJson(const std::string& text) {
  std::istringstream in(text);
  Json::Value v;
  in >> v;
  return v;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A cluster description that makes valid VMs, with secrets that must stay
// out of the log.
CloudClusterInfo Cluster(int num_vms, const std::string& ips) {
  CloudClusterInfo c;
  c.set_name("c1");
  c.set_num_vms(num_vms);
  c.set_vm_ip_addresses(ips);
  // This value and the other secret below both end in the same words, so RefusedInputs finds
  // either of them in the log with one search.
  c.mutable_external_target()->set_storage_access_key("storage-key-do-not-log");
  AWSCloudClusterInfo* a = c.mutable_provider_cluster_info()->mutable_aws_cluster_info();
  a->set_instance_type("m5.2xlarge");
  a->set_ami_id("ami-0123456789abcdef0");
  a->set_vpn_subnet_id("subnet-0a1b2c3d");
  a->set_security_group_id("sg-0a1b2c3d");
  a->set_ssd_type("gp2");
  // Has to stay below the HDD size set further down, or the VM op refuses the cluster.
  a->set_ssd_capacity_gb(512);
  a->set_num_hdds_per_vm(3);
  a->set_hdd_capacity_gb(2048);
  a->set_availability_zone("us-west-2a");
  // With this prefix the first VM is c1VM1, and the tests below rely on such names. The IAM prefix
  // makes the role's name start with c1SSMRole.
  a->set_vm_prefix("c1");
  a->set_iam_resources_prefix("c1");
  a->set_permission_boundary_arn("arn:aws:iam::123456789012:policy/boundary");
  // Having tags makes the op add a launch template; tests that want none clear them.
  auto* tag = a->add_tags();
  tag->set_key("owner");
  tag->set_value("ops");
  tag = a->add_tags();
  tag->set_key("cost-center");
  tag->set_value("42");
  a->mutable_external_target()->set_secret_access_key("secret-key-do-not-log");
  return c;
}

// Gives each test a folder of its own with a valid source template, and points the source flag at
// it.
class GenerateClusterTemplateTest : public ::testing::Test {
 protected:
  GenerateClusterTemplateTest() {
    // The process id keeps test programs that run at the same time out of each other's folder.
    // Within one process the tests run in turn, and each removes the folder when it ends.
    dir_ = fs::temp_directory_path() / ("cf_template_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    source_ = (dir_ / "source.json").string();
    output_ = (dir_ / "c1_template.json").string();
    WriteSource(kSource);
    FLAGS_velantra_aws_src_cloud_formation_template_file_path = source_;
  }
  ~GenerateClusterTemplateTest() override { fs::remove_all(dir_); }

  // The temporary stream is closed at the end of the statement, so the text is on disk before an
  // op reads it.
  void WriteSource(const std::string& text) { std::ofstream(source_) << text; }

  base::Error Generate(const CloudClusterInfo& cluster,
                       std::shared_ptr<const Json::Value> existing = nullptr,
                       bool add_instance_profile = false) {
    auto p = rig_.Params<GenerateClusterTemplateOp::Params>();
    // The op keeps this bare pointer, so the caller's cluster has to live until Run is done.
    p.cloud_cluster_info = &cluster;
    p.cf_template_file_path = output_;
    p.existing_template = std::move(existing);
    p.add_instance_profile = add_instance_profile;
    return rig_.Run(std::make_shared<GenerateClusterTemplateOp>(std::move(p)));
  }

  // The written template equals the golden file (written beside the test
  // binary's working folder as "<name>.actual" when not, for review).
  void ExpectGolden(const std::string& name) {
    const Json::Value actual = ReadJson(output_);
    const Json::Value golden = ReadJson(std::string(AWS_OPS_TESTDATA) + "/" + name);
    // Compares parsed values, so the order of members and the spacing in the golden file do not
    // matter. The order within arrays does, such as the list in the instance join. A template with
    // a role matches only if the op's clock is fixed, because the role's name contains the time.
    if (actual != golden) {
      std::ofstream(name + ".actual") << actual;
      ADD_FAILURE() << "template differs from " << name << "; written to " << name << ".actual";
    }
    Lint();
  }

  // cfn-lint, when this machine has it, accepts the written template.
  void Lint() {
    // Without the linter the check is skipped and the test can still pass, so the message is there
    // to show that nothing was linted.
    if (std::system("command -v cfn-lint >/dev/null 2>&1") != 0) {
      std::cout << "cfn-lint not installed: template not linted\n";
      return;
    }
    const std::string command =
        "cfn-lint --ignore-checks W3010 -- " + output_ + " > " + (dir_ / "lint.txt").string() + " 2>&1";
    // The linter's own output becomes the failure message, since it went to a file in a folder
    // that is removed afterwards.
    EXPECT_EQ(std::system(command.c_str()), 0) << Slurp((dir_ / "lint.txt").string());
  }

  // Set up before the constructor body changes the flag, and destroyed after the members below it,
  // so later tests get the old values back.
  gflags::FlagSaver saver_;
  LogCapture log_;
  testing::StackOpsRig rig_;
  fs::path dir_;
  std::string source_;
  std::string output_;
};

// Three new VMs with tags and the SSM instance profile; the addresses carry
// blanks and an empty piece.
TEST_F(GenerateClusterTemplateTest, NewTemplateOfThreeVms) {
  // The list has four pieces between its commas, one of them blank. Three addresses remain and
  // match the three VMs; a blank piece that counted would make the op refuse the cluster.
  const CloudClusterInfo cluster = Cluster(3, " 10.0.0.4 , ,10.0.0.5,10.0.0.6");
  ASSERT_EQ(Generate(cluster, nullptr, true).type(), ErrorProto::kNoError);
  ExpectGolden("three_new_vms.json");
  // Numbering starts at 1 for a new template, and the file is written after the last VM.
  EXPECT_EQ(rig_.progress.front(), "Generating template for VM: c1VM1");
  EXPECT_EQ(rig_.progress.back(), "Writing the generated template to file: " + output_);
}

// Two VMs added to a stack that holds VMs 1 and 7 (with their own volumes
// and interfaces, the profile and the launch template): numbered from 8.
TEST_F(GenerateClusterTemplateTest, TwoVmsAddedToARunningStack) {
  // The running stack's template comes from the op itself, so the expansion below works on the
  // form it really writes.
  const CloudClusterInfo existing_cluster = Cluster(1, "10.0.0.4");
  ASSERT_EQ(Generate(existing_cluster, nullptr, true).type(), ErrorProto::kNoError);
  Json::Value running = ReadJson(output_);
  // VM 7 was added by an earlier expansion; its resources are the same
  // shape under other names.
  for (const std::string& name : running["Resources"].getMemberNames()) {
    // getMemberNames returned a copy, so adding members inside the loop does not disturb it. The
    // role, the profile and the launch template do not start with c1VM1 and stay single, as in a
    // real stack.
    if (!name.starts_with("c1VM1")) continue;
    // Cuts off the five characters of c1VM1 and keeps the rest, so c1VM1SSD1 becomes c1VM7SSD1.
    std::string renamed = "c1VM7" + name.substr(5);
    running["Resources"][renamed] = ParseJson([&] {
      std::string text = JsonUtil::ToCompactString(running["Resources"][name]);
      // References inside the resource need the new name too. The loop ends because c1VM7 does not
      // contain the text searched for.
      for (size_t at; (at = text.find("c1VM1")) != std::string::npos;) text.replace(at, 5, "c1VM7");
      return text;
    }());
  }
  // VM 7 has to be added to the join by hand: with "Outputs" present the op leaves the listed VMs
  // alone and only appends new ones.
  running["Outputs"]["InstanceId"]["Value"]["Fn::Join"][1].append(ParseJson(R"({"Ref":"c1VM7"})"));
  // The count and the addresses cover the added VMs only. The highest number found is 7, so they
  // become c1VM8 and c1VM9.
  const CloudClusterInfo added = Cluster(2, "10.0.0.8,10.0.0.9");
  ASSERT_EQ(Generate(added, std::make_shared<const Json::Value>(running)).type(),
            ErrorProto::kNoError);
  ExpectGolden("two_vms_added.json");
}

// An existing template without "Outputs": the join is rebuilt from the VMs
// found, in byte order of their names, then the new ones.
TEST_F(GenerateClusterTemplateTest, ExistingTemplateWithoutOutputs) {
  // Only c1VM2 and c1VM10 end in a bare number after the last V or M. The names with 3 belong to
  // parts of a VM, so they neither count as VMs nor enter the join, and the highest number is 10.
  auto existing = std::make_shared<Json::Value>(ParseJson(R"({"Resources":{
      "c1VM2":{}, "c1VM10":{}, "c1VM3Eth0":{}, "c1VM3SSD1":{}, "c1SSMRole1767000000123":{},
      "InstanceProfile":{}, "RequiredTagsLaunchTemplate":{}}})"));
  CloudClusterInfo cluster = Cluster(1, "10.0.0.11");
  ASSERT_EQ(Generate(cluster, existing).type(), ErrorProto::kNoError);
  const Json::Value written = ReadJson(output_);
  // 10 comes before 2 because names are compared byte by byte, and the new VM, number 11, is
  // appended last.
  EXPECT_EQ(JsonUtil::ToCompactString(written["Outputs"]),
            R"({"InstanceId":{"Value":{"Fn::Join":[":",[{"Ref":"c1VM10"},{"Ref":"c1VM2"},{"Ref":"c1VM11"}]]}}})");
  // The launch template was there: not replaced.
  EXPECT_EQ(written["Resources"]["RequiredTagsLaunchTemplate"], Json::Value(Json::objectValue));
}

// No VMs and no tags: the source template as it was, written at once.
TEST_F(GenerateClusterTemplateTest, NoVmsNoTags) {
  CloudClusterInfo cluster = Cluster(0, "");
  // With tags left in place the op would add a launch template even for a cluster without VMs, and
  // the result would differ from the source.
  cluster.mutable_provider_cluster_info()->mutable_aws_cluster_info()->clear_tags();
  ASSERT_EQ(Generate(cluster).type(), ErrorProto::kNoError);
  EXPECT_EQ(ReadJson(output_), ParseJson(kSource));
}

// Every refused description or template: kInvalidRequest, an ERROR line
// naming the fault, no file written, no secret in the log.
TEST_F(GenerateClusterTemplateTest, RefusedInputs) {
  using Edit = std::function<void(CloudClusterInfo*, AWSCloudClusterInfo*)>;
  // An empty `edit` leaves the valid cluster as it is, so the fault must lie in the source or the
  // existing template. `logged` is a piece of the expected log text, not the whole line.
  const struct {
    const char* name;
    Edit edit;
    std::string source;
    std::string existing;  // JSON text; empty: a new template
    bool profile;
    std::string logged;
  } kCases[] = {
      {"address count", [](CloudClusterInfo* c, AWSCloudClusterInfo*) { c->set_num_vms(3); },
       kSource, "", false, "Number of vms in the request: 3, number of ip addressed provided: 2"},
      {"malformed source", nullptr, R"({"Resources":{)", "", false,
       "Unable to read source cloud formation template file: "},
      {"source not an object", nullptr, "[1]", "", false,
       "Unable to read source cloud formation template file: "},
      {"no Resources", nullptr, R"({"Outputs":{}})", "", false, "couldn't find the element: Resources"},
      {"no Outputs.InstanceId", nullptr, R"({"Resources":{}})", "", false,
       "couldn't find the element: Outputs.InstanceId"},
      {"existing without VMs", nullptr, kSource, R"({"Resources":{"InstanceProfile":{}}})", false,
       "No valid VM resource presented in stack."},
      {"existing VM name of one letter", nullptr, kSource, R"({"Resources":{"M5":{}}})", false,
       "Invalid VM name in the stack template: M5"},
      {"existing without the profile", nullptr, kSource, R"({"Resources":{"c1VM1":{}}})", true,
       "Instance profile is not present in the stack template."},
      {"no ssd_type", [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->clear_ssd_type(); },
       kSource, "", false, "SSD type is not provided. Cluster info: "},
      {"ssd_type st1", [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->set_ssd_type("st1"); },
       kSource, "", false, "Invalid ssd_type: st1"},
      {"io1 without iops", [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->set_ssd_type("io1"); },
       kSource, "", false, "Invalid provisioned_iops value: 0 supplied for io1 volume type."},
      {"iops on gp2",
       [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->set_provisioned_iops(3000); }, kSource,
       "", false, "Invalid provisioned_iops value: 3000 supplied for gp2 volume type."},
      {"default capacities",
       [](CloudClusterInfo*, AWSCloudClusterInfo* a) {
         // With both sizes cleared each falls back to 1024, and equal sizes are refused because
         // the SSD must be smaller than the HDD.
         a->clear_ssd_capacity_gb();
         a->clear_hdd_capacity_gb();
       },
       kSource, "", false,
       "Invalid SSD capacity: 1024, SSD size must be less than HDD size: 1024. Cluster info: "},
      {"25 HDDs past /dev/xvdz",
       [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->set_num_hdds_per_vm(25); }, kSource, "",
       false, "Invalid num_hdds_per_vm: 25, expected 1 to 24."},
      {"no HDD", [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->set_num_hdds_per_vm(0); },
       kSource, "", false, "Invalid num_hdds_per_vm: 0"},
      {"no subnet", [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->clear_vpn_subnet_id(); },
       kSource, "", false, "vpn_subnet_id is not provided."},
      {"prefix not alphanumeric",
       [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->set_vm_prefix("c1-"); }, kSource, "",
       false, "Invalid vm_prefix: c1-, resource names take only letters and digits"},
      {"no security group",
       [](CloudClusterInfo*, AWSCloudClusterInfo* a) { a->clear_security_group_id(); }, kSource,
       "", false, "security_group_id is not provided."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The log and the output file are cleared for each case; otherwise an earlier case's text or
    // file could decide the result of this one.
    log_.Clear();
    fs::remove(output_);
    WriteSource(c.source);
    // Two VMs with two addresses are valid, so each case fails for its own fault and not for the
    // count. The first case sets the count to 3 to cause just that.
    CloudClusterInfo cluster = Cluster(2, "10.0.0.4,10.0.0.5");
    if (c.edit) {
      c.edit(&cluster, cluster.mutable_provider_cluster_info()->mutable_aws_cluster_info());
    }
    std::shared_ptr<const Json::Value> existing;
    if (!c.existing.empty()) existing = std::make_shared<const Json::Value>(ParseJson(c.existing));
    const base::Error e = Generate(cluster, existing, c.profile);
    EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
    // The detail names the fault; the description's text is only logged.
    const std::string fault = std::string(c.logged).substr(0, std::string(c.logged).find(" Cluster info: "));
    // `fault` is the expected text up to " Cluster info: ". For the missing SSD type that leaves
    // "SSD type is not provided."; a text without that mark is used whole, as substr accepts npos
    // for its length.
    EXPECT_NE(e.error_detail().find(fault), std::string::npos) << e.error_detail();
    EXPECT_EQ(e.error_detail().find("Cluster info: "), std::string::npos) << e.error_detail();
    // Here the full text is wanted, with "Cluster info: " where the case has it. Such cases log
    // the description itself, which makes the search for secrets below worth doing.
    EXPECT_NE(log_.text().find(c.logged), std::string::npos) << log_.text();
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_EQ(log_.text().find("do-not-log"), std::string::npos) << log_.text();
  }
}

// The VM's resources, against the description's choices and the root
// volume flags.
TEST(GenerateVMTemplateTest, VolumesDevicesAndRootVolume) {
  // This test has no fixture, so it saves the flags itself before the loop changes the root volume
  // type.
  gflags::FlagSaver saver;
  testing::StackOpsRig rig;
  const struct {
    const char* name;
    std::string ssd_type;
    int64_t iops;
    std::string root_type;
    std::string ssd_iops;   // "" : none
    bool root_iops;
  } kCases[] = {
      {"gp2, io1 root", "gp2", 0, "io1", "", true},
      {"io1 SSD, gp2 root", "io1", 3000, "gp2", "3000", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FLAGS_velantra_aws_root_volume_type = c.root_type;
    CloudClusterInfo cluster = Cluster(1, "10.0.0.4");
    auto* a = cluster.mutable_provider_cluster_info()->mutable_aws_cluster_info();
    a->set_ssd_type(c.ssd_type);
    a->set_provisioned_iops(c.iops);
    // Without this the cluster's own tags might mix with the Name tag that is compared exactly
    // below.
    a->clear_tags();
    auto p = rig.Params<GenerateVMTemplateOp::Params>();
    p.cloud_cluster_info = &cluster;
    p.vm_name = "c1VM1";
    p.ip_address = "10.0.0.4";
    auto op = std::make_shared<GenerateVMTemplateOp>(std::move(p));
    ASSERT_EQ(rig.Run(op).type(), ErrorProto::kNoError);
    const auto& map = op->resource_map();
    // Five of the six are looked up by name below: the VM, one SSD and three HDDs.
    ASSERT_EQ(map.size(), 6u);
    const Json::Value& ssd = map.at("c1VM1SSD1")["Properties"];
    EXPECT_EQ(ssd["VolumeType"].asString(), c.ssd_type);
    // Sizes are expected as strings; jsoncpp does not treat the number 512 as equal to "512".
    EXPECT_EQ(ssd["Size"], Json::Value("512"));
    // A missing Iops is read as an empty string, which is how the table marks that none is
    // expected.
    EXPECT_EQ(ssd.isMember("Iops") ? ssd["Iops"].asString() : "", c.ssd_iops);
    for (const char* hdd : {"c1VM1HDD1", "c1VM1HDD2", "c1VM1HDD3"}) {
      EXPECT_EQ(map.at(hdd)["Properties"]["VolumeType"], Json::Value("st1"));
      EXPECT_EQ(map.at(hdd)["Properties"]["Size"], Json::Value("2048"));
      // The HDDs get no Iops even in the row where the cluster asks for 3000, as the setting is
      // for the SSD.
      EXPECT_FALSE(map.at(hdd)["Properties"].isMember("Iops"));
    }
    const Json::Value& vm = map.at("c1VM1")["Properties"];
    // The SSD comes first at xvdb and the HDDs follow from xvdc in number order. From c to z there
    // are 24 letters, which agrees with the limit of 24 HDDs that RefusedInputs expects. The exact
    // text also fixes the order of the list.
    EXPECT_EQ(JsonUtil::ToCompactString(vm["Volumes"]),
              R"([{"Device":"/dev/xvdb","VolumeId":{"Ref":"c1VM1SSD1"}},)"
              R"({"Device":"/dev/xvdc","VolumeId":{"Ref":"c1VM1HDD1"}},)"
              R"({"Device":"/dev/xvdd","VolumeId":{"Ref":"c1VM1HDD2"}},)"
              R"({"Device":"/dev/xvde","VolumeId":{"Ref":"c1VM1HDD3"}}])");
    // The root volume's Iops follows the root volume type flag and not the SSD's type: the io1
    // root has it beside a gp2 SSD.
    EXPECT_EQ(vm["BlockDeviceMappings"][0]["Ebs"].isMember("Iops"), c.root_iops);
    EXPECT_EQ(JsonUtil::ToCompactString(vm["Tags"]), R"([{"Key":"Name","Value":"c1VM1"}])");
    EXPECT_EQ(vm["DisableApiTermination"], Json::Value(false));
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
