#include "kavix/cloud/connectors/gcp/ops/update_instance_metadata_op.h"

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::GcpTestEnv;
using Op = UpdateInstanceMetadataOp;
using Change = Op::Change;

const Op::KeyValue kMarker{"velantra-restore-task", "task-1"};

TEST(UpdateInstanceMetadataCalcTest, SshKeysTable) {
  const struct {
    const char* name;
    Op::Items before;
    std::string key;
    bool add;
    Change change;
    std::string after;  // the "ssh-keys" value written
  } cases[] = {
      {"add to no keys", {}, "K", true, Change::kWrite, "bob:K"},
      {"add to blank value", {{"ssh-keys", "  "}}, "K", true, Change::kWrite, "  \nbob:K"},
      {"add beside others, text kept", {{"ssh-keys", "alice:A\n\n"}}, "K", true, Change::kWrite,
       "alice:A\n\n\nbob:K"},
      {"own key already there", {{"ssh-keys", "bob:K"}, {kMarker.key, kMarker.value}}, "K", true,
       Change::kNone, "bob:K"},
      {"another task's keys", {{"ssh-keys", "bob:K"}}, "K", true, Change::kOtherTask, "bob:K"},
      {"another task's marker", {{"ssh-keys", "bob:K"}, {kMarker.key, "task-2"}}, "K", true,
       Change::kOtherTask, "bob:K"},
      {"replace own",
       {{"ssh-keys", "alice:A\n bob:OLD \n\ncarol:C"}, {kMarker.key, kMarker.value}}, "K", true,
       Change::kWrite, "alice:A\ncarol:C\nbob:K"},
      {"later line holds the key",
       {{"ssh-keys", "bob:OLD\nbob:K"}, {kMarker.key, kMarker.value}}, "K", true, Change::kNone,
       "bob:OLD\nbob:K"},
      {"key with a blank is never present",
       {{"ssh-keys", "bob:K"}, {kMarker.key, kMarker.value}}, "K ", true, Change::kWrite,
       "\nbob:K "},
      {"remove both lines", {{"ssh-keys", "bob:1\nalice:A\nbob:2\ncarol:C"}}, "K", false,
       Change::kWrite, "alice:A\ncarol:C"},
      {"remove the only user", {{"ssh-keys", "bob:1"}}, "K", false, Change::kWrite, ""},
      {"remove absent user", {{"ssh-keys", "alice:A"}}, "K", false, Change::kNone, "alice:A"},
      {"remove without keys", {}, "K", false, Change::kNone, ""},
  };
  for (const auto& c : cases) {
    Op::Items m = c.before;
    EXPECT_EQ(Op::CalculateInstanceMetadata(&m, "bob", c.key, kMarker, c.add), c.change)
        << c.name;
    if (c.change == Change::kWrite || m.contains("ssh-keys")) {
      EXPECT_EQ(m["ssh-keys"], c.after) << c.name;
    }
  }
}

TEST(UpdateInstanceMetadataCalcTest, BodyOrderMarkerAndFingerprint) {
  const Op::Items m = {{"zz", "1"}, {"ssh-keys", "bob:K"}, {kMarker.key, "old"}, {"a", "2"}};
  EXPECT_EQ(Op::BuildBody("fp-1=", m, kMarker, true),
            "{\"fingerprint\":\"fp-1=\",\"items\":[{\"key\":\"a\",\"value\":\"2\"},"
            "{\"key\":\"ssh-keys\",\"value\":\"bob:K\"},{\"key\":\"zz\",\"value\":\"1\"},"
            "{\"key\":\"velantra-restore-task\",\"value\":\"task-1\"}]}");
  EXPECT_EQ(Op::BuildBody("", {{"ssh-keys", ""}}, kMarker, false),
            "{\"items\":[{\"key\":\"ssh-keys\",\"value\":\"\"}]}");
}

TEST(UpdateInstanceMetadataCalcTest, RequestsRefused) {
  const auto base = [] {
    Op::Params p;
    p.project_id = "p";
    p.instance_name = "vm";
    p.zone = "z";
    p.username = "bob";
    p.public_key = "ssh-rsa AAAA bob";
    p.key_value = std::make_shared<Op::KeyValue>(kMarker);
    return p;
  };
  EXPECT_EQ(Op::CheckRequest(base()), "");
  const struct {
    const char* name;
    std::function<void(Op::Params*)> edit;
  } cases[] = {
      {"newline in key", [](Op::Params* p) { p->public_key += "\nroot:ssh-rsa BBBB"; }},
      {"return in key", [](Op::Params* p) { p->public_key += "\r"; }},
      {"newline in user", [](Op::Params* p) { p->username = "bob\nroot"; }},
      {"colon in user", [](Op::Params* p) { p->username = "root:x"; }},
      {"empty key", [](Op::Params* p) { p->public_key.clear(); }},
      {"empty zone", [](Op::Params* p) { p->zone.clear(); }},
      {"no marker", [](Op::Params* p) { p->key_value.reset(); }},
      {"empty marker value", [](Op::Params* p) { p->key_value->value.clear(); }},
      {"marker on the key list", [](Op::Params* p) { p->key_value->key = "ssh-keys"; }},
  };
  for (const auto& c : cases) {
    Op::Params p = base();
    c.edit(&p);
    EXPECT_NE(Op::CheckRequest(p), "") << c.name;
  }
}

class UpdateInstanceMetadataOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    testing::SeedVm(&rig_, "vm-1");
    auto vm = *rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, "vm-1");
    vm.metadata = {{"zz", "1"}, {"ssh-keys", "alice:A"}};
    vm.metadata_version = 3;
    rig_.family().SetInstance(vm);
  }

  testing::RunOutcome<Op> Update(bool add, const std::string& user = "bob") {
    Op::Params p;
    p.project_id = GcpTestEnv::kProject;
    p.instance_name = "vm-1";
    p.zone = DiskOpsRig::kZone;
    p.username = user;
    p.public_key = "ssh-rsa AAAA bob";
    p.key_value = std::make_shared<Op::KeyValue>(kMarker);
    p.add_key = add;
    return rig_.Run<Op>(std::move(p));
  }

  std::vector<std::pair<std::string, std::string>> Metadata() {
    return rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, "vm-1")->metadata;
  }

  DiskOpsRig rig_;
};

TEST_F(UpdateInstanceMetadataOpTest, AddThenRemoveWithTheFingerprintRead) {
  auto add = Update(true);
  ASSERT_EQ(add.type, ErrorProto::kNoError) << add.detail;
  const auto posts = rig_.Requests("POST", "/setMetadata");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].body.find("\"fingerprint\":\"fp-3=\""), std::string::npos) << posts[0].body;
  using Items = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(Metadata(), (Items{{"ssh-keys", "alice:A\nbob:ssh-rsa AAAA bob"},
                               {"zz", "1"},
                               {kMarker.key, kMarker.value}}));
  // Again: nothing to write.
  EXPECT_EQ(Update(true).type, ErrorProto::kNoError);
  EXPECT_EQ(rig_.Requests("POST", "/setMetadata").size(), 1u);

  auto remove = Update(false);
  ASSERT_EQ(remove.type, ErrorProto::kNoError) << remove.detail;
  EXPECT_EQ(Metadata(), (Items{{"ssh-keys", "alice:A"}, {"zz", "1"}}));
}

TEST_F(UpdateInstanceMetadataOpTest, AnotherTasksKeysAreLeftAlone) {
  auto vm = *rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, "vm-1");
  vm.metadata = {{"ssh-keys", "bob:ssh-rsa AAAA bob"}, {kMarker.key, "task-2"}};
  rig_.family().SetInstance(vm);
  auto out = Update(true);
  EXPECT_EQ(out.type, ErrorProto::kCloudInternalError);
  EXPECT_EQ(out.detail, "Instance vm-1 contains ssh keys added by another task");
  EXPECT_TRUE(rig_.Requests("POST", "/setMetadata").empty());
}

TEST_F(UpdateInstanceMetadataOpTest, WriteThatLandedWithItsAnswerLostIsASuccess) {
  rig_.family().set_lost_metadata_answers(1);
  auto out = Update(true);
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.op->writes(), 2);
  EXPECT_EQ(rig_.Requests("POST", "/setMetadata").size(), 2u);
  EXPECT_EQ(Metadata().back(), (std::pair<std::string, std::string>{kMarker.key, kMarker.value}));
}

TEST_F(UpdateInstanceMetadataOpTest, StaleFingerprintOnTheFirstWriteFails) {
  rig_.stand_in().AddFault(testing::Fault("POST", 412, 1,
                                          std::string("/compute/v1/projects/") +
                                              GcpTestEnv::kProject + "/zones/" +
                                              DiskOpsRig::kZone + "/instances/vm-1/setmetadata",
                                          "conditionNotMet"));
  auto out = Update(true);
  EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
  EXPECT_TRUE(out.detail.starts_with("Updating ssh keys on instance vm-1 in  project " +
                                     std::string(GcpTestEnv::kProject) + " failed. Curl rpc "))
      << out.detail;
  EXPECT_EQ(out.op->writes(), 1);
  EXPECT_EQ(Metadata().size(), 2u);
}

TEST_F(UpdateInstanceMetadataOpTest, RefusedBeforeAnyRead) {
  auto out = Update(true, "bob\nroot");
  EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
  EXPECT_TRUE(rig_.Requests("GET", "/instances/").empty());
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
