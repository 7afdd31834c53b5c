/*
 * Exercises both the written form and the validation of the volume, NetApp interface and file
 * search models. Most cases go through ExpectForms as a table; a final check reads a deeply nested
 * record directly and looks at the error that Validate returns. Together they show that a bad
 * value is reported without being removed or altered.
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

TEST(VolumesAndFileSearch, ChecksAndForms) {
  // The optional fourth field names where validation is expected to fail, with list positions
  // counted from 0. Even in those cases the output repeats the bad value, so reading and writing
  // do not depend on a record being valid.
  const FormCase cases[] = {
      {"VserverNetworkInterface", R"({"dataProtocols":["kNfs","kCifs"]})", R"({"dataProtocols":["kNfs","kCifs"]})"},
      {"VserverNetworkInterface", R"({"dataProtocols":["kNfs","nfs","kBad"]})", R"({"dataProtocols":["kNfs","nfs","kBad"]})",
       {"dataProtocols.1"}},
      {"VserverNetworkInterface", R"({"dataProtocols":["","kNfs"]})", R"({"dataProtocols":["","kNfs"]})", {"dataProtocols.0"}},
      {"VserverNetworkInterface", R"({"dataProtocols":[]})", "{}"},
      {"VolumeSecurityInfo", R"({"style":"kNtfs"})", R"({"style":"kNtfs"})"},
      {"VolumeSecurityInfo", R"({"style":""})", "{}"},
      {"VolumeSecurityInfo", R"({"style":"ntfs"})", R"({"style":"ntfs"})", {"style"}},
      // The API's own spelling is the key; the corrected one is another key.
      {"VolumeInfo", R"({"filesytemUuid":"u1","filesystemUuid":"u2"})", R"({"filesytemUuid":"u1"})"},
      {"VolumeInfoResult", R"({"volumeInfoCookie":0,"volumeInfos":[null,{}]})", R"({"volumeInfos":[null,{}]})"},
      {"VolumeInfoResult", R"({"volumeInfoCookie":18446744073709551615})", R"({"volumeInfoCookie":18446744073709551615})"},
      {"WindowsHostSnapshotParameters", R"({"copyOnlyBackup":false})", R"({"copyOnlyBackup":false})"},
  };
  ExpectForms(cases);
  // A failing device tree deep in a mapped volume fails the whole map.
  auto err = Read("VolumeNameMap",
                  R"({"volumeNameMap":[{"value":{"logicalVolumeInfo":{"deviceTree":{"combineMethod":"kNope"}}}}]})")
                 .Validate();
  // Stops the test when no error came back, since the next line dereferences it.
  ASSERT_TRUE(err);
  // Leaf must arrive at the field that is really wrong, combineMethod, and not at volumeNameMap or
  // another of the records around it.
  EXPECT_EQ(Leaf(*err), std::make_pair(std::string("combineMethod"), 5));
}

}  // namespace
}  // namespace velantra::qa::swagger::models
