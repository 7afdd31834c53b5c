// Signs arbitrary URLs: the URI parser and the canonical resource must take
// any text, and the resource always starts with the account's root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "marvend/vault/util/azure_request_signer.h"
#include "open_util/w3/http_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  velantra::w3::HttpUri uri;
  std::string error;
  uri.Reset(url, &error);
  velantra::marvend::vault::util::AzureRequestSigner::AuthParams params;
  params.account_name = "acct";
  velantra::marvend::vault::util::AzureRequestSigner signer(params);
  auto rpc = std::make_shared<velantra::util::net::CurlHttpRpc>(0);
  rpc->request()->set_url(url);
  const std::string resource = signer.ConstructCanonicalizedResource(*rpc->request());
  if (resource.rfind("/acct/", 0) != 0) abort();
  return 0;
}
