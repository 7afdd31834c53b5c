/*
 * Builds one cluster node as a chain of asynchronous steps, where each completion callback either
 * ends the op through Fail or queues the next step. StartImpl copies the cluster's settings into
 * members, and the later steps take zone, region and network from there. StartDisk collects disk
 * names in disk_names_, and InsertBody turns them into attachments, so the disk steps must run
 * before CreateVM. CreateVM sets the deadline that bounds the CheckVMStatus, StatusRead and
 * PollAgain loop. Disks or a VM already made are left in place when a later step fails.
 */
#include "kavix/cloud/connectors/gcp/ops/create_vm_instance_op.h"

#include <set>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/create_disk_op.h"
#include "kavix/cloud/connectors/gcp/ops/create_static_internal_ip_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"
#include "kavix/cloud/connectors/gcp/ops/list_ip_addresses_op.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_disks_state_op.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

// Adds a one-to-one NAT access config to the network interface in InsertBody. When off, the insert
// has no accessConfigs member and the VM gets no external address.
DEFINE_bool(kavix_cloud_gcp_cluster_manager_use_external_nat, false,
            "Whether to use external NAT");
// Read once the VM runs, and it matters only for a node created without node_ip. When off, the op
// finishes at RUNNING and the assigned address stays ephemeral.
DEFINE_bool(kavix_cloud_gcp_cluster_manager_use_static_internal_ip, true,
            "Whether to use static internal IP");
// When off, the insert body has no metadata member at all, so neither the cluster name nor the
// instance number reaches the VM.
DEFINE_bool(kavix_cloud_gcp_cluster_manager_add_cluster_metadata, true,
            "Whether to add cluster name and other metadata in the created VMs");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

// The base class is initialized before params_, so it reads its arguments from params before the
// move empties it.
CreateVMInstanceOp::CreateVMInstanceOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  // Zero is a valid instance number. A negative one is a caller's programming error and stops the
  // process instead of failing the op.
  CHECK_GE(params_.instance_num, 0) << "params_.instance_num >= 0";
}

// Callbacks of this op capture a bare this and touch members such as params_ and disk_names_. They
// are muted and waited for here, while those members still exist; by the time the base destructor
// runs they are gone.
CreateVMInstanceOp::~CreateVMInstanceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Ends the op with an error unless it has already finished. Several HDD creations can be in flight
// together, so a second failure may arrive after the first, and the finished() test keeps it from
// replacing the recorded error.
void CreateVMInstanceOp::Fail(int32_t type, std::string detail) {
  if (finished()) return;
  SetError(type, std::move(detail));
  FinishOnRunner();
}

// Checks the request and resolves the cluster's settings before the first child op starts, so an
// invalid request fails without having created anything.
void CreateVMInstanceOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Creating virtual machine: " << params_.instance_name;
  AutoRefresh("disk creation");
  if (params_.cloud_cluster_info == nullptr || params_.instance_name.empty()) {
    Fail(ErrorProto::kInvalidRequest, "Creating a cluster VM needs its name and the cluster");
    return;
  }
  const auto& gcp = params_.cloud_cluster_info->provider_cluster_info().gcp_cluster_info();
  image_name_ = gcp.src_image_name();
  machine_type_ = gcp.machine_type();
  region_ = gcp.region();
  zone_ = gcp.availability_zone();
  // Without a replica zone both members hold the same zone. Equality of the two is the test for
  // zonal disks in StartDisk, WaitForDisksCreation and AddDataDisk, so a replica zone equal to the
  // main zone also gives zonal disks.
  replica_zone_ = gcp.has_replica_zone() ? gcp.replica_zone() : zone_;
  deletion_protection_ = gcp.deletion_protection();
  network_name_ = gcp.vpc_network_name();
  subnetwork_name_ = gcp.vpc_subnetwork_name();
  if (network_name_.find('/') != std::string::npos) {
    // A shared network: "<host project>/<network>", the subnetwork the same
    // way (taken whole when it names no project).
    const auto net = Split(network_name_, "/", true, true);
    // For example, network "p/net" with subnetwork "p/sub" gives project "p", network "net" and
    // subnetwork "sub". A plain "sub" gives the same result, because the last part is taken.
    const auto sub = Split(subnetwork_name_, "/", true, true);
    if (net.size() != 2 || sub.empty() || sub.size() > 2) {
      Fail(ErrorProto::kInvalidRequest,
           "The network '" + network_name_ + "' and subnetwork '" + subnetwork_name_ +
               "' must be given as <project>/<name>");
      return;
    }
    // Stays empty for a network without a slash. The address listing, the interface URLs and the
    // static address reservation all receive this value.
    network_project_ = net[0];
    network_name_ = net[1];
    subnetwork_name_ = sub.back();
  }
  // The zone is part of the disk and instance paths and the region part of the subnetwork path, so
  // neither can be left blank.
  if (zone_.empty() || region_.empty()) {
    Fail(ErrorProto::kInvalidRequest, "The cluster names no zone or region");
    return;
  }
  // The real deadline is set once the insert is answered, so time spent on disks does not count
  // against the wait for the VM.
  deadline_usecs_ = 0;
  CheckIpAddress();
}

