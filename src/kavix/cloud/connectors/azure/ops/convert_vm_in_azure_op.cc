#include "kavix/cloud/connectors/azure/ops/convert_vm_in_azure_op.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/create_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_private_ip_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_velantra_vms_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_vm_compute_op.h"
#include "kavix/cloud/connectors/azure/ops/detach_disk_from_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"
#include "open_util/base/string_util.h"

DEFINE_string(brevast_cloud_converter_vm_custom_mount_points,
              "/bin, /lib, /lib64, /sbin, /tmp, /usr, /var, /var/cache, /var/tmp, /var/log, /opt",
              "String containing comma separated mount points that needs to be mounted for the "
              "conversion to happen successfully. Don't add /proc, /sys, /dev, /run, /boot, / "
              "and /etc.");
DEFINE_bool(brevast_azure_skip_converter_vm_deletion, false,
            "Skip deletion of converter VM in case of errors in conversion. This is for "
            "debugging purpose only.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr char kMountDir[] = "/tmp/velantra_mount";
constexpr char kSudo[] = "/usr/bin/sudo";
constexpr char kMount[] = "/bin/mount";
constexpr char kUmount[] = "/bin/umount";
constexpr char kChroot[] = "/usr/sbin/chroot";
constexpr char kFstab[] = "/etc/fstab";
constexpr char kEth0[] = "/etc/sysconfig/network-scripts/ifcfg-eth0";
constexpr char kNetwork[] = "/etc/sysconfig/network";
constexpr char kConverterVMSize[] = "Standard_DS1_v2";
constexpr char kNotSupported[] = "not_supported";

// `format` with each "%s" replaced by the next of `args`; the count must
// match.
std::string Fill(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto arg = args.begin();
  size_t from = 0;
  for (size_t at = format.find("%s"); at != std::string::npos; at = format.find("%s", from)) {
    CHECK(arg != args.end()) << "too few values for: " << format;
    out.append(format, from, at - from);
    out += *arg++;
    from = at + 2;
  }
  CHECK(arg == args.end()) << "too many values for: " << format;
  out.append(format, from, std::string::npos);
  return out;
}

std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

const std::string M = kMountDir;
const std::string S = kSudo;
const std::string C = kChroot;
const std::string MNT = kMount;
const std::string UMNT = kUmount;
const std::string FS = kFstab;
const std::string E = kEth0;
const std::string N = kNetwork;

const char kSupportCheck[] =
    R"SH(if [ "$(cat /tmp/import_supported)" = 'not_supported' ]; then echo 'not supported'; exit 0; fi)SH";

const char kSetupFormat[] =
    R"SH(touch /tmp/import_supported;if [ ! -d %s ]; then mkdir %s; found_root=false; if ls /dev/mapper/*root > /dev/null 2>&1; then  %s %s /dev/mapper/*root %s; found_root=true; else sudo fdisk -l | egrep '^/dev/[sd|xvd|nvme|vd][a-z]*[0-9]' | egrep  -v 'sda|xvda|nvme0|vda' | cut -d' ' -f1 > /tmp/partitions.txt;while read line; do echo 'Will mount' $line; fs=`lsblk --fs --paths | grep $line`; echo 'filesystem info ' $fs; is_lvm=$(lsblk -f -p | grep $line | grep 'LVM' | wc -l); if [[ $is_lvm == 1 ]] ; then echo 'not mounting' $line; continue;  fi;%s %s $line %s 2> /dev/null; if [ -d %s/etc ]; then found_root=true; break; fi; %s %s %s 2> /dev/null; done </tmp/partitions.txt; fi; if [[ $found_root == false ]]; then %s vgchange --activate y 2>/dev/null; root_part=$(%s lvscan 2>/dev/null | grep 'ACTIVE' | grep 'root' | awk '{print $2}' | sed -e "s/'//g"); %s %s $root_part %s 2>/dev/null; if [ -d %s/etc ]; then found_root=true; else %s %s %s 2>/dev/null; fi; fi; fi;centos_count=$(grep --only-matching --ignore-case 'centos' %s/etc/*release | wc -l); redhat_count=$(grep --only-matching --ignore-case 'Red Hat' %s/etc/*release | wc -l); if [ $centos_count = 0 ] &&  [ $redhat_count = 0 ]; then echo 'not_supported' > /tmp/import_supported; fi; cat /tmp/import_supported;)SH";

const char kMountFormat[] =
    R"SH(if [ ! "$(ls -A %s/boot)" ]; then %s %s -t proc proc %s/proc; %s %s -t sysfs sys %s/sys; %s %s -o bind /dev %s/dev; if ls %s | grep "/run "; then %s %s -o rbind /run %s/run; fi;boot_partition=$(cat %s%s | grep '/boot' | cut -d' ' -f1);%s %s $boot_partition %s/boot; fi; if ls /dev/mapper/*etc > /dev/null 2>&1; then %s %s /dev/mapper/*etc %s/etc; fi%s)SH";

const char kMountExtraFormat[] =
    R"SH(; if grep " %s " %s%s; then %s %s %s /bin/bash -c " mount %s "; fi )SH";

const char kUnmountExtraFormat[] =
    R"SH(if grep " %s " %s%s; then %s %s %s /bin/bash -c " umount %s "; fi; )SH";

const char kUnmountFormat[] =
    R"SH(if [ "$(ls -A %s/boot)" ]; then %sif mount | grep -q %s/etc ; then %s %s %s/etc; fi; if mount | grep -q %s/proc ; then %s %s %s/proc; fi; if mount | grep -q %s/sys ; then %s %s %s/sys; fi; if mount | grep -q %s/dev ; then %s %s %s/dev; fi; if mount | grep -q %s/run ; then %s %s --recursive %s/run; fi; if mount | grep -q %s/boot ; then %s %s %s/boot; fi; %s %s %s; fi)SH";

const char kVersionsCommand[] =
    R"SH(while read line; do echo "$line" | sed -e "s/^\/boot\/initramfs-//" -e "s/.img$//" >> versions.txt; done <files.txt)SH";

const char kPasteCommand[] = "paste files.txt versions.txt >> dracut_run.txt";

const std::string& FindInitramfsFilesCommand() {
  static const std::string command = Fill(
      R"SH(%s %s %s /bin/bash -c "find /boot -name 'initramfs-*.img' | egrep -v '*kdump.img' | egrep -v '*rescue*'">> files.txt)SH",
      {S, C, M});
  return command;
}

const std::string& DracutCommand() {
  static const std::string command = Fill(
      R"SH(while read file version; do if [ ! "$(%s lsinitrd %s$file | grep hv_vmbus)" ]; then %s %s %s /bin/bash -c "dracut -f --add-drivers hv_vmbus $file $version"; fi; if [ ! "$(%s lsinitrd %s$file | grep hv_netvsc)" ]; then %s %s %s /bin/bash -c "dracut -f --add-drivers hv_netvsc $file $version"; fi; if [ ! "$(%s lsinitrd %s$file | grep hv_storvsc)" ]; then %s %s %s /bin/bash -c "dracut -f --add-drivers hv_storvsc $file $version"; fi; done <dracut_run.txt)SH",
      {S, M, S, C, M, S, M, S, C, M, S, M, S, C, M});
  return command;
}

const std::string& ModifyEth0Command() {
  static const std::string command = Fill(
      Lines({R"SH(if test -f %s%s && grep -Fxq 'DEVICE=eth0' %s%s && grep -Fxq 'ONBOOT=yes' %s%s && grep -Fxq 'BOOTPROTO=dhcp' %s%s && grep -Fxq 'TYPE=Ethernet' %s%s && grep -Fxq 'USERCTL=no' %s%s && grep -Fxq 'PEERDNS=yes' %s%s && grep -Fxq 'IPV6INIT=no' %s%s; then echo 'Not Modifying'; else %s %s %s /bin/bash -c "echo -e \"tee %s > /dev/null <<'EOF')SH",
             "DEVICE=eth0", "ONBOOT=yes", "BOOTPROTO=dhcp", "TYPE=Ethernet", "USERCTL=no",
             "PEERDNS=yes", "IPV6INIT=no", "NM_CONTROLLED=no",
             R"SH(EOF\" > enet.sh; chmod +x enet.sh; ./enet.sh"; fi)SH"}),
      {M, E, M, E, M, E, M, E, M, E, M, E, M, E, M, E, S, C, M, E});
  return command;
}

const std::string& ModifyNetworkCommand() {
  static const std::string command = Fill(
      Lines({R"SH(if test -f %s%s && grep -Fxq 'NETWORKING=yes' %s%s && grep -Fxq 'HOSTNAME=localhost.localdomain' %s%s; then echo 'Not Modifying'; else %s %s %s /bin/bash -c "echo -e \"tee %s > /dev/null <<'EOF')SH",
             "NETWORKING=yes", "HOSTNAME=localhost.localdomain",
             R"SH(EOF\" > net.sh; chmod +x net.sh; ./net.sh"; fi)SH"}),
      {M, N, M, N, M, N, S, C, M, N});
  return command;
}

bool SafeMountPoint(const std::string& point) {
  static const char* const kForbidden[] = {"/", "/proc", "/sys", "/dev", "/run", "/boot", "/etc"};
  if (point.empty() || point[0] != '/') return false;
  for (const char c : point) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_' && c != '-') {
      return false;
    }
  }
  std::string trimmed = point;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  for (const char* forbidden : kForbidden) {
    if (trimmed == forbidden) return false;
  }
  return true;
}

}  // namespace

