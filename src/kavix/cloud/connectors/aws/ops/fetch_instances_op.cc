/*
 * Lists the EC2 instances of one region as a chain of asynchronous steps that run on the op's
 * runner. StartImpl sends the first describe request, and OnInstances converts what came back and
 * either asks for the next page or moves on to the volumes. Along the way next_token_ holds the
 * position in the listing and instance_volume_ids_ collects which volumes belong to which
 * instance. A single child op then describes those volumes, and OnVolumes merges them into the
 * records already in params_.result. The volume step must come after the last page, because its
 * request is built from the ids gathered on all of them.
 */
#include "kavix/cloud/connectors/aws/ops/fetch_instances_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "kavix/cloud/connectors/aws/ops/describe_volumes_op.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"

DEFINE_int32(velantra_aws_fetch_instances_max_results, 100,
             "Number of instances to fetch from AWS per request. Valid value should be in the "
             "range: [5, 1000]");
DEFINE_bool(brevast_aws_allow_uefi_preferred_boot_type, false,
            "VM with bootmode uefi_preferred are not added to EntityHierarchyby default. We do "
            "not support such VM configuration currently.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
using Iface = AwsConnectorInterface;

namespace {

Iface::NetworkInterface ToInterface(const Aws::EC2::InstanceNetworkInterface& n) {
  Iface::NetworkInterface out;
  out.subnet_id = n.SubnetId;
  out.description = n.Description;
  out.device_index = n.DeviceIndex;
  out.network_card_index = n.NetworkCardIndex;
  out.network_interface_id = n.NetworkInterfaceId;
  for (const auto& a : n.PrivateIpAddresses) {
    out.private_ip_addresses.push_back({a.PrivateIpAddress, a.Primary});
  }
  out.ipv6_addresses = n.Ipv6Addresses;
  out.security_group_ids = n.GroupIds;
  return out;
}

}  // namespace

// The base class is initialised before params_, so it reads its three fields from params before
// the move. The body has to use params_, since params is moved from by then.
FetchInstancesOp::FetchInstancesOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  ec2_client_ = GetEC2Client(params_.region);
  AutoRefreshOperationId(30, nullptr, nullptr, 0);
}

// The callbacks capture a bare this. Muting them and waiting for running ones here, while the
// members still exist, keeps a late reply from touching a destroyed op.
FetchInstancesOp::~FetchInstancesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

// Reads the flag on each call, so a changed setting applies from the next page on. A value of 2 is
// sent as 5, 100000 as 1000, and 100 goes out unchanged.
int FetchInstancesOp::PageSize() {
  const int wanted = FLAGS_velantra_aws_fetch_instances_max_results;
  const int sent = std::clamp(wanted, kMinMaxResults, kMaxMaxResults);
  if (sent != wanted) {
    // Called once per page, so the warning is thinned to the first occurrence and then one in
    // every hundred.
    LOG_EVERY_N(WARNING, 100) << "--velantra_aws_fetch_instances_max_results " << wanted
                              << " is outside [5, 1000]; asking for " << sent;
  }
  return sent;
}

void FetchInstancesOp::StartImpl() {
  // A missing client ends the process here rather than at the first request.
  CHECK(ec2_client_);
  FetchInstances();
}

