#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/get_disk_info_op.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr char kVMApiVersion[] = "2017-12-01";
constexpr char kNicApiVersion[] = "2018-08-01";

// The segment after `key` in a resource id ("" when absent), keys matched
// without regard to case.
std::string Segment(const std::string& id, const std::string& key) {
  std::string lower_id = id, lower_key = "/" + key + "/";
  for (auto& c : lower_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : lower_key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower_id.find(lower_key);
  if (at == std::string::npos) return "";
  const size_t start = at + lower_key.size();
  return id.substr(start, id.find('/', start) - start);
}

std::string LastSegment(const std::string& id) { return id.substr(id.rfind('/') + 1); }

}  // namespace

GetVMInfoOp::GetVMInfoOp(AzureConnectorInterface::GetVMInfoParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<VMInfo>()) {
  CHECK(!params_.vm_name.empty());
}

GetVMInfoOp::~GetVMInfoOp() { StopCallbacks(); }

void GetVMInfoOp::StartImpl() {
  Trace("Get info for VM: " + params_.vm_name);
  SendDirect(NewRpc(util::net::kGet,
                    ComputeUrl("virtualMachines", params_.vm_name, kVMApiVersion)),
             [this](Rpc rpc) { VMReply(rpc); });
}

void GetVMInfoOp::VMReply(const Rpc& rpc) {
  progress_reporter_("Got info of VM: " + params_.vm_name);
  if (IsCheckAndSetErrors(rpc, result_.get())) {
    if (error_ == ErrorProto::kCloudInternalError) {
      LOG(ERROR) << "VMInfo parse error: " << error_detail_;
    }
    CleanupAndFinishOp();
    return;
  }
  raw_body_ = FetchResponseStr(rpc);
  const auto& storage = result_->properties().storage_profile();
  if (storage.has_os_disk()) {
    const auto& os = storage.os_disk();
    disks_.push_back(
        Disk{os.name(), os.managed_disk().id(), os.caching(), os.os_type(), -1, true});
  }
  for (const auto& d : storage.data_disks()) {
    disks_.push_back(Disk{d.name(), d.managed_disk().id(), d.caching(), "", d.lun(), false});
  }
  GetNextNetworkInterface();
}

void GetVMInfoOp::GetNextNetworkInterface() {
  const auto& nics = result_->properties().network_profile().network_interfaces();
  if (next_nic_ >= static_cast<size_t>(nics.size())) {
    Trace("Details fetched for all the network interfaces.");
    GetNextDisk();
    return;
  }
  std::string id = nics[static_cast<int>(next_nic_++)].id();
  if (!id.empty() && id[0] == '/') id.erase(0, 1);
  const std::string url =
      azure_context_->endpoint_url() + id + "?api-version=" + kNicApiVersion;
  SendDirect(NewRpc(util::net::kGet, url), [this](Rpc rpc) {
    NetworkInterfaceResponse nic;
    if (IsCheckAndSetErrors(rpc, &nic)) {
      CleanupAndFinishOp();
      return;
    }
    *result_->mutable_properties()->add_network_interfaces() = std::move(nic);
    GetNextNetworkInterface();
  });
}

void GetVMInfoOp::GetNextDisk() {
  if (next_disk_ >= disks_.size()) {
    Trace("Disk info fetched for all the disks of VM.");
    Succeed();
    return;
  }
  const Disk disk = disks_[next_disk_++];
  auto* info = result_->add_disk_info_vec();
  info->set_name(disk.name);
  info->set_is_bootable(disk.bootable);
  if (!disk.caching.empty()) info->set_caching(disk.caching);
  if (!disk.os_type.empty()) info->set_os_type(disk.os_type);
  if (disk.lun >= 0) info->set_lun(disk.lun);
  if (disk.managed_id.empty() || LastSegment(disk.managed_id).empty()) {
    // A VHD blob: its properties are read by the storage side.
    GetNextDisk();
    return;
  }
  auto params = ChildParams<AzureConnectorInterface::ManagedDiskParams>();
  params.progress_reporter = progress_reporter_;
  params.resource_group_name = Segment(disk.managed_id, "resourceGroups");
  params.disk_id = LastSegment(disk.managed_id);
  auto op = std::make_shared<GetDiskInfoOp>(std::move(params));
  const int index = result_->disk_info_vec_size() - 1;
  StartChild(op, [this, op, index] {
    if (op->error() != ErrorProto::kNoError) {
      SetError(op->error(), op->error_detail());
      CleanupAndFinishOp();
      return;
    }
    *result_->mutable_disk_info_vec(index)->mutable_managed_disk_info() = *op->result();
    GetNextDisk();
  });
}

}  // namespace velantra::kavix::cloud::azure
