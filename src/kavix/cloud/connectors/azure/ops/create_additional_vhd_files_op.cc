#include "kavix/cloud/connectors/azure/ops/create_additional_vhd_files_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/copy_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_account_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_container_op.h"
#include "kavix/cloud/connectors/azure/ops/find_storage_key_op.h"
#include "kavix/cloud/connectors/azure/ops/list_service_sas_op.h"
#include "marvend/vault/util/time.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

DEFINE_int32(kavix_cloud_azure_vhd_copy_sas_slack_secs, 900,
             "The read SAS of the source VHD blob expires this many seconds after the latest "
             "time a copy may still be running (the copy deadline).");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

int32_t IndexWidth(int32_t count) {
  int32_t width = 1;
  for (int32_t largest = count - 1; largest >= 10; largest /= 10) ++width;
  return width;
}

std::string ClusterStorageAccountName(int32_t g, int32_t k, int32_t g_width, int32_t k_width,
                                      const std::string& prefix, const std::string& suffix) {
  return prefix + suffix + "ssd" + StringPrintf("%0*d%0*d", g_width, g, k_width, k);
}

CreateAdditionalVHDFilesOp::CreateAdditionalVHDFilesOp(Params params)
    : NetworkOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.cluster_name),
      params_(std::move(params)) {
  CHECK_GT(params_.num_storage_accounts_per_resource_group, 0);
}

CreateAdditionalVHDFilesOp::~CreateAdditionalVHDFilesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string CreateAdditionalVHDFilesOp::AccountName(int32_t i) const {
  const int32_t p = params_.num_storage_accounts_per_resource_group;
  return ClusterStorageAccountName(i / p, i % p, IndexWidth(params_.num_resource_groups),
                                   IndexWidth(p), params_.storage_account_prefix,
                                   params_.unique_suffix);
}

std::string CreateAdditionalVHDFilesOp::AccountGroup(int32_t i) const {
  return GetResourceGroupName(i / params_.num_storage_accounts_per_resource_group,
                              params_.num_resource_groups, params_.cluster_name);
}

void CreateAdditionalVHDFilesOp::StartImpl() {
  if (params_.num_additional_storage_accounts < 1) {
    FinishOnRunner();
    return;
  }
  progress_reporter_("----- Finding the SAS token.");
  // Read access to the one source blob, no longer than the copies may take.
  const int64_t now_usecs =
      context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
  AzureConnectorInterface::ListServiceSASParams p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.resource_group_name = GetResourceGroupName(0, params_.num_resource_groups, params_.cluster_name);
  p.storage_account_name = params_.src_storage_account_name;
  p.canonicalized_resource_path = SourceBlobResource();
  p.signed_expiry = SourceSasExpiry(now_usecs);
  p.signed_permission = "r";
  p.signed_protocol = "https";
  p.signed_resource = "b";
  auto op = std::make_shared<ListServiceSASOp>(std::move(p));
  std::function<void()> done = [this, op] {
    SetError(op->error(), op->error_detail());
    if (error_ != ErrorProto::kNoError) {
      FinishOnRunner();
      return;
    }
    sas_token_ = op->result()->service_sas_token;
    progress_reporter_("----- Found the SAS token of the source VHD blob.");
    CreateStorageAccounts();
  };
  runner_->Wrap(&done, true, false, true);
  muter_.Wrap(&done);
  op->Start(std::move(done), true, nullptr);
}

std::string CreateAdditionalVHDFilesOp::SourceBlobResource() const {
  return "/blob/" + params_.src_storage_account_name + "/" + params_.storage_container_name + "/" +
         params_.src_blob_name;
}

std::string CreateAdditionalVHDFilesOp::SourceSasExpiry(int64_t now_usecs) {
  const int64_t secs = int64_t{FLAGS_kavix_cloud_azure_copy_blob_deadline_secs} +
                       FLAGS_kavix_cloud_azure_vhd_copy_sas_slack_secs;
  return marvend::vault::util::ConvertTimestampToUTCString(
      static_cast<uint64_t>(now_usecs + secs * 1000000), "%Y-%m-%dT%H:%M:%SZ");
}

void CreateAdditionalVHDFilesOp::FanOut(const char* failure_line, Starter start,
                                        std::function<void(int32_t, misc::BaseOp*)> each,
                                        std::function<void()> next) {
  auto outstanding = std::make_shared<int32_t>(params_.num_additional_storage_accounts);
  auto failed = std::make_shared<bool>(false);
  for (int32_t i = 1; i <= params_.num_additional_storage_accounts; ++i) {
    start(i, [this, i, outstanding, failed, failure_line, each, next](misc::BaseOp* op) {
      if (*failed) return;
      SetError(op->error(), static_cast<AzureConnectorBaseOp*>(op)->error_detail());
      if (error_ != ErrorProto::kNoError) {
        *failed = true;
        progress_reporter_(failure_line);
        FinishOnRunner();
        return;
      }
      each(i, op);
      CHECK(*outstanding > 0) << "*num_outstanding_cbs > 0";
      if (--*outstanding == 0) next();
    });
  }
}