// Serves the first page, later pages and retries alike. The page is decided by next_token_ alone,
// so calling it again without changing the token repeats the same request.
void FetchInstancesOp::FetchInstances() {
  if (mem_tracer()) {
    mem_tracer()->Print(0, StringPrintf("%s, next_token: %s", "FetchInstances",
                                        next_token_.c_str()));
  }
  Aws::EC2::DescribeInstancesResponseReceivedHandler handler =
      [this](const Aws::EC2::EC2Client*, const Aws::EC2::DescribeInstancesRequest&,
             const Aws::EC2::DescribeInstancesOutcome& outcome) { OnInstances(outcome); };
  // The handler holds this, so it must be wrapped by the muter before EC2 gets it; otherwise the
  // destructor could not hold it back.
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  Aws::EC2::DescribeInstancesRequest request;
  // Ids take precedence over the other selectors: zone, tags and private address are not looked at
  // when ids are given.
  if (!params_.instance_ids.empty()) {
    // EC2 takes ids without a page size; one request lists them all.
    request.InstanceIds = params_.instance_ids;
    ec2_client_->DescribeInstancesAsync(request, handler);
    return;
  }
  if (!params_.availability_zone.empty()) {
    request.Filters.push_back({"availability-zone", {params_.availability_zone}});
  }
  // Each tag becomes a filter of its own, for example team with value a&b gives the filter
  // tag:team. EC2 returns only instances that match every filter, so tags, zone and address narrow
  // one another.
  if (params_.tag_filter) {
    for (const auto& tag : params_.tag_filter->tags) {
      request.Filters.push_back({"tag:" + tag.key, {tag.value}});
    }
  }
  if (!params_.private_ip_address.empty()) {
    request.Filters.push_back({"private-ip-address", {params_.private_ip_address}});
  }
  request.MaxResults = PageSize();
  // Empty for the first page. The filters above are rebuilt identically for each page, as the
  // token continues the same query.
  request.NextToken = next_token_;
  VLOG(2) << "Fetching instances with next token: " << next_token_;
  ec2_client_->DescribeInstancesAsync(request, handler);
}

void FetchInstancesOp::OnInstances(const Aws::EC2::DescribeInstancesOutcome& outcome) {
  // A failed page adds no records and leaves next_token_ alone, so the retry asks for the same
  // page without losing or doubling earlier instances.
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    error_ = ConvertAwsServiceError(AwsErrorService::kEC2, error);
    error_detail_ = StringPrintf("Error fetching instances. Error: %d msg: %s", error_,
                                 error.GetMessage().c_str());
    LOG(ERROR) << error_detail_;
    if (!ShouldRetry()) {
      Finish();
      return;
    }
    MaybeRefreshOperationId(30, false);
    progress_reporter_("Retrying FetchInstances");
    std::function<void()> again = [this] { FetchInstances(); };
    muter_.Wrap(&again);
    runner()->Add(std::move(again), static_cast<int>(GetRetryDelayMsecs(num_retries_)));
    return;
  }
  // A page that arrives resets the count, so failures on one page do not use up the retries of the
  // next.
  num_retries_ = 0;
  for (const auto& reservation : outcome.GetResult().Reservations) {
    for (const auto& instance : reservation.Instances) AddInstanceDetailsToResult(instance);
  }
  // An empty token marks the last page; the continuation below reads the member to choose between
  // another page and the volumes.
  next_token_ = outcome.GetResult().NextToken;
  std::function<void()> next = [this] {
    if (next_token_.empty()) {
      FetchVolumesInfo();
    } else {
      FetchInstances();
    }
  };
  muter_.Wrap(&next);
  runner()->ExecuteOrAdd(std::move(next));
}

