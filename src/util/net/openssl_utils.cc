#include "util/net/openssl_utils.h"

#include "open_util/base/openssl_api_wrapper.h"

namespace velantra::net {

void OpenSSLUtils::Init() { OpenSSLApiWrapper::Singleton(); }

}  // namespace velantra::net
