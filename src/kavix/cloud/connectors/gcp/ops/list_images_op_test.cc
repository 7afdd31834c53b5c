#include "kavix/cloud/connectors/gcp/ops/list_images_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/stand_in_rig_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;
using testing::GcpTestEnv;

constexpr char kImages[] = "/compute/v1/projects/standin-project/global/images";

GcpStandIn::Fault ListFault(int status, int count) {
  GcpStandIn::Fault f;
  f.method = "GET";
  f.path_prefix = kImages;
  f.status = status;
  f.count = count;
  return f;
}

class ListImagesOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    for (const char* name : {"img-1", "img-10", "img-2", "other"}) {
      rig_.stand_in().AddImage(GcpTestEnv::kProject, name);
    }
    rig_.Base();
  }

  std::shared_ptr<ListImagesOp> NewOp(const std::string& prefix, const std::string& name = "") {
    ListImagesOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = rig_.Base();
    p.name_prefix = prefix;
    p.image_name = name;
    return std::make_shared<ListImagesOp>(std::move(p));
  }

  static std::vector<std::string> Names(const ListImagesOp& op) {
    std::vector<std::string> out;
    if (op.result()) {
      for (const auto& item : op.result()->items()) out.push_back(item.name());
    }
    return out;
  }

  testing::StandInRig rig_;
};

TEST_F(ListImagesOpTest, PrefixAndExactName) {
  struct Case {
    std::string prefix;
    std::string name;
    std::string target;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", "", kImages, {"img-1", "img-10", "img-2", "other"}},
      // The service reads the filter as a regular expression of the whole
      // name: a prefix also selects longer names.
      {"img-1", "", std::string(kImages) + "?filter=name%20eq%20img-1.%2A", {"img-1", "img-10"}},
      {"abc", "", std::string(kImages) + "?filter=name%20eq%20abc.%2A", {}},
      // By name, only that image; a missing one is an empty list.
      {"", "img-1", std::string(kImages) + "/img-1", {"img-1"}},
      {"img", "img-3", std::string(kImages) + "/img-3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + "|" + c.name);
    rig_.stand_in().ClearLog();
    auto op = NewOp(c.prefix, c.name);
    const auto out = rig_.Run(op);
    EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    EXPECT_EQ(rig_.Targets("GET"), std::vector<std::string>{c.target});
    EXPECT_EQ(Names(*op), c.names);
    ASSERT_TRUE(op->result());
    EXPECT_TRUE(op->result()->next_page_token().empty());
  }
}

TEST_F(ListImagesOpTest, PagesAreFollowedAndARetriedPageIsNotRepeated) {
  rig_.stand_in().SetImagePageSize(1);
  // The second page fails once: its resend asks for the second page again.
  GcpStandIn::Fault second = ListFault(503, 1);
  second.one_in = 2;
  rig_.stand_in().AddFault(second);
  auto op = NewOp("img");
  const auto out = rig_.Run(op);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(Names(*op), (std::vector<std::string>{"img-1", "img-10", "img-2"}));
  const auto targets = rig_.Targets("GET");
  ASSERT_EQ(targets.size(), 4U);
  // The resend (the third request) carries a page token: it is no first
  // page. (The request log masks the token's value.)
  EXPECT_EQ(targets[0].find("pageToken="), std::string::npos) << targets[0];
  EXPECT_NE(targets[2].find("pageToken="), std::string::npos) << targets[2];
  EXPECT_EQ(out.pauses, std::vector<int>{5000});
}

TEST_F(ListImagesOpTest, Failures) {
  struct Case {
    GcpStandIn::Fault fault;
    ErrorProto::Type type;
    std::string detail;
    int requests;
    bool result;
  };
  GcpStandIn::Fault malformed = ListFault(200, 1);
  malformed.malformed_body = true;
  const Case cases[] = {
      {ListFault(404, 1), ErrorProto::kNonExistent, "Listing images failed with error kNonExistent",
       1, false},
      {ListFault(403, 1), ErrorProto::kPermissionDenied, "", 8, false},
      // One 503 no longer fails a listing; eight do, after seven resends.
      {ListFault(503, 1), ErrorProto::kNoError, "", 2, true},
      {ListFault(503, -1), ErrorProto::kRetry, "Listing images failed with error kRetry", 8, false},
      {malformed, ErrorProto::kCloudInternalError, "Unable to parse ListImagesResult response.", 1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.status);
    rig_.stand_in().ClearFaults();
    rig_.stand_in().ClearLog();
    GcpStandIn::Fault fault = c.fault;
    // A 403 of another kind than a usage limit is not resent.
    if (fault.status == 403) fault.code = "forbidden";
    rig_.stand_in().AddFault(fault);
    auto op = NewOp("");
    const auto out = rig_.Run(op);
    EXPECT_EQ(out.type, c.type) << out.detail;
    if (!c.detail.empty()) EXPECT_EQ(out.detail, c.detail);
    EXPECT_EQ(rig_.Requests("GET", "/global/images"), fault.status == 403 ? 1 : c.requests);
    EXPECT_EQ(op->result() != nullptr, c.result);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