ConvertVMToAzureInterfaceOp::ConvertVMToAzureInterfaceOp(
    std::shared_ptr<const misc::BaseOp::Context> op_context,
    std::shared_ptr<ConnectorContext> connector_context,
    std::function<void(std::string)> progress_reporter, std::string resource_group)
    : AzureComputeOp(std::move(op_context), std::move(connector_context),
                     std::move(progress_reporter), std::move(resource_group)) {
  CHECK(context_);
  CHECK(azure_context_);
}

ConvertVMToAzureInterfaceOp::~ConvertVMToAzureInterfaceOp() {
  CHECK(muter_.CallbacksMuted());
  StopCallbacks();
}

bool ConvertVMInAzureOp::ParseMountPoints(const std::string& setting,
                                          std::vector<std::string>* points, std::string* bad) {
  points->clear();
  for (auto& point : Split(setting, ",", true, true)) {
    if (!SafeMountPoint(point)) {
      *bad = point;
      return false;
    }
    if (std::find(points->begin(), points->end(), point) == points->end()) {
      points->push_back(std::move(point));
    }
  }
  return true;
}

ConvertVMInAzureOp::Scripts ConvertVMInAzureOp::BuildScripts(
    const std::vector<std::string>& mount_points) {
  std::string mount_extras;
  for (const auto& p : mount_points) mount_extras += Fill(kMountExtraFormat, {p, M, FS, S, C, M, p});
  std::string unmount_extras;
  for (auto it = mount_points.rbegin(); it != mount_points.rend(); ++it) {
    unmount_extras += Fill(kUnmountExtraFormat, {*it, M, FS, S, C, M, *it});
  }
  Scripts scripts;
  scripts.initial_setup.push_back(
      Fill(kSetupFormat, {M, M, S, MNT, M, S, MNT, M, M, S, UMNT, M, S, S, S, MNT, M, M, S, UMNT,
                          M, M, M}));
  scripts.mount = {kSupportCheck,
                   Fill(kMountFormat, {M, S, MNT, M, S, MNT, M, S, MNT, M, M, S, MNT, M, M, FS, S,
                                       MNT, M, S, MNT, M, mount_extras})};
  scripts.install = {kSupportCheck,        FindInitramfsFilesCommand(), kVersionsCommand,
                     kPasteCommand,        DracutCommand(),             ModifyEth0Command(),
                     ModifyNetworkCommand(), "sync; sync"};
  scripts.unmount = {kSupportCheck,
                     Fill(kUnmountFormat, {M, unmount_extras, M, S, UMNT, M, M, S, UMNT, M, M, S,
                                           UMNT, M, M, S, UMNT, M, M, S, UMNT, M, M, S, UMNT, M,
                                           S, UMNT, M})};
  return scripts;
}

