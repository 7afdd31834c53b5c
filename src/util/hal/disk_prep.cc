/*
 * Partitions and formats disks by the product model's schemes, and checks the balance of flash and
 * spinning capacity. Preparing a disk chooses a scheme, writes the table, notifies the OS, waits
 * for partitions to appear and formats each one. The formatting step chooses the scheme again and
 * uses the partition number as an index into it, so both choices have to agree. The physical check
 * wants flash over spinning capacity to reach a minimum, while the virtual check wants spinning
 * over flash to stay below a maximum. Errors are returned as values, and an empty one means
 * success.
 */
#include "util/hal/disk_prep.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include <glog/logging.h>

#include "util/hal/disk_apis.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/hardware_common.h"
#include "util/hal/partition_schemes.h"
#include "util/hal/platform_interface.h"
#include "util/hal/product_functions.h"
#include "util/hal/product_helper.h"
#include "util/utils/clock.h"
#include "util/utils/disk_info.h"
#include "util/utils/partition.h"

namespace velantra::hal {
namespace {

// With the two second pause before each look, a disk without partitions is given up after 6
// seconds.
constexpr int kPartitionLookTries = 3;
constexpr uint64_t kOneGiB = 1ULL << 30;

}  // namespace

// Zero stands for no minimum and is left out of the record. FromJson reads a missing member back
// as zero, so the value survives a round trip.
utils::OrderedJson DiskConfig::ToJson() const {
  auto o = utils::OrderedJson::Object();
  if (MinSsdRatio != 0) o.Add("minSsdRatio", Json::Value(MinSsdRatio));
  return o;
}

utils::Err DiskConfig::FromJson(const Json::Value& v) {
  // Reset before any check, so a record that is refused leaves zero behind and not the value of an
  // earlier read.
  MinSsdRatio = 0;
  if (!v.isObject()) return utils::Err("disk config: not a JSON object");
  const Json::Value& r = utils::JsonMember(v, "minSsdRatio");
  if (r.isNull()) return {};
  // The value is tested after narrowing to float: 1e300 is a finite double but becomes infinite as
  // a float. The isNumeric test comes first because asDouble throws on values such as objects.
  if (!r.isNumeric() || !std::isfinite(static_cast<float>(r.asDouble()))) {
    return utils::Err("disk config: minSsdRatio is not a number of float range");
  }
  MinSsdRatio = static_cast<float>(r.asDouble());
  return {};
}

// A system disk copies the layout of another attached system disk, so that the pair matches. Other
// types take their scheme from the product model, by type, slot and, where there is a choice,
// capacity.
std::pair<utils::DiskPartitionScheme, utils::Err> GetDiskPartitionScheme(
    uint32_t productModelId, const std::string& devPath, const std::string& diskType) {
  if (diskType == kDiskTypeSystem) {
    for (const auto& d : utils::GetAllAttachedDiskInfo().SystemDiskInfo.DiskList) {
      // The disk being prepared cannot serve as its own template. The first other system disk
      // decides the result, and a failure to read it is returned without trying a third.
      if (d.Path == devPath) continue;
      auto [scheme, err] = utils::GetPartitionSchemeFromDisk(d.Path);
      if (err) {
        return {{}, utils::Err("Failed to get partition scheme from system disk " + d.Path +
                               " for system disk " + devPath + ".")};
      }
      return {scheme, {}};
    }
    return {{}, utils::Err("No RAID mirrored system disk to get partition scheme from.")};
  }
  const std::string slot = GetDiskLocationFromPath(devPath);
  const PartitionSchemesDef* set = GetPartitionSchemesDef(productModelId);
  const std::string model = GetProductModelName(static_cast<int32_t>(productModelId));
  if (!set) return {{}, utils::Err("No partition scheme for platform " + model)};
  auto it = set->DiskPartitionSchemeMap.find(diskType);
  if (it == set->DiskPartitionSchemeMap.end() || it->second.empty()) {
    return {{}, utils::Err("No partition scheme for " + diskType + " on platform " + model)};
  }
  // Capacity is read only when several schemes compete. With a single candidate it stays 0, and a
  // disk whose size cannot be read can still get its scheme.
  uint64_t capacity = 0;
  if (it->second.size() > 1) {
    auto [c, cerr] = utils::FindDiskCapacity(devPath);
    if (cerr) return {{}, utils::Err("Failed to get capacity for disk " + devPath)};
    capacity = c;
  }
  // Whether homedata already lives on a system disk matters for flash data disks alone. The test
  // on the type comes first, so other disks do not cause a search for the label.
  const bool ssd = diskType == kDiskTypeNvme || diskType == kDiskTypeSataSsd;
  auto chosen = ChooseDiskPartitionScheme(set, diskType, slot, capacity,
                                          ssd && IsHomedataPartitionOnSystemDisk());
  if (!chosen) {
    return {{}, utils::Err("No parition scheme for " + diskType + " at slot " + slot +
                           " on platform " + std::to_string(productModelId) + ".")};
  }
  return {*chosen, {}};
}

std::pair<utils::PartitionDef, utils::Err> getPartitionDef(int64_t number,
                                                           const utils::DiskPartitionScheme& s) {
  // Partition numbers start at 1 and the list at 0: with two partitions, number 2 gives the entry
  // at index 1, while 0 and 3 are refused. The lower bound is tested before the cast, since a
  // negative number would turn into a huge index.
  if (number < 1 || static_cast<size_t>(number) > s.Partitions.size()) {
    return {{}, utils::Err("Part number " + std::to_string(number) + " is out of index.")};
  }
  return {s.Partitions[static_cast<size_t>(number - 1)], {}};
}

utils::Err prepareDiskDefault(const std::string& devPath, const std::string& diskType) {
  const auto id = static_cast<uint32_t>(GetCurrentProductModelID());
  const std::string slot = GetDiskLocationFromPath(devPath);
  auto [scheme, err] = GetDiskPartitionScheme(id, devPath, diskType);
  if (err) {
    LOG(ERROR) << "Failed to find disk partition scheme for " << devPath;
    return err;
  }
  // Formatting whatever partitions an unpartitioned disk still shows would
  // destroy another layout's data: stop here instead.
  if (auto perr = utils::InitializeAndPartitionDisk(devPath, diskType, slot, scheme)) {
    LOG(ERROR) << "Failed to partition the disk " << devPath;
    return perr;
  }
  // The kernel may still hold the old table, so it is told to read the new one before partitions
  // are looked for.
  utils::NotifyOsPartitionChange({devPath});
  for (int attempt = 1; attempt <= kPartitionLookTries; ++attempt) {
    utils::ProcessClock().SleepFor(std::chrono::seconds(2));
    auto [parts, lerr] = utils::GetDevicePartitions(devPath);
    // A failed listing and an empty one are treated alike, as partitions that have not appeared
    // yet, and both lead to another try.
    if (!lerr && !parts.empty()) {
      std::string list;
      for (const auto& p : parts) list += (list.empty() ? "" : " ") + p;
      LOG(INFO) << "Partitioned " << devPath << " and going to format [" << list << "]";
      for (const auto& p : parts) {
        // The first failure ends the loop. Partitions formatted before it stay formatted, and the
        // later ones are not touched.
        if (auto ferr = preparePartitionDefault(p, diskType)) {
          LOG(ERROR) << "Failed to format " << p;
          return ferr;
        }
      }
      return {};
    }
    LOG(ERROR) << "No partition is found for " << devPath << " on try: " << attempt;
  }
  return utils::Err("No partition is found for " + devPath + "\n");
}

utils::Err preparePartitionDefault(const std::string& partPath, const std::string& diskType) {
  const auto id = static_cast<uint32_t>(GetCurrentProductModelID());
  // Splits /dev/sdb9 into the disk /dev/sdb and the number 9. The disk finds the scheme, and the
  // number picks the entry in it.
  auto [disk, number] = utils::SplitDevPath(partPath);
  const std::string slot = GetDiskLocationFromPath(disk);
  auto [scheme, err] = GetDiskPartitionScheme(id, disk, diskType);
  if (err) return err;
  auto [def, derr] = getPartitionDef(number, scheme);
  if (derr) return derr;
  return utils::PreparePartition(partPath, slot, diskType, def);
}

// One system disk that carries the label is enough, and the search stops there.
bool IsHomedataPartitionOnSystemDisk() {
  for (const auto& d : utils::GetAllAttachedDiskInfo().SystemDiskInfo.DiskList) {
    if (utils::PartitionExistOnDiskWithGivenLabel(kHomedataLabel, d.Path)) return true;
  }
  return false;
}

// A missing, unreadable or malformed file gives 0. The caller takes the larger of this and the
// model's minimum, so a bad file cannot lower the model's demand.
float getMinSsdRatioFromJsonFile() {
  const std::string path = GetDiskConfigJsonFilePath();
  if (!utils::FileExists(path)) return 0;
  auto [v, err] = utils::ReadJsonFile(path);
  DiskConfig c;
  // FromJson runs only if the read succeeded, which is why an empty read error in the message
  // below means a bad record.
  if (err || c.FromJson(v)) {
    LOG(WARNING) << "Ignoring unreadable " << path << ": " << (err ? err.text() : "bad record");
    return 0;
  }
  return c.MinSsdRatio;
}

std::pair<float, utils::Err> checkSsdHddRatioDefault() {
  const float local = getMinSsdRatioFromJsonFile();
  auto [def, err] = GetCurrentProductModelDef();
  if (err) return {0, err};
  float threshold = 0;
  for (const auto& entry : def->DiskModelVec) {
    if (!entry) continue;
    // A model entry with no spinning disks has no ratio to check. It ends the check at once with
    // threshold 0, even if the local file sets a minimum.
    if (entry->HddDiskModel && entry->HddDiskModel->NumOfDisk == 0) return {0, {}};
    threshold = std::max(threshold, entry->MinSsdRatio);
  }
  // The stricter demand wins: 0.02 from the model and 0.05 from the file give 0.05. If neither
  // sets one, the capacities are not read.
  threshold = std::max(threshold, local);
  if (threshold <= 0) return {threshold, {}};
  auto [ratio, rerr] = utils::GetSsdHddRatio();
  if (rerr) return {threshold, rerr};
  // A ratio equal to the threshold passes. The threshold is returned along with the error, so the
  // caller can report both.
  if (ratio < threshold) {
    std::ostringstream m;
    m << "SSD/HDD ratio " << ratio << " is below than threshold " << threshold << "\n";
    return {threshold, utils::Err(m.str())};
  }
  return {threshold, {}};
}

std::pair<float, utils::Err> CheckSsdHddRatioVirtualWithExtraDisks(
    float maxRatio, const std::vector<std::string>& extraDataDisks) {
  auto [entries, err] = utils::GetFilteredLsBlkEntries(
      utils::NewLsBlkFilterParams(false, {}, utils::KLsBlkTypeDisk, kOneGiB));
  if (err) return {maxRatio, utils::Err("Failed to enumerate disks\n")};
  if (entries.empty()) return {maxRatio, utils::Err("No valid disks found\n")};
  uint64_t hdd = 0, ssd = 0;
  for (const auto& e : entries) {
    const std::string& name = e.GetValue("NAME");
    const std::string& size_text = e.GetValue("SIZE");
    uint64_t size = 0;
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    // The number has to use up the whole text. For 12k the parse stops at the k and is refused,
    // and a value too large for 64 bits is refused through the error code.
    if (ec != std::errc() || end != size_text.data() + size_text.size() || size_text.empty()) {
      return {maxRatio, utils::Err("lsblk SIZE of " + name + " is not a number: " + size_text)};
    }
    const std::string tier = GetDiskTier(name, e.GetValue("HCTL"), e.GetValue("SERIAL"));
    LOG(INFO) << "validation: disk: " << name << " tier: " << tier;
    // Membership in extraDataDisks is tested before the tier, so a disk named there counts as data
    // even if its tier is reserved or INVALID. For other disks an unknown tier ends the check.
    if (std::find(extraDataDisks.begin(), extraDataDisks.end(), name) != extraDataDisks.end() ||
        tier == kTierSataHdd) {
      hdd += size;
    } else if (tier == kTierSataSsd || tier == kTierPcieSsd) {
      ssd += size;
    } else if (tier == kTierReserved) {
      LOG(INFO) << "Skipping disk on reserved tier: " << name;
    } else {
      return {maxRatio, utils::Err("Unexpected disk tier " + tier + " for disk: " + name)};
    }
  }
  // Both sides must have capacity. This also keeps the division below from dividing by zero.
  if (hdd == 0 || ssd == 0) return {maxRatio, utils::Err("No metadata and/or data disks found\n")};
  const float ratio = static_cast<float>(hdd) / static_cast<float>(ssd);
  LOG(INFO) << "Validation:HDD-SDD threshold " << maxRatio << " actual " << ratio << " " << hdd
            << " " << ssd;
  // Reaching the limit already fails, unlike in the physical check: 4 TiB of spinning disk over 1
  // TiB of flash gives 4, which is refused for a maximum of 4 and accepted for 5.
  if (ratio >= maxRatio) {
    std::ostringstream m;
    m << "Max HDD-2-SSD ratio violated, actual " << ratio << " vs threshold " << maxRatio << "\n";
    return {maxRatio, utils::Err(m.str())};
  }
  return {maxRatio, {}};
}

}  // namespace velantra::hal
