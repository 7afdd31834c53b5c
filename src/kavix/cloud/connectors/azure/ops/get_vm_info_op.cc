/*
 * Collects a VM's record and completes it with details of its disks and network interfaces. The
 * first reply yields the lists of ids; the disks are then handled one after another, and the
 * interfaces follow once the disks are done. Each step advances an index and calls the fetch
 * method again, which picks the next item or moves to the next stage, so one child op runs at a
 * time and the result needs no lock between them. The first failure ends the whole op.
 */
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"

#include <cctype>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_context.h"
#include "kavix/cloud/connectors/azure/ops/get_disk_info_op.h"
#include "kavix/cloud/connectors/azure/ops/get_network_interface_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr char kVMApiVersion[] = "2017-12-01";

// The fixed positions used below rely on empty pieces being dropped: the double slash after
// "https:" must not shift the host, nor the leading slash of a resource id its first word.
std::vector<std::string> Pieces(const std::string& text, const char* delimiter) {
  return Split(text, delimiter, true, true);
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// params_ keeps the VM name and the other plain fields; the contexts and the reporter have already
// been moved into the base.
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
  const std::string url = ComputeUrl("virtualMachines", params_.vm_name, kVMApiVersion);
  Trace("Initiating request with url: " + url);
  SendDirect(NewRpc(util::net::kGet, url), [this](Rpc rpc) { VMReply(rpc); });
}

void GetVMInfoOp::FailWith(int type, const std::string& detail) {
  LOG(ERROR) << detail;
  Fail(type, detail);
}

// Splits the VM record into work lists. disk_ids_, is_vhd_ and disk_info_vec grow together and
// share one index: the OS disk is 0, the first data disk 1. The lists are appended to and not
// cleared, so this is meant to run once per op.
void GetVMInfoOp::VMReply(const Rpc& rpc) {
  progress_reporter_("Fetched info for VM: " + params_.vm_name);
  if (IsCheckAndSetErrors(rpc, result_.get())) {
    if (error_ == ErrorProto::kCloudInternalError) {
      LOG(ERROR) << "VMInfo parse error: " << error_detail_;
    }
    CleanupAndFinishOp();
    return;
  }
  raw_body_ = FetchResponseStr(rpc);
  // Both references point into result_. They stay valid below because the new entries go to
  // another field of it.
  const auto& storage = result_->properties().storage_profile();
  const auto& os = storage.os_disk();
  auto* os_entry = result_->add_disk_info_vec();
  os_entry->set_is_bootable(true);
  os_entry->set_os_type(os.os_type());
  os_entry->set_caching(os.caching());
  os_entry->set_name(os.name());
  // The string is a blob URI for a VHD disk and a resource id for a managed one; is_vhd_ records
  // which, as the text alone is not examined later. A disk with neither yields an empty id, which
  // SplitDiskId refuses.
  disk_ids_.push_back(os.has_vhd() ? os.vhd().uri() : os.managed_disk().id());
  is_vhd_.push_back(os.has_vhd());
  for (const auto& d : storage.data_disks()) {
    disk_ids_.push_back(d.has_vhd() ? d.vhd().uri() : d.managed_disk().id());
    is_vhd_.push_back(d.has_vhd());
    auto* entry = result_->add_disk_info_vec();
    entry->set_lun(d.lun());
    entry->set_caching(d.caching());
    entry->set_name(d.name());
  }
  for (const auto& nic : result_->properties().network_profile().network_interfaces()) {
    nic_ids_.push_back(nic.id());
  }
  FetchDisksInfo();
}

// Also the way back after each disk: the caller has raised disk_index_ by then. A VHD disk is
// finished at once, a managed one when its child op ends.
void GetVMInfoOp::FetchDisksInfo() {
  if (disk_index_ >= disk_ids_.size()) {
    Trace("Disk info fetched for all the disks of VM.");
    FetchNetworkInterfaces();
    return;
  }
  // Each disk by its own kind: a VM with a managed OS disk may carry VHD
  // data disks (the converter VM does).
  if (is_vhd_[disk_index_]) {
    SetBlobInfo(disk_ids_[disk_index_]);
  } else {
    GetDiskInfo(disk_ids_[disk_index_]);
  }
}

void GetVMInfoOp::FillBlobInfo(const std::string& vhd_uri, BlobProperties* blob) {
  // "https:", host, container, blob; a shorter URI fills what it has.
  const auto pieces = Pieces(vhd_uri, "/");
  if (pieces.size() > 1) {
    // The account is the first label of the host: "acct.blob.example" gives "acct".
    const auto host = Pieces(pieces[1], ".");
    if (!host.empty()) blob->set_storage_account(host[0]);
  }
  if (pieces.size() > 2) blob->set_storage_container(pieces[2]);
  if (pieces.size() > 3) blob->set_blob_name(pieces[3]);
}