std::vector<std::string> ConvertVMInAzureOp::ScriptLines(const std::vector<std::string>& commands,
                                                         bool skip_exit_on_error) {
  std::vector<std::string> lines = {"#!/bin/sh"};
  if (!skip_exit_on_error) lines.push_back("set -e");
  lines.push_back("set -u");
  lines.insert(lines.end(), commands.begin(), commands.end());
  return lines;
}

ConvertVMInAzureOp::ConvertVMInAzureOp(AzureConnectorInterface::ImportVMParams params)
    : ConvertVMToAzureInterfaceOp(params.op_context, params.connector_context,
                                  params.progress_reporter, params.resource_group_name),
      params_(std::move(params)) {
  std::vector<std::string> points;
  mount_points_ok_ = ParseMountPoints(FLAGS_brevast_cloud_converter_vm_custom_mount_points,
                                      &points, &bad_mount_point_);
  if (!mount_points_ok_) points.clear();
  Scripts scripts = BuildScripts(points);
  initial_setup_commands_ = std::move(scripts.initial_setup);
  mount_commands_ = std::move(scripts.mount);
  install_commands_ = std::move(scripts.install);
  unmount_commands_ = std::move(scripts.unmount);
  VLOG(1) << "Azure converter VM Mount commands " << mount_commands_.back();
  VLOG(1) << "Azure converter VM Un-mount commands " << unmount_commands_.back();
}

