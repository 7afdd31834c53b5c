// Managed disk inspection, creation or update, and deletion against the
// stand-in.

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/compute_ops_testing.h"
#include "kavix/cloud/connectors/azure/ops/delete_managed_disk_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using testing::AzureStandIn;
using Api = AzureConnectorInterface;

// Adds disk calls to the compute fixture. The helpers fix the resource group to "rg1" and leave
// the disk's name and the flags to each test. Requests are read back through Calls, whose list
// grows during a test, so several tests compare a count taken before a call with one taken after
// it.
class ManagedDiskOpsTest : public testing::ComputeOpsTest {
 protected:
  std::pair<base::Error, std::shared_ptr<DiskOrSnapshotInfo>> Inspect(const std::string& name) {
    auto p = Params<Api::ManagedDiskParams>();
    p.resource_group_name = "rg1";
    p.disk_id = name;
    return Call(&AzureConnector::GetDiskInfo, std::move(p));
  }

  // The existence table compares the JSON made from this disk byte for byte, so a field added or
  // changed here changes the body expected there.
  static std::shared_ptr<DiskOrSnapshotInfo> Disk(const std::string& name) {
    auto disk = std::make_shared<DiskOrSnapshotInfo>();
    disk->set_name(name);
    disk->set_location("westus2");
    disk->mutable_sku()->set_name("Premium_LRS");
    auto* properties = disk->mutable_properties();
    properties->mutable_creation_data()->set_create_option("Empty");
    properties->set_disk_size_gb(1024);
    properties->set_hyper_v_generation("V2");
    properties->set_disk_access_id("/subscriptions/s/da1");
    properties->set_network_access_policy("AllowPrivate");
    return disk;
  }

  // With status_only set the operation polls the disk's state and sends no PUT, as
  // StatusModePollsUntilFinal checks.
  std::pair<base::Error, std::shared_ptr<DiskOrSnapshotInfo>> CreateOrUpdate(
      std::shared_ptr<DiskOrSnapshotInfo> disk, bool fail_if_exists, bool update,
      bool status_only = false, std::shared_ptr<ConnectorContext> context = nullptr) {
    auto p = Params<Api::CreateOrUpdateManagedDiskParams>(std::move(context));
    p.resource_group_name = "rg1";
    p.disk_info = std::move(disk);
    p.fail_if_exists = fail_if_exists;
    p.update_existing = update;
    p.status_only = status_only;
    return Call(&AzureConnector::CreateOrUpdateManagedDisk, std::move(p));
  }

  base::Error Delete(const std::string& name) {
    auto p = Params<Api::DeleteManagedDiskParams>();
    p.resource_group_name = "rg1";
    p.disk_name = name;
    return Call(&AzureConnector::DeleteManagedDisk, std::move(p));
  }
};

// Covers a byte size worked out from the gigabytes, one taken from the reply, and a reply that has
// neither.
TEST_F(ManagedDiskOpsTest, InspectionFillsSizeInBytes) {
  auto& s = env_.stand_in();
  s.PutComputeResource(Path("disks", "gib"), R"({"properties":{"diskSizeGB":128}})");
  s.PutComputeResource(Path("disks", "both"),
                       R"({"properties":{"diskSizeGB":128,"diskSizeBytes":5}})");
  s.PutComputeResource(Path("disks", "none"), R"({"location":"westus2"})");
  auto [e1, gib] = Inspect("gib");
  ASSERT_EQ(e1.type(), ErrorProto::kNoError) << e1.ToString();
  // 128 GiB shifted by 30 bits is 137438953472 bytes; the int64_t is needed because the result
  // does not fit 32 bits.
  EXPECT_EQ(gib->properties().disk_size_bytes(), int64_t{128} << 30);
  // A byte size in the reply wins even if it disagrees with the gigabytes: 5 stays 5.
  EXPECT_EQ(Inspect("both").second->properties().disk_size_bytes(), 5);
  auto [e3, none] = Inspect("none");
  EXPECT_EQ(e3.type(), ErrorProto::kNoError);
  EXPECT_FALSE(none->properties().has_disk_size_bytes());
  const auto gets = Calls("GET");
  // One GET for each of the three inspections, asserted because gets[0] is indexed next.
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0].target, "/subscriptions/" + s.options().subscription_id +
                                "/resourceGroups/rg1/providers/Microsoft.Compute/disks/gib"
                                "?api-version=2021-12-01");
}

