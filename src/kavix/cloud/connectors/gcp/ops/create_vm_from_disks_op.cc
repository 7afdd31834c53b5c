/*
 * Inserts a VM built on existing disks and then polls it until it is usable or has failed.
 * StartImpl builds the JSON body once, and CreateVMFromDisks posts it, again on each granted
 * retry. Inserted goes straight to CheckVMStatus on success, or through VerifyRestoreId when the
 * name is taken. CheckVMStatus reschedules itself until the VM leaves its transient states, the
 * deadline passes or a read fails. Both paths into it must set deadline_usecs_ first.
 */
#include "kavix/cloud/connectors/gcp/ops/create_vm_from_disks_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

// Passed to ShouldRetryOp for insert failures only; reads of the VM and a taken name do not
// consult it.
DEFINE_bool(gcp_retry_all_errors_in_create_vm_from_disks, false,
            "Flag to retry all errors while creating VM from disks, not just retriable errors");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

CreateVMFromDisksOp::CreateVMFromDisksOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Request, child and delayed callbacks use a raw `this`, so the wait has to end while params_,
// body_ and the counters still exist.
CreateVMFromDisksOp::~CreateVMFromDisksOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// The first ending wins: once the op has finished, a later failure must not replace its error.
void CreateVMFromDisksOp::Fail(int32_t type, std::string detail) {
  if (finished()) return;
  SetError(type, std::move(detail));
  FinishOnRunner();
}

// Builds into a local value and moves it to `out` only on success, so a false return leaves `out`
// untouched and sets `why`. Null disks, interfaces, metadata items and service accounts are
// skipped.
bool CreateVMFromDisksOp::PopulateVMInfo(const Params& r, Json::Value* out, std::string* why) {
  Json::Value body(Json::objectValue);
  body["name"] = r.instance_name;
  body["description"] = r.description;
  body["machineType"] =
      StringPrintf("zones/%s/machineTypes/%s", r.zone.c_str(), r.machine_type.c_str());
  body["zone"] = StringPrintf("zones/%s", r.zone.c_str());
  body["deletionProtection"] = r.deletion_protection;
  body["canIpForward"] = r.can_ip_forward;
  // Two lists put the boot disk first whatever the input order: data1, boot, data2 is sent as
  // boot, data1, data2.
  Json::Value boot_disks(Json::arrayValue);
  Json::Value other_disks(Json::arrayValue);
  for (const auto& d : r.disks) {
    if (!d) continue;
    Json::Value disk(Json::objectValue);
    disk["type"] = "PERSISTENT";
    disk["mode"] = d->mode;
    disk["boot"] = d->boot;
    disk["source"] = d->source;
    disk["deviceName"] = d->device_name;
    disk["autoDelete"] = d->auto_delete;
    disk["interface"] = d->interface;
    (d->boot ? boot_disks : other_disks).append(disk);
  }
  // Counts only non-null disks, so a list of null entries fails here just as an empty one does.
  if (boot_disks.size() != 1) {
    *why = "Boot Disk Error. Either the boot disk is not there or there are multiple boot disks.";
    return false;
  }
  body["disks"].append(boot_disks[0]);
  for (const auto& d : other_disks) body["disks"].append(d);
  body["networkInterfaces"] = Json::Value(Json::arrayValue);
  for (const auto& n : r.network_interfaces) {
    if (!n) continue;
    Json::Value nic(Json::objectValue);
    nic["network"] = n->network;
    // Left out when empty, so that Compute Engine picks the address itself instead of getting an
    // empty string; natIP below follows the same rule.
    if (!n->network_ip.empty()) nic["networkIP"] = n->network_ip;
    nic["name"] = n->name;
    nic["subnetwork"] = n->subnetwork;
    nic["accessConfigs"] = Json::Value(Json::arrayValue);
    for (const auto& a : n->access_configs) {
      Json::Value config(Json::objectValue);
      config["type"] = a.type;
      config["name"] = a.name;
      if (!a.nat_ip.empty()) config["natIP"] = a.nat_ip;
      config["networkTier"] = a.network_tier;
      nic["accessConfigs"].append(config);
    }
    body["networkInterfaces"].append(nic);
  }
  // Tags that are set but empty send an empty list, while unset tags leave the key out altogether.
  if (r.tags) {
    body["tags"]["items"] = Json::Value(Json::arrayValue);
    for (const auto& t : r.tags->items) body["tags"]["items"].append(t);
  }
  if (r.metadata) {
    // The fingerprint is the old VM's: never sent.
    body["metadata"]["items"] = Json::Value(Json::arrayValue);
    for (const auto& item : r.metadata->items) {
      if (!item) continue;
      Json::Value kv(Json::objectValue);
      kv["key"] = item->key;
      kv["value"] = item->value;
      body["metadata"]["items"].append(kv);
    }
  }
  if (r.scheduling) {
    body["scheduling"]["automaticRestart"] = r.scheduling->automatic_restart;
    body["scheduling"]["onHostMaintenance"] = r.scheduling->on_host_maintenance;
    body["scheduling"]["preemptible"] = r.scheduling->preemptible;
  }
  for (const auto& sa : r.service_accounts) {
    if (!sa) continue;
    Json::Value account(Json::objectValue);
    account["email"] = sa->email;
    account["scopes"] = Json::Value(Json::arrayValue);
    for (const auto& s : sa->scopes) account["scopes"].append(s);
    // Appending to a missing member creates the array, so with no service accounts the body has no
    // such key. The "disks" array comes about the same way.
    body["serviceAccounts"].append(account);
  }
  for (const auto& [k, v] : r.labels) body["labels"][k] = v;
  *out = std::move(body);
  return true;
}

void CreateVMFromDisksOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("VM creation from disks.");
  // `result` is required up front because CheckVMStatus writes the VM's name and id through it at
  // the very end.
  if (params_.instance_name.empty() || params_.zone.empty() || !params_.result) {
    Fail(ErrorProto::kInvalidRequest,
         "Creating a VM from disks needs an instance name, a zone and a result");
    return;
  }
  std::string why;
  // A bad disk set is refused before any request is sent.
  if (!PopulateVMInfo(params_, &body_, &why)) {
    Fail(ErrorProto::kInvalidRequest, why);
    return;
  }
  CreateVMFromDisks();
}

// Entry point for the first insert and for each resend; body_ doesn't change between them, so they
// carry the same restore metadata.
void CreateVMFromDisksOp::CreateVMFromDisks() {
  if (mem_tracer_) mem_tracer_->Print(0, "CreateVMFromDisks");
  LOG(INFO) << "Creating VM from disks. VM name: " << params_.instance_name;
  const std::string body = JsonUtil::ToCompactString(body_);
  LOG(INFO) << "BODY: " << body;
  // Counts the inserts sent, resends included.
  ++inserts_;
  SendRequest(util::net::kPost,
              StringPrintf("%s/zones/%s/instances",
                           GetURLPrefix(Segment(params_.project_id)).c_str(),
                           Segment(params_.zone).c_str()),
              body, [this](const Rpc& rpc) { Inserted(rpc); });
}

void CreateVMFromDisksOp::Inserted(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError) {
    // The wait is timed from the accepted insert, so time spent on insert retries doesn't use it
    // up.
    deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
    CheckVMStatus();
    return;
  }
  if (type == ErrorProto::kAlreadyExists) {
    // Also the answer to a resend whose first try landed: the restore id
    // tells our VM from another.
    VerifyRestoreId();
    return;
  }
  // Set before the retry decision, so the error stands if no retry is granted. If a resend
  // succeeds, CheckVMStatus clears it.
  SetError(type, StringPrintf("Creating VM %s failed with error %s",
                              params_.instance_name.c_str(), Error::ToString(type).c_str()));
  if (ShouldRetryOp(rpc, FLAGS_gcp_retry_all_errors_in_create_vm_from_disks)) {
    LOG(INFO) << "Retry attempt: " << num_retries_
              << " creating restored VM: " << params_.instance_name;
    if (mem_tracer_) mem_tracer_->Print(0, "Retrying creating VM: " + params_.instance_name);
    ScheduleRetry([this] { CreateVMFromDisks(); });
    return;
  }
  LOG(ERROR) << RequestFailure("Creating VM: " + params_.instance_name, rpc, type);
  FinishOnRunner();
}