namespace {
// Starts `op` with `done(op)` run on `runner`, muted by `muter`.
template <typename Op>
void StartSub(const std::shared_ptr<Op>& op, thread::ClosureRunner* runner, thread::CallbackMuter* muter,
              std::function<void(misc::BaseOp*)> done) {
  std::function<void()> cb = [op, done = std::move(done)] { done(op.get()); };
  runner->Wrap(&cb, true, false, true);
  muter->Wrap(&cb);
  op->Start(std::move(cb), true, nullptr);
}
}  // namespace

void CreateAdditionalVHDFilesOp::CreateStorageAccounts() {
  progress_reporter_("----- Creating various storage accounts.");
  for (int32_t i = 1; i <= params_.num_additional_storage_accounts; ++i) {
    storage_access_token_map_[AccountName(i)] = "";
  }
  FanOut(
      "Failure during additional storage account creation.",
      [this](int32_t i, std::function<void(misc::BaseOp*)> done) {
        AzureConnectorInterface::CreateStorageAccountParams p;
        p.op_context = context_;
        p.connector_context = azure_context_;
        p.progress_reporter = progress_reporter_;
        p.storage_account_name = AccountName(i);
        p.location = params_.location;
        p.sku_name = "Premium_LRS";
        p.resource_group_name = AccountGroup(i);
        p.kind = "Storage";
        StartSub(std::make_shared<CreateStorageAccountOp>(std::move(p)), runner_.get(), &muter_,
                 std::move(done));
      },
      [this](int32_t i, misc::BaseOp*) {
        progress_reporter_(StringPrintf("Created storage account: %s", AccountName(i).c_str()));
      },
      [this] { FindStorageKeys(); });
}

void CreateAdditionalVHDFilesOp::FindStorageKeys() {
  progress_reporter_("----- Finding various storage access keys.");
  auto results = std::make_shared<
      std::unordered_map<int32_t, std::shared_ptr<AzureConnectorInterface::ListEntityResult>>>();
  FanOut(
      "Failure during additional storage account key fetch.",
      [this, results](int32_t i, std::function<void(misc::BaseOp*)> done) {
        AzureConnectorInterface::ListStorageKeyParams p;
        p.op_context = context_;
        p.connector_context = azure_context_;
        p.progress_reporter = progress_reporter_;
        p.resource_group_name = AccountGroup(i);
        p.storage_account_name = AccountName(i);
        p.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
        (*results)[i] = p.result;
        StartSub(std::make_shared<FindStorageKeyOp>(std::move(p)), runner_.get(), &muter_,
                 std::move(done));
      },
      [this, results](int32_t i, misc::BaseOp*) {
        const std::string name = AccountName(i);
        CHECK(storage_access_token_map_.count(name) > 0);
        storage_access_token_map_[name] = (*results)[i]->name;
        progress_reporter_(StringPrintf("Found access key for storage account: %s", name.c_str()));
      },
      [this] { CreateStorageContainers(); });
}

void CreateAdditionalVHDFilesOp::CreateStorageContainers() {
  progress_reporter_("----- Creating various storage containers.");
  FanOut(
      "Failure during additional storage container creation.",
      [this](int32_t i, std::function<void(misc::BaseOp*)> done) {
        AzureConnectorInterface::CreateStorageContainerParams p;
        p.op_context = context_;
        p.connector_context = azure_context_;
        p.progress_reporter = progress_reporter_;
        p.storage_account_name = AccountName(i);
        p.storage_container_name = params_.storage_container_name;
        p.resource_group_name = AccountGroup(i);
        StartSub(std::make_shared<CreateStorageContainerOp>(std::move(p)), runner_.get(), &muter_,
                 std::move(done));
      },
      [this](int32_t, misc::BaseOp*) { progress_reporter_("Created storage container"); },
      [this] { CopyVHDFiles(); });
}

void CreateAdditionalVHDFilesOp::CopyVHDFiles() {
  progress_reporter_("----- Copying VHD files.");
  const std::string base = StringPrintf(
      "https://%s.blob.%s/%s/%s", params_.src_storage_account_name.c_str(),
      GetStorageServiceUrlSuffix(azure_context_).c_str(), params_.storage_container_name.c_str(),
      params_.src_blob_name.c_str());
  FanOut(
      "Failure during Blob Copy.",
      [this, base](int32_t i, std::function<void(misc::BaseOp*)> done) {
        const std::string name = AccountName(i);
        CHECK(storage_access_token_map_.count(name) > 0);
        AzureConnectorInterface::CopyBlobParams p;
        p.op_context = context_;
        p.connector_context = azure_context_;
        p.progress_reporter = progress_reporter_;
        p.resource_group_name = AccountGroup(i);
        p.src_blob_url = base + "?" + sas_token_;
        p.dest_blob_name = params_.src_blob_name;
        p.dest_storage_account_name = name;
        p.dest_storage_container_name = params_.storage_container_name;
        p.dest_storage_access_key = storage_access_token_map_[name];
        p.wait_for_completion = true;
        LOG(INFO) << "Source blob sas url: " << base;
        StartSub(std::make_shared<CopyBlobOp>(std::move(p)), runner_.get(), &muter_,
                 std::move(done));
      },
      [this](int32_t, misc::BaseOp*) { progress_reporter_("----- Copied VHD files."); },
      [this] {
        SetError(ErrorProto::kNoError, "");
        FinishOnRunner();
      });
}

}  // namespace velantra::kavix::cloud::azure
