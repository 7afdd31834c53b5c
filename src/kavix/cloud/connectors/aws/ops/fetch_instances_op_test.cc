#include "kavix/cloud/connectors/aws/ops/fetch_instances_op.h"

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Described = testing::AwsStandIn::DescribedInstance;
using Strings = std::vector<std::string>;

constexpr char kRegion[] = "eu-west-1";

// Sets values that differ from the defaults wherever a conversion is checked. Names of dependent
// resources come from the id without its "i-": i-0001 gets eni-0001, vol-0a0001 and vol-0b0001, so
// two full instances do not share volumes.
Described Full(const std::string& id, const std::string& ip) {
  Described d;
  d.instance_id = id;
  d.image_id = "ami-0123";
  d.vpc_id = "vpc-1";
  d.kernel_id = "aki-1";
  d.ramdisk_id = "ari-1";
  d.private_ip = ip;
  d.public_ip = "198.51.100.7";
  d.instance_type = "m5.2xlarge";
  d.subnet_id = "subnet-1";
  d.group_ids = {"sg-1", "sg-2"};
  d.key_name = "ops-key";
  d.tenancy = "dedicated";
  d.availability_zone = "eu-west-1b";
  Described::Interface eth0;
  eth0.network_interface_id = "eni-" + id.substr(2);
  eth0.subnet_id = "subnet-1";
  eth0.description = "eth0";
  eth0.device_index = 0;
  eth0.network_card_index = 0;
  eth0.private_ips = {{ip, true}, {"10.0.9.9", false}};
  eth0.ipv6_addresses = {"2001:db8::1"};
  eth0.group_ids = {"sg-1"};
  // Copied once eth0 is complete, so eth1 differs only in the fields set below; its id becomes
  // eni-0001b for i-0001.
  Described::Interface eth1 = eth0;
  eth1.network_interface_id += "b";
  eth1.device_index = 1;
  eth1.network_card_index = 1;
  eth1.private_ips = {{"10.0.8.8", true}};
  d.interfaces = {eth0, eth1};
  // The lower-case key and the second Name check that the name lookup respects case and takes the
  // first match. The ampersand must survive the trip, since it has a special meaning in both XML
  // and query strings.
  d.tags = {{"name", "lower"}, {"Name", id + "-node"}, {"Name", "second"}, {"team", "a&b"}};
  d.ebs_optimized = true;
  d.ena_support = true;
  d.architecture = "arm64";
  d.root_device_name = "/dev/sda1";
  d.virtualization_type = "paravirtual";
  d.block_devices = {{"/dev/sda1", "vol-0a" + id.substr(2)}, {"/dev/sdb", "vol-0b" + id.substr(2)}};
  d.launch_time_secs = 1700000000;
  d.iam_profile_arn = "arn:aws:iam::123456789012:instance-profile/node";
  d.iam_profile_id = "AIPA1";
  d.monitoring_state = "enabled";
  d.cpu_core_count = 4;
  d.cpu_threads_per_core = 1;
  d.capacity_preference = "none";
  d.capacity_reservation_id = "cr-1";
  d.capacity_group_arn = "arn:aws:resource-groups:eu-west-1:123456789012:group/g";
  d.hibernation = true;
  d.license_arns = {"arn:aws:license-manager:eu-west-1:123456789012:license-configuration:lic-1"};
  d.http_tokens = "required";
  d.hop_limit = 3;
  d.http_endpoint = "disabled";
  d.enclave = true;
  d.boot_mode = "uefi";
  return d;
}

Described Bare(const std::string& id) {
  Described d;
  d.instance_id = id;
  d.availability_zone = "eu-west-1a";
  return d;
}

// Keeps the result's order, so comparing against a list checks the sequence as well as the
// membership.
Strings Ids(const AwsConnectorInterface::FetchInstancesResult& r) {
  Strings ids;
  for (const auto& i : r.instance_vec) ids.push_back(i.instance_id);
  return ids;
}

class FetchInstancesOpTest : public ::testing::Test {
 protected:
  // Shrinks the connector's waits so the tests do not sit through them. The member saver_ is
  // constructed before this body runs, so it has already stored the original value.
  FetchInstancesOpTest() { FLAGS_kavix_aws_connector_wait_scale = 0.001; }

  // Leaves result unset; a test that wants to read the records has to supply one.
  AwsConnectorInterface::FetchInstancesParams Params() {
    auto p = testing::HeadedParams<AwsConnectorInterface::FetchInstancesParams>(rig_.Base());
    p.region = kRegion;
    return p;
  }

