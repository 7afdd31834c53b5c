/*
 * Deletes one Azure disk access resource by name. StartImpl rejects missing names,
 * DeleteDiskAccess sends the request, and Reply either schedules the whole request again or
 * settles the result and finishes. A resource that does not exist counts as deleted.
 */
#include "kavix/cloud/connectors/azure/ops/delete_disk_access_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr char kApiVersion[] = "2020-12-01";
constexpr char kSanityCheck[] = "Sanity check failed at line: ";

}  // namespace

// The contexts and the reporter are moved into the base before params_ is filled, so use the
// base's members for them; the resource group is passed without a move and stays readable in
// params_.
DeleteDiskAccessOp::DeleteDiskAccessOp(AzureConnectorInterface::DeleteDiskAccessParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)) {}

DeleteDiskAccessOp::~DeleteDiskAccessOp() { StopCallbacks(); }

void DeleteDiskAccessOp::StartImpl() {
  if (params_.name.empty()) {
    Fail(ErrorProto::kInvalidRequest, std::string(kSanityCheck) + "!params_.name.empty()");
    return;
  }
  if (params_.resource_group_name.empty()) {
    Fail(ErrorProto::kInvalidRequest,
         std::string(kSanityCheck) + "!params_.resource_group_name.empty()");
    return;
  }
  DeleteDiskAccess();
}

void DeleteDiskAccessOp::DeleteDiskAccess() {
  Trace("Deleting the disk access with name: " + params_.name);
  SendWithRetries(
      [this] {
        // Built inside the set-up step, so the URL and the request are made anew whenever that
        // step runs.
        const std::string url = ComputeUrl("diskAccesses", params_.name, kApiVersion);
        Trace(StringPrintf("Deleting disk access using url: %s", url.c_str()));
        VLOG(1) << "Sending delete disk access request with name: " << params_.name;
        return NewRpc(util::net::kDelete, url);
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void DeleteDiskAccessOp::Reply(const Rpc& rpc) {
  // Stored before ShouldRetryOp, which takes no argument and so depends on the operation's own
  // state.
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (ShouldRetryOp()) {
    LOG(INFO) << "Retry Attempt: " << retries_;
    After(GetRetryDelayMsecs(retries_), [this] { DeleteDiskAccess(); });
    // Leaves without finishing: the scheduled attempt brings its own reply here, and that one
    // decides.
    return;
  }
  if (error_ == ErrorProto::kNoError) {
    LOG(INFO) << "Disk access deleted successfully.";
  } else if (error_ == ErrorProto::kNonExistent) {
    LOG(INFO) << "Disk access doesn't exist.";
    SetError(ErrorProto::kNoError, "");
  } else {
    // The returned value is not needed, since the operation finishes either way; the call is made
    // for the error it records.
    IsCheckAndSetPermissionError(rpc, false);
    LOG(INFO) << "Disk access is not deleted.";
  }
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
