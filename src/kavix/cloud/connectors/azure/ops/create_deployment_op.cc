#include "kavix/cloud/connectors/azure/ops/create_deployment_op.h"

#include <fstream>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_log_masking.h"

DEFINE_bool(kavix_cloud_azure_nextgen_cluster_use_managed_identity, false,
    "Whether to link a user assigned managed identity to the velantra VMs");
DEFINE_bool(kavix_cloud_azure_nextgen_cluster_create_two_disk_tiers, false,
    "Whether to deploy Next Gen KWZ with having two disks per tier.");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_one_disk_tiers, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_one_disk_tiers.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates one disk per tier: SSD, HDD");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_two_disk_tiers, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_two_disk_tiers.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates two disks per tier: SSD, HDD");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_one_disk_msid, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_one_disk_tiers_msid.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates one disks per tier and a user assigned managed identity");
DEFINE_string(kavix_cloud_azure_nextgen_cluster_template_two_disk_msid, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_nextgen_two_disk_tiers_msid.json",
    "Full path to the Azure template file to deploy nextGen Velantra cluster with VPN and locally stored VHD image using managed disk. This configuration creates two disks per tier and a user assigned managed identity");
DEFINE_string(kavix_cloud_azure_small_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_small_managed.json",
    "Full path to the Azure template file to deploy small Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_medium_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_medium_managed.json",
    "Full path to the Azure template file to deploy medium Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_large_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_managed.json",
    "Full path to the Azure template file to deploy large Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_xlarge_cluster_template_managed, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_managed.json",
    "Full path to the Azure template file to deploy xlarge Velantra cluster with VPN and locally stored VHD image");
DEFINE_string(kavix_cloud_azure_small_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_small_unmanaged.json",
    "Full path to the Azure template file to deploy small Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_string(kavix_cloud_azure_medium_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_medium_unmanaged.json",
    "Full path to the Azure template file to deploy medium Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_string(kavix_cloud_azure_large_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_unmanaged.json",
    "Full path to the Azure template file to deploy large Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_string(kavix_cloud_azure_xlarge_cluster_template_unmanaged, "/home/velantra/software/trevo/conf/platform/cloud/azure/azuredeploy3_vhd_image_vpn_large_unmanaged.json",
    "Full path to the Azure template file to deploy xlarge Velantra cluster with VPN and locally stored VHD image using unmanaged disks.");
DEFINE_int32(kavix_cloud_azure_deployment_poll_msecs, 60000,
    "Interval between two status checks of a template deployment.");
DEFINE_int32(kavix_cloud_azure_deployment_deadline_secs, 3 * 3600,
    "How long a template deployment may stay unfinished before it counts as failed.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
constexpr char kInlinedTemplate[] = "__INLINED_TEMPLATE__";
constexpr size_t kInlinedTemplateLength = sizeof(kInlinedTemplate) - 1;
}  // namespace

CreateDeploymentOp::CreateDeploymentOp(Params params)
    : NetworkOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)) {
  CHECK((params_.vpn_resource_group_name.empty() && params_.vpn_virtual_network_name.empty() &&
         params_.vpn_subnet_name.empty()) ||
        (!params_.vpn_resource_group_name.empty() && !params_.vpn_virtual_network_name.empty() &&
         !params_.vpn_subnet_name.empty()))
      << "Partial VPN details are provided with the request";
  CHECK(params_.result);
}

CreateDeploymentOp::~CreateDeploymentOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string CreateDeploymentOp::TemplateFile(CloudClusterInfo::Type type, bool managed,
                                             std::string* error) {
  switch (type) {
    case CloudClusterInfo::kSmall:
      return managed ? FLAGS_kavix_cloud_azure_small_cluster_template_managed
                     : FLAGS_kavix_cloud_azure_small_cluster_template_unmanaged;
    case CloudClusterInfo::kMedium:
      return managed ? FLAGS_kavix_cloud_azure_medium_cluster_template_managed
                     : FLAGS_kavix_cloud_azure_medium_cluster_template_unmanaged;
    case CloudClusterInfo::kXLarge:
      return managed ? FLAGS_kavix_cloud_azure_xlarge_cluster_template_managed
                     : FLAGS_kavix_cloud_azure_xlarge_cluster_template_unmanaged;
    case CloudClusterInfo::kNextGen:
      if (!managed) {
        *error = "Only managed disk option is supported for deploying Next Gen KWZ";
        return "";
      }
      if (FLAGS_kavix_cloud_azure_nextgen_cluster_create_two_disk_tiers) {
        return FLAGS_kavix_cloud_azure_nextgen_cluster_use_managed_identity
                   ? FLAGS_kavix_cloud_azure_nextgen_cluster_template_two_disk_msid
                   : FLAGS_kavix_cloud_azure_nextgen_cluster_template_two_disk_tiers;
      }
      return FLAGS_kavix_cloud_azure_nextgen_cluster_use_managed_identity
                 ? FLAGS_kavix_cloud_azure_nextgen_cluster_template_one_disk_msid
                 : FLAGS_kavix_cloud_azure_nextgen_cluster_template_one_disk_tiers;
    default:
      return managed ? FLAGS_kavix_cloud_azure_large_cluster_template_managed
                     : FLAGS_kavix_cloud_azure_large_cluster_template_unmanaged;
  }
}