  // The parameters are passed by value, but the copy shares the result pointer, so the caller can
  // read its own p.result afterwards. The op is returned so that its error can be checked.
  std::shared_ptr<FetchInstancesOp> Run(AwsConnectorInterface::FetchInstancesParams p) {
    auto op = std::make_shared<FetchInstancesOp>(std::move(p));
    EXPECT_TRUE(rig_.Run(op));
    return op;
  }

  // The query parameters of every DescribeInstances the stand-in got.
  Strings DescribeTargets() {
    Strings out;
    for (const auto& r : rig_.stand_in().Log()) {
      if (r.action == "DescribeInstances") out.push_back(r.target);
    }
    return out;
  }

  // Declared before rig_, so it is destroyed after it and the flags are restored only once the rig
  // is gone.
  gflags::FlagSaver saver_;
  testing::StandInRig rig_;
};

// Three pages of 5: order kept across pages, every element converted, the
// fleet and Sorvik tags dropped, uefi-preferred dropped by default.
TEST_F(FetchInstancesOpTest, ThreePagesWithEveryElementAndTheDrops) {
  // Fourteen instances in the region at five a page make pages of 5, 5 and 4. Numbers 3, 5 and 7
  // are dropped, which leaves eleven.
  auto& s = rig_.stand_in();
  s.AddDescribedInstance(kRegion, Full("i-0001", "10.0.0.11"));
  for (int i = 2; i <= 14; ++i) {
    Described d = Bare(StringPrintf("i-%04d", i));
    if (i == 3) d.tags = {{"velantra_fleet_instance", "velantra_fleet_instance"}};
    // A near miss: the fleet key with another value must be kept.
    if (i == 4) d.tags = {{"velantra_fleet_instance", "other"}};
    if (i == 5) d.tags = {{"velantra::tarquel::uuid", "x-RMS-AWS-SORVIK-7"}};
    // The Sorvik marker under another key, and the Sorvik key without the marker, must not drop
    // the instance even when both are present.
    if (i == 6) d.tags = {{"other", "x-RMS-AWS-SORVIK-7"}, {"velantra::tarquel::uuid", "rms"}};
    if (i == 7) d.boot_mode = "uefi-preferred";
    // Kept, because this test leaves skip_terminated_instances off.
    if (i == 8) d.state = "terminated";
    // Covers the optional parts: no CPU options, and a hop limit of 0 that is expected to come out
    // as the record's default of 1.
    if (i == 9) {
      d.platform = "windows";
      d.cpu_options = false;
      d.hop_limit = 0;
      d.boot_mode = "legacy-bios";
    }
    s.AddDescribedInstance(kRegion, d);
  }
  // Belongs to another region and must not show up in the result.
  s.AddDescribedInstance("us-east-1", Bare("i-0099"));
  s.AddVolume(kRegion, {.volume_id = "vol-0a0001", .size_gib = 8, .product_codes = {{"mp", "marketplace"}}});
  s.AddVolume(kRegion, {.volume_id = "vol-0b0001", .size_gib = 2});
  // The smallest page EC2 takes, so that few instances are enough for several pages.
  FLAGS_velantra_aws_fetch_instances_max_results = 5;

  auto p = Params();
  p.skip_fleet_instances = true;
  p.describe_volume_attributes = true;
  p.result = std::make_shared<AwsConnectorInterface::FetchInstancesResult>();
  auto op = Run(p);
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(Ids(*p.result), (Strings{"i-0001", "i-0002", "i-0004", "i-0006", "i-0008", "i-0009",
                                     "i-0010", "i-0011", "i-0012", "i-0013", "i-0014"}));
  // One request per page; the third page carries no token, so no fourth is sent.
  EXPECT_EQ(DescribeTargets().size(), 3u);

  const auto& i = p.result->instance_vec[0];
  EXPECT_EQ(i.name, "i-0001-node");
  EXPECT_EQ(i.image_id, "ami-0123");
  EXPECT_EQ(i.vpc_id, "vpc-1");
  EXPECT_EQ(i.kernel_id, "aki-1");
  EXPECT_EQ(i.ramdisk_id, "ari-1");
  EXPECT_EQ(i.private_ip_address, "10.0.0.11");
  EXPECT_EQ(i.public_ip_address, "198.51.100.7");
  EXPECT_EQ(i.os_type, 1);
  EXPECT_TRUE(i.is_running);
  EXPECT_EQ(i.state, "running");
  EXPECT_EQ(i.region, kRegion);
  EXPECT_EQ(i.instance_type, "m5.2xlarge");
  EXPECT_EQ(i.subnet_id, "subnet-1");
  EXPECT_EQ(i.security_group_ids, (Strings{"sg-1", "sg-2"}));
  EXPECT_EQ(i.key_name, "ops-key");
  EXPECT_EQ(i.tenancy, "dedicated");
  EXPECT_EQ(i.availability_zone, "eu-west-1b");
  ASSERT_EQ(i.network_interfaces.size(), 2u);
  const auto& n = i.network_interfaces[0];
  EXPECT_EQ(n.network_interface_id, "eni-0001");
  EXPECT_EQ(n.description, "eth0");
  EXPECT_EQ(n.subnet_id, "subnet-1");
  ASSERT_EQ(n.private_ip_addresses.size(), 2u);
  EXPECT_EQ(n.private_ip_addresses[0].ip_address, "10.0.0.11");
  EXPECT_TRUE(n.private_ip_addresses[0].is_primary);
  EXPECT_FALSE(n.private_ip_addresses[1].is_primary);
  EXPECT_EQ(n.ipv6_addresses, (Strings{"2001:db8::1"}));
  EXPECT_EQ(n.security_group_ids, (Strings{"sg-1"}));
  EXPECT_EQ(i.network_interfaces[1].device_index, 1);
  EXPECT_EQ(i.network_interfaces[1].network_card_index, 1);
  ASSERT_EQ(i.tag_specifications.size(), 1u);
  EXPECT_EQ(i.tag_specifications[0].resource_type, "instance");
  // Both Name tags stay in the list, although only the first supplies the name.
  ASSERT_EQ(i.tag_specifications[0].tags.size(), 4u);
  EXPECT_EQ(i.tag_specifications[0].tags[3].value, "a&b");
  EXPECT_TRUE(i.ebs_optimized);
  EXPECT_TRUE(i.ena_support);
  EXPECT_EQ(i.architecture, AwsConnectorInterface::kArm64);
  EXPECT_EQ(i.root_device_name, "/dev/sda1");
  EXPECT_EQ(i.virtualization_type, AwsConnectorInterface::kParavirtual);
  // The launch time of 1700000000 seconds, once as text and once in milliseconds.
  EXPECT_EQ(i.launch_time, "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(i.launch_time_msecs, 1700000000000);
  EXPECT_EQ(i.iam_instance_profile_arn, "arn:aws:iam::123456789012:instance-profile/node");
  EXPECT_EQ(i.iam_instance_profile_id, "AIPA1");
  EXPECT_EQ(i.monitoring_state, "enabled");
  EXPECT_TRUE(i.has_cpu_options);
  EXPECT_EQ(i.cpu_core_count, 4);
  EXPECT_EQ(i.cpu_threads_per_core, 1);
  EXPECT_EQ(i.capacity_reservation_preference, "none");
  EXPECT_EQ(i.capacity_reservation_id, "cr-1");
  EXPECT_EQ(i.capacity_reservation_resource_group_arn,
            "arn:aws:resource-groups:eu-west-1:123456789012:group/g");
  EXPECT_TRUE(i.hibernation_configured);
  ASSERT_EQ(i.licenses.size(), 1u);
  EXPECT_NE(i.licenses[0].license_configuration_arn.find("lic-1"), std::string::npos);
  EXPECT_EQ(i.metadata_token_mode, "required");
  EXPECT_EQ(i.metadata_hop_limit, 3);
  EXPECT_EQ(i.metadata_endpoint_state, "disabled");
  EXPECT_TRUE(i.enclave_enabled);
  EXPECT_EQ(i.boot_mode, brevast::aws::UEFI);
  // vol-0b0001 is found, vol-0a0001 too; the sizes add up.
  ASSERT_EQ(i.block_device_mappings.size(), 2u);
  // 8 GiB and 2 GiB make 10 shifted left by 30, or 10737418240 bytes, which does not fit in 32
  // bits.
  EXPECT_EQ(i.total_volume_size_bytes, int64_t{10} << 30);
  EXPECT_TRUE(i.has_marketplace_volume);

  // Defaults where EC2 describes less.
  const auto& bare = p.result->instance_vec[1];
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.architecture, AwsConnectorInterface::kX86_64);
  EXPECT_EQ(bare.virtualization_type, AwsConnectorInterface::kHvm);
  EXPECT_TRUE(bare.block_device_mappings.empty());
  // Positions count kept instances only: with i-0003, i-0005 and i-0007 gone, index 4 is i-0008
  // and index 5 is i-0009.
  const auto& terminated = p.result->instance_vec[4];
  EXPECT_FALSE(terminated.is_running);
  EXPECT_EQ(terminated.state, "terminated");
  const auto& windows = p.result->instance_vec[5];
  EXPECT_EQ(windows.os_type, 0);
  EXPECT_FALSE(windows.has_cpu_options);
  EXPECT_EQ(windows.metadata_hop_limit, 1);
  EXPECT_EQ(windows.boot_mode, brevast::aws::LEGACY_BIOS);
  // The boot mode drop has to name the instance in the log, as nothing in the result shows that it
  // was left out.
  EXPECT_NE(rig_.log().text().find("Instance violating the check: i-0007"), std::string::npos);
}

