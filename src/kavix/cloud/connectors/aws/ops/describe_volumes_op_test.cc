#include "kavix/cloud/connectors/aws/ops/describe_volumes_op.h"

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
using testing::Ec2Error;
using Strings = std::vector<std::string>;

Aws::EC2::Volume Vol(const std::string& id, int size_gib = 1) {
  Aws::EC2::Volume v;
  v.VolumeId = id;
  v.Size = size_gib;
  v.VolumeType = "gp2";
  v.State = "in-use";
  return v;
}

Aws::EC2::DescribeVolumesOutcome Volumes(std::vector<Aws::EC2::Volume> volumes) {
  Aws::EC2::DescribeVolumesResult r;
  r.Volumes = std::move(volumes);
  return r;
}

TEST(DescribeVolumesOpMappingTest, OneVolumeToItsRecord) {
  Aws::EC2::Volume v = Vol("vol-1", 8);
  v.VolumeType = "io1";
  v.Iops = 3000;
  v.Throughput = 125;
  v.Encrypted = true;
  v.KmsKeyId = "arn:aws:kms:eu-west-1:123456789012:key/k-1";
  v.SnapshotId = "snap-1";
  v.CreateTime = "2023-11-14T22:13:20.000Z";
  v.Tags = {{"UniqueTag", "c1"}, {"Name", "data"}, {"Name", "second"}};
  v.Attachments = {{"/dev/xvdb", "i-1", false, "2023-11-14T22:13:21.000Z"},
                   {"/dev/xvdc", "i-2", true, "2023-11-14T22:13:22.000Z"}};
  const auto m = DescribeVolumesOp::ToBlockDeviceMapping(v);
  EXPECT_EQ(m.size_bytes, 8589934592);
  EXPECT_EQ(m.iops, 3000);
  EXPECT_EQ(m.throughput, 125);
  EXPECT_EQ(m.kms_key_id, v.KmsKeyId);
  EXPECT_EQ(m.name, "data");
  EXPECT_EQ(m.tags.size(), 3u);
  EXPECT_EQ(m.create_time, "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(m.create_time_msecs, 1700000000000);
  // The last attachment wins.
  EXPECT_EQ(m.device_name, "/dev/xvdc");
  EXPECT_EQ(m.instance_id, "i-2");
  EXPECT_TRUE(m.delete_on_termination);
  EXPECT_EQ(m.attach_time, "Tue, 14 Nov 2023 22:13:22 GMT");
  EXPECT_EQ(m.state, "in-use");

  // Not provisioned, not encrypted, no attachment, a state unknown here.
  Aws::EC2::Volume w = Vol("vol-2");
  w.Iops = 100;
  w.KmsKeyId = "k-ignored";
  w.State = "optimizing";
  const auto n = DescribeVolumesOp::ToBlockDeviceMapping(w);
  EXPECT_EQ(n.iops, -1);
  EXPECT_TRUE(n.kms_key_id.empty());
  EXPECT_EQ(n.state, "unknown");
  EXPECT_TRUE(n.device_name.empty());
  EXPECT_FALSE(n.delete_on_termination);
  EXPECT_TRUE(n.name.empty());
  EXPECT_EQ(DescribeVolumesOp::VolumeStateText(""), "not-set");
}

class DescribeVolumesOpTest : public ::testing::Test {
 protected:
  DescribeVolumesOpTest() { rig_.connector->ec2_client_map()->Insert("eu-west-1", client_); }

  std::shared_ptr<DescribeVolumesOp> Make(Strings ids) {
    auto p = testing::HeadedParams<DescribeVolumesOp::Params>(rig_.Base());
    p.region = "eu-west-1";
    p.volume_ids = std::move(ids);
    p.result = result_;
    return std::make_shared<DescribeVolumesOp>(std::move(p));
  }
  std::vector<size_t> BatchSizes() const {
    std::vector<size_t> out;
    for (const auto& r : client_->volumes.requests) out.push_back(r.VolumeIds.size());
    return out;
  }

  gflags::FlagSaver saver_;
  testing::ManualRig rig_;
  std::shared_ptr<testing::ScriptedEc2Client> client_ =
      std::make_shared<testing::ScriptedEc2Client>();
  std::shared_ptr<AwsConnectorInterface::DescribeEBSVolumesResult> result_ =
      std::make_shared<AwsConnectorInterface::DescribeEBSVolumesResult>();
};

TEST_F(DescribeVolumesOpTest, Batches) {
  Strings ids;
  for (int i = 0; i < 250; ++i) ids.push_back("vol-" + std::to_string(i));
  client_->volumes.outcomes = {Volumes({})};
  ASSERT_TRUE(rig_.Start(Make(ids)));
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{100, 100, 50}));
  Strings sent;
  for (const auto& r : client_->volumes.requests) {
    sent.insert(sent.end(), r.VolumeIds.begin(), r.VolumeIds.end());
    EXPECT_TRUE(r.Filters.empty());
    EXPECT_TRUE(r.NextToken.empty());
  }
  EXPECT_EQ(sent, ids);

  // An id named twice is sent twice and described once, by its first
  // answer; a batch size below 1 is taken as 1.
  FLAGS_kavix_aws_describe_volumes_batch_size = 0;
  client_->volumes.requests.clear();
  client_->volumes.outcomes = {Volumes({Vol("vol-1", 1)}), Volumes({Vol("vol-1", 2)}),
                               Volumes({Vol("vol-3", 3)})};
  rig_.done = 0;
  ASSERT_TRUE(rig_.Start(Make({"vol-1", "vol-1", "vol-3"})));
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{1, 1, 1}));
  ASSERT_EQ(result_->volumes.size(), 2u);
  EXPECT_EQ(result_->volumes["vol-1"].size_bytes, int64_t{1} << 30);
}

