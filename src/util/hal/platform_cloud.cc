#include "util/hal/platform_cloud.h"

#include <glog/logging.h>

#include "util/hal/disk_apis.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/platform_physical.h"
#include "util/utils/disk_info.h"
#include "util/utils/exec_utils.h"
#include "util/utils/node_ops.h"
#include "util/utils/text_util.h"

namespace velantra::hal {
namespace {

constexpr int kListingAttempts = 3;
constexpr int kListingPauseSecs = 3;

std::pair<std::string, bool> GrubFile(const char* name) {
  return {std::string(kGrubConfDir) + "/" + name, false};
}

}  // namespace

std::vector<std::string> AzureReserveMountPoints() {
  utils::ExecResult r = utils::SudoExecuteWithRetry(kListingPauseSecs, kListingAttempts,
                                                    utils::kLsBlk, {"-npPb", "-o", utils::kLsBlkColumns});
  bool present = false;
  if (r.err) {
    // Reserving a disk that is not there stops the classification with a
    // clear error; using the temporary disk for data would lose it.
    LOG(WARNING) << "Failed to execute lsblk with err: " << r.err.text()
                 << " Assuming temporary storage disk is present.";
    present = true;
  } else {
    for (const auto& line : utils::Split(r.output, "\n", false, false)) {
      const bool hit = line.find("/mnt/resource") != std::string::npos ||
                       line.find("Temporary Storage") != std::string::npos;
      VLOG(6) << (hit ? "Temporary storage disk is found in line: "
                      : "Temporary storage disk is not found in line: ")
              << line;
      present = present || hit;
    }
  }
  if (present) return {"/", "/mnt/resource"};
  return {"/"};
}

std::pair<std::string, bool> PlatformAws::GetDefaultGrubConfigFilePath() {
  return GrubFile("grub.aws");
}
std::string PlatformAws::GetDiskTier(const std::string& devPath, const std::string& hctl) {
  return getDiskTierVirtual(devPath, hctl, {"/"});
}

std::pair<std::string, bool> PlatformAzure::GetDefaultGrubConfigFilePath() {
  return GrubFile("grub.azure");
}
std::string PlatformAzure::GetDiskTier(const std::string& devPath, const std::string& hctl) {
  return getDiskTierVirtual(devPath, hctl, AzureReserveMountPoints());
}
utils::Err PlatformAzure::SetDefaultHostname() { return utils::SetHostname("tessvar"); }

std::pair<std::string, bool> PlatformGcp::GetDefaultGrubConfigFilePath() {
  return GrubFile("grub.gcp");
}
std::string PlatformGcp::GetDiskTier(const std::string& devPath, const std::string& hctl) {
  return getDiskTierVirtual(devPath, hctl, {"/"});
}
utils::Err PlatformGcp::ValidateDisks() {
  return utils::CheckDiskConf(kGcpMaxHddCount, getChassisModelDef().MaxHDDDiskSize);
}

}  // namespace velantra::hal
