#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Leaf;
using testing::Read;

TEST(RemoteVault, JobStatusChecks) {
  struct Case {
    const char* model;
    const char* json;
    const char* path;  // nullptr: passes
    int levels;
  };
  Case cases[] = {
      {"RemoteVaultSearchJobInformation", R"({"searchJobStatus":"kJobCanceled"})", nullptr, 0},
      {"RemoteVaultSearchJobInformation", R"({"searchJobStatus":"kJobCancelled"})", "searchJobStatus", 1},
      {"RemoteVaultSearchJobResults", R"({"searchJobStatus":""})", nullptr, 0},
      {"RemoteVaultRestoreTaskStatus", R"({"currentSnapshotStatus":{"snapshotTaskStatus":"kDone"}})",
       "currentSnapshotStatus.snapshotTaskStatus", 2},
      {"RemoteVaultRestoreTaskStatusCurrentIndexingStatus", R"({"indexingTaskStatus":"kDone"})",
       "currentIndexingStatus.indexingTaskStatus", 1},
      // Valid, unset, invalid, and an invalid one after it never looked at.
      {"RemoteVaultSearchJobResults",
       R"({"protectionJobs":[{"environment":"kView"},null,{"environment":"kOne"},{"environment":"kTwo"}]})", "environment", 2},
  };
  for (const auto& c : cases) {
    auto err = Read(c.model, c.json).Validate();
    ASSERT_EQ(err.has_value(), c.path != nullptr) << c.json;
    if (!err) continue;
    EXPECT_EQ(Leaf(*err), std::make_pair(std::string(c.path), c.levels)) << c.json;
  }
  auto err = Read("RemoteVaultSearchJobInformation", R"({"searchJobStatus":"kJobCancelled"})").Validate();
  EXPECT_EQ(err->errors.at(0).message,
            "searchJobStatus in body should be one of [kJobRunning kJobFinished kJobFailed kJobCanceled kJobPaused]");
  auto two = Read("RemoteVaultSearchJobResults",
                  R"({"searchJobStatus":"x","protectionJobs":[{"environment":"kOne"}]})").Validate();
  ASSERT_EQ(two->errors.size(), 2u);
  EXPECT_EQ(two->errors[0].code, kCompositeCode);  // protectionJobs first, in table order
  EXPECT_EQ(two->errors[1].name, "searchJobStatus");
}

TEST(RemoteVault, BothStepsFailingGiveTwoComposites) {
  auto err = Read("RemoteVaultRestoreTaskStatus",
                  R"({"currentSnapshotStatus":{"snapshotTaskStatus":"a"},"currentIndexingStatus":{"indexingTaskStatus":"b"}})")
                 .Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 2u);
  EXPECT_EQ(Leaf(err->errors[0]).first, "currentIndexingStatus.indexingTaskStatus");
  EXPECT_EQ(Leaf(err->errors[1]).first, "currentSnapshotStatus.snapshotTaskStatus");
}

TEST(RemoteVault, ZeroIdentifiersAreStillWritten) {
  Record r = Read("RemoteVaultRestoreTaskStatus", R"({"parentJobUid":{"clusterId":0,"clusterIncarnationId":0,"id":0}})");
  EXPECT_EQ(r.ToJson().value(), R"({"parentJobUid":{}})");
  EXPECT_FALSE(r.Validate());
}

}  // namespace
}  // namespace velantra::qa::swagger::models
