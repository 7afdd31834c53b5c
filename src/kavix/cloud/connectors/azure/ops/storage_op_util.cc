#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "marvend/vault/util/azure_request_signer.h"

namespace velantra::kavix::cloud::azure {

using marvend::vault::util::AzureRequestSigner;
using marvend::vault::util::AzureRequestSigningParams;

std::string UrlWithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string AppendQuery(const std::string& url, const std::string& query) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

bool SignWithAccountKey(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                        const std::string& account, const std::string& key, bool set_version) {
  AzureRequestSigner::AuthParams auth;
  auth.account_name = account;
  auth.access_key = key;
  AzureRequestSigner signer(auth);
  AzureRequestSigningParams signing;
  signing.set_version_header = set_version;
  return signer.SignRequest(rpc, signing);
}

std::string ResponseHeader(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                           const std::string& name) {
  std::string value;
  if (!rpc->response() || !rpc->response()->GetHeaderField(name, &value)) return "";
  return value;
}

int HttpStatus(const std::shared_ptr<util::net::CurlHttpRpc>& rpc) {
  return rpc->response() ? rpc->response()->http_status() : -1;
}

void SendDirect(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, thread::CallbackMuter* muter,
                thread::ClosureRunner* runner, std::function<void()> reply) {
  muter->Wrap(&reply);
  runner->Wrap(&reply, false, true, false);
  rpc->request()->Send(std::move(reply),
                       FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

}  // namespace velantra::kavix::cloud::azure