ConvertVMInAzureOp::~ConvertVMInAzureOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

template <typename P>
void ConvertVMInAzureOp::FillChildParams(P* params) {
  params->op_context = context_;
  params->connector_context = azure_context_;
  params->progress_reporter = WrappedReporter();
}

std::function<void(std::string)> ConvertVMInAzureOp::WrappedReporter() {
  std::function<void(std::string)> reporter = progress_reporter_;
  muter_.Wrap(&reporter);
  return reporter;
}

void ConvertVMInAzureOp::TakeStepError(int type, const std::string& detail) {
  if (type == ErrorProto::kNoError) {
    SetError(type, "");
    return;
  }
  SetError(type, detail);
  LOG(ERROR) << detail;
}

void ConvertVMInAzureOp::RecordFailure() {
  if (!failure_message_.empty()) return;
  failure_message_ = error_detail_.empty() ? base::Error::ToString(error_) : error_detail_;
  failure_type_ = error_;
}

void ConvertVMInAzureOp::FinishConversion() {
  if (!failure_message_.empty()) SetError(failure_type_, failure_message_);
  if (!error_detail_.empty()) TraceError(error_detail_);
  CleanupAndFinishOp();
}

void ConvertVMInAzureOp::StartImpl() {
  if (!mount_points_ok_) {
    SetError(ErrorProto::kInvalidRequest,
             "Invalid custom mount point for VM conversion: '" + bad_mount_point_ +
                 "'; expected an absolute path of letters, digits, '/', '_' and '-', other "
                 "than /, /proc, /sys, /dev, /run, /boot and /etc.");
    LOG(ERROR) << error_detail_;
    FinishConversion();
    return;
  }
  CheckConverterVM();
}

void ConvertVMInAzureOp::CheckConverterVM() {
  // A VM of that name is not ours to use: it may carry other disks, and its
  // deletion would take their blobs with it.
  AzureConnectorInterface::GetVMInfoParams p;
  FillChildParams(&p);
  p.resource_group_name = params_.resource_group_name;
  p.vm_name = params_.converter_vm_name;
  auto op = std::make_shared<GetVMInfoOp>(std::move(p));
  StartChild(op, [this, op] {
    if (op->error() == ErrorProto::kNonExistent) {
      CreateConverterVM();
      return;
    }
    if (op->error() == ErrorProto::kNoError) {
      SetError(ErrorProto::kAlreadyExists,
               "Converter VM " + params_.converter_vm_name + " already exists in resource group " +
                   params_.resource_group_name + "; it is left untouched.");
    } else {
      SetError(op->error(), "Unable to check for an existing converter VM: " +
                                op->error_detail());
    }
    LOG(ERROR) << error_detail_;
    RecordFailure();
    FinishConversion();
  });
}

std::string ConvertVMInAzureOp::ConverterOSDiskUri() const {
  return StringPrintf("https://%s.blob.%s/%s/%s.vhd", params_.storage_account_name.c_str(),
                      GetStorageServiceUrlSuffix(azure_context_).c_str(),
                      params_.storage_container_name.c_str(),
                      (converter_vm_name_ + "OSDisk").c_str());
}

