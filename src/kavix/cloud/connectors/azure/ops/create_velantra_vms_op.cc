/*
 * Works out how many storage accounts and resource groups a new cluster needs, creates them and
 * deploys the VMs into them. The constructor only plans: it derives counts and names and leaves a
 * reason in plan_error_, which StartImpl reports before it starts a sub-operation. From there each
 * step starts the next from its completion callback: validation, resource groups, first storage
 * account, its key, container, image upload, image copies, deployments. Steps hand data on through
 * members such as vhd_storage_account_key_ and os_file_name_, so their order matters. An existing
 * storage account skips container and upload, and an existing resource group skips group creation.
 */
#include "kavix/cloud/connectors/azure/ops/create_velantra_vms_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/check_cloud_service_op.h"
#include "kavix/cloud/connectors/azure/ops/create_additional_vhd_files_op.h"
#include "kavix/cloud/connectors/azure/ops/create_cloud_service_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_account_op.h"
#include "kavix/cloud/connectors/azure/ops/create_storage_container_op.h"
#include "kavix/cloud/connectors/azure/ops/find_storage_key_op.h"
#include "kavix/cloud/connectors/azure/ops/upload_vhd_file_op.h"
#include "kavix/cloud/connectors/azure/ops/validate_params_op.h"
#include "open_util/base/acm_random.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/utils/secret_file.h"

// A negative value selects the default of the cluster type. Zero counts as a given size, because
// DiskCapacities tests for >= 0.
DEFINE_int32(kavix_cloud_azure_cluster_ssd_capacity_gb, -1,
    "Size of SSD drive if specified, otherwise default size is used.");
DEFINE_int32(kavix_cloud_azure_cluster_hdd_capacity_gb, -1,
    "Size of HDD drive if specified, otherwise default size is used.");
// Looked up twice through ResolveSecret: StartImpl checks that a password exists before anything
// is created, and CreateDeployment fetches it again for the deployments, so no member holds it in
// between.
DEFINE_string(velantra_azure_vm_admin_password, "",
    "Password of the administrator account (azureuser) of the cluster VMs. Prefer "
    "--velantra_azure_vm_admin_password_file.");
DEFINE_string(velantra_azure_vm_admin_password_file, "",
    "File (readable by its owner only) holding the password of the administrator account of "
    "the cluster VMs.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
// The upload, the copies and the source of the copies share this one container name. An existing
// storage account must already hold the image in it when more accounts are to be filled from
// there.
constexpr char kContainer[] = "velantracontainer";
// Compared with the full name, so prefix, indexes and suffix share these 24 characters. The suffix
// alone takes 11 or 12 of them when it is generated.
constexpr size_t kMaxAccountName = 24;

// Rounds up for the positive counts used here: 10 VMs at 4 per group give 2 + 1 = 3 groups, while
// 8 give exactly 2. Adding the remainder test avoids the overflow that a + b - 1 could have. b
// must not be zero.
int32_t CeilDiv(int32_t a, int32_t b) { return a / b + (a % b ? 1 : 0); }

// Returns the last `keep` digits of the current time in milliseconds. The low digits are kept
// because they change fastest: 1700000123456 with keep = 10 gives "0000123456". Ten digits repeat
// after about 115 days, so a random number is appended wherever this is used.
std::string TimeDigits(size_t keep) {
  std::string ms = std::to_string(WallTime::NowUsecs() / 1000);
  if (ms.size() > keep) ms = ms.substr(ms.size() - keep);
  return ms;
}

// Draws from 0 to 99, which adds one or two digits to a name. The seed mixes host, process and
// time, so that two processes planning at the same moment are unlikely to get the same names.
int32_t RandomUpTo100() {
  ACMRandom random(ACMRandom::HostnamePidTimeSeed());
  return random.Uniform(100);
}
}  // namespace

// Recovers the stem by looking for the last 's' or 'd' and cutting two characters before it, which
// drops "ssd" and what follows. For "abcssd01" the last match is the 'd' at 5, so the result is
// the first 3 characters, "abc". A name without a match, or with one before position 2, comes back
// whole, which also keeps p - 2 from wrapping around.
std::string CreateVelantraVMsOp::SuffixOfExistingAccount(const std::string& name) {
  const size_t p = name.find_last_of("sd");
  if (p == std::string::npos || p < 2) return name;
  return name.substr(0, p - 2);
}