// Gives nullopt for a refused boot mode, for an ending state when that switch is on, and for two
// kinds of tag. It is static and works from its arguments and the flags, so it needs no running
// op.
std::optional<Iface::Instance> FetchInstancesOp::ToInstance(const Aws::EC2::Instance& in,
                                                            const Params& params) {
  const auto boot_mode = in.BootMode;
  if (!FLAGS_brevast_aws_allow_uefi_preferred_boot_type && IsBootUefiPreferred(boot_mode)) {
    LOG(WARNING) << "Velantra does not support backup and restore of VM with boot mode - "
                    "uefi-preferred, instance will not be added to EntityHierarchy. Instance "
                    "violating the check: "
                 << in.InstanceId;
    return std::nullopt;
  }
  Iface::Instance out;
  out.instance_id = in.InstanceId;
  out.image_id = in.ImageId;
  out.vpc_id = in.VpcId;
  out.private_ip_address = in.PrivateIpAddress;
  out.public_ip_address = in.PublicIpAddress;
  out.kernel_id = in.KernelId;
  out.ramdisk_id = in.RamdiskId;
  // EC2 fills Platform for Windows and leaves it empty otherwise, so "windows" gives 0 and an
  // empty text gives 1.
  out.os_type = in.Platform.empty() ? 1 : 0;
  // A stopped instance passes with is_running false; only the two ending states are dropped, and
  // only when the caller asks.
  if (in.State != "running" && params.skip_terminated_instances &&
      (in.State == "shutting-down" || in.State == "terminated")) {
    return std::nullopt;
  }
  out.is_running = in.State == "running";
  out.state = in.State;
  out.instance_type = in.InstanceType;
  out.subnet_id = in.SubnetId;
  out.security_group_ids = in.SecurityGroupIds;
  out.key_name = in.KeyName;
  out.availability_zone = in.AvailabilityZone;
  out.tenancy = in.Tenancy;
  for (const auto& n : in.NetworkInterfaces) out.network_interfaces.push_back(ToInterface(n));
  out.region = params.region;
  Iface::TagSpecification tags;
  tags.resource_type = Iface::kResourceTypeInstance;
  std::vector<Iface::Tag> plain;
  for (const auto& [key, value] : in.Tags) {
    // Key and value must both match, so an instance with this key and the value "other" stays.
    if (params.skip_fleet_instances && key == kProxyTagKey && value == kProxyTagValue) {
      return std::nullopt;
    }
    // No switch governs this drop, and the value only has to contain the marker:
    // "x-RMS-AWS-SORVIK-7" is enough.
    if (key == kSorvikTagKey && value.find(kSorvikTagSubstring) != std::string::npos) {
      return std::nullopt;
    }
    tags.tags.push_back({key, value});
    plain.push_back({key, value});
  }
  out.name = GetNameTagValue(plain);
  out.tag_specifications.push_back(std::move(tags));
  out.ebs_optimized = in.EbsOptimized;
  out.ena_support = in.EnaSupport;
  out.architecture = GetArchitectureTypeForName(in.Architecture);
  out.root_device_name = in.RootDeviceName;
  SetAwsTime(in.LaunchTime, &out.launch_time, &out.launch_time_msecs);
  out.virtualization_type = GetVirtualizationTypeForName(in.VirtualizationType);
  // When EC2 reports no boot mode, the record keeps its own default.
  if (boot_mode != Aws::EC2::Model::BootModeValues::NOT_SET) {
    out.boot_mode = GetBootModeTypeForAwsBootMode(boot_mode);
  }
  out.iam_instance_profile_arn = in.IamInstanceProfileArn;
  out.iam_instance_profile_id = in.IamInstanceProfileId;
  out.monitoring_state = in.MonitoringState;
  // No instance type is held back: the CPU counts are kept whenever EC2
  // reports them.
  if (in.HasCpuOptions) {
    out.has_cpu_options = true;
    out.cpu_core_count = in.CpuCoreCount;
    out.cpu_threads_per_core = in.CpuThreadsPerCore;
  }
  out.capacity_reservation_preference = in.CapacityReservationPreference;
  out.capacity_reservation_id = in.CapacityReservationId;
  out.capacity_reservation_resource_group_arn = in.CapacityReservationResourceGroupArn;
  out.hibernation_configured = in.HibernationConfigured;
  for (const auto& arn : in.LicenseConfigurationArns) out.licenses.push_back({arn});
  out.metadata_token_mode = in.MetadataHttpTokens;
  // A hop limit that was not reported leaves the record's default in place instead of overwriting
  // it.
  if (in.HasMetadataHopLimit) out.metadata_hop_limit = in.MetadataHopLimit;
  out.metadata_endpoint_state = in.MetadataHttpEndpoint;
  out.enclave_enabled = in.EnclaveEnabled;
  return out;
}

