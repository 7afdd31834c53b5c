/*
 * Runs a loop of page requests with a group of interface requests inside each page. StartImpl
 * builds the first URL, PageReply stores a page's VMs and starts one read for each VM that names
 * an interface, and NicReply writes the addresses back by index. MaybeFinishOp joins the two: it
 * waits until num_ip_requests_ is back at zero, then asks for the page in list_url_, or finishes
 * if that is empty. A page error ends the operation, while an interface error only leaves its VM
 * without addresses.
 */
#include "kavix/cloud/connectors/azure/ops/list_virtual_machines_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
// Goes to the retry helper of each interface request; page requests use SendRetried, which is not
// given this number.
constexpr int kMaxSends = 10;
}  // namespace

// The comparison is case-sensitive, so "linux" gives 2, and so does an empty text.
int32_t ListVirtualMachinesOp::OsTypeCode(const std::string& os_type) {
  if (os_type == "Linux") return 0;
  if (os_type == "Windows") return 1;
  return 2;
}

ListVirtualMachinesOp::ListVirtualMachinesOp(
    AzureConnectorInterface::ListVirtualMachinesParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      vm_name_(std::move(params.vm_name)),
      result_(std::move(params.result)) {
  CHECK(result_);
}

ListVirtualMachinesOp::~ListVirtualMachinesOp() {
  // Callbacks wrapped by muter_ capture this, so they are silenced and waited for before the
  // members they use are destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ListVirtualMachinesOp::StartImpl() {
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()")) {
    FinishOnRunner();
    return;
  }
  list_url_ = StringPrintf("%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/"
                           "virtualMachines",
                           Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str());
  // With a name the path addresses a single VM: for "vm1" it ends in "/virtualMachines/vm1", and
  // PageReply then expects one VM object instead of a list.
  if (!vm_name_.empty()) list_url_ += "/" + vm_name_;
  list_url_ += "?api-version=2017-12-01";
  ListVirtualMachines();
}

void ListVirtualMachinesOp::ListVirtualMachines() {
  // The first lambda reads list_url_ when it runs, not when it is made, so the member must keep
  // the wanted page's address while a request may still be built.
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        VLOG(2) << "Fetching virtual machine info using url: " << list_url_;
        outgoing.url = list_url_;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { PageReply(rpc); });
}

void ListVirtualMachinesOp::PageReply(const RpcPtr& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    // A named VM that does not exist lists as nothing.
    if (error_ == ErrorProto::kNonExistent && !vm_name_.empty()) SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
    return;
  }
  if (IsCheckAndSetEmptyResponseError(rpc)) {
    FinishOnRunner();
    return;
  }
  ListVMInfo page;
  bool parse_failed;
  // A single VM arrives without the list around it, so it is parsed into a new first element of
  // the page; after that both forms take the same path.
  if (!vm_name_.empty()) {
    parse_failed = IsCheckAndSetParseResponseError(rpc, page.add_value());
  } else {
    parse_failed = IsCheckAndSetParseResponseError(rpc, &page);
  }
  if (parse_failed) {
    FinishOnRunner();
    return;
  }
  VLOG(2) << "Number of virtual machines received: " << page.value_size();
  // A page without VMs ends the listing, whatever link it carries.
  if (page.value_size() == 0) {
    FinishOnRunner();
    return;
  }
  // This raises num_ip_requests_ for the page's interfaces and so has to come before
  // MaybeFinishOp, which would otherwise see zero and move on too early.
  ParseListVMResponse(page);
  list_url_ = page.has_nextlink() ? page.nextlink() : "";
  MaybeFinishOp();
}