void ConvertVMInAzureOp::CreateConverterVM() {
  converter_vm_name_ = params_.converter_vm_name;
  AzureConnectorInterface::CreateVMParams p;
  FillChildParams(&p);
  p.resource_group_name = params_.resource_group_name;
  p.location = params_.location;
  p.os_type = "Linux";
  p.vm_name = converter_vm_name_;
  p.vm_size = kConverterVMSize;
  p.os_disk = std::make_shared<AzureConnectorInterface::CreateVMDiskParams>();
  p.os_disk->create_option = "FromImage";
  p.os_disk->name = converter_vm_name_ + "OSDisk";
  p.os_disk->vhd_uri = ConverterOSDiskUri();
  p.data_disks = std::make_shared<std::vector<AzureConnectorInterface::CreateVMDiskParams>>(1);
  auto& data = p.data_disks->front();
  data.name = converter_vm_name_ + "DataDisk";
  data.disk_size_gb = params_.source_disk_size_gb;
  data.lun = 0;
  data.vhd_uri = params_.source_disk_vhd_uri;
  AzureConnectorInterface::CreateNetworkInterfaceParams nic;
  nic.resource_group_name = params_.network_resource_group;
  nic.location = params_.location;
  nic.name = GetClonedVMNicName(converter_vm_name_);
  nic.ip_configurations = std::make_shared<std::vector<AzureConnectorInterface::IpConfiguration>>(
      std::vector<AzureConnectorInterface::IpConfiguration>{
          {StringPrintf("%sIPConfig", converter_vm_name_.c_str()), params_.vnet_name,
           params_.subnet_name, params_.network_resource_group, "", true}});
  p.network_interfaces =
      std::make_shared<std::vector<AzureConnectorInterface::CreateNetworkInterfaceParams>>(
          std::vector<AzureConnectorInterface::CreateNetworkInterfaceParams>{std::move(nic)});
  p.plan = std::make_shared<Plan>();
  p.plan->set_name("7.5");
  p.plan->set_publisher("OpenLogic");
  p.plan->set_product("CentOS");
  p.from_image = true;
  p.fail_if_nic_exists = false;
  progress_reporter_(StringPrintf("Creating Converter VM: %s", converter_vm_name_.c_str()));
  auto op = std::make_shared<CreateVMOp>(std::move(p));
  StartChild(op, [this, op] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() == ErrorProto::kNoError) {
      RunInitialSetupScript();
      return;
    }
    SetError(op->error(),
             "Creation of converter VM for VM Conversion failed. Azure Response: " +
                 op->error_detail());
    LOG(ERROR) << error_detail_;
    failure_message_ = error_detail_;
    failure_type_ = error_;
    DetachDisk();
  });
}

std::shared_ptr<RunCommandOp> ConvertVMInAzureOp::CreateRunCommandOp(
    std::vector<std::string> commands, bool skip_exit_on_error) {
  AzureConnectorInterface::RunCommandParams p;
  FillChildParams(&p);
  p.vm_name = converter_vm_name_;
  p.resource_group_name = params_.resource_group_name;
  p.run_command_request = std::make_shared<RunCommandRequest>();
  p.run_command_request->set_commandid("RunShellScript");
  for (auto& line : ScriptLines(commands, skip_exit_on_error)) {
    p.run_command_request->add_script(std::move(line));
  }
  return std::make_shared<RunCommandOp>(std::move(p));
}

void ConvertVMInAzureOp::RunScript(const char* progress, std::vector<std::string> commands,
                                   bool skip_exit_on_error, void (ConvertVMInAzureOp::*next_ok)(),
                                   void (ConvertVMInAzureOp::*next_failed)()) {
  progress_reporter_(progress);
  auto op = CreateRunCommandOp(std::move(commands), skip_exit_on_error);
  StartChild(op, [this, op, next_ok, next_failed] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() == ErrorProto::kNoError) {
      (this->*next_ok)();
      return;
    }
    RecordFailure();
    (this->*next_failed)();
  });
}

void ConvertVMInAzureOp::RunInitialSetupScript() {
  progress_reporter_("Setting up initial mount point.");
  auto op = CreateRunCommandOp(std::move(initial_setup_commands_), true);
  StartChild(op, [this, op] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() != ErrorProto::kNoError) {
      RecordFailure();
      DetachDisk();
      return;
    }
    if (op->result() && op->result()->find(kNotSupported) != std::string::npos) {
      failure_type_ = ErrorProto::kInvalidRequest;
      failure_message_ = "Guest VM is not supported for Inline VM Conversion.";
      LOG(ERROR) << failure_message_;
      progress_reporter_(failure_message_);
      DetachDisk();
      return;
    }
    MountFilesystems();
  });
}

void ConvertVMInAzureOp::MountFilesystems() {
  RunScript("Mounting filesystems on the mount point", std::move(mount_commands_), false,
            &ConvertVMInAzureOp::RunInstallScripts, &ConvertVMInAzureOp::UnmountFilesystems);
}

void ConvertVMInAzureOp::RunInstallScripts() {
  RunScript("Running Dracut commands and network modification scripts",
            std::move(install_commands_), false, &ConvertVMInAzureOp::UnmountFilesystems,
            &ConvertVMInAzureOp::UnmountFilesystems);
}

