/*
 * Checks view records in both directions: JSON is read into a record, validated and written back.
 * The first test runs edge cases through ExpectForms and then looks at one failure through Leaf;
 * the second reads two fuller documents and expects the same text back with no failure. Both
 * depend on exact key order and on which values are dropped when written.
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

TEST(Views, ChecksAndForms) {
  // Empty entries inside a list survive, so [null,{}] and [""] come back whole, though an empty
  // text held directly by a record is dropped. Of the three protection jobs both kvmware and kNope
  // are bad, yet type is expected once, because a list reports only its first failing entry.
  const FormCase cases[] = {
      {"View", R"({"protocolAccess":""})", "{}"},
      {"View", R"({"protocolAccess":"kS3Only"})", R"({"protocolAccess":"kS3Only"})"},
      {"View", R"({"protocolAccess":"ks3only"})", R"({"protocolAccess":"ks3only"})", {"protocolAccess"}},
      {"View", R"({"allowMountOnWindows":false})", R"({"allowMountOnWindows":false})"},
      {"View", R"({"aliases":[null,{}],"subnetWhitelist":[{},null]})", R"({"aliases":[null,{}],"subnetWhitelist":[{},null]})"},
      {"View", R"({"accessSids":[""],"allSmbMountPaths":["",""]})", R"({"accessSids":[""],"allSmbMountPaths":["",""]})"},
      {"View", R"({"viewProtection":{"protectionJobs":[{"type":"kVMware"},{"type":"kvmware"},{"type":"kNope"}]}})",
       R"({"viewProtection":{"protectionJobs":[{"type":"kVMware"},{"type":"kvmware"},{"type":"kNope"}]}})", {"type"}},
      {"ViewProtection", R"({"brevastEntityId":0})", "{}"},
      // The sources of a SID: the first failing source, then the first failing view.
      {"SourcesForSid", R"({"protectionSources":[{},{"environment":"a"}],"views":[{"protocolAccess":"b"},{"protocolAccess":"c"}]})",
       R"({"protectionSources":[{},{"environment":"a"}],"views":[{"protocolAccess":"b"},{"protocolAccess":"c"}]})",
       {"environment", "protocolAccess"}},
  };
  ExpectForms(cases);
  // The bad value lies three keys down: viewProtection, protectionJobs, type. This input has to
  // fail validation, because the result is dereferenced next.
  auto err = Read("View", R"({"viewProtection":{"protectionJobs":[{"type":"kvmware"}]}})").Validate();
  EXPECT_EQ(Leaf(*err), std::make_pair(std::string("type"), 3));
}

// Read, written back and equal: a view and a view creation request with
// quality of service, SMB permissions and a subnet whitelist.
TEST(Views, ViewAndCreateRequestFixtures) {
  struct Case { const char* model; const char* json; };
  // Each fixture must already be in written form, with keys in table order and no 0 or empty text
  // that would be dropped. Adjacent raw strings join into one JSON text, so each piece supplies
  // its own commas and adds no spaces.
  const Case cases[] = {
      {"View",
       R"({"aliases":[{"aliasName":"a1","viewPath":"/x"}],"allowMountOnWindows":true,"createTimeMsecs":1700000000000,)"
       R"("logicalQuota":{"alertLimitBytes":10,"hardLimitBytes":20},"name":"v1","protocolAccess":"kSMBOnly",)"
       R"("qos":{"principalName":"TestAndDev High"},"smbPermissionsInfo":{"ownerSid":"S-1-5-32-544",)"
       R"("permissions":[{"access":"kFullControl","mode":"kFolderOnly","sid":"S-1-1-0","type":"kAllow"}]},)"
       R"("storagePolicyOverride":{"disableInlineDedupAndCompression":false},)"
       R"("subnetWhitelist":[{"ip":"10.0.0.0","netmaskBits":8},{"ip":"192.168.1.0","netmaskIp4":"255.255.255.0"}],)"
       R"("viewPoolId":4,"viewId":77,"viewProtection":{"inactive":false,"protectionJobs":[{"jobId":3,"type":"kView"}]}})"},
      {"CreateViewRequest",
       R"({"description":"d","name":"v2","protocolAccess":"kNFSOnly","qos":{"principalName":"Backup Target Low"},)"
       R"("smbPermissionsInfo":{"permissions":[{"access":"kReadOnly","type":"kDeny"}]},)"
       R"("subnetWhitelist":[{"description":"lab","ip":"172.16.0.0","netmaskBits":12}],"viewPoolId":2})"},
  };
  for (const auto& c : cases) {
    Record r = Read(c.model, c.json);
    // If writing gives no value, the ? stands in and can't equal the fixture, so the case shows up
    // as a mismatch.
    EXPECT_EQ(r.ToJson().value_or("?"), c.json) << c.model;
    EXPECT_FALSE(r.Validate()) << c.model;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
