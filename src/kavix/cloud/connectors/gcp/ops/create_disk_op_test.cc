#include "kavix/cloud/connectors/gcp/ops/create_disk_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;
using testing::GcpStandIn;
using Params = CreateDiskOp::Params;

// In the expected bodies this prefix shows up just in replicaZones, which hold full URLs; zone,
// type and the source paths are written relative.
constexpr char kPrefix[] = "https://compute.example/compute/v1/projects/p1";

// A complete request for a blank zonal disk, which the cases then edit. It doesn't wait, so a run
// ends with the answer to the POST; tests of the polling set wait_for_ready themselves.
Params Blank() {
  Params p;
  p.disk_name = "data-1";
  p.disk_type = "pd-standard";
  p.size_gb = 1024;
  p.zone = "us-east1-b";
  p.wait_for_ready = false;
  return p;
}

// The bodies, byte for byte (members sorted by name), and the mode each
// request selects.
TEST(CreateDiskBodyTest, BodiesPerMode) {
  // One edit of a fresh Blank() and the exact body it must give. The edit works on a copy made for
  // that case, so no case sees the changes of another.
  struct Case {
    const char* name;
    std::function<void(Params*)> edit;
    const char* body;  // empty: refused
  };
  const Case cases[] = {
      {"blank zonal", [](Params*) {},
       R"({"description":"","diskEncryptionKey":{"kmsKeyName":""},"name":"data-1","sizeGb":"1024","type":"zones/us-east1-b/diskTypes/pd-standard","zone":"zones/us-east1-b"})"},
      {"blank regional",
       [](Params* p) {
         // The zone of Blank() stays set. With a region the body has replicaZones instead of zone,
         // and the two short names become full URLs below kPrefix.
         p->region = "us-east1";
         p->replica_zones = {"us-east1-b", "us-east1-c"};
       },
       R"({"description":"","diskEncryptionKey":{"kmsKeyName":""},"name":"data-1","replicaZones":["https://compute.example/compute/v1/projects/p1/zones/us-east1-b","https://compute.example/compute/v1/projects/p1/zones/us-east1-c"],"sizeGb":"1024","type":"zones/us-east1-b/diskTypes/pd-standard"})"},
      {"blank of size 0", [](Params* p) { p->size_gb = 0; },
       R"({"description":"","diskEncryptionKey":{"kmsKeyName":""},"name":"data-1","sizeGb":"0","type":"zones/us-east1-b/diskTypes/pd-standard","zone":"zones/us-east1-b"})"},
      {"image",
       [](Params* p) {
         p->image_name = "img-1";
         // Differs from the project p1 in kPrefix, to show that the image path is built from the
         // source project: projects/imgs/global/images/img-1.
         p->source_project = "imgs";
         p->description = "boot";
         p->kms_key_name = "projects/p1/keys/k1";
         // Given as b, a but expected as a, b, because the members of a JSON object come out
         // sorted by name. The order of this list must not matter.
         p->labels = {{"b", "2"}, {"a", "1"}};
         p->licenses = {"lic-1"};
         p->guest_os_features = {"UEFI_COMPATIBLE"};
       },
       R"({"description":"boot","diskEncryptionKey":{"kmsKeyName":"projects/p1/keys/k1"},"guestOsFeatures":[{"type":"UEFI_COMPATIBLE"}],"labels":{"a":"1","b":"2"},"licenses":["lic-1"],"name":"data-1","sizeGb":"1024","sourceImage":"projects/imgs/global/images/img-1","type":"zones/us-east1-b/diskTypes/pd-standard","zone":"zones/us-east1-b"})"},
      // The mode follows the source that is set, not the size: an image
      // copy without a size takes the image's.
      {"image without size",
       [](Params* p) {
         p->image_name = "img-1";
         p->source_project = "imgs";
         // A size of -1 stands for no size: sizeGb is missing from the body. A size of 0 is a real
         // value and is written as "0", as the case of size 0 shows.
         p->size_gb = -1;
       },
       R"({"description":"","diskEncryptionKey":{"kmsKeyName":""},"name":"data-1","sourceImage":"projects/imgs/global/images/img-1","type":"zones/us-east1-b/diskTypes/pd-standard","zone":"zones/us-east1-b"})"},
      {"snapshot",
       [](Params* p) {
         // The size of 1024 from Blank() is still set here, yet the expected body has no sizeGb:
         // for a snapshot source the size is not sent.
         p->snapshot_name = "snap-1";
         p->source_project = "p1";
       },
       R"({"description":"","diskEncryptionKey":{"kmsKeyName":""},"name":"data-1","sourceSnapshot":"projects/p1/global/snapshots/snap-1","type":"zones/us-east1-b/diskTypes/pd-standard","zone":"zones/us-east1-b"})"},
      {"blank without size", [](Params* p) { p->size_gb = -1; }, ""},
      {"regional without replica zones", [](Params* p) { p->region = "us-east1"; }, ""},
      {"image and snapshot",
       [](Params* p) {
         // Two sources at once name no single mode, so the request is refused rather than one
         // source being preferred.
         p->image_name = "i";
         p->snapshot_name = "s";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = Blank();
    c.edit(&p);
    CreateDiskOp::Mode mode;
    const std::string refusal = CreateDiskOp::ChooseMode(p, &mode);
    // A refused case asks just for some text, not for its wording, and goes on before mode is
    // read, since a refusal gives it no meaning.
    if (std::string(c.body).empty()) {
      EXPECT_FALSE(refusal.empty());
      continue;
    }
    // Fatal on purpose: Body() is called with mode next, and mode counts only when the refusal is
    // empty. A failure here ends the test, so the cases after it are not run.
    ASSERT_EQ(refusal, "");
    EXPECT_EQ(JsonUtil::ToCompactString(CreateDiskOp::Body(p, mode, kPrefix)), c.body);
  }
}

class CreateDiskOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    // The deadline flag is shared by the whole process and the wait test lowers it to 60. The
    // value kept here goes back in TearDown(), which also runs when an ASSERT ends a test early.
    saved_deadline_ = FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs;
  }
  void TearDown() override { FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs = saved_deadline_; }

  // Takes the params by value, so a test can change the name in its own copy and run again, as the
  // wait test does.
  testing::RunOutcome<CreateDiskOp> Create(Params p) {
    return rig_.Run<CreateDiskOp>(std::move(p));
  }

  DiskOpsRig rig_;
  int saved_deadline_ = 0;
};

TEST_F(CreateDiskOpTest, CreatesZonalAndRegionalDisksTheServiceTakes) {
  rig_.family().set_creating_reads(2);
  // The record is shared: the op writes into it through its copy of the pointer, and the test
  // reads it here after the run.
  auto result = std::make_shared<GcpConnectorInterface::ResourceProperties>();
  Params zonal = Blank();
  zonal.wait_for_ready = true;
  zonal.result = result;
  const auto out = Create(zonal);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(result->name, "data-1");
  EXPECT_EQ(result->status, "READY");
  EXPECT_FALSE(result->id.empty());
  // Two reads CREATING, the third READY, 5 s apart.
  EXPECT_EQ(rig_.Requests("GET", "/zones/us-east1-b/disks/data-1").size(), 3U);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 5000}));
  EXPECT_EQ(rig_.family().GetDisk(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "data-1")->size_gb,
            1024);

  // Blank() doesn't wait, so this run shows where the regional POST goes and under which location
  // the disk is kept: the region, not one of the replica zones.
  Params regional = Blank();
  regional.disk_name = "data-r";
  regional.region = DiskOpsRig::kRegion;
  regional.replica_zones = {"us-east1-b", "us-east1-c"};
  const auto r = Create(regional);
  ASSERT_EQ(r.type, ErrorProto::kNoError) << r.detail;
  EXPECT_EQ(rig_.Requests("POST", "/regions/us-east1/disks").size(), 1U);
  EXPECT_TRUE(rig_.family().GetDisk(testing::GcpTestEnv::kProject, DiskOpsRig::kRegion, "data-r"));

  // The same disk again: 409 counts as created, one POST.
  rig_.stand_in().ClearLog();
  EXPECT_EQ(Create(Blank()).type, ErrorProto::kNoError);
  EXPECT_EQ(rig_.Requests("POST", "/disks").size(), 1U);
}

