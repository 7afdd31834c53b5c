#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"

#include <gtest/gtest.h>

#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_ops_testing.h"
#include "open_util/thread/test_runner.h"

namespace velantra::kavix::cloud::gcp {
namespace {

TEST(FanOutTest, BoundedEveryItemOnceFirstErrorAfterAll) {
  auto runner = std::make_shared<thread::ManualRunner>();
  auto ctx = std::make_shared<misc::BaseOp::Context>();
  ctx->runner = runner;
  ctx->mem_tracer_component = "KavixCloudConnector";
  auto creds = std::make_shared<GcpCredentials>();
  auto connector =
      std::make_shared<GcpConnectorContext>("", -1, 0, runner, creds, "", -1, "", "");
  auto op = std::make_shared<testing::ProbeOp>(ctx, connector, [](std::string) {});

  std::vector<size_t> started;
  std::vector<std::function<void(int32_t, std::string)>> running;
  int peak = 0;
  int ends = 0;
  int32_t end_type = -1;
  std::string end_detail;
  FanOut(
      op.get(), 5, 3,
      [&](size_t i, std::function<void(int32_t, std::string)> done) {
        started.push_back(i);
        running.push_back(std::move(done));
        peak = std::max(peak, static_cast<int>(running.size()));
      },
      [&](int32_t type, std::string detail) {
        ++ends;
        end_type = type;
        end_detail = std::move(detail);
      });
  // All running items end before the queued ones get their turn: each
  // end frees one slot, and no more than the items left start.
  while (!running.empty() || runner->RunReady() > 0) {
    auto batch = std::move(running);
    running.clear();
    for (size_t k = 0; k < batch.size(); ++k) {
      batch[k](started.size() == 3 && k == 1 ? 7 : (k == 2 && started.size() == 5 ? 9 : 0),
               "item failed");
    }
    runner->RunReady();
  }
  EXPECT_EQ(started, (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(peak, 3);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(end_type, 7);
  EXPECT_EQ(end_detail, "item failed");
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