// A missing disk must come back as kNonExistent and a 503 as kRetry, in both cases without a
// second attempt by the operation.
TEST_F(ManagedDiskOpsTest, InspectionFailuresAreNotRetried) {
  auto [e, disk] = Inspect("missing");
  EXPECT_EQ(e.type(), ErrorProto::kNonExistent);
  EXPECT_NE(e.error_detail().find("Azure response: "), std::string::npos) << e.error_detail();
  // This progress line is reported even though the read failed.
  EXPECT_EQ(progress().back(), "Got info of disk: missing");
  env_.stand_in().AddFault({"GET", "", "", 503, 1});
  EXPECT_EQ(Inspect("missing").first.type(), ErrorProto::kRetry);
  EXPECT_EQ(Calls("GET").size(), 1u);  // the faulted GET is not a compute call
}

// Without update, a missing disk is created, and an existing one is returned as read or refused,
// depending on fail_if_exists. With update, an existing disk is written and a missing one is an
// error. The last two rows show that fail_if_exists makes no difference to an update of an
// existing disk.
TEST_F(ManagedDiskOpsTest, CreateUpdateAndExistenceTable) {
  const struct {
    bool exists, fail_if_exists, update;
    ErrorProto::Type error;
    bool put;
  } cases[] = {
      {false, false, false, ErrorProto::kNoError, true},
      {false, true, false, ErrorProto::kNoError, true},
      {false, false, true, ErrorProto::kNonExistent, false},
      {true, false, false, ErrorProto::kNoError, false},
      {true, true, false, ErrorProto::kAlreadyExists, false},
      {true, false, true, ErrorProto::kNoError, true},
      {true, true, true, ErrorProto::kNoError, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name for each row keeps disks made by earlier rows from counting as existing.
    const std::string name = "d" + std::to_string(n++);
    if (c.exists) {
      env_.stand_in().PutComputeResource(Path("disks", name), R"({"tags":{"old":"1"}})");
    }
    const size_t puts = Calls("PUT").size();
    auto [e, result] = CreateOrUpdate(Disk(name), c.fail_if_exists, c.update);
    EXPECT_EQ(e.type(), c.error) << name << " " << e.ToString();
    EXPECT_EQ(Calls("PUT").size() - puts, c.put ? 1u : 0u) << name;
    if (c.exists && !c.put && c.error == ErrorProto::kNoError) {
      EXPECT_EQ(result->tags().at("old"), "1");  // the disk as read
    }
  }
  // The body as sent, 64-bit sizes as numbers.
  EXPECT_EQ(Calls("PUT")[0].body.find("provisioningState"), std::string::npos);
  // The first PUT belongs to the first row, disk d0. The whole text is compared, so the order of
  // the fields counts too.
  EXPECT_EQ(Calls("PUT")[0].body,
            R"({"location":"westus2","name":"d0","sku":{"name":"Premium_LRS"},)"
            R"("properties":{"creationData":{"createOption":"Empty"},"diskSizeGB":1024,)"
            R"("hyperVGeneration":"V2","diskAccessId":"/subscriptions/s/da1",)"
            R"("networkAccessPolicy":"AllowPrivate"}})");
}

// Only an answer that the disk is missing may lead to a PUT. A 403 on the GET before it must end
// the operation with its own error, or a disk that does exist could be overwritten.
TEST_F(ManagedDiskOpsTest, FailedInspectionIsNotTakenForAbsence) {
  env_.stand_in().AddFault({"GET", "", "", 403, 1});
  auto [e, result] = CreateOrUpdate(Disk("d1"), false, false);
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied);
  EXPECT_TRUE(Calls("PUT").empty());
}

