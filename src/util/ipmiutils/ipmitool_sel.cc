/*
 * Builds ipmitool word lists for raw requests, power cycling and BMC resets, and hands them to
 * RunTimed for the node's own BMC or to RemoteIpmi::Run for a remote one.
 */
#include "util/ipmiutils/ipmitool_sel.h"

#include <glog/logging.h>

#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/clock.h"

namespace velantra::ipmiutils {
namespace {

constexpr double kSettleSecs = 60;

std::vector<std::string> RawWords(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"raw"};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

}  // namespace

std::pair<std::string, Err> SendRawCommand(const std::vector<std::string>& args) {
  return RunTimed(RawWords(args));
}

void PowerCycleNode() {
  LOG(INFO) << "Power cycle the node ...";
  auto [out, err] = RunTimed({"power", "cycle"});
  if (err) throw utils::FatalStop(err.text());
  // A cycle that works takes this process down during the wait, so getting past it means the node
  // stayed up.
  utils::ProcessClock().SleepFor(utils::Seconds(kSettleSecs));
  throw utils::FatalStop("Node did not power cycle");
}

Err ResetBmc(bool cold, bool async) {
  LOG(INFO) << (cold ? "Cold resetting the BMC..." : "Warm resetting the BMC...");
  auto [out, err] = RunTimed({"bmc", "reset", cold ? "cold" : "warm"});
  if (err) return err;
  // A failed command has already returned above, so only a reset that was accepted is waited for.
  if (!async) utils::ProcessClock().SleepFor(utils::Seconds(kSettleSecs));
  return {};
}

std::pair<std::string, Err> RemoteIpmi::SendRawCommand(const std::vector<std::string>& args) const {
  return Run(RawWords(args));
}

}  // namespace velantra::ipmiutils