// For "/subscriptions/s/resourceGroups/g/providers/Microsoft.Compute/disks/d" there are 8 pieces,
// giving group "g" and name "d". The resourceGroups word is matched in any case, while "disks"
// must match exactly. On false the outputs are left untouched.
bool GetVMInfoOp::SplitDiskId(const std::string& disk_id, std::string* group,
                              std::string* name) {
  // "subscriptions", id, "resourceGroups", group, "providers",
  // "Microsoft.Compute", "disks", name.
  const auto pieces = Pieces(disk_id, "/");
  if (pieces.size() != 8 || Lower(pieces[2]) != "resourcegroups" || pieces[6] != "disks") {
    return false;
  }
  *group = pieces[3];
  *name = pieces[7];
  return true;
}

bool GetVMInfoOp::SplitNicId(const std::string& nic_id, std::string* group, std::string* name) {
  // "subscriptions", id, "resourceGroups", group, "providers",
  // "Microsoft.Network", "networkInterfaces", name: the group is the NIC's.
  const auto pieces = Pieces(nic_id, "/");
  // Looser than the disk check: only the number of pieces counts, and extra ones after the name
  // are ignored.
  if (pieces.size() < 8) return false;
  *group = pieces[3];
  *name = pieces[7];
  return true;
}

// Needs no request, since all it records comes from the URI and the connector context.
void GetVMInfoOp::SetBlobInfo(const std::string& vhd_uri) {
  auto* blob = result_->mutable_disk_info_vec(static_cast<int>(disk_index_))->mutable_blob_info();
  FillBlobInfo(vhd_uri, blob);
  if (IsAzureStack()) {
    blob->set_azure_stack_region(azure_context_->azure_stack_region());
    blob->set_azure_stack_hub_domain_name(azure_context_->azure_stack_hub_domain_name());
  }
  // Raised only after the entry is filled, as disk_index_ also selects the entry.
  ++disk_index_;
  FetchDisksInfo();
}

void GetVMInfoOp::GetDiskInfo(const std::string& disk_id) {
  Trace("Fetching disk info for disk-id: " + disk_id);
  std::string group, name;
  if (!SplitDiskId(disk_id, &group, &name)) {
    FailWith(ErrorProto::kInvalidRequest,
             StringPrintf("Received invalid disk id: %s  while fetching VM info.",
                          disk_id.c_str()));
    return;
  }
  auto params = ChildParams<AzureConnectorInterface::ManagedDiskParams>();
  // The group comes from the disk's own id, because a disk may live in another resource group than
  // its VM.
  params.resource_group_name = group;
  params.disk_id = name;
  Trace("Disk params: resource-group: " + group + "  disk-id: " + name);
  auto op = std::make_shared<GetDiskInfoOp>(std::move(params));
  // disk_index_ does not move while the child runs, so its result lands in the entry of the disk
  // that was asked for. Holding `op` keeps that result alive until it is copied.
  StartChild(op, [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      // The child's error code is passed on, so the caller can still tell a missing disk from
      // other failures.
      FailWith(op->error(), "Failed to get disk info with error: " +
                                base::Error::ToString(op->error()));
      return;
    }
    VLOG(1) << "Disk info fetched: " << op->result()->ShortDebugString();
    *result_->mutable_disk_info_vec(static_cast<int>(disk_index_))->mutable_managed_disk_info() =
        *op->result();
    ++disk_index_;
    FetchDisksInfo();
  });
}

// Reached once all disks are done. A VM without interfaces succeeds right away.
void GetVMInfoOp::FetchNetworkInterfaces() {
  if (nic_index_ >= nic_ids_.size()) {
    Trace("Details fetched for all the network interfaces.");
    Succeed();
    return;
  }
  GetNetworkInterfaceInfo(nic_ids_[nic_index_]);
}

void GetVMInfoOp::GetNetworkInterfaceInfo(const std::string& nic_id) {
  std::string group, name;
  if (!SplitNicId(nic_id, &group, &name)) {
    FailWith(ErrorProto::kInvalidRequest,
             StringPrintf("Received invalid network interface id: %s  while fetching VM info.",
                          nic_id.c_str()));
    return;
  }
  auto params = ChildParams<AzureConnectorInterface::GetNetworkInterfaceParams>();
  params.resource_group_name = group;
  params.network_interface_id = name;
  auto op = std::make_shared<GetNetworkInterfaceOp>(std::move(params));
  // Interfaces are appended in the order of nic_ids_, as the next one is requested only after this
  // one was added. If one fails, those already added stay in result_, but the op ends with the
  // child's error.
  StartChild(op, [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      FailWith(op->error(), "Failed to get network interface info with error: " +
                                base::Error::ToString(op->error()));
      return;
    }
    VLOG(1) << "Network interface info: " << op->result()->ShortDebugString();
    *result_->mutable_properties()->add_network_interfaces() = *op->result();
    ++nic_index_;
    FetchNetworkInterfaces();
  });
}

}  // namespace velantra::kavix::cloud::azure