TEST_F(CreateDiskOpTest, RefusalsAndResends) {
  // posts counts the first POST and its resends; pauses are the waits in milliseconds between
  // them. A request refused before sending has neither.
  struct Case {
    const char* name;
    std::function<void(Params*)> edit;
    std::vector<GcpStandIn::Fault> faults;
    ErrorProto::Type type;
    size_t posts;
    std::vector<int> pauses;
  };
  const Case cases[] = {
      {"blank without size", [](Params* p) { p->size_gb = -1; }, {}, ErrorProto::kInvalidRequest,
       0, {}},
      {"429 then 200", [](Params*) {}, {Fault("POST", 429, 1)}, ErrorProto::kNoError, 2, {5000}},
      {"503 for ever", [](Params*) {}, {Fault("POST", 503, -1)}, ErrorProto::kRetry, 8,
       {5000, 8000, 16000, 30000, 30000, 30000, 30000}},
      {"400", [](Params* p) { p->disk_name = "Bad_Name"; }, {}, ErrorProto::kPermissionDenied, 1,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the endless 503 of one case would also answer the POST of the next, and the log
    // would add up the POSTs of several cases.
    rig_.stand_in().ClearFaults();
    rig_.stand_in().ClearLog();
    for (const auto& f : c.faults) rig_.stand_in().AddFault(f);
    Params p = Blank();
    // The index of the case makes the name new, such as data-1-1 for the second case, so a disk
    // made by an earlier case can't answer with 409. The edit comes afterwards, so that Bad_Name
    // stays as it is.
    p.disk_name += std::string("-") + std::to_string(&c - cases);
    c.edit(&p);
    const auto out = Create(p);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(rig_.Requests("POST", "/disks").size(), c.posts);
    EXPECT_EQ(out.pauses, c.pauses);
    if (c.type == ErrorProto::kRetry) {
      EXPECT_EQ(out.detail, "Creating disk " + p.disk_name + " failed with error kRetry");
    }
  }
}

TEST_F(CreateDiskOpTest, WaitBacksOffWhileNotFoundAndEndsAtItsDeadline) {
  // Three not-found answers, then READY.
  rig_.family().set_creating_reads(0);
  // With no CREATING reads scripted, the pauses below come from the three 404 answers alone: 5, 8
  // and 16 s, growing like the delays between resends.
  rig_.stand_in().AddFault(Fault("GET", 404, 3));
  Params p = Blank();
  p.wait_for_ready = true;
  const auto out = Create(p);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 8000, 16000}));

  // Never found: the seventh not-found answer ends it.
  rig_.stand_in().AddFault(Fault("GET", 404, -1));
  // The fault hits GET only, so the disk is still created. Its new name keeps its reads apart from
  // those of data-1 in the log, which is not cleared here.
  p.disk_name = "data-2";
  const auto lost = Create(p);
  EXPECT_EQ(lost.type, ErrorProto::kNonExistent);
  EXPECT_EQ(rig_.Requests("GET", "/disks/data-2").size(), 7U);
  // The 404 fault has no end and would otherwise also answer the reads of data-3.
  rig_.stand_in().ClearFaults();

  // Held CREATING for 60 s: a read every 5 s, then a time-out.
  FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs = 60;
  // Far more CREATING answers than 60 s of reads can use up, so that just the deadline can end the
  // wait.
  rig_.family().set_creating_reads(1000000);
  p.disk_name = "data-3";
  const auto slow = Create(p);
  EXPECT_EQ(slow.type, ErrorProto::kTimeout) << slow.detail;
  const size_t gets = rig_.Requests("GET", "/disks/data-3").size();
  // Reads at 0, 5 and so on up to 55 s make 12, and one more at 60 s makes 13; either count is
  // accepted.
  EXPECT_GE(gets, 12U);
  EXPECT_LE(gets, 13U);
  EXPECT_GE(slow.end_msecs, 60000);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