// Picks both sizes by cluster type, then lets each flag replace its own size independently.
// StartImpl checks the pair and CreateDeployment computes it again, so both must go through this
// method to agree.
void CreateVelantraVMsOp::DiskCapacities(CloudClusterInfo::Type type, int32_t* ssd_gb,
                                         int32_t* hdd_gb) {
  // The defaults keep the SSD smaller than the HDD in each branch (1020/2048, 2047/2048,
  // 1023/1024), as StartImpl demands. Setting only one flag can break that: an HDD flag of 1000 on
  // a small cluster leaves 1020 against 1000 and is refused.
  int32_t ssd = 1020, hdd = 2048;
  if (type == CloudClusterInfo::kXLarge) {
    ssd = 2047;
  } else if (type == CloudClusterInfo::kNextGen) {
    if (FLAGS_kavix_cloud_azure_nextgen_cluster_create_two_disk_tiers) {
      ssd = 1023;
      hdd = 1024;
    } else {
      // With a single disk tier only the SSD size changes; the HDD size stays at 2048, one above
      // it.
      ssd = 2047;
    }
  }
  *ssd_gb = FLAGS_kavix_cloud_azure_cluster_ssd_capacity_gb >= 0
                ? FLAGS_kavix_cloud_azure_cluster_ssd_capacity_gb
                : ssd;
  *hdd_gb = FLAGS_kavix_cloud_azure_cluster_hdd_capacity_gb >= 0
                ? FLAGS_kavix_cloud_azure_cluster_hdd_capacity_gb
                : hdd;
}

// Computes the whole plan without calling Azure. Missing or non-positive VM counts abort through
// CHECK, while a plan that cannot be carried out sets plan_error_ and returns early, leaving later
// members at their defaults. cloud_cluster_info is kept as a plain pointer, so the caller must
// keep it alive as long as this operation.
CreateVelantraVMsOp::CreateVelantraVMsOp(Params params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter),
                    params.cloud_cluster_info ? params.cloud_cluster_info->name() : ""),
      cloud_cluster_info_(params.cloud_cluster_info) {
  // The base initializer above tests the pointer before reading the name, so a null one gets as
  // far as this check instead of being dereferenced.
  CHECK(cloud_cluster_info_);
  const CloudClusterInfo& info = *cloud_cluster_info_;
  CHECK(info.has_num_vms());
  CHECK(info.has_azure_num_vms_per_storage_account());
  CHECK(info.num_vms() > 0);
  CHECK(info.azure_num_vms_per_storage_account() > 0);
  // Both operands were checked to be positive, so this is at least 1. With 10 VMs and 2 per
  // account it is 5.
  num_storage_accounts_ = CeilDiv(info.num_vms(), info.azure_num_vms_per_storage_account());
  LOG(INFO) << "Need to create: " << num_storage_accounts_ << " storage accounts.";
  const int32_t per_group = info.azure_num_vms_per_resource_group();
  const int32_t per_account = info.azure_num_vms_per_storage_account();
  // Equal values are refused too, so an accepted plan has at least two storage accounts to a full
  // resource group. An unset group size reads as 0 and ends here as well.
  if (per_group <= per_account) {
    plan_error_ = "Number of VMs per resource group should be more than number of VMs per storage account";
    return;
  }
  // Without a whole multiple, one storage account would have to serve VMs of two resource groups.
  if (per_group % per_account != 0) {
    plan_error_ =
        "Number of VMs per resource group should be a multiple of number of VMs per storage account";
    return;
  }
  // Continuing the example, 4 VMs per group and 2 per account give 2 accounts per group, and 10
  // VMs need 3 groups. An existing resource group takes the whole cluster, so the count is then 1
  // whatever the group size.
  num_storage_accounts_per_resource_group_ = per_group / per_account;
  num_resource_groups_ =
      info.is_kwz_in_existing_resource_group() ? 1 : CeilDiv(info.num_vms(), per_group);
  // Group 0 holds the first storage account, and it is also the group that validation and the name
  // check work with.
  resource_group_name_ = GetResourceGroupName(0, num_resource_groups_, resource_group_);
  // Drawn once and kept, since AccountName must give the same name each time it is called for the
  // same indexes.
  unique_suffix_ = TimeDigits(10) + std::to_string(RandomUpTo100());
  storage_account_prefix_ = info.storage_account_prefix();
  existing_storage_account_name_ = info.existing_storage_account_name();
  // An existing account brings its own stem: the stem replaces the generated suffix and the prefix
  // is cleared, so the names of further accounts derive from the existing name alone.
  if (!existing_storage_account_name_.empty()) {
    vhd_storage_account_name_ = existing_storage_account_name_;
    unique_suffix_ = SuffixOfExistingAccount(existing_storage_account_name_);
    storage_account_prefix_.clear();
  } else {
    // AccountName reads the counts, the prefix and the suffix, so it can be called only after all
    // of them are set.
    vhd_storage_account_name_ = AccountName(0, 0);
  }
  // Every name must fit Azure's limit; a clash of two accounts would share
  // one account between groups.
  for (const auto& name : PlannedStorageAccounts()) {
    // The existing account is exempt because its name is not formed here and it is already there.
    if (name.size() > kMaxAccountName && name != existing_storage_account_name_) {
      plan_error_ = "Storage account name " + name +
                    " is longer than 24 characters; use a shorter storage account prefix.";
      return;
    }
  }
}

