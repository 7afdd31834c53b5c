/*
 * Reads one VM with a single GET and sorts the resources it refers to into three lists of the
 * shared result. StartImpl checks the names and sends. Reply parses the body twice, as
 * VMEntitiesResponse for VHDs and interfaces and as VMInfo for managed disks, then finishes. The
 * lists are only appended to, so entries they held before stay.
 */
#include "kavix/cloud/connectors/azure/ops/list_vm_entities_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

ListVMEntitiesOp::ListVMEntitiesOp(Params params)
    : NetworkOpBase(std::move(params.base.op_context), std::move(params.base.connector_context),
                    std::move(params.base.progress_reporter),
                    std::move(params.base.resource_group)),
      vm_name_(std::move(params.vm_name)),
      result_(std::move(params.result)) {
  CHECK(result_);
}

ListVMEntitiesOp::~ListVMEntitiesOp() {
  // The reply handler uses this object's members, so callbacks are muted and waited for before
  // those are destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ListVMEntitiesOp::StartImpl() {
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group.empty()") ||
      SanityCheckFailed(!vm_name_.empty(), "!vm_name.empty()")) {
    FinishOnRunner();
    return;
  }
  OutgoingRequest outgoing;
  outgoing.url = StringPrintf(
      "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/virtualMachines/"
      "%s?api-version=2017-12-01",
      Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(), vm_name_.c_str());
  VLOG(2) << "Fetching VM entities using url: " << outgoing.url;
  // Sent once: the caller decides about another attempt.
  SendDirect(outgoing, [this](const RpcPtr& rpc) { Reply(rpc); });
}

void ListVMEntitiesOp::Reply(const RpcPtr& rpc) {
  VMEntitiesResponse vm;
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &vm)) {
    FinishOnRunner();
    return;
  }
  // A reply without properties ends the operation with no error set and the lists unchanged.
  if (!vm.has_properties()) {
    FinishOnRunner();
    return;
  }
  const auto& props = vm.properties();
  // Checked before any list is filled, so a VM without a vmId adds nothing to the result.
  if (!props.has_vmid()) {
    SetError(ErrorProto::kInvalidRequest, "The VM " + vm_name_ + " has no vmId in the response.");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  const auto& storage = props.storageprofile();
  // Only disks that name a VHD URI are listed: an OS disk with one and two data disks of which one
  // has it give two URIs, the OS disk's first.
  if (storage.osdisk().vhd().has_uri()) result_->vhd_uris.push_back(storage.osdisk().vhd().uri());
  for (const auto& disk : storage.datadisks()) {
    if (disk.vhd().has_uri()) result_->vhd_uris.push_back(disk.vhd().uri());
  }
  // The managed disks' ids, read with the VM reply's full form (the body
  // parsed above already).
  VMInfo info;
  // This second parse sets no error of its own; its ids are added only when it succeeds.
  if (JsonUtil::JsonStringToProto(FetchResponseStr(rpc), &info, true)) {
    const auto& disks = info.properties().storage_profile();
    if (disks.os_disk().managed_disk().has_id()) {
      result_->managed_disk_ids.push_back(disks.os_disk().managed_disk().id());
    }
    for (const auto& disk : disks.data_disks()) {
      if (disk.managed_disk().has_id()) result_->managed_disk_ids.push_back(disk.managed_disk().id());
    }
  }
  for (const auto& nic : props.networkprofile().networkinterfaces()) {
    if (nic.has_id()) result_->nic_ids.push_back(nic.id());
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