TEST_F(DescribeVolumesOpTest, RetriesResendTheBatch) {
  Strings ids;
  for (int i = 0; i < 150; ++i) ids.push_back("vol-" + std::to_string(i));
  client_->volumes.outcomes = {Volumes({}), Ec2Error("RequestLimitExceeded", 503),
                               Ec2Error("InternalError", 500), Volumes({})};
  auto op = Make(ids);
  EXPECT_FALSE(rig_.Start(op));
  EXPECT_EQ(client_->volumes.requests.size(), 2u);
  rig_.runner->Advance(3999);
  EXPECT_EQ(client_->volumes.requests.size(), 2u);
  rig_.runner->Advance(1);
  EXPECT_EQ(client_->volumes.requests.size(), 3u);
  rig_.runner->Advance(7999);
  EXPECT_EQ(client_->volumes.requests.size(), 3u);
  rig_.runner->Advance(1);
  ASSERT_EQ(rig_.done, 1);
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(BatchSizes(), (std::vector<size_t>{100, 50, 50, 50}));
  EXPECT_EQ(client_->volumes.requests[1].VolumeIds, client_->volumes.requests[3].VolumeIds);
  EXPECT_EQ(rig_.progress, (Strings{"Retrying...", "Retrying..."}));

  // Eight failures in a row: seven retries.
  client_->volumes.requests.clear();
  client_->volumes.outcomes = {Ec2Error("RequestLimitExceeded", 503)};
  rig_.done = 0;
  op = Make({"vol-1"});
  rig_.Start(op);
  for (int i = 0; i < 10 && rig_.done == 0; ++i) rig_.runner->Advance(30000);
  ASSERT_EQ(rig_.done, 1);
  EXPECT_EQ(client_->volumes.requests.size(), 8u);
  EXPECT_EQ(op->error(), ErrorProto::kRetry);
  EXPECT_EQ(op->error_detail(), "Error fetching volumes. Error: 1 msg: Scripted RequestLimitExceeded.");
}

class DescribeVolumesOpStandInTest : public ::testing::Test {
 protected:
  DescribeVolumesOpStandInTest() { FLAGS_kavix_aws_connector_wait_scale = 0.001; }

