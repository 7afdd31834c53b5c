#include "kavix/cloud/connectors/gcp/ops/update_project_metadata_op.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_test_rig.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::GcpTestEnv;
using testing::MutationRig;
using Items = UpdateProjectMetadataOp::Items;

TEST(SshKeysMergeTest, AddAndRemoveLines) {
  struct Case {
    const char* name;
    std::string value;
    bool add;
    std::string expected;
  };
  const Case cases[] = {
      {"add to empty", "", true, "alice:ssh-rsa AAA"},
      {"add after others", "bob:ssh-rsa BBB", true, "bob:ssh-rsa BBB\nalice:ssh-rsa AAA"},
      {"add present, blanks around", "bob:x\n  alice : ssh-rsa AAA \r\n", true,
       "bob:x\n  alice : ssh-rsa AAA \r\n"},
      {"add: key only under another user", "carol:ssh-rsa AAA", true,
       "carol:ssh-rsa AAA\nalice:ssh-rsa AAA"},
      {"add: user with another key", "alice:ssh-rsa ZZZ", true, "alice:ssh-rsa ZZZ\nalice:ssh-rsa AAA"},
      {"add after a trailing newline", "bob:x\n", true, "bob:x\nalice:ssh-rsa AAA"},
      {"add: extra pieces still match", "alice:ssh-rsa AAA:{\"expireOn\":1}", true,
       "alice:ssh-rsa AAA:{\"expireOn\":1}"},
      {"remove every match", "alice:ssh-rsa AAA\n bob:x \n\nalice:ssh-rsa AAA\ncarol:y\n", false,
       "bob:x\ncarol:y"},
      {"remove the last line", "alice:ssh-rsa AAA", false, ""},
      {"remove keeps lines without a colon or key", "alice\nalice:\nalice:ssh-rsa AAA", false,
       "alice\nalice:"},
      {"remove matches on the second piece", "alice:ssh-rsa AAA:note\nalice:ssh-rsa AAAB", false,
       "alice:ssh-rsa AAAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UpdateProjectMetadataOp::MergeSshKeys(c.value, "alice", "ssh-rsa AAA", c.add),
              c.expected);
  }
}

TEST(SshKeysMergeTest, ItemsKeepTheirOrderAndRepeats) {
  const Items read = {{"zeta", "1"}, {"Alpha", "2"}, {"zeta", "3"}};
  EXPECT_EQ(UpdateProjectMetadataOp::CalculateProjectMetadata(read, "u", "k", true),
            (Items{{"zeta", "1"}, {"Alpha", "2"}, {"zeta", "3"}, {"ssh-keys", "u:k"}}));
  // A removal without an ssh-keys item sends the items unchanged.
  EXPECT_EQ(UpdateProjectMetadataOp::CalculateProjectMetadata(read, "u", "k", false), read);
  EXPECT_EQ(UpdateProjectMetadataOp::CalculateProjectMetadata(
                {{"a", "1"}, {"ssh-keys", "u:k"}, {"b", "2"}}, "u", "k", false),
            (Items{{"a", "1"}, {"ssh-keys", ""}, {"b", "2"}}));
}

class UpdateProjectMetadataOpTest : public ::testing::Test {
 protected:
  static constexpr char kProjectPath[] = "/compute/v1/projects/standin-project";

  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }

  testing::OpOutcome Update(bool add, const std::string& project = GcpTestEnv::kProject) {
    auto run = rig_.NewRun();
    UpdateProjectMetadataOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.project_id = project;
    p.username = "alice";
    p.public_key = "ssh-rsa AAA";
    p.add_key = add;
    return rig_.Drive(run, std::make_shared<UpdateProjectMetadataOp>(std::move(p)));
  }

  std::vector<Json::Value> PostBodies() {
    std::vector<Json::Value> out;
    for (const auto& r : rig_.ApiLog()) {
      if (r.method != "POST") continue;
      EXPECT_EQ(r.target, std::string(kProjectPath) + "/setCommonInstanceMetadata");
      Json::Value v;
      EXPECT_TRUE(::velantra::kavix::cloud::testing::ParseJsonObject(r.body, &v));
      out.push_back(v);
    }
    return out;
  }

  MutationRig rig_;
};

TEST_F(UpdateProjectMetadataOpTest, WritesTheMergedItemsWithTheFingerprintRead) {
  auto& m = rig_.stand_in().mutate();
  m.SetProjectMetadata(GcpTestEnv::kProject, {{"startup", "echo"}, {"ssh-keys", "bob:x"}});
  const std::string fingerprint = m.Fingerprint(GcpTestEnv::kProject);
  rig_.stand_in().ClearLog();
  const auto out = Update(true);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  const auto bodies = PostBodies();
  ASSERT_EQ(bodies.size(), 1U);
  // The log masks members named "key"; the keys show in what the
  // stand-in stored.
  EXPECT_EQ(bodies[0].size(), 2U);
  EXPECT_EQ(bodies[0]["fingerprint"].asString(), fingerprint);
  ASSERT_EQ(bodies[0]["items"].size(), 2U);
  EXPECT_EQ(bodies[0]["items"][0]["value"].asString(), "echo");
  EXPECT_EQ(bodies[0]["items"][1]["value"].asString(), "bob:x\nalice:ssh-rsa AAA");
  EXPECT_EQ(m.ProjectMetadata(GcpTestEnv::kProject),
            (Items{{"startup", "echo"}, {"ssh-keys", "bob:x\nalice:ssh-rsa AAA"}}));
}

