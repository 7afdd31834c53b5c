#include "kavix/cloud/connectors/gcp/ops/create_vm_from_image_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/ops/create_static_internal_ip_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_vm_instance_op.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

DEFINE_bool(kavix_cloud_gcp_vm_use_external_nat, false,
            "Whether the VM to be created should use external NAT.");
DEFINE_bool(kavix_cloud_gcp_check_vmcreation_operation_status, true,
            "Whether to check operation status for VM creation operation.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

CreateVMFromImageOp::CreateVMFromImageOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

CreateVMFromImageOp::~CreateVMFromImageOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string CreateVMFromImageOp::OperationIdFromSelfLink(const std::string& self_link) {
  static constexpr char kOperations[] = "/operations/";
  const size_t pos = self_link.rfind(kOperations);
  if (pos == std::string::npos) return "";
  const std::string id = self_link.substr(pos + sizeof(kOperations) - 1);
  return id.find('/') == std::string::npos ? id : "";
}

void CreateVMFromImageOp::Fail(int32_t type, std::string detail) {
  if (finished()) return;
  SetError(type, std::move(detail));
  FinishOnRunner();
}

void CreateVMFromImageOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("VM instance creation");
  if (params_.instance_name.empty() || params_.zone.empty() || params_.project_id.empty() ||
      !params_.result) {
    Fail(ErrorProto::kInvalidRequest,
         "Creating a VM from an image needs an instance name, a zone, a project and a result");
    return;
  }
  // The subnetwork of the static address: the last piece of a path, whose
  // project is the fifth piece from the end (".../projects/P/regions/R/
  // subnetworks/S").
  if (params_.subnetwork.find('/') != std::string::npos) {
    const auto pieces = Split(params_.subnetwork, "/", true, true);
    if (pieces.size() < 5) {
      Fail(ErrorProto::kInvalidRequest,
           "The subnetwork '" + params_.subnetwork +
               "' must be a name or a path ending in projects/<p>/regions/<r>/subnetworks/<s>");
      return;
    }
    subnet_name_ = pieces.back();
    subnet_project_ = pieces[pieces.size() - 5];
  } else {
    subnet_name_ = params_.subnetwork;
    subnet_project_ = params_.project_id;
  }
  CreateVMFromImage();
}

std::string CreateVMFromImageOp::InsertBody() const {
  const Params& r = params_;
  Json::Value body(Json::objectValue);
  body["name"] = r.instance_name;
  body["machineType"] =
      StringPrintf("zones/%s/machineTypes/%s", r.zone.c_str(), r.machine_type.c_str());
  if (FLAGS_kavix_cloud_enable_deletion_protection_proxy_vm) body["deletionProtection"] = true;
  Json::Value boot = CreateVMInstanceOp::BootDisk(
      r.instance_name,
      StringPrintf("/projects/%s/global/images/%s", r.image_project.c_str(), r.image_name.c_str()),
      r.zone);
  if (r.is_fleet_instance && !r.kms_key_name.empty()) {
    boot["diskEncryptionKey"]["kmsKeyName"] = r.kms_key_name;
  }
  body["disks"].append(boot);

  Json::Value nic(Json::objectValue);
  const bool path = r.network.find('/') != std::string::npos;
  nic["network"] = path ? r.network : StringPrintf("global/networks/%s", r.network.c_str());
  nic["subnetwork"] = path ? r.subnetwork
                           : StringPrintf("regions/%s/subnetworks/%s", r.region.c_str(),
                                          r.subnetwork.c_str());
  if (FLAGS_kavix_cloud_gcp_vm_use_external_nat) {
    Json::Value nat(Json::objectValue);
    nat["name"] = "External NAT";
    nat["type"] = "ONE_TO_ONE_NAT";
    nic["accessConfigs"].append(nat);
  }
  body["networkInterfaces"].append(nic);

  if (r.is_fleet_instance) {
    Json::Value tag(Json::objectValue);
    tag["key"] = FLAGS_kavix_cloud_gcp_proxy_vm_tag;
    tag["value"] = "True";
    body["metadata"]["items"].append(tag);
    if (!r.startup_script.empty()) {
      Json::Value script(Json::objectValue);
      script["key"] = "startup-script";
      script["value"] = r.startup_script;
      body["metadata"]["items"].append(script);
    }
    if (!r.service_account_email.empty()) {
      Json::Value account(Json::objectValue);
      account["email"] = r.service_account_email;
      body["serviceAccounts"].append(account);
    }
    if (!r.network_tags.empty()) {
      for (const auto& t : r.network_tags) body["tags"]["items"].append(t);
    }
  }
  return JsonUtil::ToCompactString(body);
}

