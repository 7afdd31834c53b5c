// VMs on Hyper-V: eth0 comes up addressed; at first boot its static IPv4
// settings move to the primary interface, or that interface takes DHCP.
#pragma once

#include <string>

#include "util/hal/platform_robo.h"
#include "util/utils/lan_info.h"

namespace velantra::hal {

// True when `ifName` is to take DHCP; false when eth0's static settings
// (address, prefix, gateway, MTU) were moved onto it and eth0 flushed.
bool MaybeAssignDhcp(const std::string& ifName);
// The same from eth0's record.
bool MaybeAssignDhcpFrom(const utils::LanInterfaceInfo& eth0, const std::string& ifName);
// DHCP on the primary interface unless eth0's settings moved there.
utils::Err HypervFirstBoot();

// What the ROBO and edition platforms on Hyper-V share.
class PlatformHypervCommon : public PlatformVerovodIridBase {
 public:
  std::pair<std::string, bool> GetDefaultGrubConfigFilePath() override;
  std::vector<std::string> GetNicSlotOrder() override { return NicOrderStartingWith("eth0"); }
  utils::Err PerformFirstBootOp() override { return HypervFirstBoot(); }
};

class PlatformVerovodIridHyperv : public PlatformHypervCommon {
 public:
  utils::Err SetDefaultHostname() override;
};

class PlatformDezozozIdizaveHyperv : public PlatformHypervCommon {
 public:
  utils::Err SetDefaultHostname() override;
  bool ShouldRunAvahi() override { return true; }
};

}  // namespace velantra::hal
