// VMs on KVM and AHV: disk types and tiers from the hints the node's
// services hand over, NICs ordered eth0 first.
#pragma once

#include <mutex>
#include <string>

#include "util/hal/disk_apis.h"
#include "util/hal/platform_robo.h"

namespace velantra::hal {

// A process-wide table of disk hints (device path → {type, tier}).
struct DiskHintTable {
  std::mutex mu;
  DiskHintMap hints;
};
DiskHintTable& vRoboKvmDiskHints();
DiskHintTable& vEditionKvmDiskHints();
DiskHintTable& vRoboAhvDiskHints();
DiskHintTable& vEditionAhvDiskHints();
DiskHintTable& vRoboEsxDiskHints();

// The disk-hint operations over one table; with enable_disk_tier_ve off
// the platform answers as if it had no hints.
template <DiskHintTable& (*kTable)(), bool kLogEntry>
class WithDiskHints : public PlatformVerovodIridBase {
 public:
  bool SupportDiskHints() override;
  void SetDiskHints(const DiskHints& hints) override;
  std::string GetDiskType(const std::string& devPath, const std::string& hctl,
                          const std::string& model) override;
  std::string GetDiskTier(const std::string& devPath, const std::string& hctl) override;
  Answer<float> CheckSsdHddRatio() override;
};

class PlatformVerovodIridKvm : public WithDiskHints<&vRoboKvmDiskHints, true> {
 public:
  std::vector<std::string> GetNicSlotOrder() override { return NicOrderStartingWith("eth0"); }
  utils::Err SetDefaultHostname() override;
};

class PlatformDezozozIdizaveKvm : public WithDiskHints<&vEditionKvmDiskHints, false> {
 public:
  utils::Err ConfigureNetworkPostBoot() override;
  std::vector<std::string> GetNicSlotOrder() override { return NicOrderStartingWith("eth0"); }
  utils::Err SetDefaultHostname() override;
  bool ShouldRunAvahi() override { return true; }
};

// AHV presents its disks as external ones: the whitelist keeps them in the
// node's disk listing.
template <typename Base, bool kEdition>
class WithAhvWhitelist : public Base {
 public:
  void AddDiskPathIntoWhitelist(const std::string& diskPath) override;
  void InitDiskWhitelist() override;
  utils::Err PerformFirstBootOp() override;
  void RemoveDiskPathFromWhitelist(const std::string& diskPath) override;
};

class PlatformVerovodIridAhv
    : public WithAhvWhitelist<WithDiskHints<&vRoboAhvDiskHints, true>, false> {
 public:
  std::vector<std::string> GetNicSlotOrder() override { return NicOrderStartingWith("eth0"); }
  utils::Err SetDefaultHostname() override;
};

class PlatformDezozozIdizaveAhv
    : public WithAhvWhitelist<WithDiskHints<&vEditionAhvDiskHints, false>, true> {
 public:
  utils::Err ConfigureNetworkPostBoot() override;
  std::vector<std::string> GetNicSlotOrder() override { return NicOrderStartingWith("eth0"); }
  utils::Err SetDefaultHostname() override;
  bool ShouldRunAvahi() override { return true; }
};

// The serial-based edition host name, then an avahi restart.
utils::Err SetEditionHostnameAndRestartAvahi(const std::string& product,
                                             const std::string& platform);
// Enables avahi after logging `message`; failures are logged only.
utils::Err EnableAvahi(const char* message);

}  // namespace velantra::hal
