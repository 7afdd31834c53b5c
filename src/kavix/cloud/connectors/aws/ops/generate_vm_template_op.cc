/*
 * Turns a cluster description into CloudFormation resources for one VM, kept as JSON in
 * resource_map_. StartImpl runs CheckDescription first, and a fault ends the op with
 * kInvalidRequest before anything is added. Otherwise the volumes and the network interface go in
 * before the instance, since each of their Add calls returns the logical name that AddEC2Instance
 * refers to. All of it happens inside StartImpl, and both paths end in Finish.
 */
#include "kavix/cloud/connectors/aws/ops/generate_vm_template_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/base/proto_redaction.h"
#include "open_util/base/string_util.h"

DEFINE_string(velantra_aws_root_volume_device_name, "/dev/sda1",
              "Device name reserved for the root volume.");
DEFINE_string(velantra_aws_root_volume_type, "io1",
              "Type of root volume. Valid values are io1 or gp2");
// At 50:1, the default of 500 needs a root volume of at least 10 GiB.
DEFINE_int32(velantra_aws_root_volume_provisioned_iops, 500,
             "If the root volume type is io1, this flag specifies the number of provisioned "
             "iops. The maximum ratio of provisioned IOPS to requested volume size (in GiB) is "
             "50:1. The value should be in the range [100, 20000].");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

// The base class is built first, so it reads its fields from params before the move into params_
// empties them. The checks therefore look at params_, and aws() relies on them: it follows the
// same path with no test of its own.
GenerateVMTemplateOp::GenerateVMTemplateOp(Params params)
    : AwsConnectorBaseOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(!params_.ip_address.empty());
  CHECK(params_.cloud_cluster_info);
  CHECK(params_.cloud_cluster_info->has_provider_cluster_info());
  CHECK(params_.cloud_cluster_info->provider_cluster_info().has_aws_cluster_info());
}

GenerateVMTemplateOp::~GenerateVMTemplateOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Returns the first fault found, so the order decides which message a description with several
// faults gets: an "st1" SSD as large as the HDD is reported for its capacity, not its type.
std::string GenerateVMTemplateOp::CheckDescription() const {
  const AWSCloudClusterInfo& info = aws();
  if (!info.has_ssd_type()) return "SSD type is not provided.";
  const std::string& type = info.ssd_type();
  if (type == "io1" && info.provisioned_iops() < 1) {
    return StringPrintf("Invalid provisioned_iops value: %ld supplied for io1 volume type.",
                        static_cast<long>(info.provisioned_iops()));
  }
  // Equal sizes fail too, and so does a description whose two capacities are both 0.
  if (info.hdd_capacity_gb() <= info.ssd_capacity_gb()) {
    return StringPrintf("Invalid SSD capacity: %d, SSD size must be less than HDD size: %d.",
                        info.ssd_capacity_gb(), info.hdd_capacity_gb());
  }
  // "st1" would give the SSD the name of HDD 1, and the HDD would be lost.
  if (type != "gp2" && type != "io1") {
    return "Invalid ssd_type: " + type + ", expected gp2 or io1.";
  }
  // Past the type check, anything but io1 is gp2. A value of 0 passes, and AddVolume then leaves
  // Iops out.
  if (type != "io1" && info.provisioned_iops() > 0) {
    return StringPrintf("Invalid provisioned_iops value: %ld supplied for %s volume type.",
                        static_cast<long>(info.provisioned_iops()), type.c_str());
  }
  // Keeps a bad HDD count from reaching the CHECKs in AddEC2Instance, which would end the process
  // instead of the op.
  if (info.num_hdds_per_vm() < 1 || info.num_hdds_per_vm() > kMaxHddsPerVm) {
    return StringPrintf("Invalid num_hdds_per_vm: %d, expected 1 to %d.", info.num_hdds_per_vm(),
                        kMaxHddsPerVm);
  }
  if (info.vpn_subnet_id().empty()) return "vpn_subnet_id is not provided.";
  if (info.security_group_id().empty()) return "security_group_id is not provided.";
  return "";
}

void GenerateVMTemplateOp::StartImpl() {
  const std::string fault = CheckDescription();
  if (!fault.empty()) {
    LOG(ERROR) << fault
               << " Cluster info: " << RedactedShortDebugString(*params_.cloud_cluster_info);
    error_ = ErrorProto::kInvalidRequest;
    // The fault alone: the description's text stays in the log.
    error_detail_ = fault;
    Finish();
    return;
  }
  const AWSCloudClusterInfo& info = aws();
  const std::string ssd =
      AddVolume(info.ssd_type(), 1, info.ssd_capacity_gb(), info.provisioned_iops());
  std::vector<std::string> hdds;
  for (int32_t k = 1; k <= info.num_hdds_per_vm(); ++k) {
    // The -1 keeps Iops out of the HDD's properties.
    hdds.push_back(AddVolume("st1", k, info.hdd_capacity_gb(), -1));
  }
  AddEC2Instance(ssd, hdds, AddNetworkInterface());
  Finish();
}

