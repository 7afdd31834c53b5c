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

TEST(SnapshotInfo, ChecksAndForms) {
  const FormCase cases[] = {
      {"SnapshotInfo", R"({"environment":"kTavrin"})", R"({"environment":"kTavrin"})"},
      {"SnapshotInfo", R"({"environment":"kvmware"})", R"({"environment":"kvmware"})", {"environment"}},
      {"SnapshotInfo", R"({"environment":""})", "{}"},
      {"SnapshotVersion", R"({"isFullBackup":false,"deltaSizeBytes":0})", R"({"isFullBackup":false})"},
      {"SnapshotReplicasReplica", R"({"expiryTimeUsecs":5})", R"({"expiryTimeUsecs":5})"},
      {"SnapshotInfoProto", R"({"slaveTaskStartTimeUsecs":3,"vendrelTableRow":"r","vendrelTableColumn":"c","type":-1})",
       R"({"vendrelTableColumn":"c","vendrelTableRow":"r","slaveTaskStartTimeUsecs":3,"type":-1})"},
  };
  ExpectForms(cases);
  auto env = Read("SnapshotInfo", R"({"environment":"kvmware"})").Validate();
  EXPECT_EQ(env->errors.at(0).values.size(), 10u);
  // The null skipped, the second replica's target failing, the third unseen.
  auto err = Read("SnapshotReplicas",
                  R"({"replicaVec":[null,{"target":{"archivalTarget":{"vaultType":"a"}}},{"target":{"archivalTarget":{"vaultType":"b"}}}]})")
                 .Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 1u);
  EXPECT_EQ(Leaf(*err), std::make_pair(std::string("vaultType"), 4));
  const ValidationError* e = &*err;
  while (e->code == kCompositeCode) e = &e->errors.at(0);
  EXPECT_EQ(e->value, "a");
}

}  // namespace
}  // namespace velantra::qa::swagger::models
