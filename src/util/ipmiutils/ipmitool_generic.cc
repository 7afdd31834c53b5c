#include "util/ipmiutils/ipmitool_generic.h"

#include <algorithm>
#include <climits>

DEFINE_int64(ipmi_command_timeout_secs, 60, "Default timeout for Ipmi related linux commands.");

namespace velantra::ipmiutils {
namespace {

int TimeoutSecs() {
  const int64_t v = FLAGS_ipmi_command_timeout_secs;
  return static_cast<int>(std::clamp<int64_t>(v, 1, INT32_MAX - 10));
}

}  // namespace

std::pair<std::string, Err> RunTimed(const std::vector<std::string>& args,
                                     const std::vector<std::string>& secrets) {
  utils::ExecResult r = utils::SudoTimedExecute(TimeoutSecs(), kIpmitool, args, {.secrets = secrets});
  return {r.output, r.err};
}

std::string RunTimedOrPanic(const std::vector<std::string>& args,
                            const std::vector<std::string>& secrets) {
  return utils::SudoTimedExecuteOrPanic(TimeoutSecs(), kIpmitool, args, {.secrets = secrets});
}

std::pair<std::string, Err> RunUntimed(const std::vector<std::string>& args,
                                       const std::vector<std::string>& secrets) {
  utils::ExecResult r = utils::SudoExecute(kIpmitool, args, {.secrets = secrets});
  return {r.output, r.err};
}

std::vector<std::string> OutputLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end - start >= 65536) break;
    lines.push_back(utils::TrimWhitespace(output.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

std::pair<uint32_t, Err> GetPrivLevelFromString(const std::string& level_str) {
  static const std::pair<const char*, uint32_t> kLevels[] = {
      {"CALLBACK", 1}, {"USER", 2}, {"OPERATOR", 3}, {"ADMINISTRATOR", 4}, {"OEM", 5},
      {"NO ACCESS", 15},
  };
  for (const auto& [name, level] : kLevels) {
    if (level_str == name) return {level, {}};
  }
  return {0, Err("Invalid priv level:" + level_str)};
}

}  // namespace velantra::ipmiutils
