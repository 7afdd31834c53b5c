#include "util/hal/platform_kvm_ahv.h"

#include <glog/logging.h>

#include "util/hal/disk_kinds.h"
#include "util/hal/disk_prep.h"
#include "util/hal/hal_flags.h"
#include "util/utils/disk_info.h"
#include "util/utils/disk_whitelist.h"
#include "util/utils/exec_utils.h"
#include "util/utils/node_ops.h"

namespace velantra::hal {

DiskHintTable& vRoboKvmDiskHints() {
  static auto* t = new DiskHintTable;
  return *t;
}
DiskHintTable& vEditionKvmDiskHints() {
  static auto* t = new DiskHintTable;
  return *t;
}

DiskHintTable& vRoboAhvDiskHints() {
  static auto* t = new DiskHintTable;
  return *t;
}
DiskHintTable& vEditionAhvDiskHints() {
  static auto* t = new DiskHintTable;
  return *t;
}

DiskHintTable& vRoboEsxDiskHints() {
  static auto* t = new DiskHintTable;
  return *t;
}

namespace {

constexpr char kAhvVendor[] = "NUTANIX";

// Element `i` of the device's hint; a short hint answers as having none.
std::string HintElement(DiskHintTable& table, const std::string& devPath, size_t i) {
  std::lock_guard<std::mutex> lock(table.mu);
  const auto hint = getDiskHintForDevPathNoLock(&table.hints, devPath);
  if (hint.size() > i) return hint[i];
  LOG(ERROR) << "Disk hint of " << devPath << " has " << hint.size() << " elements";
  return i == 0 ? kDiskTypeHdd : kTierSataHdd;
}

}  // namespace

template <DiskHintTable& (*kTable)(), bool kLogEntry>
bool WithDiskHints<kTable, kLogEntry>::SupportDiskHints() {
  return FLAGS_enable_disk_tier_ve;
}

template <DiskHintTable& (*kTable)(), bool kLogEntry>
void WithDiskHints<kTable, kLogEntry>::SetDiskHints(const DiskHints& hints) {
  if (!FLAGS_enable_disk_tier_ve) return;
  DiskHintMap fresh;
  for (const auto& [dev, hint] : hints) {
    if (hint.size() < 2) {
      LOG(ERROR) << "Ignoring disk hint of " << dev << ": it needs a type and a tier";
      continue;
    }
    fresh[dev] = hint;
  }
  DiskHintTable& table = kTable();
  std::lock_guard<std::mutex> lock(table.mu);
  table.hints = std::move(fresh);
}

template <DiskHintTable& (*kTable)(), bool kLogEntry>
std::string WithDiskHints<kTable, kLogEntry>::GetDiskType(const std::string& devPath,
                                                          const std::string& hctl,
                                                          const std::string& model) {
  if (!FLAGS_enable_disk_tier_ve) return PlatformVirtual::GetDiskType(devPath, hctl, model);
  if (kLogEntry) LOG(INFO) << "entry " << devPath << " " << hctl << " " << model;
  return HintElement(kTable(), devPath, 0);
}

template <DiskHintTable& (*kTable)(), bool kLogEntry>
std::string WithDiskHints<kTable, kLogEntry>::GetDiskTier(const std::string& devPath,
                                                          const std::string& hctl) {
  if (!FLAGS_enable_disk_tier_ve) return PlatformVerovodIridBase::GetDiskTier(devPath, hctl);
  if (kLogEntry) LOG(INFO) << "entry " << devPath << " " << hctl;
  return HintElement(kTable(), devPath, 1);
}

template <DiskHintTable& (*kTable)(), bool kLogEntry>
Answer<float> WithDiskHints<kTable, kLogEntry>::CheckSsdHddRatio() {
  if (!FLAGS_enable_disk_tier_ve) return {0, {}};
  return CheckSsdHddRatioVirtualWithExtraDisks(static_cast<float>(FLAGS_max_hdd_ssd_ratio_ve), {});
}

template class WithDiskHints<&vRoboKvmDiskHints, true>;
template class WithDiskHints<&vEditionKvmDiskHints, false>;
template class WithDiskHints<&vRoboAhvDiskHints, true>;
template class WithDiskHints<&vEditionAhvDiskHints, false>;
template class WithDiskHints<&vRoboEsxDiskHints, false>;

template <typename Base, bool kEdition>
void WithAhvWhitelist<Base, kEdition>::InitDiskWhitelist() {
  auto [entries, err] = utils::RunLsBlk("", false);
  if (err) LOG(ERROR) << err.text();
  for (const auto& e : entries) {
    if (e.GetValue("VENDOR").find(kAhvVendor) == std::string::npos) continue;
    const std::string& serial = e.GetValue("SERIAL");
    std::vector<std::string> serials = {serial};
    auto [udev, uerr] = utils::GetDiskPropertyFromUdevadm(e.GetValue("NAME"), "ID_SCSI_SERIAL");
    if (uerr) {
      LOG(ERROR) << "Failed to get udevadm serial for disk " << e.GetValue("NAME") << ".";
    } else if (!udev.empty() && udev != serial) {
      serials.push_back(udev);
    }
    for (const auto& s : serials) {
      utils::AddDiskIntoWhitelist(e.GetValue("VENDOR"), e.GetValue("MODEL"), s,
                                  "Velantra AHV VE disk present during first boot.");
    }
  }
}

template <typename Base, bool kEdition>
void WithAhvWhitelist<Base, kEdition>::AddDiskPathIntoWhitelist(const std::string& diskPath) {
  VLOG(2) << "Adding Disk " << diskPath << " to whitelist.";
  auto [serials, entry] = utils::GetAllSerialsForDisk(diskPath);
  for (const auto& s : serials) {
    utils::AddDiskIntoWhitelist(entry.GetValue("VENDOR"), entry.GetValue("MODEL"), s,
                                "Velantra AHV VE disk added during disk assimilate.");
  }
}

template <typename Base, bool kEdition>
void WithAhvWhitelist<Base, kEdition>::RemoveDiskPathFromWhitelist(const std::string& diskPath) {
  VLOG(2) << (kEdition ? "Removing disk " : "Removng disk ") << diskPath << " from whitelist.";
  utils::RemoveDiskFromWhitelist(utils::GetAllSerialsForDisk(diskPath).first);
}

template <typename Base, bool kEdition>
utils::Err WithAhvWhitelist<Base, kEdition>::PerformFirstBootOp() {
  Base::PerformFirstBootOp();
  InitDiskWhitelist();
  return {};
}

template class WithAhvWhitelist<WithDiskHints<&vRoboAhvDiskHints, true>, false>;
template class WithAhvWhitelist<WithDiskHints<&vEditionAhvDiskHints, false>, true>;

utils::Err PlatformVerovodIridAhv::SetDefaultHostname() {
  return utils::SetHostname("virtual-robo-ahv");
}

utils::Err PlatformDezozozIdizaveAhv::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("VE", "Ahv");
}

