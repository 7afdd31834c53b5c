/*
 * Recognises HTTP status lines and reads the number from their second word.
 */
#include "util/net/curl/curl_http_rpc_headers.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra::util::net::curl {

bool IsHttpStatusHeader(const std::string& line) {
  return line.compare(0, sizeof(kHttp) - 1, kHttp) == 0;
}

bool ExtractHttpStatus(const std::string& line, int* status_out) {
  const std::vector<std::string> pieces =
      Split(line, " \t", /*trim=*/true, /*skip_empty=*/true);
  // The number must have exactly three characters, so "HTTP/1.1 20 OK" is refused, as is a line
  // without a second word.
  if (pieces.size() < 2 || pieces[1].size() != 3) {
    LOG(WARNING) << StringPrintf("Malformed status line: %s", line.c_str());
    return false;
  }
  return ToInteger<int>(pieces[1].c_str(), status_out, 10);
}

}  // namespace velantra::util::net::curl
