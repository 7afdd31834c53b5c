#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;

// Two encodings stack up: the "." in "c.1-vm-" first gains a backslash, which then becomes %5C,
// while the dot itself stays. The closing ".*" is the pattern's own and gets no backslash, only
// %2A for the star.
TEST(ListVirtualMachinesQueryTest, FilterQuery) {
  const struct {
    std::string prefix;
    std::string query;
  } cases[] = {
      {"c1-vm-", "?filter=name%20eq%20c1-vm-.%2A"},
      {"", ""},
      {"a b", "?filter=name%20eq%20a%20b.%2A"},
      // A "." of the name is a literal dot, not any character.
      {"c.1-vm-", "?filter=name%20eq%20c%5C.1-vm-.%2A"},
      {"x+(y)", "?filter=name%20eq%20x%5C%2B%5C%28y%5C%29.%2A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListVirtualMachinesOp::FilterQuery(c.prefix), c.query) << c.prefix;
  }
}

TEST(ListVirtualMachinesQueryTest, ClusterNodeNames) {
  const struct {
    std::string name;
    bool node;
  } cases[] = {
      {"c1-vm-0", true},      {"c1-vm-10", true},     {"c1-vm-", false},
      {"c1-vm-x", false},     {"c1-vm-x-vm-0", false}, {"c1-vm-1a", false},
      {"c10-vm-1", false},    {"xc1-vm-1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListVirtualMachinesOp::IsClusterNodeName("c1-vm-", c.name), c.node) << c.name;
  }
  // An empty prefix is refused even though "1" consists of digits only.
  EXPECT_FALSE(ListVirtualMachinesOp::IsClusterNodeName("", "1"));

  // The metadata, when there, must name the cluster.
  VMInfo vm;
  vm.set_name("c1-vm-3");
  // No metadata has been added yet, so this passes on the name alone.
  EXPECT_TRUE(ListVirtualMachinesOp::IsClusterVm("c1-vm-", vm));
  auto* item = vm.mutable_metadata()->add_items();
  item->set_key("velantra-cluster-name");
  item->set_value("c1");
  EXPECT_TRUE(ListVirtualMachinesOp::IsClusterVm("c1-vm-", vm));
  // item points into vm, so this changes the instance that is checked next.
  item->set_value("c2");
  EXPECT_FALSE(ListVirtualMachinesOp::IsClusterVm("c1-vm-", vm));
}

class ListVirtualMachinesOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test uses a rig that failed
    // to set up.
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  testing::RunOutcome<ListVirtualMachinesOp> List(const std::string& prefix, bool nodes_only,
                                                   const std::string& project = "") {
    ListVirtualMachinesOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.instance_name_prefix = prefix;
    p.project_id = project;
    p.cluster_nodes_only = nodes_only;
    return rig_.Run<ListVirtualMachinesOp>(std::move(p));
  }

  // A null list and an empty one both give no names; a test that must tell them apart looks at
  // vm_info_vec() itself.
  static std::vector<std::string> Names(const ListVirtualMachinesOp& op) {
    std::vector<std::string> out;
    if (!op.vm_info_vec()) return out;
    for (const auto& vm : *op.vm_info_vec()) out.push_back(vm->name());
    return out;
  }

  DiskOpsRig rig_;
};

TEST_F(ListVirtualMachinesOpTest, EveryPageAndOnlyTheClustersNodes) {
  for (const char* n : {"c1-vm-0", "c1-vm-1", "c1-vm-10", "c1-vm-x-vm-0", "c1-vmx", "other"}) {
    testing::SeedVm(&rig_, n);
  }
  // The name fits the node pattern, so only the metadata naming "c2" can exclude this one.
  testing::SeedVm(&rig_, "c1-vm-7", "RUNNING", "c2");
  rig_.family().set_instance_page_size(2);
  rig_.stand_in().ClearLog();

  auto all = List("c1-vm-", false);
  ASSERT_EQ(all.type, ErrorProto::kNoError) << all.detail;
  EXPECT_EQ(Names(*all.op), (std::vector<std::string>{"c1-vm-0", "c1-vm-1", "c1-vm-10",
                                                      "c1-vm-7", "c1-vm-x-vm-0"}));
  // Five of the seven instances match the prefix, and at two per page that takes three requests.
  EXPECT_EQ(rig_.Requests("GET", "/instances").size(), 3U);

  auto nodes = List("c1-vm-", true);
  ASSERT_EQ(nodes.type, ErrorProto::kNoError) << nodes.detail;
  EXPECT_EQ(Names(*nodes.op), (std::vector<std::string>{"c1-vm-0", "c1-vm-1", "c1-vm-10"}));

  // No prefix: no query, every instance of the zone.
  rig_.stand_in().ClearLog();
  auto every = List("", false);
  EXPECT_EQ(Names(*every.op).size(), 7U);
  const auto gets = rig_.Requests("GET", "/instances");
  ASSERT_FALSE(gets.empty());
  // The whole target is compared, which also proves that no "?filter=" was appended.
  EXPECT_EQ(gets[0].target,
            std::string("/compute/v1/projects/") + testing::GcpTestEnv::kProject +
                "/zones/us-east1-b/instances");
}

TEST_F(ListVirtualMachinesOpTest, EmptyAndFailedListings) {
  auto none = List("c9-vm-", true);
  EXPECT_EQ(none.type, ErrorProto::kNoError);
  // A successful listing without matches has a list, while the refused one below has none because
  // no page was read.
  ASSERT_TRUE(none.op->vm_info_vec());
  EXPECT_TRUE(none.op->vm_info_vec()->empty());

  rig_.stand_in().AddFault(testing::Fault("GET", 403, 1, "/compute/v1/projects/", "forbidden"));
  auto denied = List("c1-vm-", true);
  EXPECT_EQ(denied.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(denied.detail, "Listing VM instances failed with error kPermissionDenied");
  EXPECT_FALSE(denied.op->vm_info_vec());

  // Another project is listed under its own path.
  rig_.stand_in().ClearLog();
  List("c1-vm-", true, "p2");
  EXPECT_EQ(rig_.Requests("GET", "/projects/p2/zones/us-east1-b/instances").size(), 1U);
}

TEST_F(ListVirtualMachinesOpTest, ExpiredTokenLogsInOnceAndResends) {
  testing::SeedVm(&rig_, "c1-vm-0");
  rig_.Context();
  // Taken as a baseline, so that only logins caused by the listing are counted.
  const int logins = rig_.stand_in().token_requests();
  rig_.stand_in().ExpireTokens();
  rig_.stand_in().ClearLog();
  auto out = List("c1-vm-", true);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.stand_in().token_requests(), logins + 1);
  // The first request is refused for its expired token, and the second is the resend.
  EXPECT_EQ(rig_.Requests("GET", "/instances").size(), 2U);
  EXPECT_EQ(out.op->vm_info_vec()->size(), 1U);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
