#pragma once

#include <string>

namespace velantra::net {

class OpenSSLUtils {
 public:
  // Makes sure the process-wide OpenSSL entry-point table exists before any
  // TLS or digest work starts.
  static void Init();

  // Connects to "https://host[:port]" (port 443 by default), sends the host
  // name as SNI, and appends the SHA-1 fingerprint of the certificate the
  // server presents ("aa:bb:...", 59 characters) to `sha1_thumbprint`. The
  // chain is not verified: show the result to an operator, never trust it
  // as a pin on its own. `timeout_secs` > 0 bounds the TCP connect (to each
  // address of the host in turn, all within the limit) and the handshake.
  // False with `error_msg` set on failure.
  static bool GetSHA1ThumbPrint(const std::string& url,
                                std::string* sha1_thumbprint,
                                std::string* error_msg, int timeout_secs);

  // The same with SHA-256 (32 pairs, 95 characters).
  static bool GetSHA256ThumbPrint(const std::string& url,
                                  std::string* sha256_thumbprint,
                                  std::string* error_msg, int timeout_secs);
};

}  // namespace velantra::net
