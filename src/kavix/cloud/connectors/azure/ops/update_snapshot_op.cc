/*
 * Reads a managed snapshot through a child op, merges the wanted changes into what was read and
 * sends them as one PATCH. GetSnapshotInfo hands the read snapshot to UpdateSnapshot, whose
 * request ends in Reply; a failed read ends the op before any PATCH is sent. result_ is allocated
 * up front but is filled only when Reply parses the response, so callers should read it after the
 * op has succeeded.
 */
#include "kavix/cloud/connectors/azure/ops/update_snapshot_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/get_snapshot_info_op.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {

using base::Error;
using base::ErrorProto;

// The base is built first and takes the two contexts and the progress reporter out of params, so
// their copies in params_ may be moved-from: use the base's members instead. The check reads
// params_ because params has been moved by then.
UpdateSnapshotOp::UpdateSnapshotOp(AzureConnectorInterface::UpdateSnapshotParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<DiskOrSnapshotInfo>()) {
  CHECK(!params_.snapshot_name.empty());
}

// Callbacks use params_ and result_ through this, and both are gone before the base destructor
// runs, so they are stopped here.
UpdateSnapshotOp::~UpdateSnapshotOp() { StopCallbacks(); }

std::string UpdateSnapshotOp::GetAPIVersion() const {
  return IsAzureStack() ? "2019-03-01" : "2020-12-01";
}

UpdateSnapshotRequest UpdateSnapshotOp::BuildRequest(const DiskOrSnapshotInfo& read) const {
  UpdateSnapshotRequest request;
  request.set_location(read.location());
  if (!params_.sku_name.empty()) request.mutable_sku()->set_name(params_.sku_name);
  auto* properties = request.mutable_properties();
  const auto& creation = read.properties().creation_data();
  properties->mutable_creation_data()->set_create_option(creation.create_option());
  properties->mutable_creation_data()->set_source_resource_id(creation.source_resource_id());
  // Azure Stack requests carry no network access fields. Elsewhere a disk access id wins over
  // allow_all_network_access; with neither, the policy stays unset.
  if (!IsAzureStack()) {
    if (!params_.disk_access_id.empty()) {
      properties->set_disk_access_id(params_.disk_access_id);
      properties->set_network_access_policy("AllowPrivate");
    } else if (params_.allow_all_network_access) {
      properties->set_network_access_policy("AllowAll");
    }
  }
  // The request carries the full tag set: from {a:1, b:2}, removing a sends {b:2} and adding a:3
  // sends {a:3, b:2}. Removing an absent key changes nothing.
  auto* tags = request.mutable_tags();
  for (const auto& [key, value] : read.tags()) (*tags)[key] = value;
  if (params_.tag) {
    if (params_.add_tag) {
      (*tags)[params_.tag->first] = params_.tag->second;
    } else {
      tags->erase(params_.tag->first);
    }
  }
  return request;
}

void UpdateSnapshotOp::StartImpl() { GetSnapshotInfo(); }

void UpdateSnapshotOp::GetSnapshotInfo() {
  auto params = ChildParams<AzureConnectorInterface::ManagedSnapshotParams>();
  params.resource_group_name = resource_group_;
  params.snapshot_id = params_.snapshot_name;
  auto op = std::make_shared<GetSnapshotInfoOp>(std::move(params));
  StartChild(op, [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      Fail(op->error(),
           StringPrintf("Failed to fetch info of snapshot: %s, with error: %s",
                        params_.snapshot_name.c_str(), Error::ToString(op->error()).c_str()));
      return;
    }
    UpdateSnapshot(op->result());
  });
}

void UpdateSnapshotOp::UpdateSnapshot(std::shared_ptr<DiskOrSnapshotInfo> read) {
  Trace("Updating managed snapshot: " + params_.snapshot_name);
  // Each call of the first callback builds a new RPC and body, from the same read, which the
  // capture keeps alive.
  SendWithRetries(
      [this, read] {
        const std::string url = ComputeUrl("snapshots", params_.snapshot_name, GetAPIVersion());
        Trace(StringPrintf("Updating Snapshot using url: %s", url.c_str()));
        auto rpc = NewRpc(util::net::kPatch, url);
        std::string body;
        CHECK(PrintRequestJson(BuildRequest(*read), &body));
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
        VLOG(2) << "Sending update snapshot request for snapshot " << params_.snapshot_name
                << " json: " << body;
        return rpc;
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void UpdateSnapshotOp::Reply(const Rpc& rpc) {
  progress_reporter_("Got response for UpdateSnapshot request for snapshot: " +
                     params_.snapshot_name);
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  if (IsCheckAndSetParseResponseError(rpc, result_.get())) {
    LOG(ERROR) << "UpdateSnapshotResponse parse error." << error_detail_;
    CleanupAndFinishOp();
    return;
  }
  Succeed();
}

}  // namespace velantra::kavix::cloud::azure
