#pragma once

#include <string>

namespace velantra::net {

class OpenSSLUtils {
 public:
  // Makes sure the process-wide OpenSSL entry-point table exists before any
  // TLS or digest work starts.
  static void Init();
};

}  // namespace velantra::net
