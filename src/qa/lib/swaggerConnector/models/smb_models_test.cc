/*
 * Checks the open-file and permission records of SMB: what is written back, which members fail,
 * and how deep a failure sits. Values that fail validation are still expected unchanged in the
 * output, since writing doesn't depend on validating.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ErrorPaths;
using testing::ExpectForms;
using testing::FormCase;
using testing::Leaf;
using testing::Read;

// The first case has two bad rights but expects one path, because a list stops at its first
// failure, while the bad permission reports all three of its members.
TEST(Smb, AccessRightsAndPermissions) {
  const FormCase cases[] = {
      {"SmbActiveOpen", R"({"accessInfoList":["kFileReadData","kfilewritedata","kNope"]})",
       R"({"accessInfoList":["kFileReadData","kfilewritedata","kNope"]})", {"accessInfoList.1"}},
      {"SmbActiveOpen", R"({"accessInfoList":["","kDelete"]})", R"({"accessInfoList":["","kDelete"]})", {"accessInfoList.0"}},
      {"SmbActiveOpen", R"({"accessInfoList":[],"othersCanRead":false})", R"({"othersCanRead":false})"},
      {"SmbPermission", R"({"access":"kRead","mode":"kAll","type":"kMaybe"})", R"({"access":"kRead","mode":"kAll","type":"kMaybe"})",
       {"access", "mode", "type"}},
      {"SmbPermission", R"({"access":"kSpecialAccess","specialAccessMask":0,"specialType":0,"type":"kAllow"})",
       R"({"access":"kSpecialAccess","type":"kAllow"})"},
      {"SmbPermissionsInfo", R"({"permissions":[{"access":"kReadOnly"},null,{"mode":"kFilesOnly"}]})",
       R"({"permissions":[{"access":"kReadOnly"},null,{"mode":"kFilesOnly"}]})"},
  };
  ExpectForms(cases);
  auto err = Read("SmbActiveOpen", R"({"accessInfoList":["kFileReadData","kfilewritedata"]})").Validate();
  ASSERT_TRUE(err);
  const auto& e = err->errors.at(0);
  // The failure carries the full list of allowed words, here 20; the message checks below fix its
  // first two and last two.
  EXPECT_EQ(e.values.size(), 20u);
  EXPECT_TRUE(e.message.starts_with("accessInfoList.1 in body should be one of [kFileReadData kFileWriteData ")) << e.message;
  EXPECT_TRUE(e.message.ends_with(" kGenericWrite kGenericRead]")) << e.message;
}

// One composite per level, no list key or index added on the way up.
TEST(Smb, DeepAccessRightFailure) {
  // The bad word sits behind an empty file path, a null session and a valid right, so each of
  // these has to be passed over.
  auto err = Read("SmbActiveFileOpensResponse",
                  R"({"activeFilePaths":[{},{"activeSessions":[null,{"activeOpens":[{"accessInfoList":["kDelete","kBad"]}]}]}]})")
                 .Validate();
  ASSERT_TRUE(err);
  // The 4 counts the enclosing records: response, file path, session and open.
  EXPECT_EQ(Leaf(*err), std::make_pair(std::string("accessInfoList.1"), 4));
}

}  // namespace
}  // namespace velantra::qa::swagger::models