// Callbacks of the sub-operations capture `this`, so they are muted and waited for before the
// members go away.
CreateVelantraVMsOp::~CreateVelantraVMsOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Names account k of resource group g. The index widths come from the planned totals, so a change
// to either total can change the names of all accounts.
std::string CreateVelantraVMsOp::AccountName(int32_t g, int32_t k) const {
  return ClusterStorageAccountName(g, k, IndexWidth(num_resource_groups_),
                                   IndexWidth(num_storage_accounts_per_resource_group_),
                                   storage_account_prefix_, unique_suffix_);
}

// Account 0 goes first under its actual name, which may be an existing one. Account i then belongs
// to group i / p at position i % p: with p = 2, account 3 is the second account of group 1.
std::vector<std::string> CreateVelantraVMsOp::PlannedStorageAccounts() const {
  std::vector<std::string> names = {vhd_storage_account_name_};
  // The per-group count is still 0 when the constructor stopped early with a plan error; the lower
  // bound of 1 keeps the division below defined.
  const int32_t p = std::max(1, num_storage_accounts_per_resource_group_);
  for (int32_t i = 1; i < num_storage_accounts_; ++i) names.push_back(AccountName(i / p, i % p));
  return names;
}

// Finishes the operation, so a caller must return right after it and start nothing more.
void CreateVelantraVMsOp::Fail(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  LOG(ERROR) << error_detail_;
  FinishOnRunner();
}

// Runs one sub-operation and calls `next` only if it succeeded; a failure becomes this operation's
// own error and ends it. This gives the single-operation steps their order without each one
// repeating the error handling.
template <typename Op, typename P>
void CreateVelantraVMsOp::RunSub(P params, std::function<void(Op*)> next) {
  auto op = std::make_shared<Op>(std::move(params));
  // The callback holds the shared pointer, which keeps the sub-operation alive until it has
  // finished and `next` has read from it.
  std::function<void()> done = [this, op, next = std::move(next)] {
    // Copied on success too, so error_ always reflects the sub-operation that ended last on this
    // path.
    SetError(op->error(), op->error_detail());
    if (error_ != ErrorProto::kNoError) {
      FinishOnRunner();
      return;
    }
    next(op.get());
  };
  runner_->Wrap(&done, true, false, true);
  muter_.Wrap(&done);
  op->Start(std::move(done), true, nullptr);
}

