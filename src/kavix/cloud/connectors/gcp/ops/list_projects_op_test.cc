#include "kavix/cloud/connectors/gcp/ops/list_projects_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_project_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_regions_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_query_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using I = GcpConnectorInterface;

// Shares one set of projects among the tests. Tests of other queries put their own entries under
// other paths, so the projects do not disturb them.
class ListProjectsOpTest : public testing::QueryOpTest {
 protected:
  void SetUp() override {
    QueryOpTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so this one has to stop by
    // itself.
    if (IsSkipped()) return;
    // Seven projects at two a page make four pages, which is the request count List expects.
    stand_in().SetPageSize(2);
    Put("v1/projects", R"({"projectId": "active", "lifecycleState": "ACTIVE"})");
    Put("v1/projects", R"({"projectId": "deleting", "lifecycleState": "DELETE_REQUESTED"})");
    Put("v1/projects", R"({"projectId": "gone", "lifecycleState": "DELETE_IN_PROGRESS"})");
    // Without a lifecycleState the project must be left out like the ones being deleted.
    Put("v1/projects", R"({"projectId": "no-state"})");
    Put("v1/projects", R"({"projectId": "ours", "lifecycleState": "ACTIVE",
                           "labels": {"velantra-skip-project": "anything"}})");
    // The tag appears here as a label value, not as a key, so the project must still be listed.
    Put("v1/projects", R"({"projectId": "value-only", "lifecycleState": "ACTIVE",
                           "labels": {"team": "velantra-skip-project"}})");
    Put("v1/projects", R"({"projectId": "other-tag", "lifecycleState": "ACTIVE",
                           "labels": {"backup": ""}})");
  }
  // Runs one listing with the given tag and returns the caller's vector. The flag is global, so it
  // is put back before the checks. The entry "before" shows that results are appended and do not
  // replace what was there.
  std::vector<std::string> List(const std::string& tag) {
    const std::string saved = FLAGS_velantra_backup_project_tag;
    FLAGS_velantra_backup_project_tag = tag;
    auto r = Record<I::ListProjectsParams>();
    r.projects = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"before"});
    const auto out = Run<ListProjectsOp>(r);
    FLAGS_velantra_backup_project_tag = saved;
    EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    EXPECT_EQ(out.requests.size(), 4U);
    return *r.projects;
  }
};

// Changing the tag moves the exclusion: with "velantra-skip-project" the project "ours" drops out,
// and with "backup" it is "other-tag", whose label value is empty. The projects that are not
// active stay out in each case.
TEST_F(ListProjectsOpTest, ActiveProjectsWithoutTheSkipLabel) {
  EXPECT_EQ(List("velantra-skip-project"),
            (std::vector<std::string>{"before", "active", "value-only", "other-tag"}));
  EXPECT_EQ(List("backup"), (std::vector<std::string>{"before", "active", "ours", "value-only"}));
  EXPECT_EQ(List(""), (std::vector<std::string>{"before", "active", "ours", "value-only", "other-tag"}));
}

// The fault never wears off, so the first request and seven resends all fail, making eight. The
// vector stays empty because nothing is handed over on failure.
TEST_F(ListProjectsOpTest, RetriesRunOutWithTheLastError) {
  AddFault(503, -1);
  auto r = Record<I::ListProjectsParams>();
  r.projects = std::make_shared<std::vector<std::string>>();
  const auto out = Run<ListProjectsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kRetry);
  EXPECT_EQ(out.detail, "Fetching projects failed with error kRetry");
  EXPECT_EQ(out.requests.size(), 8U);
  EXPECT_TRUE(r.projects->empty());
}

// Three regions at the fixture's page size of two need a second page. The expected order is that
// of the listing, not alphabetical.
TEST_F(ListProjectsOpTest, RegionsOverPages) {
  const std::string regions = std::string(kCompute) + "/regions";
  for (const char* n : {"us-east1", "europe-west1", "asia-south1"}) {
    Put(regions, std::string(R"({"name": ")") + n + "\"}");
  }
  auto r = Record<I::FetchRegionsParams>();
  r.project_id = "standin-project";
  r.regions = std::make_shared<std::vector<std::string>>();
  const auto out = Run<FetchRegionsOp>(r);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(*r.regions, (std::vector<std::string>{"us-east1", "europe-west1", "asia-south1"}));
  EXPECT_EQ(out.reports.front(), "Fetching regions");
}

TEST_F(ListProjectsOpTest, ProjectInfoAndItsMetadata) {
  Put("compute/v1/projects", R"({"name": "standin-project", "id": "42",
      "defaultServiceAccount": "sa@x", "commonInstanceMetadata": {"fingerprint": "fp=",
      "items": [{"key": "ssh-keys", "value": "u:k"}, {"key": "ssh-keys", "value": "v:l"}]}})");
  // No commonInstanceMetadata here, so the result's metadata pointer must stay null.
  Put("compute/v1/projects", R"({"name": "bare", "id": "43"})");
  struct Case {
    const char* project;
    bool metadata;
  } cases[] = {{"standin-project", true}, {"bare", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    auto r = Record<I::FetchProjectInfoParams>();
    r.project_id = c.project;
    r.result = std::make_shared<I::FetchProjectInfoResult>();
    const auto out = Run<FetchProjectInfoOp>(r);
    EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
    EXPECT_EQ(r.result->name, c.project);
    // An ASSERT, because the lines below dereference the pointer.
    ASSERT_EQ(r.result->common_instance_metadata != nullptr, c.metadata);
    if (c.metadata) {
      EXPECT_EQ(r.result->default_service_account, "sa@x");
      EXPECT_EQ(r.result->common_instance_metadata->fingerprint(), "fp=");
      // Items as read, duplicates kept.
      EXPECT_EQ(r.result->common_instance_metadata->items_size(), 2);
    }
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