// Lists the region's addresses and refuses a node address that is already in use. The listing also
// runs when node_ip is empty; its result is then not compared, but an error from it still ends the
// op.
void CreateVMInstanceOp::CheckIpAddress() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckIpAddress");
  LOG(INFO) << "Checking ip address of VM:" << params_.instance_name;
  auto p = ChildParams<ListIpAddressesOp::Params>(progress_reporter_);
  p.region = region_;
  // For a shared network this is the project that owns the network, where its addresses are looked
  // up.
  p.project_id = network_project_;
  auto child = std::make_shared<ListIpAddressesOp>(std::move(p));
  // The callback holds the child's shared pointer, which keeps the child alive while its error and
  // address list are read. The other child steps do the same.
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Listing Ip addresses failed with error: " << child->error()
                 << " with message: " << child->error_detail();
      Fail(child->error(), child->error_detail());
      return;
    }
    if (!params_.node_ip.empty() && child->used_ip_addresses().count(params_.node_ip)) {
      Fail(ErrorProto::kCloudClusterCreateError,
           StringPrintf("Could not proceed as ip address %s has been taken.",
                        params_.node_ip.c_str()));
      return;
    }
    // Queued with zero delay instead of called directly, so the child's completion callback can
    // return before the next step begins.
    AddDelayed(this, [this] { CreateSSD(); }, 0);
  });
}

// Starts one data disk and reports its error type and detail to done, with kNoError on success. It
// decides nothing itself: the callers choose which errors are acceptable and what follows.
void CreateVMInstanceOp::StartDisk(const std::string& name, bool ssd,
                                   std::function<void(int32_t, std::string)> done) {
  const auto& gcp = params_.cloud_cluster_info->provider_cluster_info().gcp_cluster_info();
  auto p = ChildParams<CreateDiskOp::Params>(progress_reporter_);
  p.disk_name = name;
  p.disk_type = ssd ? "pd-ssd" : "pd-standard";
  p.size_gb = ssd ? gcp.ssd_capacity_gb() : gcp.hdd_capacity_gb();
  p.zone = zone_;
  if (gcp.has_kms_key_name()) p.kms_key_name = gcp.kms_key_name();
  // Two different zones make a regional disk. With us-east1-b and us-east1-c, the region is
  // us-east1 and the disk is replicated in both zones.
  if (zone_ != replica_zone_) {
    p.region = region_;
    p.replica_zones = {zone_, replica_zone_};
  }
  // The disk wait that follows reads the disks; the insert needs no more.
  p.wait_for_ready = false;
  // Recorded before the outcome is known, so a disk that turns out to exist already is attached
  // too. Call order is kept: the SSD first, then the HDDs by number, and InsertBody attaches them
  // in that order.
  disk_names_.push_back(name);
  auto child = std::make_shared<CreateDiskOp>(std::move(p));
  gcp::StartChild(this, child, [child, done = std::move(done)] {
    done(child->error(), child->error_detail());
  });
}