// Refuses bad settings in one place, then hands over to ValidateParams. The later steps rely on
// these checks and do not repeat them, so a new setting that can be judged locally belongs here,
// before resources exist that would be left behind.
void CreateVelantraVMsOp::StartImpl() {
  const CloudClusterInfo& info = *cloud_cluster_info_;
  CHECK(info.has_name());
  if (!info.has_physical_location() || !info.has_type()) {
    Fail(ErrorProto::kInvalidRequest,
         "One of the required field is missing, (physical location, cluster type).");
    return;
  }
  if (!plan_error_.empty()) {
    Fail(ErrorProto::kInvalidRequest, plan_error_);
    return;
  }
  // Settings that would only fail at the deployment are refused before
  // anything is created.
  int32_t ssd = 0, hdd = 0;
  // Flag values are already applied here, so the comparison covers the sizes that the deployment
  // will get.
  DiskCapacities(info.type(), &ssd, &hdd);
  if (ssd >= hdd) {
    Fail(ErrorProto::kInvalidRequest, "SSD capacity should be less than HDD compacity.");
    return;
  }
  if (!info.has_azure_vm_type() || !info.has_azure_vhd_file_path() || !info.has_vm_ip_addresses()) {
    Fail(ErrorProto::kInvalidRequest,
         "The VM size, the VHD file and the VM addresses must be given.");
    return;
  }
  const std::string& path = info.azure_vhd_file_path();
  const size_t sep = path.find_last_of("/\\");
  // The path needs a separator followed by a name: "/images/os.vhd" passes, while "os.vhd" and
  // "/images/" are refused. GetOsFilePathAndCreateVHDStorageAccount takes the part after the last
  // separator without testing again.
  if (sep == std::string::npos || sep + 1 == path.size()) {
    Fail(ErrorProto::kInvalidRequest, "The VHD file path names no file: " + path);
    return;
  }
  // All three names are required, because validation and every deployment pass them on together.
  if (info.azure_vpn_resource_group_name().empty() ||
      info.azure_vpn_virtual_network_name().empty() || info.azure_vpn_subnet_name().empty()) {
    Fail(ErrorProto::kInvalidRequest, "Partial VPN details are provided with the request");
    return;
  }
  if (info.type() == CloudClusterInfo::kNextGen && !info.use_managed_disks()) {
    Fail(ErrorProto::kInvalidRequest,
         "Only managed disk option is supported for deploying Next Gen KWZ");
    return;
  }
  // Only the presence of a password matters at this point. Finding it missing at the deployment
  // would be late, after groups, accounts and the image upload.
  auto [password, err] = utils::ResolveSecret(FLAGS_velantra_azure_vm_admin_password,
                                              FLAGS_velantra_azure_vm_admin_password_file,
                                              "VELANTRA_AZURE_VM_ADMIN_PASSWORD", "");
  if (!err.ok() || password.empty()) {
    Fail(ErrorProto::kInvalidRequest,
         "The administrator password of the cluster VMs is not set "
         "(--velantra_azure_vm_admin_password_file): " +
             (err.ok() ? std::string("empty") : err.text()));
    return;
  }
  ValidateParams();
}

// First step that runs a sub-operation. It checks the VM addresses and the VPN network before any
// resource is created.
void CreateVelantraVMsOp::ValidateParams() {
  progress_reporter_("----- Validating parameters specified for clusterdeployment");
  const CloudClusterInfo& info = *cloud_cluster_info_;
  ValidateParamsOp::Params p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.resource_group_name = resource_group_name_;
  p.progress_reporter = progress_reporter_;
  p.vm_ip_addresses = info.vm_ip_addresses();
  p.vpn_resource_group_name = info.azure_vpn_resource_group_name();
  p.vpn_virtual_network_name = info.azure_vpn_virtual_network_name();
  p.vpn_subnet_name = info.azure_vpn_subnet_name();
  RunSub<ValidateParamsOp>(std::move(p), [this](ValidateParamsOp*) { CheckCloudService(); });
}