// Turns each choice of the previous test around: uefi-preferred is allowed, fleet instances are
// kept because their switch is off, and an instance that is shutting down is dropped.
TEST_F(FetchInstancesOpTest, SwitchesAndTheUefiSetting) {
  auto& s = rig_.stand_in();
  Described uefi_preferred = Bare("i-0a");
  uefi_preferred.boot_mode = "uefi-preferred";
  Described fleet = Bare("i-0b");
  fleet.tags = {{"velantra_fleet_instance", "velantra_fleet_instance"}};
  Described gone = Bare("i-0c");
  gone.state = "shutting-down";
  for (const auto& d : {uefi_preferred, fleet, gone}) s.AddDescribedInstance(kRegion, d);
  FLAGS_brevast_aws_allow_uefi_preferred_boot_type = true;
  auto p = Params();
  p.skip_terminated_instances = true;
  p.result = std::make_shared<AwsConnectorInterface::FetchInstancesResult>();
  ASSERT_EQ(Run(p)->error(), ErrorProto::kNoError);
  ASSERT_EQ(Ids(*p.result), (Strings{"i-0a", "i-0b"}));
  EXPECT_EQ(p.result->instance_vec[0].boot_mode, brevast::aws::LEGACY_BIOS)
      << "only uefi maps to UEFI";
}

