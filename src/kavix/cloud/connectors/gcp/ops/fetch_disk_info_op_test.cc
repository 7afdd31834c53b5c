#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"

#include <fstream>
#include <sstream>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;
using Result = GcpConnectorInterface::FetchDiskInfoResult;

constexpr char kRawKey[] = "c3RhbmRpbi1jdXN0b21lci1zdXBwbGllZC1rZXk=";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FetchDiskInfoOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  testing::RunOutcome<FetchDiskInfoOp> Fetch(const std::string& name, const std::string& zone,
                                             const std::string& region,
                                             std::shared_ptr<Result> result) {
    FetchDiskInfoOp::Params p;
    p.zone = zone;
    p.region = region;
    p.disk_name = name;
    p.result = std::move(result);
    return rig_.Run<FetchDiskInfoOp>(std::move(p));
  }

  DiskOpsRig rig_;
};

// Every DiskInfo field, the customer-supplied key included, from the
// service's body; the key never reaches a log line.
TEST_F(FetchDiskInfoOpTest, FillsEveryFieldFromTheBody) {
  std::string body = ReadFile(std::string(GCP_SCHEMA_TESTDATA) + "/DiskInfo.json");
  const std::string kms = R"({"kmsKeyName": "projects/p1/keys/k1"})";
  ASSERT_NE(body.find(kms), std::string::npos);
  body.replace(body.find(kms), kms.size(),
               std::string(R"({"kmsKeyName": "projects/p1/keys/k1", "rawKey": ")") + kRawKey +
                   "\"}");
  DiskInfo expected;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(
      ReadFile(std::string(GCP_SCHEMA_TESTDATA) + "/DiskInfo.textproto"), &expected));
  expected.mutable_disk_encryption_key()->set_raw_key(kRawKey);
  auto reply = Fault("GET", 200, 1, "/compute/v1/projects/standin-project/zones/us-east1-b/disks/d1");
  reply.body = body;
  rig_.stand_in().AddFault(reply);

  const int saved_v = FLAGS_v;
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  auto result = std::make_shared<Result>();
  const auto out = Fetch("d1", DiskOpsRig::kZone, "", result);
  SetVerboseLogLevelForTesting(saved_v);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  ASSERT_TRUE(result->disk);
  std::string diff;
  google::protobuf::util::MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differencer.Compare(expected, *result->disk)) << diff;
  EXPECT_EQ(result->disk->size_gb(), 200);
  EXPECT_NE(log.text().find("JSON output is "), std::string::npos) << "the verbose log was on";
  EXPECT_EQ(log.text().find(kRawKey), std::string::npos) << "the raw key reached the log";
  EXPECT_EQ(MaskDiskKeys(R"({"rawKey" : "a\"b", "x": 1})"), R"({"rawKey" : "<masked>", "x": 1})");
}

TEST_F(FetchDiskInfoOpTest, UrlsAndOutcomes) {
  auto zonal = rig_.Disk("data-1");
  rig_.family().SetDisk(zonal);
  auto regional = rig_.Disk("data-1");
  regional.location = DiskOpsRig::kRegion;
  regional.regional = true;
  regional.size_gb = 77;
  regional.replica_zones = {"us-east1-b", "us-east1-c"};
  rig_.family().SetDisk(regional);

  struct Case {
    const char* name;
    std::string zone, region, disk;
    ErrorProto::Type type;
    int64_t size_gb;  // -1: the record stays as it was
    const char* path;
  };
  const Case cases[] = {
      {"zonal", DiskOpsRig::kZone, "", "data-1", ErrorProto::kNoError, 10,
       "/zones/us-east1-b/disks/data-1"},
      // The region wins over the zone.
      {"regional", DiskOpsRig::kZone, DiskOpsRig::kRegion, "data-1", ErrorProto::kNoError, 77,
       "/regions/us-east1/disks/data-1"},
      {"absent", DiskOpsRig::kZone, "", "gone", ErrorProto::kNonExistent, -1,
       "/zones/us-east1-b/disks/gone"},
      // A name that is not a segment goes escaped and is not found.
      {"escaped", DiskOpsRig::kZone, "", "a/b c", ErrorProto::kNonExistent, -1,
       "/zones/us-east1-b/disks/a%2Fb%20c"},
      {"no zone", "", "", "data-1", ErrorProto::kNonExistent, -1, "/zones//disks/data-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().ClearLog();
    auto result = std::make_shared<Result>();
    auto kept = std::make_shared<DiskInfo>();
    result->disk = kept;
    const auto out = Fetch(c.disk, c.zone, c.region, result);
    EXPECT_EQ(out.type, c.type) << out.detail;
    const auto gets = rig_.Requests("GET", "/disks/");
    ASSERT_EQ(gets.size(), 1U);
    EXPECT_EQ(gets[0].target, std::string("/compute/v1/projects/standin-project") + c.path);
    if (c.size_gb < 0) {
      EXPECT_EQ(result->disk, kept);
      EXPECT_EQ(out.detail, "Fetching disk info of " + c.disk + " failed with error kNonExistent");
    } else {
      EXPECT_EQ(result->disk->size_gb(), c.size_gb);
    }
    EXPECT_EQ(out.reports.back(), "Fetching info of disk " + c.disk);
  }
}

TEST_F(FetchDiskInfoOpTest, ResendsAServiceFaultAndReportsEachAttempt) {
  rig_.family().SetDisk(rig_.Disk("d2"));
  rig_.stand_in().AddFault(Fault("GET", 503, 1));
  auto result = std::make_shared<Result>();
  const auto out = Fetch("d2", DiskOpsRig::kZone, "", result);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  ASSERT_TRUE(result->disk);
  EXPECT_EQ(result->disk->name(), "d2");
  EXPECT_EQ(out.op->num_retries(), 0);
  EXPECT_EQ(out.pauses, std::vector<int>{5000});
  int reports = 0;
  for (const auto& r : out.reports) reports += r == "Fetching info of disk d2";
  EXPECT_EQ(reports, 2);

  // A body that is not JSON: an error, and a new record all the same.
  rig_.stand_in().AddFault([] {
    auto f = Fault("GET", 200, 1);
    f.body = "<html>not json</html>";
    return f;
  }());
  auto kept = std::make_shared<Result>();
  const auto bad = Fetch("d2", DiskOpsRig::kZone, "", kept);
  EXPECT_EQ(bad.type, ErrorProto::kCloudInternalError);
  EXPECT_TRUE(kept->disk);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