// Creates the node's single SSD, for example "c1-vm-1-ssd-1" for VM "c1-vm-1". HDDs start only
// after this one has been accepted.
void CreateVMInstanceOp::CreateSSD() {
  LOG(INFO) << "Creating SSD";
  auto_refresh_label_ = "SSD disk creation";
  StartDisk(GetDiskName(params_.instance_name, 1, true), true,
            [this](int32_t type, std::string detail) {
              // An existing disk counts as success, so a repeated run for the same VM name picks
              // up the disks of the earlier one.
              if (type != ErrorProto::kNoError && type != ErrorProto::kAlreadyExists) {
                Fail(type, std::move(detail));
                return;
              }
              AddDelayed(this, [this] { CreateHDDs(); }, 0);
            });
}

// Starts all HDDs without waiting between them, and the last one to complete moves the op on.
void CreateVMInstanceOp::CreateHDDs() {
  LOG(INFO) << "Creating HDD";
  auto_refresh_label_ = "HDD disk creation";
  const int32_t num_hdds =
      params_.cloud_cluster_info->provider_cluster_info().gcp_cluster_info().num_hdds_per_vm();
  if (num_hdds <= 0) {
    // No HDD completion would ever start the wait: go on with the SSD.
    AddDelayed(this, [this] { WaitForDisksCreation(); }, 0);
    return;
  }
  // Set to the full count before the first disk starts. Counting up inside the loop would let an
  // early completion bring it to zero while other disks were still to be started.
  num_pending_hdds_ = num_hdds;
  // Numbering starts at 1, so two HDDs of "c1-vm-1" are "c1-vm-1-hdd-1" and "c1-vm-1-hdd-2".
  for (int32_t i = 1; i <= num_hdds; ++i) {
    StartDisk(GetDiskName(params_.instance_name, i, false), false,
              [this](int32_t type, std::string detail) {
                --num_pending_hdds_;
                // After one HDD has failed the op, the completions of the others still arrive here
                // and must not start the disk wait.
                if (finished()) return;
                if (type != ErrorProto::kNoError && type != ErrorProto::kAlreadyExists) {
                  Fail(type, std::move(detail));
                  return;
                }
                // With two HDDs the count goes from 2 to 1 to 0, and only the completion that
                // reaches 0 queues the wait, so it starts once.
                if (num_pending_hdds_ < 1) AddDelayed(this, [this] { WaitForDisksCreation(); }, 0);
              });
  }
}

// StartDisk asks its children not to wait, so this is the one place where the disks are brought to
// READY before the insert names them as sources.
void CreateVMInstanceOp::WaitForDisksCreation() {
  VLOG(1) << "Waiting for disks to be ready";
  auto p = ChildParams<WaitForDisksStateOp::Params>(progress_reporter_);
  p.zone = zone_;
  // "<vm>-": the disks of this node only, not those of "<vm>0".
  p.disk_name_prefix = params_.instance_name + "-";
  p.desired_state = "READY";
  // The region's disks only when this node's are regional.
  if (zone_ != replica_zone_) p.region = region_;
  auto child = std::make_shared<WaitForDisksStateOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Disks creation failed";
      Fail(child->error(), child->error_detail());
      return;
    }
    AddDelayed(this, [this] { CreateVM(); }, 0);
  });
}

