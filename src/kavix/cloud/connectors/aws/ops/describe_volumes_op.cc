#include "kavix/cloud/connectors/aws/ops/describe_volumes_op.h"

#include <algorithm>
#include <set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "kavix/cloud/connectors/aws/ops/fetch_kms_key_aliases_op.h"
#include "kavix/cloud/connectors/aws/sdk/date_time.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"

DEFINE_int32(kavix_aws_describe_volumes_batch_size, 100,
             "Number of volumes that need to be fetched per request");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
using Mapping = AwsConnectorInterface::BlockDeviceMapping;

DescribeVolumesOp::DescribeVolumesOp(Params params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.result);
  ec2_client_ = GetEC2Client(params_.region);
  attribute_cursor_ = params_.result->volumes.end();
}

DescribeVolumesOp::~DescribeVolumesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

std::string DescribeVolumesOp::VolumeStateText(const std::string& state) {
  if (state.empty()) return "not-set";
  for (const char* known : {"creating", "available", "in-use", "deleting", "deleted", "error"}) {
    if (state == known) return state;
  }
  return "unknown";
}

Mapping DescribeVolumesOp::ToBlockDeviceMapping(const Aws::EC2::Volume& v) {
  Mapping m;
  m.volume_id = v.VolumeId;
  for (const auto& [key, value] : v.Tags) m.tags.push_back({key, value});
  m.name = GetNameTagValue(m.tags);
  m.snapshot_id = v.SnapshotId;
  m.encrypted = v.Encrypted;
  if (v.Encrypted) m.kms_key_id = v.KmsKeyId;
  SetAwsTime(v.CreateTime, &m.create_time, &m.create_time_msecs);
  m.state = VolumeStateText(v.State);
  m.size_bytes = static_cast<int64_t>(v.Size) << 30;
  m.volume_type = v.VolumeType;
  m.throughput = v.Throughput;
  if (IsProvisionedIOPSVolumeType(m.volume_type)) m.iops = v.Iops;
  // The last attachment wins.
  for (const auto& a : v.Attachments) {
    m.device_name = a.Device;
    m.instance_id = a.InstanceId;
    m.delete_on_termination = a.DeleteOnTermination;
    m.attach_time.clear();
    SetAwsTime(a.AttachTime, &m.attach_time, nullptr);
  }
  return m;
}

void DescribeVolumesOp::StartImpl() {
  // The alias listing needs a region; refuse before any request.
  if (params_.populate_kms_key_aliases && params_.region.empty()) {
    error_ = ErrorProto::kInvalidRequest;
    error_detail_ = "AWS region is not provided for the KMS key aliases";
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  CHECK(ec2_client_);
  MaybeDescribeVolumes();
}

void DescribeVolumesOp::Post(std::function<void()> step) {
  muter_.Wrap(&step);
  runner()->ExecuteOrAdd(std::move(step));
}

void DescribeVolumesOp::Retry(std::function<void()> step) {
  progress_reporter_("Retrying...");
  muter_.Wrap(&step);
  runner()->Add(std::move(step), static_cast<int>(GetRetryDelayMsecs(num_retries_)));
}

void DescribeVolumesOp::MaybeDescribeVolumes() {
  MaybeRefreshOperationId(30, false);
  const auto& ids = params_.volume_ids;
  if (!ids.empty() && volume_index_ >= ids.size()) {
    attribute_cursor_ = params_.result->volumes.begin();
    MaybeDescribeVolumeAttribute();
    return;
  }
  // A batch of 0 would never advance.
  const size_t batch = static_cast<size_t>(std::max(1, FLAGS_kavix_aws_describe_volumes_batch_size));
  const size_t batch_start = volume_index_;
  Aws::EC2::DescribeVolumesRequest request;
  if (!params_.unique_tag_value.empty()) {
    request.Filters.push_back({"tag:" + GetUniqueTagKey(), {params_.unique_tag_value}});
  }
  while (volume_index_ < ids.size() && request.VolumeIds.size() < batch) {
    request.VolumeIds.push_back(ids[volume_index_++]);
  }
  request.NextToken = next_token_;
  VLOG(2) << "[" << this << "] Fetching volumes. Region: " << params_.region
          << ", index: " << batch_start << ", size: " << request.VolumeIds.size();
  Aws::EC2::DescribeVolumesResponseReceivedHandler handler =
      [this, batch_start](const Aws::EC2::EC2Client*, const Aws::EC2::DescribeVolumesRequest&,
                          const Aws::EC2::DescribeVolumesOutcome& outcome) {
        OnVolumes(batch_start, outcome);
      };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  ec2_client_->DescribeVolumesAsync(request, handler);
}

void DescribeVolumesOp::OnVolumes(size_t batch_start,
                                  const Aws::EC2::DescribeVolumesOutcome& outcome) {
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    error_ = ConvertAwsServiceError(AwsErrorService::kEC2, error);
    error_detail_ = StringPrintf("Error fetching volumes. Error: %d msg: %s", error_,
                                 error.GetMessage().c_str());
    LOG(ERROR) << error_detail_;
    if (!ShouldRetry()) {
      Finish();
      return;
    }
    volume_index_ = batch_start;
    Retry([this] { MaybeDescribeVolumes(); });
    return;
  }
  num_retries_ = 0;
  for (const auto& v : outcome.GetResult().Volumes) {
    params_.result->volumes.emplace(v.VolumeId, ToBlockDeviceMapping(v));
  }
  if (params_.volume_ids.empty()) {
    // A listing by filter comes in pages: follow them all.
    next_token_ = outcome.GetResult().NextToken;
    if (!next_token_.empty()) {
      Post([this] { MaybeDescribeVolumes(); });
      return;
    }
    attribute_cursor_ = params_.result->volumes.begin();
    MaybeDescribeVolumeAttribute();
    return;
  }
  Post([this] { MaybeDescribeVolumes(); });
}

