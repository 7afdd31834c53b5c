#include "kavix/cloud/connectors/azure/ops/create_cloned_vm_op.h"

#include <map>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/list_virtual_machines_op.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/base/json_util.h"
#include "util/storage/file_util.h"

DEFINE_int32(kavix_cloud_azure_max_status_check_requests, 100,
    "Max times to check status of a created VM. After the max times we assume that the create "
    "VM has failed.");
DEFINE_string(kavix_cloud_azure_clone_vm_full_template_path,
    "/home/velantra/software/trevo/conf/platform/cloud/azure/conf/azuredeploy_vm_clone2.json",
    "Full path to the new template file to deploy cloned VM");
DEFINE_string(kavix_cloud_azure_clone_vm_full_template_path_old,
    "/home/velantra/software/trevo/conf/platform/cloud/azure/conf/azuredeploy_vm_clone2_old.json",
    "Full path to the old template to deploy cloned VM");
DEFINE_string(kavix_cloud_azure_clone_vm_full_template_path2,
    "/home/velantra/software/trevo/conf/platform/cloud/azure/conf/azuredeploy_vm_clone3.json",
    "Full path to the new template file to deploy cloned VM with network's resource group");
DEFINE_string(kavix_cloud_azure_clone_vm_full_template_path2_old,
    "/home/velantra/software/trevo/conf/platform/cloud/azure/conf/azuredeploy_vm_clone3_old.json",
    "Full path to the old template file to deploy cloned VM with network's resource group.");
DEFINE_string(kavix_cloud_azure_clone_vm_managed_disk_template_path,
    "/home/velantra/software/trevo/conf/platform/cloud/azure/conf/"
    "azuredeploy_vm_clone_managed_disk.json",
    "Full path to the template file to deploy cloned VM with managed disks.");
DEFINE_string(kavix_cloud_azure_clone_vm_managed_disk_template_path_old,
    "/home/velantra/software/trevo/conf/platform/cloud/azure/conf/"
    "azuredeploy_vm_clone_managed_disk_old.json",
    "Full path to the template file to deploy cloned VM with managed disks.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr char kInlinedTemplate[] = "__INLINED_TEMPLATE__";
constexpr int64_t kReRunMsecs = 60000;

const std::map<std::string, size_t>& DataDiskLimits() {
  static const std::map<std::string, size_t> kLimits = {
      {"Standard_A1", 2},   {"Standard_A3", 8},   {"Standard_A4", 16},  {"Standard_A7", 16},
      {"Standard_A9", 64},  {"Standard_A11", 64}, {"Standard_D1", 4},   {"Standard_D2", 8},
      {"Standard_D3", 16},  {"Standard_D13", 32}, {"Standard_DS1", 4},  {"Standard_DS2", 8},
      {"Standard_DS3", 16}, {"Standard_DS13", 32}};
  return kLimits;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

}  // namespace

CreateClonedVMOp::CreateClonedVMOp(AzureConnectorInterface::CreateClonedVMParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)) {}

CreateClonedVMOp::~CreateClonedVMOp() { StopCallbacks(); }

const char* CreateClonedVMOp::Placeholder() { return kInlinedTemplate; }

void CreateClonedVMOp::StartImpl() {
  LOG(INFO) << "Creating the VM for: " << resource_group_;
  if (!checking_status_ && !ValidateRequest()) {
    CleanupAndFinishOp();
    return;
  }
  ProcessRequest();
}

bool CreateClonedVMOp::ValidateRequest() {
  const size_t disks = params_.list_data_disk_url.size();
  auto limit = DataDiskLimits().find(params_.vm_size);
  if (limit != DataDiskLimits().end() && disks > limit->second) {
    SetError(ErrorProto::kInvalidRequest,
             StringPrintf("VM type: %s does not support %ld data disks.", params_.vm_size.c_str(),
                          static_cast<long>(disks)));
    return false;
  }
  SetError(ErrorProto::kNoError, "");
  return true;
}

std::string CreateClonedVMOp::TemplatePath() const {
  const bool current = params_.use_current_templates;
  if (params_.use_managed_disks) {
    return current ? FLAGS_kavix_cloud_azure_clone_vm_managed_disk_template_path
                   : FLAGS_kavix_cloud_azure_clone_vm_managed_disk_template_path_old;
  }
  if (!params_.network_resource_group.empty()) {
    return current ? FLAGS_kavix_cloud_azure_clone_vm_full_template_path2
                   : FLAGS_kavix_cloud_azure_clone_vm_full_template_path2_old;
  }
  return current ? FLAGS_kavix_cloud_azure_clone_vm_full_template_path
                 : FLAGS_kavix_cloud_azure_clone_vm_full_template_path_old;
}