void CreateVelantraVMsOp::CheckCloudService() {
  progress_reporter_("----- Checking validity of cluster name.");
  CheckCloudServiceOp::Params p;
  p.context = context_;
  p.connector_context = azure_context_;
  p.resource_group_name = resource_group_name_;
  p.use_existing_resource_group = cloud_cluster_info_->is_kwz_in_existing_resource_group();
  p.progress_reporter = progress_reporter_;
  // Creating groups is skipped when the cluster goes into an existing one; both branches meet
  // again at the first storage account.
  RunSub<CheckCloudServiceOp>(std::move(p), [this](CheckCloudServiceOp*) {
    if (cloud_cluster_info_->is_kwz_in_existing_resource_group()) {
      GetOsFilePathAndCreateVHDStorageAccount();
    } else {
      CreateCloudService();
    }
  });
}

// Starts the creation of all groups at once. The callbacks share one counter and one failure mark,
// and whichever success brings the counter to zero starts the storage steps, since no account can
// be created before its group exists.
void CreateVelantraVMsOp::CreateCloudService() {
  progress_reporter_(StringPrintf("----- Creating %d resource groups.", num_resource_groups_));
  auto outstanding = std::make_shared<int32_t>(num_resource_groups_);
  auto failed = std::make_shared<bool>(false);
  for (int32_t i = 0; i < num_resource_groups_; ++i) {
    const std::string name = GetResourceGroupName(i, num_resource_groups_, resource_group_);
    AzureConnectorInterface::CreateResourceGroupParams p;
    p.op_context = context_;
    p.connector_context = azure_context_;
    p.progress_reporter = progress_reporter_;
    p.location = cloud_cluster_info_->physical_location();
    p.resource_group_name = name;
    auto op = std::make_shared<CreateCloudServiceOp>(std::move(p));
    std::function<void()> done = [this, op, name, outstanding, failed] {
      // The first failure has already finished the operation. Later callbacks must neither finish
      // it a second time nor count down towards the next step.
      if (*failed) return;
      if (op->error() != ErrorProto::kNoError) {
        *failed = true;
        progress_reporter_("Failed during creation of resource groups");
        SetError(op->error(), op->error_detail());
        FinishOnRunner();
        return;
      }
      progress_reporter_(StringPrintf("Created resource group: %s", name.c_str()));
      CHECK(*outstanding > 0);
      if (--*outstanding == 0) GetOsFilePathAndCreateVHDStorageAccount();
    };
    runner_->Wrap(&done, true, false, true);
    muter_.Wrap(&done);
    op->Start(std::move(done), true, nullptr);
  }
}

void CreateVelantraVMsOp::GetOsFilePathAndCreateVHDStorageAccount() {
  const std::string& path = cloud_cluster_info_->azure_vhd_file_path();
  // The bare file name serves as the blob name for the upload, the copies and the deployments. For
  // "/images/os.vhd" it is "os.vhd".
  os_file_name_ = path.substr(path.find_last_of("/\\") + 1);
  CreateVHDStorageAccount();
}

void CreateVelantraVMsOp::CreateVHDStorageAccount() {
  // An existing account needs only its key. The image is not uploaded to it, so it must already
  // contain the blob named by os_file_name_.
  if (!existing_storage_account_name_.empty()) {
    progress_reporter_(StringPrintf("----- Using existing storage account: %s",
                                    vhd_storage_account_name_.c_str()));
    FindVHDStorageAccountKey();
    return;
  }
  progress_reporter_("----- Creating first SSD storage account.");
  AzureConnectorInterface::CreateStorageAccountParams p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.storage_account_name = vhd_storage_account_name_;
  p.location = cloud_cluster_info_->physical_location();
  p.sku_name = "Premium_LRS";
  p.resource_group_name = resource_group_name_;
  p.kind = "Storage";
  RunSub<CreateStorageAccountOp>(std::move(p),
                                 [this](CreateStorageAccountOp*) { FindVHDStorageAccountKey(); });
}

