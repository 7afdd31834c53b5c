#include "kavix/cloud/connectors/azure/ops/detach_disk_from_vm_op.h"

#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {

using base::Error;
using base::ErrorProto;

namespace {

constexpr char kApiVersion[] = "2018-06-01";
constexpr int64_t kStatusPollMsecs = 60000;

}  // namespace

DetachDiskFromVMOp::DetachDiskFromVMOp(Params params)
    : AzureComputeOp(std::move(params.context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      vm_name_(std::move(params.vm_name)),
      blob_uri_(std::move(params.blob_uri)) {}

DetachDiskFromVMOp::~DetachDiskFromVMOp() { StopCallbacks(); }

bool DetachDiskFromVMOp::RemoveBlobFromVM(const std::string& vm_json, const std::string& blob_uri,
                                          std::string* out) {
  Json::Value vm;
  Json::CharReaderBuilder reader_builder;
  std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
  std::string errors;
  if (!reader->parse(vm_json.data(), vm_json.data() + vm_json.size(), &vm, &errors) ||
      !vm.isObject()) {
    return false;
  }
  Json::Value* disks = &vm["properties"]["storageProfile"]["dataDisks"];
  if (!disks->isArray()) return false;
  Json::Value kept(Json::arrayValue);
  bool found = false;
  for (const auto& disk : *disks) {
    const Json::Value* uri = disk.isObject() && disk["vhd"].isObject() ? &disk["vhd"]["uri"]
                                                                       : nullptr;
    const std::string text = uri != nullptr && uri->isString() ? uri->asString() : "";
    if (text == blob_uri) {
      found = true;
    } else {
      kept.append(disk);
    }
  }
  if (!found) return false;
  *disks = std::move(kept);
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  *out = Json::writeString(writer, vm);
  return true;
}

void DetachDiskFromVMOp::StartImpl() {
  auto params = ChildParams<AzureConnectorInterface::GetVMInfoParams>();
  params.resource_group_name = resource_group_;
  params.vm_name = vm_name_;
  auto op = std::make_shared<GetVMInfoOp>(std::move(params));
  StartChild(op, [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      Fail(op->error(), StringPrintf("Failed getting VM Info for VM: %s, with error: %s",
                                     vm_name_.c_str(), Error::ToString(op->error()).c_str()));
      return;
    }
    if (!RemoveBlobFromVM(op->raw_body(), blob_uri_, &body_)) {
      Trace("Specified blob is not found in the VM configuration.");
      Succeed();
      return;
    }
    UpdateVM();
  });
}

void DetachDiskFromVMOp::UpdateVM() {
  SendWithRetries(
      [this] {
        const std::string url = ComputeUrl("virtualMachines", vm_name_, kApiVersion);
        Trace(StringPrintf("Updating VM using url: %s", url.c_str()));
        auto rpc = NewRpc(util::net::kPut, url);
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body_));
        VLOG(2) << "Sending update VM request for VM: " << vm_name_ << " json: " << body_;
        return rpc;
      },
      [this](Rpc rpc) {
        progress_reporter_("Got response for UpdateVM request for VM: " + vm_name_);
        if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
        if (IsCheckAndSetPermissionError(rpc, false)) {
          CleanupAndFinishOp();
          return;
        }
        GetVMUpdationStatus();
      });
}

void DetachDiskFromVMOp::GetVMUpdationStatus() {
  const std::string url = ComputeUrl("virtualMachines", vm_name_, kApiVersion);
  Trace(StringPrintf("Initiating status request with url: %s", url.c_str()));
  SendDirect(NewRpc(util::net::kGet, url), [this](Rpc rpc) { StatusReply(rpc); });
}

void DetachDiskFromVMOp::StatusReply(const Rpc& rpc) {
  progress_reporter_("Got response for GetVMUpdationStatus request for VM: " + vm_name_);
  if (rpc->response()) VLOG(2) << "Response Header:" << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  VMInfo vm;
  if (IsCheckAndSetParseResponseError(rpc, &vm)) {
    Trace("Error: " + error_detail_);
    CleanupAndFinishOp();
    return;
  }
  if (!vm.has_properties() || !vm.properties().has_provisioning_state()) {
    Trace(StringPrintf("VM updation failed for VM name: %s", vm_name_.c_str()));
    Fail(ErrorProto::kCloudInternalError,
         "Updation of VM failed: " + RedactedShortDebugString(vm));
    return;
  }
  const std::string& state = vm.properties().provisioning_state();
  if (state == "Succeeded") {
    Trace("VM updated, name: " + vm_name_);
    Succeed();
  } else if (state == "Failed") {
    Fail(ErrorProto::kCloudInternalError, "VM updation failed for VM name: " + vm_name_ +
                                              " response: " + RedactedShortDebugString(vm));
  } else if (state == "Creating" || state == "Updating") {
    LOG(INFO) << "VM updation is in process for VM name: " << vm_name_;
    if (!PollAgainWithin(kStatusPollMsecs,
                         FLAGS_kavix_azure_connector_vm_update_poll_deadline_secs,
                         "VM updation is in process for VM name: " + vm_name_)) {
      return;
    }
    After(kStatusPollMsecs, [this] { GetVMUpdationStatus(); });
  } else {
    Fail(ErrorProto::kCloudInternalError,
         StringPrintf("Unknown status for VM updation for VM name: %s", vm_name_.c_str()));
  }
}

}  // namespace velantra::kavix::cloud::azure