TEST_F(ManagedDiskOpsTest, AzureStackSendsOlderVersionWithoutThreeFields) {
  auto stack = Login(kAzureStackCommercial);
  auto disk = Disk("d1");
  // After this only hyper_v_generation is set again, so the empty "properties" in the expected
  // body shows that the field was left out for Azure Stack.
  disk->clear_properties();
  disk->mutable_properties()->set_hyper_v_generation("V1");
  auto [e, result] = CreateOrUpdate(disk, false, false, false, stack);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  const auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0].target.find("/disks/d1?api-version=2019-03-01"), std::string::npos);
  EXPECT_EQ(puts[0].body,
            R"({"location":"westus2","name":"d1","sku":{"name":"Premium_LRS"},"properties":{}})");
  // The GET that comes before the write has to use the older version as well.
  EXPECT_EQ(Calls("GET")[0].target.find("api-version=2019-03-01") != std::string::npos, true);
}

// States are matched exactly: "Creating" and "Updating" lead to another poll and "Succeeded" ends
// well, while "Failed" and an unknown text such as the lower-case "succeeded" end in an error at
// the first poll.
TEST_F(ManagedDiskOpsTest, StatusModePollsUntilFinal) {
  const struct {
    std::vector<std::string> states;
    ErrorProto::Type error;
    size_t gets;
    std::string detail_start;
  } cases[] = {
      {{"Creating", "Updating", "Succeeded"}, ErrorProto::kNoError, 3, ""},
      {{"Failed"}, ErrorProto::kCloudInternalError, 1, "Creation of disk failed for: "},
      {{"succeeded"}, ErrorProto::kCloudInternalError, 1,
       "Unknown status for disk creation for disk: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "s" + std::to_string(n++);
    env_.stand_in().PutComputeResource(Path("disks", name), "{}");
    env_.stand_in().SetComputeStates(Path("disks", name), c.states);
    const size_t gets = Calls("GET").size();
    auto [e, result] = CreateOrUpdate(Disk(name), false, false, true);
    EXPECT_EQ(e.type(), c.error) << name;
    // rfind from position 0 can match only at the start, which makes this a prefix test; the empty
    // prefix of the first case matches any text.
    EXPECT_EQ(e.error_detail().rfind(c.detail_start, 0), 0u) << e.error_detail();
    EXPECT_EQ(Calls("GET").size() - gets, c.gets) << name;
  }
  EXPECT_TRUE(Calls("PUT").empty());
}

TEST_F(ManagedDiskOpsTest, StatusPollThatNeverSettlesEndsAtItsDeadline) {
  // Put back by hand in the last line. The checks in this body are EXPECTs, which do not leave the
  // function, so a failed one does not skip that line.
  const int32_t saved = FLAGS_kavix_azure_connector_managed_disk_poll_deadline_secs;
  // 3.6 s at this scale, 0.6 s per request: seven polls.
  FLAGS_kavix_azure_connector_managed_disk_poll_deadline_secs = 3600;
  env_.stand_in().PutComputeResource(Path("disks", "slow"), "{}");
  env_.stand_in().SetComputeStates(Path("disks", "slow"), {"Creating"});
  auto p = ParamsOnRequestTime<Api::CreateOrUpdateManagedDiskParams>(600000);
  p.resource_group_name = "rg1";
  p.disk_info = Disk("slow");
  p.status_only = true;
  const size_t gets = Calls("GET").size();
  auto [e, result] = Call(&AzureConnector::CreateOrUpdateManagedDisk, std::move(p));
  EXPECT_EQ(e.type(), ErrorProto::kTimeout) << e.ToString();
  // The message gives the flag's own 3600 seconds, not the shorter scaled time.
  EXPECT_EQ(e.error_detail(),
            "Disk creation is in process for disk: slow; not finished after 3600 seconds");
  // Six requests of 0.6 s use up the 3.6 s, and one more is counted, which makes seven.
  EXPECT_EQ(Calls("GET").size() - gets, 7u);
  FLAGS_kavix_azure_connector_managed_disk_poll_deadline_secs = saved;
}

// Goes through four deletions: conflicts that clear up, an accepted deletion followed by status
// polls, a disk that is already absent, and conflicts that outlast the retry limit.
TEST_F(ManagedDiskOpsTest, DeleteWaitsOutConflictsAndFollowsAcceptedDeletion) {
  auto& s = env_.stand_in();
  s.PutComputeResource(Path("disks", "busy"), "{}");
  // The last number is how many DELETEs meet a conflict first: 2 conflicts and then the success
  // make the 3 calls expected below.
  s.SetComputeDeleteReply(Path("disks", "busy"), {200, false, {}, 2});
  EXPECT_EQ(Delete("busy").type(), ErrorProto::kNoError);
  auto deletes = Calls("DELETE");
  ASSERT_EQ(deletes.size(), 3u);
  // Lower-case segments reach the same disk.
  EXPECT_EQ(deletes[0].target, "/subscriptions/" + s.options().subscription_id +
                                   "/resourcegroups/rg1/providers/microsoft.compute/disks/busy"
                                   "?api-version=2018-06-01");
  EXPECT_TRUE(s.ComputeResource(Path("disks", "busy")).empty());

  s.PutComputeResource(Path("disks", "async"), "{}");
  s.SetComputeDeleteReply(Path("disks", "async"), {202, true, {}, 0});
  // Cleared so that the count below sees only the requests of this deletion.
  s.ClearLog();
  EXPECT_EQ(Delete("async").type(), ErrorProto::kNoError);
  int status_polls = 0;
  // Adds 0 or 1 for each logged request; the operation's path counts in either spelling.
  for (const auto& r : s.Log()) status_polls += r.target.find("standin.operations") != std::string::npos ||
                                                r.target.find("Standin.Operations") != std::string::npos;
  EXPECT_EQ(status_polls, 2);  // 202 once, then 200

  // Already gone is deleted.
  EXPECT_EQ(Delete("never-there").type(), ErrorProto::kNoError);

  // Restores the flags when the test is left, also after a failed assertion.
  gflags::FlagSaver saver;
  FLAGS_kavix_cloud_azure_delete_managed_disk_max_retries = 2;
  s.PutComputeResource(Path("disks", "stuck"), "{}");
  // 100 conflicts are more than the limit of 2 retries can wait out, so the operation gives up
  // after 1 first try and 2 retries, 3 DELETEs in all, and reports kAlreadyExists.
  s.SetComputeDeleteReply(Path("disks", "stuck"), {200, false, {}, 100});
  const size_t before = Calls("DELETE").size();
  EXPECT_EQ(Delete("stuck").type(), ErrorProto::kAlreadyExists);
  EXPECT_EQ(Calls("DELETE").size() - before,
            static_cast<size_t>(FLAGS_kavix_cloud_azure_delete_managed_disk_max_retries + 1));
}

// A 202 only says that the deletion was accepted. Without a location header there is nowhere to
// ask how it ended, so the operation must fail instead of taking the disk for deleted.
TEST_F(ManagedDiskOpsTest, AcceptedDeletionWithoutLocationFails) {
  env_.stand_in().PutComputeResource(Path("disks", "d1"), "{}");
  env_.stand_in().SetComputeDeleteReply(Path("disks", "d1"), {202, false, {}, 0});
  auto e = Delete("d1");
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "Unable to find location header in the response.");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