CreateClonedVMRequest CreateClonedVMOp::BuildRequest() const {
  CreateClonedVMRequest request;
  auto* properties = request.mutable_properties();
  properties->set_mode("Incremental");
  properties->set_template_(kInlinedTemplate);
  auto* p = properties->mutable_parameters();
  p->mutable_vmname()->set_value(params_.vm_name);
  p->mutable_osdiskvhduri()->set_value(params_.os_disk_vhd_uri);
  p->mutable_ostype()->set_value(params_.os_type);
  p->mutable_vmsize()->set_value(params_.vm_size);
  if (params_.use_managed_disks) {
    p->mutable_hypervgeneration()->set_value(params_.hyper_v_generation);
    p->mutable_storageaccountid()->set_value(params_.storage_account_id);
  }
  if (!params_.availability_set_id.empty()) {
    p->mutable_availabilitysetid()->set_value(params_.availability_set_id);
  }
  if (!params_.network_resource_group.empty()) {
    p->mutable_networkresourcegroup()->set_value(params_.network_resource_group);
  }
  p->mutable_vnetname()->set_value(params_.vnet_name);
  p->mutable_subnetname()->set_value(params_.subnet_name);
  p->mutable_numdatadiskurl()->set_value(std::to_string(
      params_.use_managed_disks ? params_.list_managed_data_disk_name.size()
                                : params_.list_data_disk_url.size()));
  const int32_t slots = params_.max_no_of_data_disks_supported;
  CHECK(static_cast<int32_t>(params_.list_data_disk_url.size()) <= slots);
  std::vector<std::string> urls = params_.list_data_disk_url;
  while (static_cast<int32_t>(urls.size()) < slots) urls.push_back("xxx");
  p->mutable_listdatadiskurl()->set_value(Joined(urls));
  if (params_.use_current_templates) {
    p->mutable_max_no_of_data_disks_supported()->set_value(std::to_string(slots));
  }
  if (params_.use_managed_disks) {
    p->mutable_create_managed_disk()->set_value(params_.create_managed_disk ? "yes" : "no");
    if (params_.create_managed_disk) p->mutable_os_disk_sku()->set_value(params_.os_disk_sku);
    p->mutable_managed_os_disk_name()->set_value(params_.managed_os_disk_name);
    std::vector<std::string> names = params_.list_managed_data_disk_name;
    std::string filler = params_.vm_name;
    while (static_cast<int32_t>(names.size()) < slots) {
      filler += "x";
      names.push_back(filler);
    }
    p->mutable_list_managed_data_disk_name()->set_value(Joined(names));
    std::vector<std::string> skus = params_.list_managed_data_disk_sku;
    skus.resize(static_cast<size_t>(std::max(slots, 0)), "xxx");
    p->mutable_list_managed_data_disk_sku()->set_value(Joined(skus));
  }
  return request;
}

bool CreateClonedVMOp::InlineTemplate(const std::string& template_text, std::string* json) {
  const std::string placeholder = kInlinedTemplate;
  const size_t start = json->find(placeholder);
  if (start == std::string::npos || start == 0 ||
      start + placeholder.size() + 2 >= json->size() || (*json)[start - 1] != '"' ||
      (*json)[start + placeholder.size()] != '"') {
    return false;
  }
  json->replace(start - 1, placeholder.size() + 2, template_text);
  return true;
}

