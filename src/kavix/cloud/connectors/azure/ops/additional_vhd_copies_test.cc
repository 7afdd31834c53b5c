// The VHD copies into a cluster's further storage accounts against the
// stand-in: the read SAS of the source blob, copies that stay pending and
// copies that fail, and sources the blob service refuses.

#include <unistd.h>

#include <ctime>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/copy_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/create_additional_vhd_files_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "open_util/base/log_capture_testing.h"

DECLARE_int32(kavix_cloud_azure_vhd_copy_sas_slack_secs);

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;

constexpr char kImage[] = "node-image.vhd";

class AdditionalVhdCopiesTest : public NetworkOpTest {
 protected:
  void SetUp() override {
    for (const char* rg : {"clu0", "clu1"}) {
      stand_in().PutNetworkResource(std::string("/resourceGroups/") + rg,
                                    std::string("{\"name\":\"") + rg + "\"}");
    }
    stand_in().AddStorageAccount("clu0", "pre77ssd00");
    stand_in().PutStoredBlob("pre77ssd00", "velantracontainer", kImage, std::string(8192, 'v'),
                             true);
  }

  // Two groups of two accounts: account 0 is the source, 1..3 get copies.
  std::shared_ptr<CreateAdditionalVHDFilesOp> NewOp() {
    auto p = Params<CreateAdditionalVHDFilesOp::Params>();
    p.cluster_name = "clu";
    p.src_storage_account_name = "pre77ssd00";
    p.storage_container_name = "velantracontainer";
    p.src_blob_name = kImage;
    p.num_additional_storage_accounts = 3;
    p.location = "westus";
    p.num_storage_accounts_per_resource_group = 2;
    p.num_resource_groups = 2;
    p.storage_account_prefix = "pre";
    p.unique_suffix = "77";
    return std::make_shared<CreateAdditionalVHDFilesOp>(std::move(p));
  }

  std::string AllProgress() {
    std::string out;
    for (const auto& p : Progress()) out += p + "\n";
    return out;
  }
};

int64_t UtcSecs(const std::string& text) {
  struct tm tm {};
  if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) return -1;
  return timegm(&tm);
}

TEST_F(AdditionalVhdCopiesTest, PendingCopiesEndWithEveryAccountHoldingTheImage) {
  LogCapture logs;
  stand_in().ScriptCopyStates({"pending", "pending", "success"});
  const int64_t before = time(nullptr);
  auto op = NewOp();
  const Error e = Run(op);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e << "\n" << AllProgress();
  for (const char* account : {"pre77ssd01", "pre77ssd10", "pre77ssd11"}) {
    testing::AzureStandIn::StoredBlob blob;
    ASSERT_TRUE(stand_in().GetStoredBlob(account, "velantracontainer", kImage, &blob)) << account;
    EXPECT_EQ(blob.data, std::string(8192, 'v')) << account;
  }
  EXPECT_EQ(ProgressCount("----- Copied VHD files."), 3);
  EXPECT_TRUE(stand_in().RefusedCopySources().empty());

  // One SAS, for reading the source blob only, over HTTPS, and expiring
  // soon after the copies' deadline; no account-wide SAS is asked for.
  const std::string body = stand_in().LastStorageBody("listservicesas");
  EXPECT_NE(body.find("\"canonicalizedResource\":\"/blob/pre77ssd00/velantracontainer/node-image.vhd\""),
            std::string::npos) << body;
  EXPECT_NE(body.find("\"signedPermission\":\"r\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"signedResource\":\"b\""), std::string::npos) << body;
  EXPECT_NE(body.find("\"signedProtocol\":\"https\""), std::string::npos) << body;
  const size_t at = body.find("\"signedExpiry\":\"") + 16;
  const int64_t expiry = UtcSecs(body.substr(at, body.find('"', at) - at));
  const int64_t lifetime = int64_t{FLAGS_kavix_cloud_azure_copy_blob_deadline_secs} +
                           FLAGS_kavix_cloud_azure_vhd_copy_sas_slack_secs;
  EXPECT_GE(expiry, before + lifetime);
  EXPECT_LE(expiry, time(nullptr) + lifetime + 1);
  EXPECT_EQ(stand_in().LastStorageBody("listaccountsas"), "");

  // Neither the SAS nor an account key reaches the log or the progress.
  const std::string progress = AllProgress();
  for (const auto& secret : stand_in().IssuedStorageSecrets()) {
    EXPECT_EQ(logs.text().find(secret), std::string::npos) << "secret in the log";
    EXPECT_EQ(progress.find(secret), std::string::npos) << "secret in the progress";
  }
  for (const char* account : {"pre77ssd01", "pre77ssd10", "pre77ssd11"}) {
    for (const auto& key : stand_in().StorageKeys(account)) {
      EXPECT_EQ(logs.text().find(key), std::string::npos) << account;
    }
  }
  EXPECT_NE(logs.text().find("Source blob sas url: https://pre77ssd00.blob.core.windows.net/"
                             "velantracontainer/node-image.vhd\n"),
            std::string::npos);
}