utils::Err PlatformDezozozIdizaveAhv::ConfigureNetworkPostBoot() {
  return EnableAvahi("Enabling Avahi-Daemon for Dezozoz Idizave");
}

utils::Err SetEditionHostnameAndRestartAvahi(const std::string& product,
                                             const std::string& platform) {
  if (auto e = SetDezozozIdizaveDefaultHostname(product, platform)) {
    LOG(INFO) << "Failed to set the hostname: " << e.text();
    return e;
  }
  if (auto e = utils::SudoExecute("systemctl", {"restart", "avahi-daemon"}).err) {
    LOG(INFO) << "Failed to restart avahi-daemon: " << e.text();
    return e;
  }
  return {};
}

utils::Err EnableAvahi(const char* message) {
  LOG(INFO) << message;
  if (auto e = utils::SudoExecute("systemctl", {"enable", "avahi-daemon"}).err) {
    LOG(INFO) << "Failed to enable avahi-daemon: " << e.text();
  }
  return {};
}

utils::Err PlatformVerovodIridKvm::SetDefaultHostname() {
  return utils::SetHostname("virtual-robo-kvm");
}

utils::Err PlatformDezozozIdizaveKvm::SetDefaultHostname() {
  return SetEditionHostnameAndRestartAvahi("VE", "Kvm");
}

utils::Err PlatformDezozozIdizaveKvm::ConfigureNetworkPostBoot() {
  return EnableAvahi("Enabling Avahi-Daemon for Dezozoz Idizave");
}

}  // namespace velantra::hal
