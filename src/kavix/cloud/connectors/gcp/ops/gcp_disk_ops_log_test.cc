// The disk and VM operations with verbose logs on, through successes,
// refusals and a token renewal: no token, JWT or customer-supplied disk key
// in any log line.
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/ops/attach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/delete_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/detach_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_disk_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/list_disks_op.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::Fault;
using testing::GcpDiskFamily;

// Planted in the disk's JSON and in a broken reply, then searched for in the captured log, so it
// must not occur there for another reason.
constexpr char kRawKey[] = "bG9nLWdyZXAtY3VzdG9tZXIta2V5LTAxMjM0NTY3";

// Runs each disk and VM operation once or more under verbose logging, then searches the captured
// text for every secret the run produced.
TEST(DiskOpsLogTest, NoTokenJwtOrDiskKeyInAnyLogLine) {
  DiskOpsRig rig;
  if (!rig.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  const int saved_v = FLAGS_v;
  SetVerboseLogLevelForTesting(2);
  // Capture starts before the first Run, because the rig logs in lazily there; the first JWT and
  // token are therefore handed out while the log is being recorded.
  LogCapture log;
  const std::string key_json = std::string(R"({"diskEncryptionKey": {"rawKey": ")") + kRawKey +
                               R"(", "sha256": "x"}})";
  auto disk = rig.Disk("keyed");
  disk.extra_json = key_json;
  rig.family().SetDisk(disk);
  GcpDiskFamily::Instance vm;
  vm.project = testing::GcpTestEnv::kProject;
  vm.zone = DiskOpsRig::kZone;
  vm.name = "vm-1";
  // The VM holds the keyed disk, so the later detach has something to remove. The detach must come
  // before the delete, as Compute Engine refuses to delete a disk that is in use.
  vm.disks.push_back({"keyed", GcpDiskFamily::DiskUrl(FLAGS_kavix_cloud_gcp_compute_host, disk)});
  rig.family().SetInstance(vm);

  FetchDiskInfoOp::Params fetch;
  fetch.zone = DiskOpsRig::kZone;
  fetch.disk_name = "keyed";
  fetch.result = std::make_shared<GcpConnectorInterface::FetchDiskInfoResult>();
  EXPECT_EQ(rig.Run<FetchDiskInfoOp>(fetch).type, ErrorProto::kNoError);
  ASSERT_TRUE(fetch.result->disk);
  // Proves that the key really passed through the parsed reply, without which its absence from the
  // log would mean little.
  EXPECT_EQ(fetch.result->disk->disk_encryption_key().raw_key(), kRawKey);
  // A body that does not parse, with the key in it.
  auto broken = Fault("GET", 200, 1);
  // The array is never closed, so the parse fails and the error path runs with the key in the raw
  // body.
  broken.body = std::string(R"({"rawKey": ")") + kRawKey + R"(", "sizeGb": [)";
  rig.stand_in().AddFault(broken);
  EXPECT_EQ(rig.Run<FetchDiskInfoOp>(fetch).type, ErrorProto::kCloudInternalError);

  ListDisksOp::Params list;
  list.zone = DiskOpsRig::kZone;
  EXPECT_EQ(rig.Run<ListDisksOp>(list).type, ErrorProto::kNoError);

  FetchVMInfoOp::Params vm_read;
  vm_read.zone = DiskOpsRig::kZone;
  vm_read.instance_name = "vm-1";
  vm_read.result = std::make_shared<GcpConnectorInterface::FetchVMInfoResult>();
  EXPECT_EQ(rig.Run<FetchVMInfoOp>(vm_read).type, ErrorProto::kNoError);

  CreateDiskOp::Params create;
  create.disk_name = "new-1";
  create.disk_type = "pd-ssd";
  create.size_gb = 10;
  create.zone = DiskOpsRig::kZone;
  // One refused POST takes the create through its failure logging as well.
  rig.stand_in().AddFault(Fault("POST", 400, 1));
  EXPECT_EQ(rig.Run<CreateDiskOp>(create).type, ErrorProto::kPermissionDenied);

  AttachDiskOp::Params attach;
  attach.zone = DiskOpsRig::kZone;
  attach.instance_name = "vm-1";
  attach.project_id = testing::GcpTestEnv::kProject;
  // No such disk exists, so the attach ends in kNonExistent.
  attach.disk_name = "none";
  attach.device_name = "none";
  EXPECT_EQ(rig.Run<AttachDiskOp>(attach).type, ErrorProto::kNonExistent);

  DetachDiskOp::Params detach;
  detach.zone = DiskOpsRig::kZone;
  detach.instance_name = "vm-1";
  detach.project_id = testing::GcpTestEnv::kProject;
  detach.device_name = "keyed";
  EXPECT_EQ(rig.Run<DetachDiskOp>(detach).type, ErrorProto::kNoError);

  // A renewal mid-way: a new token and a new JWT.
  rig.stand_in().ExpireTokens();
  DeleteDiskOp::Params del;
  del.zone = DiskOpsRig::kZone;
  del.disk_name = "keyed";
  EXPECT_EQ(rig.Run<DeleteDiskOp>(del).type, ErrorProto::kNoError);
  SetVerboseLogLevelForTesting(saved_v);

  // Collected after the last operation, so that secrets issued by the renewal are included.
  std::vector<std::string> secrets = rig.stand_in().KnownSecrets();
  // At least two tokens show that the renewal took place and that the search covers a renewed
  // token too.
  ASSERT_GE(rig.stand_in().IssuedTokens().size(), 2U);
  secrets.push_back(kRawKey);
  const std::string all = log.text();
  // An empty or non-verbose log would pass the search below without testing anything.
  EXPECT_NE(all.find("JSON output is "), std::string::npos) << "the verbose log was on";
  for (const auto& secret : secrets) {
    // The failure message shows just the first 12 characters of the secret.
    EXPECT_EQ(all.find(secret), std::string::npos) << "a secret in the log: " << secret.substr(0, 12);
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
