/*
 * Creates a blank disk, or one copied from an image or a snapshot, in a zone or across the replica
 * zones of a region, and can wait until it is ready. StartImpl checks the parameters and fixes the
 * mode, CreateDisk posts the request, and Replied either retries it, ends, or hands over to
 * CheckDiskStatus. That method polls through a child operation and schedules itself again until
 * the disk is READY, has FAILED or the deadline has passed. The mode, the retry counters and the
 * deadline live in members because they must last across these asynchronous steps. The ending
 * paths here go through FinishOnRunner and then return, so nothing more is scheduled.
 */
#include "kavix/cloud/connectors/gcp/ops/create_disk_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {
const char* ModeName(CreateDiskOp::Mode mode) {
  switch (mode) {
    case CreateDiskOp::Mode::kImage: return "CreateDiskFromImage";
    case CreateDiskOp::Mode::kSnapshot: return "CreateDiskFromSnapshot";
    default: return "CreateBlankDisk";
  }
}
}  // namespace

// The base is initialised before params_, so it reads its three fields before params is moved
// from.
CreateDiskOp::CreateDiskOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Callbacks capture this. They are muted first, so no new one starts, and then waited for, so none
// is still running when the members are destroyed.
CreateDiskOp::~CreateDiskOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// Returns the reason for refusing the parameters, or an empty string with *mode set; on a refusal
// *mode is left as it was. A non-empty region makes the disk regional, and zone is then not
// required.
std::string CreateDiskOp::ChooseMode(const Params& params, Mode* mode) {
  if (params.disk_name.empty()) return "no disk name";
  if (!params.image_name.empty() && !params.snapshot_name.empty()) {
    return "both a source image and a source snapshot";
  }
  // Body takes the first replica zone without checking, so an empty list has to be refused here.
  if (!params.region.empty() && params.replica_zones.empty()) {
    return "a regional disk without replica zones";
  }
  if (params.region.empty() && params.zone.empty()) return "neither a zone nor a region";
  // A negative size_gb stands for no size given. That is refused for a blank disk alone, since a
  // copy can take the size of its source.
  if (!params.image_name.empty()) {
    *mode = Mode::kImage;
  } else if (!params.snapshot_name.empty()) {
    *mode = Mode::kSnapshot;
  } else if (params.size_gb < 0) {
    return "a blank disk without a size";
  } else {
    *mode = Mode::kBlank;
  }
  return "";
}

// Builds the JSON of the insert request. It expects parameters that ChooseMode has accepted and
// the mode it chose; prefix is the project URL prefix that the replica zones are written with.
Json::Value CreateDiskOp::Body(const Params& params, Mode mode, const std::string& prefix) {
  const bool regional = !params.region.empty();
  Json::Value body(Json::objectValue);
  body["name"] = params.disk_name;
  if (regional) {
    Json::Value zones(Json::arrayValue);
    for (const auto& zone : params.replica_zones) {
      zones.append(StringPrintf("%s/zones/%s", prefix.c_str(), zone.c_str()));
    }
    body["replicaZones"] = zones;
  } else {
    body["zone"] = "zones/" + params.zone;
  }
  // The first of the replica zones stands in for the zone of a regional disk, so zones {a, b} give
  // a type under "zones/a".
  const std::string& type_zone = regional ? params.replica_zones.front() : params.zone;
  body["type"] = StringPrintf("zones/%s/diskTypes/%s", type_zone.c_str(), params.disk_type.c_str());
  body["description"] = params.description;
  // A copy without a size takes the size of its source.
  if (mode == Mode::kBlank || (mode == Mode::kImage && params.size_gb >= 0)) {
    // Written as a string, the way the API represents 64-bit integers in JSON: 100 becomes "100".
    body["sizeGb"] = std::to_string(params.size_gb);
  }
  if (mode == Mode::kImage) {
    body["sourceImage"] = StringPrintf("projects/%s/global/images/%s",
                                       params.source_project.c_str(), params.image_name.c_str());
  }
  if (mode == Mode::kSnapshot) {
    body["sourceSnapshot"] =
        StringPrintf("projects/%s/global/snapshots/%s", params.source_project.c_str(),
                     params.snapshot_name.c_str());
  }
  if (!params.labels.empty()) {
    Json::Value labels(Json::objectValue);
    for (const auto& [k, v] : params.labels) labels[k] = v;
    body["labels"] = labels;
  }
  if (!params.licenses.empty()) {
    Json::Value licenses(Json::arrayValue);
    for (const auto& l : params.licenses) licenses.append(l);
    body["licenses"] = licenses;
  }
  if (!params.guest_os_features.empty()) {
    Json::Value features(Json::arrayValue);
    for (const auto& f : params.guest_os_features) {
      Json::Value entry(Json::objectValue);
      // The API expects objects here rather than plain names, so a feature f becomes {"type": f}.
      entry["type"] = f;
      features.append(entry);
    }
    body["guestOsFeatures"] = features;
  }
  body["diskEncryptionKey"]["kmsKeyName"] = params.kms_key_name;
  return body;
}

void CreateDiskOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Creating disk";
  const std::string refusal = ChooseMode(params_, &mode_);
  // Refused before any request is sent, so an invalid call leaves nothing in the cloud.
  if (!refusal.empty()) {
    SetError(ErrorProto::kInvalidRequest,
             "Invalid create disk request for " + params_.disk_name + ": " + refusal);
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  AutoRefresh("disk creation");
  // Has to be set before CreateDisk, which picks the regional or the zonal URL by it.
  is_regional_ = !params_.region.empty();
  CreateDisk();
}

// Sends one attempt and is also the entry point of a retry, so it makes a new rpc and rebuilds the
// URL and body from the unchanged parameters.
void CreateDiskOp::CreateDisk() {
  if (mem_tracer_) mem_tracer_->Print(0, ModeName(mode_));
  switch (mode_) {
    case Mode::kImage: VLOG(1) << "Creating disk from image: " << params_.image_name; break;
    case Mode::kSnapshot: VLOG(1) << "Creating disk from snapshot: " << params_.snapshot_name; break;
    default: VLOG(1) << "Creating blank disk"; break;
  }
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kPost);
  SetCommonHeaders(rpc);
  const std::string prefix = GetURLPrefix(Segment(params_.project_id));
  // Zone us-east1-b gives the prefix followed by "/zones/us-east1-b/disks"; a regional disk in
  // us-east1 gives "/regions/us-east1/disks".
  const std::string url =
      is_regional_
          ? StringPrintf("%s/regions/%s/disks", prefix.c_str(), Segment(params_.region).c_str())
          : StringPrintf("%s/zones/%s/disks", prefix.c_str(), Segment(params_.zone).c_str());
  const std::string body = JsonUtil::ToCompactString(Body(params_, mode_, prefix));
  VLOG(mode_ == Mode::kImage ? 2 : 1) << "URL: " << url;
  VLOG(mode_ == Mode::kImage ? 2 : 1) << "BODY: " << body;
  rpc->request()->set_url(url);
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  // The closure holds the rpc, which keeps it alive until Replied has read the response.
  gcp::SendOnRunner(this, rpc, [this, rpc] { Replied(rpc); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void CreateDiskOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  // An already existing disk counts as created: an earlier attempt may have succeeded although its
  // reply was lost, and the retry then finds the name taken.
  if (type == ErrorProto::kNoError || type == ErrorProto::kAlreadyExists) {
    num_retries_ = 0;
    if (params_.wait_for_ready) {
      // Fixed once, before the first poll. Computed inside CheckDiskStatus it would move forward
      // with each poll and never be reached.
      deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs);
      CheckDiskStatus();
    } else {
      FinishOnRunner();
    }
    return;
  }
  SetError(type, StringPrintf("Creating disk %s failed with error %s", params_.disk_name.c_str(),
                              Error::ToString(type).c_str()));
  if (ShouldRetryOp(rpc, false)) {
    if (mode_ == Mode::kImage) {
      VLOG(2) << "Retry attempt: " << num_retries_;
      if (mem_tracer_) {
        mem_tracer_->Print(0, "Retrying CreateDiskFromImage " + std::to_string(num_retries_));
      }
    } else {
      LOG(INFO) << "Retry attempt: " << num_retries_;
    }
    ScheduleRetry([this] { CreateDisk(); });
    return;
  }
  TraceError("Creating disk: " + params_.disk_name + " failed. Curl rpc: " +
             std::to_string(rpc->rpc_id()) + ", error: " + Error::ToString(type) +
             ", error detail: " + FetchResponseStr(rpc));
  FinishOnRunner();
}