// Decides whether a taken name is this restore's VM. For example, an insert lands but its answer
// is lost, the resend gets kAlreadyExists, and the VM's metadata holds this restore_id: the op
// then goes on as if the insert had just succeeded. With another id or none it fails with
// kAlreadyExists.
void CreateVMFromDisksOp::VerifyRestoreId() {
  LOG(INFO) << "Getting Velantra Restore Id from VM metadata";
  auto query = FetchVMInfoOp::Query(params_, params_.zone, params_.project_id,
                                    params_.instance_name);
  // Taken before the query is moved into the child, because the callback reads the VM through it.
  auto result = query.result;
  auto child = std::make_shared<FetchVMInfoOp>(std::move(query));
  gcp::StartChild(this, child, [this, child, result] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Unable to fetch information about VM. " << child->error();
      Fail(child->error(), child->error_detail());
      return;
    }
    const auto& vm = result->vm_info;
    bool ours = false;
    // An empty restore_id never matches; otherwise a metadata item with an empty value would pass
    // for ours.
    if (vm && vm->metadata && !params_.restore_id.empty()) {
      for (const auto& item : vm->metadata->items) {
        if (item && item->key == kVelantraRestoreMetadataKey && item->value == params_.restore_id) {
          ours = true;
          break;
        }
      }
    }
    if (!ours) {
      LOG(ERROR) << "VM Already Exists but unique id did not match.";
      Fail(ErrorProto::kAlreadyExists, StringPrintf("Creating VM %s failed with error %s",
                                                    params_.instance_name.c_str(),
                                                    "kAlreadyExists"));
      return;
    }
    // This path skipped the success branch of Inserted, so the deadline must be set here before
    // polling.
    deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
    CheckVMStatus();
  });
}

void CreateVMFromDisksOp::CheckVMStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckVMStatus");
  LOG(INFO) << "Checking creation status of VM: " << params_.instance_name;
  auto query = FetchVMInfoOp::Query(params_, params_.zone, params_.project_id,
                                    params_.instance_name);
  auto result = query.result;
  auto child = std::make_shared<FetchVMInfoOp>(std::move(query));
  gcp::StartChild(this, child, [this, child, result] {
    // A new VM may not be readable at once, so kNonExistent is retried. The count rises only on
    // that error and is not reset between polls: with a limit of 3, two such answers schedule
    // another read and the third falls through to the failure below.
    if (child->error() == ErrorProto::kNonExistent &&
        ++not_found_count_ < FLAGS_gcp_ops_max_retries) {
      AddDelayed(this, [this] { CheckVMStatus(); }, GetRetryDelayMsecs(not_found_count_));
      return;
    }
    if (child->error() != ErrorProto::kNoError) {
      Fail(child->error(), child->error_detail());
      return;
    }
    const auto& vm = result->vm_info;
    const std::string status = vm ? vm->status : "";
    // Waiting would not help here, since a VM doesn't leave these states without a new request.
    if (status == "TERMINATED" || status == "SUSPENDED") {
      Fail(ErrorProto::kCloudInternalError,
           StringPrintf("Could not proceed as VM %s is in %s state.",
                        params_.instance_name.c_str(), status.c_str()));
      return;
    }
    LOG(INFO) << "Status of the VM: " << status;
    if (status == "PROVISIONING" || status == "STAGING" || status == "STOPPING" ||
        status == "SUSPENDING" || status == "REPAIRING") {
      // Checked after a read and only for transient states, so a VM that has already settled is
      // accepted even when the deadline has passed.
      if (OpNowUsecs(*this) >= deadline_usecs_) {
        Fail(ErrorProto::kTimeout,
             StringPrintf("VM %s left no transient state within %d secs (status %s)",
                          params_.instance_name.c_str(),
                          FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs, status.c_str()));
        TraceError(error_detail_);
        return;
      }
      AddDelayed(this, [this] { CheckVMStatus(); },
                 FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
      return;
    }
    // `second` carries the VM's id.
    params_.result->name = vm ? vm->name : "";
    params_.result->second = vm ? vm->id : "";
    // Clears the error that a failed insert stored before its retry; without this a restore that
    // worked on the second try would still report the first failure.
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::gcp
