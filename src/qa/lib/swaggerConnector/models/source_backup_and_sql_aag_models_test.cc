#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;
using testing::Read;

TEST(SourceBackupAndSqlAag, ChecksAndForms) {
  const FormCase cases[] = {
      {"SourceBackupStatus", R"({"status":"kCanceling"})", R"({"status":"kCanceling"})"},
      {"SourceBackupStatus", R"({"status":"kCanceled","warnings":["",""]})", R"({"status":"kCanceled","warnings":["",""]})"},
      {"SourceBackupStatus", R"({"status":"kCancelled"})", R"({"status":"kCancelled"})", {"status"}},
      {"SourceBackupStatus", R"({"status":""})", "{}"},
      {"SourceBackupStatus",
       R"({"currentSnapshotInfo":{"environment":"x"},"source":{"environment":"y"},"status":"z","stats":{}})",
       R"({"currentSnapshotInfo":{"environment":"x"},"source":{"environment":"y"},"stats":{},"status":"z"})",
       {"environment", "environment", "status"}},
      {"SourceSpecialParameter", R"({"skipIndexing":false,"vmCredentials":{"username":"","password":""}})",
       R"({"skipIndexing":false,"vmCredentials":{}})"},
      {"SourcesForSid", R"({"protectionSources":[{},{"environment":"a"},{"environment":"b"}]})",
       R"({"protectionSources":[{},{"environment":"a"},{"environment":"b"}]})", {"environment"}},
      {"SqlAagHostAndDatabases",
       R"({"applicationNode":{"protectionSource":{"environment":"a"}},"databases":[{},{"environment":"b"}]})",
       R"({"applicationNode":{"protectionSource":{"environment":"a"}},"databases":[{},{"environment":"b"}]})",
       {"protectionSource.environment", "environment"}},
  };
  ExpectForms(cases);
  auto err = Read("SourceBackupStatus", R"({"status":"kCancelled"})").Validate();
  EXPECT_EQ(err->errors.at(0).message,
            "status in body should be one of [kAccepted kRunning kCanceling kCanceled kSuccess kFailure]");
}

}  // namespace
}  // namespace velantra::qa::swagger::models
