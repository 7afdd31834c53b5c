#include "kavix/cloud/connectors/gcp/ops/request_failure.h"

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

std::string RequestFailure(const std::string& what,
                           const std::shared_ptr<util::net::CurlHttpRpc>& rpc, int32_t type) {
  return what + " failed. Curl rpc: " + std::to_string(rpc->rpc_id()) +
         ", error: " + base::Error::ToString(type) + ", error detail: " + FetchResponseStr(rpc);
}

std::string EscapePathKeepingSlashes(const std::string& path) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    out += googleapis::client::EscapeForUrl(path.substr(start, slash - start));
    if (slash == std::string::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

}  // namespace velantra::kavix::cloud::gcp
