#pragma once

// Small rules shared by the blob-service operations: how a URL is shown,
// how a query is appended and how a request is signed with an account key.

#include <memory>
#include <string>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud::azure {

// The URL up to its query: a SAS URL carries its signature there, so
// logs, traces and error details show only this part.
std::string UrlWithoutQuery(const std::string& url);

// `url` + "?" + `query`, or "&" when the URL has a query already.
std::string AppendQuery(const std::string& url, const std::string& query);

// Signs a blob request with the account's Shared Key: x-ms-date always,
// x-ms-version from the signer's setting when `set_version`. False (logged)
// when the key is not valid Base64.
bool SignWithAccountKey(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                        const std::string& account, const std::string& key, bool set_version);

// A response header, "" when absent.
std::string ResponseHeader(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                           const std::string& name);

int HttpStatus(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

class AzureConnectorContext;
// `url` when given, else the blob's URL from its names (all required).
std::string BlobUrlOrBuild(const std::string& url, const std::string& account,
                           const std::string& container, const std::string& blob,
                           const std::shared_ptr<AzureConnectorContext>& context);

// Sends `rpc` once, outside the retry helper, with the request time-out;
// `reply` runs on `runner` and not at all once `muter` is muted.
void SendDirect(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, thread::CallbackMuter* muter,
                thread::ClosureRunner* runner, std::function<void()> reply);

}  // namespace velantra::kavix::cloud::azure

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"
#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"

namespace velantra::kavix::cloud::azure {

// The common sending steps of the blob operations.
class StorageOpBase : public AzureConnectorBaseOp {
 protected:
  using AzureConnectorBaseOp::AzureConnectorBaseOp;
  ~StorageOpBase() override;

  // Sends through a new retry helper (10 sends): `build` fills a fresh
  // request before each send, `reply` gets the last one on the runner.
  void SendWithRetries(std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> build,
                       std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> reply);
  // Sends one request built by `build`, without resends.
  void SendOnce(std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> build,
                std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> reply);
  // Logs at INFO and to the tracer.
  void Trace(const std::string& text);
  // When the operation-level retry rule allows it: logs the attempt, runs
  // `again` after the retry delay and answers true.
  bool RetryLater(std::function<void()> again);
  // Looks up the first key of `account` (in the operation's resource
  // group); `found` runs with it on the runner, or the operation finishes
  // with the lookup's error.
  void FetchKey(const std::string& account, std::function<void(const std::string&)> found);
  // Signs `rpc` with the account key. A key that cannot sign fails the
  // operation: SendOnce and SendWithRetries then send nothing and finish
  // with that error (an unsigned request may be answered in a way that
  // passes for success, such as a 404 on a delete). False on failure.
  bool Sign(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, const std::string& account,
            const std::string& key, bool set_version);
  // Finishes with the signing error when there is one and answers true.
  bool FinishIfUnsigned();

  std::shared_ptr<CurlRPCRetryHelper> retry_helper_;
  std::string sign_error_;
};

}  // namespace velantra::kavix::cloud::azure