// Appends one existing disk to the insert body. Unlike the boot disk it is referenced by source,
// so nothing is created here, and the name must be one that StartDisk has used.
void CreateVMInstanceOp::AddDataDisk(const std::string& disk_name, Json::Value* body) const {
  Json::Value disk(Json::objectValue);
  disk["type"] = "PERSISTENT";
  disk["mode"] = "READ_WRITE";
  // Zonal and regional disks live under different paths, such as
  // "zones/us-east1-b/disks/c1-vm-1-ssd-1" and "regions/us-east1/disks/c1-vm-1-ssd-1". The choice
  // must match the one made in StartDisk.
  disk["source"] = zone_ == replica_zone_
                       ? StringPrintf("zones/%s/disks/%s", zone_.c_str(), disk_name.c_str())
                       : StringPrintf("regions/%s/disks/%s", region_.c_str(), disk_name.c_str());
  disk["boot"] = false;
  // Data disks are deleted together with the VM.
  disk["autoDelete"] = true;
  disk["interface"] = "SCSI";
  disk["deviceName"] = disk_name;
  (*body)["disks"].append(disk);
}

Json::Value CreateVMInstanceOp::BootDisk(const std::string& device_name,
                                         const std::string& source_image,
                                         const std::string& zone) {
  Json::Value boot(Json::objectValue);
  boot["type"] = "PERSISTENT";
  boot["boot"] = true;
  boot["mode"] = "READ_WRITE";
  boot["autoDelete"] = true;
  boot["deviceName"] = device_name;
  // The service creates this disk during the insert, so it has no entry in disk_names_ and takes
  // no part in the disk wait.
  boot["initializeParams"]["sourceImage"] = source_image;
  boot["initializeParams"]["diskType"] = StringPrintf("zones/%s/diskTypes/pd-standard", zone.c_str());
  return boot;
}

// Builds the insert request from the resolved settings without changing the op. It relies on
// disk_names_ being complete, which holds once WaitForDisksCreation has passed.
Json::Value CreateVMInstanceOp::InsertBody() const {
  const CloudClusterInfo& info = *params_.cloud_cluster_info;
  const auto& gcp = info.provider_cluster_info().gcp_cluster_info();
  Json::Value body(Json::objectValue);
  body["name"] = params_.instance_name;
  body["machineType"] =
      StringPrintf("zones/%s/machineTypes/%s", zone_.c_str(), machine_type_.c_str());
  if (deletion_protection_) body["deletionProtection"] = true;

  // Without an image project the path is relative, such as "global/images/img", and resolves in
  // the VM's own project. With project "imgproj" it becomes "/projects/imgproj/global/images/img".
  Json::Value boot = BootDisk(
      params_.instance_name,
      gcp.src_image_project_id().empty()
          ? StringPrintf("global/images/%s", image_name_.c_str())
          : StringPrintf("/projects/%s/global/images/%s", gcp.src_image_project_id().c_str(),
                         image_name_.c_str()),
      zone_);
  if (gcp.has_kms_key_name()) boot["diskEncryptionKey"]["kmsKeyName"] = gcp.kms_key_name();
  // The boot disk goes first, so data disks begin at index 1.
  body["disks"].append(boot);
  for (const auto& name : disk_names_) AddDataDisk(name, &body);

  if (gcp.has_service_account_name()) {
    Json::Value account(Json::objectValue);
    account["email"] = gcp.service_account_name();
    body["serviceAccounts"].append(account);
  }

  Json::Value nic(Json::objectValue);
  // Both network paths carry the project prefix, because a shared network lives in another project
  // than the VM.
  nic["network"] = StringPrintf("%s/global/networks/%s", GetURLPrefix(network_project_).c_str(),
                                network_name_.c_str());
  nic["subnetwork"] =
      StringPrintf("%s/regions/%s/subnetworks/%s", GetURLPrefix(network_project_).c_str(),
                   region_.c_str(), subnetwork_name_.c_str());
  if (FLAGS_kavix_cloud_gcp_cluster_manager_use_external_nat) {
    Json::Value nat(Json::objectValue);
    nat["name"] = "External NAT";
    nat["type"] = "ONE_TO_ONE_NAT";
    nic["accessConfigs"].append(nat);
  }
  if (!params_.node_ip.empty()) nic["networkIP"] = params_.node_ip;
  body["networkInterfaces"].append(nic);

  if (FLAGS_kavix_cloud_gcp_cluster_manager_add_cluster_metadata) {
    Json::Value name_item(Json::objectValue);
    name_item["key"] = kClusterNameMetadataKey;
    name_item["value"] = info.name();
    Json::Value num_item(Json::objectValue);
    num_item["key"] = kInstanceNumMetadataKey;
    // Sent as a JSON number, not as a string.
    num_item["value"] = params_.instance_num;
    body["metadata"]["items"].append(name_item);
    body["metadata"]["items"].append(num_item);
  }

  Json::Value tags(Json::arrayValue);
  tags.append("velantra");
  if (info.type() == CloudClusterInfo::kNextGen) tags.append("nextgen");
  for (const auto& tag : gcp.network_tags()) {
    // The tag is already added above, so a configured copy is skipped to keep it from appearing
    // twice.
    if (tag != "velantra") tags.append(tag);
  }
  body["tags"]["items"] = tags;

  // A null value turns into an object on the first assignment. With no labels the body therefore
  // carries "labels": null, and for equal keys the last value wins.
  Json::Value labels(Json::nullValue);
  for (const auto& label : gcp.labels()) labels[label.key()] = label.value();
  body["labels"] = labels;
  return body;
}