void CreateVelantraVMsOp::FindVHDStorageAccountKey() {
  progress_reporter_("----- Finding VHD storage account access key.");
  AzureConnectorInterface::ListStorageKeyParams p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.resource_group_name = resource_group_name_;
  p.storage_account_name = vhd_storage_account_name_;
  p.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
  // Keeps a second reference, because p is moved into the sub-operation and the callback still has
  // to read the key from the result.
  auto result = p.result;
  RunSub<FindStorageKeyOp>(std::move(p), [this, result](FindStorageKeyOp*) {
    // The access key arrives in the `name` field of the generic result. UploadVHDFile needs it, so
    // this step has to come before the upload.
    vhd_storage_account_key_ = result->name;
    if (existing_storage_account_name_.empty()) {
      // Only a new account needs the container and the upload. An existing one goes straight to
      // the copies, or to the deployment when it is the only account.
      CreateVHDStorageContainer();
    } else if (num_storage_accounts_ == 1) {
      CreateDeployment();
    } else {
      CreateSSDStorageAccountAndCopyVHDFile();
    }
  });
}

void CreateVelantraVMsOp::CreateVHDStorageContainer() {
  progress_reporter_("----- Creating storage container.");
  AzureConnectorInterface::CreateStorageContainerParams p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.storage_account_name = vhd_storage_account_name_;
  p.storage_container_name = kContainer;
  p.resource_group_name = resource_group_name_;
  RunSub<CreateStorageContainerOp>(std::move(p),
                                   [this](CreateStorageContainerOp*) { UploadVHDFile(); });
}

void CreateVelantraVMsOp::UploadVHDFile() {
  progress_reporter_("----- Uploading VHD file.");
  UploadVHDFileOp::Params p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.resource_group_name = resource_group_name_;
  p.storage_account_name = vhd_storage_account_name_;
  p.storage_access_key = vhd_storage_account_key_;
  p.storage_container_name = kContainer;
  p.local_vhd_path = cloud_cluster_info_->azure_vhd_file_path();
  p.blob_name = os_file_name_;
  RunSub<UploadVHDFileOp>(std::move(p), [this](UploadVHDFileOp*) {
    // A single account already holds the image it needs, so there is nothing to copy.
    if (num_storage_accounts_ == 1) {
      CreateDeployment();
    } else {
      CreateSSDStorageAccountAndCopyVHDFile();
    }
  });
}

void CreateVelantraVMsOp::CreateSSDStorageAccountAndCopyVHDFile() {
  progress_reporter_("----- Copying VHD file into additional SSD storage accounts.");
  CreateAdditionalVHDFilesOp::Params p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.cluster_name = resource_group_;
  p.src_storage_account_name = vhd_storage_account_name_;
  p.storage_container_name = kContainer;
  p.src_blob_name = os_file_name_;
  // Account 0 is the source of the copies and is not counted: 5 planned accounts mean 4 additional
  // ones.
  p.num_additional_storage_accounts = num_storage_accounts_ - 1;
  p.location = cloud_cluster_info_->physical_location();
  // The grouping, prefix and suffix passed here are the same values AccountName uses, so the
  // copies can go to the accounts of the plan.
  p.num_storage_accounts_per_resource_group = num_storage_accounts_per_resource_group_;
  p.num_resource_groups = num_resource_groups_;
  p.storage_account_prefix = storage_account_prefix_;
  p.unique_suffix = unique_suffix_;
  RunSub<CreateAdditionalVHDFilesOp>(std::move(p),
                                     [this](CreateAdditionalVHDFilesOp*) { CreateDeployment(); });
}

