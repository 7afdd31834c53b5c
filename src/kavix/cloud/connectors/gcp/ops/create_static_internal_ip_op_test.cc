#include "kavix/cloud/connectors/gcp/ops/create_static_internal_ip_op.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/delete_object_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_static_internal_ip_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_test_rig.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpStandIn;
using testing::GcpTestEnv;
using testing::MutationRig;

constexpr char kRegion[] = "us-east1";
constexpr char kAddresses[] = "/compute/v1/projects/standin-project/regions/us-east1/addresses";

// GoogleTest makes a new fixture for each test, so rig_ is shared by the cases of one test but not
// between tests.
class StaticIpAndObjectTest : public ::testing::Test {
 protected:
  // Without a key pair the rig can't be used, so the tests are skipped instead of failing.
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  // Both projects default to empty, which makes the op use the credentials' project for the
  // address and for the subnetwork.
  std::shared_ptr<GcpConnectorBaseOp> Create(MutationRig::Run& run, const std::string& ip,
                                             const std::string& name,
                                             const std::string& project = "",
                                             const std::string& host_project = "") {
    CreateStaticInternalIpOp::Params p;
    // Copies only the BaseParams part of the run into the derived struct; the op's own fields are
    // filled in below.
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.ip_address = ip;
    p.name = name;
    p.region = kRegion;
    p.subnet_name = "subnet-1";
    p.project_id = project;
    p.host_project_id = host_project;
    return std::make_shared<CreateStaticInternalIpOp>(std::move(p));
  }
  std::shared_ptr<GcpConnectorBaseOp> DeleteIp(MutationRig::Run& run, const std::string& name) {
    DeleteStaticInternalIpOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.name = name;
    p.region = kRegion;
    return std::make_shared<DeleteStaticInternalIpOp>(std::move(p));
  }
  std::shared_ptr<GcpConnectorBaseOp> DeleteObject(MutationRig::Run& run,
                                                   const std::string& object) {
    DeleteObjectOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.bucket_name = "bkt";
    p.object_name = object;
    return std::make_shared<DeleteObjectOp>(std::move(p));
  }

  MutationRig rig_;
};