TEST_F(AdditionalVhdCopiesTest, AFailedCopyEndsTheOperationWithItsError) {
  stand_in().ScriptCopyStates({"pending", "failed"}, "500 InternalError Copy failed.");
  auto op = NewOp();
  const Error e = Run(op);
  // The other copies are not cancelled: they run to their end and change
  // nothing (bounded wait, then a moment for their replies).
  testing::AzureStandIn::StoredBlob blob;
  for (int i = 0; i < 500 && !(stand_in().GetStoredBlob("pre77ssd10", "velantracontainer", kImage,
                                                        &blob) &&
                               stand_in().GetStoredBlob("pre77ssd11", "velantracontainer", kImage,
                                                        &blob));
       ++i) {
    usleep(10000);
  }
  usleep(200000);
  EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << e;
  EXPECT_NE(e.error_detail().find("Copy failed."), std::string::npos) << e;
  EXPECT_EQ(ProgressCount("Failure during Blob Copy."), 1);
  EXPECT_LT(ProgressCount("----- Copied VHD files."), 3);
}

TEST_F(AdditionalVhdCopiesTest, TheBlobServiceReadsAnotherAccountOnlyWithAFittingSas) {
  stand_in().AddStorageAccount("clu0", "pre77ssd01");
  stand_in().PutStoredBlob("pre77ssd01", "velantracontainer", "placeholder", "", false);
  stand_in().PutStoredBlob("pre77ssd00", "velantracontainer", "other.vhd", std::string(512, 'o'),
                           true);
  const std::string good = stand_in().BlobReadSas("pre77ssd00", "velantracontainer", kImage);
  std::string tampered = good;
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  struct Case {
    std::string blob;
    std::string sas;
    const char* refusal;  // "" when the copy goes through
  } cases[] = {
      {kImage, good, ""},
      {kImage, "", "no signature"},
      {kImage, tampered, "signature does not match"},
      {kImage, stand_in().BlobReadSas("pre77ssd00", "velantracontainer", kImage, "2001-01-01T00:00:00Z"),
       "expired"},
      // A SAS of one blob does not open its neighbour.
      {"other.vhd", good, "signature does not match"},
  };
  for (const auto& c : cases) {
    const size_t refused = stand_in().RefusedCopySources().size();
    auto p = Params<AzureConnectorInterface::CopyBlobParams>();
    p.resource_group_name = "clu0";
    p.src_blob_url = "https://pre77ssd00.blob.core.windows.net/velantracontainer/" + c.blob +
                     (c.sas.empty() ? "" : "?" + c.sas);
    p.dest_blob_name = c.blob;
    p.dest_storage_account_name = "pre77ssd01";
    p.dest_storage_container_name = "velantracontainer";
    p.dest_storage_access_key = stand_in().StorageKeys("pre77ssd01")[0];
    p.wait_for_completion = true;
    const Error e = Run(std::make_shared<CopyBlobOp>(std::move(p)));
    const auto refusals = stand_in().RefusedCopySources();
    if (*c.refusal == '\0') {
      EXPECT_EQ(e.type(), ErrorProto::kNoError) << e << " " << (refusals.empty() ? "" : refusals.back());
      EXPECT_EQ(refusals.size(), refused);
    } else {
      EXPECT_NE(e.type(), ErrorProto::kNoError) << c.refusal;
      ASSERT_EQ(refusals.size(), refused + 1) << c.refusal;
      EXPECT_NE(refusals.back().find(c.refusal), std::string::npos) << refusals.back();
    }
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
