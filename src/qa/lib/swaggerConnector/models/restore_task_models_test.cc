#include <gtest/gtest.h>

#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ErrorPaths;
using testing::Read;

TEST(RestoreTask, Checks) {
  struct Case { const char* json; std::vector<std::string> paths; };
  Case cases[] = {
      {R"({"name":null})", {"name"}},
      {R"({"name":"","status":"kFinished","type":"kCloneView"})", {}},
      {R"({"name":"","status":"kfinished"})", {"status"}},
      {R"({"name":"","status":"","type":""})", {}},
      {R"({"status":"kDone","type":"kRecover"})", {"name", "status", "type"}},
      {R"({"name":"","cloneViewParameters":{"protocolAccess":"kFTPOnly"}})", {"cloneViewParameters.protocolAccess"}},
      {R"({"name":"","cloneViewParameters":{"protocolAccess":"kS3Only"}})", {}},
      // The null skipped, the second element's failure reported, the third
      // never looked at.
      {R"({"name":"","objects":[null,{"archivalTarget":{"vaultType":"kDisk"}},{"archivalTarget":{"vaultType":"kNas"}}]})",
       {"archivalTarget.vaultType"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorPaths(Read("RestoreTask", c.json).Validate()), c.paths) << c.json;
  auto err = Read("RestoreTask", R"({"name":"","objects":[{"archivalTarget":{"vaultType":"kDisk"}},{"archivalTarget":{"vaultType":"kNas"}}]})")
                 .Validate();
  ASSERT_TRUE(err);
  const ValidationError* leaf = &err->errors.at(0);
  while (leaf->code == kCompositeCode) leaf = &leaf->errors.at(0);
  EXPECT_EQ(leaf->value, "kDisk");
}

TEST(RestoreTask, CloneViewFixtureAndForms) {
  const char* json =
      R"({"archiveTaskUid":{"clusterId":1,"clusterIncarnationId":2,"id":3},"cloneViewParameters":{"accessSids":["S-1-5-32"],)"
      R"("allowMountOnWindows":false,"description":"clone of v1","enableSmbViewDiscovery":true,)"
      R"("logicalQuota":{"alertLimitBytes":1073741824,"hardLimitBytes":2147483648},"protocolAccess":"kNFSOnly",)"
      R"("qos":{"principalName":"TestAndDev High"},"smbPermissionsInfo":{},"subnetWhitelist":[{}]},)"
      R"("endTimeUsecs":1700000000000001,"error":{"errorCode":5,"message":"partial"},"fullViewName":"v1-clone","id":42,)"
      R"("name":"clone-v1","objects":[{"jobId":7,"jobRunId":8}],"restoreObjectState":[{"objectStatus":"kFinished"}],)"
      R"("startTimeUsecs":1700000000000000,"status":"kFinished","targetViewCreated":true,"type":"kCloneView","username":"admin"})";
  Record r = Read("RestoreTask", json);
  EXPECT_EQ(r.ToJson().value_or("?"), json);
  EXPECT_FALSE(r.Validate());
  EXPECT_EQ(Read("RestoreTask", R"({"poweredOn":false,"datastoreId":0})").ToJson().value(), R"({"name":null,"poweredOn":false})");
  EXPECT_FALSE(Read("RestoreTaskStateBaseProto", R"({"status":-4,"publicStatus":99,"type":2147483647})").Validate());
}

}  // namespace
}  // namespace velantra::qa::swagger::models
