#pragma once

// The shared steps of the disk, snapshot, disk access and VM update
// operations: Resource Manager URLs of Microsoft.Compute resources, direct
// and retried sends whose replies come back on the operation's runner,
// scaled delayed steps and the INFO-plus-tracer lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"
#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "util/net/curl/curl_http_rpc.h"

// Longest time each family of operations polls Azure for a final state.
DECLARE_int32(kavix_azure_connector_managed_disk_poll_deadline_secs);
DECLARE_int32(kavix_azure_connector_snapshot_poll_deadline_secs);
DECLARE_int32(kavix_azure_connector_shared_access_poll_deadline_secs);
DECLARE_int32(kavix_azure_connector_vm_update_poll_deadline_secs);

namespace velantra::kavix::cloud::azure {

class AzureComputeOp : public AzureConnectorBaseOp {
 protected:
  using Rpc = std::shared_ptr<util::net::CurlHttpRpc>;
  using Reply = std::function<void(Rpc)>;

  using AzureConnectorBaseOp::AzureConnectorBaseOp;

  // Derived destructors call this first: no callback runs on their members
  // once they start going.
  void StopCallbacks();

  bool IsAzureStack() const;

  // "<arm>subscriptions/<id>/resourceGroups/<rg>/providers/Microsoft.Compute/
  // <collection>/<name>[/<action>]?api-version=<api>".
  std::string ComputeUrl(const std::string& collection, const std::string& name,
                         const std::string& api_version, const std::string& action = "") const;

  // A request with the common headers.
  Rpc NewRpc(util::net::TypeProto type, const std::string& url);

  // One send, no throttle, no resend; `reply` runs on the runner.
  void SendDirect(Rpc rpc, Reply reply);
  // Through a new retry helper (kept until the next one): `build` makes the
  // request of every attempt; `reply` gets the last one on the runner.
  void SendWithRetries(std::function<Rpc()> build, Reply reply);

  // Params of a sub-operation: this operation's contexts, its progress
  // lines only logged.
  template <typename P>
  P ChildParams() {
    P p;
    p.op_context = context_;
    p.connector_context = azure_context_;
    p.progress_reporter = LoggingReporter();
    return p;
  }
  std::function<void(std::string)> LoggingReporter();
  // Starts `child`; `done` runs on this operation's runner, which keeps the
  // child until then.
  void StartChild(std::shared_ptr<misc::BaseOp> child, std::function<void()> done);

  // `step` on the runner after `msecs` (scaled).
  void After(int64_t msecs, std::function<void()> step);

  // Polling of an Azure-AsyncOperation URL: GET, no resend; "InProgress"
  // polls again after `interval_msecs`, "Succeeded" runs `succeeded`,
  // "Failed" and any other status fail with the texts below.
  struct AsyncStatusTexts {
    std::string request_line;     // logged before each GET
    std::string reply_progress;   // to the progress reporter on each reply
    std::string parse_error;      // ERROR line, the detail follows
    std::string failed_prefix;    // detail of "Failed", the status JSON follows
    std::string unknown_prefix;   // detail of another status, the status follows
    std::string in_progress_line;
    bool trace_failed = true;
    // The reply carries a credential: never logged.
    bool sensitive = false;
  };
  // `deadline_secs` bounds the polling (PollAgainWithin).
  void PollAsyncStatus(std::string url, int64_t interval_msecs, int32_t deadline_secs,
                       std::shared_ptr<const AsyncStatusTexts> texts,
                       std::function<void(const StatusResponse&)> succeeded);
  // Before another poll `interval_msecs` from now: true while that poll
  // starts within `deadline_secs` (scaled) of the first decision; else the
  // operation fails with kTimeout: `in_progress` and the deadline.
  bool PollAgainWithin(int64_t interval_msecs, int32_t deadline_secs,
                       const std::string& in_progress);
  int64_t NowUsecs() const;

  // The Azure-AsyncOperation header of a reply (any letter case).
  static bool AsyncOperationUrl(const Rpc& rpc, std::string* url);

  // disk_size_bytes from the size in GiB when the record lacks it (and, with
  // `need_gib`, has the GiB size).
  static void FillDiskSizeBytes(DiskOrSnapshotInfo* info, bool need_gib);

  // INFO and the tracer.
  void Trace(const std::string& text);
  // The error set, logged and traced; the operation ends (with its
  // cleanup, if any).
  void Fail(int type, std::string detail);
  void Succeed();

  std::shared_ptr<CurlRPCRetryHelper> retry_helper_;
  int64_t poll_started_usecs_ = -1;
};

}  // namespace velantra::kavix::cloud::azure
