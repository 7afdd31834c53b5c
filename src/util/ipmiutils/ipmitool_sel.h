// Raw requests, power and BMC resets on the node's own BMC.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "util/ipmiutils/ipmitool_generic.h"

namespace velantra::ipmiutils {

// "raw" and each text as its own word.
std::pair<std::string, Err> SendRawCommand(const std::vector<std::string>& args);
// Power-cycles the node; does not return (a fatal stop with the command's
// error, or "Node did not power cycle" when the node is still up a minute
// later).
[[noreturn]] void PowerCycleNode();
// A cold or warm BMC reset; unless `async`, returns a minute after it.
Err ResetBmc(bool cold, bool async);

}  // namespace velantra::ipmiutils