// Makes one poll of the disk. The callback finishes the operation or schedules the next poll, so
// one fetch is started at a time.
void CreateDiskOp::CheckDiskStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckDiskStatus");
  LOG(INFO) << "Waiting for disk " << params_.disk_name << " to be ready";
  auto p = FetchDiskInfoOp::Query(params_, params_.zone, params_.region, params_.disk_name,
                                  params_.project_id);
  // Taken before p is moved into the child; the callback reads the fetched disk through it.
  auto holder = p.result;
  auto child = std::make_shared<FetchDiskInfoOp>(std::move(p));
  child->AddOpIdRefreshListener(GetOpIdRefreshCallback(30));
  gcp::StartChild(this, child, [this, child, holder] {
    const int32_t e = child->error();
    // A disk just created may not be visible yet, so a miss is tried again after a delay based on
    // the count. With a limit of 3, the first two misses are retried and the third is reported as
    // the error. The count is not reset when the disk is found, so it covers the whole wait.
    if (e == ErrorProto::kNonExistent && ++disk_not_found_count_ < FLAGS_gcp_ops_max_retries) {
      gcp::AddDelayed(this, [this] { CheckDiskStatus(); }, GetRetryDelayMsecs(disk_not_found_count_));
      return;
    }
    if (e != ErrorProto::kNoError) {
      SetError(e, child->error_detail());
      TraceError("Waiting for disk " + params_.disk_name + " failed: " + error_detail_);
      FinishOnRunner();
      return;
    }
    // A fetch can end without an error and still bring no record, which must be caught before the
    // dereference below.
    if (!holder->disk) {
      SetError(ErrorProto::kCloudInternalError, "Waiting for disk " + params_.disk_name + ": no disk record");
      FinishOnRunner();
      return;
    }
    const DiskInfo& disk = *holder->disk;
    if (disk.status() == "READY") {
      // The result is optional for the caller. It is filled here alone, so without wait_for_ready,
      // or after a failure, it stays as the caller passed it.
      if (params_.result) {
        params_.result->id = disk.id();
        params_.result->name = disk.name();
        params_.result->description = disk.description();
        params_.result->status = disk.status();
      }
      FinishOnRunner();
      return;
    }
    if (disk.status() == "FAILED") {
      SetError(ErrorProto::kCloudInternalError,
               "Creating disk " + params_.disk_name + " failed: the disk is FAILED");
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    // Tested after the status, so a disk found READY by a late poll still succeeds even if the
    // deadline has passed.
    if (OpNowUsecs(*this) >= deadline_usecs_) {
      SetError(ErrorProto::kTimeout,
               StringPrintf("Creating disk %s: the disk was not READY after %d secs (status %s)",
                            params_.disk_name.c_str(),
                            FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs,
                            disk.status().c_str()));
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    // The disk exists but is still being made, so polling goes on at a fixed interval instead of
    // the count-based delay used for a missing disk.
    gcp::AddDelayed(this, [this] { CheckDiskStatus(); },
               FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
  });
}

}  // namespace velantra::kavix::cloud::gcp
