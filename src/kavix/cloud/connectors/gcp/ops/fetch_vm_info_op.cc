#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "open_util/base/string_util.h"

DEFINE_int32(brevast_gcp_connector_max_fetch_disk_info_reqs_in_parallel, 3,
             "Maximum number of fetch disk info requests to be issued in parallel.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using util::net::CurlHttpRpc;
using Record = GcpConnectorInterface;

namespace {

std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t end = std::min(text.find('/', begin), text.size());
    out.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return out;
}

}  // namespace

FetchVMInfoOp::FetchVMInfoOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

FetchVMInfoOp::~FetchVMInfoOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

FetchVMInfoOp::Params FetchVMInfoOp::Query(const GcpConnectorInterface::BaseParams& base,
                                           const std::string& zone, const std::string& project_id,
                                           const std::string& instance_name) {
  Params p;
  static_cast<GcpConnectorInterface::BaseParams&>(p) = base;
  p.zone = zone;
  p.project_id = project_id;
  p.instance_name = instance_name;
  p.result = std::make_shared<GcpConnectorInterface::FetchVMInfoResult>();
  return p;
}

void FetchVMInfoOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("Fetch VM Info");
  FetchVMInfo();
}

void FetchVMInfoOp::FetchVMInfo() {
  LOG(INFO) << "Fetching VM info for : " << params_.instance_name;
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kGet);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(StringPrintf("%s/zones/%s/instances/%s",
                                       GetURLPrefix(Segment(params_.project_id)).c_str(),
                                       Segment(params_.zone).c_str(),
                                       Segment(params_.instance_name).c_str()));
  gcp::SendOnRunner(this, rpc, [this, rpc] { Replied(rpc); }, -1);
}

void FetchVMInfoOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    SetError(type, StringPrintf("Fetching VM info of %s failed with error %s",
                                params_.instance_name.c_str(), Error::ToString(type).c_str()));
    if (ShouldRetryOp(rpc, false)) {
      LOG(INFO) << "Retry attempt: " << num_retries_;
      if (mem_tracer_) mem_tracer_->Print(0, "Retry attempt: " + std::to_string(num_retries_));
      ScheduleRetry([this] { FetchVMInfo(); });
      return;
    }
    TraceError("Fetching VM info of " + params_.instance_name + " failed. Curl rpc: " +
               std::to_string(rpc->rpc_id()) + ", error: " + Error::ToString(type) +
               ", error detail: " + FetchResponseStr(rpc));
    FinishOnRunner();
    return;
  }
  num_retries_ = 0;
  VLOG(1) << "JSON output is " << MaskDiskKeys(FetchResponseStr(rpc));
  VMInfo vm;
  IsCheckAndSetParseResponseError(rpc, &vm);
  VLOG(1) << ReplyDebugString(vm);
  vm_info_ = ToRecord(vm);
  if (params_.result) params_.result->vm_info = vm_info_;
  FetchDisksInfo();
}

std::shared_ptr<Record::VMInfo> FetchVMInfoOp::ToRecord(const VMInfo& vm) {
  auto out = std::make_shared<Record::VMInfo>();
  out->id = vm.id();
  out->name = vm.name();
  out->description = vm.description();
  out->status = vm.status();
  out->status_message = vm.status_message();
  out->zone = vm.zone();
  out->machine_type = GetBaseName(vm.machine_type(), "/");
  out->deletion_protection = vm.deletion_protection();
  out->can_ip_forward = vm.can_ip_forward();
  for (const auto& nic : vm.network_interfaces()) {
    auto n = std::make_shared<Record::VMNetworkInterface>();
    n->network_ip = nic.network_ip();
    n->name = nic.name();
    n->network = nic.network();
    n->subnetwork = nic.subnetwork();
    for (const auto& ac : nic.access_configs()) {
      n->access_configs.push_back({ac.type(), ac.name(), ac.nat_ip(), ac.network_tier()});
    }
    if (out->subnetwork_part.empty()) {
      const auto pieces = Pieces(nic.subnetwork());
      // The region of ".../regions/<region>/subnetworks/<name>"; an
      // interface without such a URL leaves it empty.
      if (pieces.size() >= 4 && pieces[pieces.size() - 2] == "subnetworks" &&
          pieces[pieces.size() - 4] == "regions") {
        out->subnetwork_part = pieces[pieces.size() - 3];
      }
    }
    out->network_interfaces.push_back(std::move(n));
  }
  if (vm.has_metadata()) {
    out->metadata = std::make_shared<Record::VMMetadata>();
    out->metadata->fingerprint = vm.metadata().fingerprint();
    for (const auto& item : vm.metadata().items()) {
      out->metadata->items.push_back(
          std::make_shared<Record::KeyValue>(Record::KeyValue{item.key(), item.value()}));
    }
  }
  for (const auto& d : vm.disks()) {
    if (d.type() == "SCRATCH") {
      VLOG(1) << "Skipping local ssd device: " << d.device_name();
      continue;
    }
    auto disk = std::make_shared<Record::VMDisk>();
    disk->device_name = d.device_name();
    disk->mode = d.mode();
    disk->boot = d.is_bootable();
    disk->source = d.source();
    disk->interface = d.interface();
    disk->description = d.description();
    disk->status = d.status();
    disk->auto_delete = d.auto_delete();
    disk->licenses.assign(d.licenses().begin(), d.licenses().end());
    for (const auto& f : d.guest_os_features()) disk->guest_os_features.push_back({f.type()});
    disk->disk_encryption_key = std::make_shared<Record::VMDisk::DiskEncryptionKey>();
    disk->disk_encryption_key->kms_key_name = d.disk_encryption_key().kms_key_name();
    // .../zones/<zone>/disks/<name> or .../regions/<region>/disks/<name>.
    const auto pieces = Pieces(d.source());
    if (pieces.size() >= 4 && pieces[pieces.size() - 4] == "regions") {
      disk->region = pieces[pieces.size() - 3];
    }
    disk->name = GetBaseName(d.source(), "/");
    disk->labels.insert(d.labels_map().begin(), d.labels_map().end());
    out->disks.push_back(std::move(disk));
  }
  if (vm.has_tags()) {
    out->tags = std::make_shared<Record::VMTags>();
    out->tags->items.assign(vm.tags().items().begin(), vm.tags().items().end());
  }
  if (vm.has_scheduling()) {
    out->scheduling = std::make_shared<Record::Scheduling>();
    out->scheduling->automatic_restart = vm.scheduling().automatic_restart();
    out->scheduling->on_host_maintenance = vm.scheduling().on_host_maintenance();
    out->scheduling->preemptible = vm.scheduling().preemptible();
  }
  for (const auto& sa : vm.service_accounts()) {
    auto a = std::make_shared<Record::ServiceAccount>();
    a->email = sa.email();
    a->scopes.assign(sa.scopes().begin(), sa.scopes().end());
    out->service_accounts.push_back(std::move(a));
  }
  out->labels.insert(vm.labels_map().begin(), vm.labels_map().end());
  return out;
}

