/*
 * Looks a snapshot up by name before writing it, which makes the op repeatable. A
 * GetSnapshotInfoOp child does the lookup; its outcome leads to reuse of what it found, to an
 * error, or to CreateSnapshot, whose PUT is handled by Reply. SourceResourceId feeds both the
 * request body and the comparison with an existing snapshot, so the two agree on what the source
 * is. result_ is replaced on the way, so it should be read after the op has finished.
 */
#include "kavix/cloud/connectors/azure/ops/create_snapshot_op.h"

#include <algorithm>
#include <cctype>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/get_snapshot_info_op.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

// Resource ids compare without regard to case or a leading slash.
std::string NormalId(const std::string& id) {
  // The prefix and the lower case give one form for comparing: "Subscriptions/S1" and
  // "/subscriptions/s1" both become "/subscriptions/s1". An empty id becomes "/".
  std::string out = id.empty() || id[0] != '/' ? "/" + id : id;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// The contexts and the reporter are moved out of params before the rest goes into params_, so they
// may be empty there; use the base's members instead. The checks read params_ because params has
// been moved from by then. A missing required field aborts the process and is not reported as an
// op error.
CreateSnapshotOp::CreateSnapshotOp(AzureConnectorInterface::CreateSnapshotParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<DiskOrSnapshotInfo>()) {
  CHECK(!params_.disk_location.empty());
  CHECK(!params_.create_option.empty());
  CHECK(!params_.disk_id.empty());
  CHECK(!params_.snapshot_uuid.empty());
}

// Callbacks capture a bare `this`, so they must be stopped before the members go away.
CreateSnapshotOp::~CreateSnapshotOp() { StopCallbacks(); }

// Goes together with the Azure Stack test in BuildRequest: the older version is sent without the
// incremental and disk access fields.
std::string CreateSnapshotOp::GetAPIVersion() const {
  return IsAzureStack() ? "2019-03-01" : "2019-07-01";
}

// An explicit source id wins; otherwise the id is built from disk_id, on the assumption that the
// disk is in this op's resource group.
std::string CreateSnapshotOp::SourceResourceId() const {
  if (!params_.source_resource_id.empty()) return params_.source_resource_id;
  return StringPrintf("/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/disks/%s",
                      azure_context_->subscription_id().c_str(), resource_group_.c_str(),
                      params_.disk_id.c_str());
}

CreateSnapshotRequest CreateSnapshotOp::BuildRequest() const {
  CreateSnapshotRequest request;
  request.set_location(params_.disk_location);
  request.mutable_sku()->set_name(params_.sku_name);
  auto* properties = request.mutable_properties();
  properties->mutable_creation_data()->set_create_option(params_.create_option);
  // A copy is described by its source; any other create option sends a size in its place.
  if (IsCopy()) {
    properties->mutable_creation_data()->set_source_resource_id(SourceResourceId());
  } else {
    properties->set_disk_size_gb(params_.disk_size_gb);
  }
  if (!IsAzureStack()) {
    properties->set_incremental(params_.incremental);
    // The access policy is set only along with a disk access id, as "AllowPrivate" refers to that
    // resource.
    if (!params_.disk_access_id.empty()) {
      properties->set_disk_access_id(params_.disk_access_id);
      properties->set_network_access_policy("AllowPrivate");
    }
  }
  for (const auto& tag : params_.tags) {
    // Null tags are skipped, and a repeated key keeps its last value.
    if (tag) (*request.mutable_tags())[tag->first] = tag->second;
  }
  return request;
}

void CreateSnapshotOp::StartImpl() { CheckIfSnapshotExists(); }

void CreateSnapshotOp::CheckIfSnapshotExists() {
  auto params = ChildParams<AzureConnectorInterface::ManagedSnapshotParams>();
  params.resource_group_name = resource_group_;
  params.snapshot_id = params_.snapshot_uuid;
  auto op = std::make_shared<GetSnapshotInfoOp>(std::move(params));
  // The lambda holds op, so its result stays valid while it is read here.
  StartChild(op, [this, op] {
    const auto& found = op->result();
    const bool failed_snapshot = found->has_properties() &&
                                 found->properties().provisioning_state() == "Failed";
    // A snapshot in state "Failed" is written again under the same name. This test must come
    // before the general error test, which would otherwise turn "not found" into a failure.
    if (op->error() == ErrorProto::kNonExistent || failed_snapshot) {
      CreateSnapshot();
      return;
    }
    if (op->error() != ErrorProto::kNoError) {
      // Only a snapshot known to be absent (or failed) is created anew.
      Fail(op->error(), op->error_detail());
      return;
    }
    // The name alone does not prove a match, so a copy must also have the same source. Other
    // create options have no source to compare and accept the snapshot found.
    if (IsCopy()) {
      const std::string have = found->properties().creation_data().source_resource_id();
      if (NormalId(have) != NormalId(SourceResourceId())) {
        Fail(ErrorProto::kAlreadyExists,
             "Snapshot " + params_.snapshot_uuid + " exists with another source: " + have);
        return;
      }
    }
    // Shares the child's object, so the caller gets the existing snapshot's details just as it
    // would a new one's.
    result_ = found;
    Trace("Snapshot " + result_->name() + " already exists.");
    Succeed();
  });
}

void CreateSnapshotOp::CreateSnapshot() {
  Trace("Creating snapshot for managed disk: " + params_.disk_id);
  // The first callback builds the request and its body from params_ whenever it is called, so a
  // repeated send does not reuse an rpc.
  SendWithRetries(
      [this] {
        const std::string url = ComputeUrl("snapshots", params_.snapshot_uuid, GetAPIVersion());
        Trace(StringPrintf("Creating Snapshot using url: %s", url.c_str()));
        auto rpc = NewRpc(util::net::kPut, url);
        std::string body;
        CHECK(PrintRequestJson(BuildRequest(), &body));
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
        VLOG(2) << "Sending create snapshot request for disk: " << params_.disk_id
                << " json: " << body;
        return rpc;
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void CreateSnapshotOp::Reply(const Rpc& rpc) {
  progress_reporter_("Got response for CreateSnapshot request for disk_id: " + params_.disk_id);
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  // A new object replaces the pointer, so the reply is not parsed into a message someone may
  // already hold.
  result_ = std::make_shared<DiskOrSnapshotInfo>();
  if (IsCheckAndSetParseResponseError(rpc, result_.get())) {
    LOG(ERROR) << "CreateSnapshotResponse parse error." << error_detail_;
    CleanupAndFinishOp();
    return;
  }
  // A 200 or 201 carries no Location: accepted all the same.
  Succeed();
}

}  // namespace velantra::kavix::cloud::azure
