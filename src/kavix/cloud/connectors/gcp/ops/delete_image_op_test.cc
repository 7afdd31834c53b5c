#include "kavix/cloud/connectors/gcp/ops/delete_image_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/stand_in_rig_testing.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;
using testing::GcpTestEnv;

TEST(DeleteImageOpTest, Outcomes) {
  testing::StandInRig rig;
  if (!rig.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  rig.Base();
  struct Case {
    std::string name;
    int fault_status;  // 0: none
    // Number of requests the fault answers; -1 keeps it in force for the whole row.
    int fault_count;
    ErrorProto::Type type;
    std::string detail;
    std::string target;
    // DELETEs expected, resends included: a lasting 503 gives 8, the first plus seven resends.
    int deletes;
  };
  const std::string images = "/compute/v1/projects/standin-project/global/images/";
  const Case cases[] = {
      {"img-1", 0, 0, ErrorProto::kNoError, "", images + "img-1", 1},
      // Gone already, also when an earlier teardown deleted it.
      {"img-gone", 0, 0, ErrorProto::kNoError, "", images + "img-gone", 1},
      {"img-2", 403, 1, ErrorProto::kPermissionDenied,
       "Deleting image img-2 failed with error kPermissionDenied", images + "img-2", 1},
      // One 503 no longer fails a teardown.
      {"img-3", 503, 1, ErrorProto::kNoError, "", images + "img-3", 2},
      {"img-4", 503, -1, ErrorProto::kRetry, "Deleting image img-4 failed with error kRetry",
       images + "img-4", 8},
      // The name is one path segment; the service refuses it (400).
      {"img 5/x", 0, 0, ErrorProto::kPermissionDenied,
       "Deleting image img 5/x failed with error kPermissionDenied", images + "img%205%2Fx", 1},
      {"", 0, 0, ErrorProto::kInvalidRequest, "Deleting an image needs the image's name.", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name != "img-gone") rig.stand_in().AddImage(GcpTestEnv::kProject, c.name);
    // A fault with count -1 never runs out and would spill into the next row.
    rig.stand_in().ClearFaults();
    if (c.fault_status) {
      GcpStandIn::Fault f;
      f.method = "DELETE";
      f.status = c.fault_status;
      f.count = c.fault_count;
      // Also set on the 503 rows, which still expect kRetry: there the status decides, not the
      // code.
      f.code = "forbidden";
      rig.stand_in().AddFault(f);
    }
    rig.stand_in().ClearLog();
    LogCapture log;
    DeleteImageOp::Params p;
    // Assigns only the base part of p, so image_name is filled in separately.
    static_cast<GcpConnectorInterface::BaseParams&>(p) = rig.Base();
    p.image_name = c.name;
    auto out = rig.Run(std::make_shared<DeleteImageOp>(std::move(p)));
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(out.detail, c.detail);
    const auto targets = rig.Targets("DELETE");
    EXPECT_EQ(static_cast<int>(targets.size()), c.deletes);
    // The empty name sends nothing, so there is no first target to compare.
    if (!targets.empty()) EXPECT_EQ(targets[0], c.target);
    if (c.type == ErrorProto::kNoError) {
      // A resend logs "Retry attempt", so even the row with one 503 must show no line with this
      // text.
      EXPECT_EQ(log.Count("Deleting image"), 0) << log.text();
      EXPECT_FALSE(rig.stand_in().HasImage(GcpTestEnv::kProject, c.name));
    }
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