void CreateClonedVMOp::ProcessRequest() {
  SendWithRetries(
      [this] {
        const std::string url = StringPrintf(
            "%ssubscriptions/%s/resourcegroups/%s/providers/microsoft.resources/deployments/"
            "%s?api-version=2017-05-10",
            azure_context_->endpoint_url().c_str(), azure_context_->subscription_id().c_str(),
            resource_group_.c_str(), params_.vm_name.c_str());
        VLOG(2) << "Creating VM using url: " << url;
        if (checking_status_) {
          VLOG(1) << "Sending get create VM request status for: " << params_.vm_name;
          return NewRpc(util::net::kGet, url);
        }
        auto rpc = NewRpc(util::net::kPut, url);
        CHECK(!FLAGS_kavix_cloud_azure_clone_vm_full_template_path.empty());
        CHECK(!FLAGS_kavix_cloud_azure_clone_vm_full_template_path2.empty());
        CHECK(!FLAGS_kavix_cloud_azure_clone_vm_full_template_path_old.empty());
        CHECK(!FLAGS_kavix_cloud_azure_clone_vm_full_template_path2_old.empty());
        const std::string path = TemplatePath();
        std::string body;
        CHECK(PrintRequestJson(BuildRequest(), &body));
        progress_reporter_(StringPrintf("Using inlined template: %s", path.c_str()));
        auto template_zcbuf = storage::FileUtil::ReadFile(path, -1, 0);
        CHECK(template_zcbuf && template_zcbuf->size() > 0) << path;
        CHECK(InlineTemplate(template_zcbuf->ToString(), &body)) << "placeholder misplaced";
        VLOG(1) << "Sending create VM request for: " << params_.vm_name << " xml: " << body;
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
        return rpc;
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void CreateClonedVMOp::Reply(const Rpc& rpc) {
  progress_reporter_("Heard back from Azure.");
  if (IsCheckAndSetPermissionError(rpc, true)) {
    CreateClonedVMResponse::Properties body;
    if (JsonUtil::JsonStringToProto(FetchResponseStr(rpc), &body) && body.has_error() &&
        body.error().has_message() && body.error().code() == "DeploymentQuotaExceeded") {
      SetError(error_, body.error().message());
      CleanupAndFinishOp();
      return;
    }
    if (error_ != ErrorProto::kAlreadyExists) {
      CleanupAndFinishOp();
      return;
    }
  }
  if (checking_status_) {
    CreateClonedVMResponse response;
    if (IsCheckAndSetParseResponseError(rpc, &response)) {
      LOG(ERROR) << "CreateClonedVMResponse parse error.";
      CleanupAndFinishOp();
      return;
    }
    const std::string& state = response.properties().provisioningstate();
    if (state == "Succeeded") {
      VLOG(3) << "Creation of VM succeeded.";
      SetError(ErrorProto::kNoError, "");
      FetchVMDetails();
      return;
    }
    VLOG(2) << "Provisioning state: " << state;
    // A canceled deployment ends as well: it will not go on.
    if (state == "Failed" || state == "Canceled") {
      std::string json;
      CHECK(JsonUtil::ProtoToJsonString(response, &json));
      const std::string detail =
          (state == "Failed" ? "Create VM failed: " : "Create VM canceled: ") +
          CleanAzureErrorMessage(json);
      LOG(ERROR) << detail;
      Fail(ErrorProto::kCloudInternalError, detail);
      return;
    }
    ++num_status_checks_;
    if (num_status_checks_ <= FLAGS_kavix_cloud_azure_max_status_check_requests) {
      ReRun();
      return;
    }
    const std::string detail =
        StringPrintf("VM creation stuck, checked status %d times", num_status_checks_);
    LOG(ERROR) << detail;
    Fail(ErrorProto::kCloudInternalError, detail);
    return;
  }
  if (error_ == ErrorProto::kAlreadyExists) {
    SetError(ErrorProto::kNoError, "");
    checking_status_ = true;
    ReRun();
    return;
  }
  std::string async_url;
  if (!AsyncOperationUrl(rpc, &async_url)) {
    const std::string detail = "Unable to find Azure-Asyncoperation in the response.";
    LOG(ERROR) << detail;
    Fail(ErrorProto::kCloudInternalError, detail);
    return;
  }
  VLOG(2) << "URL to check async op: " << async_url;
  checking_status_ = true;
  ReRun();
}

void CreateClonedVMOp::ReRun() {
  After(kReRunMsecs, [this] { StartImpl(); });
}

void CreateClonedVMOp::FetchVMDetails() {
  auto params = ChildParams<AzureConnectorInterface::ListVirtualMachinesParams>();
  params.progress_reporter = progress_reporter_;
  params.resource_group_name = resource_group_;
  params.vm_name = params_.vm_name;
  params.result = std::make_shared<AzureConnectorInterface::ListEntityResults>();
  auto results = params.result;
  auto op = std::make_shared<ListVirtualMachinesOp>(std::move(params));
  StartChild(op, [this, op, results] {
    if (op->error() != ErrorProto::kNoError) {
      LOG(ERROR) << op->error_detail();
      Fail(op->error(), op->error_detail());
      return;
    }
    if (results->empty()) {
      Fail(ErrorProto::kNonExistent, "The new VM is not listed: " + params_.vm_name);
      return;
    }
    if (params_.vm_details) *params_.vm_details = results->front();
    Succeed();
  });
}

}  // namespace velantra::kavix::cloud::azure
