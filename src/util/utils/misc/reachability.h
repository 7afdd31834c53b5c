// Whether a node answers: TCP probes of an address and port, and a wait
// until one succeeds.
#pragma once

#include "util/utils/call_site.h"
#include <string>
#include <utility>
#include <vector>

#include "util/utils/err.h"
#include "util/utils/ip_util.h"

namespace velantra::utils::misc {

using ::velantra::utils::PrepareIpForUrlFormatting;

// No error once `ip` accepts a TCP connection on `port`; the error "Timeout
// waiting for <ip> to become reachable." once `timeout_secs` have passed.
// Probes every `poll_secs` on the process clock.
Err WaitForIpReachableOnPort(const std::string& ip, int port, int timeout_secs, int poll_secs);

// Tries the addresses in random order; the first that accepts a connection
// (within 5 s) is returned formatted as for a URL. A text that is not an IP
// address ends the search with "Invalid IP string: <text>\n".
std::pair<std::string, Err> SelectIpReachableOnPort(const std::vector<std::string>& ips, int port,
                                                    const std::string& network);

// The name of the calling function.
std::string FuncName(CallSite where = CallSite::Here());

}  // namespace velantra::utils::misc
