#pragma once

// The failure line of a GCP request: "<what> failed. Curl rpc: <id>,
// error: <type name>, error detail: <reply body>".

#include <cstdint>
#include <memory>
#include <string>

#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud::gcp {

std::string RpcFailureText(const std::string& what,
                           const std::shared_ptr<util::net::CurlHttpRpc>& rpc, int32_t type);

}  // namespace velantra::kavix::cloud::gcp
