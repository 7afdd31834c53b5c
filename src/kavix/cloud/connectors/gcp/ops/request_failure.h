#pragma once

// The text of a failed GCP request as the operations log it, and the path
// pieces of names that callers and replies give.

#include <memory>
#include <string>

#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud::gcp {

// "<what> failed. Curl rpc: <id>, error: <type>, error detail: <reply body>".
std::string RequestFailure(const std::string& what,
                           const std::shared_ptr<util::net::CurlHttpRpc>& rpc, int32_t type);

// `path` with each "/"-separated piece percent-encoded and the "/"s kept
// (an object name that holds "/" stays a path of several segments).
std::string EscapePathKeepingSlashes(const std::string& path);

}  // namespace velantra::kavix::cloud::gcp