void FetchInstancesOp::AddInstanceDetailsToResult(const Aws::EC2::Instance& instance) {
  std::optional<Iface::Instance> record = ToInstance(instance, params_);
  // A dropped instance leaves neither a record nor volume ids, so its volumes are not queried.
  if (!record) return;
  std::vector<std::string> volume_ids;
  for (const auto& b : instance.BlockDeviceMappings) {
    if (!b.VolumeId.empty()) volume_ids.push_back(b.VolumeId);
  }
  // Entry and record are appended in the same call, which keeps both lists in the same order.
  // OnVolumes depends on that. Instances without volumes get no entry.
  if (!volume_ids.empty()) instance_volume_ids_.emplace_back(instance.InstanceId, volume_ids);
  // Made at the first kept instance, so a caller that passed no result and matched nothing still
  // has none.
  if (!params_.result) params_.result = std::make_shared<Iface::FetchInstancesResult>();
  params_.result->instance_vec.push_back(std::move(*record));
}

void FetchInstancesOp::FetchVolumesInfo() {
  if (mem_tracer()) mem_tracer()->Print(0, "FetchVolumesInfo");
  // Besides saving a request, this guarantees that OnVolumes finds a result: an entry in the list
  // means AddInstanceDetailsToResult has created one.
  if (instance_volume_ids_.empty()) {
    Finish();
    return;
  }
  DescribeVolumesOp::Params p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.region;
  for (const auto& [id, volumes] : instance_volume_ids_) {
    p.volume_ids.insert(p.volume_ids.end(), volumes.begin(), volumes.end());
  }
  p.fetch_volume_attributes = params_.describe_volume_attributes;
  p.populate_kms_key_aliases = params_.populate_kms_key_aliases;
  p.result = std::make_shared<Iface::DescribeEBSVolumesResult>();
  auto child = std::make_shared<DescribeVolumesOp>(p);
  // Capturing child and its result keeps both alive after this function returns, until the
  // callback has used them.
  std::function<void()> done = [this, child, volumes = p.result] { OnVolumes(*child, *volumes); };
  muter_.Wrap(&done);
  runner()->Wrap(&done, true, false, true);
  child->Start(std::move(done), true);
}

void FetchInstancesOp::OnVolumes(const misc::BaseOp& child,
                                 const Iface::DescribeEBSVolumesResult& volumes) {
  MaybeRefreshOperationId(30, false);
  // A failed volume query fails the whole op, although the instance records gathered so far remain
  // in the result without volume details.
  if (child.error() != ErrorProto::kNoError) {
    error_ = child.error();
    error_detail_ = StringPrintf(
        "Failed to fetch volumes with error: %s, msg: %s",
        base::Error::ToString(static_cast<ErrorProto::Type>(child.error())).c_str(),
        static_cast<const AwsConnectorBaseOp&>(child).error_detail().c_str());
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  // Walks both lists once. With records i-1, i-2, i-3 and entries for i-1 and i-3, i-2 does not
  // match the waiting entry and is passed over, then i-3 takes it. Reordering either list would
  // leave later instances without volumes.
  size_t next = 0;
  for (auto& instance : params_.result->instance_vec) {
    // The instances with volumes, in the same order.
    if (next >= instance_volume_ids_.size() ||
        instance_volume_ids_[next].first != instance.instance_id) {
      continue;
    }
    for (const auto& id : instance_volume_ids_[next++].second) {
      auto it = volumes.volumes.find(id);
      // A volume can vanish between the two queries, so a missing one is logged and left out of
      // the size and the mappings rather than treated as an error.
      if (it == volumes.volumes.end()) {
        LOG(INFO) << "Volume info not found: " << id;
        continue;
      }
      // Volumes of 8 GiB and 2 GiB give 10 GiB, and one marketplace volume is enough to mark the
      // instance.
      instance.total_volume_size_bytes += it->second.size_bytes;
      if (it->second.has_marketplace_code) instance.has_marketplace_volume = true;
      instance.block_device_mappings.push_back(it->second);
    }
  }
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