TEST_F(UpdateProjectMetadataOpTest, AConcurrentChangeIsReadAgainAndKept) {
  auto& m = rig_.stand_in().mutate();
  m.SetProjectMetadata(GcpTestEnv::kProject, {{"ssh-keys", "alice:ssh-rsa AAA\nbob:x"}});
  // Between this read and the write another writer adds carol's key.
  m.ChangeAfterNextRead(GcpTestEnv::kProject, {{"ssh-keys", "alice:ssh-rsa AAA\nbob:x\ncarol:y"}});
  rig_.stand_in().ClearLog();
  const auto out = Update(false);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.Count("GET", kProjectPath), 2);
  EXPECT_EQ(PostBodies().size(), 2U);
  EXPECT_EQ(m.ProjectMetadata(GcpTestEnv::kProject), (Items{{"ssh-keys", "bob:x\ncarol:y"}}));
}

TEST_F(UpdateProjectMetadataOpTest, FailuresOfTheReadAndTheWrite) {
  auto& m = rig_.stand_in().mutate();
  m.SetProjectMetadata(GcpTestEnv::kProject, {{"a", "1"}});
  struct Case {
    const char* name;
    std::string project;
    std::optional<testing::GcpStandIn::Fault> fault;
    ErrorProto::Type type;
    int gets, posts;
    std::vector<int> pauses;
    std::string detail;
  };
  const Case cases[] = {
      {"unknown project", "no-such-project", std::nullopt, ErrorProto::kNonExistent, 1, 0, {},
       "Fetching properties failed with error kNonExistent"},
      {"read 503 once", GcpTestEnv::kProject, MutationRig::Fault("GET", 503, 1),
       ErrorProto::kNoError, 2, 1, {5000}, ""},
      {"write 503 once: same body again", GcpTestEnv::kProject, MutationRig::Fault("POST", 503, 1),
       ErrorProto::kNoError, 1, 2, {5000}, ""},
      {"write 403", GcpTestEnv::kProject, MutationRig::Fault("POST", 403, 1, "forbidden"),
       ErrorProto::kPermissionDenied, 1, 1, {},
       "Updating ssh keys from project standin-project failed with error kPermissionDenied. "
       "error detail: {"},
      // A stale fingerprint on every write: read again, up to the retry
      // limit.
      {"write 412 for ever", GcpTestEnv::kProject, MutationRig::Fault("POST", 412, -1),
       ErrorProto::kInvalidRequest, 8, 8, {}, "failed with error kInvalidRequest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().ClearFaults();
    rig_.stand_in().ClearLog();
    if (c.fault) rig_.stand_in().AddFault(*c.fault);
    const auto out = Update(true, c.project);
    EXPECT_EQ(out.type, c.type) << out.detail;
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
    EXPECT_EQ(rig_.Count("GET", "/compute/v1/projects/" + c.project), c.gets);
    const auto bodies = PostBodies();
    EXPECT_EQ(static_cast<int>(bodies.size()), c.posts);
    for (const auto& b : bodies) EXPECT_EQ(b, bodies[0]);
    EXPECT_EQ(out.pauses, c.pauses);
  }
}

TEST_F(UpdateProjectMetadataOpTest, BadFieldsAreRefusedWithoutARequest) {
  struct Case {
    const char* name;
    std::string username, public_key, detail;
  };
  const Case cases[] = {
      {"no key", "alice", "", "needs a project id, a user name and a public key"},
      // Each of these would grant a second user's key project-wide.
      {"newline in the key", "alice", "ssh-rsa AAA\nmallory:ssh-rsa MMM",
       "The public key must not hold a control character"},
      {"carriage return in the key", "alice", "ssh-rsa AAA\rx",
       "The public key must not hold a control character"},
      {"newline in the user", "alice\nmallory", "ssh-rsa AAA",
       "The user name must not hold a ':' or a control character"},
      {"colon in the user", "mallory:ssh-rsa MMM", "ssh-rsa AAA",
       "The user name must not hold a ':' or a control character"},
      {"DEL in the user", "al\x7fice", "ssh-rsa AAA",
       "The user name must not hold a ':' or a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().ClearLog();
    auto run = rig_.NewRun();
    UpdateProjectMetadataOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.project_id = GcpTestEnv::kProject;
    p.username = c.username;
    p.public_key = c.public_key;
    p.add_key = true;
    const auto out = rig_.Drive(run, std::make_shared<UpdateProjectMetadataOp>(std::move(p)));
    EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
    EXPECT_NE(out.detail.find(c.detail), std::string::npos) << out.detail;
    EXPECT_TRUE(rig_.ApiLog().empty());
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
