/*
 * Checks validation and JSON output of the file restore task request. The first test feeds single
 * values and compares the paths of the reported errors. The second sends a full request through
 * reading, writing, validation and rendering, and looks at how the password is treated.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ErrorPaths;
using testing::Read;

TEST(RestoreFilesTaskRequest, Checks) {
  struct Case { const char* json; std::vector<std::string> paths; };
  // Two wrong values give two paths, so validation does not stop at the first. The paths are
  // compared in order, with the nested one first.
  Case cases[] = {
      {R"({"targetHostType":"kWindows"})", {}},
      {R"({"targetHostType":"kwindows"})", {"targetHostType"}},
      {R"({"targetHostType":""})", {}},
      {"{}", {}},
      {R"({"sourceObjectInfo":{"archivalTarget":{"vaultType":"kNas"}}})", {"sourceObjectInfo.archivalTarget.vaultType"}},
      {R"({"targetHostType":"kMac","sourceObjectInfo":{"archivalTarget":{"vaultType":"kNas"}}})",
       {"sourceObjectInfo.archivalTarget.vaultType", "targetHostType"}},
  };
  // The input is printed on failure because the cases share this one assertion.
  for (const auto& c : cases) EXPECT_EQ(ErrorPaths(Read("RestoreFilesTaskRequest", c.json).Validate()), c.paths) << c.json;
}

TEST(RestoreFilesTaskRequest, FixtureAndSecret) {
  const char* json =
      R"({"continueOnError":true,"filenames":["/etc/hosts","/var/log"],"name":"files-1","newBaseDirectory":"/restore",)"
      R"("overwrite":false,"password":"pw-9","preserveAttributes":true,"sourceObjectInfo":{"archivalTarget":)"
      R"({"vaultId":5,"vaultName":"tape-a","vaultType":"kTape"},"jobId":12,"jobRunId":34,"jobUid":{"clusterId":1,)"
      R"("clusterIncarnationId":2,"id":3},"protectionSourceId":56,"startedTimeUsecs":1700000000000000},)"
      R"("targetHostType":"kLinux","targetParentSourceId":7,"targetSourceId":8,"username":"root"})";
  // The fixture is already in output form, with sorted keys and no spaces, so it can be compared
  // as text.
  Record r = Read("RestoreFilesTaskRequest", json);
  // A failed conversion yields "?", which shows up as a plain mismatch.
  EXPECT_EQ(r.ToJson().value_or("?"), json);
  EXPECT_FALSE(r.Validate());
  EXPECT_EQ(r.Render().find("pw-9"), std::string::npos);
  EXPECT_EQ(Read("RestoreFilesTaskRequest", R"({"password":"","overwrite":false})").ToJson().value(), R"({"overwrite":false})");
}

}  // namespace
}  // namespace velantra::qa::swagger::models
