#include "kavix/cloud/connectors/gcp/ops/rpc_failure_text.h"

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/connector_context.h"

namespace velantra::kavix::cloud::gcp {

std::string RpcFailureText(const std::string& what,
                           const std::shared_ptr<util::net::CurlHttpRpc>& rpc, int32_t type) {
  return what + " failed. Curl rpc: " + std::to_string(rpc->rpc_id()) +
         ", error: " + base::Error::ToString(type) + ", error detail: " + FetchResponseStr(rpc);
}

}  // namespace velantra::kavix::cloud::gcp