// What counts as done, what is resent and what fails at once, across the
// creation and the deletions.
TEST_F(StaticIpAndObjectTest, SuccessResendAndFailureRules) {
  enum Kind { kCreate, kDeleteIp, kDeleteObject };
  struct Case {
    const char* name;
    Kind kind;
    // An address "taken" with this IP exists before the run ("": none);
    // for the object cases, whether the object exists.
    std::string existing;
    std::optional<GcpStandIn::Fault> fault;
    ErrorProto::Type type;
    int requests;  // of the operation's method
    // The waits between requests, so one fewer than the requests: two requests give one pause of
    // 5000.
    std::vector<int> pauses;
    std::string detail;
  };
  const std::string kIp = "10.0.0.7";
  const std::vector<int> eight_pauses = testing::SevenResendPauses();
  // In "create 503 then 409 same ip" the first POST gets the fault, the op pauses 5000 and posts
  // again, and the second POST meets the address already there with 10.0.0.7. That makes two
  // requests and no error. The two 403 rows differ only in the reason: "forbidden" fails at once,
  // "rateLimitExceeded" is resent.
  const Case cases[] = {
      {"create new", kCreate, "", std::nullopt, ErrorProto::kNoError, 1, {}, ""},
      {"create 409 same ip", kCreate, kIp, std::nullopt, ErrorProto::kNoError, 1, {}, ""},
      {"create 409 other ip", kCreate, "10.0.0.99", std::nullopt, ErrorProto::kAlreadyExists, 1,
       {}, "already holds 10.0.0.99"},
      {"create 503 then 409 same ip", kCreate, kIp, MutationRig::Fault("POST", 503, 1),
       ErrorProto::kNoError, 2, {5000}, ""},
      {"create 503 x8", kCreate, "", MutationRig::Fault("POST", 503, -1), ErrorProto::kRetry, 8,
       eight_pauses, "Creating static internal ip 10.0.0.7 failed with error kRetry"},
      {"create 403", kCreate, "", MutationRig::Fault("POST", 403, 1, "forbidden"),
       ErrorProto::kPermissionDenied, 1, {}, "failed with error kPermissionDenied"},
      {"create 403 usage limit", kCreate, "", MutationRig::Fault("POST", 403, 1, "rateLimitExceeded"),
       ErrorProto::kNoError, 2, {5000}, ""},
      {"create 404", kCreate, "", MutationRig::Fault("POST", 404, 1), ErrorProto::kNonExistent, 1,
       {}, "failed with error kNonExistent"},
      {"delete ip present", kDeleteIp, kIp, std::nullopt, ErrorProto::kNoError, 1, {}, ""},
      {"delete ip absent", kDeleteIp, "", std::nullopt, ErrorProto::kNoError, 1, {}, ""},
      {"delete ip 502 then ok", kDeleteIp, kIp, MutationRig::Fault("DELETE", 502, 1),
       ErrorProto::kNoError, 2, {5000}, ""},
      {"delete ip 500 x8", kDeleteIp, kIp, MutationRig::Fault("DELETE", 500, -1),
       ErrorProto::kRetry, 8, eight_pauses, "Deleting static internal ip taken failed with error kRetry"},
      {"delete ip 409", kDeleteIp, kIp, MutationRig::Fault("DELETE", 409, 1),
       ErrorProto::kAlreadyExists, 1, {}, "failed with error kAlreadyExists"},
      {"delete object present", kDeleteObject, "yes", std::nullopt, ErrorProto::kNoError, 1, {}, ""},
      {"delete object absent", kDeleteObject, "", std::nullopt, ErrorProto::kNoError, 1, {}, ""},
      {"delete object 503 then ok", kDeleteObject, "yes", MutationRig::Fault("DELETE", 503, 1),
       ErrorProto::kNoError, 2, {5000}, ""},
      {"delete object 403", kDeleteObject, "yes", MutationRig::Fault("DELETE", 403, 1, "forbidden"),
       ErrorProto::kPermissionDenied, 1, {}, "Deleting object img/a.raw failed with error kPermissionDenied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = rig_.stand_in();
    // Faults and log outlive a case, so a leftover fault would hit the next op and old requests
    // would be counted again.
    s.ClearFaults();
    s.ClearLog();
    // A bystander address, checked after the run to show that the op changed only its own target.
    s.mutate().SetAddress(GcpTestEnv::kProject, kRegion, "other", {"10.0.0.1", "INTERNAL", "x"});
    if (c.kind == kDeleteObject) {
      if (!c.existing.empty()) s.mutate().PutObject("bkt", "img/a.raw", "data");
    } else if (!c.existing.empty()) {
      s.mutate().SetAddress(GcpTestEnv::kProject, kRegion, "taken", {c.existing, "INTERNAL", "x"});
    }
    if (c.fault) s.AddFault(*c.fault);
    auto run = rig_.NewRun();
    std::shared_ptr<GcpConnectorBaseOp> op;
    // The method and prefix select the requests to count. The GET that follows a 409 on creation
    // is not a POST, so "create 409 same ip" still expects 1.
    const char* method = "DELETE";
    std::string prefix = kAddresses;
    if (c.kind == kCreate) {
      op = Create(run, kIp, "taken");
      method = "POST";
    } else if (c.kind == kDeleteIp) {
      op = DeleteIp(run, "taken");
    } else {
      op = DeleteObject(run, "img/a.raw");
      // Object requests go to the bucket's path, not to the Compute addresses path.
      prefix = "/bkt/";
    }
    const auto out = rig_.Drive(run, op);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_EQ(rig_.Count(method, prefix), c.requests);
    EXPECT_EQ(out.pauses, c.pauses);
    // An empty expected detail is found in any string, so the next line checks separately that
    // success leaves no detail.
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
    if (c.type == ErrorProto::kNoError) EXPECT_EQ(out.detail, "");
    // Nothing else was touched.
    EXPECT_TRUE(s.mutate().GetAddress(GcpTestEnv::kProject, kRegion, "other"));
    // Holds for the absent case too: deleting what is not there counts as done.
    if (c.kind == kDeleteIp && c.type == ErrorProto::kNoError) {
      EXPECT_FALSE(s.mutate().GetAddress(GcpTestEnv::kProject, kRegion, "taken"));
    }
    if (c.kind == kDeleteObject && c.type == ErrorProto::kNoError) {
      EXPECT_FALSE(s.mutate().GetObject("bkt", "img/a.raw"));
    }
    // Also covers the 409 rows that succeed, where the address must still hold kIp after the op
    // accepted it.
    if (c.kind == kCreate && c.type == ErrorProto::kNoError) {
      auto a = s.mutate().GetAddress(GcpTestEnv::kProject, kRegion, "taken");
      ASSERT_TRUE(a);
      EXPECT_EQ(a->address, kIp);
    }
    // Frees the name for the next case, since rows with an empty `existing` expect no address
    // under "taken". Objects get no such cleanup: "delete object absent" relies on the row before
    // it having deleted the object.
    s.mutate().EraseAddress(GcpTestEnv::kProject, kRegion, "taken");
  }
}

// Checks which project goes into the request path and which into the subnetwork, for each way of
// leaving the two ids empty.
TEST_F(StaticIpAndObjectTest, BodyAndUrlsOfTheCreation) {
  struct Case {
    std::string project, host_project, url_project, subnet_project;
  };
  const Case cases[] = {
      // The subnetwork follows the credentials' project, not `project_id`.
      {"", "", "standin-project", "standin-project"},
      {"svc-project", "", "svc-project", "standin-project"},
      {"svc-project", "host-project", "svc-project", "host-project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project + "/" + c.host_project);
    // A name left from an earlier case would bring a 409 and a second request, which breaks the
    // single-request check below.
    rig_.stand_in().mutate().EraseAddress(c.url_project, kRegion, "vm-1-ip");
    rig_.stand_in().ClearLog();
    auto run = rig_.NewRun();
    const auto out = rig_.Drive(run, Create(run, "10.1.2.3", "vm-1-ip", c.project, c.host_project));
    EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    const auto log = rig_.ApiLog();
    // Fatal, because log[0] is read next.
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].target, "/compute/v1/projects/" + c.url_project + "/regions/us-east1/addresses");
    Json::Value body;
    ASSERT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(log[0].body, &body));
    // With the four fields checked below, this proves that the body holds nothing else.
    EXPECT_EQ(body.size(), 4U);
    EXPECT_EQ(body["name"].asString(), "vm-1-ip");
    EXPECT_EQ(body["address"].asString(), "10.1.2.3");
    EXPECT_EQ(body["addressType"].asString(), "INTERNAL");
    // The subnetwork is a full URL with scheme and host, while the logged target is only the path.
    EXPECT_EQ(body["subnetwork"].asString(),
              "https://compute.googleapis.com/compute/v1/projects/" + c.subnet_project +
                  "/regions/us-east1/subnetworks/subnet-1");
  }
}