void ListVirtualMachinesOp::ParseListVMResponse(const ListVMInfo& page) {
  for (const VMInfo& vm : page.value()) {
    AzureConnectorInterface::ListEntityResult entry;
    entry.name = vm.name();
    // The two ids are joined without a separator: "/x/vm1" and "42" give "/x/vm142".
    entry.id = vm.id() + vm.properties().vm_id();
    entry.location = vm.location();
    const auto& storage = vm.properties().storage_profile();
    entry.os_type = OsTypeCode(storage.os_disk().os_type());
    entry.has_managed_os_disk = storage.os_disk().has_managed_disk();
    entry.os_disk_size_gb = storage.os_disk().disk_size_gb();
    // Sums the data disks only, as the OS disk has its own field: disks of 32 and 64 GB add 96.
    for (const auto& disk : storage.data_disks()) entry.data_disks_size_gb += disk.disk_size_gb();
    for (const auto& [key, value] : vm.tags()) entry.tags[key] = value;
    const auto& nics = vm.properties().network_profile().network_interfaces();
    // A VM without a readable interface id keeps no addresses.
    if (!nics.empty() && !nics[0].id().empty()) {
      // Counted before the read is scheduled, so the page cannot look complete while the read is
      // pending.
      ++num_ip_requests_;
      // The entry is pushed further down, so the current size is the position it will get: after 3
      // results it is index 3. An index stays valid when later pushes move the vector's storage; a
      // pointer would not.
      const size_t index = result_->size();
      std::string url = StringPrintf("%s%s?api-version=2016-03-30", Endpoint().c_str(),
                                     nics[0].id().c_str());
      After(0, [this, index, url = std::move(url)]() mutable {
        FetchIpAddress(index, std::move(url));
      });
    }
    result_->push_back(std::move(entry));
  }
}

void ListVirtualMachinesOp::FetchIpAddress(size_t index, std::string url) {
  auto sender =
      std::make_shared<CurlRPCRetryHelper>(mem_tracer_, progress_reporter_, runner_, kMaxSends);
  CurlRPCRetryHelper* raw = sender.get();
  // The sender keeps this callback, so it captures a raw pointer; a shared one would form a cycle
  // that keeps the sender alive.
  sender->SetCurlRpcSetupCb([this, raw, url] {
    auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
    rpc->set_type(util::net::kGet);
    SetCommonHeaders(rpc);
    VLOG(2) << "Fetching nic info using url: " << url;
    progress_reporter_("Fetching nic info");
    rpc->request()->set_url(url);
    raw->SetCurlHttpRpc(std::move(rpc));
  });
  // The reply holds the sender until it has been handled.
  std::function<void(RpcPtr)> done = [this, index, sender](RpcPtr rpc) { NicReply(index, rpc); };
  muter_.Wrap(&done);
  raw->Send(std::move(done), FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void ListVirtualMachinesOp::NicReply(size_t index, const RpcPtr& rpc) {
  // Each reply gives back its count first, whether it succeeded or not, since both paths below end
  // in MaybeFinishOp.
  CHECK_GT(num_ip_requests_, 0);
  --num_ip_requests_;
  auto& ips = (*result_)[index].private_ip_addresses;
  GetSpecificNicAddressResponse nic;
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &nic)) {
    // An unreadable interface never fails the listing.
    SetError(ErrorProto::kNoError, "");
    ips.clear();
    MaybeFinishOp();
    return;
  }
  const auto& configs = nic.properties().ipconfigurations();
  if (!configs.empty() && configs[0].properties().has_privateipaddress()) {
    for (const auto& config : configs) {
      const std::string& ip = config.properties().privateipaddress();
      progress_reporter_(StringPrintf("VM Private IP: %s", ip.c_str()));
      ips.push_back(ip);
    }
  } else {
    const std::string line = "Unable to find private ip address in the response.";
    LOG(ERROR) << line;
    if (mem_tracer_) mem_tracer_->Print(0, line);
    ips.clear();
  }
  MaybeFinishOp();
}

void ListVirtualMachinesOp::MaybeFinishOp() {
  // With three reads pending, the first two replies return here and the third goes on. A page that
  // started no reads passes straight through.
  if (num_ip_requests_ != 0) return;
  if (list_url_.empty()) {
    FinishOnRunner();
    return;
  }
  ListVirtualMachines();
}

}  // namespace velantra::kavix::cloud::azure