void CreateVMInstanceOp::CreateVM() {
  if (mem_tracer_) mem_tracer_->Print(0, "CreateVM");
  VLOG(1) << "Creating virtual machine: " << params_.instance_name;
  auto_refresh_label_ = "VM instance creation";
  const std::string url =
      StringPrintf("%s/zones/%s/instances", GetURLPrefix("").c_str(), Segment(zone_).c_str());
  // Sent once: a resent insert could create what the first one already
  // had, and 409 below takes a repeated run.
  SendRequest(util::net::kPost, url, JsonUtil::ToCompactString(InsertBody()),
              [this](const Rpc& rpc) {
                const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
                // An instance that already exists is followed like a new one, and its status then
                // decides the outcome.
                if (type != ErrorProto::kNoError && type != ErrorProto::kAlreadyExists) {
                  LOG(ERROR) << RequestFailure("Creating instance " + params_.instance_name, rpc,
                                               type);
                  Fail(type, StringPrintf("Creating instance %s failed with error %s",
                                          params_.instance_name.c_str(),
                                          Error::ToString(type).c_str()));
                  return;
                }
                deadline_usecs_ = gcp::DeadlineUsecs(
                    *this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
                AddDelayed(this, [this] { CheckVMStatus(); }, 0);
              });
}

void CreateVMInstanceOp::CheckVMStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckVMStatus");
  LOG(INFO) << "Checking creation status of VM:" << params_.instance_name;
  // Counted before sending, so reads that fail or find no instance are included.
  ++status_reads_;
  // The instance itself, not a prefix listing: "c-vm-1" must not read
  // "c-vm-10".
  SendRequest(util::net::kGet,
              InstanceActionOp::InstanceUrl(GetURLPrefix(""), zone_, params_.instance_name), "",
              [this](const Rpc& rpc) { StatusRead(rpc); });
}