void FetchVMInfoOp::FetchDisksInfo() {
  if (mem_tracer_) mem_tracer_->Print(0, "FetchDisksInfo");
  VLOG(1) << "Fetching information of disks in VM : " << params_.instance_name;
  num_pending_disk_queries_ = static_cast<int32_t>(vm_info_->disks.size());
  if (num_pending_disk_queries_ == 0) {
    LOG(ERROR) << "No disk attached to the VM: " << params_.instance_name;
    FinishOnRunner();
    return;
  }
  disk_infos_.assign(vm_info_->disks.size(), nullptr);
  StartNextDiskQueries();
}

void FetchVMInfoOp::StartNextDiskQueries() {
  const int32_t limit =
      std::max(1, FLAGS_brevast_gcp_connector_max_fetch_disk_info_reqs_in_parallel);
  while (in_flight_ < limit && next_disk_ < vm_info_->disks.size()) {
    const size_t index = next_disk_++;
    const auto& disk = vm_info_->disks[index];
    if (mem_tracer_) mem_tracer_->Print(0, "FetchDiskInfo");
    VLOG(1) << "Fetching information about disk " << disk->name;
    auto p = FetchDiskInfoOp::Query(params_, params_.zone, disk->region, disk->name,
                                    params_.project_id);
    auto holder = p.result;
    auto child = std::make_shared<FetchDiskInfoOp>(std::move(p));
    ++in_flight_;
    gcp::StartChild(this, child, [this, child, index, holder] {
      DiskQueried(index, child->error(), child->error_detail(), holder->disk);
    });
  }
}

void FetchVMInfoOp::DiskQueried(size_t index, int32_t type, const std::string& detail,
                                std::shared_ptr<DiskInfo> disk) {
  --in_flight_;
  const std::string& name = vm_info_->disks[index]->name;
  if (type != ErrorProto::kNoError) {
    LOG(ERROR) << "Failed to fetch information of disk " << name << " Error: " << type
               << " Error Detail: " << detail;
    if (error_ == ErrorProto::kNoError) {
      SetError(type, detail);
      LOG(ERROR) << "One or more disks could not be queried. Error: " << Error::ToString(type)
                 << " Error detail: " << detail;
    }
  } else {
    VLOG(1) << "Fetched information of disk: " << name;
    disk_infos_[index] = std::move(disk);
  }
  if (--num_pending_disk_queries_ > 0) {
    StartNextDiskQueries();
    return;
  }
  if (error_ == ErrorProto::kNoError) {
    VLOG(1) << "Populating disk type information";
    PopulateDiskInfo();
  }
  FinishOnRunner();
}

void FetchVMInfoOp::PopulateDiskInfo() {
  if (mem_tracer_) mem_tracer_->Print(0, "PopulateDiskInfo");
  for (size_t i = 0; i < vm_info_->disks.size(); ++i) {
    auto& disk = *vm_info_->disks[i];
    const auto& info = disk_infos_[i];
    if (!info) continue;
    disk.type = GetBaseName(info->disk_type(), "/");
    disk.size_gb = static_cast<int32_t>(info->size_gb());
    if (!disk.region.empty()) {
      disk.replica_zones.assign(info->replica_zones().begin(), info->replica_zones().end());
    }
  }
}

}  // namespace velantra::kavix::cloud::gcp
