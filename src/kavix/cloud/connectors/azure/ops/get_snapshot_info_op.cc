/*
 * Reads a snapshot's record again and again until its provisioning state is final. Each round
 * sends one GET, and Reply either ends the op or sets a timer that starts the next round, so no
 * two reads overlap. All rounds fill the same result_ object, which is complete only after
 * success. The wait is bounded by a deadline flag.
 */
#include "kavix/cloud/connectors/azure/ops/get_snapshot_info_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

// The contexts and the progress reporter are moved into the base first; params_ is of use only for
// the remaining fields.
GetSnapshotInfoOp::GetSnapshotInfoOp(AzureConnectorInterface::ManagedSnapshotParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<DiskOrSnapshotInfo>()) {
  CHECK(!params_.snapshot_id.empty());
}

GetSnapshotInfoOp::~GetSnapshotInfoOp() { StopCallbacks(); }

// Azure Stack is addressed with an older API version than public Azure. The choice is made anew
// for each request.
std::string GetSnapshotInfoOp::GetAPIVersion() const {
  return IsAzureStack() ? "2019-03-01" : "2019-07-01";
}

void GetSnapshotInfoOp::StartImpl() { GetSnapshotInfo(); }

void GetSnapshotInfoOp::GetSnapshotInfo() {
  const std::string url = ComputeUrl("snapshots", params_.snapshot_id, GetAPIVersion());
  Trace(StringPrintf("Initiating create snapshot status request with url: %s", url.c_str()));
  SendDirect(NewRpc(util::net::kGet, url), [this](Rpc rpc) { Reply(rpc); });
}

void GetSnapshotInfoOp::Reply(const Rpc& rpc) {
  const std::string& id = params_.snapshot_id;
  progress_reporter_(
      StringPrintf("Got response for GetSnapshotInfo request for snapshot: %s", id.c_str()));
  if (rpc->response()) VLOG(1) << "Response Header: " << rpc->response()->ToString();
  // Refusals are dealt with first, so that an error body is not parsed as a snapshot record.
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  // Drops what the last round left, so that a reply without a provisioning state cannot pass on
  // the strength of an earlier "Creating".
  result_->Clear();
  if (IsCheckAndSetParseResponseError(rpc, result_.get())) {
    LOG(ERROR) << "Error in parsing snapshot info: " << error_detail_;
    CleanupAndFinishOp();
    return;
  }
  std::string json;
  // A reply without a state counts as a failure, not as a reason to poll on; the record goes into
  // the error text for diagnosis.
  if (!result_->has_properties() || !result_->properties().has_provisioning_state()) {
    CHECK(PrintRequestJson(*result_, &json));
    Trace(StringPrintf("Snapshot creation failed for snapshot: %s", id.c_str()));
    Fail(ErrorProto::kCloudInternalError, "Creation of snapshot failed: " + json);
    return;
  }
  const std::string& state = result_->properties().provisioning_state();
  if (state == "Succeeded") {
    Trace("Snapshot created for snapshot id: " + id);
    // The byte size is filled in before Succeed, so a caller that sees success finds the record
    // complete.
    FillDiskSizeBytes(result_.get(), false);
    Succeed();
  } else if (state == "Failed") {
    CHECK(PrintRequestJson(*result_, &json));
    Fail(ErrorProto::kCloudInternalError,
         "Creation of snapshot failed for snapshot id: " + id + " response: " + json);
  } else if (state == "Creating" || state == "Updating") {
    LOG(INFO) << "Snapshot creation is in process for snapshot id: " << id;
    // On false nothing more is scheduled and no finish is called here: ending the op past the
    // deadline is left to the helper.
    if (!PollAgainWithin(FLAGS_azure_kavix_connector_max_retry_interval_msecs,
                         FLAGS_kavix_azure_connector_snapshot_poll_deadline_secs,
                         "Snapshot creation is in process for snapshot id: " + id)) {
      return;
    }
    // The timer goes back to the request itself. The reply to it comes through this method again
    // with a fresh state.
    After(FLAGS_azure_kavix_connector_max_retry_interval_msecs, [this] { GetSnapshotInfo(); });
  } else {
    Fail(ErrorProto::kCloudInternalError,
         StringPrintf("Unknown status for snapshot creation for snapshot id: %s, status: %s",
                      id.c_str(), state.c_str()));
  }
}

}  // namespace velantra::kavix::cloud::azure
