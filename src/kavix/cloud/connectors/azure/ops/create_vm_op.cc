/*
 * Creates one Azure VM, or takes the one that already has the name, and can power it off
 * afterwards. The steps are chained by callbacks: look up the VM, create its network interfaces
 * one after another, send the create request, then poll until provisioning ends. nic_index_ and
 * network_profile_ carry the progress of the interface loop into the request, and vm_info_ holds
 * the latest description of the VM. The interfaces come first because the request refers to them
 * by id. An existing VM goes directly to the optional power-off.
 */
#include "kavix/cloud/connectors/azure/ops/create_vm_op.h"

#include <openssl/rand.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/create_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/get_network_interface_op.h"
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"
#include "kavix/cloud/connectors/azure/ops/power_off_vm_op.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/utils/secret_file.h"

DEFINE_string(kavix_cloud_azure_convertor_vm_admin_password, "",
    "Admin password for temprary VM created for conevrting disks. If not specified, we will "
    "generate a random password.");
DEFINE_string(kavix_cloud_azure_convertor_vm_admin_password_file, "",
    "File holding the admin password of the converter VM (readable by its owner only); used "
    "when -kavix_cloud_azure_convertor_vm_admin_password is empty. Environment: "
    "KAVIX_AZURE_CONVERTOR_VM_ADMIN_PASSWORD.");
// Counted from the response to the create request and shared by all status polls. The default of
// 7200 seconds leaves room for about 120 polls at one a minute, before any scaling by
// ScaledWaitMsecs.
DEFINE_int32(kavix_cloud_azure_create_vm_status_deadline_secs, 7200,
    "How long a new VM may stay in \"Creating\" or \"Updating\" before its creation fails.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr int64_t kStatusPollMsecs = 60000;

// Picks one character with the OpenSSL random generator. The table must not be empty, since its
// size is a divisor here.
char RandomOf(const std::string& table) {
  uint32_t r = 0;
  // A uniform draw: values past the last whole multiple of the table size
  // are drawn again.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % table.size();
  do {
    // Aborts when no random bytes can be had, as carrying on would build a password from a
    // predictable value.
    CHECK_EQ(RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof(r)), 1);
  } while (r >= limit);
  return table[r % table.size()];
}

// A VHD address takes precedence: when it is set, the managed disk id and storage type are
// ignored, so a disk is described in one way only.
void SetDisk(const AzureConnectorInterface::CreateVMDiskParams& disk,
             CreateVMRequest::DiskProfile* out) {
  if (!disk.vhd_uri.empty()) {
    out->mutable_vhd()->set_uri(disk.vhd_uri);
  } else {
    out->mutable_managed_disk()->set_id(disk.managed_disk_id);
    out->mutable_managed_disk()->set_storage_account_type(disk.storage_account_type);
  }
}

}  // namespace

