// Runs of ipmitool against the node's own BMC and the IPMI privilege names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gflags/gflags.h>

#include "util/utils/err.h"
#include "util/utils/exec_utils.h"

DECLARE_int64(ipmi_command_timeout_secs);

namespace velantra::ipmiutils {

using utils::Err;

inline constexpr char kIpmitool[] = "/usr/bin/ipmitool";

// ipmitool as root under the flag's time limit; the output and the error.
// `secrets` are shown masked wherever the command line is logged.
std::pair<std::string, Err> RunTimed(const std::vector<std::string>& args,
                                     const std::vector<std::string>& secrets = {});
// The same; a failed run is a fatal stop with the error's text.
std::string RunTimedOrPanic(const std::vector<std::string>& args,
                            const std::vector<std::string>& secrets = {});
// ipmitool as root without a time limit.
std::pair<std::string, Err> RunUntimed(const std::vector<std::string>& args,
                                       const std::vector<std::string>& secrets = {});

// The output's lines, each trimmed, a carriage return before a line feed
// dropped; a line of 64 KiB or more ends the reading there.
std::vector<std::string> OutputLines(const std::string& output);

// "CALLBACK" 1, "USER" 2, "OPERATOR" 3, "ADMINISTRATOR" 4, "OEM" 5,
// "NO ACCESS" 15; any other text (it comes from the BMC) is the error
// "Invalid priv level:<text>".
std::pair<uint32_t, Err> GetPrivLevelFromString(const std::string& level_str);

}  // namespace velantra::ipmiutils