void DescribeVolumesOp::MaybeDescribeVolumeAttribute() {
  LOG(INFO) << "MaybeDescribeVolumeAttribute";
  if (!params_.fetch_volume_attributes) {
    MaybePopulateKMSAliases();
    return;
  }
  if (params_.result->volumes.empty()) {
    Finish();
    return;
  }
  if (attribute_cursor_ == params_.result->volumes.end()) {
    progress_reporter_("Fetched attributes for all the volumes.");
    MaybePopulateKMSAliases();
    return;
  }
  MaybeRefreshOperationId(30, false);
  const std::string& id = attribute_cursor_->first;
  progress_reporter_("Fetching attributes for volume: " + id);
  Aws::EC2::DescribeVolumeAttributeRequest request{id, "productCodes"};
  Aws::EC2::DescribeVolumeAttributeResponseReceivedHandler handler =
      [this](const Aws::EC2::EC2Client*, const Aws::EC2::DescribeVolumeAttributeRequest&,
             const Aws::EC2::DescribeVolumeAttributeOutcome& outcome) { OnAttribute(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  ec2_client_->DescribeVolumeAttributeAsync(request, handler);
}

void DescribeVolumesOp::OnAttribute(const Aws::EC2::DescribeVolumeAttributeOutcome& outcome) {
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    error_ = ConvertAwsServiceError(AwsErrorService::kEC2, error);
    error_detail_ = StringPrintf(
        "Failed to get the attributes of the volume: %s. Error: %s  msg: %s",
        attribute_cursor_->first.c_str(),
        base::Error::ToString(static_cast<ErrorProto::Type>(error_)).c_str(),
        error.GetMessage().c_str());
    LOG(ERROR) << error_detail_;
    if (!ShouldRetry()) {
      Finish();
      return;
    }
    Retry([this] { MaybeDescribeVolumeAttribute(); });
    return;
  }
  num_retries_ = 0;
  for (const auto& code : outcome.GetResult().ProductCodes) {
    if (code.ProductCodeType == "marketplace" && !code.ProductCodeId.empty()) {
      attribute_cursor_->second.has_marketplace_code = true;
    }
  }
  ++attribute_cursor_;
  Post([this] { MaybeDescribeVolumeAttribute(); });
}

void DescribeVolumesOp::MaybePopulateKMSAliases() {
  if (!params_.populate_kms_key_aliases) {
    LOG(INFO) << "Not populating KMS key aliases";
    Finish();
    return;
  }
  std::set<std::string> keys;
  for (const auto& [id, m] : params_.result->volumes) {
    if (m.encrypted) keys.insert(m.kms_key_id);
  }
  if (keys.empty()) {
    LOG(INFO) << "No encrypted volumes found";
    Finish();
    return;
  }
  FetchKMSKeyAliasesOp::Params p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.region = params_.region;
  p.result = std::make_shared<AwsConnectorInterface::FetchKMSKeyAliasesResult>();
  auto child = std::make_shared<FetchKMSKeyAliasesOp>(p);
  std::function<void()> done = [this, child, aliases = p.result] {
    if (child->error() != ErrorProto::kNoError) {
      error_ = child->error();
      error_detail_ = child->error_detail();
      LOG(ERROR) << error_detail_;
      Finish();
      return;
    }
    for (auto& [id, m] : params_.result->volumes) {
      if (!m.encrypted) continue;
      // An ARN names its key by the last piece; a bare id is that piece.
      const std::vector<std::string> pieces = Split(m.kms_key_id, "/", true, true);
      if (pieces.empty()) continue;
      auto it = aliases->aliases.find(pieces.back());
      if (it == aliases->aliases.end()) {
        LOG(WARNING) << "Alias for " << pieces.back() << " not found";
        continue;
      }
      m.kms_key_id = it->second;
    }
    Finish();
  };
  muter_.Wrap(&done);
  runner()->Wrap(&done, true, false, true);
  child->AddOpIdRefreshListener(GetOpIdRefreshCallback(30));
  child->Start(std::move(done), true, child);
}

}  // namespace velantra::kavix::cloud::aws