std::string CreateDeploymentOp::StorageAccountStem(const std::string& name) {
  const size_t p = name.find_last_of("sd");
  if (p == std::string::npos || p < 2) return name;
  return name.substr(0, p - 2);
}

std::string CreateDeploymentOp::RequestJson() const {
  CreateDeploymentRequest request;
  auto* props = request.mutable_properties();
  props->set_template_(kInlinedTemplate);
  props->set_mode("Incremental");
  // Request and response contents would keep the password in the
  // deployment history, readable by anyone who can read the group.
  props->mutable_debugsetting()->set_detaillevel("none");
  auto* p = props->mutable_parameters();
  const auto set = [](CreateDeploymentRequest::Properties::Parameters::Value* v,
                      const std::string& text) { v->set_value(text); };
  set(p->mutable_customvmname(), params_.custom_vm_name);
  set(p->mutable_storageaccountname(), StorageAccountStem(params_.storage_account_name));
  set(p->mutable_sizeofeachssddiskingb(), StringPrintf("%d", params_.ssd_capacity_gb));
  set(p->mutable_sizeofeachhdddiskingb(), StringPrintf("%d", params_.hdd_capacity_gb));
  set(p->mutable_adminusername(), params_.admin_username);
  set(p->mutable_adminpassword(), params_.admin_password);
  set(p->mutable_vmsize(), params_.vm_size);
  set(p->mutable_osfilename(), params_.os_file_name);
  CHECK(!params_.vpn_resource_group_name.empty() && !params_.vpn_virtual_network_name.empty() &&
        !params_.vpn_subnet_name.empty())
      << "Partial VPN details are provided with the request";
  set(p->mutable_vpnresourcegroupname(), params_.vpn_resource_group_name);
  set(p->mutable_vpnvirtualnetworkname(), params_.vpn_virtual_network_name);
  set(p->mutable_vpnsubnetname(), params_.vpn_subnet_name);
  set(p->mutable_numvms(), StringPrintf("%d", params_.num_vms));
  set(p->mutable_vmipaddresses(), params_.vm_ip_addresses);
  set(p->mutable_numvmsperstorageaccount(), StringPrintf("%d", params_.num_vms_per_storage_account));
  set(p->mutable_numstorageaccounts(), StringPrintf("%d", params_.num_storage_accounts));
  set(p->mutable_vmstartindex(),
      StringPrintf("%d", static_cast<int32_t>(static_cast<int64_t>(params_.resource_group_index) *
                                              params_.num_vms_per_resource_group)));
  set(p->mutable_resourcegroupindex(), StringPrintf("%d", params_.resource_group_index));
  set(p->mutable_storageserviceurlsuffix(), GetStorageServiceUrlSuffix(azure_context_));
  set(p->mutable_deletionprevention(), params_.deletion_prevention ? "true" : "false");
  std::string json;
  CHECK(JsonUtil::ProtoToJsonString(request, &json));
  return json;
}

std::string CreateDeploymentOp::MaskedBody(const std::string& body) const {
  std::string out = body;
  if (params_.admin_password.empty()) return out;
  // The password is written as a JSON string; mask its escaped form too.
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  std::string escaped = Json::writeString(w, Json::Value(params_.admin_password));
  escaped = escaped.substr(1, escaped.size() - 2);
  for (const std::string& needle : {escaped, params_.admin_password}) {
    for (size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 8)) {
      out.replace(at, needle.size(), "<masked>");
    }
  }
  return out;
}

void CreateDeploymentOp::StartImpl() {
  LOG(INFO) << "Creating VM(s) for Velantra Cluster: " << resource_group_;
  ProcessRequest();
}

void CreateDeploymentOp::Fail(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  LOG(ERROR) << error_detail_;
  FinishOnRunner();
}