  std::shared_ptr<DescribeVolumesOp> Run(const std::string& region, const std::string& tag,
                                         bool attributes, bool aliases) {
    auto p = testing::HeadedParams<DescribeVolumesOp::Params>(rig_.Base());
    p.region = region;
    p.unique_tag_value = tag;
    p.fetch_volume_attributes = attributes;
    p.populate_kms_key_aliases = aliases;
    p.result = result_ = std::make_shared<AwsConnectorInterface::DescribeEBSVolumesResult>();
    auto op = std::make_shared<DescribeVolumesOp>(std::move(p));
    EXPECT_TRUE(rig_.Run(op));
    return op;
  }

  gflags::FlagSaver saver_;
  testing::StandInRig rig_;
  std::shared_ptr<AwsConnectorInterface::DescribeEBSVolumesResult> result_;
};

TEST_F(DescribeVolumesOpStandInTest, TagFilterOverPagesWithMarksAndAliases) {
  auto& s = rig_.stand_in();
  const auto volume = [](const char* id, const char* tag, const char* key,
                         std::vector<std::pair<std::string, std::string>> codes) {
    testing::AwsStandIn::Volume v;
    v.volume_id = id;
    v.tags = {{"UniqueTag", tag}};
    v.encrypted = key[0] != 0;
    v.kms_key_id = key;
    v.product_codes = std::move(codes);
    v.attachments = {{"/dev/xvdb", "i-0aa", true}};
    return v;
  };
  s.AddVolume("us-east-2", volume("vol-0a", "c1", "arn:aws:kms:us-east-2:123456789012:key/k-1",
                                  {{"mp1", "marketplace"}}));
  s.AddVolume("us-east-2", volume("vol-0b", "c1", "k-2", {{"dp1", "devpay"}, {"", "marketplace"}}));
  s.AddVolume("us-east-2", volume("vol-0c", "c1", "", {}));
  s.AddVolume("us-east-2", volume("vol-0d", "other", "", {{"mp2", "marketplace"}}));
  s.AddKmsAlias("us-east-2", "alias/cluster", "k-1");
  s.SetVolumePageSize(2);

  auto op = Run("us-east-2", "c1", true, true);
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  ASSERT_EQ(result_->volumes.size(), 3u);
  const auto& v = result_->volumes;
  EXPECT_TRUE(v.at("vol-0a").has_marketplace_code);
  EXPECT_FALSE(v.at("vol-0b").has_marketplace_code);
  EXPECT_FALSE(v.at("vol-0c").has_marketplace_code);
  EXPECT_EQ(v.at("vol-0a").kms_key_id, "alias/cluster");
  EXPECT_EQ(v.at("vol-0b").kms_key_id, "k-2");
  EXPECT_EQ(v.at("vol-0c").kms_key_id, "");
  EXPECT_EQ(v.at("vol-0a").instance_id, "i-0aa");
  EXPECT_EQ(rig_.log().Count("Alias for k-2 not found"), 1);
  EXPECT_EQ(rig_.Actions(),
            (Strings{"DescribeVolumes", "DescribeVolumes", "DescribeVolumeAttribute",
                     "DescribeVolumeAttribute", "DescribeVolumeAttribute", "ListAliases"}));
  const Strings progress = rig_.progress();
  EXPECT_EQ(progress.back(), "Fetched attributes for all the volumes.");
  EXPECT_EQ(progress.size(), 4u);
}

TEST_F(DescribeVolumesOpStandInTest, NothingDescribedAndNoRegion) {
  auto& s = rig_.stand_in();
  // Attributes asked, nothing described: no further stage.
  auto op = Run("us-east-2", "none", true, true);
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_TRUE(result_->volumes.empty());
  EXPECT_EQ(rig_.Actions(), Strings{"DescribeVolumes"});

  // The aliases need a region: refused before the volumes are asked.
  s.ClearLog();
  op = Run("", "", false, true);
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_TRUE(rig_.Actions().empty());

  // A malformed id is the cloud's refusal, not retried.
  s.ClearLog();
  auto p = testing::HeadedParams<DescribeVolumesOp::Params>(rig_.Base());
  p.region = "us-east-2";
  p.volume_ids = {"volume-1"};
  p.result = std::make_shared<AwsConnectorInterface::DescribeEBSVolumesResult>();
  op = std::make_shared<DescribeVolumesOp>(std::move(p));
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(rig_.Actions(), Strings{"DescribeVolumes"});
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