void CreateVMFromImageOp::CreateVMFromImage() {
  if (mem_tracer_) mem_tracer_->Print(0, "CreateVMFromImage");
  VLOG(1) << "Creating virtual machine: " << params_.instance_name;
  params_.progress_reporter("Creating virtual machine: " + params_.instance_name +
                            " from image: " + params_.image_name);
  const std::string url = StringPrintf("%s/zones/%s/instances",
                                       GetURLPrefix(Segment(params_.project_id)).c_str(),
                                       Segment(params_.zone).c_str());
  VLOG(1) << "URL: " << url;
  // Sent once: whether a failed insert landed is not known, and a 409 on
  // a repeated request is checked below.
  SendRequest(util::net::kPost, url, InsertBody(), [this](const Rpc& rpc) {
    const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
    if (type == ErrorProto::kAlreadyExists) {
      VerifySourceImage();
      return;
    }
    if (type != ErrorProto::kNoError) {
      LOG(ERROR) << RequestFailure("Creating instance " + params_.instance_name, rpc, type);
      Fail(type, StringPrintf("Creating instance %s failed with error %s",
                              params_.instance_name.c_str(), Error::ToString(type).c_str()));
      return;
    }
    deadline_usecs_ =
        gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
    if (!FLAGS_kavix_cloud_gcp_check_vmcreation_operation_status) {
      CheckVMStatus();
      return;
    }
    Json::Value reply;
    std::string self_link;
    Json::Reader reader;
    if (reader.parse(FetchResponseStr(rpc), reply) && reply.isObject() &&
        reply["selfLink"].isString()) {
      self_link = reply["selfLink"].asString();
    }
    CheckOperationStatus(OperationIdFromSelfLink(self_link));
  });
}

void CreateVMFromImageOp::VerifySourceImage() {
  if (mem_tracer_) mem_tracer_->Print(0, "VerifySourceImage");
  VLOG(1) << "Verifying the VM was created with the right image";
  params_.progress_reporter("Verifying the VM was created with the right image");
  auto p = ChildParams<FetchDiskInfoOp::Params>(params_.progress_reporter);
  p.zone = params_.zone;
  p.disk_name = params_.instance_name;
  p.project_id = params_.project_id;
  p.result = std::make_shared<GcpConnectorInterface::FetchDiskInfoResult>();
  auto result = p.result;
  auto child = std::make_shared<FetchDiskInfoOp>(std::move(p));
  gcp::StartChild(this, child, [this, child, result] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Fetching the boot disk of " << params_.instance_name
                 << " failed; its image was not validated";
      Fail(child->error(), child->error_detail());
      return;
    }
    const std::string source = result->disk ? result->disk->source_image() : "";
    VLOG(1) << "Source image of VM created: " << source;
    const auto pieces = Split(source, "/", true, true);
    // Fewer than four pieces name no project: not the image asked for.
    const bool same = pieces.size() >= 4 && pieces.back() == params_.image_name &&
                      pieces[pieces.size() - 4] == params_.image_project;
    if (!same) {
      LOG(ERROR) << "Expected image " << params_.image_project << "/" << params_.image_name
                 << ", the VM's boot disk came from '" << source << "'";
      Fail(ErrorProto::kCloudInternalError, "VM not created from image specified.");
      return;
    }
    deadline_usecs_ =
        gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
    CheckVMStatus();
  });
}

void CreateVMFromImageOp::CheckOperationStatus(const std::string& operation_id) {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckOperationStatus");
  if (operation_id.empty()) {
    VLOG(1) << "No Operation ID received. Checking VM Status.";
    CheckVMStatus();
    return;
  }
  const std::string text =
      StringPrintf("Checking operation status of VM creation for VM: %s with operation ID: %s",
                   params_.instance_name.c_str(), operation_id.c_str());
  VLOG(1) << text;
  params_.progress_reporter(text);
  auto p = ChildParams<GetOperationStatusOp::Params>(params_.progress_reporter);
  p.zone = params_.zone;
  p.project_id = params_.project_id;
  p.operation_id = operation_id;
  auto child = std::make_shared<GetOperationStatusOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << StringPrintf("Creating VM %s from image failed.",
                                 params_.instance_name.c_str())
                 << " " << child->error() << " " << child->error_detail();
      Fail(child->error(), child->error_detail());
      return;
    }
    CheckVMStatus();
  });
}