void ConvertVMInAzureOp::UnmountFilesystems() {
  RunScript("Unmounting filesystems from the mount point.", std::move(unmount_commands_), false,
            &ConvertVMInAzureOp::DetachDisk, &ConvertVMInAzureOp::DetachDisk);
}

void ConvertVMInAzureOp::DetachDisk() {
  if (FLAGS_brevast_azure_skip_converter_vm_deletion &&
      (!failure_message_.empty() || !error_detail_.empty())) {
    progress_reporter_(
        StringPrintf("Skipping deletion of converter VM: %s", converter_vm_name_.c_str()));
    FinishConversion();
    return;
  }
  progress_reporter_("Detaching disk from the Temp VM.");
  DetachDiskFromVMOp::Params p;
  p.context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = WrappedReporter();
  p.resource_group_name = params_.resource_group_name;
  p.vm_name = converter_vm_name_;
  p.blob_uri = params_.source_disk_vhd_uri;
  auto op = std::make_shared<DetachDiskFromVMOp>(std::move(p));
  StartChild(op, [this, op] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() == ErrorProto::kNoError) {
      DeleteConverterVM();
      return;
    }
    RecordFailure();
    DeleteConverterVMKeepingDataDisks();
  });
}

void ConvertVMInAzureOp::DeleteConverterVM() {
  progress_reporter_(
      StringPrintf("Deleting the Converter VM: %s", converter_vm_name_.c_str()));
  auto info = std::make_shared<CloudClusterInfo>();
  info->add_vm_vec(converter_vm_name_);
  info->set_azure_resource_groups(params_.resource_group_name);
  info->set_azure_vpn_resource_group_name(params_.network_resource_group);
  info->set_azure_storage_resource_group_name(params_.storage_resource_group);
  DeleteVelantraVMsOp::Params p;
  FillChildParams(&p);
  p.cloud_cluster_info = std::move(info);
  auto op = std::make_shared<DeleteVelantraVMsOp>(std::move(p));
  StartChild(op, [this, op] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() != ErrorProto::kNoError) RecordFailure();
    FinishConversion();
  });
}

void ConvertVMInAzureOp::DeleteConverterVMKeepingDataDisks() {
  progress_reporter_(StringPrintf(
      "Deleting the Converter VM: %s (its data disk blobs are kept: the imported disk may "
      "still be attached)",
      converter_vm_name_.c_str()));
  AzureConnectorInterface::DeleteClonedVMParams p;
  FillChildParams(&p);
  p.resource_group_name = params_.resource_group_name;
  p.vm_name = converter_vm_name_;
  auto op = std::make_shared<DeleteVMComputeOp>(std::move(p));
  StartChild(op, [this, op] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() != ErrorProto::kNoError) {
      // The VM may still hold the interface and the disks.
      RecordFailure();
      FinishConversion();
      return;
    }
    DeleteConverterNic();
  });
}

void ConvertVMInAzureOp::DeleteConverterNic() {
  DeletePrivateIPOp::Params p;
  p.context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = WrappedReporter();
  p.resource_group_name = params_.network_resource_group;
  p.network_interface_name = GetClonedVMNicName(converter_vm_name_);
  auto op = std::make_shared<DeletePrivateIPOp>(std::move(p));
  StartChild(op, [this, op] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() != ErrorProto::kNoError) RecordFailure();
    DeleteConverterOSDisk();
  });
}

void ConvertVMInAzureOp::DeleteConverterOSDisk() {
  AzureConnectorInterface::DeleteBlobParams p;
  FillChildParams(&p);
  p.resource_group_name = params_.storage_resource_group;
  p.storage_uri = ConverterOSDiskUri();
  auto op = std::make_shared<DeleteBlobOp>(std::move(p));
  StartChild(op, [this, op] {
    TakeStepError(op->error(), op->error_detail());
    if (op->error() != ErrorProto::kNoError) RecordFailure();
    FinishConversion();
  });
}

std::shared_ptr<ConvertVMToAzureInterfaceOp> ImportVMOpFactory::CreatePtr(
    AzureConnectorInterface::ImportVMParams params) {
  if (params.import_type != ConvertVMInAzureOp::kImportType) return nullptr;
  return std::make_shared<ConvertVMInAzureOp>(std::move(params));
}

}  // namespace velantra::kavix::cloud::azure
