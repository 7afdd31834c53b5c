#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

TEST(RemoteProtectionJobs, ChecksAndForms) {
  struct Case {
    const char* model;
    const char* in;
    const char* out;     // nullptr: the input text
    const char* failing; // nullptr: passes
  };
  Case cases[] = {
      {"RemoteProtectionJobRunInformation", R"({"environment":"kTavrin","protectionJobRuns":[null,{},null]})", nullptr, nullptr},
      {"RemoteProtectionJobRunInformation", R"({"environment":"kTape","protectionJobRuns":[{"archiveVersion":2}]})", nullptr,
       "environment"},
      {"RemoteProtectionJobInformation", R"({"environment":"kView"})", nullptr, nullptr},
      {"RemoteProtectionJobInformation", R"({"environment":"KView"})", nullptr, "environment"},
      {"RemoteProtectionJobInformation", R"({"jobUid":{"clusterId":0,"clusterIncarnationId":0,"id":0}})", R"({"jobUid":{}})",
       nullptr},
      {"RemoteProtectionJobRunInstance", R"({"metadataComplete":false,"archiveVersion":0})", R"({"metadataComplete":false})",
       nullptr},
      {"RemoteScriptProto", R"({"remoteHostParams":null,"script":null})", "{}", nullptr},
  };
  for (const auto& c : cases) {
    Record r = Read(c.model, c.in);
    EXPECT_EQ(r.ToJson().value_or("?"), c.out ? c.out : c.in) << c.in;
    auto err = r.Validate();
    ASSERT_EQ(err.has_value(), c.failing != nullptr) << c.in;
    if (!err) continue;
    ASSERT_EQ(err->errors.size(), 1u) << c.in;
    EXPECT_EQ(err->errors[0].name, c.failing);
    EXPECT_EQ(err->errors[0].code, kEnumCode);
  }
}

// Three universal ids of one layout, each under its own name.
TEST(RemoteProtectionJobs, UniversalIdsKeepTheirNames) {
  for (const char* n : {"RemoteProtectionJobInformationJobUID", "RemoteProtectionJobRunInformationJobUID",
                        "RemoteProtectionJobRunInstanceArchiveTaskUID"}) {
    const ModelDesc* d = FindModel(n);
    ASSERT_TRUE(d) << n;
    EXPECT_EQ(d->name, n);
    EXPECT_EQ(d->members.size(), 3u);
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