// By ids: no filter, no page size (EC2 refuses ids with MaxResults), even
// with zone and address given; by address: the filter, with the page size
// held inside what EC2 takes.
TEST_F(FetchInstancesOpTest, RequestShapes) {
  auto& s = rig_.stand_in();
  s.AddDescribedInstance(kRegion, Full("i-0001", "10.0.0.11"));
  s.AddDescribedInstance(kRegion, Full("i-0002", "10.0.0.12"));
  // Both instances list two volumes each, so all four are registered for the volume step to find.
  for (const char* v : {"vol-0a0001", "vol-0b0001", "vol-0a0002", "vol-0b0002"}) {
    s.AddVolume(kRegion, {.volume_id = v});
  }
  auto by_ids = Params();
  by_ids.instance_ids = {"i-0002"};
  // The zone matches neither instance and the address belongs to i-0001, so getting i-0002 shows
  // that the ids alone decide.
  by_ids.availability_zone = "eu-west-1z";
  by_ids.private_ip_address = "10.0.0.11";
  by_ids.result = std::make_shared<AwsConnectorInterface::FetchInstancesResult>();
  ASSERT_EQ(Run(by_ids)->error(), ErrorProto::kNoError) << DescribeTargets().back();
  EXPECT_EQ(Ids(*by_ids.result), Strings{"i-0002"});

  // One value below the range and one above: they are sent as 5 and 1000.
  for (const int wanted : {2, 100000}) {
    FLAGS_velantra_aws_fetch_instances_max_results = wanted;
    auto by_ip = Params();
    by_ip.private_ip_address = "10.0.0.12";
    by_ip.tag_filter = std::make_shared<AwsConnectorInterface::TagSpecification>();
    // Both instances carry this tag, so the address filter is what singles out i-0002. The
    // ampersand also has to be encoded correctly in the request.
    by_ip.tag_filter->tags = {{"team", "a&b"}};
    by_ip.result = std::make_shared<AwsConnectorInterface::FetchInstancesResult>();
    auto op = Run(by_ip);
    ASSERT_EQ(op->error(), ErrorProto::kNoError) << wanted << ": " << op->error_detail();
    EXPECT_EQ(Ids(*by_ip.result), Strings{"i-0002"});
  }

  // Nothing matches: no volume query, and no result made for a caller that
  // passed none.
  s.ClearLog();
  auto none = Params();
  none.availability_zone = "eu-west-1z";
  auto op = Run(none);
  EXPECT_EQ(op->error(), ErrorProto::kNoError);
  const Strings actions = rig_.Actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "DescribeVolumes"), 0);
}