// The base class takes the contexts and the progress reporter out of `params` first, and params_
// receives what is left. Later code must therefore use the base's copies of those, not the fields
// in params_.
CreateVMOp::CreateVMOp(AzureConnectorInterface::CreateVMParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      vm_info_(std::make_shared<VMInfo>()) {
  // These three are dereferenced later without a test, so a missing one stops here. The lists may
  // be empty, but not null.
  CHECK(params_.os_disk);
  CHECK(params_.data_disks);
  CHECK(params_.network_interfaces);
}

// Pending callbacks capture `this` and use the members, so they are stopped before the members are
// destroyed.
CreateVMOp::~CreateVMOp() { StopCallbacks(); }

// Ends the operation with an error that is also logged. Callers return right after it, since no
// further step may start.
void CreateVMOp::FailLogged(int type, const std::string& detail) {
  LOG(ERROR) << detail;
  Fail(type, detail);
}

// The lookup makes a repeated run harmless to a VM that is already there: it is not created again,
// and its network interfaces are not touched.
void CreateVMOp::StartImpl() {
  auto params = ChildParams<AzureConnectorInterface::GetVMInfoParams>();
  params.resource_group_name = resource_group_;
  params.vm_name = params_.vm_name;
  auto op = std::make_shared<GetVMInfoOp>(std::move(params));
  StartChild(op, [this, op] {
    if (op->error() == ErrorProto::kNoError) {
      LOG(INFO) << "VM already exists. " << op->result()->ShortDebugString();
      // The existing VM is taken as found; its settings are not compared with params_. The
      // power-off request still applies to it.
      vm_info_ = op->result();
      MaybePowerOffVM();
      return;
    }
    // Only a definite "does not exist" leads to creation. After another error the state of the VM
    // is unknown, so the operation ends instead.
    if (op->error() != ErrorProto::kNonExistent) {
      FailLogged(op->error(), StringPrintf("Failed to get info for VM: %s, with error: %s",
                                           params_.vm_name.c_str(),
                                           base::Error::ToString(op->error()).c_str()));
      return;
    }
    LOG(INFO) << "VM does not exists. Creating the new VM with name: " << params_.vm_name;
    MaybeCreateNetworkInterfaces();
  });
}

// Head of a loop that runs through callbacks: each created interface advances nic_index_ and comes
// back here. An empty list goes straight to the VM.
void CreateVMOp::MaybeCreateNetworkInterfaces() {
  if (nic_index_ < params_.network_interfaces->size()) {
    MaybeCreateNetworkInterface();
    return;
  }
  Trace("All the network interfaces created for the VM.");
  CreateAzureVM();
}

void CreateVMOp::MaybeCreateNetworkInterface() {
  const auto& entry = (*params_.network_interfaces)[nic_index_];
  auto params = ChildParams<AzureConnectorInterface::GetNetworkInterfaceParams>();
  params.resource_group_name = entry.resource_group_name;
  params.network_interface_id = entry.name;
  auto op = std::make_shared<GetNetworkInterfaceOp>(std::move(params));
  StartChild(op, [this, op] {
    // nic_index_ still points at the same entry, because one interface is handled at a time and
    // the index moves only after a successful creation.
    const std::string& name = (*params_.network_interfaces)[nic_index_].name;
    if (op->error() != ErrorProto::kNoError) {
      LOG(INFO) << "NIC not found: " << name;
    } else {
      LOG(INFO) << "NIC found: " << name;
      // With this setting an interface left from elsewhere stops the operation. Otherwise the
      // create step still follows, as its result supplies the id that the VM request needs.
      if (params_.fail_if_nic_exists) {
        FailLogged(ErrorProto::kAlreadyExists, "Network Interface already exists: " + name);
        return;
      }
    }
    CreateNetworkInterface();
  });
}

void CreateVMOp::CreateNetworkInterface() {
  const auto& entry = (*params_.network_interfaces)[nic_index_];
  auto params = ChildParams<AzureConnectorInterface::CreateNetworkInterfaceParams>();
  params.resource_group_name = entry.resource_group_name;
  params.location = entry.location;
  params.name = entry.name;
  params.nsg_name = entry.nsg_name;
  params.nsg_resource_group_name = entry.nsg_resource_group_name;
  params.enable_accelerated_networking = entry.enable_accelerated_networking;
  params.primary = entry.primary;
  using IpConfigurations = std::vector<AzureConnectorInterface::IpConfiguration>;
  // The child gets its own copy of the IP configurations, so it cannot change those in params_. A
  // null list becomes an empty one.
  params.ip_configurations = std::make_shared<IpConfigurations>(
      entry.ip_configurations ? *entry.ip_configurations : IpConfigurations{});
  auto op = std::make_shared<CreateNetworkInterfaceOp>(std::move(params));
  StartChild(op, [this, op] {
    // Success without a result counts as a failure too, since there would be no id to attach. It
    // is reported as an internal cloud error because the child has no error of its own to pass on.
    if (op->error() != ErrorProto::kNoError || !op->result()) {
      FailLogged(op->error() != ErrorProto::kNoError ? op->error()
                                                     : ErrorProto::kCloudInternalError,
                 StringPrintf("Failed to create network interface: %s error_msg: %s",
                              base::Error::ToString(op->error()).c_str(),
                              op->error_detail().c_str()));
      return;
    }
    // Appended in list order, so interface i of the request matches entry i of params_. The
    // primary mark is read from that entry, which is why the index moves on only afterwards.
    auto* nic = network_profile_.add_network_interfaces();
    nic->set_id(op->result()->network_interface_id);
    nic->mutable_properties()->set_primary((*params_.network_interfaces)[nic_index_].primary);
    VLOG(1) << "Created network interface id: " << nic->id();
    ++nic_index_;
    MaybeCreateNetworkInterfaces();
  });
}

// Builds the request from params_ and the collected network_profile_, so it must not run before
// the interface loop is done. The password is used only for a VM made from an image.
CreateVMRequest CreateVMOp::BuildRequest(const std::string& password) const {
  CreateVMRequest request;
  request.set_location(params_.location);
  request.set_name(params_.vm_name);
  for (const auto& tag : params_.tags) {
    // Unset entries are skipped, and a repeated key keeps its last value.
    if (tag) (*request.mutable_tags())[tag->first] = tag->second;
  }
  // The plan has two uses. For an attached disk it becomes the plan section of the request; for an
  // image its name, publisher and product become the SKU, publisher and offer of the image
  // reference below.
  if (params_.plan && !params_.from_image) {
    auto* plan = request.mutable_plan();
    plan->set_name(params_.plan->name());
    plan->set_publisher(params_.plan->publisher());
    if (!params_.plan->product().empty()) plan->set_product(params_.plan->product());
    if (!params_.plan->promotion_code().empty()) {
      plan->set_promotion_code(params_.plan->promotion_code());
    }
  }
  for (const auto& zone : params_.zones) request.add_zones(zone);
  auto* properties = request.mutable_properties();
  properties->mutable_hardware_profile()->set_vm_size(params_.vm_size);
  if (!params_.license_type.empty()) properties->set_license_type(params_.license_type);
  if (!params_.availability_set_id.empty()) {
    properties->mutable_availability_set()->set_id(params_.availability_set_id);
  }
  auto* storage = properties->mutable_storage_profile();
  if (params_.from_image && params_.plan) {
    auto* image = storage->mutable_image_reference();
    image->set_sku(params_.plan->name());
    image->set_publisher(params_.plan->publisher());
    image->set_version("latest");
    image->set_offer(params_.plan->product());
  }
  auto* os = storage->mutable_os_disk();
  os->set_name(params_.os_disk->name);
  os->set_os_type(params_.os_type);
  // "Attach" boots from a disk that already exists, while "FromImage" has Azure make the OS disk
  // from the image. The data disks below are attached in both cases.
  os->set_create_option(params_.from_image ? "FromImage" : "Attach");
  os->set_caching(params_.os_disk->caching);
  SetDisk(*params_.os_disk, os);
  for (const auto& disk : *params_.data_disks) {
    auto* d = storage->add_data_disks();
    if (!disk.name.empty()) d->set_name(disk.name);
    d->set_lun(static_cast<double>(disk.lun));
    d->set_create_option("Attach");
    if (!disk.caching.empty()) d->set_caching(disk.caching);
    SetDisk(disk, d);
    d->set_disk_size_gb(static_cast<double>(disk.disk_size_gb));
  }
  // Account settings apply only when the OS is set up from an image. An attached OS disk already
  // has its accounts, and Azure does not accept an OS profile along with it.
  if (params_.from_image) {
    auto* profile = properties->mutable_os_profile();
    profile->set_admin_username("azureuser");
    profile->set_admin_password(password);
    profile->set_computer_name(params_.vm_name);
  }
  *properties->mutable_network_profile() = network_profile_;
  return request;
}

// Returns the configured password, or a generated one when none is found. Each call without a
// configured password draws a new one, which is not kept in a member, so a caller that needs it
// later must hold on to it.
std::string CreateVMOp::GetAdminPassword() {
  auto [configured, err] = utils::ResolveSecret(
      FLAGS_kavix_cloud_azure_convertor_vm_admin_password,
      FLAGS_kavix_cloud_azure_convertor_vm_admin_password_file,
      "KAVIX_AZURE_CONVERTOR_VM_ADMIN_PASSWORD", "");
  // A failed lookup is not fatal; it is logged and the empty result leads to a generated password.
  if (err) LOG(ERROR) << err.text() << "; generating a password instead";
  if (!configured.empty()) return configured;
  static const std::string kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const std::string kLower = "abcdefghijklmnopqrstuvwxyz";
  static const std::string kSymbols = "!@#$%&";
  static const std::string kDigits = "0123456789";
  static const std::string kAll = kDigits + kSymbols + kUpper + kLower;
  // One character from each class comes first, so the password always has an upper-case letter, a
  // lower-case letter, a symbol and a digit. Eight more from the joined table of 68 characters
  // bring it to 12.
  std::string password = {RandomOf(kUpper), RandomOf(kLower), RandomOf(kSymbols),
                          RandomOf(kDigits)};
  for (int i = 0; i < 8; ++i) password += RandomOf(kAll);
  return password;
}

// The first function builds the request and the second handles the response. The response only
// starts the polling; whether the VM came up is decided from the status requests.
void CreateVMOp::CreateAzureVM() {
  Trace("Creating VM with name: " + params_.vm_name);
  SendWithRetries(
      [this] {
        const std::string url = ComputeUrl("virtualMachines", params_.vm_name, GetAPIVersion());
        Trace(StringPrintf("Creating VM using url: %s", url.c_str()));
        auto rpc = NewRpc(util::net::kPut, url);
        CreateVMRequest request = BuildRequest(params_.from_image ? GetAdminPassword() : "");
        std::string body;
        // The body is printed before the logging below alters the request, so what is sent still
        // contains the password.
        CHECK(PrintRequestJson(request, &body));
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
        if (VLOG_IS_ON(2)) {
          // The password stays out of the log.
          request.mutable_properties()->mutable_os_profile()->clear_admin_password();
          // Printed from the request after its password was cleared. Logging the body that was
          // sent would reveal it.
          std::string shown;
          PrintRequestJson(request, &shown);
          VLOG(2) << "Sending create VM request for VM: " << params_.vm_name
                  << " json: " << shown;
        }
        return rpc;
      },
      [this](Rpc rpc) {
        progress_reporter_("Got response for CreateVM request for VM: " + params_.vm_name);
        if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
        if (IsCheckAndSetPermissionError(rpc, false)) {
          CleanupAndFinishOp();
          return;
        }
        // Widened to 64 bits before multiplying, because a flag value above 2147483 seconds would
        // overflow 32 bits in milliseconds. The default gives 7200000 ms before scaling.
        const int64_t deadline_msecs =
            ScaledWaitMsecs(int64_t{FLAGS_kavix_cloud_azure_create_vm_status_deadline_secs} * 1000);
        // Set once per create response and not renewed by the polls, so repeated waiting cannot
        // extend it.
        poll_deadline_usecs_ = WallTime::NowUsecs() + deadline_msecs * 1000;
        GetVMCreationStatus();
      });
}

// Reads the VM once and acts on its provisioning state. While the state is still pending, it
// schedules itself again, so the polls follow one another and do not overlap.
void CreateVMOp::GetVMCreationStatus() {
  const std::string url = ComputeUrl("virtualMachines", params_.vm_name, GetAPIVersion());
  Trace(StringPrintf("Initiating status request with url: %s", url.c_str()));
  SendDirect(NewRpc(util::net::kGet, url), [this](Rpc rpc) {
    const std::string& name = params_.vm_name;
    progress_reporter_("Got response for GetVMCreationStatus request for VM: " + name);
    if (rpc->response()) VLOG(2) << "Response Header:" << rpc->response()->ToString();
    if (IsCheckAndSetPermissionError(rpc, false)) {
      CleanupAndFinishOp();
      return;
    }
    // Each poll parses into a new message, so fields of an earlier answer cannot be mistaken for
    // current ones.
    vm_info_ = std::make_shared<VMInfo>();
    if (IsCheckAndSetParseResponseError(rpc, vm_info_.get())) {
      LOG(ERROR) << error_detail_;
      TraceError(error_detail_);
      CleanupAndFinishOp();
      return;
    }
    // Without a provisioning state there is nothing to wait for, so the answer counts as a failure
    // and is not polled again.
    if (!vm_info_->has_properties() || !vm_info_->properties().has_provisioning_state()) {
      Trace(StringPrintf("VM creation failed for VM name: %s", name.c_str()));
      Fail(ErrorProto::kCloudInternalError,
           "Creation of VM failed: " + vm_info_->ShortDebugString());
      return;
    }
    const std::string& state = vm_info_->properties().provisioning_state();
    if (state == "Succeeded") {
      Trace("VM created for with name: " + name);
      MaybePowerOffVM();
    } else if (state == "Failed") {
      FailLogged(ErrorProto::kCloudInternalError, "VM creation failed for VM name: " + name +
                                                      " response: " +
                                                      vm_info_->ShortDebugString());
    } else if (state == "Creating" || state == "Updating") {
      // Checked only while the state is pending, so a VM found "Succeeded" after the deadline
      // still counts as created. The check comes before the wait, so the operation can end up to
      // about one poll interval late.
      if (WallTime::NowUsecs() >= poll_deadline_usecs_) {
        FailLogged(ErrorProto::kTimeout,
                   StringPrintf("VM %s still %s after %d seconds", name.c_str(), state.c_str(),
                                FLAGS_kavix_cloud_azure_create_vm_status_deadline_secs));
        return;
      }
      LOG(INFO) << "VM creation is in process for VM name: " << name;
      After(kStatusPollMsecs, [this] { GetVMCreationStatus(); });
    } else {
      // A state not listed above ends the operation at once, since polling on could wait for a
      // change that never comes.
      FailLogged(ErrorProto::kCloudInternalError,
                 StringPrintf("Unknown status for VM creation for VM name: %s", name.c_str()));
    }
  });
}

// Common end for a new and an existing VM. Without the power-off setting the operation succeeds
// here and the VM is left in its current state.
void CreateVMOp::MaybePowerOffVM() {
  if (!params_.power_off) {
    Succeed();
    return;
  }
  auto params = ChildParams<AzureConnectorInterface::PowerOffVMParams>();
  params.resource_group_name = resource_group_;
  params.vm_name = params_.vm_name;
  auto op = std::make_shared<PowerOffVMOp>(std::move(params));
  StartChild(op, [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      // The VM stays in place when the power-off fails, but the operation reports the error,
      // because the caller asked for a stopped VM. A new run finds the VM and tries only the
      // power-off again.
      FailLogged(op->error(), StringPrintf("Failed to power off the VM %s,with error: %s",
                                           params_.vm_name.c_str(),
                                           base::Error::ToString(op->error()).c_str()));
      return;
    }
    VLOG(1) << "Successfully powered off VM: " << params_.vm_name;
    Succeed();
  });
}

}  // namespace velantra::kavix::cloud::azure