// The names hold characters that would end or split a URL path if sent raw: "/" in the address
// name, and "?", "#", a space and "%" in both.
TEST_F(StaticIpAndObjectTest, NamesReachOneSegment) {
  const std::string odd = "a/b?c#d e%f";
  rig_.stand_in().mutate().SetAddress(GcpTestEnv::kProject, kRegion, odd, {"10.0.0.5", "INTERNAL", "x"});
  rig_.stand_in().mutate().PutObject("bkt", "dir/sub file?#%.img", "x");
  rig_.stand_in().ClearLog();
  auto run = rig_.NewRun();
  EXPECT_EQ(rig_.Drive(run, DeleteIp(run, odd)).type, ErrorProto::kNoError);
  auto run2 = rig_.NewRun();
  EXPECT_EQ(rig_.Drive(run2, DeleteObject(run2, "dir/sub file?#%.img")).type,
            ErrorProto::kNoError);
  // The ops were driven one after the other, so entry 0 is the address deletion and entry 1 the
  // object deletion.
  const auto log = rig_.ApiLog();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].target, std::string(kAddresses) + "/a%2Fb%3Fc%23d%20e%25f");
  // The object's "/" stay path separators, the rest is escaped.
  EXPECT_EQ(log[1].target, "/bkt/dir/sub%20file%3F%23%25.img");
  EXPECT_FALSE(rig_.stand_in().mutate().GetAddress(GcpTestEnv::kProject, kRegion, odd));
  EXPECT_FALSE(rig_.stand_in().mutate().GetObject("bkt", "dir/sub file?#%.img"));
}

TEST_F(StaticIpAndObjectTest, EmptyNamesAreRefusedWithoutARequest) {
  auto run = rig_.NewRun();
  EXPECT_EQ(rig_.Drive(run, DeleteIp(run, "")).type, ErrorProto::kInvalidRequest);
  auto run2 = rig_.NewRun();
  EXPECT_EQ(rig_.Drive(run2, DeleteObject(run2, "")).type, ErrorProto::kInvalidRequest);
  auto run3 = rig_.NewRun();
  // The name, region and subnet are set here, so the empty address alone causes the refusal.
  EXPECT_EQ(rig_.Drive(run3, Create(run3, "", "n")).type, ErrorProto::kInvalidRequest);
  EXPECT_TRUE(rig_.ApiLog().empty());
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