// Adds one volume and returns its logical name, made of the VM name, the kind and the index: for
// VM "node", HDD 2 becomes "nodeHDD2". Any type but "st1" is named as an SSD. The index must
// differ among volumes of one kind, because emplace keeps the first entry and drops a later one
// with the same name.
std::string GenerateVMTemplateOp::AddVolume(const std::string& volume_type, int32_t index,
                                            int64_t size_gb, int64_t provisioned_iops) {
  Json::Value volume;
  volume["Type"] = "AWS::EC2::Volume";
  Json::Value& props = volume["Properties"];
  props["Size"] = StringPrintf("%ld", static_cast<long>(size_gb));
  props["VolumeType"] = volume_type;
  if (provisioned_iops > 0) props["Iops"] = StringPrintf("%ld", static_cast<long>(provisioned_iops));
  props["AvailabilityZone"] = aws().availability_zone();
  const char* kind = volume_type == "st1" ? "HDD" : "SSD";
  const std::string name = StringPrintf("%s%s%d", params_.vm_name.c_str(), kind, index);
  resource_map_.emplace(name, std::move(volume));
  return name;
}

std::string GenerateVMTemplateOp::AddNetworkInterface() {
  Json::Value nic;
  nic["Type"] = "AWS::EC2::NetworkInterface";
  Json::Value& props = nic["Properties"];
  props["Description"] = "eth0";
  props["GroupSet"].append(aws().security_group_id());
  Json::Value address;
  address["PrivateIpAddress"] = params_.ip_address;
  address["Primary"] = "true";
  props["PrivateIpAddresses"].append(std::move(address));
  props["SubnetId"] = aws().vpn_subnet_id();
  props["SourceDestCheck"] = "true";
  const std::string name = StringPrintf("%sEth0", params_.vm_name.c_str());
  resource_map_.emplace(name, std::move(nic));
  return name;
}

void GenerateVMTemplateOp::AddEC2Instance(const std::string& ssd_volume_name,
                                          const std::vector<std::string>& hdd_volume_name_vec,
                                          const std::string& nic_name) {
  CHECK(!ssd_volume_name.empty());
  CHECK(!hdd_volume_name_vec.empty());
  CHECK(!nic_name.empty());
  CHECK_LE(hdd_volume_name_vec.size(), static_cast<size_t>(kMaxHddsPerVm));
  const AWSCloudClusterInfo& info = aws();
  Json::Value instance;
  instance["Type"] = "AWS::EC2::Instance";
  Json::Value& props = instance["Properties"];
  props["ImageId"] = info.ami_id();
  props["InstanceType"] = info.instance_type();
  // An EBS volume attaches only to an instance in its own zone, so this has to be the zone
  // AddVolume uses.
  props["AvailabilityZone"] = info.availability_zone();

  Json::Value root;
  root["DeviceName"] = FLAGS_velantra_aws_root_volume_device_name;
  root["Ebs"]["DeleteOnTermination"] = true;
  root["Ebs"]["VolumeType"] = FLAGS_velantra_aws_root_volume_type;
  if (FLAGS_velantra_aws_root_volume_type == "io1") {
    root["Ebs"]["Iops"] = FLAGS_velantra_aws_root_volume_provisioned_iops;
  }
  props["BlockDeviceMappings"].append(std::move(root));

  // The SSD takes /dev/xvdb and the HDDs follow in list order: two HDDs get /dev/xvdc and
  // /dev/xvdd. The lambda captures letter by reference, so each call moves it on, and 24 HDDs end
  // at "z".
  char letter = 'b';
  const auto attach = [&](const std::string& volume) {
    Json::Value entry;
    entry["Device"] = StringPrintf("/dev/xvd%c", letter++);
    entry["VolumeId"] = GetReferenceJson(volume);
    props["Volumes"].append(std::move(entry));
  };
  attach(ssd_volume_name);
  for (const std::string& hdd : hdd_volume_name_vec) attach(hdd);

  Json::Value nic;
  nic["DeviceIndex"] = "0";
  nic["NetworkInterfaceId"] = GetReferenceJson(nic_name);
  props["NetworkInterfaces"].append(std::move(nic));

  const auto tag = [&](const std::string& key, const std::string& value) {
    Json::Value t;
    t["Key"] = key;
    t["Value"] = value;
    props["Tags"].append(std::move(t));
  };
  tag("Name", params_.vm_name);
  for (const auto& t : info.tags()) tag(t.key(), t.value());
  props["DisableApiTermination"] = info.deletion_protection();
  resource_map_.emplace(params_.vm_name, std::move(instance));
}

// CloudFormation replaces a Ref with the id of the resource it creates, and creates that resource
// before the one holding the Ref. The name therefore has to be a key of resource_map_, as the
// names returned by the Add calls are.
Json::Value GenerateVMTemplateOp::GetReferenceJson(const std::string& name) {
  Json::Value ref;
  ref["Ref"] = name;
  return ref;
}

}  // namespace velantra::kavix::cloud::aws
