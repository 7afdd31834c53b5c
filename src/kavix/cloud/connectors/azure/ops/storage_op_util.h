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

// Sends `rpc` once, outside the retry helper, with the request time-out;
// `reply` runs on `runner` and not at all once `muter` is muted.
void SendDirect(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, thread::CallbackMuter* muter,
                thread::ClosureRunner* runner, std::function<void()> reply);

}  // namespace velantra::kavix::cloud::azure
