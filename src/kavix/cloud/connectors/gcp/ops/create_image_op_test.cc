#include "kavix/cloud/connectors/gcp/ops/create_image_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/stand_in_rig_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;
using testing::GcpTestEnv;

// The slashes matter: the expected source URL carries them unescaped.
constexpr char kObject[] = "velantra/gcp/images/node.tar.gz";

class CreateImageOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    rig_.stand_in().AddRawDiskSource("bkt", kObject);
    rig_.Base();  // logs in before any fault is scripted
  }

  std::shared_ptr<CreateImageOp> NewOp(const std::string& image, const std::string& object = kObject) {
    CreateImageOp::Params p;
    // Fills just the part shared by the ops, such as the contexts, from the rig; the three fields
    // specific to this op follow.
    static_cast<GcpConnectorInterface::BaseParams&>(p) = rig_.Base();
    p.bucket_name = "bkt";
    p.object_name = object;
    p.image_name = image;
    return std::make_shared<CreateImageOp>(std::move(p));
  }

  int ImageGets(const std::string& name) { return rig_.Requests("GET", "/global/images/" + name); }

  testing::StandInRig rig_;
};

TEST_F(CreateImageOpTest, PollsUntilReadyWithTheWaitingReports) {
  // Three pending reads, then READY on the fourth: 4 GETs with 3 pauses between them.
  rig_.stand_in().SetImageScript({.pending_reads = 3});
  auto out = rig_.Run(NewOp("img-1"));
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  const auto posts = rig_.stand_in().Log();
  ASSERT_FALSE(posts.empty());
  // The log holds requests of every method, despite the name of the variable. The POST is first
  // because SetUp() has already logged in.
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].target, "/compute/v1/projects/standin-project/global/images");
  EXPECT_EQ(posts[0].body,
            R"({"name":"img-1","rawDisk":{"source":"https://storage.googleapis.com/bkt/)" +
                std::string(kObject) + R"("}})");
  EXPECT_EQ(ImageGets("img-1"), 4);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 5000, 5000}));
  std::vector<std::string> waiting;
  for (const auto& r : out.reports) {
    // The reporter may carry other messages too, so just the waiting ones are compared.
    if (r.starts_with("Waiting for the image")) waiting.push_back(r);
  }
  // A report goes out after its pause, so the first says 5 secs and the READY read at the end adds
  // none.
  EXPECT_EQ(waiting, (std::vector<std::string>{
                         "Waiting for the image to be created. Elapsed time: 5 secs",
                         "Waiting for the image to be created. Elapsed time: 10 secs",
                         "Waiting for the image to be created. Elapsed time: 15 secs"}));
}

TEST_F(CreateImageOpTest, AnExistingImageIsWaitedFor) {
  // The name is taken before the op runs, so its POST meets 409. The image is READY, so one read
  // is enough and no pause follows.
  rig_.stand_in().AddImage(GcpTestEnv::kProject, "img-1", "READY");
  auto out = rig_.Run(NewOp("img-1"));
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(ImageGets("img-1"), 1);
  EXPECT_TRUE(out.pauses.empty());
}

// "img-10", ready, beside the new "img-1" that is not visible at first: a
// prefix listing would take img-10 for the new image.
TEST_F(CreateImageOpTest, APrefixNeighbourIsNotTakenForTheNewImage) {
  rig_.stand_in().AddImage(GcpTestEnv::kProject, "img-10", "READY");
  // The first read doesn't show img-1, the second shows it pending and the third READY: 3 reads
  // and 2 pauses. Had img-10 been taken for it, the op would have ended at the first read without
  // a pause.
  rig_.stand_in().SetImageScript({.hidden_reads = 1, .pending_reads = 1});
  auto out = rig_.Run(NewOp("img-1"));
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.stand_in().ImageReads(GcpTestEnv::kProject, "img-1"), 3);
  EXPECT_EQ(out.pauses.size(), 2U);
}

TEST_F(CreateImageOpTest, Failures) {
  // The flag is process-wide. The loop below uses EXPECT and no ASSERT, so a failing case still
  // reaches the line that puts the value back.
  const int saved_deadline = FLAGS_kavix_cloud_gcp_image_ready_deadline_secs;
  FLAGS_kavix_cloud_gcp_image_ready_deadline_secs = 60;
  // name is both the trace label and the image name; being different for each case, it keeps
  // images of earlier cases from answering with 409. gets counts the reads of that image, and 0
  // means that the wait was not reached.
  struct Case {
    const char* name;
    std::string object;
    GcpStandIn::ResourceScript script;
    std::optional<GcpStandIn::Fault> fault;
    ErrorProto::Type type;
    std::string detail;
    int gets;
  };
  GcpStandIn::Fault forbidden;
  forbidden.method = "POST";
  forbidden.path_prefix = "/compute/";
  forbidden.status = 403;
  forbidden.code = "forbidden";
  GcpStandIn::Fault unavailable;
  unavailable.method = "GET";
  unavailable.path_prefix = "/compute/";
  unavailable.status = 503;
  unavailable.count = -1;
  // How the counts of reads come about: img-failed is pending twice and FAILED at the third read;
  // img-slow is read at 0, 5 and so on up to 60 s, which makes 13; img-503 has a single check,
  // whose child op sends its first GET and 7 resends, 8 in all.
  const Case cases[] = {
      {"img-403", kObject, {}, forbidden, ErrorProto::kPermissionDenied,
       "Creating image img-403 failed with error kPermissionDenied", 0},
      // The service refuses a source object it cannot read (400).
      {"img-nosrc", "velantra/gcp/images/missing.tar.gz", {}, std::nullopt,
       ErrorProto::kPermissionDenied, "Creating image img-nosrc failed with error kPermissionDenied",
       0},
      {"img-failed", kObject, {.pending_reads = 2, .fail = true}, std::nullopt,
       ErrorProto::kCloudInternalError,
       "Creating image img-failed failed: the service reports the image as FAILED.", 3},
      // Not ready for 60 s of the test's clock: a check every 5 s, no more.
      {"img-slow", kObject, {.pending_reads = 1000}, std::nullopt, ErrorProto::kTimeout,
       "Creating image img-slow failed: not READY within 60 secs (status \"PENDING\").", 13},
      // The check's own resends are used up: its error ends the creation.
      {"img-503", kObject, {}, unavailable, ErrorProto::kRetry,
       "Listing images failed with error kRetry", 8},
      {"", kObject, {}, std::nullopt, ErrorProto::kInvalidRequest,
       "Creating an image needs an image name, a bucket name and an object name.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 503 on GET has no end and would spoil the cases after it.
    rig_.stand_in().ClearFaults();
    rig_.stand_in().SetImageScript(c.script);
    if (c.fault) rig_.stand_in().AddFault(*c.fault);
    rig_.stand_in().ClearLog();
    auto out = rig_.Run(NewOp(c.name, c.object));
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(ImageGets(c.name), c.gets);
  }
  FLAGS_kavix_cloud_gcp_image_ready_deadline_secs = saved_deadline;
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