void CreateVMFromImageOp::CheckVMStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckVMStatus");
  VLOG(1) << "Checking creation status of VM:" << params_.instance_name;
  params_.progress_reporter("Checking creation status of VM: " + params_.instance_name);
  ++status_reads_;
  // The instance by its name: a listing by prefix may show "proxy-10"
  // first for "proxy-1".
  SendRequest(util::net::kGet,
              InstanceActionOp::InstanceUrl(GetURLPrefix(Segment(params_.project_id)),
                                            params_.zone, params_.instance_name),
              "", [this](const Rpc& rpc) { StatusRead(rpc); });
}

void CreateVMFromImageOp::RetryStatus(const std::string& text, int64_t delay_msecs) {
  progress_reporter_("Retrying CheckVMStatus. " + text);
  LOG(INFO) << text;
  if (mem_tracer_) mem_tracer_->Print(0, text);
  AddDelayed(this, [this] { CheckVMStatus(); }, delay_msecs);
}

void CreateVMFromImageOp::StatusRead(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  const std::string& name = params_.instance_name;
  const int64_t elapsed_secs = (OpNowUsecs(*this) - start_usecs_) / 1000000;
  if (type == ErrorProto::kNonExistent) {
    if (++not_found_count_ >= FLAGS_gcp_ops_max_retries) {
      Fail(ErrorProto::kTimeout,
           StringPrintf("Timeout while creating instance %s. Check GCP quotas.", name.c_str()));
      return;
    }
    RetryStatus(StringPrintf("Waiting for instance: %s to be created. Elapsed time: %ld secs.",
                             name.c_str(), elapsed_secs),
                GetRetryDelayMsecs(not_found_count_));
    return;
  }
  if (type != ErrorProto::kNoError) {
    if (ShouldRetryOp(rpc, false)) {
      // A read: resending is safe.
      ScheduleRetry([this] { CheckVMStatus(); });
      return;
    }
    LOG(ERROR) << StringPrintf("Creating VM %s from image failed.", name.c_str()) << " "
               << RequestFailure("Reading instance " + name, rpc, type);
    Fail(type, StringPrintf("Checking creation status of instance %s failed with error %s",
                            name.c_str(), Error::ToString(type).c_str()));
    return;
  }
  VMInfo vm;
  if (IsCheckAndSetParseResponseError(rpc, &vm)) {
    FinishOnRunner();
    return;
  }
  const std::string& status = vm.status();
  VLOG(1) << "VM instance: " << name << " status: " << status;
  if (status == "TERMINATED" || status == "SUSPENDED") {
    Fail(ErrorProto::kCloudInternalError,
         StringPrintf("Could not proceed as instance %s is in %s state. Please verify the "
                      "networking information provided.",
                      name.c_str(), status.c_str()));
    return;
  }
  if (status == "PROVISIONING" || status == "STAGING" || status == "STOPPING" ||
      status == "SUSPENDING" || status == "REPAIRING") {
    if (OpNowUsecs(*this) >= deadline_usecs_) {
      Fail(ErrorProto::kTimeout,
           StringPrintf("Instance %s was not running within %d secs (status %s)", name.c_str(),
                        FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs, status.c_str()));
      TraceError(error_detail_);
      return;
    }
    RetryStatus(StringPrintf("Waiting for VM: %s to be running. Elapsed time: %ld secs",
                             name.c_str(), elapsed_secs),
                FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
    return;
  }
  if (status != "RUNNING") {
    Fail(ErrorProto::kInvalidState, StringPrintf("Could not proceed as instance %s is in state: %s",
                                                 name.c_str(), status.c_str()));
    return;
  }
  if (vm.network_interfaces_size() == 0 || vm.network_interfaces(0).network_ip().empty()) {
    Fail(ErrorProto::kCloudInternalError,
         "Instance " + name + " runs without an internal address");
    return;
  }
  ip_address_ = vm.network_interfaces(0).network_ip();
  PromoteEphemeralIpToStaticIp();
}

void CreateVMFromImageOp::PromoteEphemeralIpToStaticIp() {
  if (mem_tracer_) mem_tracer_->Print(0, "PromoteEphemeralIpToStaticIp");
  VLOG(1) << "Promoting ephemeral IP to static internal IP";
  params_.progress_reporter("Promoting ephemeral IP to static internal IP");
  auto p = ChildParams<CreateStaticInternalIpOp::Params>(params_.progress_reporter);
  p.ip_address = ip_address_;
  p.name = params_.instance_name;
  p.region = params_.region;
  p.subnet_name = subnet_name_;
  p.project_id = params_.project_id;
  p.host_project_id = subnet_project_;
  auto child = std::make_shared<CreateStaticInternalIpOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Error promoting ephemeral IP of VM " << params_.instance_name;
      SetError(child->error(), child->error_detail());
    }
    params_.result->name = params_.instance_name;
    params_.result->second = ip_address_;
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::gcp
