/*
 * Obtains a SAS URL in two stages: a POST asks Azure to open access, then the operation URL from
 * its reply is polled until the grant is final. async_operation_url_ links the stages and also
 * tells the cleanup whether a grant may be open. Success stores the URL in the result before the
 * op ends; the cleanup wipes the result and, once that operation URL is known, runs a child op
 * that revokes the access before finishing.
 */
#include "kavix/cloud/connectors/azure/ops/get_sas_url_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/revoke_access_op.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

// Wait between two polls of the grant's status.
constexpr int64_t kPollMsecs = 5000;

}  // namespace

// The base takes the contexts and the progress reporter out of params before params_ is filled, so
// later code must not look for them in params_.
GetSASUrlOp::GetSASUrlOp(AzureConnectorInterface::GetSASUrlParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<AzureConnectorInterface::GetSASUrlResult>()) {
  CHECK(!params_.snapshot_id.empty());
  // Write access is accepted for disks only; asking for it on a snapshot is a caller's error and
  // aborts.
  if (!params_.is_disk) CHECK(params_.access_level != kAccessLevelWrite);
}

GetSASUrlOp::~GetSASUrlOp() { StopCallbacks(); }

void GetSASUrlOp::StartImpl() {
  Trace(StringPrintf("Starting GetSASUrlOp for snapshot: %s", params_.snapshot_id.c_str()));
  SendWithRetries(
      [this] {
        // snapshot_id names either kind of resource; is_disk picks the collection it is looked up
        // in.
        const std::string url = ComputeUrl(params_.is_disk ? "disks" : "snapshots",
                                           params_.snapshot_id, GetAPIVersion(), "beginGetAccess");
        Trace("Sending request to grant access using url: " + url);
        auto rpc = NewRpc(util::net::kPost, url);
        GetSASUrlRequest request;
        request.set_access(params_.access_level);
        request.set_duration_in_seconds(params_.duration_in_seconds);
        std::string body;
        // The request is built right here from two plain fields, so failing to print it would be a
        // programming error, not a runtime condition.
        CHECK(PrintRequestJson(request, &body));
        VLOG(2) << "Grant access to snapshot: " << params_.snapshot_id
                << " request json: " << body;
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
        return rpc;
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void GetSASUrlOp::Reply(const Rpc& rpc) {
  const std::string& id = params_.snapshot_id;
  progress_reporter_("Got response for Grant Access to snapshot: " + id);
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  // Filling the member, not a local, is what arms the revoke: from here on a failure no longer
  // just ends the op.
  if (!AsyncOperationUrl(rpc, &async_operation_url_)) {
    Fail(ErrorProto::kCloudInternalError, "Unable to find Azure-Asyncoperation in the response.");
    return;
  }
  auto texts = std::make_shared<AsyncStatusTexts>();
  texts->request_line =
      "Initiating request for snapshot " + id + " with url: " + async_operation_url_;
  texts->reply_progress = "Got response for GetSASUrl request for snapshot: " + id;
  texts->parse_error = "Error in parsing status response.";
  texts->failed_prefix = "Create SAS url failed: ";
  texts->unknown_prefix = "Unknown status for SAS url generation for snapshot: " + id +
                          ", status: ";
  texts->in_progress_line = "SAS url generation is in process for snapshot: " + id;
  // The final status body contains the SAS URL, a credential, so this poll is marked as sensitive.
  texts->sensitive = true;
  PollAsyncStatus(async_operation_url_, kPollMsecs,
                  FLAGS_kavix_azure_connector_shared_access_poll_deadline_secs, std::move(texts),
                  [this](const StatusResponse& status) {
                    // Protobuf getters return an empty string for absent fields, so this one test
                    // covers a reply with no properties, no output or no URL.
                    const std::string& sas = status.properties().output().access_sas();
                    if (sas.empty()) {
                      // A grant without its URL is of no use to the caller.
                      Fail(ErrorProto::kCloudInternalError,
                           "Shared access granted without a SAS url for snapshot: " +
                               params_.snapshot_id);
                      return;
                    }
                    Trace("Creation of SAS url is succeeded.");
                    // The URL is stored before Succeed, as the caller may read the result once the
                    // op has ended.
                    result_->sas_url = sas;
                    Succeed();
                  });
}

void GetSASUrlOp::CleanupAndFinishOpHelper() {
  // A failed op must not hand out a URL, even if one had been stored.
  result_->sas_url.clear();
  if (async_operation_url_.empty()) {
    AzureComputeOp::CleanupAndFinishOpHelper();
    return;
  }
  // Azure accepted the grant: it may be open even though no URL came back.
  Trace("Revoking the access granted to snapshot: " + params_.snapshot_id);
  auto params = ChildParams<AzureConnectorInterface::ManagedSnapshotParams>();
  params.resource_group_name = resource_group_;
  params.snapshot_id = params_.snapshot_id;
  params.is_disk = params_.is_disk;
  auto op = std::make_shared<RevokeAccessOp>(std::move(params));
  // The lambda holds `op`, which keeps the child alive until its error is read. A failed revoke is
  // only logged and error_ is left alone, so the caller sees why the grant itself failed.
  StartChild(op, [this, op] {
    if (op->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Revoking the access failed: " << op->error_detail();
    }
    CleanupAndFinishOp();
  });
}

}  // namespace velantra::kavix::cloud::azure