void CreateDeploymentOp::ProcessRequest() {
  const std::string url = StringPrintf(
      "%ssubscriptions/%s/resourcegroups/%s/providers/microsoft.resources/deployments/"
      "%s?api-version=2019-05-01",
      Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(),
      params_.deployment_name.c_str());
  VLOG(2) << "Creating VM using url: " << url;
  OutgoingRequest outgoing;
  outgoing.url = url;
  if (deployment_submitted_) {
    VLOG(1) << "Sending get deployment request status for: " << params_.deployment_name;
  } else {
    outgoing.method = util::net::kPut;
    if (params_.os_file_name.empty() || params_.vpn_resource_group_name.empty()) {
      Fail(ErrorProto::kInvalidRequest, "The VHD file name and the VPN network must be given.");
      return;
    }
    std::string error;
    const std::string file = TemplateFile(params_.cluster_type, params_.use_managed_disks, &error);
    if (file.empty()) {
      Fail(ErrorProto::kInvalidRequest, error);
      return;
    }
    std::string req_str = RequestJson();
    progress_reporter_(StringPrintf("Using inlined template: %s", file.c_str()));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string template_text = text.str();
    if (!in || template_text.empty()) {
      Fail(ErrorProto::kInvalidRequest, "Cannot read the deployment template: " + file);
      return;
    }
    const size_t start_pos = req_str.find(kInlinedTemplate);
    CHECK(start_pos != std::string::npos);
    CHECK(start_pos > 0);
    CHECK(start_pos + kInlinedTemplateLength + 2 < req_str.length());
    req_str.replace(start_pos - 1, kInlinedTemplateLength + 2, template_text);
    VLOG(1) << "New clone template: " << MaskedBody(req_str);
    VLOG(1) << "Sending create deployment request for: " << params_.deployment_name
            << " xml: " << MaskedBody(req_str);
    outgoing.body = std::move(req_str);
  }
  SendDirect(outgoing, [this](const RpcPtr& rpc) { Reply(rpc); });
}

void CreateDeploymentOp::Reply(const RpcPtr& rpc) {
  RefreshOperationId();
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (ShouldRetryOp()) {
    LOG(INFO) << "Retry Attempt: " << retries_;
    After(GetRetryDelayMsecs(retries_), [this] { ProcessRequest(); });
    return;
  }
  if (IsCheckAndSetPermissionError(rpc, true)) {
    FinishOnRunner();
    return;
  }
  // The budget covers a run of failures, not the deployment's whole life.
  retries_ = 0;
  if (!deployment_submitted_) {
    std::string async_url;
    if (!rpc->response()->GetHeaderField("Azure-Asyncoperation", &async_url)) {
      Fail(ErrorProto::kCloudInternalError, "Unable to find Azure-Asyncoperation in the response.");
      return;
    }
    VLOG(2) << "URL to check async op: " << async_url.substr(0, async_url.find('?'));
    deployment_submitted_ = true;
    After(FLAGS_kavix_cloud_azure_deployment_poll_msecs, [this] { StartImpl(); });
    return;
  }
  CreateDeploymentResponse response;
  if (IsCheckAndSetEmptyResponseError(rpc) || IsCheckAndSetParseResponseError(rpc, &response)) {
    LOG(ERROR) << "CreateDeploymentResponse Parse error.";
    FinishOnRunner();
    return;
  }
  const std::string state = response.properties().provisioningstate();
  if (state == "Succeeded") {
    VLOG(3) << "Retrieving the ip addresses.";
    RetrieveIPAddresses();
    return;
  }
  VLOG(2) << "Provisioning state: " << state;
  if (state == "Failed" || state == "Canceled") {
    // The whole answer: its properties.error says why.
    Json::Value whole;
    Json::CharReaderBuilder rb;
    std::string errs;
    const std::string body = FetchResponseStr(rpc);
    std::istringstream is(body);
    std::string text = body;
    if (Json::parseFromStream(rb, is, &whole, &errs)) {
      Json::StreamWriterBuilder w;
      w["indentation"] = "";
      text = Json::writeString(w, whole);
    }
    Fail(ErrorProto::kCloudInternalError,
         (state == "Failed" ? "Deployment failed: " : "Deployment canceled: ") + MaskedBody(text));
    return;
  }
  ++polls_;
  const int64_t max_polls =
      std::max<int64_t>(1, int64_t{FLAGS_kavix_cloud_azure_deployment_deadline_secs} * 1000 /
                               std::max(1, FLAGS_kavix_cloud_azure_deployment_poll_msecs));
  if (polls_ > max_polls) {
    Fail(ErrorProto::kTimeout,
         StringPrintf("Deployment %s did not finish within %d seconds (state: %s).",
                      params_.deployment_name.c_str(),
                      FLAGS_kavix_cloud_azure_deployment_deadline_secs, state.c_str()));
    return;
  }
  After(FLAGS_kavix_cloud_azure_deployment_poll_msecs, [this] { StartImpl(); });
}

void CreateDeploymentOp::RetrieveIPAddresses() {
  GetDeploymentOp::Params p;
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.resource_group_name = resource_group_;
  p.progress_reporter = progress_reporter_;
  p.vpn_resource_group_name = params_.vpn_resource_group_name;
  p.vpn_virtual_network_name = params_.vpn_virtual_network_name;
  p.vpn_subnet_name = params_.vpn_subnet_name;
  p.vm_ip_addresses = params_.vm_ip_addresses;
  p.result = params_.result;
  auto op = std::make_shared<GetDeploymentOp>(std::move(p));
  std::function<void()> done = [this, op] {
    SetError(op->error(), op->error_detail());
    FinishOnRunner();
  };
  runner_->Wrap(&done, true, false, true);
  muter_.Wrap(&done);
  op->Start(std::move(done), true, nullptr);
}

}  // namespace velantra::kavix::cloud::azure