// Starts one deployment per resource group, all at once, and splits the VMs and accounts between
// them. Full groups take the fixed share and the last takes the rest: 10 VMs in groups of 4 become
// 4, 4 and 2, and their 5 accounts become 2, 2 and 1.
void CreateVelantraVMsOp::CreateDeployment() {
  progress_reporter_("----- Creating various VMs, storage accounts via the deployment.");
  const CloudClusterInfo& info = *cloud_cluster_info_;
  deployment_results_.resize(num_resource_groups_);
  auto outstanding = std::make_shared<int32_t>(num_resource_groups_);
  auto failed = std::make_shared<bool>(false);
  int32_t vms_left = info.num_vms();
  int32_t accounts_left = num_storage_accounts_;
  // One prefix is shared by all deployments of this run; the group index added below tells them
  // apart.
  const std::string prefix =
      "deployment" + std::to_string(WallTime::NowUsecs() / 1000) + std::to_string(RandomUpTo100());
  int32_t ssd = 0, hdd = 0;
  DiskCapacities(info.type(), &ssd, &hdd);
  // Checked in StartImpl.
  const std::string password =
      utils::ResolveSecret(FLAGS_velantra_azure_vm_admin_password,
                           FLAGS_velantra_azure_vm_admin_password_file,
                           "VELANTRA_AZURE_VM_ADMIN_PASSWORD", "")
          .first;
  for (int32_t i = 0; i < num_resource_groups_; ++i) {
    const bool last = i == num_resource_groups_ - 1;
    auto result = std::make_shared<CreateDeploymentOp::Result>();
    // Stored before the deployment starts, so deployment_results_ has an entry for each group in
    // index order, including a group whose deployment fails.
    deployment_results_[i] = result;
    const std::string group = GetResourceGroupName(i, num_resource_groups_, resource_group_);
    // Uses the prefix from the cluster info, not storage_account_prefix_, which the constructor
    // clears for an existing storage account.
    const std::string custom_vm_name =
        info.storage_account_prefix() + TimeDigits(10) + std::to_string(RandomUpTo100());
    CreateDeploymentOp::Params p;
    p.op_context = context_;
    p.connector_context = azure_context_;
    p.progress_reporter = progress_reporter_;
    p.resource_group_name = group;
    p.deployment_name = prefix + std::to_string(i);
    p.storage_account_name = AccountName(i, i);
    p.custom_vm_name = custom_vm_name;
    p.cluster_type = info.type();
    p.use_managed_disks = info.use_managed_disks();
    p.ssd_capacity_gb = ssd;
    p.hdd_capacity_gb = hdd;
    p.vm_size = info.azure_vm_type();
    p.admin_username = "azureuser";
    p.admin_password = password;
    p.os_file_name = os_file_name_;
    p.vpn_resource_group_name = info.azure_vpn_resource_group_name();
    p.vpn_virtual_network_name = info.azure_vpn_virtual_network_name();
    p.vpn_subnet_name = info.azure_vpn_subnet_name();
    // The last group must use the remainder. With a single existing group, the first is also the
    // last and takes all VMs, even beyond the configured group size.
    const int32_t vms = last ? vms_left : info.azure_num_vms_per_resource_group();
    const int32_t accounts = last ? accounts_left : num_storage_accounts_per_resource_group_;
    vms_left -= vms;
    accounts_left -= accounts;
    p.num_vms = vms;
    p.vm_ip_addresses = info.vm_ip_addresses();
    p.num_vms_per_storage_account = info.azure_num_vms_per_storage_account();
    p.num_storage_accounts = accounts;
    p.num_vms_per_resource_group = info.azure_num_vms_per_resource_group();
    p.resource_group_index = i;
    p.deletion_prevention = info.deletion_protection();
    p.result = result;
    auto op = std::make_shared<CreateDeploymentOp>(std::move(p));
    // The first failure decides the error, but the operation ends only
    // once every deployment has: none keeps running behind the caller.
    std::function<void()> done = [this, op, result, group, custom_vm_name, outstanding, failed] {
      CHECK(*outstanding > 0);
      --*outstanding;
      if (op->error() != ErrorProto::kNoError) {
        if (!*failed) {
          *failed = true;
          progress_reporter_("Failed during deployment resource groups");
          SetError(op->error(), op->error_detail());
        }
      } else {
        progress_reporter_(StringPrintf("Deployed resource group: %s", group.c_str()));
        // Index 0 is appended to name the first VM of the group. These two fields are filled only
        // after success.
        result->vm_name = custom_vm_name + "0";
        result->resource_group_name = group;
      }
      if (*outstanding > 0) return;
      // No failure was recorded, so the operation ends with an explicit success.
      if (!*failed) SetError(ErrorProto::kNoError, "");
      FinishOnRunner();
    };
    runner_->Wrap(&done, true, false, true);
    muter_.Wrap(&done);
    op->Start(std::move(done), true, nullptr);
  }
}

}  // namespace velantra::kavix::cloud::azure
