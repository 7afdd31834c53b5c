/*
 * Deletes a blob or a single snapshot with one signed storage request. The constructor settles the
 * URI and the account name, or records why the URI is unusable; StartImpl then reports that error,
 * or obtains the account key if it was not given, and goes on to the deletion. A blob that does
 * not exist counts as deleted.
 */
#include "kavix/cloud/connectors/azure/ops/delete_blob_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {
constexpr char kHttps[] = "https://";
}  // namespace

DeleteBlobOp::DeleteBlobOp(AzureConnectorInterface::DeleteBlobParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      storage_access_key_(std::move(params.storage_access_key)),
      snapshot_id_(std::move(params.snapshot)) {
  // The suffix depends on the cloud the context belongs to, so a URI from another cloud fails the
  // match below.
  const std::string host_part = ".blob." + GetStorageServiceUrlSuffix(azure_context_);
  if (!params.storage_uri.empty()) {
    storage_uri_ = std::move(params.storage_uri);
    // The URI comes from Azure's VM records: a foreign one is a bad request,
    // not a reason to end the process.
    const size_t pos = storage_uri_.find(host_part);
    // The URI must start with the scheme and have a non-empty account name before the host part.
    if (storage_uri_.rfind(kHttps, 0) != 0 || pos == std::string::npos ||
        pos <= strlen(kHttps)) {
      bad_uri_ = "Not a blob URI of this cloud: " + UrlWithoutQuery(storage_uri_);
    } else {
      // The scheme is 8 characters long, so for a host starting with "acct1.blob." pos is 13 and
      // the 5 characters from index 8 give "acct1".
      storage_account_name_ = storage_uri_.substr(strlen(kHttps), pos - strlen(kHttps));
    }
    // A given URI wins: the container and blob names are then neither checked nor used.
    return;
  }
  CHECK(!params.storage_account_name.empty());
  CHECK(!params.storage_container_name.empty());
  CHECK(!params.blob_name.empty());
  storage_account_name_ = params.storage_account_name;
  storage_uri_ = StringPrintf("%s%s%s/%s/%s", kHttps, storage_account_name_.c_str(),
                              host_part.c_str(), params.storage_container_name.c_str(),
                              params.blob_name.c_str());
}

// Callbacks use members of this class, which are gone by the time the base destructor runs, so
// they are muted here.
DeleteBlobOp::~DeleteBlobOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteBlobOp::StartImpl() {
  if (!bad_uri_.empty()) {
    // The constructor only records the problem; the operation can report it and finish once it has
    // been started. SetError comes first because the trace reads error_detail_.
    SetError(ErrorProto::kInvalidRequest, bad_uri_);
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  if (!storage_access_key_.empty()) {
    DeleteStorageBlob();
    return;
  }
  progress_reporter_("Finding storage key");
  FetchKey(storage_account_name_, [this](const std::string& key) {
    storage_access_key_ = key;
    DeleteStorageBlob();
  });
}

void DeleteBlobOp::DeleteStorageBlob() {
  progress_reporter_("Deleting storage blob");
  std::string url = storage_uri_;
  if (!snapshot_id_.empty()) url = AppendQuery(url, "snapshot=" + snapshot_id_);
  Trace(StringPrintf("Initiating DeleteBlob request with url: %s", UrlWithoutQuery(url).c_str()));
  SendOnce(
      [this, url](const std::shared_ptr<CurlHttpRpc>& rpc) {
        rpc->set_type(util::net::kDelete);
        rpc->request()->set_url(url);
        // A blob that has snapshots is refused (409) unless they go too.
        if (snapshot_id_.empty()) rpc->request()->SetHeaderField("x-ms-delete-snapshots", "include");
        // Signing follows the verb, the URL and the x-ms- header because Azure's shared key
        // signature covers them; changing one of them afterwards would get the request refused.
        Sign(rpc, storage_account_name_, storage_access_key_, true);
        rpc->request()->SetHeaderField("Content-Length", "0");
      },
      [this](const std::shared_ptr<CurlHttpRpc>& rpc) {
        if (IsCheckAndSetPermissionError(rpc, false)) {
          // Gone already is what a deletion wants.
          if (error_ == ErrorProto::kNonExistent) {
            SetError(ErrorProto::kNoError, "");
            LOG(INFO) << "Storage blob already deleted: " << UrlWithoutQuery(storage_uri_);
          }
          CleanupAndFinishOp();
          return;
        }
        LOG(INFO) << "Storage blob deleted successfully.";
        CleanupAndFinishOp();
      });
}

}  // namespace velantra::kavix::cloud::azure
