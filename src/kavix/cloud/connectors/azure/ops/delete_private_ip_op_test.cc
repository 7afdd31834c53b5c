// Private IP release (NIC deletion on the delete_vms road) against the
// stand-in.

#include "kavix/cloud/connectors/azure/ops/delete_private_ip_op.h"

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;

class DeletePrivateIPTest : public NetworkOpTest {
 protected:
  std::shared_ptr<DeletePrivateIPOp> NewOp(const std::string& nic) {
    DeletePrivateIPOp::Params p;
    p.context = env_->NewOpContext(runner_);
    p.connector_context = context_;
    p.progress_reporter = [](std::string) {};
    p.resource_group_name = "rg";
    p.network_interface_name = nic;
    return std::make_shared<DeletePrivateIPOp>(std::move(p));
  }
  std::string NicPath(const std::string& nic) {
    return "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/" + nic;
  }
};

TEST_F(DeletePrivateIPTest, Outcomes) {
  stand_in().PutNetworkResource(NicPath("nic202"), "{\"name\":\"nic202\"}");
  stand_in().ScriptNetworkReply("DELETE", NicPath("nic200"), 200, "{}");
  stand_in().ScriptNetworkReply("DELETE", NicPath("nic204"), 204, "");
  stand_in().ScriptNetworkReply("DELETE", NicPath("nolocation"), 202, "");
  stand_in().ScriptNetworkReply("DELETE", NicPath("lower"), 202, "", true);
  struct Case {
    std::string nic;
    ErrorProto::Type type;
    std::string detail;
    int deletes;
  } cases[] = {
      {"nic200", ErrorProto::kNoError, "", 1},
      {"nic204", ErrorProto::kNoError, "", 1},
      // 202 and its Location, polled until 204.
      {"nic202", ErrorProto::kNoError, "", 1},
      {"lower", ErrorProto::kNoError, "", 1},
      {"nolocation", ErrorProto::kCloudInternalError,
       "Unable to find location header in the response.", 1},
      // Gone already: its address is free; no five tries.
      {"gone", ErrorProto::kNoError, "", 1},
      {"", ErrorProto::kInvalidRequest,
       "Sanity check failed at line: !network_interface_name.empty()", 0},
  };
  for (const auto& c : cases) {
    const size_t before = Calls("DELETE").size();
    const auto e = Run(NewOp(c.nic));
    EXPECT_EQ(e.type(), c.type) << c.nic << " " << e;
    EXPECT_EQ(e.error_detail(), c.detail) << c.nic;
    EXPECT_EQ(Calls("DELETE").size() - before, c.deletes) << c.nic;
  }
  EXPECT_EQ(stand_in().NetworkResource(NicPath("nic202")), "");
  const auto deletes = Calls("DELETE");
  EXPECT_EQ(deletes[0].target, "/subscriptions/" + Sub() +
                                   "/resourcegroups/rg/providers/Microsoft.Network/"
                                   "networkInterfaces/nic200?api-version=2016-03-30");
}

TEST_F(DeletePrivateIPTest, NotFoundFiveTimesIsOneRelease) {
  const std::string prefix = "/subscriptions/" + Sub() +
                             "/resourcegroups/rg/providers/microsoft.network/networkinterfaces/n";
  stand_in().AddFault({"DELETE", prefix, "", 404, 5});
  auto op = NewOp("n");
  EXPECT_EQ(Run(op).type(), ErrorProto::kNoError);
  EXPECT_EQ(op->attempts(), 1);
}

TEST_F(DeletePrivateIPTest, OtherFailuresTryFiveTimes) {
  const std::string prefix = "/subscriptions/" + Sub() +
                             "/resourcegroups/rg/providers/microsoft.network/networkinterfaces/n";
  stand_in().AddFault({"DELETE", prefix, "", 409, -1});
  auto op = NewOp("n");
  const auto e = Run(op);
  EXPECT_EQ(e.type(), ErrorProto::kAlreadyExists);
  EXPECT_EQ(e.error_detail(), "Failed to delete private ip after multiple tries");
  EXPECT_EQ(op->attempts(), 5);
  int deletes = 0;
  for (const auto& entry : stand_in().Log()) deletes += entry.method == "DELETE";
  EXPECT_EQ(deletes, 5);
  // A failure that clears before the last attempt ends well.
  stand_in().ClearFaults();
  stand_in().AddFault({"DELETE", prefix, "", 409, 3});
  stand_in().ScriptNetworkReply("DELETE", "/resourcegroups/rg/providers/microsoft.network/networkinterfaces/n", 204, "");
  auto second = NewOp("n");
  EXPECT_EQ(Run(second).type(), ErrorProto::kNoError);
  EXPECT_EQ(second->attempts(), 4);
}

TEST_F(DeletePrivateIPTest, SixtyReleasesStayUnderTheRequestLimit) {
  constexpr int kCount = 60;
  const std::string prefix =
      "/subscriptions/" + Sub() + "/resourcegroups/rg/providers/microsoft.network/networkinterfaces/";
  for (int i = 0; i < kCount; ++i) {
    stand_in().PutNetworkResource(NicPath("nic" + std::to_string(i)), "{}");
  }
  // Slow answers, so that the requests pile up.
  stand_in().AddFault({"DELETE", prefix, "", 0, -1, -1, 300});
  stand_in().ResetPeak();
  std::vector<std::shared_ptr<DeletePrivateIPOp>> ops;
  std::vector<std::unique_ptr<testing::Waiter<bool>>> waiters;
  for (int i = 0; i < kCount; ++i) {
    // Each on its own runner, as the cluster operation starts them.
    DeletePrivateIPOp::Params p;
    p.context = env_->NewOpContext(env_->NewRunner());
    p.connector_context = context_;
    p.progress_reporter = [](std::string) {};
    p.resource_group_name = "rg";
    p.network_interface_name = "nic" + std::to_string(i);
    ops.push_back(std::make_shared<DeletePrivateIPOp>(std::move(p)));
    waiters.push_back(std::make_unique<testing::Waiter<bool>>());
    auto* w = waiters.back().get();
    ops.back()->Start([w] { w->Set(true); }, true, nullptr);
  }
  for (int i = 0; i < kCount; ++i) {
    bool done = false;
    ASSERT_TRUE(waiters[i]->Wait(&done, 60));
    EXPECT_EQ(ops[i]->error(), ErrorProto::kNoError) << i << " " << ops[i]->error_detail();
  }
  EXPECT_LE(stand_in().peak_in_flight(), FLAGS_kavix_azure_connector_max_azure_requests_limit);
  EXPECT_GE(stand_in().peak_in_flight(), 10);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(stand_in().NetworkResource(NicPath("nic" + std::to_string(i))), "");
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
