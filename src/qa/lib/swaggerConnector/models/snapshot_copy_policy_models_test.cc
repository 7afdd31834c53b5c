#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;
using testing::Leaf;
using testing::Read;

TEST(SnapshotCopyPolicies, ChecksAndForms) {
  const FormCase cases[] = {
      {"SnapshotArchivalCopyPolicy", R"({"periodicity":"kday"})", R"({"periodicity":"kday"})", {"periodicity"}},
      {"SnapshotArchivalCopyPolicy", R"({"periodicity":"","copyPartial":false,"daysToKeep":0,"multiplier":0})",
       R"({"copyPartial":false})"},
      {"SnapshotArchivalCopyPolicy", R"({"periodicity":"kWeek","target":{"vaultType":"kNas"}})",
       R"({"periodicity":"kWeek","target":{"vaultType":"kNas"}})", {"target.vaultType"}},
      {"SnapshotArchivalCopyPolicy", R"({"periodicity":"kFortnight","target":{"vaultType":"kNas"}})",
       R"({"periodicity":"kFortnight","target":{"vaultType":"kNas"}})", {"periodicity", "target.vaultType"}},
      {"SnapshotArchivalCopyPolicyTarget", R"({"vaultType":"kDisk"})", R"({"vaultType":"kDisk"})", {"target.vaultType"}},
      {"SnapshotReplicationCopyPolicy", R"({"periodicity":"","target":{"clusterId":-1,"clusterName":""}})",
       R"({"target":{"clusterId":-1}})"},
      {"SnapshotTarget", R"({"type":0})", "{}"},
      {"SnapshotTarget", R"({"type":-2})", R"({"type":-2})"},
      {"SnapshotTargetPolicyProto", R"({"numDaysToKeep":30})", R"({"numDaysToKeep":30})"},
      {"SnapshotCopyTask", R"({"snapshotTarget":{"archivalTarget":{"vaultType":"kDisk"}}})",
       R"({"snapshotTarget":{"archivalTarget":{"vaultType":"kDisk"}}})", {"vaultType"}},
  };
  ExpectForms(cases);
  auto err = Read("SnapshotArchivalCopyPolicy", R"({"periodicity":"kday"})").Validate();
  EXPECT_EQ(err->errors.at(0).message, "periodicity in body should be one of [kEvery kHour kDay kWeek kMonth kYear]");
  auto target = Read("SnapshotArchivalCopyPolicy", R"({"target":{"vaultType":"kNas"}})").Validate();
  ASSERT_EQ(target->errors.size(), 1u);
  EXPECT_EQ(Leaf(*target), std::make_pair(std::string("target.vaultType"), 2));
  auto held = Read("SnapshotTargetPolicyProto", R"({"snapshotTarget":{"archivalTarget":{"vaultType":"kDisk"}}})").Validate();
  EXPECT_EQ(Leaf(*held), std::make_pair(std::string("vaultType"), 3));
}

}  // namespace
}  // namespace velantra::qa::swagger::models