// Calls the handler before DescribeInstancesAsync returns, so a reply arrives while FetchInstances
// is still on the stack.
class ScriptedInstancesClient : public testing::ScriptedEc2Client {
 public:
  void DescribeInstancesAsync(
      const Aws::EC2::DescribeInstancesRequest& request,
      const Aws::EC2::DescribeInstancesResponseReceivedHandler& handler) const override {
    handler(this, request, instances.Next(request));
  }
  // Mutable because the client's method is const while each call advances the script and records
  // the request.
  mutable testing::Script<Aws::EC2::DescribeInstancesRequest, Aws::EC2::DescribeInstancesOutcome>
      instances;
};

// Puts all ids in one reservation, and an empty next makes it the last page. The instances have no
// block devices, so the op finishes without a volume query and the script needs to cover only
// DescribeInstances.
Aws::EC2::DescribeInstancesOutcome Page(std::vector<std::string> ids, std::string next) {
  Aws::EC2::DescribeInstancesResult r;
  Aws::EC2::Reservation reservation;
  for (auto& id : ids) {
    Aws::EC2::Instance i;
    i.InstanceId = std::move(id);
    i.State = "running";
    reservation.Instances.push_back(std::move(i));
  }
  r.Reservations.push_back(std::move(reservation));
  r.NextToken = std::move(next);
  return r;
}

// A throttled page is asked for again with the same token, the pages
// before it kept; once the budget is spent the throttling is the outcome.
TEST(FetchInstancesOpRetryTest, ThrottledPageAgainThenGivesUp) {
  gflags::FlagSaver saver;
  testing::ManualRig rig;
  auto client = std::make_shared<ScriptedInstancesClient>();
  // Must happen before the op is made, because its constructor fetches the client for the region.
  rig.connector->ec2_client_map()->Insert(kRegion, client);
  const Aws::EC2::DescribeInstancesOutcome throttled =
      testing::Ec2Error("RequestLimitExceeded", 503);
  // The second outcome fails the request for token t1, and the third answers its repetition.
  client->instances.outcomes = {Page({"i-1", "i-2"}, "t1"), throttled, Page({"i-3"}, "")};
  auto p = testing::HeadedParams<AwsConnectorInterface::FetchInstancesParams>(rig.Base());
  p.region = kRegion;
  p.result = std::make_shared<AwsConnectorInterface::FetchInstancesResult>();
  auto op = std::make_shared<FetchInstancesOp>(p);
  // Not finished yet: the retry waits for a clock that only Advance moves.
  EXPECT_FALSE(rig.Start(op));
  EXPECT_EQ(rig.progress, Strings{"Retrying FetchInstances"});
  // A minute, in milliseconds, is more than the first retry delay.
  rig.runner->Advance(60000);
  ASSERT_EQ(rig.done, 1);
  EXPECT_EQ(op->error(), ErrorProto::kNoError);
  EXPECT_EQ(Ids(*p.result), (Strings{"i-1", "i-2", "i-3"}));
  // One request for the first page and two for the second, both carrying t1.
  ASSERT_EQ(client->instances.requests.size(), 3u);
  EXPECT_EQ(client->instances.requests[1].NextToken, "t1");
  EXPECT_EQ(client->instances.requests[2].NextToken, "t1");

  auto always = std::make_shared<ScriptedInstancesClient>();
  // The single outcome answers every request, so the op can end only by running out of retries.
  always->instances.outcomes = {throttled};
  testing::ManualRig rig2;
  rig2.connector->ec2_client_map()->Insert(kRegion, always);
  auto q = testing::HeadedParams<AwsConnectorInterface::FetchInstancesParams>(rig2.Base());
  q.region = kRegion;
  auto op2 = std::make_shared<FetchInstancesOp>(q);
  rig2.Start(op2);
  // The bound makes an op that never gives up fail the check below instead of hanging the test.
  for (int i = 0; i < 20 && !rig2.done; ++i) rig2.runner->Advance(60000);
  ASSERT_EQ(rig2.done, 1);
  EXPECT_EQ(op2->error(), ErrorProto::kRetry);
  // The number in the text is error_ printed as an integer, here the value of kRetry.
  EXPECT_EQ(op2->error_detail(), "Error fetching instances. Error: 1 msg: Scripted RequestLimitExceeded.");
  // Shows that several attempts were made without fixing the exact retry budget, which this op
  // does not set itself.
  EXPECT_GT(always->instances.requests.size(), 2u);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
