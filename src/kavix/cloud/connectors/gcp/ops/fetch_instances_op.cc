#include "kavix/cloud/connectors/gcp/ops/fetch_instances_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

DECLARE_string(kavix_cloud_gcp_proxy_vm_tag);

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

namespace {

constexpr char kClusterNameKey[] = "velantra-cluster-name";

}  // namespace

FetchInstancesOp::FetchInstancesOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

FetchInstancesOp::~FetchInstancesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

bool FetchInstancesOp::IsVelantraVMInstance(const VMInfo& vm) {
  for (const auto& item : vm.metadata().items()) {
    if (!item.has_key()) continue;
    if (item.key() == kClusterNameKey || item.key() == FLAGS_kavix_cloud_gcp_proxy_vm_tag) {
      return true;
    }
  }
  return false;
}

int64_t FetchInstancesOp::CalculateVMSize(const VMInfo& vm, const ListDisksOp::SizeMap& sizes) {
  int64_t total = 0;
  for (const auto& disk : vm.disks()) {
    if (disk.type() == "SCRATCH") continue;
    const std::string name = GetBaseName(disk.source(), "/");
    auto it = sizes.find(name);
    if (it == sizes.end()) {
      LOG(ERROR) << "Failed to get size of disk: " << name;
      return -1;
    }
    total += it->second;
  }
  return total;
}

GcpConnectorInterface::Instance FetchInstancesOp::ToInstance(const VMInfo& vm,
                                                             const ListDisksOp::SizeMap& sizes) {
  GcpConnectorInterface::Instance out;
  out.id = vm.id();
  out.name = vm.name();
  if (vm.network_interfaces_size() > 0) {
    const auto& nic = vm.network_interfaces(0);
    out.network = nic.network();
    out.subnetwork = nic.subnetwork();
    out.network_ip = nic.network_ip();
  }
  out.size_gb = CalculateVMSize(vm, sizes);
  out.is_running = vm.status() == "RUNNING";
  if (vm.has_metadata()) {
    out.metadata = std::make_shared<GcpConnectorInterface::VMMetadata>();
    out.metadata->fingerprint = vm.metadata().fingerprint();
    for (const auto& item : vm.metadata().items()) {
      out.metadata->items.push_back(std::make_shared<GcpConnectorInterface::KeyValue>(
          GcpConnectorInterface::KeyValue{item.key(), item.value()}));
    }
  }
  for (const auto& d : vm.disks()) {
    auto disk = std::make_shared<GcpConnectorInterface::VMDisk>();
    disk->index = d.id();
    disk->name = d.device_name();
    disk->device_name = d.device_name();
    disk->boot = d.is_bootable();
    disk->auto_delete = d.auto_delete();
    disk->size_gb = static_cast<int32_t>(d.disk_size_gb());
    disk->type = d.type();
    out.disks.push_back(std::move(disk));
  }
  if (vm.has_tags()) {
    out.tags = std::make_shared<GcpConnectorInterface::VMTags>();
    out.tags->items.assign(vm.tags().items().begin(), vm.tags().items().end());
  }
  out.labels.insert(vm.labels_map().begin(), vm.labels_map().end());
  return out;
}

void FetchInstancesOp::StartImpl() {
  TraceStep("StartImpl");
  VLOG(1) << " Fetching instances in zone: " << params_.zone;
  if (!params_.instances || params_.zone.empty()) {
    Fail(ErrorProto::kInvalidRequest, "Fetching instances needs a zone and a result list");
    return;
  }
  AutoRefresh("fetch instances");
  FetchDiskInfo();
}

void FetchInstancesOp::FetchDiskInfo() {
  TraceStep("FetchDiskInfo");
  VLOG(1) << "Fetching disk sizes in zone: " << params_.zone;
  auto p = ChildParams<ListDisksOp::Params>(progress_reporter_);
  p.zone = params_.zone;
  p.region = params_.region;
  p.project_id = params_.project_id;
  p.collect_disk_sizes = true;
  progress_reporter_("Fetching disks in zone: " + params_.zone);
  auto listing = std::make_shared<ListDisksOp>(std::move(p));
  StartChild(listing, [this, listing] {
    if (listing->error() != ErrorProto::kNoError) {
      SetError(listing->error(), listing->error_detail());
      LOG(ERROR) << "Failed to collect disk sizes.";
      FinishOnRunner();
      return;
    }
    if (listing->disk_size_map()) disk_size_map_ = *listing->disk_size_map();
    StartQuery("");
  });
}

void FetchInstancesOp::BeforeRequest() {
  TraceStep("FetchVMList");
  VLOG(1) << " Fetching instances in zone: " << params_.zone;
  if (!next_page_token().empty()) VLOG(1) << "Fetching next set of instances.";
  progress_reporter_("Fetching instances in zone: " + params_.zone);
}

std::string FetchInstancesOp::Url() {
  return GetURLPrefix(Segment(params_.project_id)) + "/zones/" + Segment(params_.zone) +
         "/instances";
}

std::string FetchInstancesOp::FailureText(const std::string& type) {
  return "Fetching instances in zone " + params_.zone + " failed with error " + type;
}

bool FetchInstancesOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                std::string* next) {
  ListVirtualMachinesResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  const auto& ids = params_.instance_ids;
  for (const auto& vm : page.items()) {
    if (IsVelantraVMInstance(vm)) continue;
    if (!ids.empty() && std::find(ids.begin(), ids.end(), vm.id()) == ids.end()) continue;
    params_.instances->push_back(ToInstance(vm, disk_size_map_));
  }
  *next = page.next_page_token();
  return true;
}

}  // namespace velantra::kavix::cloud::gcp