// Schedules another status read, or ends the op with kTimeout once the deadline has passed. The
// text is a printf format with one %ld, which receives the elapsed seconds.
void CreateVMInstanceOp::PollAgain(const std::string& text) {
  if (OpNowUsecs(*this) >= deadline_usecs_) {
    Fail(ErrorProto::kTimeout,
         StringPrintf("Instance %s was not running within %d secs",
                      params_.instance_name.c_str(),
                      FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs));
    TraceError(error_detail_);
    return;
  }
  // The text is captured by value, since the reference parameter may be gone by the time the
  // delayed call runs.
  AddDelayed(
      this,
      [this, text] {
        // Counted from start_usecs_ and not from the insert, so the reported time includes the
        // disk steps. The division drops fractions: 5900000 microseconds are reported as 5 secs.
        const int64_t elapsed_secs = (OpNowUsecs(*this) - start_usecs_) / 1000000;
        params_.progress_reporter(StringPrintf(text.c_str(), elapsed_secs));
        CheckVMStatus();
      },
      FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
}

// Decides after each read whether to read again, fail, finish or reserve the address. Every path
// must do one of these, or the op would hang.
void CreateVMInstanceOp::StatusRead(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  // An accepted insert may not be visible yet, so a missing instance means waiting and not
  // failure. This has to come before the general error branch, which would end the op.
  if (type == ErrorProto::kNonExistent) {
    PollAgain("Waiting for the instances to be created. Elapsed time: %ld secs");
    return;
  }
  if (type != ErrorProto::kNoError) {
    // An expired token repeats the read through ScheduleRetry and bypasses the deadline check in
    // PollAgain.
    if (IsTokenExpiryError(rpc) && ShouldRetryOp(rpc, false)) {
      ScheduleRetry([this] { CheckVMStatus(); });
      return;
    }
    if (type == ErrorProto::kRetry || type == ErrorProto::kTimeout) {
      // A read: asking again is safe, within the same deadline.
      PollAgain("Waiting for VM to be running. Elapsed time: %ld secs");
      return;
    }
    LOG(ERROR) << RequestFailure("Reading instance " + params_.instance_name, rpc, type);
    Fail(type, StringPrintf("Checking creation status of instance %s failed with error %s",
                            params_.instance_name.c_str(), Error::ToString(type).c_str()));
    return;
  }
  VMInfo vm;
  if (IsCheckAndSetParseResponseError(rpc, &vm)) {
    // Finishes without calling Fail, because the check above is relied on to have recorded the
    // parse error.
    FinishOnRunner();
    return;
  }
  VLOG(1) << "VM instance: " << params_.instance_name << " created.";
  const std::string& status = vm.status();
  // A stopped or stopping instance will not reach RUNNING by itself, so the op fails at once
  // instead of using up the deadline.
  if (status == "TERMINATED" || status == "STOPPING") {
    Fail(ErrorProto::kCloudClusterCreateError,
         StringPrintf("Could not proceed as instance %s has been terminated. Please verify the "
                      "networking information provided. Please delete the disks created for "
                      "this VM.",
                      params_.instance_name.c_str()));
    return;
  }
  if (status != "RUNNING") {
    PollAgain("Waiting for VM to be running. Elapsed time: %ld secs");
    return;
  }
  // A node with a given address ends here, because only an address picked by the service is
  // promoted.
  if (!FLAGS_kavix_cloud_gcp_cluster_manager_use_static_internal_ip || !params_.node_ip.empty()) {
    FinishOnRunner();
    return;
  }
  if (vm.network_interfaces_size() == 0 || vm.network_interfaces(0).network_ip().empty()) {
    Fail(ErrorProto::kCloudInternalError,
         "Instance " + params_.instance_name + " runs without an internal address");
    return;
  }
  // InsertBody defines a single interface, so the first one carries the node's address.
  PromoteEphemeralIpToStaticIp(vm.network_interfaces(0).network_ip());
}

// Reserves the address the running VM already uses, so it stays with the node. If this fails the
// op reports the error, although the VM is running by then.
void CreateVMInstanceOp::PromoteEphemeralIpToStaticIp(const std::string& address) {
  auto p = ChildParams<CreateStaticInternalIpOp::Params>(progress_reporter_);
  p.ip_address = address;
  // The reservation carries the VM's name, so it can be found by that name later.
  p.name = params_.instance_name;
  p.region = region_;
  p.subnet_name = subnetwork_name_;
  p.host_project_id = network_project_;
  auto child = std::make_shared<CreateStaticInternalIpOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      Fail(child->error(), child->error_detail());
      return;
    }
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::gcp
