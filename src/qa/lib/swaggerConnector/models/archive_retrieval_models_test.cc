/*
 * Reads archive retrieval models from JSON and checks which values Validate reports and which JSON
 * each input is expected to give back.
 */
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

TEST(ArchiveRetrieval, OnlyTheArchivalTargetFails) {
  // The negative id and status, the empty path and the null list element must add no errors of
  // their own, so the count stays at one.
  auto err = Read("RetrieveArchiveTaskStateProto",
                  R"({"archivalTarget":{"vaultType":"kDisk"},"archiveTaskUid":{"id":-1},)"
                  R"("downloadFilesInfo":{"filePath":"","brevastInstanceId":{},"objectId":{}},"entityVec":[null,{}],)"
                  R"("retrievalInfo":{"retrievedEntityVec":[{"status":-9}]},"taskUid":{}})")
                 .Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 1u);
  EXPECT_EQ(Leaf(*err), std::make_pair(std::string("vaultType"), 2));
  // The same key with kTape passes, so the error above comes from the value kDisk, not from
  // archivalTarget being present.
  EXPECT_FALSE(Read("RetrieveArchiveTaskStateProto", R"({"archivalTarget":{"vaultType":"kTape"}})").Validate());
}

TEST(ArchiveRetrieval, Forms) {
  // In the first case the zero numbers and the empty user drop out of the expected text, while
  // cancellationRequested stays although it is false.
  const FormCase cases[] = {
      {"RetrieveArchiveTaskStateProto", R"({"cancellationRequested":false,"status":0,"restoreTaskId":0,"user":""})",
       R"({"cancellationRequested":false})"},
      {"RetrieveArchiveTaskStateProto", R"({"fullViewName_DEPRECATED":"a","viewName_DEPRECATED":"b"})",
       R"({"fullViewName_DEPRECATED":"a","viewName_DEPRECATED":"b"})"},
      {"RetrieveArchiveInfo", R"({"retrievedEntityVec":[{"status":-3},null]})", R"({"retrievedEntityVec":[{"status":-3},null]})"},
      {"RetrieveArchiveInfoRetrievedEntity", R"({"startTimestampUsecs":1,"endTimestampUsecs":2})",
       R"({"endTimestampUsecs":2,"startTimestampUsecs":1})"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
